#include "app/list/NameOrder.h"

#include <QChar>

#include <string_view>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One piece of a name: a run of digits, or one character.
struct NAME_UNIT {
    std::string_view digits;  // without its leading zeros; empty for a character
    bool number = false;
    char32_t key = 0;  // a character's key: its case-folded code point
};

// The UTF-8 character at s[i] and its length; 0 when the bytes there are none.
size_t DecodeChar(std::string_view s, size_t i, char32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    char32_t least;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, least = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, least = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, least = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not characters.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// The piece at s[i]; i moves past it.
NAME_UNIT NextUnit(std::string_view s, size_t& i)
{
    NAME_UNIT unit;
    if (IsDigit(s[i])) {
        size_t start = i;
        while (i < s.size() && IsDigit(s[i]))
            ++i;
        while (start + 1 < i && s[start] == '0')
            ++start;
        unit.number = true;
        unit.digits = s.substr(start, i - start);
        // A number sorts where its digits would among the characters.
        unit.key = '0';
        return unit;
    }
    char32_t cp = 0;
    if (size_t len = DecodeChar(s, i, cp)) {
        unit.key = QChar::toCaseFolded(cp);
        i += len;
    } else {
        unit.key = 0x110000 + static_cast<unsigned char>(s[i]);
        ++i;
    }
    return unit;
}

int CompareUnits(const NAME_UNIT& a, const NAME_UNIT& b)
{
    if (a.key != b.key)
        return a.key < b.key ? -1 : 1;
    if (!a.number)
        return 0;  // the same character, or both numbers (key '0')
    if (a.digits.size() != b.digits.size())
        return a.digits.size() < b.digits.size() ? -1 : 1;
    const int c = a.digits.compare(b.digits);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

int CompareNames(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const int c = CompareUnits(NextUnit(a, i), NextUnit(b, j));
        if (c != 0)
            return c;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
