// Cover pictures of tags, shared by the tag writers: the largest picture they store, the
// picture a record names, and keeping a picture read out of a tag in a file of its own.
#pragma once
#include "audio/MusicStruct.h"

#include <cstdint>
#include <string>

// The largest picture a tag writer puts into a file. Every tag format we write holds it.
constexpr std::uint32_t MAX_TAG_PICTURE_BYTES = 16u << 20;
// The largest picture taken out of a file's tag when reading it.
constexpr std::uint32_t MAX_READ_PICTURE_BYTES = 64u << 20;

// The record's picture and its MIME type: the whole picture file, or the part of it the
// offset and size name (a picture inside another file). False when it cannot be read or
// is larger than MAX_TAG_PICTURE_BYTES.
bool LoadTagPicture(const MUSIC_TAG& tag, std::string& data, std::string& mime);

// Puts picture bytes read out of a tag into a new private temporary file and names it in
// the record. The record's picture stays cleared when that fails or the picture is too large.
bool StoreTagPicture(const std::string& data, const std::string& mime, MUSIC_TAG& tag);
