// Runs under a descriptor limit or a thread limit: jobs that cannot get what they need
// wait for a running one to end, and a thread that cannot be started never ends the
// program. The outputs are those of one job at a time.
#include "audio/MusicFactory.h"
#include "audio/WavMusic.h"
#include "platform/core/Process.h"
#include "tests/app/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// Why a thread limit cannot be set here, or empty: RLIMIT_NPROC binds a user other
// than root, and only root can switch to one.
std::string NoThreadLimit()
{
    if (kThreadSanitizer)
        return "its thread limit leaves ThreadSanitizer no thread of its own, and the program's "
               "reports could not be written as the other user";
    if (geteuid() != 0)
        return "a thread limit that binds needs a user of its own, which only root can switch to";
    if (RunCommand("command -v setpriv >/dev/null && command -v prlimit >/dev/null") != 0)
        return "setpriv or prlimit is missing";
    return "";
}

// Runs the program on argument as a user no other process runs as, allowed `processes`
// processes and threads (`timeout` and the program count as two); returns its exit code.
int RunUnderThreadLimit(const CVerbHome& home, const std::string& argument, int processes, std::string* said)
{
    const std::string user = std::to_string(60000 + getpid() % 5000);
    if (RunCommand("chown -R " + user + ":" + user + " " + ShellQuote(home.Path())) != 0)
        return -1;
    const std::string command = "prlimit --nproc=" + std::to_string(processes) + " setpriv --reuid=" + user +
                                " --regid=" + user + " --clear-groups sh -c " + ShellQuote(home.Command(argument));
    return RunCommand(command + " 2>&1", said);
}

// A WAV reader whose first start finds no thread, as under a thread limit of the moment.
class CThreadRefusedOnce : public CWavMusic {
public:
    CThreadRefusedOnce(const char* path, bool* refused) : CWavMusic(path), m_refused(refused) {}
    bool StartConvert(CMusic* writer) override
    {
        if (*m_refused)
            return CWavMusic::StartConvert(writer);
        *m_refused = true;
        NoteThreadRefused();
        ShowMusicError("Can't start the decoding thread.");
        return false;
    }

private:
    bool* m_refused;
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

// Under `ulimit -n 8` no job finds the descriptors it needs: each that fails says so
// before its "Failed to convert", whatever its reader said or left unsaid.
TEST(ShortResources, AJobThatFoundNoDescriptorSaysSo)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime opens a pipe to check memory it reports on: at 8 "
                    "descriptors it has none, and takes sound objects for bad ones";
#endif
    CVerbHome home;
    ASSERT_TRUE(MakeSineWav(home.File("s.wav"), 1.0));
    ASSERT_EQ(RunCommand("lame --quiet -b 128 " + ShellQuote(home.File("s.wav")) + " " + ShellQuote(home.File("s.mp3"))), 0);
    ASSERT_EQ(RunCommand("oggenc -Q " + ShellQuote(home.File("s.wav")) + " -o " + ShellQuote(home.File("s.ogg"))), 0);
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(0, home.File("out")));
    std::string said;
    const std::string argument = "convert|" + home.File("s.wav") + "|" + home.File("s.mp3") + "|" + home.File("s.ogg") + "|";
    // The limit binds the program alone: the shell's own redirections need descriptors above it.
    EXPECT_EQ(RunCommand("prlimit --nofile=8 sh -c " + ShellQuote(home.Command(argument)) + " 2>&1", &said), 1) << said;
    int failed = 0;
    for (const char* name : {"s.wav", "s.mp3", "s.ogg"}) {
        const std::string failure = "Failed to convert " + home.File(name) + ".";
        const std::string reason = "No file descriptor was left for " + home.File(name) + " (Too many open files).\n";
        if (said.find(failure) == std::string::npos)
            continue;
        ++failed;
        EXPECT_NE(said.find(reason + failure), std::string::npos) << said;
    }
    EXPECT_GT(failed, 0) << said;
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
    if (const std::string why = NoThreadLimit(); !why.empty())
        GTEST_SKIP() << why;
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
        EXPECT_EQ(RunUnderThreadLimit(home, argument, c.processes, &said), c.exitCode) << said;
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

// A job whose reader found no thread while another job ran waits for that one and runs
// then, though threads are free again by the time its failed start is looked at.
TEST(ShortResources, AJobThatFoundNoThreadWaitsForARunningOne)
{
    CConvertScope scope;
    std::vector<MUSIC_STRUCT> sources;
    for (int i = 0; i < 2; ++i) {
        const std::string path = scope.dir.File("s" + std::to_string(i) + ".wav");
        ASSERT_TRUE(MakeSineWav(path, 10.0));
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(path, rec));
        sources.push_back(rec);
    }
    bool refused = false;
    std::string log;
    CTestConvertDialog dlg;
    dlg.m_nMaxJobs = 2;
    dlg.makeReader = [&](const MUSIC_STRUCT& src) -> CMusic* {
        CMusic* reader = nullptr;
        if (src.strPath != sources[1].strPath) {
            InitSrcMusic(src, &reader);
            return reader;
        }
        reader = new CThreadRefusedOnce(src.strPath.c_str(), &refused);
        reader->m_music = src;
        return reader;
    };
    for (int i = 0; i < 2; ++i) {
        // Ogg takes long enough that the first job still runs when the second starts.
        dlg.m_jobs.push_back(MakeJob(sources[i], scope.dir.File("out" + std::to_string(i) + ".ogg"), TYPE_OGG));
        dlg.m_llTotalMs += sources[i].format.llLengthMs;
    }
    EXPECT_EQ(RunConvertDialog(dlg, false, {}, [&](CConvertDialog& d) { log = LogText(d); }), 1);
    EXPECT_TRUE(refused);
    EXPECT_EQ(log, "Completed");
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(ProbeMs(scope.dir.File("out" + std::to_string(i) + ".ogg")), 10000, 2) << i;
}

// Under a thread limit the MP3 engine's information probe, which decodes on a thread of
// its own, probes on its caller's thread when it finds none: every file is listed and
// converted.
TEST(ShortResources, Mp3FilesAreProbedWithoutAThreadOfTheirOwn)
{
    if (const std::string why = NoThreadLimit(); !why.empty())
        GTEST_SKIP() << why;
    CVerbHome home;
    ASSERT_TRUE(MakeSineWav(home.File("base.wav"), 1.0));
    std::string argument = "convert|";
    for (int i = 1; i <= 4; ++i) {
        const std::string mp3 = home.File("s" + std::to_string(i) + ".mp3");
        ASSERT_EQ(RunCommand("lame --quiet -b 128 " + ShellQuote(home.File("base.wav")) + " " + ShellQuote(mp3)), 0);
        argument += mp3 + "|";
    }
    for (int processes : {4, 6}) {
        SCOPED_TRACE(processes);
        const std::string out = home.File("out" + std::to_string(processes));
        WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(0, out));
        std::string said;
        EXPECT_EQ(RunUnderThreadLimit(home, argument, processes, &said), 0) << said;
        EXPECT_EQ(said.find("Failed to get mp3 information."), std::string::npos) << said;
        EXPECT_EQ(FilesIn(out).size(), 4u) << said;
    }
}

// With too little address space left for FFmpeg, an MP3 file is left out with the
// library and the loader's reason; the WAV files around it are converted and the run
// ends with its own exit code.
TEST(ShortResources, ALibraryThatCannotBeOpenedFailsOnlyWhatNeedsIt)
{
#if !defined(TM_LAZY_LIBS) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "needs the libraries opened on first use, and no sanitizer's address space";
#endif
    CVerbHome home;
    ASSERT_TRUE(MakeSineWav(home.File("a.wav"), 1.0));
    ASSERT_TRUE(MakeSineWav(home.File("c.wav"), 1.0));
    ASSERT_EQ(RunCommand("lame --quiet -b 128 " + ShellQuote(home.File("a.wav")) + " " + ShellQuote(home.File("b.mp3"))), 0);
    const std::string out = home.File("out");
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(0, out));
    const std::string argument = "convert|" + home.File("a.wav") + "|" + home.File("b.mp3") + "|" + home.File("c.wav") + "|";
    std::string said;
    // Room for the program and its WAV jobs (about 110 MB), not for FFmpeg's 190 MB more.
    EXPECT_EQ(RunCommand("prlimit --as=" + std::to_string(200 << 20) + " sh -c " + ShellQuote(home.Command(argument)) +
                             " 2>&1",
                         &said),
              1)
        << said;
    EXPECT_NE(said.find("Cannot load libav"), std::string::npos) << said;
    EXPECT_NE(said.find(" - " + home.File("b.mp3")), std::string::npos) << said;
    EXPECT_EQ(FilesIn(out).size(), 2u) << said;
}

// Under an address-space limit that leaves no room for a job on every core, fewer jobs
// start: the Vorbis encoder, which does not check its allocations, never runs short.
TEST(ShortResources, AnAddressSpaceLimitStartsNoMoreJobsThanItHasRoomFor)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory takes more address space than the limit";
#endif
    if (UsableProcessors() > 2 && !std::getenv("TUNEMILL_JOBS")) {
        // Room beside what this process maps for the libraries still to come and two and
        // a half jobs.
        rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
        rlimit lower = old;
        lower.rlim_cur = std::min<rlim_t>(old.rlim_max, rlim_t{1} << 46);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &lower), 0);
        const std::int64_t mapped = static_cast<std::int64_t>(lower.rlim_cur) - FreeAddressSpace();
        lower.rlim_cur = static_cast<rlim_t>(mapped + (std::int64_t{400} << 20));
        ASSERT_EQ(setrlimit(RLIMIT_AS, &lower), 0);
        const int jobs = RunJobLimit();
        setrlimit(RLIMIT_AS, &old);
        EXPECT_EQ(jobs, 2);
    }
    CVerbHome home;
    std::string argument = "convert|";
    for (int i = 1; i <= 8; ++i) {
        const std::string wav = home.File("s" + std::to_string(i) + ".wav");
        ASSERT_TRUE(MakeSineWav(wav, 10.0));
        argument += wav + "|";
    }
    const std::string out = home.File("out");
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(3, out));
    std::string said;
    EXPECT_EQ(RunCommand("prlimit --as=" + std::to_string(600 << 20) + " sh -c " + ShellQuote(home.Command(argument)) +
                             " 2>&1",
                         &said),
              0)
        << said;
    for (int i = 1; i <= 8; ++i)
        EXPECT_NEAR(ProbeMs(out + "/s" + std::to_string(i) + ".ogg"), 10000, 2) << said;
}
