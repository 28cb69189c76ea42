/*
 * Checks how a music file with a cue sheet beside it is split into one list item per track. The
 * fixture writes a sheet into a temporary folder, builds the record of the image file by hand and
 * collects the items that CheckCueSheet passes to its callback. Start times, titles and performers
 * are compared with fixed numbers and with what the cuetools programs print for the same sheet.
 * Later tests cover sheets that split nothing, the choice between two sheet names, a real wav file
 * and the two line parsers.
 */
#include "app/list/CueSheet.h"
#include "app/Language.h"
#include "audio/NameRule.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace {

// Only the title takes part in names, so track texts stay as the sheet reader sets them.
struct TitleOnlyRule {
    // Clears all the check flags and then sets number 4, so an item's name equals its title. The
    // rule is registered by address, and the destructor withdraws it before the member is gone.
    NAME_RULE rule;
    TitleOnlyRule()
    {
        std::fill(std::begin(rule.m_bRenameCheck), std::end(rule.m_bRenameCheck), 0);
        rule.m_bRenameCheck[4] = 1;
        SetCurrentNameRule(&rule);
    }
    ~TitleOnlyRule() { SetCurrentNameRule(nullptr); }
};

class CueSheet : public ::testing::Test {
protected:
    // The messages come from the program's English file.
    static void SetUpTestSuite()
    {
        SetLanguageFolder(std::string(TUNEMILL_SOURCE_DEFAULT) + "/res/lan");
        LoadLanguageFiles();
    }
    static void TearDownTestSuite() { SetLanguageFolder(""); }
    // The record of an added image file, as its format reader would fill it.
    MUSIC_STRUCT Image(std::int64_t lengthMs, const std::string& name = "album.ape")
    {
        MUSIC_STRUCT rec;
        rec.strPath = tmp.File(name);
        rec.nType = TYPE_APE;
        rec.strName = "album";
        rec.format.nSampleRate = 44100;
        rec.format.nChannels = 2;
        rec.format.nBitsPerSample = 16;
        rec.format.nBitrate = 900;
        // Both lengths start out as the whole file; a split changes the convert length and leaves
        // the other. No file is created at strPath, so these tests depend on the record and the
        // sheet alone.
        rec.format.llLengthMs = rec.format.llConvertMs = lengthMs;
        rec.tag.strTitle = "Image title";
        rec.tag.strYear = "2001";
        rec.tag.strGenre = "Jazz";
        return rec;
    }

    std::vector<MUSIC_STRUCT> Split(MUSIC_STRUCT rec)
    {
        std::vector<MUSIC_STRUCT> items;
        CheckCueSheet(rec, [&](const MUSIC_STRUCT& r) { items.push_back(r); });
        return items;
    }

    std::vector<MUSIC_STRUCT> Split(const std::string& sheet, std::int64_t lengthMs)
    {
        // Replaces the sheet of the case before, which lets one test run many sheets in the same
        // folder.
        WriteFileBytes(tmp.File("album.cue"), sheet);
        return Split(Image(lengthMs));
    }

    CTempDir tmp;
    CReportCatcher ui;
};

std::string Track(int n, const char* title, const char* performer, const char* index01, const char* index00 = nullptr)
{
    char head[32];
    std::snprintf(head, sizeof head, "  TRACK %02d AUDIO\n", n);
    std::string s = head;
    if (title)
        s += std::string("    TITLE \"") + title + "\"\n";
    if (performer)
        s += std::string("    PERFORMER \"") + performer + "\"\n";
    if (index00)
        s += std::string("    INDEX 00 ") + index00 + "\n";
    return s + "    INDEX 01 " + index01 + "\n";
}

std::string ExampleSheet()
{
    return "PERFORMER \"Disc P\"\nTITLE \"X\"\nFILE \"album.wav\" WAVE\n" + Track(1, "T1", "P1", "00:00:00") +
           Track(2, "T2", "P2", "03:00:00") + Track(3, "T3", "P3", "07:30:37");
}

// mm:ss.ff as cuebreakpoints prints it, in ms.
std::int64_t BreakpointMs(const std::string& t)
{
    // Frames are 1/75 second and the division drops the rest, as the tested code must do to agree:
    // 74 frames give 74000 / 75 = 986 ms. The LL factors make the products 64 bits wide.
    int m = 0, s = 0, f = 0;
    std::sscanf(t.c_str(), "%d:%d.%d", &m, &s, &f);
    return m * 60000LL + s * 1000LL + f * 1000LL / 75;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

}  // namespace

TEST_F(CueSheet, SplitsTheExampleIntoThreeTracks)
{
    TitleOnlyRule titleOnly;
    auto items = Split(ExampleSheet(), 600000);
    ASSERT_EQ(items.size(), 3u);
    // Pairs of start and length in ms. 07:30:37 is 450000 + 37 * 1000 / 75 = 450493, so the second
    // track lasts 450493 - 180000 = 270493 and the last one runs to the end, 600000 - 450493 =
    // 149507.
    const std::int64_t expected[3][2] = {{0, 180000}, {180000, 270493}, {450493, 149507}};
    for (int i = 0; i < 3; ++i) {
        const MUSIC_STRUCT& it = items[i];
        EXPECT_EQ(it.format.llStartMs, expected[i][0]);
        EXPECT_EQ(it.format.llConvertMs, expected[i][1]);
        EXPECT_EQ(it.format.llLengthMs, 600000);  // still the whole file's
        EXPECT_EQ(it.tag.strAlbum, "X");
        EXPECT_EQ(it.tag.strTitle, "T" + std::to_string(i + 1));
        EXPECT_EQ(it.tag.strArtist, "P" + std::to_string(i + 1));
        EXPECT_EQ(it.tag.strTrack, std::to_string(i + 1));
        EXPECT_EQ(it.strName, it.tag.strTitle);
        EXPECT_EQ(it.tag.strYear, "2001");
        EXPECT_EQ(it.tag.strGenre, "Jazz");
        EXPECT_EQ(it.strPath, tmp.File("album.ape"));
        EXPECT_EQ(it.nType, TYPE_APE);
        EXPECT_EQ(it.format.nBitrate, 900);
    }
    // Withdraws the rule early to get the default one. The scope object's destructor then sets
    // null a second time.
    SetCurrentNameRule(nullptr);
    items = Split(ExampleSheet(), 600000);
    EXPECT_EQ(items[1].strName, "P2-02-T2");  // the default rule pads the track text
    EXPECT_TRUE(ui.Texts().empty());
}

TEST_F(CueSheet, AgreesWithCuetoolsOnSplitPointsTitlesAndPerformers)
{
    std::string twelve = "TITLE \"Long\"\n";
    // The times climb by at least four minutes a track and reach 48:24:72 for track 12, inside the
    // 60 minutes given below. Tracks 3, 6, 9 and 12 have no performer line, and the first start is
    // forced to zero.
    for (int n = 1; n <= 12; ++n) {
        char t[32], idx[40];
        std::snprintf(t, sizeof t, "Song %d", n);
        std::snprintf(idx, sizeof idx, "%02d:%02d:%02d", n * 4, n * 7 % 60, n * 6 % 75);
        twelve += Track(n, t, n % 3 ? "Band" : nullptr, n == 1 ? "00:00:00" : idx);
    }
    // Each sheet aims at one difficulty. In the pregap case INDEX 00 and INDEX 01 differ, so
    // mixing them up would disagree with the tool. In the last case 121:00:75 uses a full 75
    // frames, which makes 7261000 ms, still below the file's 7500000.
    struct Case {
        const char* name;
        std::string sheet;
        std::int64_t lengthMs;
    } cases[] = {
        {"example", ExampleSheet(), 600000},
        {"pregaps, REM lines and CRLF",
         "REM GENRE Rock\r\nREM DATE 1999\r\nPERFORMER \"D\"\r\nTITLE \"Disc\"\r\nFILE \"a.wav\" WAVE\r\n"
         "  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    PERFORMER \"A\"\r\n    INDEX 01 00:00:00\r\n"
         "  TRACK 02 AUDIO\r\n    TITLE \"Two\"\r\n    PERFORMER \"B\"\r\n    INDEX 00 02:58:00\r\n    INDEX 01 03:00:74\r\n"
         "  TRACK 03 AUDIO\r\n    REM COMMENT \"x\"\r\n    TITLE \"Three\"\r\n    PERFORMER \"C\"\r\n    INDEX 00 05:00:00\r\n"
         "    INDEX 01 05:02:10\r\n",
         400000},
        {"missing TITLE and PERFORMER lines",
         "PERFORMER \"Disc P\"\nTITLE \"X\"\nFILE \"a.wav\" WAVE\n" + Track(1, "T1", "P1", "00:00:00") +
             Track(2, nullptr, "P2", "01:00:00") + Track(3, "T3", nullptr, "02:00:00") +
             Track(4, nullptr, nullptr, "03:00:00") + Track(5, "T5", "P5", "04:00:00"),
         300000},
        {"single track", "TITLE \"S\"\nFILE \"a.wav\" WAVE\n" + Track(1, "Only", "Me", "00:00:33"), 90000},
        {"twelve tracks", twelve, 3600000},
        {"more than 99 minutes",
         "FILE \"a.wav\" WAVE\n" + Track(1, "a", "p", "00:00:00") + Track(2, "b", "q", "120:05:74") +
             Track(3, "c", "r", "121:00:75"),
         7500000},
    };
    for (const Case& c : cases) {
        auto items = Split(c.sheet, c.lengthMs);
        std::string sheet = ShellQuote(tmp.File("album.cue"));
        std::string out;
        ASSERT_EQ(RunCommand("cuebreakpoints " + sheet + " 2>/dev/null", &out), 0) << c.name;
        auto points = Lines(out);
        // The tool prints the points between tracks, one fewer than there are items; the
        // single-track sheet gives no line and one item.
        ASSERT_EQ(items.size(), points.size() + 1) << c.name;
        for (size_t i = 0; i < points.size(); ++i)
            EXPECT_EQ(items[i + 1].format.llStartMs, BreakpointMs(points[i])) << c.name << " track " << i + 2;
        for (size_t i = 0; i < items.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            // The doubled backslashes reach cueprint as \n inside its template, so title and
            // performer come back on separate lines.
            ASSERT_EQ(RunCommand("cueprint -n " + n + " -t '%t\\n%p\\n' " + sheet + " 2>/dev/null", &out), 0);
            auto fields = Lines(out);
            // Makes sure fields[1] exists even when the output is shorter than two lines.
            fields.resize(2);
            EXPECT_EQ(items[i].tag.strTitle, fields[0]) << c.name << " track " << n;
            EXPECT_EQ(items[i].tag.strArtist, fields[1]) << c.name << " track " << n;
            std::int64_t end = i + 1 < items.size() ? items[i + 1].format.llStartMs : c.lengthMs;
            EXPECT_EQ(items[i].format.llConvertMs, end - items[i].format.llStartMs) << c.name;
        }
        // The first item begins at the start of the file whatever its index says: the single-track
        // sheet has 00:00:33, which is 440 ms, and still gives 0 and the full 90000 ms.
        EXPECT_EQ(items[0].format.llStartMs, 0) << c.name;
    }
    EXPECT_TRUE(ui.Texts().empty());
}

TEST_F(CueSheet, ReadsLowerCaseAndIgnoresRemarksAndUnknownLines)
{
    // The remarks are traps: their date and genre must not replace the record's 2001 and Jazz, and
    // the closing REM TITLE must not replace the title b of the track it stands in.
    std::string lower = "rem date 1970\nrem genre Pop\ntitle \"X\"\nCATALOG 123\nfile \"a.wav\" wave\n"
                        "track 01 audio\nflags dcp\ntitle \"a\"\nperformer \"p\"\nindex 01 00:00:00\n"
                        "track 02 audio\ntitle \"b\"\nperformer \"q\"\nindex 01 03:00:74\nREM TITLE \"no\"\n";
    auto items = Split(lower, 600000);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].format.llStartMs, 180986);  // 74 frames are 986 ms
    EXPECT_EQ(items[1].tag.strTitle, "b");
    EXPECT_EQ(items[1].tag.strArtist, "q");
    EXPECT_EQ(items[0].tag.strAlbum, "X");
    for (const auto& it : items) {
        EXPECT_EQ(it.tag.strYear, "2001");
        EXPECT_EQ(it.tag.strGenre, "Jazz");
    }
}

TEST_F(CueSheet, SheetsThatSplitNothingGiveOneItem)
{
    TitleOnlyRule titleOnly;
    // Two kinds of sheet end in one whole item. Those without a usable first track pass silently,
    // and the one that starts at 02 leaves the last title read and the track text 0. Those whose
    // times do not fit give a message and the untouched record. A start at the very end counts as
    // not fitting: 09:59:75 is 599000 + 1000 = 600000, the file's length.
    struct Case {
        const char* name;
        std::string sheet;
        std::int64_t start, convert;
        const char* title;
        const char* track;
        bool message;
    } cases[] = {
        {"no TRACK line", "TITLE \"X\"\nFILE \"a.wav\" WAVE\n", 0, 600000, "Image title", "", false},
        {"empty sheet", "", 0, 600000, "Image title", "", false},
        {"first track numbered 02",
         "TITLE \"X\"\n" + Track(2, "A", "P", "00:00:00") + Track(3, "B", "Q", "03:00:00"), 0, 600000, "B", "0", false},
        {"a start past the end", ExampleSheet().replace(ExampleSheet().find("07:30:37"), 8, "10:00:00"), 0, 600000,
         "Image title", "", true},
        {"a start at the end", ExampleSheet().replace(ExampleSheet().find("07:30:37"), 8, "09:59:75"), 0, 600000,
         "Image title", "", true},
        {"two tracks at one time", ExampleSheet().replace(ExampleSheet().find("07:30:37"), 8, "03:00:00"), 0, 600000,
         "Image title", "", true},
        {"times going back", ExampleSheet().replace(ExampleSheet().find("07:30:37"), 8, "01:00:00"), 0, 600000,
         "Image title", "", true},
        {"a track without INDEX 01",
         "FILE \"a.wav\" WAVE\n" + Track(1, "A", "P", "00:00:00") + "TRACK 02 AUDIO\nTITLE \"B\"\n" +
             Track(3, "C", "Q", "05:00:00"),
         0, 600000, "Image title", "", true},
    };
    for (const Case& c : cases) {
        // The catcher is shared by all cases, so it is emptied before each to make the count of
        // exactly one message mean this case.
        ui.Clear();
        auto items = Split(c.sheet, 600000);
        ASSERT_EQ(items.size(), 1u) << c.name;
        EXPECT_EQ(items[0].format.llStartMs, c.start) << c.name;
        EXPECT_EQ(items[0].format.llConvertMs, c.convert) << c.name;
        EXPECT_EQ(items[0].tag.strTitle, c.title) << c.name;
        EXPECT_EQ(items[0].tag.strTrack, c.track) << c.name;
        if (c.message) {
            auto texts = ui.Texts();
            ASSERT_EQ(texts.size(), 1u) << c.name;
            EXPECT_EQ(texts[0], "The CUE sheet's track times do not fit the file; the file is added whole. - " +
                                    tmp.File("album.cue"));
            EXPECT_EQ(items[0].strName, "album") << c.name;  // the record as it came
        } else {
            EXPECT_TRUE(ui.Texts().empty()) << c.name;
        }
    }
}

TEST_F(CueSheet, FindsTheSheetBesideTheFile)
{
    // The %s is a plain marker that the lambda below replaces with the disc title; the text does
    // not go through a format function.
    const std::string one = "TITLE \"%s\"\n" + Track(1, "a", "p", "00:00:00") + Track(2, "b", "q", "01:00:00");
    auto sheet = [&](const char* disc) {
        std::string s = one;
        return s.replace(s.find("%s"), 2, disc);
    };
    auto album = [&] {
        auto items = Split(Image(300000));
        return items.size() == 2 ? items[0].tag.strAlbum : "(not split)";
    };
    EXPECT_EQ(album(), "(not split)");
    WriteFileBytes(tmp.File("album.ape.cue"), sheet("long name"));
    EXPECT_EQ(album(), "long name");
    // Now both names exist and album.cue wins. The longer name had to be written first, or its own
    // turn could not be seen.
    WriteFileBytes(tmp.File("album.cue"), sheet("short name"));
    EXPECT_EQ(album(), "short name");
    // Only regular files count: a FIFO would block the reader for ever.
    std::filesystem::remove(tmp.File("album.cue"));
    // The FIFO takes the preferred name, so the search has to pass over it and fall back to
    // album.ape.cue.
    ASSERT_EQ(mkfifo(tmp.File("album.cue").c_str(), 0600), 0);
    EXPECT_EQ(album(), "long name");
}

TEST_F(CueSheet, SplitsARealFileReadThroughTheFactory)
{
    std::string wav = tmp.File("disc.wav");
    ASSERT_EQ(RunCommand("ffmpeg -v error -f lavfi -i sine=d=3 -c:a pcm_s16le " + ShellQuote(wav)), 0);
    // The last start is 2000 + 38 * 1000 / 75 = 2506 ms, which leaves 3000 - 2506 = 494 ms of the
    // three-second tone.
    WriteFileBytes(tmp.File("disc.cue"), "TITLE \"D\"\n" + Track(1, "a", "p", "00:00:00") +
                                             Track(2, "b", "q", "00:01:00") + Track(3, "c", "r", "00:02:38"));
    std::vector<MUSIC_STRUCT> items;
    auto append = [&](const MUSIC_STRUCT& r) { items.push_back(r); };
    ASSERT_TRUE(ReadItemsOfFile(wav, append));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].format.llLengthMs, 3000);
    EXPECT_EQ(items[2].format.llStartMs, 2506);
    EXPECT_EQ(items[2].format.llConvertMs, 494);
    EXPECT_EQ(items[1].nType, TYPE_WAV);
    EXPECT_EQ(items[1].format.nSampleRate, 44100);

    // A file that cannot be read returns false and does not call append. The single report counted
    // below also shows that the successful split before it reported nothing.
    EXPECT_FALSE(ReadItemsOfFile(tmp.File("missing.wav"), append));
    EXPECT_EQ(items.size(), 3u);
    EXPECT_EQ(ui.Texts().size(), 1u);  // the reader's own report
}

TEST(CueLines, QuotedFieldsAndIndexLines)
{
    // The value runs from the first quote to the last one on the line, so inner quotes are kept.
    // Exactly one blank may stand between keyword and quote, and a lone quote cannot serve as both
    // the opening and the closing one.
    struct Field {
        const char* keyword;
        const char* line;
        bool ok;
        const char* value;
    } fields[] = {
        {"TITLE", "TITLE \"A b\"", true, "A b"},
        {"TITLE", "title \"x\"", true, "x"},
        {"TITLE", "TITLE \"\"", true, ""},
        {"TITLE", "TITLE \"say \"hi\"\"", true, "say \"hi\""},
        {"TITLE", "TITLE unquoted", false, ""},
        {"TITLE", "TITLE \"open", false, ""},
        {"TITLE", "TITLE  \"two blanks\"", false, ""},
        {"TITLE", "TITLEX \"x\"", false, ""},
        {"TITLE", "TITLE \"", false, ""},
        {"PERFORMER", "PERFORMER \"P\"", true, "P"},
    };
    for (const Field& f : fields) {
        std::string value;
        EXPECT_EQ(ParseQuotedField(f.keyword, f.line, value), f.ok) << f.line;
        if (f.ok) {
            EXPECT_EQ(value, f.value) << f.line;
        }
    }
    // The parts may have any number of digits, so 3:0:1 is 180000 + 13 = 180013 ms and 100 minutes
    // are accepted. A frame part of 75 is taken as a full second. A minute count beyond 32 bits is
    // refused, as is a word that merely begins with the keyword.
    struct Index {
        const char* line;
        bool ok;
        int number;
        std::int64_t ms;
    } indexes[] = {
        {"INDEX 01 03:00:74", true, 1, 180986}, {"INDEX 01 00:00:75", true, 1, 1000},
        {"index 00 07:30:37", true, 0, 450493}, {"INDEX 01 100:00:00", true, 1, 6000000},
        {"INDEX 01 03:00", false, 0, 0},        {"INDEX xx 03:00:00", false, 0, 0},
        {"INDEX 01 3:0:1", true, 1, 180013},    {"INDEX 01 9999999999:00:00", false, 0, 0},
        {"INDEXES", false, 0, 0},
    };
    for (const Index& i : indexes) {
        // Starts at -1 because 0 is a valid result for both outputs, as with INDEX 00; a value
        // that was not written would show.
        int number = -1;
        std::int64_t ms = -1;
        EXPECT_EQ(ParseIndexLine(i.line, number, ms), i.ok) << i.line;
        if (i.ok) {
            EXPECT_EQ(number, i.number) << i.line;
            EXPECT_EQ(ms, i.ms) << i.line;
        }
    }
}
