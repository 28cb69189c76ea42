/*
 * Cuts answer and record text into header, lines and fields, and turns digits into numbers, with
 * free functions that keep no state. SplitLines takes each line through FirstLine, so both treat
 * line ends alike. The views they return point into the caller's text, which must outlive them,
 * while Trim and ShownServerText build strings of their own. Characters pass through unsigned char
 * before the digit tests, which are undefined for negative values.
 */
#include "audio/cd/CDDBText.h"

#include "platform/core/TextCodec.h"

#include <cctype>
#include <algorithm>
#include <climits>

std::size_t BodyStart(std::string_view text)
{
    std::size_t crlf = text.find("\r\n\r\n");
    // A CRLF blank line wins even when a bare LF pair stands earlier in the text.
    if (crlf != std::string_view::npos)
        return crlf + 4;
    std::size_t lf = text.find("\n\n");
    return lf == std::string_view::npos ? std::string_view::npos : lf + 2;
}

int StatusCode(std::string_view body)
{
    if (body.size() < 3)
        return -1;
    int code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(body[i])))
            return -1;
        code = code * 10 + (body[i] - '0');
    }
    return code;
}

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.push_back(FirstLine(text));
        if (end == std::string_view::npos)
            break;
        // When the text ends in LF nothing is left here and the loop stops, so "a\nb\n" gives two
        // lines, not a third empty one.
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view FirstLine(std::string_view text)
{
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

std::string Trim(std::string_view text)
{
    const char* blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return "";
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

bool ParseHexId(std::string_view text, std::uint32_t& id)
{
    if (text.empty() || text.size() > 8)
        return false;
    std::uint32_t v = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        // Each digit moves the earlier ones up four bits: "1f" gives 1, then 16 + 15 = 31. Eight
        // digits just fill the 32 bits.
        v = v << 4 | static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                          : std::tolower(c) - 'a' + 10);
    }
    id = v;
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int LeadingInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    long long v = 0;
    // The cap at each step keeps a long run of digits from overflowing: the result stays at
    // INT_MAX. No sign is read, so "-5" gives 0.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        v = std::min<long long>(v * 10 + (text[i] - '0'), INT_MAX);
    return static_cast<int>(v);
}

std::string ShownServerText(std::string_view text, std::size_t maxChars)
{
    // Code points, so a cut never splits a character; bytes that are no UTF-8 count as
    // Latin-1. Only the start of a long text can be shown.
    constexpr std::size_t kLooked = 64 * 1024;
    std::vector<std::uint32_t> chars;
    bool blank = true;  // no blank at the start, and one for a run of them
    for (std::uint32_t cp : CodePoints(std::string(text.substr(0, kLooked)))) {
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            cp = ' ';
        if (cp == ' ' && blank)
            continue;
        chars.push_back(cp);
        blank = cp == ' ';
        // Only a non-blank beyond the limit proves a cut: with maxChars 5, "abcde " still fits
        // once its end is trimmed.
        if (chars.size() > maxChars && !blank)
            break;  // more than can be shown

    }
    // A blank at the end may only have ended the text.
    std::size_t kept = chars.size();
    while (kept > 0 && chars[kept - 1] == ' ')
        --kept;
    const bool cut = kept > maxChars;
    if (cut) {
        kept = maxChars >= 3 ? maxChars - 3 : 0;
        while (kept > 0 && chars[kept - 1] == ' ')
            --kept;
    }
    std::string out;
    for (std::size_t i = 0; i < kept; ++i)
        AppendUtf8(out, chars[i]);
    // With maxChars 10 up to 7 characters and "..." remain; with 2 the dots themselves are
    // shortened to "..".
    return cut ? out + std::string("...").substr(0, maxChars - kept) : out;
}
