// The record of one audio item, and the type codes that pick its format class.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct MUSIC_FORMAT {
    std::int32_t nSampleRate = 0;
    std::int32_t nChannels = 0;
    std::int32_t nBitrate = 0;       // kbit/s; in a writer the target bit rate
    std::int32_t nBitsPerSample = 0;
    std::int64_t llStartMs = 0;      // where decoding starts
    std::int64_t llConvertMs = 0;    // how much to convert from llStartMs
    std::int64_t llLengthMs = 0;     // length of the file; in a writer, what it will receive
};

struct MUSIC_TAG {
    std::string strTitle;
    std::string strArtist;
    std::string strAlbum;
    std::string strTrack;
    std::string strYear;
    std::string strGenre;
    std::int32_t nPicOffset = 0;  // offset of the picture inside strPicFile
    std::int32_t nPicSize = 0;
    std::string strPicFile;
    bool bHasPic = false;
};

constexpr int MUSIC_TYPE_COUNT = 28;
constexpr int MUSIC_TYPE_NONE = 28;

struct MUSIC_STRUCT {
    std::string strName;  // display name
    std::string strPath;
    std::int32_t nType = MUSIC_TYPE_NONE;
    MUSIC_FORMAT format;
    MUSIC_TAG tag;
};

// Type codes that other code names.
enum MusicType : int {
    TYPE_WAV = 0, TYPE_MP3 = 1, TYPE_WMA = 2, TYPE_CDA = 3, TYPE_OGG = 4, TYPE_APE = 5,
    TYPE_WMV = 6, TYPE_ASF = 7, TYPE_M4A = 8, TYPE_M2A = 9, TYPE_MP2 = 10, TYPE_MPG = 11,
    TYPE_MP1 = 12, TYPE_MPGA = 13, TYPE_MPA = 14, TYPE_MPX = 15, TYPE_MP4 = 16, TYPE_MPC = 17,
    TYPE_RM = 18, TYPE_FLAC = 19, TYPE_SHN = 20, TYPE_TTA = 21, TYPE_WV = 22, TYPE_AC3 = 23,
    TYPE_AAC = 24, TYPE_AIFF = 25, TYPE_AMR = 26, TYPE_RMVB = 27,
};

extern const char MusicExtensions[MUSIC_TYPE_COUNT][5];
constexpr int NON_TARGET_COUNT = 21;
extern const char NonTargetExtensions[NON_TARGET_COUNT][5];

// The target bit rates in kbit/s, offered by the target bar and the convert dialog.
constexpr int BITRATE_COUNT = 12;
extern const int BitrateTable[BITRATE_COUNT];

// The extensions offered as targets, in table order: wav mp3 wma ogg ape m2a mp2.
const std::vector<std::string>& TargetTypeList();
// Type code of the target list's entry, or MUSIC_TYPE_NONE.
int TargetIndexToType(int index);

// Type code of a file name by its extension (ignoring case); MUSIC_TYPE_NONE if none.
int GetMusicType(const std::string& path);
// Case-insensitive search of MusicExtensions for an extension text.
int GetTypeOfExtension(const std::string& ext);

// File title: the path cut before its last "." and after its last "/".
void GetPathTitle(const std::string& path, std::string& out);
