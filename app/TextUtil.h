// Small text helpers that parts of the application share. No Qt: the CUE sheet reader
// uses them in the fuzz harness too.
#pragma once
#include <cstdlib>
#include <string>
#include <strings.h>

// Whether text begins with prefix, ASCII letters compared without case.
inline bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// The whole number at the start of text (after white space, with its sign), 0 when there
// is none; a value past the 64-bit limits stops at them instead of wrapping.
inline long long LeadingInt(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }
