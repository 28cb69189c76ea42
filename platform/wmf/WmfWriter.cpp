// The writer: FFmpeg's wmav2 encoder into its ASF muxer, for profiles of one audio
// stream. The profile manager offers the wmav2 formats the encoder accepts.
#include "platform/wmf/WmfBuffer.h"
#include "platform/wmf/WmfRuntime.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The formats offered are those the encoder takes, as it takes them: every common rate
// up to 48 kHz, mono and stereo, at bit rates from 24 kbit/s.
constexpr std::uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
// In kbit/s; AudioFormats multiplies by 1000 before asking the encoder.
constexpr std::uint32_t kBitrates[] = {24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 256, 320, 384};

// The format wmav2 makes of a request, asked of the encoder itself; false when it refuses.
bool EncoderFormat(std::uint32_t rate, std::uint16_t channels, std::uint32_t bits, WAVEFORMATEX& w)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx)
        return false;
    ctx->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&ctx->ch_layout, channels);
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->bit_rate = bits;
    // Opening the encoder is the actual test. It also fills in block_align and frame_size, which
    // is why the fields of `w` are read from the context only after this; a refused request leaves
    // `w` untouched.
    const bool ok = avcodec_open2(ctx, codec, nullptr) >= 0 && ctx->block_align > 0 && ctx->frame_size > 0;
    if (ok) {
        w.wFormatTag = WAVE_FORMAT_WMAUDIO2;
        w.nChannels = channels;
        w.nSamplesPerSec = rate;
        // Taken from the opened context and not from `bits`, so a rate the encoder has adjusted is
        // the one reported.
        w.nAvgBytesPerSec = static_cast<std::uint32_t>(ctx->bit_rate / 8);
        w.nBlockAlign = static_cast<std::uint16_t>(ctx->block_align);
        w.wBitsPerSample = 16;
        w.cbSize = 10;
    }
    avcodec_free_context(&ctx);
    return ok;
}

// Built on the first call and kept for the life of the program; the language makes concurrent
// first callers wait for the one building it. The list is never changed afterwards, so references
// to it stay valid.
const std::vector<WmStreamConfig>& AudioFormats()
{
    static const std::vector<WmStreamConfig> formats = [] {
        // Each request opens the encoder (a tenth of a millisecond of table set-up), so
        // the rates are asked on threads of their own; the list keeps its order.
        constexpr std::size_t kPerRate = 2 * std::size(kBitrates);
        // One slot per request, with the position fixed by rate, channels and bit rate: 9 rates
        // times 30 gives 270. For 44100 Hz (index 7), stereo at 128 kbit/s (index 9) lands in slot
        // 7 * 30 + 15 + 9 = 234. The threads write to separate slots and the vector never grows
        // meanwhile, so no lock is needed.
        std::vector<std::optional<WmStreamConfig>> slots(std::size(kRates) * kPerRate);
        auto askRate = [&slots](std::size_t r) {
            std::size_t i = r * kPerRate;
            for (std::uint16_t channels = 1; channels <= 2; ++channels)
                for (std::uint32_t kbps : kBitrates) {
                    WmStreamConfig c;
                    if (EncoderFormat(kRates[r], channels, kbps * 1000, c.type.wfx)) {
                        c.dwBitrate = c.type.wfx.nAvgBytesPerSec * 8;
                        c.type.majortype = WmMajorType::Audio;
                        c.type.bFixedSizeSamples = true;
                        c.type.lSampleSize = c.type.wfx.nBlockAlign;
                        slots[i] = c;
                    }
                    // Advances for refused requests too; their slot stays empty and later formats
                    // keep their places.
                    ++i;
                }
        };
        std::vector<std::thread> threads;
        for (std::size_t r = 1; r < std::size(kRates); ++r) {
            try {
                threads.emplace_back(askRate, r);
            } catch (const std::system_error&) {
                askRate(r);  // no thread to be had: asked here instead
            }
        }
        // The calling thread takes the first rate itself. All threads must be joined before the
        // slots are read below.
        askRate(0);
        for (std::thread& t : threads)
            t.join();
        // Closing the gaps makes a format's number its place among the accepted ones, not its
        // slot.
        std::vector<WmStreamConfig> list;
        for (const std::optional<WmStreamConfig>& c : slots)
            if (c)
                list.push_back(*c);
        return list;
    }();
    return formats;
}

// A view of the shared format list with a single codec, number 0, for audio. Format numbers run
// from 0 to the count less one, and stay the same for every manager in the process. Configurations
// are copied out, so a caller may alter its copy.
class CWmProfileManager final : public IWMProfileManager {
public:
    HRESULT CreateEmptyProfile(DWORD version, std::unique_ptr<WmProfile>* profile) override
    {
        if (!profile)
            return E_INVALIDARG;
        profile->reset(new (std::nothrow) WmProfile);
        if (!*profile)
            return E_OUTOFMEMORY;
        (*profile)->dwVersion = version;
        return S_OK;
    }
    HRESULT GetCodecInfoCount(WmMajorType major, DWORD* count) override
    {
        if (!count)
            return E_INVALIDARG;
        *count = major == WmMajorType::Audio ? 1 : 0;
        return S_OK;
    }
    HRESULT GetCodecFormatCount(WmMajorType major, DWORD codec, DWORD* count) override
    {
        if (!count || major != WmMajorType::Audio || codec != 0)
            return E_INVALIDARG;
        *count = static_cast<DWORD>(m_formats.size());
        return S_OK;
    }
    HRESULT GetCodecFormat(WmMajorType major, DWORD codec, DWORD format, WmStreamConfig* config) override
    {
        if (!config || major != WmMajorType::Audio || codec != 0 || format >= m_formats.size())
            return E_INVALIDARG;
        *config = m_formats[format];
        return S_OK;
    }

private:
    const std::vector<WmStreamConfig>& m_formats = AudioFormats();
};

// Owns the open output file. The writer reaches the handle through m_io and writes to it but never
// closes it, so this object must stay open until EndWriting has returned.
class CWmFileSink final : public IWMWriterFileSink {
public:
    ~CWmFileSink() override { avio_closep(&m_io); }
    HRESULT Open(const std::string& path) override
    {
        // One file at a time: a second Open needs a Close first.
        if (m_io || path.empty())
            return E_UNEXPECTED;
        if (avio_open(&m_io, path.c_str(), AVIO_FLAG_WRITE) < 0)
            return E_FAIL;
        return S_OK;
    }
    HRESULT Close() override
    {
        if (!m_io)
            return E_UNEXPECTED;
        // Read before closing, because avio_closep frees the context and nulls the pointer. That
        // null also makes the destructor's close a no-op after Close.
        bool ok = m_io->error == 0;
        avio_closep(&m_io);
        return ok ? S_OK : E_FAIL;
    }
    AVIOContext* m_io = nullptr;
};

// Writes one file: SetProfile and AddSink in either order, the sink opened, then BeginWriting,
// WriteSample as often as needed, and EndWriting. PCM collects in m_pcm, Encode turns whole frames
// of it into encoder input, and Drain moves finished packets to the muxer. The muxer is kept until
// destruction, so a writer that has reached that stage cannot begin again.
class CWmWriter final : public IWMWriter {
public:
    ~CWmWriter() override { Free(); }

    HRESULT SetProfile(const WmProfile* profile) override
    {
        if (!profile || profile->streams.size() != 1 || m_muxer)
            return E_INVALIDARG;
        const WmStreamConfig& s = profile->streams[0];
        if (s.type.majortype != WmMajorType::Audio || s.type.wfx.wFormatTag != WAVE_FORMAT_WMAUDIO2 ||
            s.type.wfx.nChannels < 1 || s.type.wfx.nChannels > 2 || s.type.wfx.nSamplesPerSec == 0)
            return E_INVALIDARG;
        // The needed values are copied, so the profile may be released after this call.
        m_format = s.type.wfx;
        m_bitrate = s.dwBitrate;
        m_hasProfile = true;
        return S_OK;
    }

    HRESULT AddSink(IWMWriterFileSink* sink) override
    {
        // Only this runtime's own sink has the file handle needed here. A null or foreign sink
        // gives null, which also drops any sink set before.
        m_sink = dynamic_cast<CWmFileSink*>(sink);
        return m_sink ? S_OK : E_INVALIDARG;
    }

    HRESULT BeginWriting() override
    {
        if (!m_hasProfile || !m_sink || !m_sink->m_io || m_muxer)
            return E_UNEXPECTED;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
        if (!codec)
            return E_FAIL;
        m_encoder = avcodec_alloc_context3(codec);
        if (!m_encoder)
            return E_OUTOFMEMORY;
        m_encoder->sample_rate = static_cast<int>(m_format.nSamplesPerSec);
        av_channel_layout_default(&m_encoder->ch_layout, m_format.nChannels);
        m_encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_encoder->bit_rate = m_bitrate;
        // One tick per sample, so that timestamps can simply count samples.
        m_encoder->time_base = AVRational{1, m_encoder->sample_rate};
        if (avformat_alloc_output_context2(&m_muxer, nullptr, "asf", nullptr) < 0 || !m_muxer)
            return E_FAIL;
        // Has to be decided before the encoder is opened, since that is when it produces its
        // header data.
        if (m_muxer->oformat->flags & AVFMT_GLOBALHEADER)
            m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // A positive frame size is required: WriteSample steps through the PCM by it and would
        // never finish with zero.
        if (avcodec_open2(m_encoder, codec, nullptr) < 0 || m_encoder->frame_size <= 0)
            return E_FAIL;
        m_stream = avformat_new_stream(m_muxer, nullptr);
        if (!m_stream || avcodec_parameters_from_context(m_stream->codecpar, m_encoder) < 0)
            return E_FAIL;
        m_stream->time_base = m_encoder->time_base;
        m_muxer->pb = m_sink->m_io;
        // The muxer may replace the stream's time base here, which is why Drain rescales every
        // packet.
        if (avformat_write_header(m_muxer, nullptr) < 0)
            return E_FAIL;
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_frame || !m_packet)
            return E_OUTOFMEMORY;
        // Set last, so WriteSample and EndWriting can rely on the encoder, muxer, frame and packet
        // all being there.
        m_writing = true;
        return S_OK;
    }

    HRESULT AllocateSample(DWORD size, std::unique_ptr<INSSBuffer>* sample) override
    {
        if (!sample)
            return E_INVALIDARG;
        sample->reset(new (std::nothrow) CWmBuffer(size));
        return *sample ? S_OK : E_OUTOFMEMORY;
    }

    // Blocks may have any length, as the remainder waits in m_pcm for the next call. The given
    // sample time is not used: the audio is laid end to end and timed by the count of samples
    // encoded.
    HRESULT WriteSample(DWORD input, QWORD /*sampleTime*/, DWORD /*flags*/, INSSBuffer* sample) override
    {
        if (!m_writing || input != 0 || !sample)
            return E_UNEXPECTED;
        BYTE* data = nullptr;
        DWORD length = 0;
        if (FAILED(sample->GetBufferAndLength(&data, &length)))
            return E_INVALIDARG;
        m_pcm.insert(m_pcm.end(), data, data + length);
        // With a frame size of 2048 in stereo this is 8192 bytes; 20000 waiting bytes then make
        // two frames and leave 3616.
        const std::size_t frameBytes = static_cast<std::size_t>(m_encoder->frame_size) * 2 * m_format.nChannels;
        std::size_t at = 0;
        for (; m_pcm.size() - at >= frameBytes; at += frameBytes)
            if (!Encode(m_pcm.data() + at, m_encoder->frame_size))
                return E_FAIL;
        m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<std::ptrdiff_t>(at));
        return S_OK;
    }

    HRESULT EndWriting() override
    {
        if (!m_writing)
            return E_UNEXPECTED;
        // Cleared before any work, so even after a failure further samples and a second EndWriting
        // are refused.
        m_writing = false;
        const std::size_t block = 2 * static_cast<std::size_t>(m_format.nChannels);
        if (m_pcm.size() >= block) {
            // The encoder takes whole frames: the last one is padded with silence.
            m_pcm.resize(static_cast<std::size_t>(m_encoder->frame_size) * block, 0);
            if (!Encode(m_pcm.data(), m_encoder->frame_size))
                return E_FAIL;
        }
        m_pcm.clear();
        // The encoder's held-back packets must reach the muxer before the trailer completes the
        // file.
        if (!Drain(true) || av_write_trailer(m_muxer) < 0)
            return E_FAIL;
        // Pushes buffered bytes out now so that a failed write shows in the error field checked
        // next.
        avio_flush(m_muxer->pb);
        return m_muxer->pb->error == 0 ? S_OK : E_FAIL;
    }

private:
    bool Encode(const BYTE* pcm, int samples)
    {
        // av_frame_unref below resets the frame, so its size, format and layout are set anew each
        // time, before av_frame_get_buffer, which computes the allocation from them.
        m_frame->nb_samples = samples;
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        if (av_channel_layout_copy(&m_frame->ch_layout, &m_encoder->ch_layout) < 0 || av_frame_get_buffer(m_frame, 0) < 0)
            return false;
        const int channels = m_format.nChannels;
        for (int c = 0; c < channels; ++c) {
            auto* out = reinterpret_cast<float*>(m_frame->extended_data[c]);
            for (int n = 0; n < samples; ++n) {
                std::int16_t v;
                // Interleaved to planar: in stereo, sample 3 of channel 1 is value 7, at byte 14.
                // memcpy avoids assuming that the bytes are aligned for 16-bit access.
                std::memcpy(&v, pcm + (static_cast<std::size_t>(n) * channels + c) * 2, 2);
                // Maps -32768 to -1.0 and 16384 to 0.5; 32767 stays just below 1.0.
                out[n] = static_cast<float>(v) / 32768.0f;
            }
        }
        m_frame->pts = m_samples;
        m_samples += samples;
        int rc = avcodec_send_frame(m_encoder, m_frame);
        av_frame_unref(m_frame);
        // Collecting packets after each frame keeps the encoder ready to accept the next one.
        return rc >= 0 && Drain(false);
    }

    bool Drain(bool flush)
    {
        // A null frame tells the encoder that no more input follows, so it releases what it still
        // holds.
        if (flush && avcodec_send_frame(m_encoder, nullptr) < 0)
            return false;
        while (true) {
            int rc = avcodec_receive_packet(m_encoder, m_packet);
            // Both are normal ends: EAGAIN when the encoder wants another frame, EOF once a flush
            // is complete.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return false;
            av_packet_rescale_ts(m_packet, m_encoder->time_base, m_stream->time_base);
            m_packet->stream_index = m_stream->index;
            // Takes over the packet's data and leaves the packet blank for the next round.
            if (av_interleaved_write_frame(m_muxer, m_packet) < 0)
                return false;
        }
    }

    // Works from any stage of a partly completed BeginWriting, since FFmpeg's free functions
    // accept null pointers. No trailer is written here.
    void Free()
    {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_encoder);
        if (m_muxer) {
            m_muxer->pb = nullptr;  // the sink owns the file
            avformat_free_context(m_muxer);
            m_muxer = nullptr;
        }
    }

    WAVEFORMATEX m_format{};
    DWORD m_bitrate = 0;
    bool m_hasProfile = false;
    bool m_writing = false;
    CWmFileSink* m_sink = nullptr;
    AVCodecContext* m_encoder = nullptr;
    AVFormatContext* m_muxer = nullptr;
    AVStream* m_stream = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    // Samples per channel sent so far, padding included; the next frame's timestamp.
    std::int64_t m_samples = 0;
    std::vector<BYTE> m_pcm;  // less than a frame, waiting for more
};

}  // namespace

// The first manager created in the process bears the cost of asking the encoder for its formats.
HRESULT WMCreateProfileManager(std::unique_ptr<IWMProfileManager>* manager)
{
    if (!manager)
        return E_INVALIDARG;
    manager->reset(new (std::nothrow) CWmProfileManager);
    return *manager ? S_OK : E_OUTOFMEMORY;
}

HRESULT WMCreateWriterFileSink(std::unique_ptr<IWMWriterFileSink>* sink)
{
    if (!sink)
        return E_INVALIDARG;
    sink->reset(new (std::nothrow) CWmFileSink);
    return *sink ? S_OK : E_OUTOFMEMORY;
}

HRESULT WMCreateWriter(void* /*certificate*/, std::unique_ptr<IWMWriter>* writer)
{
    if (!writer)
        return E_INVALIDARG;
    writer->reset(new (std::nothrow) CWmWriter);
    return *writer ? S_OK : E_OUTOFMEMORY;
}
