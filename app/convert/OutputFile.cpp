/*
 * Keeps a conversion's output under a hidden temporary name in the target's folder and moves it to
 * its real name without replacing a file found there. MakeTempOutput builds the name from the
 * stem, a mark, the process id and random characters; ParseTempOutputName takes that form apart
 * again, which lets RemoveStaleTempOutputs find files whose process is gone. The two name
 * functions must therefore change together. PlaceNewOutput gives a finished file its final name,
 * and CopyOutputBeside makes a synced copy in the target's folder. Failures are reported through
 * errno or the result, not by exceptions of their own.
 */
#include "app/convert/OutputFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kMark = ".tunemill-";
constexpr int kRandomChars = 6;
constexpr std::size_t kMaxName = NAME_MAX;

// The name's start cut so the whole name fits, at a character's first byte.
std::string CutName(const std::string& stem, std::size_t room)
{
    if (stem.size() <= room)
        return stem;
    // stem[n] is the first byte dropped. While it is a UTF-8 continuation byte the cut would split
    // a character, so it moves back: "aé" is 61 C3 A9, and with room for 2 bytes the cut goes from
    // A9 to C3 and leaves "a".
    std::size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(stem[n]) & 0xC0) == 0x80)
        --n;
    return stem.substr(0, n);
}

std::string RandomChars()
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 gen{std::random_device{}()};
    // sizeof counts the closing zero byte, so 62 characters give 63 and the last valid index is
    // 61.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(kChars)) - 2);
    std::string s;
    for (int i = 0; i < kRandomChars; ++i)
        s += kChars[pick(gen)];
    return s;
}

}  // namespace

// Creates the file empty and closed, and returns its path; an empty string means failure with the
// reason in errno. The mode is still subject to the umask.
std::string MakeTempOutput(const std::string& target, mode_t mode)
{
    const std::filesystem::path path(target);
    const std::string ext = path.extension().string();
    const std::string mark = kMark + std::to_string(getpid()) + ".";
    // Everything but the stem, with 1 for the leading dot. For process 1234 and ".mp3" that is 1 +
    // 15 + 6 + 4 = 26, which leaves 229 of 255 bytes for the stem. The extension is never
    // shortened.
    const std::size_t fixed = 1 + mark.size() + kRandomChars + ext.size();
    if (fixed >= kMaxName) {
        errno = ENAMETOOLONG;
        return std::string();
    }
    const std::string stem = CutName(path.stem().string(), kMaxName - fixed);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = (path.parent_path() / ("." + stem + mark + RandomChars() + ext)).string();
        // O_EXCL makes the check and the creation one step, so a name already in use, even by a
        // link, fails with EEXIST and a new random part is tried.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Another error, such as a missing folder, would not go away with another name.
        if (errno != EEXIST)
            return std::string();
    }
    errno = EEXIST;
    return std::string();
}

// pid is written only when the whole name fits the form.
bool ParseTempOutputName(const std::string& name, pid_t& pid)
{
    if (name.size() < 2 || name[0] != '.')
        return false;
    // The last mark counts, because the stem in front of it may contain the same text.
    const std::size_t at = name.rfind(kMark);
    if (at == std::string::npos || at == 0)
        return false;
    std::size_t i = at + std::char_traits<char>::length(kMark);
    long long value = 0;
    const std::size_t digits = i;
    // Ten digits are enough for INT_MAX and cannot overflow value; an eleventh is left standing
    // where the dot must be, so the name is refused.
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - digits < 10)
        value = value * 10 + (name[i++] - '0');
    if (i == digits || i >= name.size() || name[i] != '.' || value <= 0 || value > INT_MAX)
        return false;
    // The random part, then the extension (with its dot) or nothing.
    const std::size_t random = i + 1;
    if (name.size() < random + kRandomChars)
        return false;
    const std::size_t rest = random + kRandomChars;
    for (std::size_t k = random; k < rest; ++k)
        if (!std::isalnum(static_cast<unsigned char>(name[k])))
            return false;
    if (rest != name.size() && name[rest] != '.')
        return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// Returns how many files were removed; a folder that cannot be opened gives 0, and an empty name
// means the current folder.
int RemoveStaleTempOutputs(const std::string& folder)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    const int dirFd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        pid_t pid = 0;
        if (!ParseTempOutputName(entry->d_name, pid) || pid == getpid())
            continue;
        // Only a process that is gone: one that runs, or that we may not signal, keeps it.
        if (kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        // The entry is looked at without following links, and must be a regular file of the
        // effective user to be removed.
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        if (unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
    }
    closedir(dir);
    return removed;
}

// On EXISTS or FAILED the made file keeps its hidden name, so the caller still has it to place
// elsewhere or delete.
PLACE_RESULT PlaceNewOutput(const std::string& made, const std::string& target)
{
    if (renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return PLACE_RESULT::PLACED;
    if (errno == EEXIST)
        return PLACE_RESULT::EXISTS;
    // These three errors say that the flag is not supported; others are real failures that the
    // next way would not cure.
    if (errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
        return PLACE_RESULT::FAILED;
    // A file system without the flag: a second link fails as well when the name is taken.
    if (link(made.c_str(), target.c_str()) == 0) {
        // Both names lead to the same file by now, so dropping the hidden one loses no data.
        unlink(made.c_str());
        return PLACE_RESULT::PLACED;
    }
    if (errno == EEXIST)
        return PLACE_RESULT::EXISTS;
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS)
        return PLACE_RESULT::FAILED;
    // Nor links (vfat, some FUSE): a look just before the rename is the best left.
    struct stat st {};
    // lstat also counts a link that leads nowhere as a taken name.
    if (lstat(target.c_str(), &st) == 0)
        return PLACE_RESULT::EXISTS;
    return std::rename(made.c_str(), target.c_str()) == 0 ? PLACE_RESULT::PLACED : PLACE_RESULT::FAILED;
}

// Returns the copy's path, or an empty string with errno set. The made file is left in place
// either way.
std::string CopyOutputBeside(const std::string& made, const std::string& target)
{
    const int in = open(made.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || fstat(in, &st) != 0) {
        // Saved first, since close may change errno.
        const int err = errno;
        if (in >= 0)
            ::close(in);
        errno = err;
        return std::string();
    }
    std::string copy = MakeTempOutput(target, st.st_mode & 07777);
    int out = copy.empty() ? -1 : open(copy.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    int err = out < 0 ? errno : 0;
    std::vector<char> buffer(1 << 20);
    while (err == 0) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; err == 0 && done < n;) {
            const ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR)
                err = errno;
            // A write may take only part of the buffer, so the rest follows from done; an
            // interrupted one adds 0 and is repeated.
            done += std::max<ssize_t>(w, 0);
        }
    }
    // The copy keeps the written file's mode whatever the umask; it is on disk before
    // it takes the target's name.
    if (err == 0 && (fchmod(out, st.st_mode & 07777) != 0 || fsync(out) != 0))
        err = errno;
    ::close(in);
    // close can be the first to report a failed write, so its error counts unless an earlier one
    // is already held.
    if (out >= 0 && ::close(out) != 0 && err == 0)
        err = errno;
    if (err == 0)
        return copy;
    // A partial copy is removed, and errno is set afterwards so that unlink cannot hide the cause.
    if (!copy.empty())
        unlink(copy.c_str());
    errno = err;
    return std::string();
}
