/*
 * Expands printf-like texts by cutting out one conversion at a time and handing it to snprintf
 * with a single argument of the type it expects. FormatTextV takes arguments by its own index, and
 * AsString, AsInt and AsDouble turn what was given into what the conversion asks for, so a
 * mismatch changes the output but not what is read.
 */
#include "platform/core/TextFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Beyond any path; a number never shows more than the conversion buffer holds anyway.
constexpr long long kMaxPrecision = 4096;

std::string AsString(const FormatArg& a)
{
    if (auto s = std::get_if<std::string>(&a))
        return *s;
    if (auto n = std::get_if<long long>(&a))
        return std::to_string(*n);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%g", std::get<double>(a));
    return buf;
}

// A double loses its fraction (2.9 gives 2); a string gives its leading number, or 0 when it has
// none.
long long AsInt(const FormatArg& a)
{
    if (auto n = std::get_if<long long>(&a))
        return *n;
    if (auto d = std::get_if<double>(&a))
        return static_cast<long long>(*d);
    return std::strtoll(std::get<std::string>(a).c_str(), nullptr, 10);
}

double AsDouble(const FormatArg& a)
{
    if (auto d = std::get_if<double>(&a))
        return *d;
    if (auto n = std::get_if<long long>(&a))
        return static_cast<double>(*n);
    return std::strtod(std::get<std::string>(a).c_str(), nullptr);
}

}  // namespace

std::string FormatTextV(const std::string& format, const std::vector<FormatArg>& args)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        size_t j = i + 1;
        std::string spec = "%";
        while (j < format.size() && std::string("-+ #0").find(format[j]) != std::string::npos)
            spec += format[j++];
        // The limit counts the '%' and the flags too, so a plain "%" takes seven width digits.
        // With an eighth, that digit is taken for the conversion and the text is copied unchanged.
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && spec.size() < 8)
            spec += format[j++];
        if (j < format.size() && format[j] == '.') {
            // The precision is capped as the width is: a text from outside cannot ask for
            // a number with billions of digits.
            spec += format[j++];
            long long precision = 0;
            // Capping at each digit also keeps the sum from overflowing, however many digits
            // follow.
            for (; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j)
                precision = std::min(precision * 10 + (format[j] - '0'), kMaxPrecision);
            spec += std::to_string(precision);
        }
        // Length modifiers (including the I64 spelling) are accepted and dropped.
        while (j < format.size() && std::string("hlLqjzt").find(format[j]) != std::string::npos)
            ++j;
        // j may equal the size here, which compare accepts.
        if (format.compare(j, 3, "I64") == 0)
            j += 3;
        // The text ends inside a conversion: copy what was there.
        if (j >= format.size()) {
            out += format.substr(i);
            break;
        }
        char conv = format[j];
        if (conv == '%') {
            out += '%';
            i = j;
            continue;
        }
        std::string piece;
        // Stands in for a missing argument: "%s" then shows nothing and "%d" shows 0.
        const FormatArg empty = std::string();
        const FormatArg& arg = next < args.size() ? args[next] : empty;
        bool known = true;
        char buf[512];
        switch (conv) {
        case 'd':
        case 'i':
            // AsInt returns long long, so "ll" is put back whatever length the text named.
            std::snprintf(buf, sizeof(buf), (spec + "lld").c_str(), AsInt(arg));
            piece = buf;
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            std::snprintf(buf, sizeof(buf), (spec + "ll" + conv).c_str(),
                          static_cast<unsigned long long>(AsInt(arg)));
            piece = buf;
            break;
        case 'c':
            piece = std::string(1, static_cast<char>(AsInt(arg)));
            break;
        case 'f':
        case 'e':
        case 'g':
        case 'F':
        case 'E':
        case 'G':
            std::snprintf(buf, sizeof(buf), (spec + conv).c_str(), AsDouble(arg));
            piece = buf;
            break;
        case 's': {
            std::string s = AsString(arg);
            // The first call only measures, so a string longer than buf is not cut. The second
            // writes its terminator into the string's own.
            int n = std::snprintf(nullptr, 0, (spec + "s").c_str(), s.c_str());
            piece.assign(n > 0 ? static_cast<size_t>(n) : 0, '\0');
            if (n > 0)
                std::snprintf(piece.data(), piece.size() + 1, (spec + "s").c_str(), s.c_str());
            break;
        }
        default:
            known = false;
        }
        // An unknown conversion is copied and uses no argument: "%y %d" with 7 gives "%y 7".
        if (!known) {
            out += format.substr(i, j - i + 1);
        } else {
            out += piece;
            ++next;
        }
        i = j;
    }
    return out;
}

std::string WithSystemReason(const std::string& message, int err)
{
    if (err == 0)
        return message;
    return message + (message.empty() || message.back() == '.' ? " " : ": ") + std::strerror(err);
}
