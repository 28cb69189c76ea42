#include "app/CommandLine.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    std::filesystem::create_directory(dir.File("y|z"));
    const std::string inBarredFolder = dir.File("y|z/c.mp3");  // a folder's name holding "|"
    WriteFileBytes(inBarredFolder, "1");

    struct {
        std::string text;
        std::vector<std::string> files;
    } cases[] = {
        {plain + "|" + barred + "|", {plain, barred}},
        {plain + "|tail-without-bar", {plain}},
        {"a.mp3|x|b.mp3|x|", {plain, barred, decoy}},
        {"relative.mp3|" + plain + "|../up.mp3||", {dir.File("relative.mp3"), plain, dir.File("../up.mp3")}},
        {"/missing/one.mp3|", {"/missing/one.mp3"}},  // reported later as not found
        {inBarredFolder + "|" + plain + "|", {inBarredFolder, plain}},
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

// Whatever the names hold, the converter reads back exactly the files it was given, or
// the ones it would misread are left out; a selection beyond one argument gives nothing.
TEST(CommandLine, BuiltArgumentReadsBackAsItsFiles)
{
    CTempDir dir;
    const std::string plain = dir.File("a.mp3");
    const std::string barred = dir.File("x|b.mp3");
    const std::string broken = dir.File("line\nbreak.wav");
    const std::string decoy = dir.File("x");
    // A file whose name is two selected paths joined by "|": the second would vanish into it.
    const std::string tail = dir.File("t.wav");
    const std::string joined = plain + "|" + tail;
    std::filesystem::create_directories(std::filesystem::path(joined).parent_path());
    for (const std::string& f : {plain, barred, broken, decoy, tail, joined})
        WriteFileBytes(f, "1");

    struct {
        int verb;
        std::vector<std::string> files;
        std::string argument;
        std::vector<std::string> leftOut;
    } cases[] = {
        {VERB_CONVERT, {plain, barred, broken}, "convert|" + plain + "|" + barred + "|" + broken + "|", {}},
        {VERB_COVERIMAGE, {decoy, barred}, "coverimage|" + decoy + "|" + barred + "|", {}},
        {VERB_EDITTAG, {plain, tail, barred}, "edittag|" + plain + "|" + barred + "|", {tail}},
    };
    for (const auto& c : cases) {
        std::string argument;
        std::vector<std::string> leftOut;
        ASSERT_TRUE(BuildCommandArgument(c.verb, c.files, argument, leftOut));
        EXPECT_EQ(argument, c.argument);
        EXPECT_EQ(leftOut, c.leftOut);
        std::string files;
        EXPECT_EQ(ParseCommandLine(argument, files), c.verb);
        std::vector<std::string> expected;
        for (const std::string& f : c.files)
            if (std::find(c.leftOut.begin(), c.leftOut.end(), f) == c.leftOut.end())
                expected.push_back(f);
        EXPECT_EQ(SplitCommandFiles(files), expected);
    }

    std::vector<std::string> many(2000, "/" + std::string(70, 'm') + ".mp3");
    std::string argument;
    std::vector<std::string> leftOut;
    EXPECT_FALSE(BuildCommandArgument(VERB_CONVERT, many, argument, leftOut));
    EXPECT_TRUE(argument.empty());
    many.resize(1500);
    EXPECT_TRUE(BuildCommandArgument(VERB_CONVERT, many, argument, leftOut));
    EXPECT_LE(argument.size(), MAX_COMMAND_ARGUMENT);
}

// A long selection in which every other file would vanish into the one before it: each
// is left out, the rest read back as themselves. Long paths among them reach across
// several files.
TEST(CommandLine, LongSelectionKeepsEveryFileThatReadsBack)
{
    CTempDir dir;
    std::string deep = dir.Path();
    for (int i = 0; i < 5; ++i)
        deep += "/" + std::string(190, static_cast<char>('a' + i));
    std::vector<std::string> selection, kept, leftOut;
    for (int i = 0; i < 1020; ++i) {
        const std::string folder = i % 50 == 7 ? deep : dir.Path();
        const std::string plain = folder + "/s" + std::to_string(i) + ".mp3";
        const std::string tail = folder + "/t" + std::to_string(i) + ".wav";
        const std::string joined = plain + "|" + tail;
        std::filesystem::create_directories(std::filesystem::path(joined).parent_path());
        for (const std::string& f : {plain, tail, joined})
            WriteFileBytes(f, "1");
        selection.insert(selection.end(), {plain, tail});
        kept.push_back(plain);
        leftOut.push_back(tail);
    }
    std::string argument;
    std::vector<std::string> left;
    ASSERT_TRUE(BuildCommandArgument(VERB_ALBUM, selection, argument, left));
    EXPECT_EQ(left, leftOut);
    std::string files;
    EXPECT_EQ(ParseCommandLine(argument, files), VERB_ALBUM);
    EXPECT_EQ(SplitCommandFiles(files), kept);
}
