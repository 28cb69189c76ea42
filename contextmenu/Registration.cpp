#include "contextmenu/Registration.h"

#include "platform/core/Folders.h"

#include <cerrno>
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
    // A link under a private name is renamed over the real one, so the folder never
    // holds a half-made entry and registering again replaces the link whole.
    std::string link = extensionDir + "/" + MODULE_FILE_NAME;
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

bool UnregisterServer(const std::string& extensionDir, std::string& error)
{
    std::string link = extensionDir + "/" + MODULE_FILE_NAME;
    struct stat st;
    if (lstat(link.c_str(), &st) != 0)
        return true;
    if (!S_ISLNK(st.st_mode)) {
        error = link + " is not the link this tool made; it is left in place.";
        return false;
    }
    if (unlink(link.c_str()) != 0) {
        error = Failure("remove", link, errno);
        return false;
    }
    return true;
}
