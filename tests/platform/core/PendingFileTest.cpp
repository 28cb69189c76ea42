#include "platform/core/PendingFile.h"

#include "platform/core/FileRewrite.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> HiddenNames(const std::string& folder)
{
    std::vector<std::string> names;
    pid_t pid = 0;
    for (const std::string& n : Names(folder))
        if (ParseHiddenFileName(n, pid))
            names.push_back(n);
    return names;
}

// What a writer does: opens the file by its path and writes it whole.
void WriteByPath(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Each test keeps its own record of pending files; the parameter makes every file hidden,
// as on a file system without unnamed files.
class PendingFile : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        m_hadConfig = old != nullptr;
        m_oldConfig = old ? old : "";
        setenv("XDG_CONFIG_HOME", m_config.Path().c_str(), 1);
        UseHiddenPendingFiles(GetParam());
    }
    void TearDown() override
    {
        UseHiddenPendingFiles(false);
        if (m_hadConfig)
            setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    std::string RecordPath() const { return m_config.File("TunemillMp3WmaConverter/pending-files"); }
    std::string Record() const { return ReadFileBytes(RecordPath()); }

    CTempDir dir;

private:
    CTempDir m_config;
    bool m_hadConfig = false;
    std::string m_oldConfig;
};

// Another process that makes a pending file and then waits, or is killed (a leftover).
class CMaker {
public:
    CMaker(const std::string& name, bool wait, bool edit = false)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            CPendingFile made;
            CFileRewrite rewrite;
            const bool ok = edit ? rewrite.Begin(name) && rewrite.Write("half", 4) : made.Create(name, 0644);
            if (write(ready[1], ok ? "1" : "0", 1) != 1 || !wait)
                raise(SIGKILL);
            for (;;)
                pause();
        }
        close(ready[1]);
        char c = 0;
        m_ok = m_pid > 0 && read(ready[0], &c, 1) == 1 && c == '1';
        close(ready[0]);
        if (!wait)
            Kill();  // gone, and its locks with it, before the test goes on
    }
    ~CMaker() { Kill(); }
    bool Ok() const { return m_ok; }
    void Kill()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_ok = false;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Ways, PendingFile, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hidden" : "Unnamed"; });

// Only hidden files can be left behind.
class PendingLeftovers : public PendingFile {};
INSTANTIATE_TEST_SUITE_P(Hidden, PendingLeftovers, ::testing::Values(true));

// Unnamed, nothing shows in the folder; hidden, one name of ours. Either way the file
// gets a name only when told, never one that is taken, and leaves nothing behind.
TEST_P(PendingFile, IsNamedOnlyWhenToldAndNeverOverATakenName)
{
    const bool hidden = GetParam();
    CPendingFile made;
    ASSERT_TRUE(made.Create(dir.File("My Song.mp3"), 0644));
    EXPECT_EQ(made.IsHidden(), hidden);
    EXPECT_TRUE(IsPendingFile(made.Path()));
    EXPECT_EQ(PendingFileName(made.Path()), dir.File("My Song.mp3"));
    WriteByPath(made.Path(), "new");
    const std::vector<std::string> shown = Names(dir.Path());
    if (hidden) {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind(".My Song.tunemill-" + std::to_string(getpid()) + ".", 0), 0u) << shown[0];
        EXPECT_EQ(fs::path(shown[0]).extension(), ".mp3");
        EXPECT_EQ(HiddenNames(dir.Path()), shown);
        // Held while it is pending: a cleaner cannot take it.
        const int fd = open(made.Path().c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
        close(fd);
    } else {
        EXPECT_EQ(shown, std::vector<std::string>{});
    }

    WriteFileBytes(dir.File("a.mp3"), "there first");
    EXPECT_EQ(made.Place(dir.File("a.mp3")), PLACE_RESULT::EXISTS);
    EXPECT_EQ(ReadFileBytes(dir.File("a.mp3")), "there first");
    fs::create_symlink(dir.File("nowhere"), dir.File("b.mp3"));  // a dangling link has the name too
    EXPECT_EQ(made.Place(dir.File("b.mp3")), PLACE_RESULT::EXISTS);
    EXPECT_EQ(made.Place(dir.File("c.mp3")), PLACE_RESULT::PLACED);
    EXPECT_FALSE(made.IsOpen());
    EXPECT_EQ(ReadFileBytes(dir.File("c.mp3")), "new");
    EXPECT_EQ(fs::status(dir.File("c.mp3")).permissions() & fs::perms::owner_write, fs::perms::owner_write);

    // Replacing: whatever has the name goes, nothing else stays.
    CPendingFile newer;
    ASSERT_TRUE(newer.Create(dir.File("a.mp3"), 0644));
    WriteByPath(newer.Path(), "newer");
    EXPECT_TRUE(newer.Replace(dir.File("a.mp3")));
    EXPECT_EQ(ReadFileBytes(dir.File("a.mp3")), "newer");
    {
        CPendingFile dropped;
        ASSERT_TRUE(dropped.Create(dir.File("d.mp3"), 0644));
    }
    CPendingFile discarded;
    ASSERT_TRUE(discarded.Create(dir.File("e.mp3"), 0644));
    EXPECT_TRUE(discarded.Discard());
    EXPECT_FALSE(IsPendingFile(discarded.Path()));
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(Record(), "");

    if (hidden) {
        // A name near the limit is cut so the hidden one still fits.
        CPendingFile longOne;
        ASSERT_TRUE(longOne.Create(dir.File(std::string(250, 'x') + ".ogg"), 0644));
        EXPECT_LE(fs::path(longOne.Path()).filename().string().size(), 255u);
        EXPECT_EQ(fs::path(longOne.Path()).extension(), ".ogg");
    }
}

// An output given its tags while it is written (a rewrite of its pending path) takes the
// new content and stays pending; a rewrite killed midway leaves nothing, or a leftover
// that the cleanup removes, and the file it was rewriting as it was.
TEST_P(PendingFile, RewritesGoThroughPendingFiles)
{
    CPendingFile made;
    ASSERT_TRUE(made.Create(dir.File("song.mp3"), 0644));
    WriteByPath(made.Path(), "untagged");
    const std::vector<std::string> before = Names(dir.Path());
    CFileRewrite rewrite;
    ASSERT_TRUE(rewrite.Begin(made.Path())) << rewrite.Error();
    ASSERT_TRUE(rewrite.Write("tagged", 6));
    ASSERT_TRUE(rewrite.Commit()) << rewrite.Error();
    EXPECT_EQ(Names(dir.Path()), before);
    EXPECT_EQ(ReadFileBytes(made.Path()), "tagged");
    EXPECT_EQ(made.Place(dir.File("song.mp3")), PLACE_RESULT::PLACED);
    EXPECT_EQ(ReadFileBytes(dir.File("song.mp3")), "tagged");
    EXPECT_EQ(Record(), "");

    {
        CMaker killed(dir.File("song.mp3"), false, true);
        ASSERT_TRUE(killed.Ok());
    }
    EXPECT_EQ(ReadFileBytes(dir.File("song.mp3")), "tagged");
    EXPECT_EQ(HiddenNames(dir.Path()).size(), GetParam() ? 1u : 0u);
    EXPECT_EQ(RemoveLeftoverFiles(dir.Path()), GetParam() ? 1 : 0);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"song.mp3"});
    EXPECT_EQ(Record(), "");
}

// A rewrite first cleans its folder of what killed rewrites left there.
TEST_P(PendingLeftovers, ARewriteCleansItsFolder)
{
    WriteFileBytes(dir.File("song.mp3"), "old");
    {
        CMaker killed(dir.File("song.mp3"), false, true);
        ASSERT_TRUE(killed.Ok());
    }
    ASSERT_EQ(HiddenNames(dir.Path()).size(), 1u);
    CFileRewrite rewrite;
    ASSERT_TRUE(rewrite.Begin(dir.File("song.mp3")) && rewrite.Write("new", 3) && rewrite.Commit()) << rewrite.Error();
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"song.mp3"});
    EXPECT_EQ(ReadFileBytes(dir.File("song.mp3")), "new");
    EXPECT_EQ(Record(), "");
}

// The cleanup removes a hidden file only when this program recorded it on this machine
// and boot, it is still that very file, nobody holds it, and it is not spared: never a
// user's file that merely has such a name.
TEST_P(PendingLeftovers, OnlyRecordedOnesNobodyHoldsAreRemoved)
{
    const std::string dead = std::to_string(EndedPid());
    const std::vector<std::string> users = {".take.tunemill-" + dead + ".abcdef.wav", ".diary.tunemill-" + dead + ".backup"};
    for (const std::string& name : users)
        WriteFileBytes(dir.File(name), "the user's");
    fs::create_directories(dir.File("sub"));

    auto leftover = [&](const std::string& name) {
        const std::vector<std::string> before = HiddenNames(dir.Path());
        CMaker killed(dir.File(name), false);
        EXPECT_TRUE(killed.Ok());
        std::vector<std::string> after = HiddenNames(dir.Path());
        for (const std::string& n : before)
            std::erase(after, n);
        EXPECT_EQ(after.size(), 1u);
        return after.empty() ? std::string() : dir.File(after[0]);
    };
    const std::string gone = leftover("a.wav");
    const std::string replaced = leftover("b.wav");
    const std::string spared = leftover("c.wav");
    const std::string otherBoot = leftover("d.wav");
    CMaker live(dir.File("e.wav"), true);
    ASSERT_TRUE(live.Ok());
    CMaker elsewhere(dir.File("sub/f.wav"), false);
    ASSERT_TRUE(elsewhere.Ok());

    // A user's file saved over a leftover's name is the user's.
    WriteFileBytes(dir.File("new"), "saved over");
    fs::rename(dir.File("new"), replaced);
    // The record of a boot before this one proves nothing about its files now.
    std::string record = Record();
    const std::size_t at = record.find(otherBoot.substr(otherBoot.rfind('/')));
    ASSERT_NE(at, std::string::npos);
    const std::size_t line = record.rfind('\n', at) == std::string::npos ? 0 : record.rfind('\n', at) + 1;
    const std::size_t boot = record.find(' ', line) + 1;
    record.replace(boot, record.find(' ', boot) - boot, "another-boot");
    WriteFileBytes(RecordPath(), record);

    const std::vector<std::string> hiddenBefore = HiddenNames(dir.Path());
    EXPECT_EQ(RemoveLeftoverFiles(dir.Path(), [&](const std::string& path) { return path == spared; }), 1);
    std::vector<std::string> expected = hiddenBefore;
    std::erase(expected, gone.substr(gone.rfind('/') + 1));
    EXPECT_EQ(HiddenNames(dir.Path()), expected);
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(ReadFileBytes(replaced), "saved over");
    for (const std::string& name : users)
        EXPECT_EQ(ReadFileBytes(dir.File(name)), "the user's");

    // Once its writer is gone, the live one's file goes too; the other folder's in its own turn.
    live.Kill();
    EXPECT_EQ(RemoveLeftoverFiles(dir.Path(), [&](const std::string& path) { return path == spared; }), 1);
    EXPECT_EQ(HiddenNames(dir.File("sub")).size(), 1u);
    EXPECT_EQ(RemoveLeftoverFiles(dir.File("sub")), 1);
    EXPECT_EQ(HiddenNames(dir.File("sub")), std::vector<std::string>{});
}

TEST(PendingFileNames, HiddenNamesAreRecognised)
{
    const struct {
        const char* name;
        bool ours;
        pid_t pid;
    } names[] = {
        {".a.tunemill-123.Ab9xYz.wav", true, 123},
        {".a.b.tunemill-42.abcdef", true, 42},
        {"..tunemill-7.abcdef.ogg", true, 7},
        {"a.tunemill-123.Ab9xYz.wav", false, 0},   // not hidden
        {".a.tunemill-.Ab9xYz.wav", false, 0},     // no process
        {".a.tunemill-12x.Ab9xYz.wav", false, 0},
        {".a.tunemill-123.Ab9x.wav", false, 0},    // random part too short
        {".a.tunemill-123.Ab9xYzQ.wav", false, 0}, // ... too long
        {".a.tunemill-123.Ab-xYz.wav", false, 0},
        {".a.tunemill-0.Ab9xYz.wav", false, 0},
        {".a.XXXXXX.wav", false, 0},               // someone else's hidden file
    };
    for (const auto& n : names) {
        pid_t got = 0;
        EXPECT_EQ(ParseHiddenFileName(n.name, got), n.ours) << n.name;
        if (n.ours) {
            EXPECT_EQ(got, n.pid) << n.name;
        }
    }
}
