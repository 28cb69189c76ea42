#include "app/CommandLine.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(CommandLine, VerbsAndFileText)
{
    struct {
        const char* argument;
        int verb;
        const char* files;
    } cases[] = {
        {"convert|/a.mp3|/b.wav|", VERB_CONVERT, "/a.mp3|/b.wav|"},
        {"edittag|/a.mp3|", VERB_EDITTAG, "/a.mp3|"},
        {"album|/a.mp3|", VERB_ALBUM, "/a.mp3|"},
        {"artist|/a.mp3|", VERB_ARTIST, "/a.mp3|"},
        {"genre|/a.mp3|", VERB_GENRE, "/a.mp3|"},
        {"track|/a.mp3|", VERB_TRACK, "/a.mp3|"},
        {"year|/a.mp3|", VERB_YEAR, "/a.mp3|"},
        {"coverimage|/a.mp3|", VERB_COVERIMAGE, "/a.mp3|"},
        // Case matters; an unknown word is cut off all the same.
        {"Convert|/a.mp3|", VERB_NONE, "/a.mp3|"},
        {"unknown|/a.mp3|", VERB_NONE, "/a.mp3|"},
        // No "|" after the first character: the argument stays whole.
        {"/a.mp3", VERB_NONE, "/a.mp3"},
        {"|convert|/a.mp3|", VERB_NONE, "|convert|/a.mp3|"},
        {"", VERB_NONE, ""},
        {"convert|", VERB_CONVERT, ""},
    };
    for (const auto& c : cases) {
        std::string files;
        EXPECT_EQ(ParseCommandLine(c.argument, files), c.verb) << c.argument;
        EXPECT_EQ(files, c.files) << c.argument;
    }
}

TEST(CommandLine, FilesAreEndedByABarAndStartFromTheWorkingFolder)
{
    CTempDir dir;
    const std::filesystem::path oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const std::string plain = dir.File("a.mp3");
    const std::string barred = dir.File("x|b.mp3");   // a name holding "|"
    const std::string decoy = dir.File("x");          // what its first half names
    WriteFileBytes(plain, "1");
    WriteFileBytes(barred, "1");
    WriteFileBytes(decoy, "1");

    struct {
        std::string text;
        std::vector<std::string> files;
    } cases[] = {
        {plain + "|" + barred + "|", {plain, barred}},
        {plain + "|tail-without-bar", {plain}},
        {"a.mp3|x|b.mp3|x|", {plain, barred, decoy}},
        {"relative.mp3|" + plain + "|../up.mp3||", {dir.File("relative.mp3"), plain, dir.File("../up.mp3")}},
        {"/missing/one.mp3|", {"/missing/one.mp3"}},  // reported later as not found
        {"no bar at all", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandFiles(c.text), c.files) << c.text;
    // A launcher's plain path is one file.
    EXPECT_EQ(CommandFiles("a.mp3"), (std::vector<std::string>{plain}));
    EXPECT_EQ(CommandFiles(plain), (std::vector<std::string>{plain}));
    EXPECT_EQ(CommandFiles("a.mp3|x"), (std::vector<std::string>{plain}));
    EXPECT_TRUE(CommandFiles("").empty());
    std::filesystem::current_path(oldCwd);
}
