/*
 * Tells whether two paths lead to one file, and remembers which targets a run has already taken.
 * Two existing files are compared by device and inode; once either is missing only names are left,
 * so both are brought to one absolute form first. Add files a target by whether it exists at that
 * moment, and Contains chooses the sets to search by whether the asked path exists.
 */
#include "app/convert/ConvertJob.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

std::string Normalised(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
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
    if (hasA && hasB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return Normalised(a) == Normalised(b);
}

std::string CRunTargets::Key(const std::string& path, bool exists) const
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    // With /link leading to /music, the missing /link/a.mp3 gets the key /music/a.mp3. An existing
    // file goes to Normalised instead, as it may itself be a link.
    if (!exists && !ec && p.has_filename()) {
        // A file still to be made: its resolved folder plus its name, as the general
        // normalisation would give, with the folder looked up once per run.
        auto [it, added] = m_folders.try_emplace(p.parent_path().string());
        if (added) {
            char buf[PATH_MAX];
            if (realpath(it->first.c_str(), buf))
                it->second = buf;
        }
        // An empty entry marks a folder that did not resolve; the general way is used then.
        if (!it->second.empty())
            return (fs::path(it->second) / p.filename()).lexically_normal().string();
    }
    return Normalised(path);
}

void CRunTargets::Add(const std::string& path)
{
    if (path.empty())
        return;
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    std::string key = Key(path, exists);
    if (exists)
        m_ids.insert({st.st_dev, st.st_ino});
    else
        m_keysOfMissing.insert(key);
    // Kept for existing targets too, since a missing path can be matched against them by name
    // alone.
    m_keysOfAll.insert(std::move(key));
}

bool CRunTargets::Contains(const std::string& path) const
{
    if (path.empty())
        return false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return m_ids.count({st.st_dev, st.st_ino}) || m_keysOfMissing.count(Key(path, true));
    return m_keysOfAll.count(Key(path, false)) > 0;
}
