/*
 * Turns an APE file into PCM for another CMusic, or compresses PCM into a new APE file, through
 * function tables filled from a library loaded at run time. As a source, StartConvert opens the
 * decompressor and starts DecodeThread, which pushes blocks into the writer, frees the
 * decompressor and closes the writer itself. As a writer, the object needs InitWriter first, then
 * WriteSamples, then CloseOutput; a set m_hCompress marks an output in progress. m_nStop carries a
 * cancel to the decoding thread.
 */
#include "audio/ApeMusic.h"

#include "audio/RangeEnd.h"
#include "platform/core/Process.h"
#include "platform/core/TextFormat.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <vector>

// InitWriter reads this when it starts an encoder, so a change reaches only outputs begun later.
// Zero is not one of the levels: a default or checked value has to be stored first.
std::int32_t g_nApeLevel = 0;

void SetDefaultApeEncConfig() { g_nApeLevel = COMPRESSION_LEVEL_NORMAL; }

void CheckApeEncConfig(std::int32_t& level)
{
    // The remainder test rejects values between the steps: 2500 lies in the range but leaves 500
    // and becomes the default, while 4000 passes.
    if (level < COMPRESSION_LEVEL_FAST || level > COMPRESSION_LEVEL_INSANE || level % 1000 != 0)
        level = COMPRESSION_LEVEL_NORMAL;
}

namespace {

constexpr int kBlocksPerRead = 1024;
constexpr int kWriteError = 1001;  // the library's code for a failed write; errno says why

template <typename Fn>
bool Resolve(MAC_MODULE module, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(MacGetProcAddress(module, name));
    return fn != nullptr;
}

}  // namespace

CApeMusic::CApeMusic(const char* path) : CMusic(path) {}

// The thread uses this object and the writer, so it is stopped and joined before the members go
// away, and the writer must still exist then. The decompressor needs no release here because the
// thread frees it.
CApeMusic::~CApeMusic()
{
    m_nStop = 1;
    if (m_thread.joinable())
        m_thread.join();
    if (m_hCompress)
        m_compress.Destroy(m_hCompress);  // an unfinished output is closed; the run removes it
}

// Loads the library once per object; failures are silent (the caller just sees FALSE).
bool CApeMusic::LoadMacLibrary()
{
    if (m_bLibraryLoaded)
        return true;
    MAC_MODULE module = MacLoadLibrary(MAC_LIBRARY_NAME);
    if (!module)
        return false;
    decltype(&GetInterfaceCompatibility) compatibility = nullptr;
    // The chain stops at the first failure: the compatibility function is resolved before it is
    // called, and a library that does not answer 0 is turned down before its operations are looked
    // up.
    bool ok = Resolve(module, "GetInterfaceCompatibility", compatibility) &&
              compatibility(MAC_INTERFACE_VERSION, 1, 0) == 0 &&
              Resolve(module, "c_APEDecompress_Create", m_decompress.Create) &&
              Resolve(module, "c_APEDecompress_Destroy", m_decompress.Destroy) &&
              Resolve(module, "c_APEDecompress_GetData", m_decompress.GetData) &&
              Resolve(module, "c_APEDecompress_Seek", m_decompress.Seek) &&
              Resolve(module, "c_APEDecompress_GetInfo", m_decompress.GetInfo) &&
              Resolve(module, "c_APECompress_Create", m_compress.Create) &&
              Resolve(module, "c_APECompress_Destroy", m_compress.Destroy) &&
              Resolve(module, "c_APECompress_Start", m_compress.Start) &&
              Resolve(module, "c_APECompress_AddData", m_compress.AddData) &&
              Resolve(module, "c_APECompress_Finish", m_compress.Finish);
    if (!ok) {
        MacFreeLibrary(module);
        // Pointers already resolved lead into the library just released. m_bLibraryLoaded stays
        // false, so the next call tries again.
        m_decompress = {};
        m_compress = {};
        return false;
    }
    m_bLibraryLoaded = true;
    return true;
}

// On success the caller must see that m_hDecompress is destroyed: GetMusicInfo does it itself,
// StartConvert leaves it to the thread.
bool CApeMusic::OpenDecompressor()
{
    int error = 0;
    m_hDecompress = m_decompress.Create(m_strPath.c_str(), &error);
    if (!m_hDecompress) {
        ShowMusicError(FormatText("Error opening APE file (error code: %d)\r\n", error).c_str());
        return false;
    }
    return true;
}

bool CApeMusic::GetMusicInfo()
{
    if (!LoadMacLibrary() || !OpenDecompressor())
        return false;
    MUSIC_FORMAT& f = m_music.format;
    f.nSampleRate = static_cast<std::int32_t>(m_decompress.GetInfo(m_hDecompress, APE_INFO_SAMPLE_RATE, 0, 0));
    f.nChannels = static_cast<std::int32_t>(m_decompress.GetInfo(m_hDecompress, APE_INFO_CHANNELS, 0, 0));
    f.nBitsPerSample = static_cast<std::int32_t>(m_decompress.GetInfo(m_hDecompress, APE_INFO_BITS_PER_SAMPLE, 0, 0));
    f.nBitrate = static_cast<std::int32_t>(m_decompress.GetInfo(m_hDecompress, APE_INFO_AVERAGE_BITRATE, 0, 0));
    f.llLengthMs = static_cast<std::int64_t>(m_decompress.GetInfo(m_hDecompress, APE_INFO_LENGTH_MS, 0, 0));
    f.llStartMs = 0;
    f.llConvertMs = f.llLengthMs;
    m_decompress.Destroy(m_hDecompress);
    m_hDecompress = nullptr;
    return true;
}

bool CApeMusic::GetMusicTag() { return LoadMacLibrary(); }

bool CApeMusic::SetMusicTag() { return LoadMacLibrary(); }

// True means only that the thread was started; the end of the conversion reaches the writer
// through CloseWriter.
bool CApeMusic::StartConvert(CMusic* writer)
{
    if (!LoadMacLibrary())
        return false;
    if (m_thread.joinable())
        m_thread.join();  // a finished earlier run
    if (!OpenDecompressor())
        return false;
    m_pWriter = writer;
    // Cleared before the thread exists: a flag left by a cancelled run would end the new one
    // before its first block.
    m_nStop = 0;
    try {
        m_thread = std::thread([this] { DecodeThread(); });
    } catch (const std::system_error&) {
        NoteThreadRefused();
        // No thread will free the decompressor on this path.
        m_decompress.Destroy(m_hDecompress);
        m_hDecompress = nullptr;
        ShowMusicError("Can't start the decoding thread.");
        return false;
    }
    return true;
}

bool CApeMusic::CancelConvert()
{
    if (!LoadMacLibrary())
        return false;
    // Does not wait: DecodeThread looks at the flag between blocks and still closes the writer.
    m_nStop = 1;
    return true;
}

bool CApeMusic::DecodeThread()
{
    const auto blockAlign = static_cast<std::int64_t>(m_decompress.GetInfo(m_hDecompress, APE_INFO_BLOCK_ALIGN, 0, 0));
    const auto totalBlocks =
        static_cast<std::int64_t>(m_decompress.GetInfo(m_hDecompress, APE_DECOMPRESS_TOTAL_BLOCKS, 0, 0));
    const int srcBits = static_cast<int>(m_decompress.GetInfo(m_hDecompress, APE_INFO_BITS_PER_SAMPLE, 0, 0));
    // Writers take 16-bit PCM unless their record says otherwise; 8- and 24-bit
    // files are converted on the way.
    const int dstBits = m_pWriter->m_music.format.nBitsPerSample > 0 ? m_pWriter->m_music.format.nBitsPerSample : 16;

    if (blockAlign > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(blockAlign) * kBlocksPerRead);
        // Rounds down to a whole block: with 4-byte blocks, an offset of 176402 bytes gives block
        // 44100.
        const std::int64_t startBlock = GetStartOffsetBytes() / blockAlign;
        // A start at or past the end has nothing to deliver.
        bool run = startBlock < totalBlocks;
        if (run && startBlock > 0 && m_decompress.Seek(m_hDecompress, static_cast<std::intptr_t>(startBlock)) != 0) {
            ShowReadError("APE Seek failed.\r\n");
            run = false;
        }
        const int rate = static_cast<int>(m_decompress.GetInfo(m_hDecompress, APE_INFO_SAMPLE_RATE, 0, 0));
        CRangeEnd end(RangeLengthMs(m_music.format), rate);
        while (run && !m_nStop && !end.Reached()) {
            std::intptr_t blocks = 0;
            if (m_decompress.GetData(m_hDecompress, buffer.data(), kBlocksPerRead, &blocks) != 0) {
                ShowReadError("Decompression error (continuing with checksum, but file is probably corrupt)\r\n");
                break;
            }
            if (blocks <= 0)
                break;  // the end: no empty write follows the last block
            // Take decides how many of the decoded bytes are written; 0 skips the write and leaves
            // it to the loop condition whether to go on.
            const auto bytes = static_cast<int>(end.Take(static_cast<std::uint64_t>(blocks * blockAlign), static_cast<int>(blockAlign)));
            if (bytes > 0 && !ConvertAndWrite(buffer.data(), bytes, m_pWriter, srcBits, dstBits))
                break;
        }
    }
    // Failed seeks, read errors, cancels and normal ends all arrive here, so the writer gets its
    // CloseWriter call in each case.
    m_decompress.Destroy(m_hDecompress);
    m_hDecompress = nullptr;
    return m_pWriter->CloseWriter();
}

bool CApeMusic::InitWriter()
{
    if (!LoadMacLibrary())
        return false;
    const MUSIC_FORMAT& f = m_music.format;
    if (f.nChannels < 1 || f.nChannels > 2) {
        ShowMusicError(FormatText("APE files hold one or two channels, not %d.", f.nChannels).c_str());
        return false;
    }
    int error = 0;
    m_hCompress = m_compress.Create(&error);
    if (!m_hCompress) {
        ShowMusicError(FormatText("Error creating encoder (error code: %d)", error).c_str());
        return false;
    }
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = static_cast<std::uint16_t>(f.nChannels);
    wfx.nSamplesPerSec = static_cast<std::uint32_t>(f.nSampleRate);
    wfx.wBitsPerSample = static_cast<std::uint16_t>(f.nBitsPerSample);
    // Two channels of 16 bits give 2 * 2 = 4 bytes a block, and at 44100 Hz 176400 bytes a second.
    wfx.nBlockAlign = static_cast<std::uint16_t>(f.nChannels * (f.nBitsPerSample / 8));
    wfx.nAvgBytesPerSec = wfx.nBlockAlign * wfx.nSamplesPerSec;
    wfx.cbSize = 0;
    // Only a sizing hint for the library: longer or joined outputs still come out whole.
    const std::int64_t maxAudioBytes =
        MulDiv64(f.llLengthMs, static_cast<std::int64_t>(f.nSampleRate) * f.nBitsPerSample * f.nChannels / 8, 1000);
    // One minute of 16-bit stereo at 44100 Hz gives 10584000. A size beyond int, reached there
    // after some three hours and twenty minutes, is passed as 0 instead of being cut to a wrong
    // number.
    const int hint = maxAudioBytes > std::numeric_limits<int>::max() ? 0 : static_cast<int>(maxAudioBytes);
    if (m_compress.Start(m_hCompress, m_strPath.c_str(), &wfx, hint, g_nApeLevel, nullptr,
                         CREATE_WAV_HEADER_ON_DECOMPRESSION) != 0) {
        ShowMusicError("Error starting encoder.");
        m_compress.Destroy(m_hCompress);
        // The null handle makes WriteSamples, CloseOutput and the destructor treat the output as
        // not open.
        m_hCompress = nullptr;
        return false;
    }
    WatchOutput();
    StartProgress();
    return true;
}

bool CApeMusic::WriteSamples(const void* data, std::uint64_t bytes)
{
    if (!m_bLibraryLoaded || !m_hCompress || m_bWriteFailed)
        return false;  // the first failed write ends the output; it said why
    BeforeWrite();
    // The library takes 32-bit counts: larger blocks go in pieces rather than being cut.
    auto* p = static_cast<unsigned char*>(const_cast<void*>(data));
    std::uint64_t left = bytes;
    while (left > 0) {
        int n = static_cast<int>(std::min<std::uint64_t>(left, 1u << 30));
        int result = m_compress.AddData(m_hCompress, p, n);
        if (result != 0) {
            // Saved at once, because formatting the message may change errno. It is passed on only
            // for a failed write; other codes say nothing about errno.
            const int err = errno;
            ShowWriteError(FormatText("Encoding error (error code: %d)", result).c_str(), result == kWriteError ? err : 0);
            return false;
        }
        p += n;
        left -= static_cast<std::uint64_t>(n);
    }
    return UpdateProgress(bytes);
}

CMusic::CloseResult CApeMusic::CloseOutput()
{
    if (!m_bLibraryLoaded || !m_hCompress)
        return CloseResult::Failed;
    if (!m_bFinalize)
        return CloseResult::Done;  // joined output: the compressor stays open for the next source
    if (m_bWriteFailed) {  // an output whose write failed is not finished; that was said
        m_compress.Destroy(m_hCompress);
        m_hCompress = nullptr;
        CompleteWriter();
        return CloseResult::Failed;
    }
    // Finish has to come before Destroy, and Destroy before CompleteWriter, so that the library
    // has let go of the file when the base class completes the output.
    if (int result = m_compress.Finish(m_hCompress, nullptr, 0, 0); result != 0) {
        ShowWriteError("Error finishing encoder.", result == kWriteError ? errno : 0);
        m_compress.Destroy(m_hCompress);
        m_hCompress = nullptr;
        CompleteWriter();
        return CloseResult::Failed;
    }
    m_compress.Destroy(m_hCompress);
    m_hCompress = nullptr;
    CompleteWriter();
    return CloseResult::Done;
}
