/*
 * Pins down how INI files are read and written through the profile calls, by putting raw bytes
 * into a temporary folder and comparing what the reader returns and what the file holds
 * afterwards. Most write tests compare the whole file byte for byte, so a change in line endings,
 * blank lines or quoting shows up. The later tests tie both sides together: values read back
 * unchanged, several threads writing one file, and another parser reading the result. Each test
 * makes its own CTempDir and shares no file with the others.
 */
#include "platform/core/Profile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

TEST(Profile, ReadSemantics)
{
    CTempDir tmp;
    std::string file = tmp.File("t.ini");
    // Three line endings are mixed on purpose. The lone \r after Bitrate=7 has to end the line, or
    // the value would run on into the text that follows.
    WriteFileBytes(file,
                   "; comment=1\r\n"
                   "[DlgBar]\r\n"
                   "  TargetType = 3  \r\n"
                   "Bitrate=7\r"
                   "no equals sign here\n"
                   "Quoted=\"c:\\music\\\"\n"
                   "Single='x'\n"
                   "Half=\"x\n"
                   "Neg=-12abc\n"
                   "Text=abc\n"
                   "Empty=\n"
                   "Dup=first\n"
                   "dup=second\n"
                   "[dlgbar]\n"
                   "Late=1\n"
                   "[Other]\n"
                   "Key=other\n");
    // Section and key match without regard to case, and the first match wins for both: Dup gives
    // "first" although dup=second follows, and Late gives the default because the second [dlgbar]
    // is not searched. One matching pair of quotes is taken off, while the lone quote of Half
    // stays. Empty exists, so it gives "" and not the default.
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } strings[] = {
        {"dlgbar", "targettype", "3"},  {"DlgBar", "Bitrate", "7"},  {"DlgBar", "Quoted", "c:\\music\\"},
        {"DlgBar", "Single", "x"},      {"DlgBar", "Half", "\"x"},   {"DlgBar", "Dup", "first"},
        {"DlgBar", "Late", "def"},      {"OTHER", "key", "other"},   {"DlgBar", "Missing", "def"},
        {"Nope", "Key", "def"},         {"DlgBar", "Empty", ""},     {"DlgBar", "; comment", "def"},
    };
    for (const Case& c : strings)
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "def", 260, file), c.expected) << c.key;
    // The size counts a terminating null, as in the Windows call: 3 leaves room for two characters
    // of "other", 1 for none.
    EXPECT_EQ(GetPrivateProfileString("Other", "Key", "", 3, file), "ot");
    EXPECT_EQ(GetPrivateProfileString("Other", "Key", "", 1, file), "");

    // Parsing stops at the first character that is no digit, so -12abc gives -12 and abc gives 0.
    // An empty value falls back to the default here, unlike in the string read above.
    struct IntCase {
        const char* key;
        int expected;
    } ints[] = {{"TargetType", 3}, {"Neg", -12}, {"Text", 0}, {"Empty", 99}, {"Missing", 99}};
    for (const IntCase& c : ints)
        EXPECT_EQ(GetPrivateProfileInt("DlgBar", c.key, 99, file), c.expected) << c.key;
    EXPECT_EQ(GetPrivateProfileInt("DlgBar", "TargetType", 5, tmp.File("absent.ini")), 5);
}

// Reads are kept per version of the file: a change shows at the next read, also one made in
// place to the same size right after the last read, and one to a file that has been old.
TEST(Profile, ChangesShowAtTheNextRead)
{
    CTempDir tmp;
    std::string file = tmp.File("t.ini");
    for (const char* value : {"A", "B", "C"}) {
        // The first read must notice the new content although the size is equal; the second must
        // agree with it.
        WriteFileBytes(file, std::string("[S]\nk=") + value + "\n");  // in place, same size
        EXPECT_EQ(GetPrivateProfileString("S", "k", "", 260, file), value);
        EXPECT_EQ(GetPrivateProfileString("S", "k", "", 260, file), value);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // no longer just changed
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", 260, file), "C");
    EXPECT_TRUE(WritePrivateProfileString("S", "k", "D", file));
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", 260, file), "D");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // This change bypasses the profile calls, so the reader can learn of it only from the file
    // itself.
    WriteFileBytes(file, "[S]\nk=E\n");
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", 260, file), "E");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", 260, file), "E");  // from what was read
    // Values kept from earlier reads must not outlive the file: the default comes back.
    std::remove(file.c_str());
    EXPECT_EQ(GetPrivateProfileString("S", "k", "gone", 260, file), "gone");
}

TEST(Profile, WritesKeepOtherLinesAndAddKeysAndSections)
{
    CTempDir tmp;
    std::string file = tmp.File("t.ini");
    WriteFileBytes(file, "; keep me\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
    // The key line takes the caller's spelling, X=10, while the header stays [A].
    EXPECT_TRUE(WritePrivateProfileString("a", "X", "10", file));  // replace, ignoring case
    // The end of the section lies before its trailing blank line, so z=3 follows X=10 directly.
    EXPECT_TRUE(WritePrivateProfileString("A", "z", "3", file));   // new key at end of its section
    EXPECT_TRUE(WritePrivateProfileString("C", "w", "4", file));   // new section at the end
    // A null value removes the key's line and leaves the header [B], even with no key left under
    // it.
    EXPECT_TRUE(WritePrivateProfileString("B", "y", nullptr, file));
    EXPECT_EQ(ReadFileBytes(file), "; keep me\r\n[A]\r\nX=10\r\nz=3\r\n\r\n[B]\r\n\r\n[C]\r\nw=4\r\n");

    EXPECT_TRUE(WritePrivateProfileString("New", "k", "v", tmp.File("new.ini")));
    // A new file gets plain \n, whereas the lines added above took over the \r\n of their file.
    EXPECT_EQ(ReadFileBytes(tmp.File("new.ini")), "[New]\nk=v\n");

    // Line breaks would inject keys: refused, file untouched.
    std::string before = ReadFileBytes(file);
    EXPECT_FALSE(WritePrivateProfileString("A", "x", "1\nInjected=1", file));
    EXPECT_FALSE(WritePrivateProfileString("A\r", "x", "1", file));
    // An equals sign inside the key would move the split between key and value on the next read.
    EXPECT_FALSE(WritePrivateProfileString("A", "x=y", "1", file));
    EXPECT_EQ(ReadFileBytes(file), before);
    EXPECT_FALSE(WritePrivateProfileString("A", "x", "1", tmp.File("missing-dir/t.ini")));

    // A byte-order mark does not hide the first section and survives a write.
    WriteFileBytes(tmp.File("bom.ini"), "\xEF\xBB\xBF[Lan]\r\nId=1033\r\n");
    EXPECT_EQ(GetPrivateProfileInt("Lan", "Id", 0, tmp.File("bom.ini")), 1033);
    EXPECT_TRUE(WritePrivateProfileString("Lan", "Name", "English", tmp.File("bom.ini")));
    EXPECT_EQ(ReadFileBytes(tmp.File("bom.ini")), "\xEF\xBB\xBF[Lan]\r\nId=1033\r\nName=English\r\n");
}

TEST(Profile, ValuesReadBackExactlyAsWritten)
{
    CTempDir tmp;
    std::string file = tmp.File("t.ini");
    // Quotes are added only where reading would change the value: blanks at either end would be
    // trimmed, and a value already in matching quotes would lose them. So 'y' is stored as "'y'",
    // and the reader takes off the outer pair alone. A half-quoted value and inner blanks need
    // nothing.
    struct {
        const char* value;
        const char* line;  // as stored
    } cases[] = {
        {" - ", "\" - \""},    {"-", "-"},           {"  lead", "\"  lead\""}, {"trail\t", "\"trail\t\""},
        {"\"x\"", "\"\"x\"\""}, {"'y'", "\"'y'\""},   {"\"half", "\"half"},     {"a b", "a b"},
        {"", ""},              {"   ", "\"   \""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WritePrivateProfileString("Rename", "Splitter", c.value, file));
        // Comparing the whole file also shows that each pass replaced the previous value instead
        // of adding a second line.
        EXPECT_EQ(ReadFileBytes(file), std::string("[Rename]\nSplitter=") + c.line + "\n") << c.value;
        EXPECT_EQ(GetPrivateProfileString("Rename", "Splitter", "def", 260, file), c.value);
    }
}

TEST(Profile, SectionIsReplacedAsAWhole)
{
    CTempDir tmp;
    std::string file = tmp.File("t.ini");
    WriteFileBytes(file, "[A]\nx=1\n[List]\nCount=3\n; note\nItem2=old\n\n[B]\ny=2\n");
    // Old keys and the note inside the section go, but the header's spelling and the blank line
    // before [B] stay.
    EXPECT_TRUE(WritePrivateProfileSection("list", {{"Count", "1"}, {"Item0", " a "}}, file));
    EXPECT_EQ(ReadFileBytes(file), "[A]\nx=1\n[List]\nCount=1\nItem0=\" a \"\n\n[B]\ny=2\n");
    EXPECT_TRUE(WritePrivateProfileSection("C", {{"k", "v"}}, file));
    EXPECT_EQ(ReadFileBytes(file), "[A]\nx=1\n[List]\nCount=1\nItem0=\" a \"\n\n[B]\ny=2\n\n[C]\nk=v\n");

    const std::string before = ReadFileBytes(file);
    // The first pair is valid, yet one bad pair refuses the whole section, so nothing is half
    // written.
    EXPECT_FALSE(WritePrivateProfileSection("List", {{"Count", "1"}, {"Item0", "a\nInjected=1"}}, file));
    EXPECT_FALSE(WritePrivateProfileSection("List", {{"", "x"}}, file));
    EXPECT_EQ(ReadFileBytes(file), before);
}

TEST(Profile, ConcurrentWritersLoseNothing)
{
    CTempDir tmp;
    std::string file = tmp.File("t.ini");
    std::vector<std::thread> threads;
    // The 100 keys are all different, so threads never compete for a value, only for the file. A
    // writer that put back an outdated copy would drop another thread's key.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                WritePrivateProfileInt("S", ("k" + std::to_string(t) + "_" + std::to_string(i)).c_str(), i, file);
        });
    for (auto& th : threads)
        th.join();
    // The default -1 is never written, so a lost key cannot pass for a stored 0.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(GetPrivateProfileInt("S", "k" + std::to_string(t) + "_" + std::to_string(i), -1, file), i);
}

TEST(Profile, ConfigParserReadsWhatWeWrite)
{
    CTempDir tmp;
    std::string file = tmp.File("c.ini");
    ASSERT_TRUE(WritePrivateProfileString("DlgBar", "TargetFolder", "/home/u/Music dir", file));
    ASSERT_TRUE(WritePrivateProfileInt("DlgBar", "Bitrate", 7, file));
    ASSERT_TRUE(WritePrivateProfileString("Rename", "Splitter", " - ", file));
    ASSERT_TRUE(WritePrivateProfileString("Preference", "Path", "c:\\x\\", file));
    std::string out;
    // Splitter is not printed because configparser leaves quotes in the value; it only has to
    // parse. Setting optionxform to str keeps the case of the keys.
    std::string script =
        "import configparser,sys\n"
        "c=configparser.RawConfigParser(interpolation=None)\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1])\n"
        "print(c['DlgBar']['TargetFolder'], c['DlgBar']['Bitrate'], c['Preference']['Path'], sep='|')\n";
    ASSERT_EQ(RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(file), &out), 0);
    EXPECT_EQ(out, "/home/u/Music dir|7|c:\\x\\\n");
}
