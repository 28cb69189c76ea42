/*
 * Converts 16-bit PCM through a libswresample context and writes the result to the target.
 * InitWriter builds the context from both records' formats and must succeed before WriteSamples,
 * which joins split frames and feeds them to Pass in chunks. Drain flushes what the resampler
 * still holds and frees the context; CloseOutput drains too. A refusal by the target is kept in
 * m_bRefused until the next InitWriter.
 */
#include "audio/ResampleMusic.h"

#include "audio/ChannelFold.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>

CResampleMusic::CResampleMusic(const char* source, CMusic* target) : CMusic(source), m_pTarget(target) {}

CResampleMusic::~CResampleMusic() { swr_free(&m_pSwr); }

bool CResampleMusic::InitWriter()
{
    // Starting over drops the old context and a leftover partial frame, whose bytes belong to the
    // previous source's format.
    swr_free(&m_pSwr);
    m_carry.clear();
    m_bRefused = false;
    const MUSIC_FORMAT& from = m_music.format;
    const MUSIC_FORMAT* to = m_pTarget ? &m_pTarget->m_music.format : nullptr;
    bool ok = to && from.nSampleRate > 0 && to->nSampleRate > 0 && from.nChannels > 0 && to->nChannels > 0;
    if (ok) {
        AVChannelLayout in{}, out{};
        av_channel_layout_default(&in, from.nChannels);
        av_channel_layout_default(&out, to->nChannels);
        ok = swr_alloc_set_opts2(&m_pSwr, &out, AV_SAMPLE_FMT_S16, to->nSampleRate, &in, AV_SAMPLE_FMT_S16,
                                 from.nSampleRate, 0, nullptr) >= 0 &&
             swr_init(m_pSwr) >= 0;
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
    }
    if (!ok) {
        // swr_init can fail after the allocation succeeded; freeing here leaves m_pSwr null, which
        // makes WriteSamples return false.
        swr_free(&m_pSwr);
        ShowMusicError(("Can't convert " + std::to_string(from.nSampleRate) + " Hz, " + std::to_string(from.nChannels) +
                        " channels to the output's format.")
                           .c_str());
        return false;
    }
    m_nInFrameBytes = from.nChannels * 2;
    m_nOutFrameBytes = to->nChannels * 2;
    return true;
}

bool CResampleMusic::Pass(const std::uint8_t* in, int frames)
{
    int capacity = swr_get_out_samples(m_pSwr, frames);
    if (capacity <= 0)
        return true;
    m_out.resize(static_cast<size_t>(capacity) * m_nOutFrameBytes);
    std::uint8_t* out = m_out.data();
    // A null input asks the resampler for its buffered tail. Output may be empty while it gathers
    // input, which is not a refusal.
    int n = swr_convert(m_pSwr, &out, capacity, in ? &in : nullptr, frames);
    if (n <= 0)
        return true;
    m_bRefused = !m_pTarget->WriteSamples(m_out.data(), static_cast<std::uint64_t>(n) * m_nOutFrameBytes);
    return !m_bRefused;
}

bool CResampleMusic::WriteSamples(const void* data, std::uint64_t bytes)
{
    if (!m_pSwr)
        return false;
    // A frame split between blocks is joined with the next.
    std::vector<std::uint8_t> joined;
    std::size_t frames = 0;
    const std::uint8_t* p = JoinFrames(m_carry, joined, data, static_cast<std::size_t>(bytes),
                                       static_cast<std::size_t>(m_nInFrameBytes), frames);
    // Keeps the frame count within an int: 4-byte frames give steps of 134217727.
    const std::size_t step = INT_MAX / 4 / m_nInFrameBytes;
    while (frames > 0) {
        const std::size_t chunk = std::min(frames, step);
        if (!Pass(p, static_cast<int>(chunk)))
            return false;
        p += chunk * m_nInFrameBytes;
        frames -= chunk;
    }
    return true;
}

bool CResampleMusic::Drain()
{
    // After a refusal nothing more is sent to the target; with no context, a repeated Drain sends
    // nothing either.
    const bool ok = !m_pSwr || m_bRefused || Pass(nullptr, 0);
    swr_free(&m_pSwr);
    return ok && !m_bRefused;
}

CMusic::CloseResult CResampleMusic::CloseOutput()
{
    Drain();
    return m_pTarget ? CloseResult::Done : CloseResult::Failed;
}
