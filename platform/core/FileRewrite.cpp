#include "platform/core/FileRewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kCopyBlock = 1 << 20;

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

// The refusal for the resolved path, with its status when it may be rewritten.
const char* Check(const std::string& real, struct stat& st)
{
    if (real.empty() || stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return kRewriteCantOpen;
    // Root passes access(), so a file without any write bit is refused by its mode too.
    if (access(real.c_str(), W_OK) != 0)
        return errno == ENOENT ? kRewriteCantOpen : kRewriteCantWrite;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return kRewriteCantWrite;
    return nullptr;
}

bool WriteAllAt(int fd, const char* p, std::size_t n, off_t at)
{
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        p += w;
        at += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

const char* RewriteRefusal(const std::string& path)
{
    struct stat st {};
    return Check(RealPath(path), st);
}

CFileRewrite::~CFileRewrite() { Abandon(); }

bool CFileRewrite::Fail(const std::string& why)
{
    m_error = why;
    Abandon();
    return false;
}

bool CFileRewrite::Begin(const std::string& path)
{
    Abandon();
    m_error.clear();
    m_target = RealPath(path);
    struct stat st {};
    if (const char* refusal = Check(m_target, st))
        return Fail(refusal);
    m_size = st.st_size;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_uid = st.st_uid;
    m_gid = st.st_gid;
    m_mode = st.st_mode;
    m_links = st.st_nlink;

    // Beside the target (a rename stays on its file system), unnamed or hidden, so a
    // killed edit leaves nothing or a leftover that is cleaned up later.
    if (!m_temp.Create(m_target, 0600))  // private until it is complete
        return Fail(std::strerror(errno));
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
            m_error = std::strerror(w < 0 ? errno : ENOSPC);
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
        return Fail(m_error.empty() ? kRewriteCantWrite : m_error);
    struct stat st {};
    if (fsync(m_fd) != 0 || fstat(m_fd, &st) != 0)
        return Fail(std::strerror(errno));
    // Other names of the file keep sharing it, and an owner that cannot be handed on
    // stays by writing into the file itself.
    bool inPlace = m_links > 1;
    if (!inPlace && fchown(m_fd, m_uid, m_gid) != 0) {
        if (errno != EPERM)
            return Fail(std::strerror(errno));
        inPlace = true;
    }
    if (inPlace) {
        if (!CopyIntoTarget(st.st_size))
            return false;
        Abandon();
        return true;
    }
    // After the owner: a change of owner clears the set-id bits.
    if (fchmod(m_fd, m_mode & 07777) != 0)
        return Fail(std::strerror(errno));
    if (!m_temp.Replace(m_target))
        return Fail(std::strerror(errno));
    m_fd = -1;
    return true;
}

bool CFileRewrite::CopyIntoTarget(off_t size)
{
    const int out = open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0)
        return Fail(errno == ENOENT ? kRewriteCantOpen : kRewriteCantWrite);
    struct stat st {};
    if (fstat(out, &st) != 0 || st.st_dev != m_dev || st.st_ino != m_ino) {
        close(out);
        return Fail("the file changed while its tags were written");
    }
    // The room for a longer content is taken first: a full disk then changes nothing.
    if (size > st.st_size) {
        const int e = posix_fallocate(out, st.st_size, size - st.st_size);
        if (e != 0) {
            if (ftruncate(out, st.st_size) != 0) {
                // The file keeps its content; only reserved space may remain.
            }
            close(out);
            return Fail(std::strerror(e));
        }
    }
    std::vector<char> buffer(kCopyBlock);
    int error = 0;
    for (off_t at = 0; !error && at < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(kCopyBlock)));
        ssize_t got = pread(m_fd, buffer.data(), want, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || !WriteAllAt(out, buffer.data(), static_cast<std::size_t>(got), at))
            error = got == 0 || errno == 0 ? EIO : errno;
        else
            at += got;
    }
    if (!error && (ftruncate(out, size) != 0 || fsync(out) != 0))
        error = errno;
    if (close(out) != 0 && !error)
        error = errno;
    if (error)
        return Fail(std::strerror(error));
    return true;
}

void CFileRewrite::Abandon()
{
    m_fd = -1;
    m_temp.Discard();
}
