#include "platform/mac/ApeFileWriter.h"

#include "platform/mac/ApeFormat.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ape {

namespace {

void PutLE16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLE32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    PutLE16(out, v & 0xFFFF);
    PutLE16(out, v >> 16);
}

bool WriteAll(std::FILE* f, const void* data, std::size_t bytes)
{
    return bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes;
}

std::uint64_t HeadBytes(std::uint32_t seekEntries)
{
    return kDescriptorBytes + kHeaderBytes + 4ull * seekEntries;
}

}  // namespace

CFileWriter::~CFileWriter() { Close(); }

void CFileWriter::Close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

int CFileWriter::Start(const std::string& path, int channels, int bitsPerSample, int sampleRate,
                       std::int64_t expectedBytes, int level, std::uint32_t blocksPerFrame, unsigned helpers)
{
    if (m_file || m_pool)
        return kErrorBadParameter;
    if (channels < 1 || channels > 2 || (bitsPerSample != 8 && bitsPerSample != 16) || sampleRate <= 0)
        return kErrorUnsupportedFormat;
    if (!IsValidLevel(level))
        return kErrorBadParameter;

    m_path = path;
    m_channels = channels;
    m_bits = bitsPerSample;
    m_sampleRate = sampleRate;
    m_level = level;
    m_blockAlign = static_cast<std::uint32_t>(channels * bitsPerSample / 8);
    m_blocksPerFrame = blocksPerFrame ? blocksPerFrame : DefaultBlocksPerFrame(level);

    // Room for the seek table of the expected length; a wrong guess costs one
    // rewrite at the end, never a wrong file.
    std::uint64_t frameBytes = static_cast<std::uint64_t>(m_blocksPerFrame) * m_blockAlign;
    m_reservedFrames = 0;
    if (expectedBytes > 0) {
        std::uint64_t frames = (static_cast<std::uint64_t>(expectedBytes) + frameBytes - 1) / frameBytes;
        m_reservedFrames = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 1u << 20));
    }

    try {
        m_pcm.assign(frameBytes, 0);
        m_pool = std::make_unique<CFramePool>(level, channels, bitsPerSample, helpers);
    } catch (const std::bad_alloc&) {
        m_pool.reset();
        return kErrorMemory;
    }

    m_file = std::fopen(path.c_str(), "wb+");
    if (!m_file) {
        m_pool.reset();
        return kErrorWrite;
    }
    std::vector<std::uint8_t> placeholder(HeadBytes(m_reservedFrames), 0);
    if (!WriteAll(m_file, placeholder.data(), placeholder.size())) {
        // A start that failed leaves no file (of its own: a device stays); its reason stays in errno.
        int err = WriteFailed();
        struct stat st {};
        const bool regular = fstat(fileno(m_file), &st) == 0 && S_ISREG(st.st_mode);
        Close();
        m_pool.reset();
        if (regular) {
            std::error_code ec;
            std::filesystem::remove(m_path, ec);
        }
        errno = m_errno;
        return err;
    }
    return kErrorNone;
}

int CFileWriter::AddData(const void* data, std::size_t bytes)
{
    if (!m_file || !m_pool)
        return kErrorNotStarted;
    if (m_failed) {
        errno = m_errno;
        return kErrorWrite;
    }
    const auto* in = static_cast<const std::uint8_t*>(data);
    while (bytes > 0) {
        std::size_t n = std::min(bytes, m_pcm.size() - m_pcmUsed);
        std::memcpy(m_pcm.data() + m_pcmUsed, in, n);
        m_pcmUsed += n;
        in += n;
        bytes -= n;
        if (m_pcmUsed == m_pcm.size()) {
            if (int err = EncodeFrames(false))
                return err;
        }
    }
    return kErrorNone;
}

// Hands what the PCM buffer holds to the pool: a whole frame, or at the end the last
// whole blocks (a trailing partial block cannot be stored and is dropped). Then writes
// the frames that are done, in order; at the end all of them.
int CFileWriter::EncodeFrames(bool flush)
{
    std::uint32_t blocks = static_cast<std::uint32_t>(m_pcmUsed / m_blockAlign);
    if (blocks > 0 && (flush || blocks == m_blocksPerFrame)) {
        try {
            std::size_t size = m_pcm.size();
            m_pool->Submit(std::move(m_pcm), blocks);
            m_pcm = m_pool->TakeBuffer();
            m_pcm.resize(size);
        } catch (const std::bad_alloc&) {
            m_failed = true;
            return kErrorMemory;
        }
        m_finalFrameBlocks = blocks;
        m_pcmUsed = 0;
    }
    return WriteReadyFrames(flush);
}

int CFileWriter::WriteReadyFrames(bool all)
{
    for (;;) {
        bool ok = true;
        bool wait = all || m_pool->Queued() >= m_pool->Limit();
        if (!m_pool->TakeOldest(m_frame, wait, ok))
            return kErrorNone;
        if (!ok) {
            m_failed = true;
            return kErrorMemory;
        }
        m_frameOffsets.push_back(m_audioBytes);
        if (!WriteAll(m_file, m_frame.data(), m_frame.size()))
            return WriteFailed();
        m_audioBytes += m_frame.size();
    }
}

int CFileWriter::WriteHeaders(std::FILE* f) const
{
    const auto frames = static_cast<std::uint32_t>(m_frameOffsets.size());
    const std::uint64_t head = HeadBytes(frames);
    if (head + m_audioBytes > std::numeric_limits<std::uint32_t>::max())
        return kErrorWrite;  // seek table entries are 32-bit file offsets

    std::vector<std::uint8_t> h;
    h.reserve(head);
    h.insert(h.end(), {'M', 'A', 'C', ' '});
    PutLE16(h, kFileVersion);
    PutLE16(h, 0);
    PutLE32(h, kDescriptorBytes);
    PutLE32(h, kHeaderBytes);
    PutLE32(h, frames * 4);
    PutLE32(h, 0);  // no stored WAV header
    PutLE32(h, static_cast<std::uint32_t>(m_audioBytes));
    PutLE32(h, static_cast<std::uint32_t>(m_audioBytes >> 32));
    PutLE32(h, 0);  // no WAV tail
    h.resize(h.size() + 16, 0);  // MD5 left empty: nothing is verified against it

    PutLE16(h, static_cast<std::uint32_t>(m_level));
    PutLE16(h, kFlagCreateWavHeader);
    PutLE32(h, m_blocksPerFrame);
    PutLE32(h, frames ? m_finalFrameBlocks : 0);
    PutLE32(h, frames);
    PutLE16(h, static_cast<std::uint32_t>(m_bits));
    PutLE16(h, static_cast<std::uint32_t>(m_channels));
    PutLE32(h, static_cast<std::uint32_t>(m_sampleRate));

    for (std::uint64_t offset : m_frameOffsets)
        PutLE32(h, static_cast<std::uint32_t>(head + offset));
    return WriteAll(f, h.data(), h.size()) ? kErrorNone : kErrorWrite;
}

// The reserved seek table did not match the frame count: move the audio data within
// the file to where a table of the right size ends. The file stays the one that was
// opened, so a path that names an open file without a folder entry works as well.
int CFileWriter::MoveAudioForExactTable()
{
    const int fd = fileno(m_file);
    const auto from = static_cast<off_t>(HeadBytes(m_reservedFrames));
    const auto to = static_cast<off_t>(HeadBytes(static_cast<std::uint32_t>(m_frameOffsets.size())));
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(m_audioBytes, 1 << 20)));
    // Towards the end the last chunk moves first, towards the start the first, so no
    // chunk is overwritten before it moved.
    std::uint64_t done = 0;
    while (done < m_audioBytes) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m_audioBytes - done, chunk.size()));
        const auto at = static_cast<off_t>(to > from ? m_audioBytes - done - n : done);
        if (pread(fd, chunk.data(), n, from + at) != static_cast<ssize_t>(n))
            return kErrorRead;
        if (pwrite(fd, chunk.data(), n, to + at) != static_cast<ssize_t>(n))
            return WriteFailed();
        done += n;
    }
    if (to < from && ftruncate(fd, to + static_cast<off_t>(m_audioBytes)) != 0)
        return WriteFailed();
    if (std::fseek(m_file, 0, SEEK_SET) != 0)
        return WriteFailed();
    return WriteHeaders(m_file);
}

int CFileWriter::Finish()
{
    if (!m_file || !m_pool)
        return kErrorNotStarted;
    errno = m_errno;
    int err = m_failed ? kErrorWrite : EncodeFrames(true);
    if (!err) {
        if (std::fflush(m_file) != 0)
            err = kErrorWrite;
        else if (m_frameOffsets.size() != m_reservedFrames)
            err = MoveAudioForExactTable();
        else if (std::fseek(m_file, 0, SEEK_SET) != 0)
            err = kErrorWrite;
        else
            err = WriteHeaders(m_file);
    }
    if (err == kErrorWrite && m_errno == 0)
        m_errno = errno != 0 ? errno : EIO;
    errno = 0;
    if (std::fclose(m_file) != 0 && !err) {
        err = kErrorWrite;
        m_errno = errno != 0 ? errno : EIO;
    }
    m_file = nullptr;
    m_pool.reset();
    if (err == kErrorWrite)
        errno = m_errno;
    return err;
}

int CFileWriter::WriteFailed()
{
    m_failed = true;
    if (m_errno == 0)
        m_errno = errno != 0 ? errno : EIO;
    return kErrorWrite;
}

}  // namespace ape
