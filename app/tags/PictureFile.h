// Picture files the user picks for tags: the file dialog offering the picture types, and
// reading a picture and decoding it for display. Every failure is told to the user with
// the file's name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class QWidget;


// The file's length, or -1 when it cannot be opened.
std::int64_t PictureFileLength(const std::string& path);
// Exactly size bytes from offset on; false when the file holds fewer or cannot be read.
bool ReadPictureBytes(const std::string& path, std::int64_t offset, std::int64_t size, std::vector<char>& bytes);

// Asks for one picture file, reads it whole and decodes it; length is its size. False when
// the user cancels, or, after telling the user, when it cannot be opened, is too large for
// a tag record's 32-bit size, or is no picture that can be shown.
bool ChooseShownPicture(QWidget* owner, std::string& path, std::int64_t& length);

void ReportPictureNotOpened(const std::string& path);
// The picture is larger than a tag can hold.
void ReportPictureTooLarge(const std::string& path);
