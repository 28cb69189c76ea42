/*
 * Walks and builds RIFF files chunk by chunk through a POSIX descriptor, with the file position as
 * the shared cursor. Open locks the file and, for a writer, empties it. Descend moves from header
 * to header, while CreateChunk writes a header whose size Ascend fills in once the data is there.
 * Chunks nest, so an inner chunk must be left with Ascend before its outer one, because the outer
 * size is measured from the position reached. Read, Write and Seek report failure while no file is
 * open.
 */
#include "platform/riff/RiffFile.h"

#include "platform/core/PendingFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first letter sits in the lowest byte, so PutLe32 puts the letters into the file in reading
// order.
constexpr FOURCC kRiff = MakeFourCC("RIFF");
constexpr FOURCC kList = MakeFourCC("LIST");

// Shifting makes the result independent of the host's byte order: 0x01020304 is stored as 04 03 02
// 01.
void PutLe32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t GetLe32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool HasFormType(FOURCC id) { return id == kRiff || id == kList; }

// A blocking open of a FIFO would hang: open without blocking, then restore it.
bool MakeBlocking(int fd)
{
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and a
    // single bit is cleared.
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

RiffError RiffErrorFromErrno(int err)
{
    switch (err) {
    case 0:
        return RiffError::None;
    case EACCES:
    case EPERM:
    case EROFS:
        return RiffError::AccessDenied;
    case EWOULDBLOCK:
    case ETXTBSY:
    case EBUSY:
        return RiffError::SharingViolation;
    case EMFILE:
    case ENFILE:
        return RiffError::TooManyOpenFiles;
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ETIMEDOUT:
    case ESTALE:
    case ENOLINK:
    case ECOMM:
    case EREMOTEIO:
        return RiffError::NetworkError;
    case EISDIR:
    // Also the answer to a non-blocking, write-only open of a FIFO that nobody reads.
    case ENXIO:
    case ENODEV:
        return RiffError::InvalidFile;
    case ENOENT:
        return RiffError::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return RiffError::PathNotFound;
    default:
        return RiffError::Other;
    }
}

// The result of this close is dropped; a writer that needs to know about a lost write calls Close
// first.
CRiffFile::~CRiffFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

RiffError CRiffFile::Open(const std::string& path, RiffMode mode)
{
    if (m_fd >= 0)
        Close();
    const bool create = mode == RiffMode::Create;
    // O_TRUNC is left out because the open itself must not empty a file that another holder has
    // locked; ftruncate does it after the lock check.
    int flags = (create ? O_WRONLY | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    m_openErrno = 0;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        m_openErrno = errno;
        return RiffErrorFromErrno(m_openErrno);
    }

    auto fail = [fd](RiffError e) {
        ::close(fd);
        return e;
    };
    // Reads errno before fail closes the descriptor, since close may change it.
    auto failErrno = [this, &fail]() {
        m_openErrno = errno;
        return fail(RiffErrorFromErrno(m_openErrno));
    };
    struct stat st;
    if (fstat(fd, &st) != 0)
        return failErrno();
    const bool regular = S_ISREG(st.st_mode);
    // Readers take regular files only; a writer may also feed a character device.
    if (!regular && (!create || !S_ISCHR(st.st_mode)))
        return fail(RiffError::InvalidFile);
    if (regular) {
        // A writer holds its file alone (an exclusive advisory lock, readers share theirs),
        // so a file being converted cannot be emptied by a writer that targets it. A pending
        // output of ours is nobody else's and is held already (a hidden one by its lock).
        if (!IsPendingFile(path) && flock(fd, (create ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            return fail(RiffError::SharingViolation);
        // An empty file is left alone: ext4 flushes a truncated file's data when it is closed.
        if (create && st.st_size > 0 && ftruncate(fd, 0) != 0)
            return failErrno();
    }
    if (!MakeBlocking(fd))
        return failErrno();
    // Set after the last check, so a failed Open leaves the object closed.
    m_fd = fd;
    m_regular = regular;
    m_writing = create;
    return RiffError::None;
}

RiffError CRiffFile::Close()
{
    if (m_fd < 0)
        return RiffError::None;
    int r = ::close(m_fd);
    int err = errno;
    // Forgotten whatever close returned, so neither a second Close nor the destructor can close a
    // number the system has since reused.
    m_fd = -1;
    // After EINTR the descriptor is gone on Linux; nothing was lost.
    if (r != 0 && err != EINTR)
        return m_writing ? RiffError::CannotWrite : RiffError::Other;
    return RiffError::None;
}

std::int64_t CRiffFile::Read(void* buffer, std::size_t size)
{
    if (m_fd < 0)
        return -1;
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // One read may deliver less than asked, so it repeats until the buffer is full or the file
    // ends. A failure after some bytes still gives -1, with the position already moved.
    while (done < size) {
        ssize_t r = ::read(m_fd, p + done, size - done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(done);
}

RiffError CRiffFile::Write(const void* data, std::size_t size)
{
    if (m_fd < 0)
        return RiffError::Other;
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    // The system may take just a part of the data; the rest is offered again from where it
    // stopped. After a failure the part already taken stays written.
    while (done < size) {
        ssize_t r = ::write(m_fd, p + done, size - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (r == 0)
                errno = ENOSPC;  // nothing taken: no room
            return RiffError::CannotWrite;
        }
        done += static_cast<std::size_t>(r);
    }
    return RiffError::None;
}

std::int64_t CRiffFile::Seek(std::int64_t offset, int whence)
{
    if (m_fd < 0)
        return -1;
    off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

RiffError CRiffFile::Descend(RIFF_CHUNK& ck, const RIFF_CHUNK* parent, RiffFind find)
{
    // Kept apart because ck is both question and answer: it is overwritten on a match and keeps
    // the caller's values on failure.
    const FOURCC wantId = ck.ckid, wantType = ck.fccType;
    const std::int64_t end = parent ? parent->dataOffset + parent->cksize : INT64_MAX;
    std::int64_t pos = Tell();
    if (pos < 0)
        return RiffError::CannotSeek;
    for (;;) {
        // A header needs 8 bytes before the parent's end: with data at 8 and size 100 the end is
        // 108, so position 100 is still tried and 101 is not.
        if (pos > end - 8)
            return RiffError::ChunkNotFound;
        unsigned char header[12];
        std::int64_t n = Read(header, 8);
        if (n < 0)
            return RiffError::CannotRead;
        if (n < 8)
            return RiffError::ChunkNotFound;
        RIFF_CHUNK found;
        found.ckid = GetLe32(header);
        found.cksize = GetLe32(header + 4);
        found.dataOffset = pos + 8;
        if (HasFormType(found.ckid)) {
            // The form type belongs to the chunk's data, so dataOffset stays in front of it and
            // cksize counts it.
            n = Read(header + 8, 4);
            if (n < 0)
                return RiffError::CannotRead;
            if (n < 4)
                return RiffError::ChunkNotFound;
            found.fccType = GetLe32(header + 8);
        }
        bool match = find == RiffFind::Any || (find == RiffFind::Chunk && found.ckid == wantId) ||
                     (find == RiffFind::Riff && found.ckid == kRiff && found.fccType == wantType);
        if (match) {
            ck = found;
            return RiffError::None;
        }
        // Every step moves forward by at least the header, so the search ends.
        pos = found.dataOffset + found.cksize + (found.cksize & 1);
        // Jumps over the whole chunk without searching chunks nested in it: a header at 12 with
        // size 5 has its data at 20 and the next header at 20 + 5 + 1 = 26.
        if (Seek(pos, SEEK_SET) < 0)
            return RiffError::CannotSeek;
    }
}

RiffError CRiffFile::Ascend(RIFF_CHUNK& ck)
{
    if (m_fd < 0)
        return RiffError::Other;
    if (!ck.created) {
        std::int64_t end = ck.dataOffset + ck.cksize + (ck.cksize & 1);
        return Seek(end, SEEK_SET) < 0 ? RiffError::CannotSeek : RiffError::None;
    }
    // The position on entry is taken as the end of the data, so a caller that has seeked back must
    // return there first.
    std::int64_t pos = Tell();
    if (pos < 0)
        return RiffError::CannotSeek;
    std::int64_t size = pos - ck.dataOffset;
    if (size < 0)
        return RiffError::CannotSeek;
    if (size > 0xFFFFFFFFLL)
        return RiffError::TooLarge;
    // Chunks are padded to an even length, but the pad is not counted: 5 bytes of data store size
    // 5 and end 6 bytes after dataOffset.
    if (size & 1) {
        const unsigned char pad = 0;
        if (Write(&pad, 1) != RiffError::None)
            return RiffError::CannotWrite;
        ++pos;
    }
    unsigned char le[4];
    PutLe32(le, static_cast<std::uint32_t>(size));
    // The size field is the 4 bytes just before the data; afterwards the position returns to the
    // end so that the next chunk can follow.
    if (Seek(ck.dataOffset - 4, SEEK_SET) < 0)
        return RiffError::CannotSeek;
    if (Write(le, 4) != RiffError::None)
        return RiffError::CannotWrite;
    if (Seek(pos, SEEK_SET) < 0)
        return RiffError::CannotSeek;
    ck.cksize = static_cast<std::uint32_t>(size);
    // From here the chunk counts as finished: another Ascend just seeks to its end and does not
    // measure again.
    ck.created = false;
    return RiffError::None;
}

RiffError CRiffFile::CreateChunk(RIFF_CHUNK& ck, bool riff)
{
    if (m_fd < 0)
        return RiffError::Other;
    if (riff)
        ck.ckid = kRiff;
    std::int64_t pos = Tell();
    if (pos < 0)
        return RiffError::CannotSeek;
    unsigned char header[12];
    PutLe32(header, ck.ckid);
    // A provisional size, which Ascend replaces with the measured one.
    PutLe32(header + 4, ck.cksize);
    std::size_t size = 8;
    if (HasFormType(ck.ckid)) {
        PutLe32(header + 8, ck.fccType);
        size = 12;
    }
    if (Write(header, size) != RiffError::None)
        return RiffError::CannotWrite;
    ck.dataOffset = pos + 8;
    ck.created = true;
    return RiffError::None;
}
