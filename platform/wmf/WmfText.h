// UTF-8 <-> UTF-16LE for attribute values (strings are stored with a terminating zero).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// False for text that is not valid UTF-8.
inline bool Utf8ToUtf16Le(const std::string& text, std::vector<std::uint8_t>& out)
{
    out.clear();
    // Units go out low byte first. Values stay within 16 bits because larger code points are split
    // into two units before they get here.
    auto put = [&out](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<std::uint8_t>(text[i]);
        std::uint32_t cp;
        std::size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            // Each continuation byte adds six bits below the lead byte's. C3 A9 starts as 3 and
            // becomes (3 << 6) | 0x29 = 0xE9.
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, so the loop below stays
        // inside the string. On any refusal `out` may already hold the units converted so far.
        if (i + n > text.size())
            return false;
        for (std::size_t k = 1; k < n; ++k) {
            auto cc = static_cast<std::uint8_t>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here; its upper ten bits give the unit D83D and its lower ten
            // DE00.
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
        i += n;
    }
    // Empty text therefore still yields two bytes, the terminator alone.
    put(0);
    return true;
}

// Reads up to `bytes` bytes or the first zero unit; unpaired surrogates become U+FFFD.
inline std::string Utf16LeToUtf8(const std::uint8_t* data, std::size_t bytes)
{
    std::string out;
    auto append = [&out](std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    };
    // An odd last byte is ignored.
    std::size_t units = bytes / 2;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = data[2 * i] | (static_cast<std::uint32_t>(data[2 * i + 1]) << 8);
        if (u == 0)
            break;
        // A high surrogate is joined only with a low one directly after it. Otherwise it alone is
        // replaced, and the next unit is examined afresh on the next pass.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            std::uint32_t v = data[2 * i + 2] | (static_cast<std::uint32_t>(data[2 * i + 3]) << 8);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                append(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                // Skips the low surrogate, which has already been used.
                ++i;
                continue;
            }
        }
        append(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return out;
}
