// CD fixtures: a simulator folder the program's drives come from while it lives, and
// a CDDB test server that knows one disc.
#pragma once
#include "tests/support/CddbTestServer.h"
#include "tests/support/TestSupport.h"

#include <string>
#include <vector>

// The simulator folder of the drives the program sees while it lives.
class CSimulatorScope {
public:
    CSimulatorScope();
    ~CSimulatorScope();
    const std::string& Path() const { return m_dir.Path(); }

private:
    CTempDir m_dir;
};

// PCM of `ms` milliseconds of 16-bit stereo at 44.1 kHz, different for every seed.
std::string TestPcm(int ms, int seed);

// A CDDB server that answers every query with one exact match in category "rock" and
// every read with a record of the given titles (queryAnswer: the CDDB answer to every
// query instead, the whole HTTP answer when it starts with "HTTP/"); the CD lookup is
// pointed at it and its per-disc memory cleared while it lives.
class CCddbDiscServer {
public:
    CCddbDiscServer(const std::string& dtitle, const std::vector<std::string>& titles, int year,
                    const std::string& genre, const std::string& queryAnswer = "");
    ~CCddbDiscServer();
    int Port() const { return m_server.Port(); }
    int Queries() const;
    int Reads() const;

private:
    std::string m_record;
    std::string m_query;
    CCddbTestServer m_server;
};
