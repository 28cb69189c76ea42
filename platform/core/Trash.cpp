/*
 * Moves a file into a trash folder on its own device with one rename, after writing a record of
 * where it came from. MoveToTrash makes the path absolute, FindTrash picks and creates the folder,
 * and Candidate supplies names until one is free in both info/ and files/. The record comes before
 * the move and is removed when the move fails. Failures come back as false or an empty string.
 */
#include "platform/core/Trash.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Filled by FindTrash; top decides how MoveToTrash writes the original path.
struct TrashPlace {
    std::string folder;  // holds files/ and info/
    std::string top;     // the volume's top folder for a volume trash, empty for the home trash
};

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
std::string ParentOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutTrailingSlashes(std::string path)
{
    // The root keeps its slash, since an empty string would no longer name it.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A folder made private when it is new; true when it is a real folder (not a link) of ours.
bool EnsureOwnFolder(const std::string& path)
{
    // An existing entry is no failure here; the check below decides whether it will do. Its mode
    // is left as it is.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

// Creates each missing level: for "/a/b" first "/a", then "/a/b". Starting at 1 skips the empty
// name before the leading slash. stat follows links, so the folder may be reached through one.
bool EnsureFolders(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mustBeOwn is for volume trashes, where other users may have made the folder. files/ and info/
// must be real folders of ours in both cases.
bool MakeTrashFolder(const std::string& folder, bool mustBeOwn)
{
    if (mustBeOwn ? !EnsureOwnFolder(folder) : !EnsureFolders(folder))
        return false;
    return EnsureOwnFolder(folder + "/files") && EnsureOwnFolder(folder + "/info");
}

// Device of the nearest existing folder on the way to path.
bool DeviceOfNearest(std::string path, dev_t& dev)
{
    struct stat st;
    // The home trash may not exist yet; the nearest existing parent tells which device it would be
    // made on. The path must be absolute, so that the climb ends at "/".
    for (;;) {
        if (stat(path.c_str(), &st) == 0) {
            dev = st.st_dev;
            return true;
        }
        if (path == "/" || path.empty())
            return false;
        path = ParentOf(path);
    }
}

// The top folder of the volume that holds folder (a resolved path).
std::string VolumeTop(const std::string& folder, dev_t dev)
{
    std::string cur = folder;
    // Climbs until the parent lies on another device: with a disk mounted at /media/usb,
    // "/media/usb/a/b" gives "/media/usb". Parents are taken from the text, so links or ".." in
    // the path would mislead it.
    while (cur != "/") {
        std::string up = ParentOf(cur);
        struct stat st;
        if (stat(up.c_str(), &st) != 0 || st.st_dev != dev)
            break;
        cur = up;
    }
    return cur;
}

std::string Resolved(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool FindTrash(const std::string& path, TrashPlace& place)
{
    struct stat st;
    // lstat, so that a link is trashed itself, even when its target is gone.
    if (path.empty() || lstat(path.c_str(), &st) != 0)
        return false;
    const dev_t dev = st.st_dev;

    std::string home = GetHomeTrashFolder();
    dev_t homeDev;
    // rename cannot cross devices, so the home trash serves only files on its own. Once chosen it
    // is final: if it cannot be made, no volume trash is tried.
    if (!home.empty() && DeviceOfNearest(home, homeDev) && homeDev == dev) {
        place = {home, ""};
        return MakeTrashFolder(home, false);
    }

    // Only the parent is resolved; the last name may be a link, and that link is what moves.
    std::string parent = Resolved(ParentOf(path));
    if (parent.empty())
        return false;
    std::string top = VolumeTop(parent, dev);
    // An empty base keeps the root volume from giving "//.Trash".
    std::string base = top == "/" ? std::string() : top;
    const std::string uid = std::to_string(getuid());

    // A shared .Trash counts only when it is a real folder with the sticky bit;
    // otherwise it may belong to someone who could read or swap our files.
    struct stat shared;
    std::string sharedPath = base + "/.Trash";
    if (lstat(sharedPath.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) &&
        shared.st_dev == dev) {
        place = {sharedPath + "/" + uid, top};
        // A failure here is not final; the user's own folder at the top is tried next.
        if (MakeTrashFolder(place.folder, true))
            return true;
    }
    place = {base + "/.Trash-" + uid, top};
    struct stat own;
    // An existing folder may itself be a mount point, and a rename into it would then fail.
    return MakeTrashFolder(place.folder, true) && stat(place.folder.c_str(), &own) == 0 && own.st_dev == dev;
}

// Escapes as in URLs, keeping the separators.
std::string EscapePath(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        // Works byte by byte: a space becomes %20 and a UTF-8 "é" becomes %C3%A9. Line breaks are
        // escaped too, so a name cannot add lines to the record.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string("-_.!~*'()/").find(static_cast<char>(c)) != std::string::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string DeletionDate()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    // write may take only part of the text, or be interrupted by a signal before taking any.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Name number i of a file in the trash: "a.wav", then "a.2.wav", "a.3.wav" ...
std::string Candidate(const std::string& name, int i)
{
    if (i == 1)
        return name;
    size_t dot = name.find_last_of('.');
    // A leading dot is no extension: ".profile" becomes ".profile.2", while "a.tar.gz" becomes
    // "a.tar.2.gz".
    if (dot == std::string::npos || dot == 0)
        return name + "." + std::to_string(i);
    return name.substr(0, dot) + "." + std::to_string(i) + name.substr(dot);
}

}  // namespace

std::string GetHomeTrashFolder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative value is ignored, as the result would depend on the current folder.
    if (xdg && xdg[0] == '/')
        return WithoutTrailingSlashes(xdg) + "/Trash";
    const char* home = std::getenv("HOME");
    // The user database is asked only when HOME is unset or empty; a relative HOME gives no trash.
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/')
        return std::string();
    return WithoutTrailingSlashes(home) + "/.local/share/Trash";
}

std::string GetTrashFolderFor(const std::string& path)
{
    TrashPlace place;
    return FindTrash(path, place) ? place.folder : std::string();
}

bool MoveToTrash(const std::string& pathIn)
{
    // With a trailing slash NameOf would return nothing, and a link to a folder would be followed.
    std::string path = WithoutTrailingSlashes(pathIn);
    if (!path.empty() && path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return false;
        path = std::string(cwd) + "/" + path;
    }
    const std::string name = NameOf(path);
    // An empty path and the root both end here with an empty name.
    if (name.empty() || name == "." || name == "..")
        return false;
    TrashPlace place;
    if (!FindTrash(path, place))
        return false;

    // The original place: absolute for the home trash, relative to the volume's top for
    // a volume trash, so a removable disk keeps working under another mount point.
    std::string original;
    if (place.top.empty()) {
        original = path;
    } else {
        // place.top is a resolved path, so the file's parent is resolved too before the prefixes
        // are compared. With top "/media/usb", the file "/media/usb/a/b.wav" is recorded as
        // "a/b.wav".
        std::string full = Resolved(ParentOf(path));
        full = (full == "/" ? "" : full) + "/" + name;
        std::string prefix = place.top == "/" ? "/" : place.top + "/";
        original = full.compare(0, prefix.size(), prefix) == 0 ? full.substr(prefix.size()) : full;
    }
    const std::string info = "[Trash Info]\nPath=" + EscapePath(original) + "\nDeletionDate=" + DeletionDate() + "\n";

    for (int i = 1; i < 100000; ++i) {
        const std::string entry = Candidate(name, i);
        const std::string infoPath = place.folder + "/info/" + entry + ".trashinfo";
        const std::string filePath = place.folder + "/files/" + entry;
        // The record is made first and exclusively: it reserves the name.
        int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A taken name moves on to the next number; another error would meet each name alike.
            if (errno == EEXIST)
                continue;
            return false;
        }
        struct stat st;
        // files/ can hold an entry without a record, and rename would replace a file there
        // silently. Give the reservation back and try the next name.
        if (lstat(filePath.c_str(), &st) == 0) {
            close(fd);
            unlink(infoPath.c_str());
            continue;
        }
        bool written = WriteAll(fd, info);
        // Some file systems report a failed write only on close.
        if (close(fd) != 0)
            written = false;
        // The move comes last, when the record is complete. If it fails, the record goes and the
        // file stays where it was.
        if (!written || rename(path.c_str(), filePath.c_str()) != 0) {
            unlink(infoPath.c_str());
            return false;
        }
        return true;
    }
    return false;
}
