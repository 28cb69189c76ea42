#include "audio/OtherMusic.h"

#include "audio/ChannelFold.h"
#include "audio/Mp3Music.h"
#include "audio/Mp4Tag.h"
#include "audio/RangeEnd.h"
#include "platform/core/MessageOutput.h"
#include "platform/core/Process.h"
#include "platform/core/TextFormat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <FLAC/stream_decoder.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <system_error>

namespace {

const char* const kWriteFrameFailed = "Error while writing audio frame\n";
constexpr int kMaxDecodeErrors = 64;

int FirstAudioStream(const AVFormatContext* fmt)
{
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return static_cast<int>(i);
    return -1;
}

// value * num * 1000 / den, truncated, without overflow on the way.
std::int64_t ToMs(std::int64_t value, AVRational base)
{
    if (base.den <= 0 || base.num <= 0 || value <= 0)
        return 0;
    __int128 ms = static_cast<__int128>(value) * base.num * 1000 / base.den;
    return ms > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(ms);
}

// Formats whose every frame carries a checksum and is stamped with its first sample, so
// that a damaged or a lost frame can be seen.
bool FramesAreChecked(const AVStream* st)
{
    const AVCodecID id = st->codecpar->codec_id;
    return id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_WAVPACK;
}

// A decoder opened on the stream; nullptr when there is none for it.
AVCodecContext* OpenDecoder(const AVStream* st)
{
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (codec) {
        codec->pkt_timebase = st->time_base;
        // A frame that fails its checksum is damage. FLAC's decoder only logs a failed
        // check unless told to refuse the frame.
        if (FramesAreChecked(st))
            codec->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
        if (avcodec_parameters_to_context(codec, st->codecpar) < 0 || avcodec_open2(codec, decoder, nullptr) < 0)
            avcodec_free_context(&codec);
    }
    return codec;
}

// Whether the length the demuxer gives only estimates where decoding ends: guessed from
// the bit rate, or (Musepack) counted in whole blocks of frames.
bool LengthIsEstimate(const AVFormatContext* fmt, const AVStream* st)
{
    const AVCodecID id = st->codecpar->codec_id;
    return fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE || id == AV_CODEC_ID_MUSEPACK7 ||
           id == AV_CODEC_ID_MUSEPACK8;
}

// The sample count in the stream header of a Musepack SV8 file ("MPCK", then packets
// of a two-letter key and a size; "SH" holds a checksum, the version and the count);
// -1 when it cannot be read. FFmpeg keeps only a count of blocks of frames.
std::int64_t Musepack8Samples(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return -1;
    unsigned char head[4096];
    const std::size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    // A number of 7 bits a byte, high bits first, while the top bit is set.
    auto number = [&](std::size_t& at, std::int64_t& value) {
        value = 0;
        for (int i = 0; i < 9; ++i) {
            if (at >= n)
                return false;
            value = value << 7 | (head[at] & 0x7F);
            if ((head[at++] & 0x80) == 0)
                return true;
        }
        return false;
    };
    if (n < 4 || std::memcmp(head, "MPCK", 4) != 0)
        return -1;
    for (std::size_t at = 4; at + 2 < n;) {
        const std::size_t key = at;
        at += 2;
        std::int64_t size = 0;
        if (!number(at, size) || size < static_cast<std::int64_t>(at - key))
            return -1;
        if (std::memcmp(head + key, "SH", 2) == 0) {
            std::int64_t samples = 0;
            at += 5;  // checksum and version
            return number(at, samples) ? samples : -1;
        }
        at = key + static_cast<std::size_t>(size);
    }
    return -1;
}

// The length in ms the file's own header gives its stream; 0 when it gives none (a
// length guessed from the bit rate is none).
std::int64_t AnnouncedMs(const AVFormatContext* fmt, const AVStream* st)
{
    if (st->codecpar->codec_id == AV_CODEC_ID_MUSEPACK8) {
        const std::int64_t samples = Musepack8Samples(fmt->url ? fmt->url : "");
        return samples > 0 && st->codecpar->sample_rate > 0 ? samples * 1000 / st->codecpar->sample_rate : 0;
    }
    if (fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE || st->duration == AV_NOPTS_VALUE)
        return 0;
    return ToMs(st->duration, st->time_base);
}

const char kEndsShort[] = "Decoding error (the audio ends before the length its header announces), the file is "
                          "probably damaged.";

// What FFmpeg says of an error code.
std::string FfmpegErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0 || !*text)
        return FormatText("error %d", code);
    return text;
}

// Decodes the stream's packets from where the input stands and hands each frame to
// onFrame until it returns false or cancel is set; true when the whole input was decoded.
// onError hears of every read or decode error (damaged data); decoding goes on past it.
template <class OnFrame, class OnError>
bool DecodeFrames(AVFormatContext* fmt, int index, AVCodecContext* codec, AVPacket* packet, AVFrame* frame,
                  const std::atomic<std::int32_t>* cancel, OnFrame onFrame, OnError onError)
{
    while (!cancel || *cancel == 0) {
        bool ended = false;
        if (int r = av_read_frame(fmt, packet); r < 0) {
            if (r != AVERROR_EOF)
                onError(r);  // the container is damaged or cannot be read on
            ended = true;
            avcodec_send_packet(codec, nullptr);  // let the decoder give what it holds
        } else {
            bool ours = packet->stream_index == index;
            if (ours) {
                // A damaged packet is skipped.
                if (int sent = avcodec_send_packet(codec, packet); sent < 0 && sent != AVERROR(EAGAIN))
                    onError(sent);
            }
            av_packet_unref(packet);
            if (!ours)
                continue;
        }
        // Each error gives up one undecodable packet; the bound only guards against a
        // decoder that would never stop reporting one.
        for (int errors = 0; errors < kMaxDecodeErrors;) {
            int r = avcodec_receive_frame(codec, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                break;
            if (r < 0) {
                onError(r);
                ++errors;
                continue;
            }
            bool go = onFrame(frame);
            av_frame_unref(frame);
            if (!go)
                return false;
        }
        if (ended)
            return true;
    }
    return false;
}

// Milliseconds that the stream really decodes to, from where the input stands; -1 when
// it cannot be decoded.
std::int64_t DecodedLengthMs(AVFormatContext* fmt, int index)
{
    AVCodecContext* codec = OpenDecoder(fmt->streams[index]);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::int64_t us = -1;
    if (codec && packet && frame) {
        us = 0;
        DecodeFrames(fmt, index, codec, packet, frame, nullptr, [&us](const AVFrame* f) {
            if (f->sample_rate > 0)
                us += av_rescale(f->nb_samples, 1000000, f->sample_rate);
            return true;
        }, [](int) {});
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    return us < 0 ? -1 : us / 1000;
}

// The codec's own sample format for 16-bit input when it has one.
AVSampleFormat EncoderSampleFormat(const AVCodec* codec)
{
    if (!codec->sample_fmts)
        return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16)
            return *f;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16P)
            return *f;
    return codec->sample_fmts[0];
}

// The channels the encoder is given for a source of `channels`: an encoder of at most
// two channels gets more mixed down to stereo.
int EncoderChannels(const AVCodec* codec, int channels)
{
    if (channels <= 2 || !codec->ch_layouts)
        return channels;
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l)
        if (l->nb_channels > 2)
            return channels;
    return CChannelFold::OutputChannels(channels);
}

// Sets up an encoder context for 16-bit input of the given rate and channels.
void SetUpEncoder(AVCodecContext* c, const AVCodec* encoder, int rate, int channels, std::int64_t bitRate, bool globalHeader)
{
    c->sample_fmt = EncoderSampleFormat(encoder);
    av_channel_layout_default(&c->ch_layout, channels);
    c->sample_rate = rate;
    c->bit_rate = bitRate;
    c->time_base = AVRational{1, rate};
    if (globalHeader)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

// Whether the encoder opens for that source at another bit rate.
bool OpensAt(const AVCodec* encoder, int rate, int channels, int kbps, bool globalHeader)
{
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    if (!c)
        return false;
    SetUpEncoder(c, encoder, rate, channels, static_cast<std::int64_t>(kbps) * 1000, globalHeader);
    bool ok = avcodec_open2(c, encoder, nullptr) >= 0;
    avcodec_free_context(&c);
    return ok;
}

// The sample rates an encoder lists, when `rate` is not among them.
std::string SampleRateAdvice(const AVCodec* encoder, int rate)
{
    if (!encoder->supported_samplerates)
        return {};
    std::vector<int> rates;
    for (const int* r = encoder->supported_samplerates; *r != 0; ++r) {
        if (*r == rate)
            return {};
        rates.push_back(*r);
    }
    std::sort(rates.begin(), rates.end());
    return " It takes sources of " + OrList(rates) + " Hz.";
}

// One decode: turns the decoder's frames into interleaved 16-bit PCM at the record's rate
// and channel count, drops what comes before the start, and hands the rest to the writer.
class CPcmDelivery {
public:
    CPcmDelivery(CMusic* writer, AVRational timeBase, std::int64_t streamStart, int rate, int channels)
        : m_writer(writer), m_timeBase(timeBase), m_streamStart(streamStart), m_rate(rate)
    {
        av_channel_layout_default(&m_outLayout, channels);
    }
    ~CPcmDelivery()
    {
        swr_free(&m_swr);
        av_channel_layout_uninit(&m_outLayout);
        av_channel_layout_uninit(&m_inLayout);
    }
    CPcmDelivery(const CPcmDelivery&) = delete;
    CPcmDelivery& operator=(const CPcmDelivery&) = delete;

    // Frames that come later than the samples before them end, by more than this
    // many samples, are a sign of frames lost: the demuxer passes over them silently.
    void WatchGaps(std::int64_t samples) { m_gapLimit = samples; }
    bool LostFrames() const { return m_lost; }

    // Samples (per channel) before this output position are not delivered.
    void DropBefore(std::int64_t position) { m_dropBefore = position; }
    void EndAt(const CRangeEnd& end) { m_end = end; }

    // False when the writer refused the data.
    bool Frame(const AVFrame* frame)
    {
        if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0)
            return true;
        const std::int64_t us = av_rescale(frame->nb_samples, 1000000, frame->sample_rate);
        m_decodedUs += us;
        m_longestFrameUs = std::max(m_longestFrameUs, us);
        if (!Prepare(frame))
            return true;  // a format that cannot be converted: the frame is skipped
        int capacity = swr_get_out_samples(m_swr, frame->nb_samples);
        if (capacity <= 0)
            return true;
        Reserve(capacity);
        std::uint8_t* out = m_pcm.data();
        int n = swr_convert(m_swr, &out, capacity, const_cast<const std::uint8_t**>(frame->extended_data),
                            frame->nb_samples);
        std::int64_t ts = frame->best_effort_timestamp;
        std::int64_t at = ts != AV_NOPTS_VALUE ? av_rescale_q(ts - m_streamStart, m_timeBase, AVRational{1, m_rate})
                                               : m_next;
        if (m_gapLimit > 0 && m_handed && at - m_next > m_gapLimit)
            m_lost = true;
        m_handed = true;
        return Hand(n, at);
    }

    // Whether a decode from the beginning to the end of the file gave less than the
    // announcedMs its header gives, by more than a frame.
    bool EndsShort(std::int64_t announcedMs) const
    {
        return announcedMs > 0 && m_decodedUs + m_longestFrameUs + kSlackUs < announcedMs * 1000;
    }

    // What the converter still holds at the end of the stream.
    bool Flush()
    {
        if (!m_swr)
            return true;
        int capacity = swr_get_out_samples(m_swr, 0);
        if (capacity <= 0)
            return true;
        Reserve(capacity);
        std::uint8_t* out = m_pcm.data();
        return Hand(swr_convert(m_swr, &out, capacity, nullptr, 0), m_next);
    }

private:
    bool Prepare(const AVFrame* frame)
    {
        AVChannelLayout layout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
            return false;
        if (m_swr && frame->sample_rate == m_inRate && frame->format == m_inFormat &&
            av_channel_layout_compare(&layout, &m_inLayout) == 0) {
            av_channel_layout_uninit(&layout);
            return true;
        }
        swr_free(&m_swr);
        av_channel_layout_uninit(&m_inLayout);
        m_inLayout = layout;
        m_inRate = frame->sample_rate;
        m_inFormat = frame->format;
        if (swr_alloc_set_opts2(&m_swr, &m_outLayout, AV_SAMPLE_FMT_S16, m_rate, &m_inLayout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(m_swr) < 0) {
            swr_free(&m_swr);
            return false;
        }
        return true;
    }

    void Reserve(int samples) { m_pcm.resize(static_cast<size_t>(samples) * FrameBytes()); }
    size_t FrameBytes() const { return static_cast<size_t>(m_outLayout.nb_channels) * 2; }

    bool Hand(int n, std::int64_t at)
    {
        if (n <= 0)
            return true;
        m_next = at + n;
        int skip = 0;
        if (m_dropBefore >= 0) {
            std::int64_t ahead = m_dropBefore - at;
            if (ahead >= n)
                return true;
            skip = ahead > 0 ? static_cast<int>(ahead) : 0;
            m_dropBefore = -1;
        }
        std::uint64_t bytes = m_end.Take(static_cast<std::uint64_t>(n - skip) * FrameBytes(), static_cast<int>(FrameBytes()));
        if (bytes > 0 && !m_writer->WriteSamples(m_pcm.data() + skip * FrameBytes(), bytes))
            return false;
        return !m_end.Reached();
    }

    CMusic* m_writer;
    AVRational m_timeBase;
    std::int64_t m_streamStart;
    int m_rate;
    AVChannelLayout m_outLayout{};
    SwrContext* m_swr = nullptr;
    AVChannelLayout m_inLayout{};
    int m_inRate = 0;
    int m_inFormat = -1;
    std::int64_t m_dropBefore = -1;
    CRangeEnd m_end;
    std::int64_t m_next = 0;  // position of the next sample when a frame has no time stamp
    // What the decoder gave, in µs, and its longest frame.
    std::int64_t m_decodedUs = 0;
    std::int64_t m_longestFrameUs = 0;
    static constexpr std::int64_t kSlackUs = 1000;  // rounding of the header's length
    std::int64_t m_gapLimit = 0;  // 0: not watched
    bool m_handed = false;        // a frame has come
    bool m_lost = false;
    std::vector<std::uint8_t> m_pcm;
};

// FFmpeg 5.1 reads no frame of a FLAC file of 32-bit samples (it takes that width for
// reserved): such a file decodes to nothing there, so libFLAC decodes it.
bool NeedsLibFlac(const AVFormatContext* fmt, const AVStream* st)
{
    return std::strcmp(fmt->iformat->name, "flac") == 0 && st->codecpar->bits_per_raw_sample > 24;
}

const char* FlacErrorText(FLAC__StreamDecoderErrorStatus status)
{
    switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "lost sync";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "bad header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "frame CRC mismatch";
    default: return "unparseable stream";
    }
}

// One decode of a FLAC file by libFLAC: its frames go, as planar 32-bit samples, the way
// FFmpeg's do.
class CFlacDecode {
public:
    CFlacDecode(CPcmDelivery& out, const std::atomic<std::int32_t>& cancel, std::function<void(const char*)> onError)
        : m_out(out), m_cancel(cancel), m_onError(std::move(onError))
    {
    }
    ~CFlacDecode()
    {
        if (m_dec)
            FLAC__stream_decoder_delete(m_dec);  // finishes it too
        av_frame_free(&m_frame);
    }
    CFlacDecode(const CFlacDecode&) = delete;
    CFlacDecode& operator=(const CFlacDecode&) = delete;

    bool Open(const char* path)
    {
        if (m_dec)
            FLAC__stream_decoder_delete(m_dec);
        m_dec = FLAC__stream_decoder_new();
        if (!m_frame)
            m_frame = av_frame_alloc();
        return m_dec && m_frame &&
               FLAC__stream_decoder_init_file(m_dec, path, &Write, nullptr, &Error, this) ==
                   FLAC__STREAM_DECODER_INIT_STATUS_OK;
    }
    bool Seek(std::uint64_t sample) { return FLAC__stream_decoder_seek_absolute(m_dec, sample); }
    // True when the whole file was decoded.
    bool Run()
    {
        return FLAC__stream_decoder_process_until_end_of_stream(m_dec) &&
               FLAC__stream_decoder_get_state(m_dec) == FLAC__STREAM_DECODER_END_OF_STREAM;
    }
    bool Refused() const { return m_refused; }

private:
    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                               const FLAC__int32* const buffer[], void* self)
    {
        auto* d = static_cast<CFlacDecode*>(self);
        if (d->m_cancel != 0 || d->m_refused)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        const FLAC__FrameHeader& h = frame->header;
        const unsigned channels = h.channels;
        if (channels == 0 || channels > AV_NUM_DATA_POINTERS || h.bits_per_sample == 0 || h.bits_per_sample > 32)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        // libFLAC gives samples right-aligned at the file's width: they move to the top.
        const unsigned shift = 32 - h.bits_per_sample;
        d->m_samples.resize(static_cast<size_t>(channels) * h.blocksize);
        AVFrame* f = d->m_frame;
        for (unsigned c = 0; c < channels; ++c) {
            std::int32_t* plane = d->m_samples.data() + static_cast<size_t>(c) * h.blocksize;
            for (unsigned i = 0; i < h.blocksize; ++i)
                plane[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(buffer[c][i]) << shift);
            f->data[c] = reinterpret_cast<std::uint8_t*>(plane);
        }
        f->extended_data = f->data;
        f->format = AV_SAMPLE_FMT_S32P;
        f->nb_samples = static_cast<int>(h.blocksize);
        f->sample_rate = static_cast<int>(h.sample_rate);
        av_channel_layout_uninit(&f->ch_layout);
        av_channel_layout_default(&f->ch_layout, static_cast<int>(channels));
        f->best_effort_timestamp = h.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                       ? static_cast<std::int64_t>(h.number.sample_number)
                                       : AV_NOPTS_VALUE;
        if (!d->m_out.Frame(f)) {
            d->m_refused = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self)
    {
        static_cast<CFlacDecode*>(self)->m_onError(FlacErrorText(status));
    }

    CPcmDelivery& m_out;
    const std::atomic<std::int32_t>& m_cancel;
    std::function<void(const char*)> m_onError;
    FLAC__StreamDecoder* m_dec = nullptr;
    AVFrame* m_frame = nullptr;  // points into m_samples; never owns buffers
    std::vector<std::int32_t> m_samples;
    bool m_refused = false;
};

// The bits per sample the file stores, as the list shows them; lossy codecs, which
// store none, count as 16. The decoder still delivers 16 bits to every writer.
int SourceBitsPerSample(const AVCodecParameters* par)
{
    if (par->bits_per_raw_sample > 0)
        return par->bits_per_raw_sample;
    const int bits = av_get_bits_per_sample(par->codec_id);  // PCM codecs
    return bits > 0 ? bits : 16;
}

}  // namespace

COtherMusic::COtherMusic(const char* path) : CMusic(path) {}

COtherMusic::~COtherMusic()
{
    m_nCancel = 1;
    JoinDecoder();
    avformat_close_input(&m_pInput);
    ReleaseWriter();
}

void COtherMusic::JoinDecoder()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool COtherMusic::GetMusicInfo()
{
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, m_strPath.c_str(), nullptr, nullptr) < 0) {
        ShowMusicError("Can't open the file.");
        return false;
    }
    avformat_find_stream_info(in, nullptr);  // what it cannot find stays unknown
    int index = FirstAudioStream(in);
    if (index < 0 || in->streams[index]->codecpar->ch_layout.nb_channels <= 0) {
        avformat_close_input(&in);
        ShowMusicError("The file holds no audio that can be read.");
        return false;
    }
    const AVStream* st = in->streams[index];
    const AVCodecParameters* par = st->codecpar;
    MUSIC_FORMAT& f = m_music.format;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        f.llLengthMs = ToMs(st->duration, st->time_base);
    else if (in->duration != AV_NOPTS_VALUE && in->duration > 0)
        f.llLengthMs = ToMs(in->duration, AVRational{1, AV_TIME_BASE});
    else
        f.llLengthMs = 0;
    f.llStartMs = 0;
    f.llConvertMs = f.llLengthMs;
    std::int64_t bitRate = par->bit_rate > 1000 ? par->bit_rate / 1000 : std::max<std::int64_t>(par->bit_rate, 0);
    f.nBitrate = static_cast<std::int32_t>(std::min<std::int64_t>(bitRate, INT32_MAX));
    f.nBitsPerSample = SourceBitsPerSample(par);
    f.nChannels = par->ch_layout.nb_channels;
    f.nSampleRate = par->sample_rate > 0 ? par->sample_rate : st->time_base.den;
    if (LengthIsEstimate(in, st)) {
        // A whole conversion runs to the real end; the list shows that length too.
        std::int64_t decoded = DecodedLengthMs(in, index);
        if (decoded > 0) {
            f.llLengthMs = decoded;
            f.llConvertMs = decoded;
        }
    }
    avformat_close_input(&in);

    // Lossless codecs give no bit rate: the average over the file stands for it.
    struct stat file {};
    if (f.nBitrate == 0 && f.llLengthMs > 0 && stat(m_strPath.c_str(), &file) == 0) {
        double kbits = std::ceil(static_cast<double>(file.st_size) * 8000.0 / static_cast<double>(f.llLengthMs) / 1024.0);
        f.nBitrate = static_cast<std::int32_t>(std::min(std::floor(kbits / 8 + 0.5) * 8, static_cast<double>(INT32_MAX)));
    }
    return true;
}

bool COtherMusic::GetMusicTag()
{
    if (m_music.nType != TYPE_M4A && m_music.nType != TYPE_MP4)
        return ReadContainerTags();
    std::string error;
    if (!CMp4Tag().ProcessTag(m_strPath, m_music, true, &error)) {
        ShowMusicError(error.c_str());
        return false;
    }
    return true;
}

// Whatever tags FFmpeg finds in the file (Vorbis comments, APEv2, an ID3 chunk or header)
// come under its common names; those of the audio stream stand in for missing ones.
bool COtherMusic::ReadContainerTags()
{
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, m_strPath.c_str(), nullptr, nullptr) < 0)
        return true;  // GetMusicInfo has said why
    const int index = FirstAudioStream(in);
    const AVDictionary* stream = index >= 0 ? in->streams[index]->metadata : nullptr;
    auto value = [&](std::initializer_list<const char*> keys) -> std::string {
        for (const AVDictionary* dict : {static_cast<const AVDictionary*>(in->metadata), stream})
            for (const char* key : keys)
                if (const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0); e && e->value && *e->value)
                    return e->value;
        return {};
    };
    MUSIC_TAG& t = m_music.tag;
    t.strTitle = value({"title"});
    t.strArtist = value({"artist", "album_artist", "author"});
    t.strAlbum = value({"album"});
    t.strTrack = value({"track", "tracknumber"});
    t.strYear = value({"date", "year"});
    t.strGenre = value({"genre"});
    avformat_close_input(&in);
    return true;
}

bool COtherMusic::SetMusicTag()
{
    // A record with only a picture is written too.
    if (!HasTag() && !m_music.tag.bHasPic)
        return true;
    switch (m_music.nType) {
    case TYPE_M4A:
    case TYPE_MP4: {
        std::string error;
        if (!CMp4Tag().ProcessTag(m_strPath, m_music, false, &error)) {
            ShowMusicError(error.c_str());
            return false;
        }
        return true;
    }
    case TYPE_M2A:
    case TYPE_MP2:
    case TYPE_MPG: {
        CMp3Music id3(m_strPath.c_str());
        id3.m_music = m_music;
        return id3.SetMusicTag();
    }
    default:
        // Nothing here writes tags into these files; saying so beats a success that changed nothing.
        ShowMusicError("Tags can't be written into this type of file.");
        return false;
    }
}

bool COtherMusic::StartConvert(CMusic* writer)
{
    if (!writer)
        return false;
    JoinDecoder();  // a finished earlier decode
    avformat_close_input(&m_pInput);
    // No message here: the caller reports a failed start.
    if (avformat_open_input(&m_pInput, m_strPath.c_str(), nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(m_pInput, nullptr);
    m_pWriter = writer;
    m_nCancel = 0;
    try {
        m_thread = std::thread(&COtherMusic::DecodeThread, this);
    } catch (const std::system_error&) {
        NoteThreadRefused();
        avformat_close_input(&m_pInput);
        ShowMusicError("Can't start the decoding thread.");
        return false;
    }
    return true;
}

bool COtherMusic::CancelConvert()
{
    m_nCancel = 1;
    return true;
}

void COtherMusic::DecodeThread()
{
    AVFormatContext* in = m_pInput;
    const int index = FirstAudioStream(in);
    AVStream* st = index >= 0 ? in->streams[index] : nullptr;
    AVCodecContext* codec = st ? OpenDecoder(st) : nullptr;
    const MUSIC_FORMAT& f = m_music.format;
    // The writer was set up from the record: the PCM follows it.
    const int rate = codec ? (f.nSampleRate > 0 ? f.nSampleRate : codec->sample_rate) : 0;
    const int channels = codec ? (f.nChannels > 0 ? f.nChannels : codec->ch_layout.nb_channels) : 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    // A decode from the beginning to the end is checked against the header's length.
    const std::int64_t announcedMs = st && f.llStartMs == 0 ? AnnouncedMs(in, st) : 0;
    if (announcedMs > f.llLengthMs)
        m_llAnnouncedMs = announcedMs;
    if (st && NeedsLibFlac(in, st)) {
        const int fileRate = st->codecpar->sample_rate;
        const int outRate = f.nSampleRate > 0 ? f.nSampleRate : fileRate;
        const int outChannels = f.nChannels > 0 ? f.nChannels : st->codecpar->ch_layout.nb_channels;
        avformat_close_input(&m_pInput);  // libFLAC reads the file itself
        if (fileRate > 0 && outRate > 0 && outChannels > 0) {
            CPcmDelivery out(m_pWriter, AVRational{1, fileRate}, 0, outRate, outChannels);
            out.EndAt(CRangeEnd(RangeLengthMs(f), outRate));
            CFlacDecode flac(out, m_nCancel, [this](const char* what) {
                ShowReadError(FormatText("Decoding error (%s), the file is probably damaged.", what));
            });
            bool go = flac.Open(m_strPath.c_str());
            if (go && f.llStartMs > 0) {
                // What lies before the start is dropped, after a failed seek from the beginning.
                out.DropBefore(av_rescale_rnd(f.llStartMs, outRate, 1000, AV_ROUND_DOWN));
                if (!flac.Seek(static_cast<std::uint64_t>(av_rescale_rnd(f.llStartMs, fileRate, 1000, AV_ROUND_DOWN))))
                    go = flac.Open(m_strPath.c_str());
            }
            // A damaged file gives what it decoded too.
            if (go && !flac.Run() && !flac.Refused() && m_nCancel == 0 && !m_bReadFailed)
                ShowReadError(kEndsShort);
            if (go && !flac.Refused() && m_nCancel == 0) {
                if (out.EndsShort(announcedMs))
                    ShowReadError(kEndsShort);
                out.Flush();
            }
        }
    } else if (codec && rate > 0 && channels > 0 && packet && frame) {
        const std::int64_t streamStart = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        CPcmDelivery out(m_pWriter, st->time_base, streamStart, rate, channels);
        out.EndAt(CRangeEnd(RangeLengthMs(f), rate));
        // A jump in the frames' first samples is a lost frame.
        if (FramesAreChecked(st))
            out.WatchGaps(rate / 50);
        bool go = true, ended = false;
        // A seek lands where it can, maybe inside a frame: until a frame decodes again,
        // an error is that cut, not damage.
        bool landing = false;
        if (f.llStartMs > 0) {
            landing = true;
            // Seek to the frame at or before the start. A failed seek may leave the input
            // anywhere: it is opened again and decoded from the beginning. Either way what
            // lies before the start is dropped.
            std::int64_t ts = streamStart + av_rescale_q_rnd(f.llStartMs, AVRational{1, 1000}, st->time_base, AV_ROUND_DOWN);
            if (av_seek_frame(in, index, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
                avcodec_flush_buffers(codec);
            } else {
                avformat_close_input(&m_pInput);
                go = avformat_open_input(&m_pInput, m_strPath.c_str(), nullptr, nullptr) >= 0 &&
                     avformat_find_stream_info(m_pInput, nullptr) >= 0 && FirstAudioStream(m_pInput) == index;
                in = m_pInput;
            }
            out.DropBefore(av_rescale_rnd(f.llStartMs, rate, 1000, AV_ROUND_DOWN));
        }
        if (go)
            ended = DecodeFrames(
                in, index, codec, packet, frame, &m_nCancel,
                [&](const AVFrame* fr) {
                    landing = false;
                    return go = out.Frame(fr);
                },
                [&](int error) {
                    if (!landing)
                        ShowReadError(FormatText("Decoding error (%s), the file is probably damaged.", FfmpegErrorText(error)));
                });
        if (go && ended && m_nCancel == 0) {
            if (out.LostFrames())
                ShowReadError("Decoding error (frames are missing), the file is probably damaged.");
            if (out.EndsShort(announcedMs))
                ShowReadError(kEndsShort);
            out.Flush();
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&m_pInput);
    m_pWriter->CloseWriter();
}

bool COtherMusic::FailInit(const char* message)
{
    if (message)
        Report(message);
    bool created = m_bFileOpen;
    ReleaseWriter();
    if (created)
        unlink(m_strPath.c_str());  // a failed start leaves no output
    return false;
}

bool COtherMusic::InitWriter()
{
    ReleaseWriter();
    const MUSIC_FORMAT& f = m_music.format;
    // Chosen by the type's extension: the path may have none (an output not named yet).
    // An m4a target is written as QuickTime, which the extension would not pick.
    const int type = m_music.nType;
    const std::string byName = type == TYPE_M4A ? std::string("a.mov")
                               : type >= 0 && type < MUSIC_TYPE_COUNT ? std::string("a.") + MusicExtensions[type]
                                                                      : m_strPath;
    const AVOutputFormat* format = av_guess_format(nullptr, byName.c_str(), nullptr);
    if (!format)
        return FailInit("Could not find suitable output format\n");
    if (avformat_alloc_output_context2(&m_pOutput, format, nullptr, m_strPath.c_str()) < 0 || !m_pOutput)
        return FailInit("Memory error\n");
    m_pStream = avformat_new_stream(m_pOutput, nullptr);
    if (!m_pStream)
        return FailInit("Could not alloc stream\n");
    if (f.nSampleRate <= 0 || f.nChannels <= 0 || f.nChannels > AV_NUM_DATA_POINTERS)
        return FailInit("Invalid output format parameters\n");
    const AVCodec* encoder = format->audio_codec != AV_CODEC_ID_NONE ? avcodec_find_encoder(format->audio_codec) : nullptr;
    if (!encoder)
        return FailInit("codec not found\n");
    m_pCodec = avcodec_alloc_context3(encoder);
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_pCodec || !m_pFrame || !m_pPacket)
        return FailInit("Memory error\n");
    const int channels = EncoderChannels(encoder, f.nChannels);
    m_fold.Start(channels == f.nChannels ? 0 : f.nChannels);
    const bool globalHeader = format->flags & AVFMT_GLOBALHEADER;
    SetUpEncoder(m_pCodec, encoder, f.nSampleRate, channels, static_cast<std::int64_t>(f.nBitrate) * 1000, globalHeader);
    if (avcodec_open2(m_pCodec, encoder, nullptr) < 0) {
        // Mostly a bit rate or sample rate the codec does not take: say which it does.
        std::string advice = BitrateAdvice(
            channels, [&](int kbps) { return OpensAt(encoder, f.nSampleRate, channels, kbps, globalHeader); });
        ShowMusicError(("could not open codec. " + advice + SampleRateAdvice(encoder, f.nSampleRate)).c_str());
        return FailInit(nullptr);
    }
    if (avcodec_parameters_from_context(m_pStream->codecpar, m_pCodec) < 0)
        return FailInit("Memory error\n");
    m_pStream->time_base = m_pCodec->time_base;
    if (!(format->flags & AVFMT_NOFILE)) {
        if (avio_open(&m_pOutput->pb, m_strPath.c_str(), AVIO_FLAG_WRITE) < 0)
            return FailInit(FormatText("Could not open '%s'", m_strPath).c_str());
        m_bFileOpen = true;
    }
    if (avformat_write_header(m_pOutput, nullptr) < 0)
        return FailInit("Invalid output format parameters\n");

    // The input is 16-bit PCM; codecs that take any frame size get it in steady pieces.
    int samples = m_pCodec->frame_size > 0 ? m_pCodec->frame_size : VARIABLE_FRAME_SAMPLES;
    m_nFrameBytes = samples * channels * 2;
    m_frameBuffer.assign(static_cast<size_t>(m_nFrameBytes), 0);
    m_nCollected = 0;
    m_llPts = 0;
    m_pFrame->format = m_pCodec->sample_fmt;
    m_pFrame->sample_rate = m_pCodec->sample_rate;
    m_pFrame->nb_samples = samples;
    if (av_channel_layout_copy(&m_pFrame->ch_layout, &m_pCodec->ch_layout) < 0 || av_frame_get_buffer(m_pFrame, 0) < 0)
        return FailInit("Memory error\n");
    if (m_pCodec->sample_fmt != AV_SAMPLE_FMT_S16 &&
        (swr_alloc_set_opts2(&m_pSwr, &m_pCodec->ch_layout, m_pCodec->sample_fmt, f.nSampleRate, &m_pCodec->ch_layout,
                             AV_SAMPLE_FMT_S16, f.nSampleRate, 0, nullptr) < 0 ||
         swr_init(m_pSwr) < 0))
        return FailInit("Memory error\n");
    WatchOutput();
    StartProgress();
    return true;
}

void COtherMusic::ReportWriteFailed()
{
    m_bWriteFailed = true;
    Report(kWriteFrameFailed);
}

bool COtherMusic::DrainPackets()
{
    for (;;) {
        int r = avcodec_receive_packet(m_pCodec, m_pPacket);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r >= 0) {
            m_pPacket->stream_index = m_pStream->index;
            av_packet_rescale_ts(m_pPacket, m_pCodec->time_base, m_pStream->time_base);
            r = av_write_frame(m_pOutput, m_pPacket);
            av_packet_unref(m_pPacket);
        }
        if (r != 0) {
            ReportWriteFailed();
            return false;
        }
    }
}

// Encodes the collected samples. Only the last frame may be short: codecs that take
// whole frames only get it filled up with silence.
bool COtherMusic::EncodeCollected(bool last)
{
    const int frameBytes = m_pCodec->ch_layout.nb_channels * 2;
    const int whole = m_nFrameBytes / frameBytes;
    int samples = m_nCollected / frameBytes;
    m_nCollected = 0;
    if (samples == 0)
        return true;
    if (samples < whole && last &&
        !(m_pCodec->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE))) {
        std::fill(m_frameBuffer.begin() + samples * frameBytes, m_frameBuffer.end(), 0);
        samples = whole;
    }
    m_pFrame->nb_samples = whole;
    if (av_frame_make_writable(m_pFrame) < 0) {
        ReportWriteFailed();
        return false;
    }
    m_pFrame->nb_samples = samples;
    const std::uint8_t* in = m_frameBuffer.data();
    if (m_pSwr) {
        if (swr_convert(m_pSwr, m_pFrame->extended_data, samples, &in, samples) != samples) {
            ReportWriteFailed();
            return false;
        }
    } else {
        std::memcpy(m_pFrame->data[0], in, static_cast<size_t>(samples) * frameBytes);
    }
    m_pFrame->pts = m_llPts;
    m_llPts += samples;
    if (avcodec_send_frame(m_pCodec, m_pFrame) < 0) {
        ReportWriteFailed();
        return false;
    }
    return DrainPackets();
}

bool COtherMusic::WriteSamples(const void* data, std::uint64_t bytes)
{
    if (!m_pCodec || m_nFrameBytes <= 0)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint64_t left = data ? bytes : 0;
    if (m_fold.Active()) {
        const std::vector<unsigned char>& stereo = m_fold.Fold(data, static_cast<std::size_t>(left));
        p = stereo.data();
        left = stereo.size();
    }
    while (left > static_cast<std::uint64_t>(m_nFrameBytes - m_nCollected)) {
        size_t room = static_cast<size_t>(m_nFrameBytes - m_nCollected);
        std::memcpy(m_frameBuffer.data() + m_nCollected, p, room);
        p += room;
        left -= room;
        m_nCollected = m_nFrameBytes;
        if (!EncodeCollected(false))
            return false;
    }
    std::memcpy(m_frameBuffer.data() + m_nCollected, p, static_cast<size_t>(left));
    m_nCollected += static_cast<int>(left);
    return UpdateProgress(bytes);
}

bool COtherMusic::FinishStream()
{
    bool ok = EncodeCollected(true);
    // Readers know a raw MPEG audio stream only by a frame followed by another: a source
    // shorter than that is followed by frames of silence.
    const bool mpegAudio = m_pCodec->codec_id == AV_CODEC_ID_MP2 || m_pCodec->codec_id == AV_CODEC_ID_MP3;
    while (ok && mpegAudio && m_pCodec->frame_size > 0 && m_llPts < 2 * m_pCodec->frame_size) {
        std::fill(m_frameBuffer.begin(), m_frameBuffer.end(), 0);
        m_nCollected = m_nFrameBytes;
        ok = EncodeCollected(false);
    }
    if (ok) {
        avcodec_send_frame(m_pCodec, nullptr);  // the encoder gives what it holds
        ok = DrainPackets();
    }
    bool ended = av_write_trailer(m_pOutput) >= 0;
    if (m_bFileOpen) {
        ended = avio_closep(&m_pOutput->pb) >= 0 && ended;
        m_bFileOpen = false;
    }
    if (ok && !ended)
        ReportWriteFailed();
    return ok && ended;
}

CMusic::CloseResult COtherMusic::CloseOutput()
{
    if (!m_bFinalize)
        return CloseResult::Done;  // the next source continues this stream and file
    if (!m_pOutput)
        return CloseResult::Failed;
    bool ok = FinishStream();
    ReleaseWriter();
    CompleteWriter();
    return ok ? CloseResult::Done : CloseResult::Failed;
}

void COtherMusic::ReleaseWriter()
{
    swr_free(&m_pSwr);
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacket);
    avcodec_free_context(&m_pCodec);
    if (m_pOutput) {
        if (m_bFileOpen)
            avio_closep(&m_pOutput->pb);
        avformat_free_context(m_pOutput);
        m_pOutput = nullptr;
    }
    m_bFileOpen = false;
    m_pStream = nullptr;
    m_frameBuffer.clear();
    m_nCollected = 0;
    m_nFrameBytes = 0;
}
