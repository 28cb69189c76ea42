// A name server that never answers: the CDDB lookup ends at its own bound, and a cancel
// ends it at once. The query runs in a process of its own whose name lookups go to the
// silent server alone, and the resolver there would wait for minutes.
#include "tests/support/SilentNameServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The probe asking for host under the silent server, in the background.
class CProbeRun {
public:
    CProbeRun(const CSilentNameServer& dns, const std::string& host, int lookupMs)
    {
        std::string command = "exec " + dns.Prefix() + " " + ShellQuote(TUNEMILL_CDDB_PROBE) + " " + ShellQuote(host) +
                              " " + std::to_string(lookupMs) + " >" + ShellQuote(m_dir.File("out")) + " 2>&1";
        char sh[] = "/bin/sh", c[] = "-c";
        char* argv[] = {sh, c, command.data(), nullptr};
        if (posix_spawn(&m_pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~CProbeRun()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }
    // Whether it ended by itself within `seconds`, a bound far beyond what it should take;
    // else it is killed.
    bool Ended(int seconds)
    {
        for (int i = 0; i < seconds * 50 && m_pid > 0; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;
            }
            usleep(20000);
        }
        return false;
    }
    std::string Output() const { return ReadFileBytes(m_dir.File("out")); }

private:
    CTempDir m_dir;
    pid_t m_pid = -1;
};

bool WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 1500; ++i) {
        if (done())
            return true;
        usleep(20000);
    }
    return false;
}

}  // namespace

TEST(CddbNameLookup, ANameServerThatNeverAnswersIsBoundedAndCancelled)
{
    CSilentNameServer dns;
    if (!dns.Ready())
        GTEST_SKIP() << dns.Why();
    {
        // The lookup's bound of 2 s ends it as a failure that says why.
        CProbeRun probe(dns, "cddb.silent.test", 2000);
        ASSERT_GT(probe.Pid(), 0);
        EXPECT_TRUE(probe.Ended(60)) << "the lookup went on past its bound";
        EXPECT_EQ(probe.Output(), "failed|10060|cddb.silent.test:80: No answer from the name server in time.\n");
        EXPECT_GT(dns.Queries(), 0);  // the name was asked for, and not answered
    }
    {
        // With a bound of ten minutes only the cancel can end it.
        const int before = dns.Queries();
        CProbeRun probe(dns, "cddb.silent.test", 600000);
        ASSERT_GT(probe.Pid(), 0);
        ASSERT_TRUE(WaitFor([&] { return dns.Queries() > before; }));
        ASSERT_EQ(kill(probe.Pid(), SIGUSR1), 0);
        EXPECT_TRUE(probe.Ended(30)) << "the cancel did not end the lookup";
        EXPECT_EQ(probe.Output(), "failed|10004|cddb.silent.test:80: The lookup was cancelled.\n");
    }
}
