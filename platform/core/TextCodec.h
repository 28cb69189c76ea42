// Conversions between UTF-8, our text everywhere, and the single-byte Latin-1 that
// some file formats and protocols still carry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

void AppendUtf8(std::string& out, std::uint32_t cp);
// The well-formed UTF-8 sequence at the start of text: its length (1 to 4), with its
// code point in cp; 0 when none starts there (a stray or missing continuation byte, an
// overlong form, a surrogate, anything beyond U+10FFFF, a cut sequence).
std::size_t DecodeUtf8(std::string_view text, std::uint32_t& cp);
// Whether the whole text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
// Code points of a UTF-8 text; a byte that starts no valid sequence stands for itself (Latin-1).
std::vector<std::uint32_t> CodePoints(const std::string& s);
std::string Latin1ToUtf8(const std::string& s);
// Characters beyond Latin-1 become '?'.
std::string Utf8ToLatin1(const std::string& utf8);

// Standard Base64 (A-Z a-z 0-9 + /, padded with '='), as one line.
std::string Base64Encode(const std::string& bytes);
// The bytes of such a text; false for anything else (other characters, missing padding).
bool Base64Decode(const std::string& text, std::string& bytes);
