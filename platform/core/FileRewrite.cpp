#include "platform/core/FileRewrite.h"

#include "platform/core/TextFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The file path names, links followed; empty with errno set when there is none.
std::string RealPath(const std::string& path)
{
    if (IsPendingFile(path))
        return path;  // an output being made: its path leads to no name
    std::string real;
    if (char* r = realpath(path.c_str(), nullptr)) {
        real = r;
        std::free(r);
    }
    return real;
}

// The refusal for the resolved path (empty when it may be rewritten), with its status;
// err is the system's error behind a refusal. Called straight after RealPath.
std::string Check(const std::string& real, struct stat& st, int& err)
{
    err = real.empty() ? errno : 0;
    if (real.empty())
        return kRewriteCantOpen;
    if (stat(real.c_str(), &st) != 0) {
        err = errno;
        return kRewriteCantOpen;
    }
    if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return kRewriteCantOpen;
    }
    // Root passes access(), so a file without any write bit is refused by its mode too.
    if (access(real.c_str(), W_OK) != 0) {
        err = errno;
        return err == ENOENT ? kRewriteCantOpen : RewriteWriteError(err);
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        err = EACCES;
        return RewriteWriteError(err);
    }
    return {};
}

constexpr const char* kTaken = "Another file has taken its name";

// Another file now has the name of the one that was read.
std::string ReplacedError() { return std::string(kRewriteCantWrite) + " " + kTaken + "."; }

std::string Folder(const std::string& path) { return path.substr(0, std::max<std::size_t>(path.rfind('/'), 1)); }

// Where new content waits that cannot wait beside its target.
std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The extended attributes of one file: the path's (links not followed) or the open file's.
struct Attributes {
    const char* path;
    int fd;

    // False when they cannot be listed; a file system without them has none.
    bool Names(std::vector<std::string>& names) const
    {
        names.clear();
        std::vector<char> list;
        for (;;) {
            ssize_t n = fd >= 0 ? flistxattr(fd, nullptr, 0) : llistxattr(path, nullptr, 0);
            if (n <= 0)
                return n == 0 || errno == ENOTSUP;
            list.resize(static_cast<std::size_t>(n));
            n = fd >= 0 ? flistxattr(fd, list.data(), list.size()) : llistxattr(path, list.data(), list.size());
            if (n >= 0) {
                list.resize(static_cast<std::size_t>(n));
                break;
            }
            if (errno != ERANGE)  // ERANGE: the list grew meanwhile
                return false;
        }
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t length = strnlen(list.data() + at, list.size() - at);
            names.emplace_back(list.data() + at, length);
            at += length + 1;
        }
        return true;
    }

    bool Value(const std::string& name, std::string& value) const
    {
        for (;;) {
            ssize_t n = fd >= 0 ? fgetxattr(fd, name.c_str(), nullptr, 0) : lgetxattr(path, name.c_str(), nullptr, 0);
            if (n < 0)
                return false;
            value.resize(static_cast<std::size_t>(n));
            n = fd >= 0 ? fgetxattr(fd, name.c_str(), value.data(), value.size())
                        : lgetxattr(path, name.c_str(), value.data(), value.size());
            if (n >= 0) {
                value.resize(static_cast<std::size_t>(n));
                return true;
            }
            if (errno != ERANGE)
                return false;
        }
    }
};

// What a file system that keeps no owner or mode says to a change of them.
bool KeepsNoOwners(int err) { return err == ENOSYS || err == EOPNOTSUPP; }

std::atomic<int> g_stopAfter{0};

// Tests: whether a write into the file stops dead after this step.
bool StopsAfter(INPLACE_STEP step) { return g_stopAfter == static_cast<int>(step); }

}  // namespace

void StopInPlaceWritesAfter(INPLACE_STEP step) { g_stopAfter = static_cast<int>(step); }

std::string RewriteWriteError(int err) { return WithSystemReason(kRewriteCantWrite, err); }

bool IsRewriteMessage(const std::string& message)
{
    return message == kRewriteCantOpen || message.rfind(kRewriteCantWrite, 0) == 0;
}

std::string RewriteRefusal(const std::string& path)
{
    struct stat st {};
    int err = 0;
    return Check(RealPath(path), st, err);
}

CFileRewrite::~CFileRewrite() { Abandon(); }

bool CFileRewrite::Fail(const std::string& why, int err)
{
    m_error = why;
    m_errno = err;
    Abandon();
    return false;
}

bool CFileRewrite::FailWith(int err) { return Fail(RewriteWriteError(err), err); }

std::string CFileRewrite::Reason() const
{
    if (m_error.empty())
        return {};
    return m_errno ? std::strerror(m_errno) : kTaken;
}

bool CFileRewrite::Start(const std::string& path)
{
    Abandon();
    m_error.clear();
    m_errno = 0;
    m_inPlace = false;
    m_target = RealPath(path);
    struct stat st {};
    int err = 0;
    if (std::string refusal = Check(m_target, st, err); !refusal.empty())
        return Fail(refusal, err);
    m_size = st.st_size;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_uid = st.st_uid;
    m_gid = st.st_gid;
    m_mode = st.st_mode;
    m_links = st.st_nlink;
    // A folder the user may not write takes no new name; the file itself still may be
    // written. An output being written (a pending file) has its folder already.
    m_inPlace = !IsPendingFile(m_target) && access(Folder(m_target).c_str(), W_OK | X_OK) != 0;
    return true;
}

bool CFileRewrite::Begin(const std::string& path, CLeftoverSweep* sweep)
{
    if (!Start(path))
        return false;
    // What killed rewrites and runs left beside it goes before this adds its own, and a
    // write into a file there that a kill cut is undone; an output being made is in a
    // folder its run cleaned.
    if (!IsPendingFile(m_target)) {
        static CLeftoverSweep everyRewrite;
        (sweep ? *sweep : everyRewrite).Clean(Folder(m_target));
    }
    // Beside the target (a rename stays on its file system), private until it is whole.
    const bool made = m_inPlace ? m_temp.Create(m_target, 0600, TempFolder()) : m_temp.Create(m_target, 0600);
    if (!made)
        return FailWith(errno);
    m_fd = m_temp.Fd();
    return true;
}

bool CFileRewrite::Begin(const std::string& path, CPendingFile&& content)
{
    CPendingFile made = std::move(content);
    if (!Start(path))
        return false;
    if (!made.IsOpen())
        return FailWith(EBADF);
    m_temp = std::move(made);
    m_fd = m_temp.Fd();
    return true;
}

bool CFileRewrite::Write(const void* data, std::size_t size)
{
    if (m_fd < 0)
        return false;
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t w = ::write(m_fd, p, size);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            m_errno = w < 0 ? errno : ENOSPC;
            m_error = RewriteWriteError(m_errno);
            return false;
        }
        p += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

bool CFileRewrite::Commit()
{
    if (m_fd < 0)
        return m_error.empty() ? FailWith(EBADF) : Fail(m_error, m_errno);
    struct stat st {};
    if (fsync(m_fd) != 0 || fstat(m_fd, &st) != 0)
        return FailWith(errno);
    // Other names of the file keep sharing it.
    bool inPlace = m_inPlace || m_links > 1;
    const bool pending = IsPendingFile(m_target);
    for (bool moved = false;;) {
        if (!inPlace && !Dress(inPlace))
            return false;
        if (inPlace) {
            if (!CopyIntoTarget(st.st_size))
                return false;
            Abandon();
            return true;
        }
        // A pending file (an output being written) has no name another file could take.
        if (!pending) {
            struct stat now {};
            if (lstat(m_target.c_str(), &now) != 0) {
                const int e = errno;
                return Fail(e == ENOENT ? kRewriteCantOpen : RewriteWriteError(e), e);
            }
            if (!StillTarget(now))
                return Fail(ReplacedError(), 0);
        }
        if (m_temp.Replace(m_target)) {
            m_fd = -1;
            return true;
        }
        // Content written on another file system than the target's (reached through a
        // link, say) is copied beside the target, once.
        if (errno != EXDEV || moved || pending || !m_temp.Move(m_target))
            return FailWith(errno);
        moved = true;
        m_fd = m_temp.Fd();
    }
}

bool CFileRewrite::Dress(bool& inPlace)
{
    // An owner that cannot be handed on stays by writing into the file itself. A file
    // system without owners (FAT) has none to keep.
    if (fchown(m_fd, m_uid, m_gid) != 0 && !KeepsNoOwners(errno)) {
        if (errno != EPERM)
            return FailWith(errno);
        inPlace = true;
        return true;
    }
    // So do attributes (ACLs among them) the new file cannot be given. A pending file's
    // are those its folder gave it, as it gives them to the new one.
    if (!IsPendingFile(m_target) && !CopyAttributes()) {
        inPlace = true;
        return true;
    }
    // After the owner, as a change of owner clears the set-id bits; after the ACL, which
    // may clear the set-group-id bit.
    if (fchmod(m_fd, m_mode & 07777) != 0 && !KeepsNoOwners(errno))
        return FailWith(errno);
    return true;
}

bool CFileRewrite::StillTarget(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_dev == m_dev && st.st_ino == m_ino;
}

bool CFileRewrite::CopyAttributes()
{
    const Attributes target{m_target.c_str(), -1}, made{nullptr, m_fd};
    std::vector<std::string> names, madeNames;
    if (!target.Names(names) || !made.Names(madeNames))
        return false;
    std::string value, present;
    for (const std::string& name : names) {
        if (!target.Value(name, value)) {
            if (errno == ENODATA)
                continue;  // removed meanwhile
            return false;
        }
        // What the new file already has is left alone: it may not be settable.
        if (made.Value(name, present) && present == value)
            continue;
        if (fsetxattr(m_fd, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    // The new file may have taken attributes of its own, such as the folder's default ACL.
    for (const std::string& name : madeNames) {
        if (std::find(names.begin(), names.end(), name) == names.end() && fremovexattr(m_fd, name.c_str()) != 0 &&
            errno != ENODATA)
            return false;
    }
    return true;
}

bool CFileRewrite::CopyIntoTarget(off_t size)
{
    // Read too: its old content is kept aside before it is written.
    const int out = open(m_target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0) {
        const int e = errno;
        if (e == ELOOP)
            return Fail(ReplacedError(), 0);  // a link took its name
        return Fail(e == ENOENT ? kRewriteCantOpen : RewriteWriteError(e), e);
    }
    struct stat st {};
    if (fstat(out, &st) != 0 || !StillTarget(st)) {
        close(out);
        return Fail(ReplacedError(), 0);
    }
    // The old content is kept aside first: a write cut short here, even by a kill, is
    // undone from it.
    CFileBackup backup;
    if (!backup.Keep(out, m_target, m_inPlace ? TempFolder() : Folder(m_target), size)) {
        const int e = errno;
        close(out);
        return FailWith(e);
    }
    const auto stopped = [&](INPLACE_STEP step) {
        if (!StopsAfter(step))
            return false;
        backup.Leave();
        close(out);
        return true;
    };
    if (stopped(INPLACE_STEP::KEPT))
        return Fail("stopped", EINTR);
    // The room for a longer content is taken first: a full disk then changes nothing.
    if (size > st.st_size) {
        const int e = posix_fallocate(out, st.st_size, size - st.st_size);
        if (e != 0) {
            if (!backup.Restore(out)) {
                // The copy stays for the next sweep to put back.
            }
            close(out);
            return FailWith(e);
        }
    }
    if (stopped(INPLACE_STEP::RESERVED))
        return Fail("stopped", EINTR);
    if (StopsAfter(INPLACE_STEP::HALF)) {
        CopyFileData(m_fd, out, size / 2);
        stopped(INPLACE_STEP::HALF);
        return Fail("stopped", EINTR);
    }
    int error = CopyFileData(m_fd, out, size);
    if (!error && (ftruncate(out, size) != 0 || fsync(out) != 0))
        error = errno;
    if (!error && stopped(INPLACE_STEP::SYNCED))
        return Fail("stopped", EINTR);
    if (error) {
        if (!backup.Restore(out)) {
            // The copy stays for the next sweep to put back.
        }
    } else {
        backup.Drop();
    }
    if (close(out) != 0 && !error)
        error = errno;
    if (error)
        return FailWith(error);
    return true;
}

void CFileRewrite::Abandon()
{
    m_fd = -1;  // the pending file's own
    m_temp.Discard();
}
