/*
 * Checks how a file name or display name is built from a record's tag under a NAME_RULE. Item and
 * Rule make the inputs; BuildNameFromTag returns the name through its third argument and may also
 * change the record's track, so the cases check both. The display-name test also swaps the
 * installed rule and has to put the default back.
 */
#include "audio/NameRule.h"

#include <gtest/gtest.h>

namespace {
MUSIC_STRUCT Item(const char* artist, const char* track, const char* title)
{
    MUSIC_STRUCT rec;
    rec.strPath = "/Music/x.mp3";
    rec.nType = TYPE_MP3;
    rec.tag.strArtist = artist;
    rec.tag.strTrack = track;
    rec.tag.strTitle = title;
    rec.tag.strAlbum = "Al";
    rec.tag.strYear = "1999";
    rec.tag.strGenre = "Rock";
    return rec;
}

// Switch i turns slot i of the order on or off, not field code i: with the order {4, 9, 4, ...}
// and the first three switches on, title, an unknown code and title give "T+T". Neither list may
// be longer than its array, since std::copy does not check the room.
NAME_RULE Rule(std::initializer_list<int> checks, std::initializer_list<int> order, const char* splitter)
{
    NAME_RULE r;
    std::copy(checks.begin(), checks.end(), r.m_bRenameCheck);
    std::copy(order.begin(), order.end(), r.m_nRenameOrder);
    r.m_strSplitter = splitter;
    return r;
}
}  // namespace

TEST(NameRule, BuildsNamesFromTheRule)
{
    const NAME_RULE def;
    const NAME_RULE none = Rule({0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5}, "-");
    struct Case {
        const char* name;
        NAME_RULE rule;
        MUSIC_STRUCT rec;
        bool withFolder;
        const char* expected;
        const char* trackAfter;
    } cases[] = {
        {"default", def, Item("A", "5", "T"), false, "A-05-T", "05"},
        {"no artist", def, Item("", "5", "T"), false, "05-T", "05"},
        {"all empty", def, Item("", "", ""), false, "", ""},
        {"two-digit track", def, Item("A", "12", "T"), false, "A-12-T", "12"},
        {"three-character separator", Rule({1, 0, 0, 1, 1, 0}, {0, 1, 2, 3, 4, 5}, "_x_"), Item("A", "5", "T"),
         false, "A_x_05_x_T", "05"},
        {"forbidden characters", def, Item("A/C", "5", "Wh?at\\ \"is\" <a:b>|*"), false, "AC-05-What is ab", "05"},
        {"with folder", def, Item("A", "5", "T"), true, "/Music/A-05-T.mp3", "05"},
        {"nothing on", none, Item("A", "5", "T"), true, "", "5"},
        {"all six, reordered", Rule({1, 1, 1, 1, 1, 1}, {5, 4, 3, 2, 1, 0}, " "), Item("A", "1", "T"), false,
         "Rock T 01 Al 1999 A", "01"},
        {"repeated and unknown codes", Rule({1, 1, 1, 0, 0, 0}, {4, 9, 4, 0, 1, 2}, "+"), Item("A", "5", "T"),
         false, "T+T", "5"},
        {"only forbidden characters", Rule({0, 0, 0, 0, 1, 0}, {0, 1, 2, 3, 4, 5}, "-"), Item("", "", "?*"), true,
         "", ""},
    };
    for (Case& c : cases) {
        std::string out;
        BuildNameFromTag(c.rule, c.rec, out, c.withFolder);
        EXPECT_EQ(out, c.expected) << c.name;
        // A one-digit track is padded to two digits in the record itself, but only when the rule
        // uses the track.
        EXPECT_EQ(c.rec.tag.strTrack, c.trackAfter) << c.name;
    }
}

TEST(NameRule, DisplayNameFallsBackToTheFileTitleAndFollowsTheInstalledRule)
{
    MUSIC_STRUCT rec = Item("", "", "");
    UpdateDisplayName(rec);
    EXPECT_EQ(rec.strName, "x");
    rec.tag.strTitle = "T";
    UpdateDisplayName(rec);
    EXPECT_EQ(rec.strName, "T");

    NAME_RULE rule = Rule({1, 1, 0, 0, 0, 0}, {2, 1, 0, 3, 4, 5}, ". ");
    SetCurrentNameRule(&rule);
    UpdateDisplayName(rec);
    EXPECT_EQ(rec.strName, "Al. 1999");
    // Null brings the default rule back, so the rule above does not reach later tests.
    SetCurrentNameRule(nullptr);
    UpdateDisplayName(rec);
    EXPECT_EQ(rec.strName, "T");
}
