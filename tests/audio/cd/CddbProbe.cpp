// Runs one CDDB query and prints how it ended, for tests that run it where name lookups
// get no answer: "failed|<error code>|<failure text>" or "found". SIGUSR1 cancels it.
// Usage: cddb_probe HOST LOOKUP_MS
#include "audio/cd/CDDB.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<bool> g_cancel{false};

extern "C" void OnCancel(int) { g_cancel = true; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::signal(SIGUSR1, OnCancel);
    CCDDB cddb;
    cddb.m_nLookupTimeout = std::atoi(argv[2]);
    cddb.m_pCancel = &g_cancel;
    CCDDBSite site(true);
    site.m_strHost = argv[1];
    const CCDDBTrackPositions positions = {{0, 2, 0}, {3, 0, 10}};
    std::vector<CCDDBQueryResult> results;
    if (cddb.Query(site, 0x0200b201, positions, results))
        std::printf("found\n");
    else
        std::printf("failed|%u|%s\n", cddb.GetErrorCode(), cddb.GetFailureText().c_str());
    std::fflush(stdout);
    // The C library's lookup thread may still wait for the name server; what it holds is
    // its own, so the process ends without the exit-time checks.
    _exit(0);
}
