// RIFF chunk access over POSIX files: descend into, create and ascend out of chunks,
// and read, write and seek inside them. Writes go straight to the file (nothing is
// buffered here), so every failure is seen by the call that causes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

using FOURCC = std::uint32_t;

constexpr FOURCC MakeFourCC(const char (&id)[5])
{
    return static_cast<FOURCC>(static_cast<unsigned char>(id[0])) |
           static_cast<FOURCC>(static_cast<unsigned char>(id[1])) << 8 |
           static_cast<FOURCC>(static_cast<unsigned char>(id[2])) << 16 |
           static_cast<FOURCC>(static_cast<unsigned char>(id[3])) << 24;
}

enum class RiffError {
    None,
    AccessDenied,
    SharingViolation,  // another open holds the file exclusively, or we want it exclusively
    NetworkError,
    TooManyOpenFiles,
    InvalidFile,       // not something that can be opened as a file (directory, FIFO, device)
    FileNotFound,
    PathNotFound,
    CannotSeek,
    CannotRead,
    CannotWrite,
    ChunkNotFound,
    TooLarge,          // a chunk size that does not fit the 32-bit size field
    Other,
};

// The error an open reports for the errno of a failed system call.
RiffError RiffErrorFromErrno(int err);

struct RIFF_CHUNK {
    FOURCC ckid = 0;
    std::uint32_t cksize = 0;
    FOURCC fccType = 0;           // form type of RIFF and LIST chunks
    std::int64_t dataOffset = 0;  // file position of the data (for RIFF and LIST: of the form type)
    bool created = false;         // made by CreateChunk: Ascend writes its size
};

enum class RiffMode {
    Read,    // shared: fails only while a writer holds the file
    Create,  // creates or empties the file and holds it exclusively while open
};

enum class RiffFind {
    Any,    // the next chunk, whatever it is
    Chunk,  // the next chunk whose ckid is ck.ckid
    Riff,   // the next RIFF chunk whose form type is ck.fccType
};

class CRiffFile {
public:
    CRiffFile() = default;
    ~CRiffFile();  // closes without finishing any chunk
    CRiffFile(const CRiffFile&) = delete;
    CRiffFile& operator=(const CRiffFile&) = delete;

    RiffError Open(const std::string& path, RiffMode mode);
    // The system's error number of the last failed Open (0 when it was not the system's).
    int OpenErrno() const { return m_openErrno; }
    bool IsOpen() const { return m_fd >= 0; }
    // True when the open file is a regular file (not a device).
    bool IsRegular() const { return m_regular; }
    // Closing a written file reports CannotWrite when the system reports a lost write.
    RiffError Close();

    // Reads chunk headers from the current position until one matches; with a parent,
    // only inside the parent's data. On success the position is at the chunk's data
    // (after the form type of a RIFF or LIST chunk).
    RiffError Descend(RIFF_CHUNK& ck, const RIFF_CHUNK* parent, RiffFind find);
    // Leaves a chunk: a created one gets its pad byte and size written; the position
    // moves to the end of the chunk (after any pad byte).
    RiffError Ascend(RIFF_CHUNK& ck);
    // Writes a chunk header at the current position: ck.ckid and ck.cksize, or with
    // riff "RIFF", ck.cksize and ck.fccType.
    RiffError CreateChunk(RIFF_CHUNK& ck, bool riff);

    // Bytes read (fewer only at the end of the file), or -1 on a failure.
    std::int64_t Read(void* buffer, std::size_t size);
    RiffError Write(const void* data, std::size_t size);
    // The new position, or -1 on a failure. whence is SEEK_SET, SEEK_CUR or SEEK_END.
    std::int64_t Seek(std::int64_t offset, int whence);
    std::int64_t Tell() { return Seek(0, SEEK_CUR); }

private:
    int m_fd = -1;
    int m_openErrno = 0;
    bool m_regular = false;
    bool m_writing = false;
};
