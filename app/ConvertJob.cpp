/*
 * Decides whether two paths mean one file, by identity on disk when both exist and by comparing
 * cleaned-up path text otherwise.
 */
#include "app/ConvertJob.h"

#include <filesystem>
#include <sys/stat.h>

namespace {

std::string Normalised(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    // Fallback by text alone: "a/../b" becomes "b", but a relative path stays relative.
    if (ec)
        p = std::filesystem::path(path).lexically_normal();
    return p.lexically_normal().string();
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    struct stat sa, sb;
    const bool hasA = stat(a.c_str(), &sa) == 0, hasB = stat(b.c_str(), &sb) == 0;
    // Hard links and symbolic links to one file match here although their paths differ.
    if (hasA && hasB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return Normalised(a) == Normalised(b);
}
