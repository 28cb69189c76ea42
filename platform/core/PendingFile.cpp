#include "platform/core/PendingFile.h"

#include "platform/core/Folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <ctime>
#include <vector>

namespace {

constexpr const char* kMark = ".tunemill-";
constexpr int kRandomChars = 6;
constexpr const char* kRecordName = "pending-files";

std::atomic<bool> g_hiddenOnly{false};

std::string RandomChars()
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(kChars)) - 2);
    std::string s;
    for (int i = 0; i < kRandomChars; ++i)
        s += kChars[pick(gen)];
    return s;
}

// The name's start cut so the whole name fits, at a character's first byte.
std::string CutName(const std::string& stem, std::size_t room)
{
    if (stem.size() <= room)
        return stem;
    std::size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(stem[n]) & 0xC0) == 0x80)
        --n;
    return stem.substr(0, n);
}

std::string Join(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

void SplitPath(const std::string& path, std::string& folder, std::string& name)
{
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new hidden name for a file that will be called `name`; the real extension stays
// last (some writers choose their format by it). Empty, errno set, when none fits.
std::string HiddenName(const std::string& folder, const std::string& name)
{
    const std::filesystem::path p(name);
    const std::string ext = p.extension().string();
    const std::string mark = kMark + std::to_string(getpid()) + ".";
    const std::size_t fixed = 1 + mark.size() + kRandomChars + ext.size();
    if (fixed >= NAME_MAX) {
        errno = ENAMETOOLONG;
        return std::string();
    }
    return Join(folder, "." + CutName(p.stem().string(), NAME_MAX - fixed) + mark + RandomChars() + ext);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// ---- the record of hidden files ----

struct ENTRY {
    std::string host, boot;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
    // For a copy of a file's old content kept while that file is written: the file, what
    // it was, the size the write gives it, and when the write began (ns since the epoch).
    std::string target;
    dev_t targetDev = 0;
    ino_t targetIno = 0;
    std::int64_t oldSize = 0, newSize = 0, oldMtime = 0, start = 0;

    bool IsBackup() const { return !target.empty(); }
};

std::int64_t Nanoseconds(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

const std::string& ThisHost()
{
    static const std::string host = [] {
        char name[HOST_NAME_MAX + 1] = {};
        return gethostname(name, sizeof(name) - 1) == 0 && name[0] ? std::string(name) : std::string("-");
    }();
    return host;
}

const std::string& ThisBoot()
{
    static const std::string boot = [] {
        std::string id;
        if (FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
            char line[64] = {};
            if (std::fgets(line, sizeof(line), f))
                id = line;
            std::fclose(f);
        }
        while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back())))
            id.pop_back();
        return id.empty() ? std::string("-") : id;
    }();
    return boot;
}

// Paths are bytes: spaces, line ends and '%' are written as %XX.
std::string Escape(const std::string& s)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c <= ' ' || c == '%' || c == 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool Unescape(const std::string& s, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
            return false;
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

std::string Line(const ENTRY& e)
{
    std::string line = Escape(e.host) + " " + Escape(e.boot) + " " + std::to_string(e.dev) + " " +
                       std::to_string(e.ino) + " " + Escape(e.path);
    if (e.IsBackup())
        line += " " + std::to_string(e.targetDev) + " " + std::to_string(e.targetIno) + " " +
                std::to_string(e.oldSize) + " " + std::to_string(e.newSize) + " " + std::to_string(e.oldMtime) + " " +
                std::to_string(e.start) + " " + Escape(e.target);
    return line + "\n";
}

// A decimal number that fits in T; a sign only where T has one.
template <typename T> bool ParseNumber(const std::string& s, T& value)
{
    if (s.empty() || s[0] == '+')
        return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

bool ParseLine(const std::string& line, ENTRY& e)
{
    std::vector<std::string> f;
    std::size_t start = 0;
    for (std::size_t sp = line.find(' '); sp != std::string::npos; sp = line.find(' ', start)) {
        f.push_back(line.substr(start, sp - start));
        start = sp + 1;
    }
    f.push_back(line.substr(start));
    if (f.size() != 5 && f.size() != 12)
        return false;
    std::uint64_t dev = 0, ino = 0;
    if (!ParseNumber(f[2], dev) || !ParseNumber(f[3], ino))
        return false;
    e.dev = static_cast<dev_t>(dev);
    e.ino = static_cast<ino_t>(ino);
    if (f.size() == 12) {
        if (!ParseNumber(f[5], dev) || !ParseNumber(f[6], ino) || !ParseNumber(f[7], e.oldSize) ||
            !ParseNumber(f[8], e.newSize) || !ParseNumber(f[9], e.oldMtime) || !ParseNumber(f[10], e.start) ||
            e.oldSize < 0 || e.newSize < 0 || !Unescape(f[11], e.target) || e.target.empty())
            return false;
        e.targetDev = static_cast<dev_t>(dev);
        e.targetIno = static_cast<ino_t>(ino);
    }
    return Unescape(f[0], e.host) && Unescape(f[1], e.boot) && Unescape(f[4], e.path) && !e.path.empty();
}

// The per-user record, held under its lock while this object lives. Every process and
// thread opens it anew, so the lock orders them all. Made only to be added to.
class CRecord {
public:
    explicit CRecord(bool add = false)
    {
        std::string folder;
        if (!GetDataFolder(folder))
            return;
        m_fd = open((folder + kRecordName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (add ? O_CREAT : 0), 0600);
        if (m_fd < 0)
            return;
        while (flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~CRecord()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CRecord(const CRecord&) = delete;
    CRecord& operator=(const CRecord&) = delete;

    // False when the entry could not be written: its file is then left for the user,
    // never taken for another's.
    bool Add(const ENTRY& e)
    {
        if (m_fd < 0 || lseek(m_fd, 0, SEEK_END) < 0)
            return false;
        const std::string line = Line(e);
        return write(m_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    bool Sync() { return m_fd >= 0 && fdatasync(m_fd) == 0; }
    std::vector<ENTRY> Read()
    {
        std::vector<ENTRY> entries;
        if (m_fd < 0)
            return entries;
        std::string text;
        char buf[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(m_fd, buf, sizeof(buf), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            text.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        std::size_t start = 0;
        for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
            ENTRY e;
            if (ParseLine(text.substr(start, nl - start), e))
                entries.push_back(std::move(e));
            start = nl + 1;
        }
        return entries;
    }
    void Write(const std::vector<ENTRY>& entries)
    {
        if (m_fd < 0)
            return;
        std::string text;
        for (const ENTRY& e : entries)
            text += Line(e);
        // Written over the old text before it is cut: a kill between the two leaves every
        // entry still meant (and some old ones, whose files are gone or not ours).
        if (pwrite(m_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
            ftruncate(m_fd, static_cast<off_t>(text.size())) != 0) {
            // Entries lost here only leave their files for the user.
        }
    }
    void Remove(const std::string& path, dev_t dev, ino_t ino)
    {
        std::vector<ENTRY> entries = Read();
        const std::size_t before = entries.size();
        std::erase_if(entries, [&](const ENTRY& e) {
            return e.path == path && e.dev == dev && e.ino == ino && e.host == ThisHost() && e.boot == ThisBoot();
        });
        if (entries.size() != before)
            Write(entries);
    }

private:
    int m_fd = -1;
};

ENTRY Entry(const std::string& path, dev_t dev, ino_t ino)
{
    ENTRY e;
    e.host = ThisHost();
    e.boot = ThisBoot();
    e.dev = dev;
    e.ino = ino;
    e.path = path;
    return e;
}

// A new file under a hidden name for `name` in folder, locked and recorded before anyone
// could find it there: a recorded file nobody holds is a leftover. Its descriptor, or -1
// with errno set.
int MakeHidden(const std::string& folder, const std::string& name, mode_t mode, std::string& hidden, struct stat& st)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        hidden = HiddenName(folder, name);
        if (hidden.empty())
            return -1;
        const int fd = open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (flock(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0) {
            const int e = errno;
            unlink(hidden.c_str());
            close(fd);
            errno = e;
            return -1;
        }
        CRecord(true).Add(Entry(hidden, st.st_dev, st.st_ino));
        return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

// ---- pending files ----

struct CPendingFile::STATE {
    int fd = -1;
    std::string path;    // what opens it while it is pending
    std::string hidden;  // its hidden name; empty when it has none
    std::string folder;  // where it was made
    std::string name;    // the name it was made for, without its folder
    std::string madeFor; // ... and with it, as it was given
    dev_t dev = 0;
    ino_t ino = 0;
};

namespace {

std::mutex g_pendingMutex;
std::map<std::string, std::weak_ptr<CPendingFile::STATE>>& Pending()
{
    static std::map<std::string, std::weak_ptr<CPendingFile::STATE>> pending;
    return pending;
}

}  // namespace

CPendingFile::CPendingFile() = default;
CPendingFile::~CPendingFile() { Discard(); }
CPendingFile::CPendingFile(CPendingFile&& other) noexcept : m_p(std::move(other.m_p)) {}
CPendingFile& CPendingFile::operator=(CPendingFile&& other) noexcept
{
    if (this != &other) {
        Discard();
        m_p = std::move(other.m_p);
    }
    return *this;
}

bool CPendingFile::IsOpen() const { return m_p && m_p->fd >= 0; }
int CPendingFile::Fd() const { return m_p ? m_p->fd : -1; }
const std::string& CPendingFile::Path() const
{
    static const std::string none;
    return m_p ? m_p->path : none;
}
bool CPendingFile::IsHidden() const { return m_p && !m_p->hidden.empty(); }

bool CPendingFile::Create(const std::string& name, mode_t mode, const std::string& folder)
{
    Discard();
    auto p = std::make_shared<STATE>();
    {
        std::lock_guard lock(g_pendingMutex);
        auto it = Pending().find(name);
        if (auto other = it == Pending().end() ? nullptr : it->second.lock()) {
            p->folder = other->folder;
            p->name = other->name;
            p->madeFor = other->madeFor;
        }
    }
    if (p->folder.empty()) {
        SplitPath(name, p->folder, p->name);
        p->madeFor = name;
    }
    if (!folder.empty())
        p->folder = folder;

    struct stat st {};
    if (!g_hiddenOnly) {
        const int fd = open(p->folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            // Writers open it by this path: without /proc it is no use.
            const std::string path = "/proc/self/fd/" + std::to_string(fd);
            struct stat byPath {};
            if (fstat(fd, &st) == 0 && stat(path.c_str(), &byPath) == 0 && SameFile(st, byPath)) {
                p->fd = fd;
                p->path = path;
            } else {
                close(fd);
            }
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
            return false;
        }
    }
    if (p->fd < 0) {
        p->fd = MakeHidden(p->folder, p->name, mode, p->hidden, st);
        if (p->fd < 0)
            return false;
        p->path = p->hidden;
    }
    p->dev = st.st_dev;
    p->ino = st.st_ino;
    {
        std::lock_guard lock(g_pendingMutex);
        Pending()[p->path] = p;
    }
    m_p = std::move(p);
    return true;
}

namespace {

// Gives the pending file in p the name dest, replacing whatever has it. An unnamed file
// passes through a recorded, locked hidden name, as there is no call that replaces a
// name with an unnamed file.
bool NameOver(CPendingFile::STATE& p, const std::string& dest)
{
    if (!p.hidden.empty()) {
        if (std::rename(p.hidden.c_str(), dest.c_str()) != 0)
            return false;
        CRecord().Remove(p.hidden, p.dev, p.ino);
        return true;
    }
    if (flock(p.fd, LOCK_EX) != 0)
        return false;
    std::string folder, name;
    SplitPath(dest, folder, name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string hidden = HiddenName(folder, p.name);
        if (hidden.empty())
            return false;
        CRecord(true).Add(Entry(hidden, p.dev, p.ino));
        if (linkat(AT_FDCWD, p.path.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int e = errno;
            CRecord().Remove(hidden, p.dev, p.ino);
            if (e == EEXIST)
                continue;
            errno = e;
            return false;
        }
        const bool renamed = std::rename(hidden.c_str(), dest.c_str()) == 0;
        const int e = errno;
        if (!renamed)
            unlink(hidden.c_str());
        CRecord().Remove(hidden, p.dev, p.ino);
        errno = e;
        return renamed;
    }
    errno = EEXIST;
    return false;
}

// Forgets p as pending; its descriptor is closed unless it went elsewhere.
void Release(CPendingFile::STATE& p)
{
    {
        std::lock_guard lock(g_pendingMutex);
        Pending().erase(p.path);
    }
    if (p.fd >= 0)
        close(p.fd);
    p.fd = -1;
}

}  // namespace

PLACE_RESULT CPendingFile::Place(const std::string& target)
{
    if (!IsOpen()) {
        errno = EBADF;
        return PLACE_RESULT::FAILED;
    }
    STATE& p = *m_p;
    if (p.hidden.empty()) {
        // A second name fails when the name is taken, whatever took it.
        if (linkat(AT_FDCWD, p.path.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return errno == EEXIST ? PLACE_RESULT::EXISTS : PLACE_RESULT::FAILED;
        Release(p);
        m_p.reset();
        return PLACE_RESULT::PLACED;
    }
    bool placed = renameat2(AT_FDCWD, p.hidden.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
    if (!placed) {
        if (errno == EEXIST)
            return PLACE_RESULT::EXISTS;
        if (errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
            return PLACE_RESULT::FAILED;
        // A file system without the flag: a second link fails as well when the name is taken.
        if (link(p.hidden.c_str(), target.c_str()) == 0) {
            unlink(p.hidden.c_str());
            placed = true;
        } else if (errno == EEXIST) {
            return PLACE_RESULT::EXISTS;
        } else if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) {
            return PLACE_RESULT::FAILED;
        }
    }
    if (!placed) {
        // Nor links (vfat, some FUSE): a look just before the rename is the best left.
        struct stat st {};
        if (lstat(target.c_str(), &st) == 0)
            return PLACE_RESULT::EXISTS;
        if (std::rename(p.hidden.c_str(), target.c_str()) != 0)
            return PLACE_RESULT::FAILED;
    }
    CRecord().Remove(p.hidden, p.dev, p.ino);
    Release(p);
    m_p.reset();
    return PLACE_RESULT::PLACED;
}

bool CPendingFile::Replace(const std::string& target)
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    STATE& p = *m_p;
    std::shared_ptr<STATE> other;
    {
        std::lock_guard lock(g_pendingMutex);
        auto it = Pending().find(target);
        if (it != Pending().end())
            other = it->second.lock();
    }
    if (!other || other == m_p) {
        if (!NameOver(p, target))
            return false;
        Release(p);
        m_p.reset();
        return true;
    }
    // A pending file rewritten (an output given its tags): it takes this content under
    // its own descriptor number and path, so whoever opens it by its path reads the new.
    if (!other->hidden.empty()) {
        CRecord(true).Add(Entry(other->hidden, p.dev, p.ino));
        if (!NameOver(p, other->hidden)) {
            const int e = errno;
            CRecord().Remove(other->hidden, p.dev, p.ino);
            errno = e;
            return false;
        }
        CRecord().Remove(other->hidden, other->dev, other->ino);
    } else if (!p.hidden.empty()) {
        unlink(p.hidden.c_str());
        CRecord().Remove(p.hidden, p.dev, p.ino);
    }
    if (dup3(p.fd, other->fd, O_CLOEXEC) < 0)
        return false;
    other->dev = p.dev;
    other->ino = p.ino;
    Release(p);
    m_p.reset();
    return true;
}

bool CPendingFile::Discard()
{
    if (!IsOpen()) {
        m_p.reset();
        return false;
    }
    STATE& p = *m_p;
    if (!p.hidden.empty()) {
        struct stat st {};
        // Only while the hidden name still is this file.
        if (lstat(p.hidden.c_str(), &st) == 0 && st.st_dev == p.dev && st.st_ino == p.ino)
            unlink(p.hidden.c_str());
        CRecord().Remove(p.hidden, p.dev, p.ino);
    }
    Release(p);
    m_p.reset();
    return true;
}

bool CPendingFile::Move(const std::string& name)
{
    struct stat st {};
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    if (fstat(Fd(), &st) != 0)
        return false;
    CPendingFile copy;
    if (!copy.Create(name, st.st_mode & 07777))
        return false;
    int err = CopyFileData(Fd(), copy.Fd(), st.st_size);
    // The copy keeps the mode whatever the umask, and is on disk before it takes a name.
    if (err == 0 && (fchmod(copy.Fd(), st.st_mode & 07777) != 0 || fsync(copy.Fd()) != 0))
        err = errno;
    if (err != 0) {
        copy.Discard();
        errno = err;
        return false;
    }
    *this = std::move(copy);
    return true;
}

int CopyFileData(int from, int to, off_t size)
{
    constexpr std::size_t kBlock = 1 << 20;
    std::vector<char> buffer(std::min<std::size_t>(kBlock, static_cast<std::size_t>(std::max<off_t>(size, 1))));
    for (off_t at = 0; at < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(buffer.size())));
        const ssize_t got = pread(from, buffer.data(), want, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0 ? EIO : errno;
        for (ssize_t done = 0; done < got;) {
            const ssize_t w = pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done), at + done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return w == 0 ? ENOSPC : errno;
            done += w;
        }
        at += got;
    }
    return 0;
}

bool IsPendingFile(const std::string& path)
{
    std::lock_guard lock(g_pendingMutex);
    auto it = Pending().find(path);
    return it != Pending().end() && !it->second.expired();
}

std::string PendingFileName(const std::string& path)
{
    std::lock_guard lock(g_pendingMutex);
    auto it = Pending().find(path);
    auto p = it == Pending().end() ? nullptr : it->second.lock();
    return p ? p->madeFor : std::string();
}

bool ParseHiddenFileName(const std::string& name, pid_t& pid)
{
    if (name.size() < 2 || name[0] != '.')
        return false;
    const std::size_t at = name.rfind(kMark);
    if (at == std::string::npos || at == 0)
        return false;
    std::size_t i = at + std::char_traits<char>::length(kMark);
    long long value = 0;
    const std::size_t digits = i;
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

namespace {

// Whether files in folder keep their inode numbers. FAT and exFAT make them up as files
// are read, and a FUSE file system may number a file anew each time the kernel looks it
// up, so there a file that is evicted and read again has another number.
bool KeepsInodeNumbers(const std::string& folder)
{
    constexpr long kMsdos = 0x4d44, kExfat = 0x2011BAB0, kFuse = 0x65735546;
    struct statfs fs {};
    if (statfs(folder.c_str(), &fs) != 0)
        return true;
    return fs.f_type != kMsdos && fs.f_type != kExfat && fs.f_type != kFuse;
}

// Whether st is still the file an entry noted as dev and ino. Devices may be numbered
// anew at each boot, and where inode numbers do not last only the entry's name tells.
bool StillTheFile(dev_t dev, ino_t ino, const struct stat& st, bool sameBoot, bool keepsNumbers)
{
    return !keepsNumbers || (st.st_ino == ino && (!sameBoot || st.st_dev == dev));
}

// The file at path, which lstat found as st, opened and locked when nobody else holds it
// (a run or an edit still writing it does); -1 otherwise. held is its status.
int OpenUnheld(const std::string& path, const struct stat& st, struct stat& held)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (fstat(fd, &held) == 0 && SameFile(held, st) && flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    close(fd);
    return -1;
}

// Puts size bytes of old content (open as from) back into the file open as to, with the
// modification time it had. 0, or the system's error.
int PutBack(int from, int to, off_t size, std::int64_t mtime)
{
    int err = CopyFileData(from, to, size);
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime / 1000000000), static_cast<long>(mtime % 1000000000)}};
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        --times[1].tv_sec;
    }
    if (!err && (ftruncate(to, size) != 0 || futimens(to, times) != 0 || fsync(to) != 0))
        err = errno;
    return err;
}

// A backup whose writer is gone: its content goes back into its target where the write
// into it was cut, and the backup goes. True when the entry is done with (the backup
// gone); false leaves both for the user: the target was changed or moved since, or
// someone still holds the backup.
bool SettleBackup(const ENTRY& e, const std::function<bool(const std::string&)>& spare)
{
    struct stat st {};
    if (lstat(e.path.c_str(), &st) != 0)
        return errno == ENOENT;
    std::string folder, name, targetFolder, targetName;
    SplitPath(e.path, folder, name);
    SplitPath(e.target, targetFolder, targetName);
    pid_t pid = 0;
    const bool sameBoot = e.boot == ThisBoot();
    if (!S_ISREG(st.st_mode) || !ParseHiddenFileName(name, pid) || st.st_size != e.oldSize ||
        !StillTheFile(e.dev, e.ino, st, sameBoot, KeepsInodeNumbers(folder)) || (spare && spare(e.target)))
        return false;
    const bool targetKeepsNumbers = KeepsInodeNumbers(targetFolder);
    struct stat held {};
    const int from = OpenUnheld(e.path, st, held);
    if (from < 0)
        return false;
    // The target as the cut write leaves it: the same file, a size between its old and its
    // new one (room may be reserved a block at a time), and its old time or one from the
    // write on. Anything else is a change of the user's, which stays.
    const auto fits = [&](const struct stat& s) {
        const std::int64_t mtime = Nanoseconds(s.st_mtim);
        return S_ISREG(s.st_mode) && StillTheFile(e.targetDev, e.targetIno, s, sameBoot, targetKeepsNumbers) &&
               s.st_size >= std::min(e.oldSize, e.newSize) && s.st_size <= std::max(e.oldSize, e.newSize) &&
               (mtime == e.oldMtime || mtime >= e.start);
    };
    bool done = false;
    struct stat t {};
    if (lstat(e.target.c_str(), &t) == 0 && fits(t)) {
        const int to = open(e.target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        struct stat opened {};
        if (to >= 0 && fstat(to, &opened) == 0 && SameFile(opened, t) &&
            PutBack(from, to, static_cast<off_t>(e.oldSize), e.oldMtime) == 0)
            done = lstat(e.path.c_str(), &st) != 0 || !SameFile(held, st) || unlink(e.path.c_str()) == 0;
        if (to >= 0)
            close(to);
    }
    close(from);
    return done;
}

// Settles the backups among entries that `pick` picks (SettleBackup): the paths of those
// done with; the paths of all other backups go into kept.
std::set<std::string> SettleBackups(const std::vector<ENTRY>& entries, const std::function<bool(const ENTRY&)>& pick,
                                    const std::function<bool(const std::string&)>& spare, std::set<std::string>& kept)
{
    std::set<std::string> settled;
    for (const ENTRY& e : entries) {
        if (!e.IsBackup())
            continue;
        if (e.host == ThisHost() && pick(e) && SettleBackup(e, spare))
            settled.insert(e.path);
        else
            kept.insert(e.path);
    }
    return settled;
}

}  // namespace

int SettleCutWrites()
{
    CRecord record;
    std::vector<ENTRY> entries = record.Read();
    std::set<std::string> kept;
    const std::set<std::string> settled = SettleBackups(entries, [](const ENTRY&) { return true; }, {}, kept);
    if (!settled.empty()) {
        std::erase_if(entries, [&](const ENTRY& e) { return settled.count(e.path) > 0; });
        record.Write(entries);
    }
    return static_cast<int>(settled.size());
}

int RemoveLeftoverFiles(const std::string& folder, const std::function<bool(const std::string&)>& spare)
{
    struct stat where {};
    if (stat(folder.empty() ? "." : folder.c_str(), &where) != 0)
        return 0;
    const bool keepsNumbers = KeepsInodeNumbers(folder.empty() ? "." : folder);
    const auto inFolder = [&](const std::string& path) {
        std::string parent, name;
        SplitPath(path, parent, name);
        struct stat in {};
        return stat(parent.c_str(), &in) == 0 && SameFile(in, where);
    };
    CRecord record;
    std::vector<ENTRY> entries = record.Read();
    const std::size_t before = entries.size();
    int removed = 0;
    // Backups first: a backup is no leftover while its target may need it, wherever it is.
    std::set<std::string> backups;
    const std::set<std::string> settled = SettleBackups(
        entries, [&](const ENTRY& e) { return inFolder(e.path) || inFolder(e.target); }, spare, backups);
    std::erase_if(entries, [&](const ENTRY& e) {
        if (settled.count(e.path))
            return true;
        if (e.host != ThisHost() || backups.count(e.path) || !inFolder(e.path))
            return false;
        struct stat st {};
        if (lstat(e.path.c_str(), &st) != 0)
            return errno == ENOENT;  // gone: nothing left to find
        // A lock or an inode means something only on the boot that made it.
        if (e.boot != ThisBoot())
            return false;
        if (keepsNumbers && (st.st_dev != e.dev || st.st_ino != e.ino))
            return true;  // the name is another file now: ours is gone
        std::string parent, name;
        SplitPath(e.path, parent, name);
        pid_t pid = 0;
        if (!S_ISREG(st.st_mode) || !ParseHiddenFileName(name, pid) || (spare && spare(e.path)))
            return false;
        struct stat held {};
        const int fd = OpenUnheld(e.path, st, held);
        if (fd < 0)
            return false;
        bool gone = false;
        if (lstat(e.path.c_str(), &st) == 0 && SameFile(held, st))
            gone = unlink(e.path.c_str()) == 0;
        close(fd);
        removed += gone ? 1 : 0;
        return gone;
    });
    if (entries.size() != before)
        record.Write(entries);
    return removed + static_cast<int>(settled.size());
}

// ---- backups of files written in place ----

CFileBackup::~CFileBackup() { Leave(); }

bool CFileBackup::Keep(int fd, const std::string& target, const std::string& folder, off_t newSize)
{
    Leave();
    struct stat was {};
    if (fstat(fd, &was) != 0)
        return false;
    std::string targetFolder, name;
    SplitPath(target, targetFolder, name);
    struct stat st {};
    std::string hidden;
    const int copy = MakeHidden(folder, name, 0600, hidden, st);
    if (copy < 0)
        return false;
    int err = CopyFileData(fd, copy, was.st_size);
    if (!err && fsync(copy) != 0)
        err = errno;
    if (!err) {
        // Recorded as a backup only once it is whole and on disk, and before the target
        // is touched: the next sweep then finds either a leftover or a backup to put back.
        ENTRY e = Entry(hidden, st.st_dev, st.st_ino);
        e.target = target;
        e.targetDev = was.st_dev;
        e.targetIno = was.st_ino;
        e.oldSize = was.st_size;
        e.newSize = newSize;
        e.oldMtime = Nanoseconds(was.st_mtim);
        // The clock the kernel stamps files with: every later write is stamped no earlier.
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        e.start = Nanoseconds(now);
        CRecord record(true);
        if (!record.Add(e) || !record.Sync())
            err = errno ? errno : EIO;
    }
    if (err) {
        unlink(hidden.c_str());
        CRecord().Remove(hidden, st.st_dev, st.st_ino);
        close(copy);
        errno = err;
        return false;
    }
    m_fd = copy;
    m_path = hidden;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_size = was.st_size;
    m_mtime = Nanoseconds(was.st_mtim);
    return true;
}

void CFileBackup::Drop()
{
    if (m_fd < 0)
        return;
    // The file before its entry: a kill between the two leaves an entry of a file gone.
    struct stat st {};
    if (lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
        unlink(m_path.c_str());
    CRecord().Remove(m_path, m_dev, m_ino);
    Leave();
}

bool CFileBackup::Restore(int fd)
{
    if (m_fd < 0)
        return false;
    const int err = PutBack(m_fd, fd, m_size, m_mtime);
    if (err) {
        Leave();
        errno = err;
        return false;
    }
    Drop();
    return true;
}

void CFileBackup::Leave()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void CLeftoverSweep::Clean(const std::string& folder)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_done.insert(folder).second)
            return;
    }
    RemoveLeftoverFiles(folder, m_spare);
}

void UseHiddenPendingFiles(bool hidden) { g_hiddenOnly = hidden; }
