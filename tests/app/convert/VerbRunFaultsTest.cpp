// The real program run as a script runs it, under the faults a run must survive without
// losing a source or leaving a broken file under a target's name: stopped or killed
// mid-run, a source replaced mid-run, a job that fails, two runs writing one name.
#include "platform/core/FileRewrite.h"
#include "platform/core/PendingFile.h"
#include "tests/app/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A verb run in the background; what it says goes into a file. The program's own
// 120 s bound (CVerbHome) ends it should a test go wrong.
class CBackgroundRun {
public:
    CBackgroundRun(const CVerbHome& home, const std::string& argument, const std::string& log)
    {
        const std::string command = home.Command(argument) + " >" + ShellQuote(log) + " 2>&1";
        char sh[] = "/bin/sh", c[] = "-c";
        std::string text = command;
        char* argv[] = {sh, c, text.data(), nullptr};
        if (posix_spawn(&m_pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~CBackgroundRun()
    {
        if (m_pid > 0 && !m_waited) {
            kill(m_pid, SIGKILL);
            Wait();
        }
    }
    bool Started() const { return m_pid > 0; }
    // The exit code, or 128 plus the signal that ended it.
    int Wait()
    {
        int status = 0;
        if (m_pid <= 0 || waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_waited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
    bool m_waited = false;
};

// An output a run is writing into folder: the process, and a path that opens the file.
struct WRITING {
    pid_t pid = 0;
    std::string path;
};

// The outputs being written into folder: unnamed files that a process holds, or hidden
// ones where the file system cannot make unnamed files.
std::vector<WRITING> OutputsBeingWritten(const std::string& folder)
{
    std::vector<WRITING> found;
    for (const std::string& name : HiddenOutputs(folder)) {
        pid_t pid = 0;
        if (ParseHiddenFileName(name, pid) && fs::exists("/proc/" + std::to_string(pid)))
            found.push_back({pid, folder + "/" + name});
    }
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const std::string id = proc.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        for (const std::string& path : UnnamedOutputs(std::stoi(id), folder))
            found.push_back({std::stoi(id), path});
    }
    return found;
}

// Waits until a run writes an output into folder; the process writing it, or 0 after
// a minute.
pid_t WaitForHiddenOutput(const std::string& folder)
{
    for (int i = 0; i < 12000; ++i) {
        const std::vector<WRITING> writing = OutputsBeingWritten(folder);
        if (!writing.empty())
            return writing.front().pid;
        usleep(5000);
    }
    return 0;
}

// Waits until an output being written into `folder` holds at least `bytes`.
bool WaitForOutputBytes(const std::string& folder, std::uintmax_t bytes)
{
    for (int i = 0; i < 12000; ++i) {
        for (const WRITING& w : OutputsBeingWritten(folder)) {
            std::error_code ec;
            if (fs::file_size(w.path, ec) >= bytes && !ec)
                return true;
        }
        usleep(5000);
    }
    return false;
}

// Nanoseconds of the file's last change; -1 when it cannot be read.
long long ModifiedNs(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : -1;
}

// A source long enough (seconds to encode as Ogg) to be caught mid-run.
constexpr double kLongSeconds = 120.0;
constexpr const char* kDeleteSources = "[Preference]\nDeleteSourceFile=1\nDelToRecyclebin=0\n";

std::string FileId(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "missing";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec);
}

// A FUSE view of a folder (bindfs): a file system that cannot make unnamed files.
class CFuseMount {
public:
    CFuseMount(const std::string& from, const std::string& at) : m_at(at)
    {
        m_mounted = RunCommand("command -v bindfs >/dev/null && bindfs " + ShellQuote(from) + " " + ShellQuote(at) +
                               " >/dev/null 2>&1") == 0;
        if (!m_mounted)
            return;
        const int fd = open(at.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        m_unnamed = fd >= 0;
        if (fd >= 0)
            close(fd);
    }
    ~CFuseMount()
    {
        if (m_mounted)
            RunCommand("fusermount -u " + ShellQuote(m_at) + " 2>/dev/null || umount -l " + ShellQuote(m_at));
    }
    // Mounted, and without unnamed files.
    bool Usable() const { return m_mounted && !m_unnamed; }

private:
    std::string m_at;
    bool m_mounted = false;
    bool m_unnamed = false;
};

}  // namespace

// A stop signal cancels the run as Cancel does: nothing under the target's name, the
// output removed, the exit code says which signal. A killed run cannot clean up, but
// its output never shows under the real name, and nothing at all is left of it.
TEST(VerbRunFaults, AStoppedOrKilledRunLeavesNoFileUnderTheTargetsName)
{
    CVerbHome home;
    const std::string source = home.File("long.wav"), out = home.File("out"), target = home.File("out/long.ogg");
    ASSERT_TRUE(MakeSineWav(source, kLongSeconds));
    ASSERT_TRUE(MakeSineWav(home.File("short.wav"), 0.5));
    const std::string before = FileId(source);
    WriteFileBytes(home.SettingsFile(), kDeleteSources + CVerbHome::TargetSettings(3, out));
    const struct {
        int signo;
        int exitCode;
    } cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}, {SIGKILL, 137}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signo));
        fs::remove_all(out);
        fs::create_directories(out);
        const std::string log = home.File("run.log");
        CBackgroundRun run(home, "convert|" + source + "|", log);
        ASSERT_TRUE(run.Started());
        const pid_t pid = WaitForHiddenOutput(out);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, c.signo), 0);
        EXPECT_EQ(run.Wait(), c.exitCode);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(FileId(source), before);
        if (c.signo != SIGKILL) {
            EXPECT_EQ(HiddenOutputs(out), std::vector<std::string>{});
            const std::string said = ReadFileBytes(log);
            EXPECT_NE(said.find("The unfinished file " + target + " was removed."), std::string::npos) << said;
            continue;
        }
        EXPECT_EQ(HiddenOutputs(out), std::vector<std::string>{});
        EXPECT_EQ(fs::directory_iterator(out), fs::directory_iterator());
        std::string said;
        EXPECT_EQ(home.Run("convert|" + home.File("short.wav") + "|", &said), 0) << said;
        EXPECT_EQ(HiddenOutputs(out), std::vector<std::string>{});
        EXPECT_NEAR(ProbeMs(home.File("out/short.ogg")), 500, 30);
    }
}

// A user's own files named as a killed run's leftovers would be, and a source named so,
// are not ours: a run into their folder converts the source and keeps them all.
TEST(VerbRunFaults, FilesNamedLikeLeftoversAreKept)
{
    CVerbHome home;
    const std::string out = home.File("out");
    fs::create_directories(out);
    const std::string dead = std::to_string(EndedPid());
    const std::string take = out + "/.take.tunemill-" + dead + ".abcdef.wav";
    const std::string diary = out + "/.diary.tunemill-" + dead + ".backup";
    const std::string source = out + "/.song.tunemill-" + dead + ".abcdef.wav";
    WriteFileBytes(take, "my take");
    WriteFileBytes(diary, "dear diary");
    ASSERT_TRUE(MakeSineWav(source, 1.0));
    const std::string before = FileId(source);
    WriteFileBytes(home.SettingsFile(), "[Preference]\nDeleteSourceFile=0\n" + CVerbHome::TargetSettings(3, out));
    std::string said;
    EXPECT_EQ(home.Run("convert|" + source + "|", &said), 0) << said;
    EXPECT_EQ(FileId(source), before);
    EXPECT_EQ(ReadFileBytes(take), "my take");
    EXPECT_EQ(ReadFileBytes(diary), "dear diary");
    EXPECT_NEAR(ProbeMs(out + "/.song.tunemill-" + dead + ".abcdef.ogg"), 1000, 30);
}

// Where the file system cannot make a file without a name, an output is written under a
// hidden name, locked and recorded while it is written: another run into the folder
// leaves a live run's file alone, the next run removes a killed run's, and a user's file
// of that form stays.
TEST(VerbRunFaults, HiddenOutputsWhereFilesCannotBeUnnamed)
{
    CVerbHome home;
    const std::string real = home.File("real"), out = home.File("out");
    fs::create_directories(real);
    fs::create_directories(out);
    CFuseMount mount(real, out);
    if (!mount.Usable())
        GTEST_SKIP() << "no FUSE mount without unnamed files here (bindfs)";
    const std::string take = ".take.tunemill-" + std::to_string(EndedPid()) + ".abcdef.wav";
    WriteFileBytes(real + "/" + take, "my take");
    ASSERT_TRUE(MakeSineWav(home.File("long.wav"), kLongSeconds));
    ASSERT_TRUE(MakeSineWav(home.File("a.wav"), 0.5));
    ASSERT_TRUE(MakeSineWav(home.File("b.wav"), 0.5));
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(3, out));

    CBackgroundRun run(home, "convert|" + home.File("long.wav") + "|", home.File("run.log"));
    ASSERT_TRUE(run.Started());
    const pid_t pid = WaitForHiddenOutput(out);
    ASSERT_GT(pid, 0);
    const std::vector<std::string> hidden = HiddenOutputs(real);
    ASSERT_EQ(hidden.size(), 2u);  // the user's and the run's
    std::string said;
    EXPECT_EQ(home.Run("convert|" + home.File("a.wav") + "|", &said), 0) << said;
    EXPECT_EQ(HiddenOutputs(real), hidden);

    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(run.Wait(), 137);
    EXPECT_EQ(HiddenOutputs(real), hidden);  // a killed run cannot clean up
    EXPECT_FALSE(fs::exists(real + "/long.ogg"));
    EXPECT_EQ(home.Run("convert|" + home.File("b.wav") + "|", &said), 0) << said;
    EXPECT_EQ(HiddenOutputs(real), std::vector<std::string>{take});
    EXPECT_EQ(ReadFileBytes(real + "/" + take), "my take");
    EXPECT_NEAR(ProbeMs(real + "/a.ogg"), 500, 30);
    EXPECT_NEAR(ProbeMs(real + "/b.ogg"), 500, 30);
}

// On FAT a file's inode number does not last: a killed run's hidden output, numbered anew
// once its file system forgot it (a remount here), still goes with the next run into the
// folder; a user's file named like one stays.
TEST(VerbRunFaults, AKilledRunsOutputGoesWhereInodeNumbersDoNotLast)
{
    CVerbHome home;
    CFatDisk fat;
    if (!fat.Mounted())
        GTEST_SKIP() << "no FAT file system through FUSE here (fusefat)";
    const std::string out = fat.Path();
    const std::string take = ".take.tunemill-" + std::to_string(EndedPid()) + ".abcdef.wav";
    WriteFileBytes(out + "/" + take, "my take");
    WriteFileBytes(out + "/notes.txt", "notes");
    ASSERT_TRUE(MakeSineWav(home.File("long.wav"), kLongSeconds));
    ASSERT_TRUE(MakeSineWav(home.File("b.wav"), 0.5));
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(3, out));

    CBackgroundRun run(home, "convert|" + home.File("long.wav") + "|", home.File("run.log"));
    ASSERT_TRUE(run.Started());
    const pid_t pid = WaitForHiddenOutput(out);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(run.Wait(), 137);
    std::vector<std::string> left = HiddenOutputs(out);
    std::erase(left, take);
    ASSERT_EQ(left.size(), 1u);
    const std::string before = FileId(out + "/" + left[0]);
    ASSERT_TRUE(fat.Remount());
    WriteFileBytes(out + "/new notes.txt", "numbered first after the remount");
    FileId(out + "/notes.txt");
    FileId(out + "/" + take);
    ASSERT_NE(FileId(out + "/" + left[0]), before);

    std::string said;
    EXPECT_EQ(home.Run("convert|" + home.File("b.wav") + "|", &said), 0) << said;
    EXPECT_EQ(HiddenOutputs(out), std::vector<std::string>{take});
    EXPECT_EQ(ReadFileBytes(out + "/" + take), "my take");
    EXPECT_NEAR(ProbeMs(out + "/b.ogg"), 500, 30);
}

// A file saved over the source while it converts (as tag editors save), or changed in
// place, is not what was converted: it stays, and the run fails.
TEST(VerbRunFaults, ASourceReplacedWhileItConvertsIsKept)
{
    CVerbHome home;
    const std::string source = home.File("long.wav"), out = home.File("out");
    ASSERT_TRUE(MakeSineWav(home.File("other.wav"), 1.0));
    WriteFileBytes(home.SettingsFile(), kDeleteSources + CVerbHome::TargetSettings(3, out));
    const struct {
        const char* what;
        const char* change;  // shell commands, in the home folder
    } cases[] = {
        {"renamed over", "cp other.wav new.wav && mv new.wav long.wav"},
        {"appended to", "cat other.wav >> long.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        ASSERT_TRUE(MakeSineWav(source, kLongSeconds));
        const std::string log = home.File("run.log");
        CBackgroundRun run(home, "convert|" + source + "|", log);
        ASSERT_TRUE(run.Started());
        ASSERT_GT(WaitForHiddenOutput(out), 0);
        // The reader has the source open once encoded audio comes out; a change before
        // that would be read instead of the original, failing the length check.
        ASSERT_TRUE(WaitForOutputBytes(out, 64 * 1024));
        const std::string before = FileId(source);
        ASSERT_EQ(RunCommand("cd " + ShellQuote(home.Path()) + " && " + c.change), 0);
        ASSERT_NE(FileId(source), before);
        const std::string changed = FileId(source);
        EXPECT_EQ(run.Wait(), 1);
        EXPECT_EQ(FileId(source), changed);
        const std::string said = ReadFileBytes(log);
        EXPECT_NE(said.find(source + " changed while it was converted; it was kept."), std::string::npos) << said;
        EXPECT_GE(ProbeMs(home.File("out/long.ogg")), kLongSeconds * 1000 - 100);  // what was read, whole
    }
}

// A source cut short fails its job by its length, yet every target keeps the four
// seconds it gave under the target's name, nothing hidden is left, and the source stays
// as it was.
TEST(VerbRunFaults, ACutSourceFailsAndKeepsWhatItGave)
{
    CVerbHome home;
    const std::string source = home.File("cut.wav");
    // The header promises ten seconds; the file holds four.
    ASSERT_TRUE(MakeSineWav(source, 10.0));
    fs::resize_file(source, 44 + 4 * 44100 * 4);
    const std::string before = ReadFileBytes(source);
    const struct {
        int type;
        const char* ext;
    } cases[] = {{0, "wav"}, {1, "mp3"}, {3, "ogg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        WriteFileBytes(home.SettingsFile(), kDeleteSources + CVerbHome::TargetSettings(c.type, home.File("out")));
        std::string said;
        EXPECT_EQ(home.Run("convert|" + source + "|", &said), 1) << said;
        const std::string target = home.File(std::string("out/cut.") + c.ext);
        EXPECT_NE(said.find(source + ": Decoding error ("), std::string::npos) << said;
        EXPECT_NEAR(ProbeMs(target), 4000, 100);
        EXPECT_EQ(HiddenOutputs(home.File("out")), std::vector<std::string>{});
        EXPECT_EQ(ReadFileBytes(source), before);
    }
}

// Two runs at once, different sources of one name, one target folder: the one that
// finishes first makes the file; the other never overwrites it, says so and fails, and
// keeps its source.
TEST(VerbRunFaults, TwoRunsWritingOneNameNeverOverwriteEachOther)
{
    CVerbHome home;
    fs::create_directories(home.File("first"));
    fs::create_directories(home.File("second"));
    const std::string slow = home.File("first/a.wav"), quick = home.File("second/a.wav"), out = home.File("out");
    ASSERT_TRUE(MakeSineWav(slow, kLongSeconds));
    ASSERT_TRUE(MakeSineWav(quick, 1.0));
    WriteFileBytes(home.SettingsFile(), kDeleteSources + CVerbHome::TargetSettings(3, out));

    const std::string log = home.File("slow.log");
    CBackgroundRun first(home, "convert|" + slow + "|", log);
    ASSERT_TRUE(first.Started());
    ASSERT_GT(WaitForHiddenOutput(out), 0);
    std::string said;
    EXPECT_EQ(home.Run("convert|" + quick + "|", &said), 0) << said;
    EXPECT_FALSE(fs::exists(quick));
    EXPECT_EQ(first.Wait(), 1);
    said = ReadFileBytes(log);
    EXPECT_NE(said.find("Destination Path: " + home.File("out/a.ogg") + "\n-> Skip"), std::string::npos) << said;
    EXPECT_NEAR(ProbeMs(home.File("out/a.ogg")), 1000, 30);  // the second run's file
    EXPECT_TRUE(fs::exists(slow));
    EXPECT_EQ(HiddenOutputs(out), std::vector<std::string>{});
}

// Warnings while adding (a CUE sheet whose times do not fit, so the file is added whole)
// are printed but do not fail a run; a file that could not be added does.
TEST(VerbRunFaults, OnlyFilesLeftOutFailAVerbRun)
{
    CVerbHome home;
    ASSERT_TRUE(MakeSineWav(home.File("album.wav"), 2.0));
    WriteFileBytes(home.File("album.cue"), "FILE \"album.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                           "  TRACK 02 AUDIO\n    INDEX 01 05:00:00\n");
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(0, home.File("out")));
    const struct {
        std::string files;
        int exitCode;
    } cases[] = {
        {home.File("album.wav") + "|", 0},
        {home.File("album.wav") + "|" + home.File("missing.wav") + "|", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        fs::remove_all(home.File("out"));
        std::string said;
        EXPECT_EQ(home.Run("convert|" + c.files, &said), c.exitCode) << said;
        EXPECT_NE(said.find("track times do not fit the file"), std::string::npos) << said;
        EXPECT_NEAR(ProbeMs(home.File("out/album.wav")), 2000, 30);
    }
}

// A file listed twice is no CUE image: it is converted once under its own name, and the
// second entry is reported and left out.
TEST(VerbRunFaults, AFileListedTwiceIsConvertedOnce)
{
    CVerbHome home;
    const std::string source = home.File("a.wav"), out = home.File("out");
    ASSERT_TRUE(MakeSineWav(source, 0.5));
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(1, out));
    std::string said;
    EXPECT_EQ(home.Run("convert|" + source + "|" + source + "|", &said), 0) << said;
    EXPECT_NE(said.find(source + " is in the list more than once; it is converted once."), std::string::npos) << said;
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(out))
        made.push_back(e.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{"a.mp3"});
    EXPECT_NEAR(ProbeMs(home.File("out/a.mp3")), 500, 60);
}

// A target name longer than its file system takes fails its job before anything is
// converted, not when the finished file is to be named.
TEST(VerbRunFaults, ATargetNameTooLongFailsBeforeTheJobStarts)
{
    CVerbHome home;
    // 255 bytes with its two-letter extension; the target's three make it one too many.
    const std::string stem(252, 'x');
    const std::string source = home.File(stem + ".wv"), out = home.File("out"), target = out + "/" + stem + ".mp3";
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i sine=d=1 -c:a wavpack " + ShellQuote(source)), 0);
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(1, out));
    std::string said;
    EXPECT_EQ(home.Run("convert|" + source + "|", &said), 1) << said;
    EXPECT_NE(said.find("Cannot write " + target + " (File name too long)."), std::string::npos) << said;
    EXPECT_NE(said.find("Failed to convert " + source + "."), std::string::npos) << said;
    EXPECT_EQ(said.find("could not be made"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_empty(out));
}

// A replacement written into a hard-linked file (an agreed overwrite, a tag edit) killed
// the moment the file starts to change, or a little later, is undone by the next start of
// the program, and by a run into its folder: under both names the file is its old content
// or its new one, whole.
TEST(VerbRunFaults, AWriteIntoALinkedFileCutByAKillIsUndoneByTheNextRun)
{
    CVerbHome home;
    const std::string out = home.File("out"), target = home.File("out/a.wav"), link = home.File("a-link.wav");
    fs::create_directories(out);
    fs::create_directories(home.File("elsewhere"));
    ASSERT_TRUE(MakeSineWav(home.File("old.wav"), 60.0));
    ASSERT_TRUE(MakeSineWav(home.File("new.wav"), 90.0, 48000));
    ASSERT_TRUE(MakeSineWav(home.File("short.wav"), 0.5));
    const std::string old = ReadFileBytes(home.File("old.wav")), made = ReadFileBytes(home.File("new.wav"));
    const struct {
        int delayUs;
        bool runIntoItsFolder;
    } cases[] = {{0, true}, {0, false}, {300, true}, {1000, false}, {3000, true}, {8000, false}, {400000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "killed " << c.delayUs << " us after the file changed; next run into "
                                        << (c.runIntoItsFolder ? "its folder" : "another folder"));
        const std::string runFolder = c.runIntoItsFolder ? out : home.File("elsewhere");
        WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(0, runFolder));
        fs::remove(link);
        fs::remove(runFolder + "/short.wav");
        WriteFileBytes(target, old);
        ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
        const long long before = ModifiedNs(target);
        const pid_t writer = fork();
        if (writer == 0) {
            setenv("XDG_CONFIG_HOME", home.File("config").c_str(), 1);
            CFileRewrite r;
            _exit(r.Begin(target) && r.Write(made.data(), made.size()) && r.Commit() ? 0 : 1);
        }
        ASSERT_GT(writer, 0);
        int status = 0;
        bool ended = false;
        while (ModifiedNs(target) == before && !(ended = waitpid(writer, &status, WNOHANG) == writer)) {
        }
        if (!ended) {
            usleep(c.delayUs);
            kill(writer, SIGKILL);
            waitpid(writer, &status, 0);
        }
        std::string said;
        EXPECT_EQ(home.Run("convert|" + home.File("short.wav") + "|", &said), 0) << said;
        const std::string now = ReadFileBytes(target);
        EXPECT_TRUE(now == old || now == made) << now.size() << " bytes";
        EXPECT_TRUE(ReadFileBytes(link) == now);
        EXPECT_EQ(HiddenOutputs(out), std::vector<std::string>{});
        EXPECT_NEAR(ProbeMs(runFolder + "/short.wav"), 500, 30);
    }
}
