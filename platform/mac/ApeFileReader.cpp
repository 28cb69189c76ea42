/*
 * Pulls packets out of an APE file, decodes them and repacks the samples into interleaved blocks,
 * held in a byte buffer until a caller collects them. Open checks the format and readies the
 * decoder; GetData calls Fill until enough bytes are pending, and Fill passes each decoded frame
 * to Append. Seek only moves the demuxer and records the target: the next packet's timestamp
 * settles how many blocks Append must drop. The fields are shared without a lock, so calls on one
 * reader must not overlap.
 */
#include "platform/mac/ApeFileReader.h"

#include "platform/mac/ApeFileWriter.h"  // error codes

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace ape {

namespace {
constexpr int kEnd = 1;  // Fill(): nothing more to decode
}

CFileReader::~CFileReader()
{
    // These calls accept null pointers, so a reader that Open gave up halfway is released here as
    // well.
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
}

std::unique_ptr<CFileReader> CFileReader::Open(const std::string& path, int* error)
{
    auto fail = [error](int code) {
        if (error)
            *error = code;
        return std::unique_ptr<CFileReader>();
    };
    std::unique_ptr<CFileReader> r(new CFileReader());

    // Naming the demuxer skips FFmpeg's format probing.
    const AVInputFormat* demuxer = av_find_input_format("ape");
    if (!demuxer)
        return fail(kErrorUndefined);
    if (avformat_open_input(&r->m_format, path.c_str(), demuxer, nullptr) < 0)
        return fail(kErrorInvalidInput);
    if (avformat_find_stream_info(r->m_format, nullptr) < 0)
        return fail(kErrorInvalidInput);
    r->m_stream = av_find_best_stream(r->m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (r->m_stream < 0)
        return fail(kErrorInvalidInput);
    AVStream* st = r->m_format->streams[r->m_stream];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_id != AV_CODEC_ID_APE)
        return fail(kErrorInvalidInput);

    r->m_sampleRate = par->sample_rate;
    r->m_channels = par->ch_layout.nb_channels;
    // The width stored in the file, which can be narrower than the decoder's samples: 24-bit audio
    // arrives in 32-bit containers, and Append narrows it again.
    r->m_bits = par->bits_per_coded_sample;
    if (r->m_sampleRate <= 0 || r->m_channels < 1 || r->m_channels > 2 ||
        (r->m_bits != 8 && r->m_bits != 16 && r->m_bits != 24))
        return fail(kErrorUnsupportedFormat);
    r->m_blockAlign = r->m_channels * r->m_bits / 8;
    if (st->duration == AV_NOPTS_VALUE || st->duration < 0)
        return fail(kErrorInvalidInput);
    // The stream counts its duration in time_base units; from here on lengths and positions are in
    // blocks, one sample for each channel.
    r->m_totalBlocks = av_rescale_q(st->duration, st->time_base, AVRational{1, r->m_sampleRate});
    r->m_fileBytes = r->m_format->pb ? avio_size(r->m_format->pb) : 0;

    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_APE);
    if (!decoder)
        return fail(kErrorUndefined);
    r->m_codec = avcodec_alloc_context3(decoder);
    r->m_packet = av_packet_alloc();
    r->m_frame = av_frame_alloc();
    if (!r->m_codec || !r->m_packet || !r->m_frame)
        return fail(kErrorMemory);
    if (avcodec_parameters_to_context(r->m_codec, par) < 0)
        return fail(kErrorInvalidInput);
    // Every frame carries a CRC of its PCM: a mismatch is a decoding error.
    r->m_codec->err_recognition = AV_EF_CRCCHECK | AV_EF_EXPLODE;
    if (avcodec_open2(r->m_codec, decoder, nullptr) < 0)
        return fail(kErrorInvalidInput);
    if (error)
        *error = kErrorNone;
    return r;
}

std::int64_t CFileReader::LengthMs() const
{
    // Multiplying first keeps the part below a second: 66150 blocks at 44100 Hz give 1500 ms.
    return m_sampleRate > 0 ? m_totalBlocks * 1000 / m_sampleRate : 0;
}

int CFileReader::AverageKbps() const
{
    std::int64_t ms = LengthMs();
    // Bits per millisecond equal kilobits per second: 1,200,000 bytes over 60,000 ms give 160. An
    // unknown file size gives 0.
    return ms > 0 && m_fileBytes > 0 ? static_cast<int>(m_fileBytes * 8 / ms) : 0;
}

// Adds a frame to m_pending, less the blocks that lie before a seek target. With 5000 blocks to
// discard, a frame of 4608 is dropped whole and 392 remain to be dropped from the next.
void CFileReader::Append(const AVFrame* frame)
{
    const int n = frame->nb_samples;
    int from = 0;
    if (m_discard > 0) {
        from = static_cast<int>(std::min<std::int64_t>(m_discard, n));
        m_discard -= from;
    }
    if (from >= n)
        return;
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int bytes = m_bits / 8;
    const int inBytes = fmt == AV_SAMPLE_FMT_U8 || fmt == AV_SAMPLE_FMT_U8P     ? 1
                        : fmt == AV_SAMPLE_FMT_S16 || fmt == AV_SAMPLE_FMT_S16P ? 2
                                                                                 : 4;
    std::size_t at = m_pending.size();
    m_pending.resize(at + static_cast<std::size_t>(n - from) * m_blockAlign);
    std::uint8_t* out = m_pending.data() + at;
    // One channel at a time, so that the sample width is settled outside the loop.
    for (int c = 0; c < m_channels; ++c) {
        // Planar frames hold each channel in a plane of its own; interleaved ones hold all in
        // plane 0, so channel c starts c samples in and steps over the others.
        const std::uint8_t* in = frame->extended_data[planar ? c : 0] + (planar ? from : from * m_channels + c) * inBytes;
        const std::ptrdiff_t step = planar ? inBytes : static_cast<std::ptrdiff_t>(inBytes) * m_channels;
        std::uint8_t* o = out + c * bytes;
        if (inBytes == 1) {
            for (int i = from; i < n; ++i, in += step, o += m_blockAlign)
                *o = *in;
        } else if (inBytes == 2) {
            for (int i = from; i < n; ++i, in += step, o += m_blockAlign)
                std::memcpy(o, in, 2);
        } else {  // 32-bit containers: keep the file's own width from the top
            for (int i = from; i < n; ++i, in += step, o += m_blockAlign) {
                std::int32_t v;
                std::memcpy(&v, in, 4);
                // The sample sits in the top bits. For 24 bits, 0x12345600 becomes 0x123456 and is
                // stored as 56 34 12; the sign survives because the top byte is kept as it is.
                std::uint32_t u = static_cast<std::uint32_t>(v) >> (32 - m_bits);
                for (int b = 0; b < bytes; ++b)
                    o[b] = static_cast<std::uint8_t>(u >> (8 * b));
            }
        }
    }
}

// Asks the decoder for a frame first and reads another packet only when it answers EAGAIN, since
// one packet can yield several frames. Returns after one frame, which may have added nothing if a
// seek discards it; GetData therefore loops.
int CFileReader::Fill()
{
    for (;;) {
        int ret = avcodec_receive_frame(m_codec, m_frame);
        if (ret == 0) {
            Append(m_frame);
            av_frame_unref(m_frame);
            return kErrorNone;
        }
        if (ret == AVERROR_EOF) {
            // Keeps GetData from calling again after the end; Seek clears it.
            m_eof = true;
            return kEnd;
        }
        if (ret != AVERROR(EAGAIN))
            return kErrorInvalidInput;

        ret = av_read_frame(m_format, m_packet);
        if (ret == AVERROR_EOF) {
            // A null packet makes the decoder give up the frames it still holds; the loop then
            // collects them until receive reports the end.
            ret = avcodec_send_packet(m_codec, nullptr);  // drain
            if (ret < 0 && ret != AVERROR_EOF)
                return kErrorInvalidInput;
            continue;
        }
        if (ret < 0)
            return kErrorRead;
        if (m_packet->stream_index != m_stream) {
            av_packet_unref(m_packet);
            continue;
        }
        // The first packet after a seek shows where the demuxer really landed. For target 100000
        // and a packet starting at block 73728, 26272 blocks are discarded.
        if (m_needPosition) {
            m_needPosition = false;
            AVStream* st = m_format->streams[m_stream];
            std::int64_t at = m_packet->pts == AV_NOPTS_VALUE
                                  ? 0
                                  : av_rescale_q(m_packet->pts, st->time_base, AVRational{1, m_sampleRate});
            if (at > m_target) {
                av_packet_unref(m_packet);
                return kErrorInvalidInput;  // the demuxer landed past the block
            }
            m_discard = m_target - at;
        }
        ret = avcodec_send_packet(m_codec, m_packet);
        av_packet_unref(m_packet);
        if (ret < 0 && ret != AVERROR(EAGAIN))
            return kErrorInvalidInput;
    }
}

int CFileReader::GetData(std::uint8_t* buffer, std::int64_t blocks, std::int64_t* retrieved)
{
    if (retrieved)
        *retrieved = 0;
    if (!buffer || blocks < 0)
        return kErrorBadParameter;
    const std::size_t want = static_cast<std::size_t>(blocks) * m_blockAlign;
    int err = m_error;
    // An error kept from an earlier call stops further decoding, but what is already pending can
    // still go out.
    while (!err && m_pending.size() - m_pendingPos < want && !m_eof) {
        // Moves the unread bytes to the front before more are appended, so the buffer does not
        // grow with the length of the file.
        if (m_pendingPos > 0) {
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingPos));
            m_pendingPos = 0;
        }
        err = Fill();
        if (err == kEnd)
            err = kErrorNone;
        if (err)
            break;
    }
    std::size_t have = m_pending.size() - m_pendingPos;
    std::size_t give = std::min(have, want);
    give -= give % m_blockAlign;
    // The error is kept until a Seek. If 1000 blocks are wanted and decoding fails after 600, this
    // call succeeds with 600 and the next one returns the error.
    m_error = err;
    if (err && give == 0)
        return err;  // report only once everything decoded so far is out
    if (give > 0)  // nothing decoded yet may mean no buffer at all
        std::memcpy(buffer, m_pending.data() + m_pendingPos, give);
    m_pendingPos += give;
    if (retrieved)
        *retrieved = static_cast<std::int64_t>(give / m_blockAlign);
    return kErrorNone;
}

int CFileReader::Seek(std::int64_t block)
{
    if (block < 0 || block > m_totalBlocks)
        return kErrorBadParameter;
    AVStream* st = m_format->streams[m_stream];
    std::int64_t ts = av_rescale_q(block, AVRational{1, m_sampleRate}, st->time_base);
    // BACKWARD asks for a point at or before the block, as Fill can drop surplus blocks but cannot
    // recover skipped ones. The reader's own fields change only once this has succeeded.
    if (av_seek_frame(m_format, m_stream, ts, AVSEEK_FLAG_BACKWARD) < 0)
        return kErrorRead;
    // Without the flush, frames from the old position could come out first, and a decoder that was
    // drained would accept no more packets.
    avcodec_flush_buffers(m_codec);
    m_pending.clear();
    m_pendingPos = 0;
    m_discard = 0;
    m_eof = false;
    m_error = kErrorNone;
    m_target = block;
    m_needPosition = true;
    return kErrorNone;
}

}  // namespace ape
