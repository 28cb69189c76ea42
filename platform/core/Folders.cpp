/*
 * Finds the program's folder through /proc/self/exe and the user's data folder through the
 * environment, with the password database as a fallback. GetDataFolder has MakeFolders create what
 * is missing.
 */
#include "platform/core/Folders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

void GetProgramFolder(std::string& out)
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    // readlink adds no terminating zero, so the length it returned bounds the copy.
    out.assign(n > 0 ? buf : "", n > 0 ? static_cast<size_t>(n) : 0);
    size_t slash = out.rfind('/');
    out = slash == std::string::npos ? std::string("./") : out.substr(0, slash + 1);
}

static bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    if (IsFolder(path))
        return true;
    // Starting at 1 skips the root slash: "/a/b" makes "/a", then "/a/b".
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            // EEXIST also comes for a plain file in the way, so the IsFolder check at the end
            // decides.
            if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
                return false;
        }
    }
    return IsFolder(path);
}

bool GetDataFolder(std::string& out)
{
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is passed over for the home folder.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : "/tmp";
        }
        base = std::string(home) + "/.config";
    }
    if (base.back() != '/')
        base += '/';
    out = base + "TunemillMp3WmaConverter/";
    return MakeFolders(out.substr(0, out.size() - 1));
}
