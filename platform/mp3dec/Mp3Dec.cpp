// The decoder behind the plug-in records: FFmpeg demuxes (MPEG audio files and
// MPEG program streams) and decodes; the PCM goes out as interleaved 16-bit samples
// at the stream's first rate and channel layout.
#include "platform/mp3dec/Mp3Dec.h"

#include "platform/core/Process.h"
#include "platform/core/Window.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// How far before a seek target decoding resumes, so that the frames the target
// depends on (bit reservoir) are decoded; the samples before the target are dropped.
constexpr std::int64_t kSeekPrerollMs = 200;
// How long the decoder sleeps between can-write questions answered with 0.
constexpr auto kCanWritePoll = std::chrono::milliseconds(5);

class CDecoder {
public:
    CDecoder();
    ~CDecoder() { Stop(); }

    MP3DEC_DECODER_STRUCT m_rec{};

    int Start(const char* path);
    void Stop();
    int GetLength();
    void Seek(int ms);

private:
    bool Open(const char* path);
    void Close();
    void Run();
    void DoSeek(std::int64_t ms);
    // Converts and hands one frame to the output; false when stopping or a seek is pending.
    bool Deliver(AVFrame* frame);
    // Asks the output until it takes data; 0 when stopping or a seek is pending.
    int WaitCanWrite();
    // The first output sample of a seek to ms, on the stream's time line.
    std::int64_t DiscardPoint(std::int64_t ms) const
    {
        std::int64_t start = m_fmt->start_time != AV_NOPTS_VALUE ? m_fmt->start_time : 0;
        return av_rescale(start, m_outRate, AV_TIME_BASE) + ms * m_outRate / 1000;
    }
    bool Interrupted() const { return m_stop.load() || m_pendingSeek.load() >= 0; }
    // The decoder refused the packet last sent: damage, unless it lies outside the frames.
    void Refused(int code);
    // Tells the host of damaged data, once per decode.
    void DecodeError(int code);
    void DecodeError(const char* text);
    // An error the codec logged while it decoded (called on this decoder's thread).
    void Logged(const char* text) { m_logged = text; }
    // Takes up an error the codec logged during the last call into it.
    void TakeLogged();
    // Counts a decoded frame into the decode's place in the stream.
    void Count(const AVFrame* frame);
    // At the stream's end: a decode short of what the file's header announces is damage too.
    void CheckLength();

    friend void LogCallback(void* avcl, int level, const char* format, va_list args);

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_pendingSeek{-1};
    bool m_inline = false;  // decoding on Start's caller, up to the output's first question
    std::atomic<int> m_lengthMs{-1};
    // The demuxer guessed the length from the bit rate (no Xing or VBRI header): the
    // frames are counted when the length is asked for.
    bool m_lengthGuessed = false;
    std::string m_path;

    // Touched by Start/Stop only while no thread runs, else only by the thread.
    AVFormatContext* m_fmt = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_swr = nullptr;
    int m_stream = -1;
    int m_kbps = 0;
    bool m_opened = false;  // Open and FormatReport have been called
    bool m_errorTold = false;  // DecodeError has been called in this decode
    // A seek lands where it can, often inside a frame: until a frame decodes again, an
    // error is that cut, not damage.
    bool m_landing = false;
    // The packet last sent holds bytes between or after the frames (tags, padding, a
    // joined file's headers), which the decoder refuses.
    bool m_outsideFrames = false;
    int m_outRate = 0;
    AVChannelLayout m_outLayout{};
    // Swr's input parameters, to rebuild it when the stream's format changes.
    int m_inRate = 0;
    int m_inFormat = -1;
    AVChannelLayout m_inLayout{};
    std::int64_t m_discardBefore = -1;  // in output samples; frames before it are dropped after a seek
    std::int64_t m_pendingTargetMs = 0; // a seek target that came before the rate was known
    std::vector<std::uint8_t> m_pcm;
    std::string m_logged;                // the codec's last logged error, not yet taken up
    // What the file's Info/Xing header says a decode delivers, in samples; -1: unknown.
    std::int64_t m_headerSamples = -1;
    int m_headerRate = 0;
    int m_headerFrameSamples = 0;
    // Where the decode stands in the stream, in samples: where it started (after a seek,
    // -1 until its first frame), and what it decoded since.
    std::int64_t m_startedAt = 0;
    std::int64_t m_decodedSamples = 0;
    bool m_rateChanged = false;  // frames of another rate: samples do not add up
};

// FFmpeg logs some damage without failing the call (a frame whose data runs past its
// end: "invalid new backstep"). Its log is one for the process: errors of a running
// decoder's codec go to that decoder, which reports them with the file; the rest are
// printed as before.
std::mutex g_logMutex;
std::map<const void*, CDecoder*> g_logTargets;  // codec context (and its private part) to decoder

void LogCallback(void* avcl, int level, const char* format, va_list args)
{
    if (level <= AV_LOG_ERROR && avcl) {
        std::unique_lock lock(g_logMutex);
        if (auto it = g_logTargets.find(avcl); it != g_logTargets.end()) {
            char text[256];
            va_list copy;
            va_copy(copy, args);
            std::vsnprintf(text, sizeof text, format, copy);
            va_end(copy);
            std::size_t n = std::strlen(text);
            while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' '))
                text[--n] = 0;
            it->second->Logged(text);
            return;
        }
    }
    av_log_default_callback(avcl, level, format, args);
}

void WatchLog(AVCodecContext* codec, CDecoder* decoder)
{
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(LogCallback); });
    std::lock_guard lock(g_logMutex);
    g_logTargets[codec] = decoder;
    if (codec->priv_data)
        g_logTargets[codec->priv_data] = decoder;
}

void UnwatchLog(AVCodecContext* codec)
{
    if (!codec)
        return;
    std::lock_guard lock(g_logMutex);
    g_logTargets.erase(codec);
    if (codec->priv_data)
        g_logTargets.erase(codec->priv_data);
}

CDecoder* Self(MP3DEC_DECODER_STRUCT* rec) { return static_cast<CDecoder*>(rec->pDecoder); }

CDecoder::CDecoder()
{
    m_rec.nVersion = 1;
    m_rec.szDescription = "MPEG audio decoder";
    m_rec.szExtensions = "mp3;mp2;mp1;mpa;mpga;m2a;mpx;mpg";
    m_rec.pDecoder = this;
    m_rec.Init = [](MP3DEC_DECODER_STRUCT*) {};
    m_rec.Quit = [](MP3DEC_DECODER_STRUCT* r) { delete Self(r); };
    m_rec.Start = [](MP3DEC_DECODER_STRUCT* r, const char* path) { return Self(r)->Start(path); };
    m_rec.Stop = [](MP3DEC_DECODER_STRUCT* r) { Self(r)->Stop(); };
    m_rec.GetLength = [](MP3DEC_DECODER_STRUCT* r) { return Self(r)->GetLength(); };
    m_rec.Seek = [](MP3DEC_DECODER_STRUCT* r, int ms) { Self(r)->Seek(ms); };
}

int CDecoder::Start(const char* path)
{
    Stop();
    if (!path || !Open(path)) {
        Close();
        return -1;
    }
    m_stop = false;
    m_pendingSeek = -1;
    m_errorTold = false;
    m_landing = false;
    m_outsideFrames = false;
    m_logged.clear();
    m_startedAt = 0;
    m_decodedSamples = 0;
    m_rateChanged = false;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        NoteThreadRefused();
        // No thread to decode on: the start fails, but the caller still learns the
        // format from a decode on its own thread up to the output's first question.
        m_inline = true;
        Run();
        m_inline = false;
        Close();
        return -1;
    }
    return 0;
}

void CDecoder::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    Close();
}

void CDecoder::Seek(int ms)
{
    {
        std::lock_guard lock(m_mutex);
        m_pendingSeek = std::max(ms, 0);
    }
    m_cv.notify_all();
}

// Whether data begins with an MPEG audio frame header (sync, and no reserved version,
// layer, bit rate or sample rate).
bool StartsWithFrameHeader(const std::uint8_t* data, int size)
{
    if (!data || size < 4 || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0)
        return false;
    return ((data[1] >> 3) & 3) != 1 && ((data[1] >> 1) & 3) != 0 && (data[2] >> 4) != 15 && ((data[2] >> 2) & 3) != 3;
}

// The largest MPEG audio frame a header can describe (160 kbit/s at 8 kHz, 1,152 samples).
constexpr int kMaxFrameBytes = 2881;

// The bytes of the frame whose header starts data; 0 for free format or no header.
int FrameBytes(const std::uint8_t* data, int size)
{
    static const short kKbps[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kRates[3] = {44100, 48000, 32000};
    if (!StartsWithFrameHeader(data, size))
        return 0;
    const int version = (data[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = 4 - ((data[1] >> 1) & 3);
    const int kbps = kKbps[version == 3 ? 0 : 1][layer - 1][data[2] >> 4];
    const int rate = kRates[(data[2] >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int padding = (data[2] >> 1) & 1;
    if (layer == 1)
        return (12000 * kbps / rate + padding) * 4;
    return (layer == 3 && version != 3 ? 72000 : 144000) * kbps / rate + padding;
}

// Whether a packet the decoder refuses for want of a frame header holds bytes that are
// no audio: a tag, padding, or the tail of a header frame that a joined file's tags
// led the demuxer to cut (a whole frame follows it there). Anything else is a frame
// that lost its header, or noise.
bool OutsideFrames(const std::uint8_t* data, int size)
{
    if (!data || size <= 0 || StartsWithFrameHeader(data, size))
        return false;
    for (const char* tag : {"ID3", "TAG", "LYRICSBEGIN", "APETAGEX"})
        if (static_cast<size_t>(size) >= std::strlen(tag) && std::memcmp(data, tag, std::strlen(tag)) == 0)
            return true;
    if (std::all_of(data, data + size, [](std::uint8_t b) { return b == 0; }))
        return true;
    // The header frame's tail: its encoder's tag (or the header's name, cut off with it)
    // within one frame's bytes, then a whole frame to the packet's end.
    auto names = [&](int end) {
        for (const char* name : {"LAME", "Lavc", "Lavf", "Xing", "Info"})
            if (std::search(data, data + end, name, name + 4) != data + end)
                return true;
        return false;
    };
    for (int at = 1; at + 4 <= size && at <= kMaxFrameBytes; ++at)
        if (int bytes = FrameBytes(data + at, size - at); bytes > 0 && at + bytes == size)
            return names(at);
    return false;
}

// The samples a decode of the file delivers by the LAME (or FFmpeg) Info/Xing header in
// its first frame: the frames it counts less the encoder's delay and padding, with the
// decoder's own delay of 529 samples moved from the end to the start as FFmpeg drops it.
// -1 when the file has no such header with a frame count. *frameSamples: the samples of one frame.
std::int64_t HeaderSamples(const std::string& path, int* frameSamples)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    // The header frame comes right after the ID3v2 tags at the start, as the demuxer reads it.
    unsigned char b[256];
    long at = 0;
    size_t got = 0;
    for (int tags = 0; tags < 64; ++tags) {
        if (std::fseek(f, at, SEEK_SET) != 0 || (got = std::fread(b, 1, sizeof b, f)) < 10)
            break;
        if (b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] == 0xFF || b[4] == 0xFF || ((b[6] | b[7] | b[8] | b[9]) & 0x80))
            break;
        const long size = (long{b[6]} << 21) | (long{b[7]} << 14) | (long{b[8]} << 7) | b[9];
        at += 10 + size + ((b[5] & 0x10) ? 10 : 0);
        got = 0;
    }
    std::fclose(f);
    if (got < 4 || !StartsWithFrameHeader(b, static_cast<int>(got)) || (b[2] >> 4) == 0)
        return -1;
    const int version = (b[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = 4 - ((b[1] >> 1) & 3);
    const bool lsf = version != 3;
    const bool mono = (b[3] >> 6) == 3;
    const int samplesPerFrame = layer == 1 ? 384 : layer == 2 || !lsf ? 1152 : 576;
    *frameSamples = samplesPerFrame;
    size_t p = 4 + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));
    auto be32 = [&](size_t i) {
        return std::uint32_t{b[i]} << 24 | std::uint32_t{b[i + 1]} << 16 | std::uint32_t{b[i + 2]} << 8 | b[i + 3];
    };
    if (p + 8 > got || (std::memcmp(b + p, "Xing", 4) != 0 && std::memcmp(b + p, "Info", 4) != 0))
        return -1;
    const std::uint32_t flags = be32(p + 4);
    p += 8;
    if (!(flags & 1) || p + 4 > got)
        return -1;
    const std::int64_t frames = be32(p);
    p += 4;
    p += (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    // The encoder's tag: a 9-character version, then its fields up to the delays at 21.
    if (frames == 0 || p + 24 > got ||
        (std::memcmp(b + p, "LAME", 4) != 0 && std::memcmp(b + p, "Lavf", 4) != 0 && std::memcmp(b + p, "Lavc", 4) != 0))
        return -1;
    constexpr int kDecoderDelay = 529;
    const int delay = b[p + 21] << 4 | b[p + 22] >> 4;
    const int padding = (b[p + 22] & 0x0F) << 8 | b[p + 23];
    const std::int64_t samples = frames * samplesPerFrame - delay - kDecoderDelay - std::max(0, padding - kDecoderDelay);
    return std::max<std::int64_t>(samples, 0);
}

bool CDecoder::Open(const char* path)
{
    if (avformat_open_input(&m_fmt, path, nullptr, nullptr) < 0)
        return false;
    if (avformat_find_stream_info(m_fmt, nullptr) < 0)
        return false;
    const AVCodec* dec = nullptr;
    m_stream = av_find_best_stream(m_fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &dec, 0);
    if (m_stream < 0 || !dec)
        return false;
    AVStream* st = m_fmt->streams[m_stream];
    m_codec = avcodec_alloc_context3(dec);
    if (!m_codec || avcodec_parameters_to_context(m_codec, st->codecpar) < 0)
        return false;
    m_codec->pkt_timebase = st->time_base;
    if (avcodec_open2(m_codec, dec, nullptr) < 0)
        return false;
    WatchLog(m_codec, this);

    std::int64_t lengthMs = -1;
    if (m_fmt->duration != AV_NOPTS_VALUE && m_fmt->duration >= 0)
        lengthMs = (m_fmt->duration + 500) / 1000;
    else if (st->duration != AV_NOPTS_VALUE && st->duration >= 0)
        lengthMs = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
    m_lengthGuessed = m_fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    // The header's frames include the encoder's delay and padding, which the decode drops.
    // Where the demuxer doubts the header (the file is longer than it says: files joined),
    // the length is counted, but a decode short of the header is still a loss.
    m_headerSamples = -1;
    if (st->codecpar->sample_rate > 0 && std::strcmp(m_fmt->iformat->name, "mp3") == 0) {
        if (std::int64_t samples = HeaderSamples(path, &m_headerFrameSamples); samples >= 0) {
            if (!m_lengthGuessed)
                lengthMs = samples * 1000 / st->codecpar->sample_rate;
            m_headerSamples = samples;
            m_headerRate = st->codecpar->sample_rate;
        }
    }
    m_lengthMs = lengthMs > INT32_MAX ? INT32_MAX : static_cast<int>(lengthMs);
    m_path = path;

    std::int64_t bitRate = st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : m_fmt->bit_rate;
    if (bitRate <= 0 && lengthMs > 0 && m_fmt->pb) {
        std::int64_t size = avio_size(m_fmt->pb);
        if (size > 0)
            bitRate = size * 8 * 1000 / lengthMs;
    }
    m_kbps = static_cast<int>(std::clamp<std::int64_t>((bitRate + 500) / 1000, 0, INT32_MAX));
    m_opened = false;
    m_discardBefore = -1;
    m_pendingTargetMs = 0;
    return true;
}

// Milliseconds of PCM the frames of a file decode to: every frame's samples, less those
// the demuxer marks for dropping (encoder delay and padding); -1 when it cannot be read.
std::int64_t CountedLengthMs(const std::string& path)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    std::int64_t ms = -1;
    int index = avformat_find_stream_info(fmt, nullptr) >= 0 ? av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
    AVPacket* pkt = av_packet_alloc();
    if (index >= 0 && pkt && fmt->streams[index]->codecpar->sample_rate > 0) {
        const AVStream* st = fmt->streams[index];
        const int rate = st->codecpar->sample_rate;
        std::int64_t samples = 0;
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index && pkt->duration > 0) {
                samples += av_rescale_q(pkt->duration, st->time_base, AVRational{1, rate});
                size_t size = 0;
                const std::uint8_t* skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
                if (skip && size >= 8)
                    samples -= static_cast<std::int64_t>(AV_RL32(skip)) + AV_RL32(skip + 4);
            }
            av_packet_unref(pkt);
        }
        ms = std::max<std::int64_t>(samples, 0) * 1000 / rate;
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return ms;
}

int CDecoder::GetLength()
{
    if (m_lengthGuessed) {
        m_lengthGuessed = false;
        std::int64_t counted = CountedLengthMs(m_path);
        if (counted >= 0)
            m_lengthMs = static_cast<int>(std::min<std::int64_t>(counted, INT32_MAX));
    }
    return m_lengthMs.load();
}

void CDecoder::Close()
{
    UnwatchLog(m_codec);
    swr_free(&m_swr);
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_fmt);
    av_channel_layout_uninit(&m_outLayout);
    av_channel_layout_uninit(&m_inLayout);
    m_inFormat = -1;
    m_stream = -1;
}

void CDecoder::Run()
{
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool draining = false;
    while (pkt && frame && !m_stop.load()) {
        std::int64_t seek = m_pendingSeek.exchange(-1);
        if (seek >= 0) {
            DoSeek(seek);
            draining = false;
            continue;
        }
        int r = avcodec_receive_frame(m_codec, frame);
        TakeLogged();
        if (r == 0) {
            m_landing = false;
            Count(frame);
            Deliver(frame);
            av_frame_unref(frame);
            continue;
        }
        if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && draining)) {
            // The end is announced like data: only once the output takes data, so that
            // it never arrives while the host still completes a start or seek.
            if (WaitCanWrite() > 0) {
                CheckLength();
                PostMessage(m_rec.hNotifyWnd, MP3DEC_WM_EOF, m_rec.nNotifyTag, 0);
                break;
            }
            continue;  // stopping, or a seek came: go on from there
        }
        if (r != AVERROR(EAGAIN)) {
            Refused(r);
            continue;  // a damaged frame: go on with the next, as players do
        }
        if (int read = av_read_frame(m_fmt, pkt); read < 0) {
            if (read != AVERROR_EOF)
                DecodeError(read);
            avcodec_send_packet(m_codec, nullptr);
            draining = true;
            continue;
        }
        if (pkt->stream_index == m_stream) {
            m_outsideFrames = OutsideFrames(pkt->data, pkt->size);
            // The packet is skipped; decoding goes on with the next.
            if (int sent = avcodec_send_packet(m_codec, pkt); sent < 0 && sent != AVERROR(EAGAIN))
                Refused(sent);
            TakeLogged();
        }
        av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
}

void CDecoder::Refused(int code)
{
    if (code == AVERROR_INVALIDDATA && m_outsideFrames) {
        m_logged.clear();  // its "Header missing" too: what it skipped is no audio
        return;
    }
    DecodeError(code);
}

void CDecoder::DecodeError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0 || !*text)
        std::snprintf(text, sizeof text, "error %d", code);
    DecodeError(text);
}

void CDecoder::DecodeError(const char* text)
{
    if (m_errorTold || m_landing || !m_rec.DecodeError)
        return;
    m_errorTold = true;
    m_rec.DecodeError(&m_rec, text);
}

void CDecoder::TakeLogged()
{
    if (m_logged.empty())
        return;
    DecodeError(m_logged.c_str());
    m_logged.clear();
}

void CDecoder::Count(const AVFrame* frame)
{
    if (frame->sample_rate != m_headerRate)
        m_rateChanged = true;
    if (m_startedAt < 0) {
        // The first frame after a seek: where it lies on the decode's time line.
        const std::int64_t ts = frame->best_effort_timestamp;
        const std::int64_t start = m_fmt->start_time != AV_NOPTS_VALUE ? m_fmt->start_time : 0;
        m_startedAt = ts == AV_NOPTS_VALUE || frame->sample_rate <= 0
                          ? INT64_MAX
                          : av_rescale_q(ts, m_fmt->streams[m_stream]->time_base, AVRational{1, frame->sample_rate}) -
                                av_rescale(start, frame->sample_rate, AV_TIME_BASE);
    }
    m_decodedSamples += frame->nb_samples;
}

void CDecoder::CheckLength()
{
    if (m_headerSamples < 0 || m_rateChanged || m_startedAt == INT64_MAX || m_startedAt < 0)
        return;
    const std::int64_t reached = m_startedAt + m_decodedSamples;
    // Some splitters count the header's own frame as audio: one frame short is no loss.
    if (reached + m_headerFrameSamples >= m_headerSamples)
        return;
    char text[128];
    std::snprintf(text, sizeof text, "only %.2f s of the %.2f s its header announces",
                  static_cast<double>(reached) / m_headerRate, static_cast<double>(m_headerSamples) / m_headerRate);
    DecodeError(text);
}

void CDecoder::DoSeek(std::int64_t ms)
{
    // Timestamps count from the stream's start time (after the encoder's priming samples).
    std::int64_t start = m_fmt->start_time != AV_NOPTS_VALUE ? m_fmt->start_time : 0;
    std::int64_t from = std::max<std::int64_t>(0, ms - kSeekPrerollMs) * 1000 + start;
    avformat_seek_file(m_fmt, -1, INT64_MIN, from, from, 0);
    avcodec_flush_buffers(m_codec);
    m_landing = true;
    m_startedAt = -1;
    m_decodedSamples = 0;
    swr_free(&m_swr);
    m_inFormat = -1;
    m_pendingTargetMs = ms;
    m_discardBefore = m_outRate > 0 ? DiscardPoint(ms) : -1;
    if (m_rec.pOutput && m_rec.pOutput->Flush)
        m_rec.pOutput->Flush(m_rec.pOutput, static_cast<int>(std::min<std::int64_t>(ms, INT32_MAX)));
}

int CDecoder::WaitCanWrite()
{
    MP3DEC_OUTPUT_STRUCT* out = m_rec.pOutput;
    if (m_inline) {
        out->CanWrite(out);
        m_stop = true;
        return 0;
    }
    for (;;) {
        if (Interrupted())
            return 0;
        int n = out->CanWrite(out);
        if (n > 0)
            return n;
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, kCanWritePoll, [this] { return Interrupted(); });
    }
}

bool CDecoder::Deliver(AVFrame* frame)
{
    MP3DEC_OUTPUT_STRUCT* out = m_rec.pOutput;
    if (!out || frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0)
        return true;

    if (!m_opened) {
        m_outRate = frame->sample_rate;
        av_channel_layout_copy(&m_outLayout, &frame->ch_layout);
        if (m_discardBefore < 0 && m_pendingTargetMs > 0)
            m_discardBefore = DiscardPoint(m_pendingTargetMs);
        out->Open(out, m_outRate, m_outLayout.nb_channels, 16, -1, -1);
        if (m_rec.FormatReport)
            m_rec.FormatReport(&m_rec, m_kbps, m_outRate, m_outLayout.nb_channels, 1);
        m_opened = true;
    }
    if (!m_swr || frame->sample_rate != m_inRate || frame->format != m_inFormat ||
        av_channel_layout_compare(&frame->ch_layout, &m_inLayout) != 0) {
        swr_free(&m_swr);
        if (swr_alloc_set_opts2(&m_swr, &m_outLayout, AV_SAMPLE_FMT_S16, m_outRate, &frame->ch_layout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(m_swr) < 0) {
            swr_free(&m_swr);
            return true;  // a format we cannot convert: skip the frame
        }
        m_inRate = frame->sample_rate;
        m_inFormat = frame->format;
        av_channel_layout_uninit(&m_inLayout);
        av_channel_layout_copy(&m_inLayout, &frame->ch_layout);
    }

    const int channels = m_outLayout.nb_channels;
    const int frameBytes = channels * 2;
    int capacity = swr_get_out_samples(m_swr, frame->nb_samples);
    if (capacity <= 0)
        return true;
    m_pcm.resize(static_cast<size_t>(capacity) * frameBytes);
    std::uint8_t* dst = m_pcm.data();
    int n = swr_convert(m_swr, &dst, capacity, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n <= 0)
        return true;

    int skip = 0;
    if (m_discardBefore >= 0) {
        std::int64_t ts = frame->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE) {
            std::int64_t start = av_rescale_q(ts, m_fmt->streams[m_stream]->time_base, AVRational{1, m_outRate});
            std::int64_t ahead = m_discardBefore - start;
            if (ahead >= n)
                return true;
            skip = ahead > 0 ? static_cast<int>(ahead) : 0;
        }
        m_discardBefore = -1;
        m_pendingTargetMs = 0;
    }
    n -= skip;
    short* samples = reinterpret_cast<short*>(m_pcm.data()) + static_cast<size_t>(skip) * channels;
    if (m_rec.EffectIsActive && m_rec.EffectDoSamples && m_rec.EffectIsActive())
        n = std::clamp(m_rec.EffectDoSamples(samples, n, 16, channels, m_outRate), 0, n);

    const char* bytes = reinterpret_cast<const char*>(samples);
    int total = n * frameBytes, done = 0;
    while (done < total) {
        int can = WaitCanWrite();
        if (can <= 0)
            return false;
        int chunk = std::min(total - done, std::max(can / frameBytes, 1) * frameBytes);
        out->Write(out, bytes + done, chunk);
        done += chunk;
    }
    return true;
}

}  // namespace

extern "C" MP3DEC_DECODER_STRUCT* mp3dec()
{
    CDecoder* d = new (std::nothrow) CDecoder;
    return d ? &d->m_rec : nullptr;
}
