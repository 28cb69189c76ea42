// CDDB answers: a server on the loopback answers every request of the client with the
// input (as an HTTP body). Every command's parser must stay inside what arrived, and a
// match it accepts must carry a category that is safe to put into the next request.
// Whatever arrives is kept within the answer's bound, read as UTF-8, and shown as one
// short line.
#include "audio/cd/CDDB.h"
#include "audio/cd/CDDBText.h"
#include "platform/core/TextCodec.h"
#include "tests/fuzz/FuzzSupport.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex g_mutex;
std::string g_answer;

// Accepts one connection at a time, reads the request head and sends the answer.
int StartServer()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::abort();
    std::thread([fd] {
        for (;;) {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            std::string body;
            {
                std::lock_guard lock(g_mutex);
                body = g_answer;
            }
            std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
            for (size_t at = 0; at < reply.size();) {
                ssize_t n = send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
            close(c);
        }
    }).detach();
    return ntohs(addr.sin_port);
}

bool IsCategory(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::QuietReports();
    static const int port = StartServer();
    {
        std::lock_guard lock(g_mutex);
        g_answer.assign(reinterpret_cast<const char*>(data), size);
    }
    CCDDB cddb;
    cddb.m_nTimeout = 200;
    CCDDBSite site;
    site.m_strHost = "127.0.0.1";
    site.m_nPort = port;
    CCDDBTrackPositions positions;
    for (int frames : {150, 17300, 45000})
        positions.push_back(CCDDBTrackPosition::FromFrames(frames));

    std::vector<CCDDBQueryResult> matches;
    if (cddb.Query(site, 0x1502ec02, positions, matches))
        for (const CCDDBQueryResult& m : matches)
            fuzz::Require(IsCategory(m.m_strCategory), "a match carries a category that is no word");
    auto checkKept = [&cddb] {
        const std::string& kept = cddb.m_strLastResponse;
        // Latin-1 read as UTF-8 takes at most two bytes a character.
        fuzz::Require(kept.size() <= 2 * (kCddbMaxAnswer + 1), "more than an answer's bound was kept");
        fuzz::Require(IsValidUtf8(kept), "an answer was kept in other than UTF-8");
        const std::string shown = ShownServerText(kept);
        fuzz::Require(shown.size() <= 200 * 4, "server text is shown longer than its bound");
        for (unsigned char c : shown)
            fuzz::Require(c >= 0x20 && c != 0x7F, "server text is shown with a control character");
        for (unsigned char c : cddb.GetFailureText())
            fuzz::Require(c >= 0x20 && c != 0x7F, "a failure is told with a control character");
    };
    checkKept();
    CCDDBQueryResult match;
    match.m_strCategory = "rock";
    match.m_dwDiscId = 0x1502ec02;
    CCDDBDiscRecord record;
    if (cddb.Read(site, 0x1502ec02, match, record)) {
        bool utf8 = IsValidUtf8(record.m_strArtist) && IsValidUtf8(record.m_strTitle) && IsValidUtf8(record.m_strGenre);
        for (const std::string& t : record.m_trackTitles)
            utf8 = utf8 && IsValidUtf8(t);
        fuzz::Require(utf8, "a record was read in other than UTF-8");
    }
    checkKept();
    std::vector<CCDDBSite> sites;
    cddb.GetSites(sites, site);
    std::vector<std::string> categories;
    cddb.ListCategories(categories, site);
    CCDDBServerStatus status;
    cddb.GetServerStatus(status, site);
    std::string motd;
    cddb.GetMotd(motd, site);
    return 0;
}
