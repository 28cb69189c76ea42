// Runs under a descriptor limit or a thread limit: jobs that cannot get what they need
// wait for a running one to end, and a thread that cannot be started never ends the
// program. The outputs are those of one job at a time.
#include "platform/core/Process.h"
#include "tests/app/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> FilesIn(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    return files;
}

// The soft descriptor limit of this process, lowered for a scope.
class CDescriptorLimit {
public:
    explicit CDescriptorLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit lower = m_old;
        lower.rlim_cur = soft;
        m_set = setrlimit(RLIMIT_NOFILE, &lower) == 0;
    }
    ~CDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_old); }
    bool Set() const { return m_set; }

private:
    rlimit m_old {};
    bool m_set = false;
};

}  // namespace

// Under `ulimit -n 16` a batch on every core converts what one job at a time converts.
TEST(ShortResources, ARunUnderADescriptorLimitConvertsAsOneJobAtATime)
{
    CVerbHome home;
    const std::string src = home.File("src");
    fs::create_directories(src);
    ASSERT_TRUE(MakeSineWav(src + "/base.wav", 1.0));
    std::string argument = "convert|";
    for (int i = 1; i <= 18; ++i) {
        const std::string mp3 = src + "/s" + std::to_string(i) + ".mp3";
        ASSERT_EQ(RunCommand("lame --quiet -b 128 " + ShellQuote(src + "/base.wav") + " " + ShellQuote(mp3)), 0);
        argument += mp3 + "|";
    }
    std::map<std::string, std::string> outputs[2];
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "one job at a time" : "every core");
        const std::string out = home.File("out" + std::to_string(run));
        WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(0, out));
        std::string said;
        EXPECT_EQ(home.Run(argument, &said, std::string("ulimit -n 16 && ") + (run == 0 ? "export TUNEMILL_JOBS=1; " : "")),
                  0)
            << said;
        outputs[run] = FilesIn(out);
        EXPECT_EQ(outputs[run].size(), 18u);
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

// Jobs started side by side that find no descriptor left wait for a running one to end
// and start again; the job limit leaves room for what a job holds.
TEST(ShortResources, JobsThatFindNoDescriptorWaitForARunningOne)
{
    CConvertScope scope;
    std::vector<MUSIC_STRUCT> sources;
    for (int i = 0; i < 4; ++i) {
        const std::string path = scope.dir.File("s" + std::to_string(i) + ".wav");
        ASSERT_TRUE(MakeSineWav(path, 10.0));
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(path, rec));
        sources.push_back(rec);
    }
    std::string log;
    int result = -1;
    {
        // Room for two jobs' source and output, not for a third.
        rlimit now {};
        getrlimit(RLIMIT_NOFILE, &now);
        const int free = FreeDescriptors();
        ASSERT_LT(free, 1 << 30) << "no descriptor limit";
        CDescriptorLimit limit(now.rlim_cur - free + 5);
        ASSERT_TRUE(limit.Set());
        EXPECT_EQ(RunJobLimit(), 1);
        CTestConvertDialog dlg;
        // Qt paints a progress bar on threads of its own, each made with a descriptor,
        // and ends the program when it cannot make one: this one is not painted.
        dlg.GetDlgItem(IDC_CVT_PROGRESS)->setVisible(false);
        dlg.m_nMaxJobs = 4;
        for (int i = 0; i < 4; ++i) {
            // Ogg takes long enough that the first jobs still run when the later start.
            dlg.m_jobs.push_back(MakeJob(sources[i], scope.dir.File("out" + std::to_string(i) + ".ogg"), TYPE_OGG));
            dlg.m_llTotalMs += sources[i].format.llLengthMs;
        }
        result = RunConvertDialog(dlg, false, {}, [&](CConvertDialog& d) { log = LogText(d); });
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(log, "Completed");
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(ProbeMs(scope.dir.File("out" + std::to_string(i) + ".ogg")), 10000, 2) << i;
    EXPECT_EQ(HiddenOutputs(scope.dir.Path()), std::vector<std::string>{});
}

// With a process limit (RLIMIT_NPROC, which binds a user other than root) that leaves
// no thread, adding files and running jobs never aborts: each job fails as one that
// cannot start. With a few threads the jobs take turns and convert as one at a time.
TEST(ShortResources, ARunThatCannotStartThreadsNeverAborts)
{
    if (kThreadSanitizer)
        GTEST_SKIP() << "its thread limit leaves ThreadSanitizer no thread of its own, and the program's "
                        "reports could not be written as the other user";
    if (geteuid() != 0)
        GTEST_SKIP() << "a thread limit that binds needs a user of its own, which only root can switch to";
    if (RunCommand("command -v setpriv >/dev/null && command -v prlimit >/dev/null") != 0)
        GTEST_SKIP() << "setpriv or prlimit is missing";
    // A user no other process runs as: the limit counts that user's processes and threads.
    const std::string user = std::to_string(60000 + getpid() % 5000);
    CVerbHome home;
    std::string argument = "convert|";
    for (int i = 1; i <= 5; ++i) {
        const std::string wav = home.File("s" + std::to_string(i) + ".wav");
        ASSERT_TRUE(MakeSineWav(wav, 1.0));
        argument += wav + "|";
    }
    const std::string alone = home.File("alone");
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(1, alone));
    std::string said;
    ASSERT_EQ(home.Run(argument, &said, "export TUNEMILL_JOBS=1; "), 0) << said;
    const std::map<std::string, std::string> oneAtATime = FilesIn(alone);
    ASSERT_EQ(oneAtATime.size(), 5u);

    const struct {
        int processes;  // `timeout` and the program count as two
        int exitCode;
        std::size_t outputs;
    } cases[] = {{2, 1, 0}, {4, 0, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.processes);
        const std::string out = home.File("out" + std::to_string(c.processes));
        WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(1, out));
        ASSERT_EQ(RunCommand("chown -R " + user + ":" + user + " " + ShellQuote(home.Path())), 0);
        const std::string command = "prlimit --nproc=" + std::to_string(c.processes) + " setpriv --reuid=" + user +
                                    " --regid=" + user + " --clear-groups sh -c " + ShellQuote(home.Command(argument));
        EXPECT_EQ(RunCommand(command + " 2>&1", &said), c.exitCode) << said;
        EXPECT_EQ(said.find("terminate called"), std::string::npos) << said;
        const std::map<std::string, std::string> made = FilesIn(out);
        EXPECT_EQ(made.size(), c.outputs) << said;
        if (c.outputs == 0) {
            for (int i = 1; i <= 5; ++i)
                EXPECT_NE(said.find("Failed to convert " + home.File("s" + std::to_string(i) + ".wav") + "."),
                          std::string::npos)
                    << said;
        } else {
            EXPECT_TRUE(made == oneAtATime);
        }
        EXPECT_EQ(HiddenOutputs(out), std::vector<std::string>{});
    }
}
