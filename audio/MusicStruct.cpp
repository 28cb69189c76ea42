/*
 * Maps between file extensions, type codes and positions in the target list, and cuts a title out
 * of a path. A type code is simply an index into MusicExtensions, and the target list is that
 * table without the entries of NonTargetExtensions.
 */
#include "audio/MusicStruct.h"

#include <strings.h>

// The order must match MusicType and the rows of the format table; five bytes hold four letters
// and the terminator.
const char MusicExtensions[MUSIC_TYPE_COUNT][5] = {
    "wav", "mp3", "wma", "cda", "ogg", "ape", "wmv", "asf", "m4a", "m2a", "mp2", "mpg", "mp1", "mpga",
    "mpa", "mpx", "mp4", "mpc", "rm", "flac", "shn", "tta", "wv", "ac3", "aac", "aiff", "amr", "rmvb",
};

const char NonTargetExtensions[NON_TARGET_COUNT][5] = {
    "wmv", "asf", "cda", "m4a", "mp4", "mp1", "mpga", "mpg", "mpa", "mpx", "mpc",
    "shn", "tta", "wv", "aac", "rm", "flac", "ac3", "aiff", "amr", "rmvb",
};

const int BitrateTable[BITRATE_COUNT] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 256, 320};

static bool IsNonTarget(const char* ext)
{
    for (const char* n : NonTargetExtensions)
        if (strcasecmp(n, ext) == 0)
            return true;
    return false;
}

const std::vector<std::string>& TargetTypeList()
{
    // Built once, on the first call, so references to it stay valid; 28 extensions less 21 leave
    // 7.
    static const std::vector<std::string> list = [] {
        std::vector<std::string> l;
        for (const char* ext : MusicExtensions)
            if (!IsNonTarget(ext))
                l.emplace_back(ext);
        return l;
    }();
    return list;
}

// Goes through the extension text, as the two orders differ: index 3 is "ogg", which is type 4.
int TargetIndexToType(int index)
{
    const auto& list = TargetTypeList();
    if (index < 0 || index >= static_cast<int>(list.size()))
        return MUSIC_TYPE_NONE;
    return GetTypeOfExtension(list[index]);
}

int GetTypeOfExtension(const std::string& ext)
{
    for (int i = 0; i < MUSIC_TYPE_COUNT; ++i)
        if (strcasecmp(MusicExtensions[i], ext.c_str()) == 0)
            return i;
    return MUSIC_TYPE_NONE;
}

int GetMusicType(const std::string& path)
{
    if (path.size() <= 4)
        return MUSIC_TYPE_NONE;
    size_t dot = path.rfind('.');
    // Without a dot the whole text is looked up; being longer than four characters, it matches
    // nothing.
    return GetTypeOfExtension(dot == std::string::npos ? path : path.substr(dot + 1));
}

void GetPathTitle(const std::string& path, std::string& out)
{
    out = path;
    size_t dot = out.rfind('.');
    if (dot != std::string::npos)
        out.erase(dot);
    size_t slash = out.rfind('/');
    if (slash != std::string::npos)
        out.erase(0, slash + 1);
}
