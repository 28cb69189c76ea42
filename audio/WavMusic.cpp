#include "audio/WavMusic.h"

#include "platform/core/Process.h"
#include "platform/core/TextFormat.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace {

constexpr FOURCC kWave = MakeFourCC("WAVE");
constexpr FOURCC kFmt = MakeFourCC("fmt ");
constexpr FOURCC kData = MakeFourCC("data");
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::uint32_t kFormatBytes = 18;     // the format record we write
constexpr std::uint32_t kExtensibleBytes = 40;  // the most we read: the extensible record
// The extensible record's sub-format after its leading format code: the tail shared by
// every sub-format that stands for a classic format tag.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A program writing to a pipe cannot go back to fill in the sizes: it leaves this mark,
// and the chunk runs to the end of the file.
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;

const char kBadFormat[] = "Unsupported WaveFormat: sample rate, channels or bits per sample.";
const char kTooLarge[] = "The wave file cannot grow past 4 GB; the rest is not written.";

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t Le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void PutLe32(unsigned char* p, std::uint32_t v)
{
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

// Widths the sample converter handles; zero values would divide the length by zero.
bool UsableFormat(std::int64_t rate, std::int64_t channels, std::int64_t bits)
{
    return rate > 0 && rate <= INT32_MAX && channels > 0 && bits > 0 && bits <= 32 && bits % 8 == 0;
}

// The format code of a format record of `size` bytes: an extensible record gives its
// sub-format's code, or 0 when the sub-format is not one of the classic codes.
std::uint16_t FormatCode(const unsigned char* fmt, std::uint32_t size)
{
    const std::uint16_t tag = Le16(fmt);
    if (tag != kFormatExtensible)
        return tag;
    if (size < kExtensibleBytes || Le16(fmt + 16) < kExtensibleBytes - kFormatBytes ||
        std::memcmp(fmt + 26, kSubFormatTail, sizeof kSubFormatTail) != 0)
        return 0;
    return Le16(fmt + 24);
}

}  // namespace

CWavMusic::CWavMusic(const char* path) : CMusic(path) {}

CWavMusic::~CWavMusic()
{
    m_bCancel = 1;
    JoinReadThread();
}

void CWavMusic::JoinReadThread()
{
    if (!m_thread.joinable())
        return;
    // The thread's last act is the target's CloseWriter; if that deletes this reader,
    // the thread touches nothing of it afterwards.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

bool CWavMusic::Fail(const char* message)
{
    ShowMusicError(message);
    m_hmmio.Close();
    return false;
}

void CWavMusic::ReportOpenError(RiffError e, bool creating)
{
    const int err = m_hmmio.OpenErrno();
    switch (e) {
    case RiffError::AccessDenied:
        ShowMusicError("The file is protected and cannot be opened.");
        break;
    case RiffError::SharingViolation:
        ShowMusicError("The file is being used by another application and is unavailable.");
        break;
    case RiffError::NetworkError:
        ShowMusicError("The network is not responding to the request to open a remote file.");
        break;
    case RiffError::TooManyOpenFiles:
        ShowMusicError("The number of files simultaneously open is at a maximum level. "
                       "The system has run out of available file handles.");
        break;
    case RiffError::InvalidFile:
        ShowMusicError("Invalid File Error");
        break;
    case RiffError::FileNotFound:
        ShowMusicError(creating ? "The folder of the file does not exist." : "The file does not exist.");
        break;
    default:
        // The system's own (English) description says more than "unknown".
        if (const char* why = err ? strerrordesc_np(err) : nullptr)
            ShowMusicError((std::string("mmioOpen failed, ") + why).c_str());
        else
            ShowMusicError("mmioOpen failed, Unknown Error");
        break;
    }
}

void CWavMusic::ReportCreateError(RiffError e, const char* chunk)
{
    std::string text;
    if (e == RiffError::CannotSeek)
        text = "Unable to determine offset of the data portion of the chunk. ";
    else if (e == RiffError::CannotWrite)
        text = "Unable to write the chunk header. ";
    else
        text = "mmioCreateChunk failed. ";
    ShowMusicError((text + chunk).c_str());
}

bool CWavMusic::FindChunk(RIFF_CHUNK& ck, const RIFF_CHUNK* parent, RiffFind find, const char* id)
{
    RiffError e = m_hmmio.Descend(ck, parent, find);
    if (e == RiffError::None)
        return true;
    std::string text = e == RiffError::ChunkNotFound ? std::string("Can''t find ") + id + " riff/chunk!"
                                                     : std::string("mmioDescend FindRiff/chunk ") + id + " failed!";
    return Fail(text.c_str());
}

bool CWavMusic::OpenForReading()
{
    RiffError e = m_hmmio.Open(m_strPath, RiffMode::Read);
    if (e != RiffError::None) {
        ReportOpenError(e, false);
        return false;
    }
    m_ckRiff = RIFF_CHUNK{};
    m_ckRiff.fccType = kWave;
    if (!FindChunk(m_ckRiff, nullptr, RiffFind::Riff, "WAVE"))
        return false;
    // A RIFF size never filled in (0) says nothing: the chunks inside are searched to the
    // end of the file, as with the unknown-length mark.
    if (m_ckRiff.cksize == 0)
        m_ckRiff.cksize = kUnknownSize;
    return true;
}

bool CWavMusic::FindData()
{
    m_ckData = RIFF_CHUNK{};
    m_ckData.ckid = kData;
    if (!FindChunk(m_ckData, &m_ckRiff, RiffFind::Chunk, "data"))
        return false;
    const std::int64_t at = m_hmmio.Tell();
    const std::int64_t end = m_hmmio.Seek(0, SEEK_END);
    if (at < 0 || end < 0 || m_hmmio.Seek(at, SEEK_SET) != at)
        return Fail("mmioSeek failed.");
    const std::int64_t held = std::max<std::int64_t>(0, end - m_ckData.dataOffset);
    m_llDataBytes = m_ckData.cksize == kUnknownSize ? held : m_ckData.cksize;
    m_llDataHeld = std::min(held, m_llDataBytes);
    return true;
}

bool CWavMusic::GetMusicInfo()
{
    if (!OpenForReading())
        return false;
    m_ckData = RIFF_CHUNK{};
    m_ckData.ckid = kFmt;
    if (!FindChunk(m_ckData, &m_ckRiff, RiffFind::Chunk, "fmt "))
        return false;

    unsigned char fmt[kExtensibleBytes] = {};
    const std::uint32_t want = std::min(m_ckData.cksize, kExtensibleBytes);
    if (m_hmmio.Read(fmt, want) != static_cast<std::int64_t>(want))
        return Fail("Can''t get wave format !");
    // Moves over the rest of the chunk and its pad byte.
    if (m_hmmio.Ascend(m_ckData) != RiffError::None)
        return Fail("mmioDescend FindRiff/chunk data failed!");

    if (!FindData())
        return false;

    const std::int64_t channels = Le16(fmt + 2);
    const std::int64_t rate = Le32(fmt + 4);
    // Samples of 12 or 20 bits sit in 16- or 24-bit containers, read at the container's width.
    const std::int64_t stored = Le16(fmt + 14);
    const std::int64_t bits = (stored + 7) / 8 * 8;
    if (FormatCode(fmt, want) != kFormatPcm)
        return Fail("Not PCM Format.");
    if (!UsableFormat(rate, channels, bits))
        return Fail(kBadFormat);

    MUSIC_FORMAT& f = m_music.format;
    f.nBitsPerSample = static_cast<std::int32_t>(bits);
    f.nBitrate = static_cast<std::int32_t>(std::min<std::int64_t>(channels * rate * bits / 1024, INT32_MAX));
    f.nChannels = static_cast<std::int32_t>(channels);
    f.llLengthMs = MulDiv64(m_llDataBytes, 8000, rate * channels * bits);
    f.nSampleRate = static_cast<std::int32_t>(rate);
    f.llStartMs = 0;
    f.llConvertMs = f.llLengthMs;
    m_hmmio.Close();
    return true;
}

bool CWavMusic::StartConvert(CMusic* writer)
{
    JoinReadThread();
    const MUSIC_FORMAT& f = m_music.format;
    if (!writer)
        return false;
    if (!UsableFormat(f.nSampleRate, f.nChannels, f.nBitsPerSample)) {
        ShowMusicError(kBadFormat);
        return false;
    }
    if (!OpenForReading() || !FindData())
        return false;

    m_pTarget = writer;
    m_bCancel = 0;
    m_buffer.resize(kBlockBytes);
    try {
        m_thread = std::thread(&CWavMusic::ReadThread, this);
    } catch (const std::system_error&) {
        NoteThreadRefused();
        return Fail("Unable to start the read thread.");
    }
    return true;
}

bool CWavMusic::CancelConvert()
{
    m_bCancel = 1;
    return true;
}

void CWavMusic::ReadThread()
{
    const MUSIC_FORMAT& f = m_music.format;
    const std::int64_t frame = static_cast<std::int64_t>(f.nChannels) * (f.nBitsPerSample / 8);
    // Whole frames only, and nothing past the data chunk: later chunks are not samples.
    std::int64_t remaining = m_llDataBytes - m_llDataBytes % frame;
    bool ok = true;
    bool refused = false;

    if (f.llStartMs > 0) {
        std::int64_t skip = GetStartOffsetBytes();
        skip -= skip % frame;
        if (m_hmmio.Seek(skip, SEEK_CUR) < 0) {
            ShowMusicError("mmioSeek failed.");
            ok = false;
        }
        remaining = std::max<std::int64_t>(0, remaining - skip);
    }
    // A range that ends before the file does stops at its end: the writer would stop
    // only after the block that crosses it, taking in some of what follows.
    if (f.llConvertMs > 0 && f.llStartMs + f.llConvertMs < f.llLengthMs) {
        std::int64_t want = MulDiv64(f.llConvertMs, static_cast<std::int64_t>(f.nSampleRate) * f.nChannels * f.nBitsPerSample, 8000);
        remaining = std::min(remaining, want - want % frame);
    }

    const std::int64_t block = static_cast<std::int64_t>(kBlockBytes) - static_cast<std::int64_t>(kBlockBytes) % frame;
    const int dstBits = m_pTarget->m_music.format.nBitsPerSample;
    while (ok && !m_bCancel && remaining > 0) {
        std::int64_t n = m_hmmio.Read(m_buffer.data(), static_cast<std::size_t>(std::min(block, remaining)));
        if (n < 0)
            ShowReadError("mmioRead Failed. " + std::string(std::strerror(errno)));
        n -= n > 0 ? n % frame : 0;  // a file cut inside a frame
        if (n <= 0)
            break;
        remaining -= n;
        if (!ConvertAndWrite(m_buffer.data(), static_cast<int>(n), m_pTarget, f.nBitsPerSample, dstBits)) {
            refused = true;
            break;
        }
    }
    // A file cut short: its data chunk announces more than it holds.
    if (ok && !refused && !m_bCancel && remaining > 0 && m_llDataHeld < m_llDataBytes)
        ShowReadError(FormatText("Decoding error (the data chunk announces %lld bytes, the file holds %lld), the file "
                                 "is probably damaged.",
                                 static_cast<long long>(m_llDataBytes), static_cast<long long>(m_llDataHeld)));
    m_hmmio.Close();
    CMusic* target = m_pTarget;
    target->CloseWriter();  // last use of this object on this thread
}

void CWavMusic::FailWriter()
{
    const bool remove = m_hmmio.IsRegular();
    m_hmmio.Close();
    if (remove)
        std::remove(m_strPath.c_str());  // a failed writer leaves no output
}

bool CWavMusic::InitWriter()
{
    if (m_hmmio.IsOpen())
        m_hmmio.Close();
    m_bFull = false;
    m_out.clear();
    m_out.reserve(kFlushBytes);
    m_llEnd = -1;
    RiffError e = m_hmmio.Open(m_strPath, RiffMode::Create);
    if (e != RiffError::None) {
        ReportOpenError(e, true);
        return false;
    }

    m_ckRiff = RIFF_CHUNK{};
    m_ckRiff.fccType = kWave;
    if ((e = m_hmmio.CreateChunk(m_ckRiff, true)) != RiffError::None) {
        ReportCreateError(e, "WAVE");
        FailWriter();
        return false;
    }

    m_ckData = RIFF_CHUNK{};
    m_ckData.ckid = kFmt;
    m_ckData.cksize = kFormatBytes;
    if ((e = m_hmmio.CreateChunk(m_ckData, false)) != RiffError::None) {
        ReportCreateError(e, "fmt");
        FailWriter();
        return false;
    }
    const MUSIC_FORMAT& f = m_music.format;
    unsigned char fmt[kFormatBytes];
    PutLe16(fmt, kFormatPcm);
    PutLe16(fmt + 2, static_cast<std::uint32_t>(f.nChannels));
    PutLe32(fmt + 4, static_cast<std::uint32_t>(f.nSampleRate));
    PutLe32(fmt + 8, static_cast<std::uint32_t>(static_cast<std::int64_t>(f.nChannels) * f.nSampleRate * f.nBitsPerSample / 8));
    PutLe16(fmt + 12, static_cast<std::uint32_t>(f.nChannels * 2));  // writers always receive 16-bit samples
    PutLe16(fmt + 14, static_cast<std::uint32_t>(f.nBitsPerSample));
    PutLe16(fmt + 16, kFormatBytes);
    if (m_hmmio.Write(fmt, sizeof fmt) != RiffError::None) {
        ShowMusicError("Write WaveFormat Failed.");
        FailWriter();
        return false;
    }
    if ((e = m_hmmio.Ascend(m_ckData)) != RiffError::None) {
        ShowMusicError(e == RiffError::CannotSeek
                           ? "There was an error while seeking to the end of the chunk. Write WaveFormat"
                           : "The contents of the buffer could not be written to disk. Write WaveFormat");
        FailWriter();
        return false;
    }

    m_ckData = RIFF_CHUNK{};
    m_ckData.ckid = kData;
    if ((e = m_hmmio.CreateChunk(m_ckData, false)) != RiffError::None) {
        ReportCreateError(e, "data");
        FailWriter();
        return false;
    }
    WatchOutput();
    StartProgress();
    return true;
}

bool CWavMusic::WriteSamples(const void* data, std::uint64_t bytes)
{
    if (!m_hmmio.IsOpen()) {
        ShowMusicError("Must InitWriter before WriteSamples.");
        return false;
    }
    BeforeWrite();
    if (m_bFull || m_bWriteFailed)
        return false;  // the first failure ended the output; it said why
    if (m_llEnd < 0) {
        m_llEnd = m_hmmio.Tell();
        if (m_llEnd < 0) {
            ShowWriteError("mmioWrite Failed.");
            return false;
        }
    }
    // Sizes are 32-bit: a joined output must not wrap them.
    if (static_cast<std::uint64_t>(m_llEnd - m_ckData.dataOffset) + bytes > kMaxDataBytes) {
        m_bFull = true;
        ShowWriteError(kTooLarge);
        return false;
    }
    // Decoders hand over a few kilobytes at a time: one system call per block would cost
    // more than the copy into the collection.
    if (m_out.size() + bytes > kFlushBytes && !Flush())
        return false;
    if (bytes >= kFlushBytes) {
        if (m_hmmio.Write(data, static_cast<std::size_t>(bytes)) != RiffError::None) {
            ShowWriteError("mmioWrite Failed.", errno);
            return false;
        }
    } else {
        const auto* p = static_cast<const unsigned char*>(data);
        m_out.insert(m_out.end(), p, p + bytes);
    }
    m_llEnd += static_cast<std::int64_t>(bytes);
    return UpdateProgress(bytes);
}

bool CWavMusic::Flush()
{
    if (m_out.empty())
        return true;
    const RiffError e = m_hmmio.Write(m_out.data(), m_out.size());
    const int err = errno;
    m_out.clear();
    if (e != RiffError::None) {
        ShowWriteError("mmioWrite Failed.", err);
        return false;
    }
    return true;
}

CMusic::CloseResult CWavMusic::CloseOutput()
{
    if (!m_hmmio.IsOpen()) {
        ShowMusicError("Must InitWriter before CloseWriter.");
        return CloseResult::Failed;
    }
    // Every source of a joined output is in the file when its job ends. (A failed write
    // dropped what it held: nothing is tried twice.)
    const bool flushed = Flush();
    if (!m_bFinalize)
        return flushed ? CloseResult::Done : CloseResult::Failed;
    // Both sizes, then the pad byte after odd data, reach the file before it is closed;
    // a failure is reported, and the source still ends with its one finished message.
    std::string failure;
    const char* chunk = "data";
    RiffError e = m_hmmio.Ascend(m_ckData);
    if (e == RiffError::None) {
        chunk = "WAVE";
        e = m_hmmio.Ascend(m_ckRiff);
    }
    if (e == RiffError::CannotSeek)
        failure = std::string("There was an error while seeking to the end of the chunk. ") + chunk;
    else if (e == RiffError::TooLarge)
        failure = kTooLarge;
    else if (e != RiffError::None)
        failure = std::string("The contents of the buffer could not be written to disk. ") + chunk;
    if (m_hmmio.Close() != RiffError::None && failure.empty())
        failure = "The contents of the buffer could not be written to disk. WAVE";
    if (!failure.empty())
        ShowWriteError(failure.c_str());
    CompleteWriter();
    return failure.empty() ? CloseResult::Done : CloseResult::Failed;
}
