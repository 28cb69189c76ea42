// printf-style formatting for texts that come from outside (language files):
// conversions are matched against the arguments actually given, so a missing or
// extra "%s" can never read past them.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

using FormatArg = std::variant<std::string, long long, double>;

std::string FormatTextV(const std::string& format, const std::vector<FormatArg>& args);

namespace format_detail {
inline FormatArg ToArg(const std::string& s) { return s; }
inline FormatArg ToArg(const char* s) { return std::string(s ? s : ""); }
inline FormatArg ToArg(double d) { return d; }
inline FormatArg ToArg(float d) { return static_cast<double>(d); }
template <typename T>
    requires std::is_integral_v<T>
FormatArg ToArg(T v)
{
    return static_cast<long long>(v);
}
}  // namespace format_detail

template <typename... Args>
std::string FormatText(const std::string& format, const Args&... args)
{
    return FormatTextV(format, {format_detail::ToArg(args)...});
}

// A message with the system's reason for error err after it: "Done. Reason" after a
// sentence, "Done: reason" otherwise; the message alone when err is 0.
std::string WithSystemReason(const std::string& message, int err);
