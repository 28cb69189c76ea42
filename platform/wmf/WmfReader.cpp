// The reader: FFmpeg demuxes the file and decodes its audio on a thread the reader
// owns; every call into the callback comes from that thread.
#include "platform/core/Process.h"
#include "platform/wmf/WmfAttributes.h"
#include "platform/wmf/WmfBuffer.h"
#include "platform/wmf/WmfRuntime.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Attribute = WmAttribute;

// Keeps the eight bytes of v in the machine's own order, so a caller gets the number back by
// copying them into a QWORD.
Attribute MakeQword(const char* name, QWORD v)
{
    Attribute a{name, WMT_TYPE_QWORD, std::vector<BYTE>(8)};
    std::memcpy(a.value.data(), &v, 8);
    return a;
}

Attribute MakeDword(const char* name, DWORD v)
{
    Attribute a{name, WMT_TYPE_DWORD, std::vector<BYTE>(4)};
    std::memcpy(a.value.data(), &v, 4);
    return a;
}

// Open reads the file's headers on the caller's thread, then starts the thread that runs Run.
// Start, Stop, Close and DeliverTime only set flags under m_mutex and wake that thread; their
// results come later through the callback. Run turns the flags into status calls and, while
// running, moves one block at a time from Produce through m_pending to OnSample. The lock is
// released around decoding and around callbacks, so a callback may call these methods itself. The
// outputs and attributes are filled before the thread exists and stay unchanged after that, so
// they are read without the lock.
class CWmReader final : public IWMReader, public IWMReaderAdvanced, public IWMHeaderInfo {
public:
    // Ends the thread without a STOPPED or CLOSED status. The join must come before the frees,
    // because the thread may still be decoding with these contexts. A thread cannot join itself,
    // so the reader must be destroyed outside its callbacks, and the callback object has to last
    // until this returns.
    ~CWmReader() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        swr_free(&m_swr);
        avcodec_free_context(&m_decoder);
        avformat_close_input(&m_format);
    }

    // A file that cannot be opened still gives S_OK here: its error travels to the thread and
    // arrives as the result of the OPENED status. Only a null callback, a second Open or a refused
    // thread fails directly.
    HRESULT Open(const std::string& path, IWMReaderCallback* callback, void* context) override
    {
        if (!callback || m_thread.joinable())
            return E_UNEXPECTED;
        m_callback = callback;
        m_context = context;
        HRESULT result = OpenMedia(path);
        try {
            m_thread = std::thread([this, result] { Run(result); });
        } catch (const std::system_error&) {
            NoteThreadRefused();
            return E_OUTOFMEMORY;  // no thread to read on
        }
        return S_OK;
    }

    HRESULT GetOutputCount(DWORD* count) override
    {
        if (!count)
            return E_INVALIDARG;
        *count = static_cast<DWORD>(m_outputs.size());
        return S_OK;
    }

    // Each output has exactly one format, which is why GetOutputFormat takes no index but 0.
    HRESULT GetOutputFormatCount(DWORD output, DWORD* count) override
    {
        if (!count || output >= m_outputs.size())
            return E_INVALIDARG;
        *count = 1;
        return S_OK;
    }

    HRESULT GetOutputFormat(DWORD output, DWORD format, WM_MEDIA_TYPE* type) override
    {
        if (format != 0)
            return E_INVALIDARG;
        return GetOutputProps(output, type);
    }

    HRESULT GetOutputProps(DWORD output, WM_MEDIA_TYPE* type) override
    {
        if (!type || output >= m_outputs.size())
            return E_INVALIDARG;
        *type = m_outputs[output].type;
        return S_OK;
    }

    // Accepted once per reader, since m_started is never cleared, and only when Open found audio
    // it can decode. The context given here replaces the one from Open in later callbacks.
    HRESULT Start(QWORD start, QWORD /*duration*/, float /*rate*/, void* context) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_format || m_audioStream < 0 || m_started)
            return E_UNEXPECTED;
        m_started = true;
        m_startRequest = true;
        m_startTime = start;
        m_context = context;
        m_wake.notify_all();
        return S_OK;
    }

    HRESULT Stop() override
    {
        // Set under the lock: the reader's thread looks at it, then waits, under that
        // lock, and a stop between the two would wake nobody.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started)
            return E_UNEXPECTED;
        m_stop = true;
        m_wake.notify_all();
        return S_OK;
    }

    // Needs no earlier Start and returns before CLOSED is reported. The thread then goes back to
    // waiting and lives until the destructor.
    HRESULT Close() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_closeRequest = true;
        m_wake.notify_all();
        return S_OK;
    }

    IWMReaderAdvanced* QueryAdvanced() override { return this; }
    IWMHeaderInfo* QueryHeaderInfo() override { return this; }
    // True inside a callback, where destroying the reader would make the thread join itself.
    // Before Open it is false, as an unstarted thread's id matches no running thread.
    bool IsReaderThread() const override { return std::this_thread::get_id() == m_thread.get_id(); }

    HRESULT SetUserProvidedClock(bool userClock) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_userClock = userClock;
        return S_OK;
    }

    // Lets through the blocks stamped before time and asks for one new OnTime once they are out.
    // The user clock must have been switched on first.
    HRESULT DeliverTime(QWORD time) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_userClock)
            return E_UNEXPECTED;
        m_deliverTo = time;
        m_timeReported = false;
        m_wake.notify_all();
        return S_OK;
    }

    HRESULT GetAttributeCount(WORD stream, WORD* count) override
    {
        return GetListAttributeCount(m_attributes, stream, count);
    }

    HRESULT GetAttributeByIndex(WORD index, WORD* stream, std::string* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                DWORD* length) override
    {
        return GetListAttributeByIndex(m_attributes, index, stream, name, type, value, length);
    }

    HRESULT GetAttributeByName(WORD* stream, const char* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                               DWORD* length) override
    {
        return GetListAttributeByName(m_attributes, stream, name, type, value, length);
    }

    // Attributes are read-only through a reader.
    HRESULT SetAttribute(WORD, const char*, WMT_ATTR_DATATYPE, const BYTE*, DWORD) override { return E_NOTIMPL; }
    HRESULT DeleteAttribute(WORD, const char*) override { return E_NOTIMPL; }

private:
    struct Output {
        int stream;
        WM_MEDIA_TYPE type;
    };

    // Fills the outputs and attributes and opens the audio decoder. After a failure past
    // avformat_open_input, m_format stays set and the destructor closes it.
    HRESULT OpenMedia(const std::string& path)
    {
        if (avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0)
            return WM_E_INVALID_FILE;
        // Only the ASF container is accepted, and its name is tested first so that other files are
        // not probed for streams.
        if (std::strcmp(m_format->iformat->name, "asf") != 0 || avformat_find_stream_info(m_format, nullptr) < 0)
            return WM_E_INVALID_FILE;
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            const AVCodecParameters* par = m_format->streams[i]->codecpar;
            Output out{static_cast<int>(i), {}};
            if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
                // A stream whose decoder fails leaves m_audioStream at -1, so the next audio
                // stream gets its turn.
                if (m_audioStream >= 0 || !OpenDecoder(static_cast<int>(i)))
                    continue;  // one audio output: the first that decodes
                out.type.majortype = WmMajorType::Audio;
                out.type.bFixedSizeSamples = true;
                WAVEFORMATEX& w = out.type.wfx;
                w.wFormatTag = WAVE_FORMAT_PCM;
                w.nChannels = static_cast<std::uint16_t>(m_channels);
                w.nSamplesPerSec = static_cast<std::uint32_t>(m_decoder->sample_rate);
                w.wBitsPerSample = 16;
                // The bytes of one sample across all channels: stereo gives 2 * 2 = 4, and 4 *
                // 44100 = 176400 bytes per second.
                w.nBlockAlign = static_cast<std::uint16_t>(2 * m_channels);
                w.nAvgBytesPerSec = w.nBlockAlign * w.nSamplesPerSec;
                out.type.lSampleSize = w.nBlockAlign;
                m_audioOutput = static_cast<int>(m_outputs.size());
            } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
                out.type.majortype = WmMajorType::Video;
            } else {
                continue;
            }
            m_outputs.push_back(out);
        }
        // A cut file loses FFmpeg's trust in its header: the length is then guessed from
        // the bit rate, while the header still says what the file should hold.
        QWORD duration = m_format->duration > 0 ? static_cast<QWORD>(m_format->duration) * 10 : 0;
        QWORD recorded = 0;
        if (m_format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE && AsfHeaderDuration(path, &recorded))
            duration = recorded;
        // A length guessed from the bit rate is no measure of missing audio, so without a recorded
        // one m_announced stays 0 and CheckEnd keeps quiet. Three seconds at 44100 Hz announce
        // 3000000 * 44100 / 1000000 = 132300 samples.
        if (m_format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE || recorded > 0)
            m_announced = static_cast<std::int64_t>(duration / 10 * static_cast<QWORD>(m_decoder ? m_decoder->sample_rate : 0) / 1000000);
        if (duration > 0)
            m_attributes.push_back(MakeQword("Duration", duration));
        // The audio stream's own rate is preferred to that of the whole file. A rate that does not
        // fit a DWORD is left out rather than cut.
        std::int64_t bitrate = m_format->bit_rate;
        if (m_audioStream >= 0 && m_format->streams[m_audioStream]->codecpar->bit_rate > 0)
            bitrate = m_format->streams[m_audioStream]->codecpar->bit_rate;
        if (bitrate > 0 && bitrate <= 0xFFFFFFFF)
            m_attributes.push_back(MakeDword("Bitrate", static_cast<DWORD>(bitrate)));
        return S_OK;
    }

    // Sets the decoder, stream and channel members together and only on success, so a refused
    // stream leaves no trace. The sample rate must be positive because times are later divided by
    // it.
    bool OpenDecoder(int stream)
    {
        const AVCodecParameters* par = m_format->streams[stream]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec)
            return false;
        AVCodecContext* dec = avcodec_alloc_context3(codec);
        if (!dec || avcodec_parameters_to_context(dec, par) < 0 || avcodec_open2(dec, codec, nullptr) < 0 ||
            dec->sample_rate <= 0 || dec->ch_layout.nb_channels < 1 || dec->ch_layout.nb_channels > 8) {
            avcodec_free_context(&dec);
            return false;
        }
        m_decoder = dec;
        m_audioStream = stream;
        m_channels = dec->ch_layout.nb_channels;
        return true;
    }

    // Converts a decoded frame to 16-bit interleaved PCM.
    bool ToPcm(const AVFrame* frame, std::vector<BYTE>& pcm)
    {
        // The converter is built from the first frame and kept for the rest. Its input and output
        // rates are equal, so it changes only the sample format and layout in memory, not the
        // number of samples.
        if (!m_swr) {
            AVChannelLayout layout{};
            if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
                return false;
            int rc = swr_alloc_set_opts2(&m_swr, &layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &layout,
                                         static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            if (rc < 0 || swr_init(m_swr) < 0)
                return false;
        }
        // The converter and the announced wave format are fixed to m_channels, so a frame with
        // another count cannot be converted and ends the decode.
        if (frame->ch_layout.nb_channels != m_channels)
            return false;
        // Two bytes per sample and channel: 2048 stereo samples need 8192 bytes. The size is cut
        // below to what the converter really wrote.
        pcm.resize(static_cast<std::size_t>(frame->nb_samples) * 2 * m_channels);
        uint8_t* out = pcm.data();
        int got = swr_convert(m_swr, &out, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                              frame->nb_samples);
        if (got < 0)
            return false;
        pcm.resize(static_cast<std::size_t>(got) * 2 * m_channels);
        return true;
    }

    // One block waiting for delivery; valid tells whether it holds one.
    struct Pending {
        DWORD output = 0;
        QWORD time = 0;
        QWORD duration = 0;
        std::vector<BYTE> bytes;
        bool valid = false;
    };

    // Multiplies before dividing to keep the precision, and rounds down: 22050 samples at 44100 Hz
    // give half of WM_UNITS_PER_SECOND.
    QWORD SamplesToTime(std::int64_t samples) const
    {
        return static_cast<QWORD>(samples) * WM_UNITS_PER_SECOND / static_cast<QWORD>(m_decoder->sample_rate);
    }

    // The demuxer passes over a damaged packet without a word: what is lost shows as a
    // frame stamped later than the samples counted so far.
    void CheckContinuity(const AVFrame* frame)
    {
        const std::int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE || m_decoder->sample_rate <= 0)
            return;
        const AVRational tb = m_format->streams[m_audioStream]->time_base;
        const std::int64_t at = av_rescale_q(ts, tb, AVRational{1, m_decoder->sample_rate});
        // The first stamped frame fixes the origin, so a file whose stamps do not begin at zero
        // shows no gap. After that, with origin 0, 4096 samples counted and a frame stamped at
        // sample 6144, the jump of 2048 exceeds 44100 / 50 = 882 and is reported. Stamps that lie
        // behind the count are ignored.
        if (m_origin == AV_NOPTS_VALUE)
            m_origin = at - m_nextSample;
        else if (at - m_origin - m_nextSample > m_decoder->sample_rate / kGapPerSecond)
            DecodeError(AVERROR_INVALIDDATA);
    }

    // Decodes the next block of any output into m_pending; false at the end.
    bool Produce()
    {
        // Asks the decoder for a frame first and reads a packet only when it wants more input. Run
        // calls this without the lock and with m_pending empty.
        while (true) {
            int rc = avcodec_receive_frame(m_decoder, m_frame);
            if (rc == 0) {
                // Must come before m_nextSample moves on, as the stamp is compared with the
                // samples counted before this frame.
                CheckContinuity(m_frame);
                const std::int64_t first = m_nextSample;
                m_longestFrame = std::max<std::int64_t>(m_longestFrame, m_frame->nb_samples);
                std::vector<BYTE> pcm;
                bool ok = ToPcm(m_frame, pcm);
                av_frame_unref(m_frame);
                if (!ok)
                    return false;
                const std::size_t block = 2 * static_cast<std::size_t>(m_channels);
                std::int64_t count = static_cast<std::int64_t>(pcm.size() / block);
                // With m_skipUntil at 5000, a frame of 2048 samples beginning at 4096 loses its
                // first 904, and the remaining 1144 go out stamped as sample 5000. In stereo that
                // cuts 904 * 4 = 3616 bytes.
                std::int64_t skip = m_skipUntil > first ? std::min(count, m_skipUntil - first) : 0;
                m_nextSample = first + count;
                // Also passes over a frame that converted to no samples, so no empty block is
                // delivered.
                if (skip >= count)
                    continue;
                m_pending.output = static_cast<DWORD>(m_audioOutput);
                m_pending.time = SamplesToTime(first + skip);
                m_pending.duration = SamplesToTime(count - skip);
                m_pending.bytes.assign(pcm.begin() + skip * static_cast<std::int64_t>(block), pcm.end());
                m_pending.valid = true;
                return true;
            }
            if (rc == AVERROR_EOF) {
                CheckEnd();
                return false;
            }
            if (rc != AVERROR(EAGAIN)) {
                DecodeError(rc);
                return false;
            }
            // A flushed decoder gets no more packets, so asking again would loop forever.
            if (m_flushed)
                return false;
            int got = av_read_frame(m_format, m_packet);
            if (got < 0) {
                if (got != AVERROR_EOF)
                    DecodeError(got);
                m_flushed = true;
                // The null packet makes the decoder give out the frames it still holds; the end is
                // reached only after those, through AVERROR_EOF above. A read error takes the same
                // way, so audio decoded before it is not lost.
                avcodec_send_packet(m_decoder, nullptr);
                continue;
            }
            if (m_packet->stream_index == m_audioStream) {
                int sent = avcodec_send_packet(m_decoder, m_packet);
                av_packet_unref(m_packet);
                if (sent < 0 && sent != AVERROR(EAGAIN))
                    DecodeError(sent);
                // Any other decoder error ends the decode after being reported.
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                    return false;
                continue;  // a damaged packet is skipped
            }
            for (std::size_t o = 0; o < m_outputs.size(); ++o) {
                if (m_outputs[o].stream != m_packet->stream_index)
                    continue;
                // Other outputs deliver their packets as they are.
                AVRational tb = m_format->streams[m_packet->stream_index]->time_base;
                m_pending.output = static_cast<DWORD>(o);
                m_pending.time = m_packet->pts == AV_NOPTS_VALUE
                                     ? 0
                                     : static_cast<QWORD>(std::max<std::int64_t>(
                                           0, av_rescale_q(m_packet->pts, tb, AVRational{1, 10'000'000})));
                m_pending.duration = 0;
                // The bytes are copied because the packet is released before the block is
                // delivered.
                m_pending.bytes.assign(m_packet->data, m_packet->data + m_packet->size);
                m_pending.valid = true;
            }
            av_packet_unref(m_packet);
            // Still false when the packet belongs to a stream without an output; it is then
            // dropped and reading goes on.
            if (m_pending.valid)
                return true;
        }
    }

    // Decodes from the beginning and drops what lies before the start: the demuxer's
    // seek lands on packets whose stamps do not place the decoded samples exactly.
    void Seek(QWORD start)
    {
        // One and a half seconds at 44100 Hz become sample 66150. Produce does the dropping, by
        // comparing its running count with this.
        m_skipUntil = static_cast<std::int64_t>(start * static_cast<QWORD>(m_decoder->sample_rate) / WM_UNITS_PER_SECOND);
        m_errorTold = false;
    }

    // At the end of the file: audio lost where the demuxer passed over damaged packets,
    // or a file cut short, leaves fewer samples than the header announces.
    void CheckEnd()
    {
        // Allows one longest frame plus 10 ms for rounding and codec delay: with frames of 2048
        // samples at 44100 Hz that is 2048 + 441 = 2489, so 132300 announced samples are reported
        // short only below 129811.
        const std::int64_t slack = m_longestFrame + m_decoder->sample_rate / 100;
        if (m_announced > 0 && m_nextSample + slack < m_announced)
            Damage("the audio ends before the length its header announces");
    }

    // Tells the callback of damaged data, once per start.
    void DecodeError(int code)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        if (av_strerror(code, text, sizeof text) < 0 || !*text)
            std::snprintf(text, sizeof text, "error %d", code);
        Damage(text);
    }

    // The text may sit in the caller's local array, so the callback must copy it if it wants to
    // keep it. The mark is set before the call, and Seek clears it.
    void Damage(const char* text)
    {
        if (m_errorTold)
            return;
        m_errorTold = true;
        m_callback->OnStatus(WMT_ERROR, E_FAIL, WMT_TYPE_BINARY, reinterpret_cast<const BYTE*>(text), m_context);
    }

    void Status(WMT_STATUS status, HRESULT hr)
    {
        m_callback->OnStatus(status, hr, WMT_TYPE_DWORD, nullptr, m_context);
    }

    // The thread's whole life. Each pass handles one thing and then starts over, so flags raised
    // while the lock was free are seen before the next step, and a wake-up without cause does no
    // harm.
    void Run(HRESULT openResult)
    {
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        // A failed open takes precedence over a failed allocation here.
        Status(WMT_OPENED, openResult ? openResult : (m_frame && m_packet ? S_OK : E_OUTOFMEMORY));
        bool running = false;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_quit) {
            // Tested before m_stop, which Close sets as well: a running reader thus reports
            // STOPPED once and then CLOSED.
            if (m_closeRequest) {
                m_closeRequest = false;
                bool wasRunning = running;
                running = false;
                lock.unlock();
                if (wasRunning)
                    Status(WMT_STOPPED, S_OK);
                Status(WMT_CLOSED, S_OK);
                lock.lock();
                continue;
            }
            // Tested before m_stop, so a Start followed at once by a Stop still reports STARTED
            // and then STOPPED.
            if (m_startRequest) {
                m_startRequest = false;
                running = true;
                QWORD start = m_startTime;
                lock.unlock();
                Seek(start);
                Status(WMT_STARTED, S_OK);
                lock.lock();
                continue;
            }
            if (running && m_stop) {
                running = false;
                lock.unlock();
                Status(WMT_STOPPED, S_OK);
                lock.lock();
                continue;
            }
            if (!running) {
                m_wake.wait(lock);
                continue;
            }
            // Decoding runs without the lock, so Stop and DeliverTime do not wait for it. The
            // finished block stays in m_pending while the flags are looked at again.
            if (!m_pending.valid) {
                lock.unlock();
                bool more = m_frame && m_packet && Produce();
                // END_OF_FILE also follows an error that ended the decode. The reader no longer
                // counts as running after it, so a later Stop brings no STOPPED.
                if (!more) {
                    Status(WMT_END_OF_FILE, S_OK);
                    lock.lock();
                    running = false;
                    continue;
                }
                lock.lock();
                continue;
            }
            // With a user clock, a block goes out only if its time is below m_deliverTo: after
            // DeliverTime(20000000), one stamped 20000000 is held. OnTime is then called once and
            // the thread sleeps until something wakes it.
            if (m_userClock && m_pending.time >= m_deliverTo) {
                if (!m_timeReported) {
                    // Set before the lock is released: a DeliverTime made inside OnTime clears it
                    // again, and setting it afterwards would lose that request.
                    m_timeReported = true;
                    QWORD t = m_deliverTo;
                    lock.unlock();
                    m_callback->OnTime(t, m_context);
                    lock.lock();
                } else {
                    m_wake.wait(lock);
                }
                continue;
            }
            CWmBuffer buffer(0);
            // The swap hands over the bytes without copying and leaves m_pending empty, so the
            // copy made below carries only the numbers.
            buffer.m_bytes.swap(m_pending.bytes);
            m_pending.valid = false;
            Pending sample = m_pending;
            lock.unlock();
            // The buffer is gone when this pass ends, so the callback must copy the bytes it wants
            // to keep.
            m_callback->OnSample(sample.output, sample.time, sample.duration, 0, &buffer, m_context);
            lock.lock();
        }
        lock.unlock();
        // The thread allocated these two and frees them itself; the destructor frees the rest.
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
    }

    // Not owned.
    IWMReaderCallback* m_callback = nullptr;
    void* m_context = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_decoder = nullptr;
    SwrContext* m_swr = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    // The index among FFmpeg's streams, while m_audioOutput is the place in m_outputs; the two
    // differ when streams were left out.
    int m_audioStream = -1;
    int m_audioOutput = -1;
    int m_channels = 0;
    std::vector<Output> m_outputs;
    std::vector<Attribute> m_attributes;

    // Decoding position, touched by the reader's thread only.
    std::int64_t m_nextSample = 0;
    // Audio before this sample, counted from the beginning of the file, is decoded but not
    // delivered.
    std::int64_t m_skipUntil = 0;
    std::int64_t m_longestFrame = 0;  // samples of the longest frame decoded
    std::int64_t m_announced = 0;  // samples the header announces; 0 when it gives no length
    bool m_flushed = false;
    bool m_errorTold = false;  // ERROR has been reported since the start
    std::int64_t m_origin = AV_NOPTS_VALUE;  // stamp (in samples) of sample 0 of the decode
    static constexpr int kGapPerSecond = 50;  // a jump of more than 20 ms is lost audio
    Pending m_pending;

    std::thread m_thread;
    // Guards the request flags and the clock fields below, and is never held during a callback.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    bool m_started = false;
    bool m_startRequest = false;
    bool m_closeRequest = false;
    QWORD m_startTime = 0;
    bool m_userClock = false;
    QWORD m_deliverTo = 0;
    // Starts true so that OnTime stays silent until the first DeliverTime.
    bool m_timeReported = true;
    // Never cleared, so a Start made after Close is answered with STARTED and then STOPPED.
    bool m_stop = false;
};

}  // namespace

// Only the playback right is accepted and the certificate is ignored. On success any reader the
// pointer already held is destroyed, which waits for that reader's thread.
HRESULT WMCreateReader(void* /*certificate*/, DWORD rights, std::unique_ptr<IWMReader>* reader)
{
    if (!reader || rights != WMT_RIGHT_PLAYBACK)
        return E_INVALIDARG;
    reader->reset(new (std::nothrow) CWmReader);
    return *reader ? S_OK : E_OUTOFMEMORY;
}
