// CMp4Tag: the tag of MP4 and M4A files, kept in the item list moov/udta/meta/ilst.
// Reading fills a record's tag; writing rebuilds the file (CFileRewrite) with the new item
// list and moves every chunk offset the change of length shifts. Every atom's length is
// checked against its parent first: a damaged tree is refused and the file left as it
// was. A cover is stored as JPEG, PNG or BMP; a picture of another kind becomes PNG.
#pragma once
#include "audio/MusicStruct.h"

#include <string>

// The genres of the MP4 genre number (1-based): the first 126 ID3 genre names.
constexpr int MP4_GENRE_COUNT = 126;

class CMp4Tag {
public:
    // read: the file's tag into rec.tag (fields without an atom become empty; the picture
    // fields change only when a picture is found; nothing changes when the file has no
    // item list). Otherwise rec.tag is written into the file.
    // False when the file cannot be read or written or its atoms are damaged; error says why.
    bool ProcessTag(const std::string& path, MUSIC_STRUCT& rec, bool read, std::string* error = nullptr);
};
