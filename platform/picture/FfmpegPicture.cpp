/*
 * Turns compressed still pictures held in memory into tightly packed 8-bit RGBA, and RGBA into
 * PNG, with the FFmpeg libraries. Decoding first probes the container, demuxes it through
 * callbacks that read the caller's buffer, and decodes the first frame of an accepted stream; when
 * that fails, the bytes are tried once more as a bare TGA. Both ways end in ToRgba. Each attempt
 * uses a new CFfmpegPicture, whose destructor releases whatever had been set up, so the early
 * returns need no cleanup of their own.
 */
#include "platform/picture/FfmpegPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The image codecs Qt's plugins lack among the formats we offer (Qt reads uncompressed
// TGA only), and every still-picture codec a cover may come in.
constexpr AVCodecID kQtLacks[] = {AV_CODEC_ID_PCX, AV_CODEC_ID_JPEG2000};
constexpr AVCodecID kAny[] = {AV_CODEC_ID_PCX, AV_CODEC_ID_JPEG2000, AV_CODEC_ID_MJPEG, AV_CODEC_ID_PNG,
                              AV_CODEC_ID_GIF, AV_CODEC_ID_TIFF,     AV_CODEC_ID_BMP,   AV_CODEC_ID_TARGA,
                              AV_CODEC_ID_WEBP, AV_CODEC_ID_SGI,     AV_CODEC_ID_PPM,   AV_CODEC_ID_PGM,
                              AV_CODEC_ID_PBM, AV_CODEC_ID_PAM};

// Far beyond any cover picture; a header claiming more is not believed.
constexpr int kMaxSide = 16384;

// Reads the bytes as a seekable file, so a pipe demuxer takes the whole picture as one packet.
struct MEMORY_INPUT {
    // Borrowed from the caller: the bytes must stay in place until the decode is over.
    const std::uint8_t* data;
    std::int64_t size;
    std::int64_t pos;
};

// Hands out what is left, up to the size asked for. With 100 bytes and pos at 90, a request for 64
// copies 10, and the next call reports the end with AVERROR_EOF, as FFmpeg expects instead of 0.
int ReadMemory(void* opaque, std::uint8_t* buf, int size)
{
    auto* in = static_cast<MEMORY_INPUT*>(opaque);
    const std::int64_t left = in->size - in->pos;
    if (left <= 0)
        return AVERROR_EOF;
    const int n = static_cast<int>(std::min<std::int64_t>(left, size));
    std::memcpy(buf, in->data + in->pos, static_cast<std::size_t>(n));
    in->pos += n;
    return n;
}

std::int64_t SeekMemory(void* opaque, std::int64_t offset, int whence)
{
    auto* in = static_cast<MEMORY_INPUT*>(opaque);
    // AVSEEK_FORCE is only a hint that may be added to whence, so it is masked off before the
    // comparison. AVSEEK_SIZE asks for the length and must leave the position alone.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return in->size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += in->pos; break;
    case SEEK_END: offset += in->size; break;
    default: return -1;
    }
    // An offset equal to the size is valid: it stands at the end, and the next read reports end of
    // file.
    if (offset < 0 || offset > in->size)
        return -1;
    in->pos = offset;
    return offset;
}

// The frame as 8-bit RGBA.
bool ToRgba(const AVFrame* frame, RGBA_PICTURE& out)
{
    const int w = frame->width, h = frame->height;
    // At the largest size, 16384 x 16384 x 4 bytes is 1 GiB, which still fits an int. The check
    // runs before anything is allocated for the output.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
        return false;
    SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_RGBA,
                                     SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws)
        return false;
    // swscale writes whole vector widths: it gets padded lines of its own.
    std::uint8_t* dst[4] = {};
    int dstStride[4] = {};
    if (av_image_alloc(dst, dstStride, w, h, AV_PIX_FMT_RGBA, 64) < 0) {
        sws_freeContext(sws);
        return false;
    }
    const int rows = sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
    sws_freeContext(sws);
    const bool ok = rows == h;
    if (ok) {
        // The output lines carry no padding while those of swscale do, hence the copy line by
        // line: a picture 3 pixels wide takes 12 bytes a line here but 64 in dst. The caller's
        // picture is changed only once the conversion has given all rows.
        const std::size_t line = static_cast<std::size_t>(w) * 4;
        out.nWidth = w;
        out.nHeight = h;
        out.pixels.resize(line * static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y)
            std::memcpy(out.pixels.data() + line * static_cast<std::size_t>(y),
                        dst[0] + static_cast<std::ptrdiff_t>(y) * dstStride[0], line);
    }
    av_freep(&dst[0]);
    return ok;
}

// Owns the FFmpeg objects of one decode attempt. Use an object for a single Decode or DecodeTarga:
// a second run would overwrite the pointers without freeing what they hold.
class CFfmpegPicture {
public:
    ~CFfmpegPicture()
    {
        // The format context goes before m_io, which it reads through. The I/O buffer is freed
        // through m_io and not through the pointer first allocated, because FFmpeg may have
        // replaced the buffer meanwhile; avio_context_free does not free it.
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_codec);
        avformat_close_input(&m_format);
        if (m_io)
            av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }

    bool Decode(const void* data, std::size_t size, PictureCodecs which, RGBA_PICTURE& out)
    {
        // The probe looks at the first MiB and reads past it: it gets a zero-padded copy of that.
        const std::size_t probed = std::min<std::size_t>(size, 1 << 20);
        std::vector<std::uint8_t> probe(probed + AVPROBE_PADDING_SIZE, 0);
        std::memcpy(probe.data(), data, probed);
        AVProbeData pd{};
        pd.filename = "";
        pd.buf = probe.data();
        pd.buf_size = static_cast<int>(probed);
        const AVInputFormat* format = av_probe_input_format(&pd, 1);
        if (!format)
            return false;

        // A member and not a local, because m_io keeps its address for as long as the demuxer
        // reads.
        m_input = MEMORY_INPUT{static_cast<const std::uint8_t*>(data), static_cast<std::int64_t>(size), 0};
        constexpr int kIoBuffer = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
        if (!buffer)
            return false;
        m_io = avio_alloc_context(buffer, kIoBuffer, 0, &m_input, ReadMemory, nullptr, SeekMemory);
        // The buffer belongs to the I/O context only once that exists; until then it has to be
        // freed by hand.
        if (!m_io) {
            av_free(buffer);
            return false;
        }
        m_format = avformat_alloc_context();
        if (!m_format)
            return false;
        m_format->pb = m_io;
        // Marks pb as supplied from outside, so that closing the format context leaves m_io for
        // the destructor.
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&m_format, nullptr, format, nullptr) < 0)
            return false;  // the context is freed on failure

        const AVStream* stream = nullptr;
        for (unsigned i = 0; i < m_format->nb_streams && !stream; ++i) {
            const AVCodecParameters* par = m_format->streams[i]->codecpar;
            // The first stream with a codec from the chosen list wins. Under the shorter list a
            // PNG finds no stream, and this attempt ends with false.
            const AVCodecID* begin = which == PictureCodecs::Any ? std::begin(kAny) : std::begin(kQtLacks);
            const AVCodecID* end = which == PictureCodecs::Any ? std::end(kAny) : std::end(kQtLacks);
            if (std::find(begin, end, par->codec_id) != end)
                stream = m_format->streams[i];
        }
        if (!stream)
            return false;
        if (!OpenDecoder(stream->codecpar->codec_id, stream->codecpar))
            return false;

        while (av_read_frame(m_format, m_packet) >= 0) {
            // The index is read before the unref, which resets the packet. Packets of other
            // streams are dropped, and the loop goes on until the decoder yields its first frame,
            // so an animated GIF gives its opening picture.
            const bool ours = m_packet->stream_index == stream->index;
            const int sent = ours ? avcodec_send_packet(m_codec, m_packet) : 0;
            av_packet_unref(m_packet);
            if (sent < 0)
                return false;
            if (ours && avcodec_receive_frame(m_codec, m_frame) == 0)
                return ToRgba(m_frame, out);
        }
        avcodec_send_packet(m_codec, nullptr);  // a frame the decoder still holds
        if (avcodec_receive_frame(m_codec, m_frame) == 0)
            return ToRgba(m_frame, out);
        return false;
    }

    // TGA has no signature a probe could find: its header is for the decoder to check.
    bool DecodeTarga(const void* data, std::size_t size, RGBA_PICTURE& out)
    {
        // No demuxer has described the stream, so the decoder starts without parameters.
        // av_new_packet adds the zeroed padding that decoders may read past the end; the cast to
        // int relies on the size check in DecodePictureWithFfmpeg.
        if (!OpenDecoder(AV_CODEC_ID_TARGA, nullptr) || av_new_packet(m_packet, static_cast<int>(size)) < 0)
            return false;
        std::memcpy(m_packet->data, data, size);
        if (avcodec_send_packet(m_codec, m_packet) < 0 || avcodec_receive_frame(m_codec, m_frame) < 0)
            return false;
        return ToRgba(m_frame, out);
    }

private:
    bool OpenDecoder(AVCodecID id, const AVCodecParameters* par)
    {
        const AVCodec* decoder = avcodec_find_decoder(id);
        m_codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
        // par may be null, as it is for TGA. A failure at any step here leaves the objects made so
        // far in the members, for the destructor to free.
        if (!m_codec || (par && avcodec_parameters_to_context(m_codec, par) < 0) ||
            avcodec_open2(m_codec, decoder, nullptr) < 0)
            return false;
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        return m_packet && m_frame;
    }

    MEMORY_INPUT m_input{};
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
};

}  // namespace

bool DecodePictureWithFfmpeg(const void* data, std::size_t size, PictureCodecs which, RGBA_PICTURE& out)
{
    // FFmpeg counts packet bytes in an int and adds its padding on top, so the sum of both must
    // stay within that range.
    if (!data || size == 0 || size > static_cast<std::size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
        return false;
    return CFfmpegPicture().Decode(data, size, which, out) || CFfmpegPicture().DecodeTarga(data, size, out);
}

bool EncodePng(const RGBA_PICTURE& picture, std::string& png)
{
    const int w = picture.nWidth, h = picture.nHeight;
    // The copy below trusts the pixel count, so it has to match exactly: a 2 x 3 picture must hold
    // 24 bytes.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide ||
        picture.pixels.size() != static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(h))
        return false;
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* codec = encoder ? avcodec_alloc_context3(encoder) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = codec && frame && packet;
    if (ok) {
        codec->width = w;
        codec->height = h;
        codec->pix_fmt = AV_PIX_FMT_RGBA;
        // A video encoder wants a valid time base to open, even though a single picture has no
        // timing.
        codec->time_base = AVRational{1, 1};
        frame->width = w;
        frame->height = h;
        frame->format = AV_PIX_FMT_RGBA;
        ok = avcodec_open2(codec, encoder, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0;
    }
    if (ok) {
        const std::size_t line = static_cast<std::size_t>(w) * 4;
        // The frame's lines may be longer than the picture's, so each is placed by linesize and
        // not by the line length.
        for (int y = 0; y < h; ++y)
            std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                        picture.pixels.data() + line * static_cast<std::size_t>(y), line);
        // The null frame ends the input, so that the encoder hands over the packet even if it was
        // holding it back.
        ok = avcodec_send_frame(codec, frame) >= 0 && avcodec_send_frame(codec, nullptr) >= 0 &&
             avcodec_receive_packet(codec, packet) >= 0 && packet->size > 0;
    }
    // The caller's string is touched only on success. The free calls below accept null pointers,
    // so they serve each failure above as well.
    if (ok)
        png.assign(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    return ok;
}

bool ConvertPictureToPng(const std::string& data, std::string& png)
{
    RGBA_PICTURE picture;
    return DecodePictureWithFfmpeg(data.data(), data.size(), PictureCodecs::Any, picture) && EncodePng(picture, png);
}
