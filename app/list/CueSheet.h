// CUE sheets: a file that holds a whole disc enters the list as one item per track
// when a sheet lies beside it. Sheets are only read, never written.
#pragma once
#include "audio/MusicStruct.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The list's append of one record (by copy).
using MusicAppend = std::function<void(const MUSIC_STRUCT&)>;

// rec: the file's record as its format reader filled it. Appends it unchanged, or one
// record per track of the sheet found beside it.
void CheckCueSheet(MUSIC_STRUCT& rec, const MusicAppend& append);
// Splits rec by the sheet at sheetPath; rec is changed in place and appended per track.
void ParseCueSheet(const std::string& sheetPath, MUSIC_STRUCT& rec, const MusicAppend& append);

// Reads the file's format and tags through the format factory, then splits it by its
// sheet. False, and nothing appended, when the file cannot be read.
bool ReadItemsOfFile(const std::string& path, const MusicAppend& append);

// The next significant line (trimmed, REM lines skipped); false at the end of the sheet.
bool ReadCueLine(std::FILE* sheet, std::string& line);
// KEYWORD "value" with the closing quote ending the line; false when the line is not so.
bool ParseQuotedField(const char* keyword, const std::string& line, std::string& value);
// INDEX nn mm:ss:ff; the time in ms. False when the line is no index line.
bool ParseIndexLine(const std::string& line, int& number, std::int64_t& ms);
