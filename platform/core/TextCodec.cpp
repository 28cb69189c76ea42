/*
 * Converts text between UTF-8, code points and Latin-1, and bytes to and from Base64. DecodeUtf8
 * holds the strict rules: IsValidUtf8 stops at its first refusal, while CodePoints takes a refused
 * byte as it is, so Utf8ToLatin1 also accepts text that is already Latin-1. Latin1ToUtf8 goes the
 * other way through AppendUtf8. The functions share no changing state.
 */
#include "platform/core/TextCodec.h"

void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t DecodeUtf8(std::string_view text, std::uint32_t& cp)
{
    if (text.empty())
        return 0;
    const auto c = static_cast<unsigned char>(text[0]);
    // The high bits of the lead byte give the length. A continuation byte (10xxxxxx) fits no
    // pattern and gives 0.
    const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || len > text.size())
        return 0;
    std::uint32_t v = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        v = v << 6 | (b & 0x3F);
    }
    // Least code point allowed for each length, indexed by len. C0 80 decodes to 0 in two bytes,
    // below 0x80, and is refused as overlong.
    static const std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kLeast[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    cp = v;
    return len;
}

bool IsValidUtf8(std::string_view text)
{
    std::uint32_t cp;
    // n is set in the body before the step uses it, and a 0 returns first, so the loop moves on
    // each time.
    for (std::size_t i = 0, n; i < text.size(); i += n)
        if ((n = DecodeUtf8(text.substr(i), cp)) == 0)
            return false;
    return true;
}

// Code points of a UTF-8 text; a byte that starts no valid sequence stands for itself (Latin-1).
std::vector<std::uint32_t> CodePoints(const std::string& s)
{
    std::vector<std::uint32_t> cps;
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp;
        const std::size_t n = DecodeUtf8(std::string_view(s).substr(i), cp);
        cps.push_back(n ? cp : static_cast<unsigned char>(s[i]));
        i += n ? n : 1;
    }
    return cps;
}

std::string Latin1ToUtf8(const std::string& s)
{
    std::string out;
    // The unsigned type matters: a negative char would turn into a huge code point.
    for (unsigned char c : s)
        AppendUtf8(out, c);
    return out;
}

std::string Utf8ToLatin1(const std::string& utf8)
{
    std::string out;
    for (std::uint32_t c : CodePoints(utf8))
        out += c <= 0xFF ? static_cast<char>(c) : '?';
    return out;
}

std::string Base64Encode(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; i += 3) {
        // Three bytes fill 24 bits, read back as four groups of six. "Ma" gives 0x4D6100, hence
        // indexes 19, 22 and 4 and one pad: "TWE=".
        std::uint32_t v = p[i] << 16;
        if (i + 1 < n)
            v |= p[i + 1] << 8;
        if (i + 2 < n)
            v |= p[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
        out += i + 2 < n ? kAlphabet[v & 63] : '=';
    }
    return out;
}

bool Base64Decode(const std::string& text, std::string& bytes)
{
    if (text.size() % 4 != 0)
        return false;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    // A refusal further down leaves the groups decoded so far in bytes, so callers use it only on
    // true.
    bytes.clear();
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        // Padding only in the last two places of the last group.
        const bool last = i + 4 == text.size();
        // A '=' in the third place counts only when the fourth is one too. "QQ=A" gets pad 0, and
        // value() then refuses its '='.
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = k >= 4 - pad ? 0 : value(text[i + k]);
            if (d < 0)
                return false;
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        bytes += static_cast<char>(v >> 16);
        if (pad < 2)
            bytes += static_cast<char>(v >> 8 & 0xFF);
        if (pad < 1)
            bytes += static_cast<char>(v & 0xFF);
    }
    return true;
}
