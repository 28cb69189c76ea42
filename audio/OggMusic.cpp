#include "audio/OggMusic.h"

#include "audio/OggChunkDecoder.h"
#include "audio/OggCommentHeader.h"
#include "audio/RangeEnd.h"
#include "audio/ResampleMusic.h"
#include "audio/TagPicture.h"
#include "platform/core/FileRewrite.h"
#include "platform/core/Process.h"
#include "platform/core/ProcessorBudget.h"
#include "platform/core/TextFormat.h"
#include "platform/core/TextCodec.h"

#include <vorbis/vorbisenc.h>

#include <sys/types.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

OGGENC_STRUCT g_oggEncConfig = {0, 0};

void CheckOggEncConfig(OGGENC_STRUCT& config)
{
    for (std::int32_t* limit : {&config.nMaxBitrate, &config.nMinBitrate})
        *limit = *limit <= 0 ? -1 : std::min(*limit, OGG_MAX_LIMIT_KBPS);
}

void SetDefaultOggEncConfig()
{
    g_oggEncConfig.nMaxBitrate = -1;
    g_oggEncConfig.nMinBitrate = -1;
}

namespace {

constexpr const char* kEncoderName = "Tunemill MP3 WMA Converter";
constexpr const char* kWriteFailed = "Write Ogg failed.";

// The comments that carry the tag, in the order the writer adds them.
enum TagField { kTitle, kArtist, kAlbum, kTrack, kGenre, kYear, kTagFieldCount };
constexpr const char* kTagNames[kTagFieldCount] = {"TITLE", "ARTIST", "ALBUM", "TRACKNUMBER", "GENRE", "DATE"};

std::string& TagText(MUSIC_TAG& tag, int field)
{
    std::string* texts[kTagFieldCount] = {&tag.strTitle, &tag.strArtist, &tag.strAlbum,
                                          &tag.strTrack, &tag.strGenre,  &tag.strYear};
    return *texts[field];
}

const std::string& TagText(const MUSIC_TAG& tag, int field)
{
    return TagText(const_cast<MUSIC_TAG&>(tag), field);
}

// The field an entry "NAME=value" belongs to (the name ignoring case), or -1.
int TagFieldOf(const char* entry, size_t length, size_t* valueAt)
{
    for (int f = 0; f < kTagFieldCount; ++f) {
        size_t n = std::char_traits<char>::length(kTagNames[f]);
        if (length > n && entry[n] == '=' && strncasecmp(entry, kTagNames[f], n) == 0) {
            *valueAt = n + 1;
            return f;
        }
    }
    return -1;
}

// The cover picture travels as a comment holding a FLAC picture block in Base64.
constexpr const char* kPictureName = "METADATA_BLOCK_PICTURE";
constexpr std::uint32_t kFrontCover = 3;

bool IsPictureEntry(const char* entry, size_t length)
{
    const size_t n = std::char_traits<char>::length(kPictureName);
    return length > n && entry[n] == '=' && strncasecmp(entry, kPictureName, n) == 0;
}

void PutBE32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(v >> shift & 0xFF);
}

std::uint32_t GetBE32(const std::string& s, size_t at)
{
    std::uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The entry for a picture; its size in pixels is left unknown (0).
std::string PictureEntry(const std::string& mime, const std::string& data)
{
    std::string block;
    PutBE32(block, kFrontCover);
    PutBE32(block, static_cast<std::uint32_t>(mime.size()));
    block += mime;
    PutBE32(block, 0);  // no description
    for (int i = 0; i < 4; ++i)
        PutBE32(block, 0);  // width, height, colour depth, colours used
    PutBE32(block, static_cast<std::uint32_t>(data.size()));
    block += data;
    return std::string(kPictureName) + "=" + Base64Encode(block);
}

// Takes the picture of such an entry into the record; false when it is malformed.
bool ReadPictureEntry(const char* entry, size_t length, MUSIC_TAG& tag)
{
    const size_t n = std::char_traits<char>::length(kPictureName) + 1;
    std::string block;
    if (!Base64Decode(std::string(entry + n, length - n), block) || block.size() < 8)
        return false;
    size_t at = 4;
    const std::uint32_t mimeLength = GetBE32(block, at);
    at += 4;
    if (mimeLength > block.size() - at || block.size() - at - mimeLength < 4)
        return false;
    const std::string mime = block.substr(at, mimeLength);
    at += mimeLength;
    const std::uint32_t descLength = GetBE32(block, at);
    at += 4;
    if (descLength > block.size() - at || block.size() - at - descLength < 20)
        return false;
    at += descLength + 16;
    const std::uint32_t size = GetBE32(block, at);
    at += 4;
    if (size == 0 || size > block.size() - at)
        return false;
    return StoreTagPicture(block.substr(at, size), mime, tag);
}

// The tag's non-empty fields as comment entries, in the writer's order.
VorbisCommentList TagEntries(const MUSIC_TAG& tag)
{
    VorbisCommentList entries;
    for (int f = 0; f < kTagFieldCount; ++f) {
        const std::string& text = TagText(tag, f);
        if (!text.empty())
            entries.push_back(std::string(kTagNames[f]) + "=" + text);
    }
    return entries;
}

// libvorbisfile reads through these, with full 64-bit offsets.
size_t ReadCallback(void* ptr, size_t size, size_t count, void* source)
{
    return std::fread(ptr, size, count, static_cast<FILE*>(source));
}

int SeekCallback(void* source, ogg_int64_t offset, int whence)
{
    if (!source)
        return -1;
    return fseeko(static_cast<FILE*>(source), static_cast<off_t>(offset), whence);
}

int CloseCallback(void* source)
{
    return std::fclose(static_cast<FILE*>(source));
}

long TellCallback(void* source)
{
    return static_cast<long>(ftello(static_cast<FILE*>(source)));
}

const char* OpenErrorText(int code)
{
    switch (code) {
    case OV_EREAD: return "ov_open call failed, A read from media returned an error.";
    case OV_EFAULT: return "ov_open call failed, Internal logic fault; indicates a bug or heap/stack corruption.";
    case OV_ENOTVORBIS: return "ov_open call failed, Bitstream is not Vorbis data.";
    case OV_EBADHEADER: return "ov_open call failed, Invalid Vorbis bitstream header.";
    case OV_EVERSION: return "ov_open call failed, Vorbis version mismatch.";
    default: return "ov_open call failed, Unknown error.";
    }
}

const char* SeekErrorText(int code)
{
    switch (code) {
    case OV_ENOSEEK: return "Bitstream is not seekable.";
    case OV_EINVAL: return "Invalid argument value; possibly called with an OggVorbis_File structure that isn't open.";
    case OV_EREAD: return "A read from media returned an error.";
    case OV_EFAULT: return "Internal logic fault; indicates a bug or heap/stack corruption.";
    case OV_EBADLINK: return "Invalid stream section supplied to libvorbisfile, or the requested link is corrupt.";
    default: return "Unknown error , seek failed.";
    }
}

// What a failed ov_read means.
std::string ReadErrorText(long code)
{
    const char* what = code == OV_HOLE ? "an interruption in the data"
                     : code == OV_EBADLINK ? "a corrupt link in the stream"
                     : code == OV_EREAD ? "a read from media returned an error"
                     : code == OV_EINVAL ? "the stream's headers cannot be read"
                     : code == OV_EFAULT ? "an internal logic fault"
                                         : nullptr;
    std::string reason = what ? what : "error " + std::to_string(code);
    return "Decoding error (" + reason + "), the file is probably damaged.";
}

// What libvorbisfile steps over without a word: bytes between the first page and the
// last that are no good page (a checksum that does not match, say; at the very start of
// the audio this loses its first seconds), a file that ends inside a page (cut while
// copied), and one whose last pages are gone (no page ends its stream). Bytes before the
// first page and after the last that do not begin a page are something else's (a tag a
// tool added) and are left alone. Empty when undamaged.
std::string PageDamage(int fd)
{
    constexpr long kRead = 65536;
    ogg_sync_state oy;
    ogg_sync_init(&oy);
    std::string damage;
    std::int64_t at = 0;          // file offset of the next byte to read
    std::int64_t runAt = -1;      // file offset where skipped bytes began, -1: none
    bool runIsPage = false;       // those bytes began as a page does
    bool pageSeen = false;
    bool ended = false;           // the last good page ends its stream
    auto offsetOf = [&](long index) { return at - (oy.fill - index); };
    auto beginsPage = [&] { return oy.fill - oy.returned >= 4 && std::memcmp(oy.data + oy.returned, "OggS", 4) == 0; };
    for (;;) {
        const bool page = beginsPage();
        const std::int64_t here = offsetOf(oy.returned);
        ogg_page og;
        const long r = ogg_sync_pageseek(&oy, &og);
        if (r > 0) {
            if (runAt >= 0 && pageSeen) {
                damage = "damaged pages at byte " + std::to_string(runAt);
                break;
            }
            runAt = -1;
            pageSeen = true;
            ended = ogg_page_eos(&og) != 0;
        } else if (r < 0) {
            if (runAt < 0) {
                runAt = here;
                runIsPage = page;
            }
        } else {
            char* buffer = ogg_sync_buffer(&oy, kRead);
            ssize_t n = buffer ? pread(fd, buffer, kRead, static_cast<off_t>(at)) : -1;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                damage = "a read from media returned an error";
                break;
            }
            if (n == 0) {
                if (beginsPage())
                    damage = "the file ends inside a page";
                else if (runAt >= 0 && runIsPage && pageSeen)
                    damage = "damaged pages at byte " + std::to_string(runAt);
                else if (pageSeen && !ended)
                    damage = "the file ends before its stream's last page";
                break;
            }
            ogg_sync_wrote(&oy, static_cast<long>(n));
            at += n;
        }
    }
    ogg_sync_clear(&oy);
    return damage;
}

// A limit that is not above 0 is not set; libvorbisenc takes -1 for that.
long LimitBps(std::int32_t kbps)
{
    return kbps > 0 ? static_cast<long>(kbps) * 1000 : -1;
}

// A file is decoded in chunks on several threads when it has at least this many, with
// at most this many helper threads, as processors are free.
constexpr std::int64_t kParallelChunks = 4;
constexpr unsigned kMaxDecodeThreads = 3;

// Frames handed to the encoder at a time, so a huge chunk never needs a huge buffer.
constexpr std::uint64_t kEncodeFrames = 8192;

// Takes a converted link's PCM on as the reader delivers its own.
class CLinkSink : public CMusic {
public:
    CLinkSink(const char* path, const MUSIC_FORMAT& format, std::function<bool(const char*, std::size_t)> deliver)
        : CMusic(path), m_deliver(std::move(deliver))
    {
        m_music.format = format;
    }
    bool WriteSamples(const void* data, std::uint64_t bytes) override
    {
        return m_deliver(static_cast<const char*>(data), static_cast<std::size_t>(bytes));
    }
    bool GetMusicInfo() override { return false; }
    bool GetMusicTag() override { return true; }
    bool StartConvert(CMusic*) override { return false; }
    bool CancelConvert() override { return true; }
    bool SetMusicTag() override { return true; }
    bool InitWriter() override { return true; }
    CloseResult CloseOutput() override { return CloseResult::Done; }

private:
    std::function<bool(const char*, std::size_t)> m_deliver;
};

// The PCM frames a file decodes to at the first link's rate: links of other rates are
// converted to it.
std::int64_t OutputFrames(OggVorbis_File& vf)
{
    const vorbis_info* first = ov_info(&vf, 0);
    if (!first || first->rate <= 0)
        return 0;
    std::int64_t frames = 0;
    for (long i = 0; i < ov_streams(&vf); ++i) {
        const vorbis_info* link = ov_info(&vf, static_cast<int>(i));
        const ogg_int64_t samples = ov_pcm_total(&vf, static_cast<int>(i));
        if (link && link->rate > 0 && samples > 0)
            frames += CMusic::MulDiv64(samples, first->rate, link->rate);
    }
    return frames;
}

}  // namespace

COggMusic::COggMusic(const char* path) : CMusic(path) {}

COggMusic::~COggMusic()
{
    m_nCancel = 1;
    JoinDecoder();
    ReleaseEncoder();
}

void COggMusic::JoinDecoder()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool COggMusic::OpenDecoder(OggVorbis_File& vf)
{
    FILE* f = std::fopen(m_strPath.c_str(), "rb");
    if (!f) {
        ShowMusicError("Can't access the file.");
        return false;
    }
    ov_callbacks callbacks = {ReadCallback, SeekCallback, CloseCallback, TellCallback};
    int r = ov_open_callbacks(f, &vf, nullptr, 0, callbacks);
    if (r < 0) {
        std::fclose(f);  // a failed open leaves the stream to us
        ShowMusicError(OpenErrorText(r));
        return false;
    }
    return true;
}

bool COggMusic::GetMusicInfo()
{
    OggVorbis_File vf;
    if (!OpenDecoder(vf))
        return false;
    // The first link's format is the output's; where the open has moved on to a later
    // link, -1 would give that one's.
    vorbis_info* vi = ov_info(&vf, 0);
    if (!vi || vi->rate <= 0 || vi->rate > INT32_MAX) {
        ShowMusicError("ov_info call failed.");
        ov_clear(&vf);
        return false;
    }
    MUSIC_FORMAT& f = m_music.format;
    f.nBitrate = vi->bitrate_nominal > 0 ? static_cast<std::int32_t>(vi->bitrate_nominal / 1000) : 0;
    f.nSampleRate = static_cast<std::int32_t>(vi->rate);
    f.nChannels = vi->channels;
    f.nBitsPerSample = 16;
    const std::int64_t samples = OutputFrames(vf);
    f.llLengthMs = samples > 0 ? MulDiv64(samples, 1000, vi->rate) : 0;
    f.llStartMs = 0;
    f.llConvertMs = f.llLengthMs;
    ov_clear(&vf);
    return true;
}

bool COggMusic::GetMusicTag()
{
    OggVorbis_File vf;
    if (!OpenDecoder(vf))
        return false;
    vorbis_comment* vc = ov_comment(&vf, -1);
    if (!vc) {
        ShowMusicError("Can't get comments.");
        ov_clear(&vf);
        return false;
    }
    for (int i = 0; i < vc->comments; ++i) {
        if (!vc->user_comments || !vc->comment_lengths || !vc->user_comments[i] || vc->comment_lengths[i] < 0)
            continue;
        const char* entry = vc->user_comments[i];
        size_t length = static_cast<size_t>(vc->comment_lengths[i]);
        size_t valueAt = 0;
        int field = TagFieldOf(entry, length, &valueAt);
        if (field >= 0)
            TagText(m_music.tag, field).assign(entry + valueAt, length - valueAt);
        else if (!m_music.tag.bHasPic && IsPictureEntry(entry, length))
            ReadPictureEntry(entry, length, m_music.tag);
    }
    ov_clear(&vf);
    return true;
}

bool COggMusic::StartConvert(CMusic* writer)
{
    if (!writer)
        return false;
    JoinDecoder();  // a finished earlier decode
    if (!OpenDecoder(m_vf))
        return false;
    m_nCancel = 0;
    m_pWriter = writer;
    try {
        m_thread = std::thread(&COggMusic::DecodeThread, this);
    } catch (const std::system_error&) {
        NoteThreadRefused();
        ov_clear(&m_vf);
        ShowMusicError("Can't start the decoding thread.");
        return false;
    }
    return true;
}

// Hands a stretch of PCM to the writer in pieces no larger than ov_read's, so that the
// writer sees the blocks it would see from a plain decode. False when it is to stop.
bool COggMusic::Deliver(const char* data, std::size_t bytes, CRangeEnd& end, int frameBytes)
{
    const std::size_t piece = std::max<std::size_t>(1, 4096 / frameBytes) * frameBytes;
    for (std::size_t at = 0; at < bytes && m_nCancel == 0 && !end.Reached(); at += piece) {
        std::uint64_t n = end.Take(std::min(piece, bytes - at), frameBytes);
        if (n > 0 && !m_pWriter->WriteSamples(data + at, n))
            return false;
    }
    return m_nCancel == 0 && !end.Reached();
}

void COggMusic::DecodeThread()
{
    bool go = true;
    if (m_music.format.llStartMs > 0) {
        const double start = m_music.format.llStartMs / 1000.0;
        int r = ov_time_seek(&m_vf, start);
        // A start at (or past) the end is refused as an invalid argument: there is
        // simply nothing left to deliver.
        if (r != 0 && !(r == OV_EINVAL && start >= ov_time_total(&m_vf, -1)))
            ShowReadError(SeekErrorText(r));  // nothing of the range can be delivered
        go = r == 0;
    } else if (ov_pcm_tell(&m_vf) > 0) {
        // Opening decodes on to the first page that ends a packet: a first link held in
        // one page is behind it then.
        if (int r = ov_pcm_seek(&m_vf, 0); r != 0) {
            ShowReadError(SeekErrorText(r));
            go = false;
        }
    }
    const vorbis_info* vi = ov_info(&m_vf, 0);  // the output's format
    const int frameBytes = vi && vi->channels > 0 ? vi->channels * 2 : 2;
    const std::int64_t rangeMs = RangeLengthMs(m_music.format);
    CRangeEnd end(rangeMs, vi ? static_cast<int>(vi->rate) : 0);

    // libvorbis decodes one packet after another on one core: a long plain file is
    // decoded in chunks on a few threads instead, in the same samples. Not while every
    // processor is taken: chunks decoded on this thread alone cost more than a plain decode.
    const int cores = UsableProcessors();
    const std::int64_t total = ov_pcm_total(&m_vf, -1);
    const std::int64_t from = go ? ov_pcm_tell(&m_vf) : -1;
    std::int64_t to = total;
    if (rangeMs >= 0 && vi && from >= 0)
        to = std::min(total, from + MulDiv64(rangeMs, vi->rate, 1000) + 1);
    std::int64_t decoded = 0;  // sample frames decoded from `from` on
    bool atEnd = false;        // the decode ran to the end of the stream
    // The file this reader holds: its path may name another by now.
    const int fd = fileno(static_cast<FILE*>(m_vf.datasource));
    if (go && cores > 1 && FreeProcessors() > 0 && vi && ov_seekable(&m_vf) && ov_streams(&m_vf) == 1 && from >= 0 &&
        to - from >= kParallelChunks * COggChunkDecoder::kChunkSamples) {
        COggChunkDecoder chunks(fd, from, to, total, vi->channels, kMaxDecodeThreads);
        while (const std::vector<char>* pcm = chunks.Next()) {
            decoded += static_cast<std::int64_t>(pcm->size()) / frameBytes;
            if (!Deliver(pcm->data(), pcm->size(), end, frameBytes)) {
                go = false;
                break;
            }
        }
        // What the chunks did not cover is decoded the plain way from where they ended.
        if (go && (chunks.Failed() || to < total)) {
            if (int r = ov_pcm_seek(&m_vf, chunks.Position()); r != 0) {
                ShowReadError(SeekErrorText(r));
                go = false;
            }
        } else {
            atEnd = go && to >= total;
            go = false;
        }
    }
    auto deliver = [&](const char* data, std::size_t bytes) { return Deliver(data, bytes, end, frameBytes); };
    while (go && m_nCancel == 0 && !end.Reached()) {
        int section = 0;
        long n = ov_read(&m_vf, m_buffer.data(), static_cast<int>(m_buffer.size()), 0, 2, 1, &section);
        if (n < 0)
            ShowReadError(ReadErrorText(n));
        if (n == OV_HOLE)
            continue;  // a gap in the data: decoding resumes after it
        if (n <= 0) {
            atEnd = n == 0;
            break;
        }
        const vorbis_info* link = ov_info(&m_vf, section);
        decoded += n / (link && link->channels > 0 ? link->channels * 2 : frameBytes);
        if (link && vi && (link->channels != vi->channels || link->rate != vi->rate)) {
            if (!DeliverLink(m_buffer.data(), static_cast<std::size_t>(n), section, *vi, deliver))
                break;
            continue;
        }
        if (!EndLinkConversion())
            break;
        std::uint64_t bytes = end.Take(static_cast<std::uint64_t>(n), frameBytes);
        if (bytes > 0 && !m_pWriter->WriteSamples(m_buffer.data(), bytes))
            break;
    }
    EndLinkConversion();
    m_linkSink.reset();
    if (atEnd && m_nCancel == 0) {
        // Damage libvorbisfile passes over in silence: a decode short of the length the
        // last page announces, skipped pages, a cut page.
        if (from >= 0 && total > 0 && decoded < total - from && vi && vi->rate > 0)
            ShowReadError(FormatText("Decoding error (only %.2f s of the %.2f s its headers announce), the file is "
                                     "probably damaged.",
                                     static_cast<double>(decoded) / vi->rate,
                                     static_cast<double>(total - from) / vi->rate));
        else if (std::string damage = PageDamage(fd); !damage.empty())
            ShowReadError("Decoding error (" + damage + "), the file is probably damaged.");
    }
    ov_clear(&m_vf);
    m_pWriter->CloseWriter();
}

bool COggMusic::DeliverLink(const char* data, std::size_t bytes, int section, const vorbis_info& first,
                            const std::function<bool(const char*, std::size_t)>& deliver)
{
    const vorbis_info* link = ov_info(&m_vf, section);
    if (!link || link->channels <= 0)
        return false;
    // Folded to stereo first as every output of at most two channels is.
    const bool fold = link->channels > 2 && first.channels <= 2;
    if (section != m_nConvertLink) {
        if (!EndLinkConversion())
            return false;
        if (!m_linkSink) {
            MUSIC_FORMAT out = m_music.format;
            out.nSampleRate = static_cast<std::int32_t>(first.rate);
            out.nChannels = first.channels;
            out.nBitsPerSample = 16;
            m_linkSink = std::make_unique<CLinkSink>(m_strPath.c_str(), out, deliver);
        }
        m_linkConvert = std::make_unique<CResampleMusic>(m_strPath.c_str(), m_linkSink.get());
        m_linkConvert->m_report = m_report;
        MUSIC_FORMAT& in = m_linkConvert->m_music.format;
        in.nSampleRate = link->rate > INT32_MAX ? 0 : static_cast<std::int32_t>(link->rate);
        in.nChannels = fold ? CChannelFold::OutputChannels(link->channels) : link->channels;
        in.nBitsPerSample = 16;
        if (!m_linkConvert->InitWriter()) {
            m_linkConvert.reset();  // it said why; the job cannot have this link
            m_bReadFailed = true;
            return false;
        }
        m_linkFold.Start(fold ? link->channels : 0);
        m_nConvertLink = section;
    }
    if (m_linkFold.Active()) {
        const std::vector<unsigned char>& stereo = m_linkFold.Fold(data, bytes);
        return m_linkConvert->WriteSamples(stereo.data(), stereo.size());
    }
    return m_linkConvert->WriteSamples(data, bytes);
}

bool COggMusic::EndLinkConversion()
{
    if (!m_linkConvert)
        return true;
    const bool ok = m_linkConvert->Drain();
    m_linkConvert.reset();
    m_nConvertLink = -1;
    return ok;
}

bool COggMusic::CancelConvert()
{
    m_nCancel = 1;
    return true;
}

bool COggMusic::SetMusicTag()
{
    // Like the other tag writers, a record without tag text or picture leaves the file alone.
    const MUSIC_TAG& tag = m_music.tag;
    if (!HasTag() && !tag.bHasPic)
        return true;
    if (std::string refusal = RewriteRefusal(m_strPath); !refusal.empty()) {
        ShowMusicError(refusal.c_str());
        return false;
    }
    VorbisCommentList fresh = TagEntries(tag);
    // A record without picture removes the file's; one that cannot be read keeps it.
    std::string data, mime;
    bool keepPictures = tag.bHasPic && !LoadTagPicture(tag, data, mime);
    if (tag.bHasPic && !keepPictures)
        fresh.push_back(PictureEntry(mime, data));
    auto edit = [&fresh, keepPictures](const VorbisCommentList& present) {
        VorbisCommentList out = fresh;
        for (const std::string& e : present) {
            size_t valueAt;
            if (TagFieldOf(e.data(), e.size(), &valueAt) < 0 && (keepPictures || !IsPictureEntry(e.data(), e.size())))
                out.push_back(e);
        }
        return out;
    };
    std::string error;
    if (!RewriteVorbisComments(m_strPath, edit, &error)) {
        ShowMusicError(error.c_str());
        return false;
    }
    return true;
}

void COggMusic::FailInit(const char* message)
{
    ShowMusicError(message);
    bool created = m_pFile != nullptr;
    ReleaseEncoder();
    if (created)
        std::remove(m_strPath.c_str());  // a failed start leaves no output
}

bool COggMusic::InitWriter()
{
    ReleaseEncoder();
    m_bEnded = false;
    m_nWriteErrno = 0;
    m_nCarry = 0;

    vorbis_info_init(&m_vi);
    m_bInfo = true;
    const MUSIC_FORMAT& f = m_music.format;
    long nominal = f.nBitrate > 0 ? static_cast<long>(f.nBitrate) * 1000 : -1;
    OGGENC_STRUCT limits = g_oggEncConfig;  // checked where it is read, and here again
    CheckOggEncConfig(limits);
    // The stream is mono or stereo: more channels are mixed down to stereo.
    const int channels = CChannelFold::OutputChannels(f.nChannels);
    auto init = [&](vorbis_info* vi, long bps) {
        return vorbis_encode_init(vi, channels, f.nSampleRate, LimitBps(limits.nMaxBitrate), bps,
                                  LimitBps(limits.nMinBitrate)) == 0;
    };
    if (!init(&m_vi, nominal)) {
        // Which bit rates suit the source depends on its rate and channels: say which do.
        std::string advice = BitrateAdvice(channels, [&](int kbps) {
            vorbis_info vi;
            vorbis_info_init(&vi);
            bool ok = init(&vi, kbps * 1000L);
            vorbis_info_clear(&vi);
            return ok;
        });
        FailInit(("Init ogg encode failed. " + advice).c_str());
        return false;
    }
    m_nChannels = channels;
    m_fold.Start(f.nChannels);

    vorbis_comment_init(&m_vc);
    m_bComment = true;
    for (int field = 0; field < kTagFieldCount; ++field) {
        const std::string& text = TagText(m_music.tag, field);
        if (!text.empty())
            vorbis_comment_add_tag(&m_vc, kTagNames[field], text.c_str());
    }
    // The record's picture goes with its text: no second pass adds it after encoding.
    std::string picture, mime;
    if (m_music.tag.bHasPic && LoadTagPicture(m_music.tag, picture, mime))
        vorbis_comment_add(&m_vc, PictureEntry(mime, picture).c_str());
    vorbis_comment_add_tag(&m_vc, "ENCODER", kEncoderName);

    if (vorbis_analysis_init(&m_vd, &m_vi) != 0) {
        FailInit("vrobis analysis init failed.");
        return false;
    }
    m_bDsp = true;
    if (vorbis_block_init(&m_vd, &m_vb) != 0) {
        FailInit("vorbis block init failed.");
        return false;
    }
    m_bBlock = true;
    if (ogg_stream_init(&m_os, std::rand()) != 0) {
        FailInit("ogg stream init failed.");
        return false;
    }
    m_bStream = true;

    ogg_packet header, comments, codebooks;
    if (vorbis_analysis_headerout(&m_vd, &m_vc, &header, &comments, &codebooks) != 0) {
        FailInit("vorbis analysis headerout failed.");
        return false;
    }
    if (ogg_stream_packetin(&m_os, &header) != 0) {
        FailInit("ogg stream packetin failed. #1");
        return false;
    }
    if (ogg_stream_packetin(&m_os, &comments) != 0) {
        FailInit("ogg stream packetin failed. #2");
        return false;
    }
    if (ogg_stream_packetin(&m_os, &codebooks) != 0) {
        FailInit("ogg stream packetin failed. #3");
        return false;
    }

    m_pFile = std::fopen(m_strPath.c_str(), "wb");
    if (!m_pFile) {
        FailInit("Can't open file for writting.");
        return false;
    }
    // The headers end their page, so audio starts on a fresh one.
    while (ogg_stream_flush(&m_os, &m_og) != 0) {
        if (std::fwrite(m_og.header, 1, m_og.header_len, m_pFile) != static_cast<size_t>(m_og.header_len)) {
            FailInit("write header failed.");
            return false;
        }
        if (std::fwrite(m_og.body, 1, m_og.body_len, m_pFile) != static_cast<size_t>(m_og.body_len)) {
            FailInit("write body failed.");
            return false;
        }
    }
    WatchOutput();
    StartProgress();
    return true;
}

bool COggMusic::WritePage(const ogg_page& page)
{
    // The first failed write ends the output: nothing more is encoded for it.
    if (m_nWriteErrno != 0)
        return false;
    if (std::fwrite(page.header, 1, page.header_len, m_pFile) == static_cast<size_t>(page.header_len) &&
        std::fwrite(page.body, 1, page.body_len, m_pFile) == static_cast<size_t>(page.body_len) && !std::ferror(m_pFile))
        return true;
    m_nWriteErrno = errno != 0 ? errno : EIO;
    return false;
}

// Moves every block the encoder has ready into pages and out to the file.
bool COggMusic::DrainEncoder()
{
    while (vorbis_analysis_blockout(&m_vd, &m_vb) == 1) {
        vorbis_analysis(&m_vb, nullptr);
        vorbis_bitrate_addblock(&m_vb);
        while (vorbis_bitrate_flushpacket(&m_vd, &m_op) == 1) {
            ogg_stream_packetin(&m_os, &m_op);
            while (!m_bEnded && ogg_stream_pageout(&m_os, &m_og) != 0) {
                if (!WritePage(m_og))
                    return false;
                if (ogg_page_eos(&m_og))
                    m_bEnded = true;
            }
        }
    }
    return true;
}

bool COggMusic::EncodeFrames(const unsigned char* data, std::uint64_t frames)
{
    while (frames > 0) {
        int n = static_cast<int>(std::min(frames, kEncodeFrames));
        float** buffer = vorbis_analysis_buffer(&m_vd, n);
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < m_nChannels; ++c, data += 2) {
                auto sample = static_cast<std::int16_t>(data[0] | (data[1] << 8));
                buffer[c][i] = sample / 32768.0f;
            }
        }
        vorbis_analysis_wrote(&m_vd, n);
        if (!DrainEncoder())
            return false;
        frames -= static_cast<std::uint64_t>(n);
    }
    return true;
}

bool COggMusic::WriteSamples(const void* data, std::uint64_t bytes)
{
    BeforeWrite();
    // An empty chunk is no end of stream: a later source of a joined output may follow.
    if (bytes == 0)
        return true;
    if (m_nWriteErrno != 0)
        return false;  // said when it failed
    if (!m_pFile || m_bEnded || (m_nChannels != 1 && m_nChannels != 2) || !data) {
        ShowWriteError(kWriteFailed);
        return false;
    }
    const auto* in = static_cast<const unsigned char*>(data);
    const size_t frameBytes = static_cast<size_t>(m_nChannels) * 2;
    std::uint64_t left = bytes;
    if (m_fold.Active()) {
        const std::vector<unsigned char>& stereo = m_fold.Fold(data, static_cast<std::size_t>(bytes));
        in = stereo.data();
        left = stereo.size();
    }
    bool ok = true;
    // A frame split between two chunks is completed from the next one.
    if (m_nCarry > 0) {
        while (m_nCarry < frameBytes && left > 0) {
            m_carry[m_nCarry++] = *in++;
            --left;
        }
        if (m_nCarry == frameBytes) {
            ok = EncodeFrames(m_carry.data(), 1);
            m_nCarry = 0;
        }
    }
    if (ok) {
        std::uint64_t frames = left / frameBytes;
        ok = EncodeFrames(in, frames);
        for (std::uint64_t k = frames * frameBytes; k < left; ++k)
            m_carry[m_nCarry++] = in[k];
    }
    if (!ok) {
        ShowWriteError(kWriteFailed, m_nWriteErrno);
        return false;
    }
    return UpdateProgress(bytes);
}

bool COggMusic::FinishStream()
{
    if (!m_pFile)
        return true;
    bool ok = m_nWriteErrno == 0;
    if (ok && !m_bEnded) {
        vorbis_analysis_wrote(&m_vd, 0);
        ok = DrainEncoder();
        while (ok && ogg_stream_flush(&m_os, &m_og) != 0)
            ok = WritePage(m_og);
    }
    errno = 0;
    if (std::fclose(m_pFile) != 0 && ok) {
        ok = false;
        m_nWriteErrno = errno != 0 ? errno : EIO;
    }
    m_pFile = nullptr;
    ReleaseEncoder();
    return ok;
}

CMusic::CloseResult COggMusic::CloseOutput()
{
    if (!m_bFinalize)
        return CloseResult::Done;  // the encoder stays open for the next source
    const bool failedBefore = m_nWriteErrno != 0;
    bool ok = FinishStream();
    if (!ok && !failedBefore)
        ShowWriteError(kWriteFailed, m_nWriteErrno);
    // The tag went in with the headers: no second pass.
    return ok ? CloseResult::Done : CloseResult::Failed;
}

void COggMusic::ReleaseEncoder()
{
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (m_bStream)
        ogg_stream_clear(&m_os);
    if (m_bBlock)
        vorbis_block_clear(&m_vb);
    if (m_bDsp)
        vorbis_dsp_clear(&m_vd);
    if (m_bComment)
        vorbis_comment_clear(&m_vc);
    if (m_bInfo)
        vorbis_info_clear(&m_vi);
    m_bStream = m_bBlock = m_bDsp = m_bComment = m_bInfo = false;
}
