/*
 * Tests the life of a converter's temporary output: a hidden file is made beside the target, its
 * name is parsed to find the process that owns it, leftovers of ended processes are swept from a
 * folder, and a finished file is moved to its final name. The tests work on real files in a
 * temporary folder of their own, and the sweep relies on real process ids: one that has ended, the
 * parent's and this process's.
 */
#include "app/convert/OutputFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The id of a process that has ended.
pid_t EndedPid()
{
    const pid_t pid = fork();
    // The child leaves through _exit so that it neither runs the test program's exit handlers nor
    // flushes output buffers copied from the parent.
    if (pid == 0)
        _exit(0);
    int status = 0;
    // Reaping matters: until it is waited for, an ended child remains a zombie and its id still
    // counts as an existing process.
    waitpid(pid, &status, 0);
    return pid;
}

}  // namespace

TEST(OutputFile, TemporaryNamesAreHiddenOursAndKeepTheExtensionLast)
{
    CTempDir dir;
    const std::string target = dir.File("My Song.mp3");
    const std::string made = MakeTempOutput(target);
    ASSERT_FALSE(made.empty());
    const std::filesystem::path p(made);
    EXPECT_EQ(p.parent_path().string(), dir.Path());
    EXPECT_EQ(p.extension().string(), ".mp3");
    const std::string name = p.filename().string();
    // rfind with position 0 matches only at the start, so this is a prefix test; the random part
    // after the last dot is left open.
    EXPECT_EQ(name.rfind(".My Song.tunemill-" + std::to_string(getpid()) + ".", 0), 0u) << name;
    pid_t pid = 0;
    EXPECT_TRUE(ParseTempOutputName(name, pid));
    EXPECT_EQ(pid, getpid());
    EXPECT_NE(MakeTempOutput(target), made);  // each call makes a file of its own

    // A name near the limit is cut so the hidden one still fits.
    const std::string longName = dir.File(std::string(250, 'x') + ".ogg");
    // The target's own name has 254 characters and fits the limit of 255, but the leading dot,
    // marker, process id and random part would push it over. The cut has to come out of the stem,
    // as the extension must survive.
    const std::string cut = MakeTempOutput(longName);
    ASSERT_FALSE(cut.empty());
    EXPECT_LE(std::filesystem::path(cut).filename().string().size(), 255u);
    EXPECT_EQ(std::filesystem::path(cut).extension().string(), ".ogg");

    // The accepted rows show that a stem may contain dots or be empty and that the extension is
    // optional. The pid column is compared only for names that are ours.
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
        EXPECT_EQ(ParseTempOutputName(n.name, got), n.ours) << n.name;
        if (n.ours) {
            EXPECT_EQ(got, n.pid) << n.name;
        }
    }
}

// Only our own plain files whose process has ended go; everything else stays.
TEST(OutputFile, StaleTemporariesOfEndedProcessesAreRemoved)
{
    CTempDir dir;
    const std::string dead = std::to_string(EndedPid());
    // The parent outlives this test, so its id stands for another process that is still running.
    const std::string alive = std::to_string(getppid());
    const std::string mine = std::to_string(getpid());
    const struct {
        std::string name;
        bool link;
        bool stays;
    } files[] = {
        {".a.tunemill-" + dead + ".abcdef.mp3", false, false},
        {".b.tunemill-" + dead + ".ABCDEF", false, false},
        {".c.tunemill-" + alive + ".abcdef.mp3", false, true},
        {".d.tunemill-" + mine + ".abcdef.mp3", false, true},
        {".e.tunemill-" + dead + ".abcdef.mp3", true, true},  // a link is not a file of ours
        {"f.tunemill-" + dead + ".abcdef.mp3", false, true},
        {"song.mp3", false, true},
    };
    WriteFileBytes(dir.File("elsewhere"), "x");
    for (const auto& f : files) {
        if (f.link)
            std::filesystem::create_symlink(dir.File("elsewhere"), dir.File(f.name));
        else
            WriteFileBytes(dir.File(f.name), "x");
    }
    // Only the first two rows qualify: hidden, well formed, plain files of the ended process.
    EXPECT_EQ(RemoveStaleTempOutputs(dir.Path()), 2);
    // exists follows links, so is_symlink is asked first to count the link itself as present.
    for (const auto& f : files)
        EXPECT_EQ(std::filesystem::is_symlink(dir.File(f.name)) || std::filesystem::exists(dir.File(f.name)), f.stays)
            << f.name;
    EXPECT_TRUE(std::filesystem::exists(dir.File("elsewhere")));
}

TEST(OutputFile, ANewOutputNeverReplacesAFileThatHasItsName)
{
    CTempDir dir;
    const std::string made = MakeTempOutput(dir.File("a.wav"));
    WriteFileBytes(made, "new");
    WriteFileBytes(dir.File("a.wav"), "there first");
    // A refused placement must leave both files as they were; the same temporary is tried again
    // below under other names.
    EXPECT_EQ(PlaceNewOutput(made, dir.File("a.wav")), PLACE_RESULT::EXISTS);
    EXPECT_EQ(ReadFileBytes(dir.File("a.wav")), "there first");
    EXPECT_EQ(ReadFileBytes(made), "new");
    std::filesystem::create_symlink(dir.File("nowhere"), dir.File("b.wav"));  // a dangling link has the name too
    EXPECT_EQ(PlaceNewOutput(made, dir.File("b.wav")), PLACE_RESULT::EXISTS);

    EXPECT_EQ(PlaceNewOutput(made, dir.File("c.wav")), PLACE_RESULT::PLACED);
    EXPECT_EQ(ReadFileBytes(dir.File("c.wav")), "new");
    EXPECT_FALSE(std::filesystem::exists(made));
    // A missing source is told apart from a taken name: d.wav is free, yet the result is FAILED.
    EXPECT_EQ(PlaceNewOutput(dir.File("gone.wav"), dir.File("d.wav")), PLACE_RESULT::FAILED);
}
