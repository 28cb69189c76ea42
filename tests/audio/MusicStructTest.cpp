/*
 * Checks the helpers that turn a path, an extension or a target index into a type code, and the
 * defaults and copying of the record they serve. Nothing here opens a file, so the paths need not
 * exist. TargetTypeList and TargetIndexToType must keep the same order.
 */
#include "audio/MusicStruct.h"

#include <gtest/gtest.h>

TEST(MusicStruct, TypeCodeOfAPath)
{
    // A bare name has no type: "/b.wv" gives TYPE_WV but "a.wv", without a slash, gives none.
    struct Case {
        const char* path;
        int type;
    } cases[] = {
        {"/a/song.MP3", TYPE_MP3}, {"/b.wv", TYPE_WV},      {"/a/x", MUSIC_TYPE_NONE},   {"a.wv", MUSIC_TYPE_NONE},
        {"/x.flac.tmp", MUSIC_TYPE_NONE}, {"/m/a.RMVB", TYPE_RMVB}, {"/m/a.wav", TYPE_WAV},
        {"/m/a.aiff", TYPE_AIFF}, {"/no/extension", MUSIC_TYPE_NONE}, {"/dir.mp3/file", MUSIC_TYPE_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetMusicType(c.path), c.type) << c.path;
}

TEST(MusicStruct, TargetTypeListAndTables)
{
    std::vector<std::string> expected = {"wav", "mp3", "wma", "ogg", "ape", "m2a", "mp2"};
    EXPECT_EQ(TargetTypeList(), expected);
    int codes[] = {TYPE_WAV, TYPE_MP3, TYPE_WMA, TYPE_OGG, TYPE_APE, TYPE_M2A, TYPE_MP2};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(TargetIndexToType(i), codes[i]);
    // Seven targets, so 6 is the last valid index.
    EXPECT_EQ(TargetIndexToType(7), MUSIC_TYPE_NONE);
    EXPECT_EQ(TargetIndexToType(-1), MUSIC_TYPE_NONE);
    EXPECT_EQ(GetTypeOfExtension("OGG"), TYPE_OGG);
}

TEST(MusicStruct, DefaultsCopiesAndPathTitle)
{
    MUSIC_STRUCT r;
    EXPECT_EQ(r.nType, MUSIC_TYPE_NONE);
    EXPECT_EQ(r.format.llLengthMs, 0);
    EXPECT_FALSE(r.tag.bHasPic);
    r.strPath = "/m/a.mp3";
    r.tag.strTitle = "T";
    r.format.nSampleRate = 44100;
    MUSIC_STRUCT c = r;
    c.tag.strTitle = "changed";
    EXPECT_EQ(r.tag.strTitle, "T");
    // Self-assignment must leave the fields as they were.
    r = *&r;
    EXPECT_EQ(r.format.nSampleRate, 44100);

    std::string t;
    GetPathTitle("/Music/a.b.mp3", t);
    EXPECT_EQ(t, "a.b");
    GetPathTitle("/media/cd/Track03.cda", t);
    EXPECT_EQ(t, "Track03");
    GetPathTitle("/my.dir/file", t);
    EXPECT_EQ(t, "my");  // the last "." is searched over the whole path
}
