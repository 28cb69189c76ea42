// Small readers of CDDB answer text, shared by the client and the xmcd parser. Each
// looks only inside the text it is given.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where the body after the HTTP header begins (behind the first blank line, CRLF or
// bare LF), or npos when the header has not ended.
std::size_t BodyStart(std::string_view text);
// The first three characters as a decimal number; -1 when they are not three digits.
int StatusCode(std::string_view body);
// Lines ending at LF (a CR before it dropped); a last line without a line end counts.
std::vector<std::string_view> SplitLines(std::string_view text);
// The text up to its first line end.
std::string_view FirstLine(std::string_view text);
std::string Trim(std::string_view text);
// 1 to 8 hexadecimal digits and nothing else.
bool ParseHexId(std::string_view text, std::uint32_t& id);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Leading blanks skipped, then decimal digits up to the first other character; 0 without any.
int LeadingInt(std::string_view text);
// Server text as the user is shown it: one line of at most maxChars characters, every
// control character (line ends included) replaced by a blank, the ends trimmed; a cut
// text ends in "...".
std::string ShownServerText(std::string_view text, std::size_t maxChars = 200);
