#include "audio/Music.h"

#include "platform/core/MessageOutput.h"
#include "platform/core/PendingFile.h"
#include "platform/core/ProcessorBudget.h"
#include "platform/core/TextFormat.h"
#include "platform/core/Tick.h"
#include "platform/core/Window.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {
constexpr DWORD kLookEveryMs = 250;
}

CMusic::CMusic(const char* path) : m_strPath(path ? path : "") {}

CMusic::~CMusic()
{
    if (m_bHoldsProcessor)
        ReturnProcessor();
}

void CMusic::StartProgress()
{
    // Every reader pushes into its writer on a thread of its own, whatever its format:
    // the writer is where each conversion can be counted alike, playback's too.
    if (!m_bHoldsProcessor.exchange(true))
        HoldProcessor();
    const MUSIC_FORMAT& f = m_music.format;
    // A header may claim any length: the bytes per second fit 64 bits, their product with it may not.
    const std::int64_t perSecond = static_cast<std::int64_t>(f.nBitsPerSample / 8) * f.nChannels * f.nSampleRate;
    m_llTotal = MulDiv64(perSecond, f.llLengthMs, 1000);
    m_llWritten = 0;
    m_nPermille = 0;
    m_dwStartTick = m_dwLastTick = m_dwLastLook = GetTickCount();
}

bool CMusic::UpdateProgress(std::uint64_t bytes)
{
    const std::int64_t add = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX));
    m_llWritten = m_llWritten > INT64_MAX - add ? INT64_MAX : m_llWritten + add;
    if (m_bWatchOutput && OutputGone())
        return false;
    if (m_llTotal == 0 || !m_hNotifyWnd)
        return true;
    std::int64_t p = MulDiv64(m_llWritten, 1000, m_llTotal);
    // The window hears of the first step, the end, and in between at most every 100 ms:
    // a short file would otherwise send it one message for each block.
    if (p > m_nPermille && (m_nPermille == 0 || p >= 1000 || GetTickCount() - m_dwLastTick >= 100)) {
        m_nPermille = static_cast<std::int32_t>(p);
        PostMessage(m_hNotifyWnd, WM_MUSIC_PROGRESS, static_cast<WPARAM>(p), m_nNotifyId);
        m_dwLastTick = GetTickCount();
    }
    return m_nPermille < 1000 || !m_bStopAtLength;
}

void CMusic::CompleteWriter()
{
    if (!m_bWriteFailed)  // an output that failed is no file to tag: it goes
        SetMusicTag();
}

bool CMusic::CloseWriter()
{
    const CloseResult result = CloseOutput();
    const bool closed = result != CloseResult::Failed;
    if (m_bHoldsProcessor.exchange(false))
        ReturnProcessor();
    // The message the writer behind posts lets its owner delete this object too: only
    // locals are used from here on.
    if (CMusic* behind = WriterBehind())
        return behind->CloseWriter() && closed;
    if (result != CloseResult::Deferred)
        NotifyFinished();  // the last use of this object
    return closed;
}

void CMusic::NotifyFinished()
{
    if (m_hNotifyWnd)
        PostMessage(m_hNotifyWnd, WM_MUSIC_FINISHED, 0, m_nNotifyId);
}

void CMusic::ShowWriteError(const char* message)
{
    m_bWriteFailed = true;
    ShowMusicError(message);
}

// Writes into a file whose folder was deleted still succeed, into nothing: the output
// is looked for by its name, so the job fails at once instead of after the whole source.
bool CMusic::OutputGone()
{
    const DWORD now = GetTickCount();
    if (now - m_dwLastLook < kLookEveryMs)
        return false;
    m_dwLastLook = now;
    struct stat st {};
    if (stat(m_strPath.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return false;
    ShowWriteError("The output can no longer be written.", errno);
    return true;
}

void CMusic::ShowWriteError(const char* message, int err)
{
    ShowWriteError(WithSystemReason(message ? message : "", err).c_str());
}

void CMusic::ShowReadError(const std::string& message)
{
    {
        std::lock_guard lock(m_damageLock);
        if (m_bReadFailed)
            return;
        // Some decoders' words end their own line; the damage line goes on after them.
        m_strDamage = message.substr(0, message.find_last_not_of("\r\n ") + 1);
        if (m_strDamage.empty())
            m_strDamage = "damaged data";
        m_bReadFailed = true;
    }
    if (!m_bHoldDamage)
        ShowMusicError(message.c_str());
}

void CMusic::ShowReadCut(const std::string& message)
{
    if (!m_bReadCut.exchange(true))
        ShowMusicError(message.c_str());
}

std::string CMusic::DamageText() const
{
    std::lock_guard lock(m_damageLock);
    return m_strDamage;
}

void CMusic::ShowMusicError(const char* message)
{
    GetMessageUi().FlashMainWindow();
    // An output being written is named by the file it is for, not the path it is written by.
    const std::string shown = PendingFileName(m_strPath);
    Report(std::string(message ? message : "") + " - " + (shown.empty() ? m_strPath : shown));
}

void CMusic::Report(const std::string& text)
{
    if (m_report)
        m_report(text);
    else
        ReportMessage(text);
}

bool CMusic::HasTag() const
{
    const MUSIC_TAG& t = m_music.tag;
    return !t.strTitle.empty() || !t.strArtist.empty() || !t.strAlbum.empty() || !t.strTrack.empty() ||
           !t.strYear.empty() || !t.strGenre.empty();
}

std::int64_t CMusic::GetStartOffsetBytes() const
{
    const MUSIC_FORMAT& f = m_music.format;
    return MulDiv64(f.llStartMs, static_cast<std::int64_t>(f.nSampleRate) * f.nChannels * f.nBitsPerSample, 8000);
}

std::int64_t CMusic::MulDiv64(std::int64_t a, std::int64_t b, std::int64_t d)
{
    std::int64_t product;
    if (!__builtin_mul_overflow(a, b, &product))
        return product / d;
    const bool negative = ((a < 0) != (b < 0)) != (d < 0);
    return negative ? INT64_MIN : INT64_MAX;
}

namespace {

// Whole samples of S bytes to D bytes (little-endian): a wider one keeps its top bytes,
// 8-bit (unsigned) is centred on zero, another narrower one moves up.
template <int S, int D>
void ConvertSamples(const unsigned char* in, unsigned char* out, size_t samples)
{
    for (size_t j = 0; j < samples; ++j, in += S, out += D) {
        std::uint32_t v = 0;
        for (int b = 0; b < S; ++b)
            v |= static_cast<std::uint32_t>(in[b]) << (8 * b);
        std::uint32_t o;
        if constexpr (S > D)
            o = v >> (8 * (S - D));
        else if constexpr (S == 1)
            o = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) - 128) << (8 * (D - 1));
        else
            o = v << (8 * (D - S));
        for (int b = 0; b < D; ++b)
            out[b] = static_cast<unsigned char>(o >> (8 * b));
    }
}

using SampleConverter = void (*)(const unsigned char*, unsigned char*, size_t);

template <int S>
constexpr SampleConverter ConverterTo(int d)
{
    return d == 1 ? ConvertSamples<S, 1> : d == 2 ? ConvertSamples<S, 2> : d == 3 ? ConvertSamples<S, 3> : ConvertSamples<S, 4>;
}

SampleConverter ConverterFor(int srcBytes, int dstBytes)
{
    switch (srcBytes) {
    case 1: return ConverterTo<1>(dstBytes);
    case 2: return ConverterTo<2>(dstBytes);
    case 3: return ConverterTo<3>(dstBytes);
    default: return ConverterTo<4>(dstBytes);
    }
}

}  // namespace

bool CMusic::ConvertAndWrite(const void* data, int bytes, CMusic* writer, int srcBits, int dstBits)
{
    if (!writer || bytes < 0)
        return false;
    if (srcBits == dstBits)
        return writer->WriteSamples(data, static_cast<std::uint64_t>(bytes));
    if (srcBits <= 0 || dstBits <= 0 || srcBits % 8 || dstBits % 8 || srcBits > 32 || dstBits > 32)
        return false;

    const size_t srcBytes = srcBits / 8, dstBytes = dstBits / 8;
    const SampleConverter convert = ConverterFor(static_cast<int>(srcBytes), static_cast<int>(dstBytes));
    const auto* in = static_cast<const unsigned char*>(data);
    size_t left = static_cast<size_t>(bytes);
    const size_t samples = (m_carry.size() + left) / srcBytes;
    m_convertBuffer.resize(samples * dstBytes);
    unsigned char* out = m_convertBuffer.data();

    // A sample split by the last block is completed from the head of this one.
    if (!m_carry.empty() && samples > 0) {
        unsigned char joined[4];
        const size_t head = srcBytes - m_carry.size();
        std::memcpy(joined, m_carry.data(), m_carry.size());
        std::memcpy(joined + m_carry.size(), in, head);
        convert(joined, out, 1);
        out += dstBytes;
        in += head;
        left -= head;
        m_carry.clear();
    }
    const size_t whole = left / srcBytes;
    convert(in, out, whole);
    m_carry.insert(m_carry.end(), in + whole * srcBytes, in + left);

    if (m_convertBuffer.empty())
        return true;
    return writer->WriteSamples(m_convertBuffer.data(), m_convertBuffer.size());
}

std::string CMusic::BitrateAdvice(int channels, const std::function<bool(int kbps)>& accepts) const
{
    std::vector<int> taken;
    for (int kbps : BitrateTable)
        if (accepts(kbps))
            taken.push_back(kbps);
    const std::string source = FormatText("%d Hz %s", m_music.format.nSampleRate,
                                          channels == 1   ? std::string("mono")
                                          : channels == 2 ? std::string("stereo")
                                                          : FormatText("%d channels", channels));
    if (taken.empty())
        return "The encoder takes no " + source + " source.";
    return "For " + source + " the encoder takes " + OrList(taken) + " kbit/s.";
}

std::string OrList(const std::vector<int>& values)
{
    std::string list;
    for (size_t i = 0; i < values.size(); ++i)
        list += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + std::to_string(values[i]);
    return list;
}
