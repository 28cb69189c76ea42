#include "contextmenu/Registration.h"

#include "platform/core/Folders.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Failure(const std::string& what, const std::string& path, int err)
{
    if (err == EACCES || err == EPERM || err == EROFS)
        return "Access denied: " + what + " " + path + " needs the right to write there (run as root).";
    return "Cannot " + what + " " + path + ": " + std::strerror(err);
}

// What this tool makes is a symbolic link to a file of the module's name, wherever it
// was built; anything else under that name belongs to somebody else.
bool IsOurLink(const std::string& link, const struct stat& st)
{
    if (!S_ISLNK(st.st_mode))
        return false;
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0)
        return false;
    const std::string text(target, static_cast<size_t>(n));
    const size_t slash = text.rfind('/');
    return text.substr(slash == std::string::npos ? 0 : slash + 1) == MODULE_FILE_NAME;
}

std::string NotOurs(const std::string& link) { return link + " is not the link this tool made; it is left in place."; }

}  // namespace

bool RegisterServer(const std::string& extensionDir, const std::string& library, std::string& error)
{
    struct stat st;
    if (stat(library.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "The module " + library + " is missing.";
        return false;
    }
    // The file manager runs as every user: the folder must be readable by all.
    if (!MakeFolders(extensionDir, 0755)) {
        error = Failure("create the folder", extensionDir, errno);
        return false;
    }
    std::string link = extensionDir + "/" + MODULE_FILE_NAME;
    struct stat old;
    if (lstat(link.c_str(), &old) != 0) {
        // A link is made whole in one step; one that appeared meanwhile is not replaced.
        if (symlink(library.c_str(), link.c_str()) != 0) {
            error = errno == EEXIST ? NotOurs(link) : Failure("write", link, errno);
            return false;
        }
        return true;
    }
    if (!IsOurLink(link, old)) {
        error = NotOurs(link);
        return false;
    }
    // Our link is replaced by one made under a private name and renamed over it, so the
    // folder never lacks the module or holds a half-made entry.
    std::string temp = extensionDir + "/." + MODULE_FILE_NAME + "." + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(library.c_str(), temp.c_str()) != 0) {
        error = Failure("write to", extensionDir, errno);
        return false;
    }
    if (rename(temp.c_str(), link.c_str()) != 0) {
        int err = errno;
        unlink(temp.c_str());
        error = Failure("write", link, err);
        return false;
    }
    return true;
}

bool UnregisterServer(const std::string& extensionDir, std::string& error, bool& removed)
{
    removed = false;
    std::string link = extensionDir + "/" + MODULE_FILE_NAME;
    struct stat st;
    if (lstat(link.c_str(), &st) != 0)
        return true;
    if (!IsOurLink(link, st)) {
        error = NotOurs(link);
        return false;
    }
    if (unlink(link.c_str()) != 0) {
        error = Failure("remove", link, errno);
        return false;
    }
    removed = true;
    return true;
}
