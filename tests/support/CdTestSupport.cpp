#include "tests/support/CdTestSupport.h"

#include "audio/cd/CDDB.h"
#include "audio/cd/CdaMusic.h"

#include <cstdlib>

CSimulatorScope::CSimulatorScope() { setenv("TUNEMILL_CD_SIMULATOR", m_dir.Path().c_str(), 1); }

CSimulatorScope::~CSimulatorScope() { unsetenv("TUNEMILL_CD_SIMULATOR"); }

std::string TestPcm(int ms, int seed)
{
    // Rounded down to whole frames of 4 bytes: 10 ms gives 441 frames, or 1764 bytes.
    const std::size_t frames = static_cast<std::size_t>(ms) * 44100 / 1000;
    std::string pcm(frames * 4, '\0');
    std::uint32_t x = 0x9E3779B9u * static_cast<std::uint32_t>(seed + 1);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        pcm[i] = static_cast<char>(x >> 24);
    }
    return pcm;
}

CCddbDiscServer::CCddbDiscServer(const std::string& dtitle, const std::vector<std::string>& titles, int year,
                                 const std::string& genre, const std::string& queryAnswer)
    : m_record(XmcdAnswer("00000000", dtitle, titles, year, genre)),
      m_query(queryAnswer),
      m_server([this](const std::string& request) {
          // Runs on the server's thread. m_record and m_query are declared before m_server, so
          // they exist before that thread starts and outlast it.
          CDDB_TEST_ANSWER a;
          if (request.find("cmd=cddb+read+") != std::string::npos) {
              a.text = HttpAnswer(m_record);
          } else {
              // "cmd=cddb+query+<id>+": an exact match of the id asked for.
              std::size_t at = request.find("cmd=cddb+query+");
              // 15 is the length of "cmd=cddb+query+"; the id after it has 8 digits.
              std::string id = at == std::string::npos ? "00000000" : request.substr(at + 15, 8);
              if (m_query.starts_with("HTTP/"))
                  a.text = m_query;
              else
                  a.text = HttpAnswer(m_query.empty() ? "200 rock " + id + " Disc / Title\r\n" : m_query);
          }
          return a;
      })
{
    g_strCddbHost = "127.0.0.1";
    g_cddbSite.m_nPort = m_server.Port();
    g_dwLastDiscId = 0;
    g_bDiscInfoValid = false;
}

CCddbDiscServer::~CCddbDiscServer()
{
    g_strCddbHost = kDefaultCddbHost;
    g_cddbSite.m_nPort = 80;
    g_dwLastDiscId = 0;
    g_bDiscInfoValid = false;
}

int CCddbDiscServer::Queries() const
{
    int n = 0;
    for (const std::string& r : m_server.Requests())
        n += r.find("cmd=cddb+query+") != std::string::npos;
    return n;
}

int CCddbDiscServer::Reads() const
{
    int n = 0;
    for (const std::string& r : m_server.Requests())
        n += r.find("cmd=cddb+read+") != std::string::npos;
    return n;
}
