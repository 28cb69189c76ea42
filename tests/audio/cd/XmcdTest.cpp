/*
 * Checks that CCDDB turns xmcd text into a CCDDBDiscRecord and back, and that it finds such a
 * record below a local folder. Most inputs are key lines joined by Record to one shared comment
 * block, so a case differs from its neighbours only in the keys it lists. Writing is checked by a
 * round trip, where the output of FormatKeyLines or FormatXmcd goes through ParseXmcd again. A
 * refused record shows as a false return with kCddbErrProtocol left on the CCDDB object that
 * parsed it.
 */
#include "audio/cd/CDDB.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const char kHead[] =
    "# xmcd\n#\n# Track frame offsets:\n#\t150\n# 20000\n#\n# Disc length: 3822 seconds\n#\n"
    "# Revision: 7\n# Submitted via: tunemill 1.0 test\n#\n";

// A record with the given key lines after a complete comment block.
std::string Record(const std::string& keys) { return kHead + keys; }

// Ends in a line break so that a test can append one more key line. It has one title against the
// two offsets in kHead, and the parser accepts that difference.
const char kMinimalKeys[] = "DISCID=0200b201\nDTITLE=Artist / Album\nTTITLE0=One\nEXTD=\nEXTT0=\n";

}  // namespace

TEST(XmcdTest, ReadsTheCommentBlockAndKeys)
{
    CCDDB cddb;
    CCDDBDiscRecord r;
    // Repeated keys are joined before the value is split, so "Long Art" and "ist / Album" give the
    // artist "Long Artist". Of two ids in DISCID the first is kept. PLAYORDER has no line ending
    // and must still be read.
    ASSERT_TRUE(cddb.ParseXmcd(Record("DISCID=0200b201,1502ec03\r\nDTITLE=Long Art\r\nDTITLE=ist / Album\r\n"
                                      "DYEAR=1999\r\nDGENRE=Rock\r\nTTITLE0=A\r\nTTITLE1=B1\r\nTTITLE1=B2\r\n"
                                      "EXTD=x\r\nEXTT0=\r\nEXTT1=\r\nPLAYORDER=1,2,,3"),
                               r));
    EXPECT_EQ(r.m_trackOffsets, (std::vector<int>{150, 20000}));
    EXPECT_EQ(r.m_nDiscLength, 3822);
    EXPECT_EQ(r.m_nRevision, 7);
    EXPECT_EQ(r.m_strSubmitClient, "tunemill");
    EXPECT_EQ(r.m_strSubmitVersion, "1.0");
    EXPECT_EQ(r.m_strSubmitComment, "test");
    EXPECT_EQ(r.m_dwDiscId, 0x0200b201u);
    EXPECT_EQ(r.m_strArtist, "Long Artist");
    EXPECT_EQ(r.m_strTitle, "Album");
    EXPECT_EQ(r.m_nYear, 1999);
    EXPECT_EQ(r.m_strGenre, "Rock");
    EXPECT_EQ(r.m_trackTitles, (std::vector<std::string>{"A", "B1B2"}));
    EXPECT_EQ(r.m_strExtd, "x");
    EXPECT_EQ(r.m_playOrder, (std::vector<int>{1, 2, 0, 3}));
}

TEST(XmcdTest, DiscTitleAndPlayOrderForms)
{
    struct Case {
        const char* dtitle;
        const char* artist;
        const char* title;
    };
    // Only a slash with spaces around it separates artist from title, which keeps AC/DC whole.
    // Without a separator the text serves as both.
    const Case titles[] = {
        {"Various / Hits", "Various", "Hits"},
        {"Hits", "Hits", "Hits"},
        {"AC/DC / Live", "AC/DC", "Live"},
    };
    CCDDB cddb;
    for (const Case& c : titles) {
        CCDDBDiscRecord r;
        ASSERT_TRUE(cddb.ParseXmcd(Record(std::string("DISCID=0200b201\nDTITLE=") + c.dtitle +
                                          "\nTTITLE0=x\nEXTT0=\n"),
                                   r));
        EXPECT_EQ(r.m_strArtist, c.artist) << c.dtitle;
        EXPECT_EQ(r.m_strTitle, c.title) << c.dtitle;
        EXPECT_EQ(r.m_nYear, 0);
    }

    // An empty place between commas counts as 0, but a trailing comma adds no entry: "5," gives
    // one number and an empty value gives none.
    const std::pair<const char*, std::vector<int>> orders[] = {
        {"5,", {5}}, {"", {}}, {"1,2,,3", {1, 2, 0, 3}}};
    for (const auto& [text, expected] : orders) {
        CCDDBDiscRecord r;
        ASSERT_TRUE(cddb.ParseXmcd(Record(std::string(kMinimalKeys) + "PLAYORDER=" + text), r));
        EXPECT_EQ(r.m_playOrder, expected) << text;
    }
}

TEST(XmcdTest, EscapesDecodeAndRoundTrip)
{
    // The left strings hold the characters as they stand in a record, so "a\\nb" is a backslash
    // followed by n. An escape that is not known, as in the last case, keeps its backslash.
    const std::pair<const char*, const char*> cases[] = {
        {"a\\nb", "a\nb"},
        {"a\\tb", "a\tb"},
        {"a\\\\b", "a\\b"},
        {"a\\\\nb", "a\\nb"},  // the pair of backslashes is decoded first
        {"a\\xb", "a\\xb"},
    };
    CCDDB cddb;
    for (const auto& [raw, decoded] : cases) {
        CCDDBDiscRecord r;
        ASSERT_TRUE(cddb.ParseXmcd(Record(std::string("DISCID=0200b201\nDTITLE=t\nTTITLE0=") + raw + "\nEXTT0=\n"), r));
        ASSERT_EQ(r.m_trackTitles.size(), 1u);
        EXPECT_EQ(r.m_trackTitles[0], decoded) << raw;

        // What FormatKeyLines writes on one line reads back unchanged.
        std::string line = CCDDB::FormatKeyLines("TTITLE0", decoded);
        // FormatKeyLines ends its own line, so EXTT0 follows directly. The record still holds the
        // first parse, so the title has to be replaced and not extended.
        ASSERT_TRUE(cddb.ParseXmcd(Record("DISCID=0200b201\nDTITLE=t\n" + line + "EXTT0=\n"), r));
        EXPECT_EQ(r.m_trackTitles[0], decoded) << raw;
    }
}

TEST(XmcdTest, IncompleteRecordsFailWithTheProtocolError)
{
    const std::string noSubmit = "# xmcd\n# Track frame offsets:\n# 150\n# Disc length: 10 seconds\n";
    const std::string cases[] = {
        noSubmit + kMinimalKeys,
        Record("DISCID=0200b20\nDTITLE=x\n"),  // a 7-character id
        Record("DISCID=0200b201\nTTITLE0=x\nEXTT0=\n"),  // no DTITLE
        Record("DISCID=0200b201\nDTITLE=x\nTTITLE0=a\nTTITLE1=b\nEXTT0=\n"),  // more titles than EXTT
        std::string("# Track frame offsets:\n# 150\n# Disc length: 10 seconds\n# Submitted via: a b\n") + kMinimalKeys,
        "# xmcd\n# Track frame offsets:\n# 150\n# Disc length: 10 seconds\n# Submitted via: onlyone\n" +
            std::string(kMinimalKeys),
        "# xmcd\n# Disc length: 10 seconds\n# Submitted via: a b\n" + std::string(kMinimalKeys),  // no offsets
        "",
    };
    // A new CCDDB for each text keeps an error code from an earlier case from satisfying the
    // check.
    for (const std::string& text : cases) {
        CCDDB cddb;
        CCDDBDiscRecord r;
        EXPECT_FALSE(cddb.ParseXmcd(text, r)) << text;
        EXPECT_EQ(cddb.GetErrorCode(), kCddbErrProtocol);
    }
}

TEST(XmcdTest, TrackNumbersOutsideTheBoundAreIgnored)
{
    CCDDB cddb;
    CCDDBDiscRecord r;
    // Lines with a track number out of bounds are skipped without failing the record. 4294967296
    // is 2 to the power 32, which would become track 0 if cut to 32 bits.
    ASSERT_TRUE(cddb.ParseXmcd(Record("DISCID=0200b201\nDTITLE=t\nTTITLE0=a\nTTITLE100=x\nTTITLE-1=y\n"
                                      "TTITLE99999999999=z\nEXTT0=\nEXTT4294967296=w\n"),
                               r));
    EXPECT_EQ(r.m_trackTitles, std::vector<std::string>{"a"});
    EXPECT_EQ(r.m_trackExtts.size(), 1u);
}

TEST(XmcdTest, WritesRecordsThatReadBack)
{
    CCDDBDiscRecord r;
    r.m_trackOffsets = {150, 20000};
    r.m_nDiscLength = 400;
    r.m_nRevision = 2;
    // Client and version are both set because a "Submitted via" line with a single word is refused
    // on reading.
    r.m_strSubmitClient = "tunemill";
    r.m_strSubmitVersion = "2006";
    r.m_dwDiscId = 0x1502ec03;
    r.m_strArtist = "Band";
    r.m_strTitle = "Record";
    r.m_trackTitles = {std::string(300, 'x'), "Two\tTabs\\"};
    r.m_trackExtts = {"", "note\nline"};
    r.m_nYear = 0;
    r.m_strGenre = "Jazz";

    CCDDB cddb;
    std::string text = cddb.FormatXmcd(r);
    std::vector<std::string> lines = TextLines(text);
    // Year 0 stands for no year and is written as an empty value. The expected lines keep the
    // carriage return that precedes each line break.
    EXPECT_TRUE(HasLine(lines, "DYEAR=\r"));
    EXPECT_TRUE(HasLine(lines, "DISCID=1502ec03\r"));
    // A long value continues under the same key. The 8 characters of "TTITLE0=", 246 of text and
    // the two of the line ending make 256, which leaves 300 - 246 = 54 for the second line.
    EXPECT_TRUE(HasLine(lines, "TTITLE0=" + std::string(246, 'x') + "\r"));
    EXPECT_TRUE(HasLine(lines, "TTITLE0=" + std::string(54, 'x') + "\r"));
    EXPECT_TRUE(text.ends_with("PLAYORDER="));

    CCDDBDiscRecord back;
    ASSERT_TRUE(cddb.ParseXmcd(text, back));
    EXPECT_EQ(back.m_trackTitles, r.m_trackTitles);
    EXPECT_EQ(back.m_trackExtts, r.m_trackExtts);
    EXPECT_EQ(back.m_strArtist, "Band");
    EXPECT_EQ(back.m_strTitle, "Record");
    EXPECT_EQ(back.m_trackOffsets, r.m_trackOffsets);

    r.m_nYear = 1987;
    EXPECT_TRUE(HasLine(TextLines(cddb.FormatXmcd(r)), "DYEAR=1987\r"));
    // At level 4 the year and genre lines are left out altogether, although the record has both
    // values.
    cddb.SetProtocolLevel(4);
    text = cddb.FormatXmcd(r);
    EXPECT_EQ(text.find("DYEAR"), std::string::npos);
    EXPECT_EQ(text.find("DGENRE"), std::string::npos);
}

TEST(XmcdTest, FindsRecordsInALocalDatabase)
{
    CTempDir dir;
    std::filesystem::create_directories(dir.File("rock"));
    std::filesystem::create_directories(dir.File("jazz"));
    const std::string record = Record("DISCID=1502ec03\nDTITLE=Band / Local\nTTITLE0=a\nEXTT0=\n");
    WriteFileBytes(dir.File("jazz/1502EC03"), record);
    // One file holds several records here, each after a #FILENAME line. The wanted one stands
    // between two others, so the search must skip the first and stop before the last.
    WriteFileBytes(dir.File("rock/10to1f"), "#FILENAME=1502ec00\r\nDTITLE=wrong\r\n#FILENAME=1502EC03\r\n" + record +
                                                "#FILENAME=1502ec04\r\nDTITLE=next\r\n");

    CCDDB cddb;
    CCDDBDiscRecord r;
    std::string category;
    // With true the record is a file named by its id, with false it is looked up inside a range
    // file. The subfolder name becomes the category.
    ASSERT_TRUE(cddb.FindInLocalDatabase(dir.Path(), 0x1502ec03, true, r, category));
    EXPECT_EQ(category, "jazz");
    EXPECT_EQ(r.m_strTitle, "Local");

    ASSERT_TRUE(cddb.FindInLocalDatabase(dir.Path(), 0x1502ec03, false, r, category));
    // Both copies have the same title, so the category is what shows which file was read.
    EXPECT_EQ(category, "rock");
    EXPECT_EQ(r.m_strTitle, "Local");
    // This id begins with 20, outside the range 10 to 1f of the only range file.
    EXPECT_FALSE(cddb.FindInLocalDatabase(dir.Path(), 0x2002ec03, false, r, category));
    EXPECT_FALSE(cddb.FindInLocalDatabase(dir.File("missing"), 0x1502ec03, true, r, category));
}
