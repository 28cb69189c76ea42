/*
 * Reads, tags, decodes and encodes MPEG audio. On the reading side the decoder host pushes PCM
 * from the source file into another object's writer, with this object as the key of its decode. On
 * the writing side InitWriter sets up LAME and the output file, WriteSamples turns PCM blocks of
 * any length into whole sample frames for the encoder, and CloseOutput drains the encoder and
 * finishes the file. The encoder handle, the file and the carried partial frame live from
 * InitWriter to the final close. Encoder settings come from one global record that is
 * range-checked before use.
 */
#include "audio/Mp3Music.h"

#include "audio/Id3Tag.h"
#include "audio/Mp3Engine.h"
#include "audio/RangeEnd.h"
#include "audio/TagPicture.h"
#include "platform/core/FileRewrite.h"
#include "platform/core/TextFormat.h"

#include <lame/lame.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

MP3ENC_STRUCT g_mp3EncConfig = {};

namespace {
// The values are matched to the fields by position, so a reordered struct needs this list
// reordered too. They give the input rate, joint stereo, constant bit rate, a 320 kbit/s ceiling,
// the VBR header on and quality 5.
constexpr MP3ENC_STRUCT kMp3Defaults{-1, 1, 0, 0, 0, 0, 0, 0, 320, 0, 1, 5};
}  // namespace

void SetDefaultMp3EncConfig() { g_mp3EncConfig = kMp3Defaults; }

void CheckMp3EncConfig(MP3ENC_STRUCT& c)
{
    const MP3ENC_STRUCT& d = kMp3Defaults;
    // Valid choices run from 0 to count - 1: with a count of 6, preset 5 stays and preset 6
    // becomes the default 0.
    auto choice = [](std::int32_t& v, std::int32_t count, std::int32_t fallback) {
        if (v < 0 || v >= count)
            v = fallback;
    };
    // A rate must match the list exactly, as there is no rounding to a neighbour: 44000 becomes
    // -1, the input rate.
    if (c.nResample != -1 && c.nResample != 0 &&
        std::find(std::begin(MP3_RESAMPLE_RATES), std::end(MP3_RESAMPLE_RATES), c.nResample) == std::end(MP3_RESAMPLE_RATES))
        c.nResample = d.nResample;
    choice(c.nStereoMode, 3, d.nStereoMode);
    choice(c.nPreset, 6, d.nPreset);
    choice(c.nMethod, 3, d.nMethod);
    choice(c.nVbrMethod, 3, d.nVbrMethod);
    for (std::int32_t* flag : {&c.bCopyright, &c.bCRC, &c.bOriginal, &c.bPrivate, &c.bWriteVbrHeader})
        *flag = *flag != 0;
    // Zero or less counts as not set and gives 320, while a positive value is only pulled into
    // range: 5 becomes 8 and 500 becomes 320.
    c.nMaxBitrate = c.nMaxBitrate <= 0 ? d.nMaxBitrate : std::clamp(c.nMaxBitrate, MP3_MIN_BITRATE, MP3_MAX_BITRATE);
    c.nVbrQuality = std::clamp(c.nVbrQuality, 0, 9);
}

namespace {

// LAME's worst case is 1.25 bytes per output sample frame plus 7,200: this many
// output frames per call always fit the output buffer.
constexpr int kFramesPerEncode = 32768;
// The sum is 32768 * 5 / 4 + 7200 = 48,160 bytes, within the 65,536 of the buffer. Raising the
// frame count or shrinking the buffer has to keep this true.
static_assert(kFramesPerEncode * 5 / 4 + 7200 <= CMp3Music::OUTPUT_BUFFER_BYTES);

std::string Lower(std::string s)
{
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 0x7F give where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads errno, so it must run before any other library call that could change it.
std::string ErrorText()
{
    std::string t = std::strerror(errno);
    return t.substr(0, 255);
}

// The track number alone ("7/12" gives 7); empty when there is none or it is 0.
std::string TrackNumber(const std::string& s)
{
    size_t i = s.find_first_not_of(" \t");
    if (i == std::string::npos)
        return {};
    bool negative = s[i] == '-';
    if (s[i] == '+' || s[i] == '-')
        ++i;
    size_t j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
        ++j;
    if (j == i || negative)
        return {};
    std::string digits = s.substr(i, j - i);
    // Drops leading zeros: "007" becomes "7". For "000" the search finds nothing and returns npos,
    // so the minimum with the length erases the whole text.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    return digits;
}

MPEG_mode StereoMode(int channels, int setting)
{
    // A single channel overrides the setting, as the stereo modes need two.
    if (channels == 1)
        return MONO;
    switch (setting) {
    case 0: return STEREO;
    case 2: return DUAL_CHANNEL;
    default: return JOINT_STEREO;
    }
}

vbr_mode VbrMethod(int method)
{
    switch (method) {
    case 1: return vbr_rh;
    case 2:
    case 3: return vbr_mtrh;
    case 4: return vbr_abr;
    default: return vbr_default;
    }
}

}  // namespace

std::string CImageMimeType::GetExtension(const std::string& mimeType) const
{
    if (mimeType.find("image/") == std::string::npos)
        return {};
    std::string ext = Lower(mimeType.size() > 6 ? mimeType.substr(6) : std::string());
    if (ext == "jpeg")
        return "jpg";
    if (ext == "tiff")
        return "tif";
    if (ext == "x-icon")
        return "ico";
    return ext;
}

std::string CImageMimeType::GetMimeType(const std::string& fileName) const
{
    size_t slash = fileName.find_last_of('/');
    size_t dot = fileName.find_last_of('.');
    std::string ext;
    // A dot counts only after the last slash, so "/a.b/cover" has no extension.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        ext = Lower(fileName.substr(dot + 1));
    if (ext == "jpg" || ext == "jpe")
        ext = "jpeg";
    else if (ext == "tif")
        ext = "tiff";
    else if (ext == "ico")
        ext = "x-icon";
    return "image/" + ext;
}

CMp3Music::CMp3Music(const char* path) : CMusic(path) {}

CMp3Music::~CMp3Music()
{
    // The decode goes first because the engine keeps this object as its reader and may mark it on
    // a decode error.
    ReleaseMp3EngineDecode(this);  // a decode of its own ends with it
    CloseStream();
}

// Drops the encoder without flushing it, so audio still buffered inside LAME is lost; CloseOutput
// flushes before it comes here. The pointers are cleared, which makes a second call harmless.
void CMp3Music::CloseStream()
{
    if (m_file) {
        fclose(m_file);
        m_file = nullptr;
    }
    if (m_lame) {
        lame_close(m_lame);
        m_lame = nullptr;
    }
}

bool CMp3Music::GetMusicInfo()
{
    if (!InitMp3Engine()) {
        ShowMusicError("InitMp3Engine Failed(Mp3Music::GetMusicInfo)");
        return false;
    }
    bool ok = GetMp3EngineInfo(m_strPath.c_str(), this);
    // The conversion range is reset to the whole file, so a range set before this call is lost,
    // even when the probe fails.
    m_music.format.llStartMs = 0;
    m_music.format.llConvertMs = m_music.format.llLengthMs;
    if (!ok)
        ShowMusicError("Failed to get mp3 information.");
    return ok;
}

bool CMp3Music::StartConvert(CMusic* writer)
{
    if (!InitMp3Engine()) {
        ShowMusicError("InitMp3Engine Failed(Mp3Music::StartConvert)");
        return false;
    }
    // The engine takes the start as an int in milliseconds: a negative start becomes 0, and one
    // beyond INT_MAX is capped instead of wrapping.
    std::int64_t start = std::clamp<std::int64_t>(m_music.format.llStartMs, 0, INT_MAX);
    return StartMp3Engine(m_strPath.c_str(), static_cast<int>(start), writer, RangeLengthMs(m_music.format), this);
}

bool CMp3Music::CancelConvert()
{
    if (!IsMp3EngineLoaded()) {
        ShowMusicError("Enging Not Started(Mp3Music::CancelConvert)");
        return false;
    }
    // Stopping waits for the decode thread to end, so that thread no longer writes when the writer
    // is closed below. Taking the writer gives null if the engine's window has closed it already,
    // which keeps it to one close.
    StopMp3Engine(this);
    if (CMusic* writer = TakeMp3EngineWriter(this))
        writer->CloseWriter();
    return true;
}

bool CMp3Music::GetMusicTag()
{
    CId3Tag tag;
    tag.Link(m_strPath);  // a file without tags gives empty fields
    MUSIC_TAG& t = m_music.tag;
    t.strAlbum = tag.GetText(Id3Field::Album);
    t.strArtist = tag.GetText(Id3Field::Artist);
    t.strTitle = tag.GetText(Id3Field::Title);
    t.strTrack = tag.GetText(Id3Field::Track);
    t.strYear = tag.GetText(Id3Field::Year);
    int genre = tag.GetGenreNum();
    // A genre number inside the table gives the table's name; no number, or one past the table,
    // falls back to the tag's own text.
    t.strGenre = genre != ID3_NO_GENRE && genre < ID3_GENRE_COUNT ? Id3GenreNames[genre] : tag.GetText(Id3Field::Genre);

    t.bHasPic = false;
    if (tag.HasPicture())
        StoreTagPicture(tag.GetPictureData(), tag.GetPictureMimeType(), t);
    return true;
}

bool CMp3Music::SetMusicTag()
{
    // Written also when the record holds only a picture or only cleared fields: that is
    // how a user removes tags.
    const MUSIC_TAG& t = m_music.tag;
    CId3Tag tag;
    if (!tag.Link(m_strPath)) {
        ShowMusicError(kRewriteCantOpen);
        return false;
    }
    tag.SetText(Id3Field::Album, t.strAlbum);
    tag.SetText(Id3Field::Artist, t.strArtist);
    tag.SetText(Id3Field::Genre, t.strGenre);
    tag.SetText(Id3Field::Title, t.strTitle);
    // Only the leading number is stored: "7/12" is written as "7", and a text without a number as
    // an empty field.
    tag.SetText(Id3Field::Track, TrackNumber(t.strTrack));
    tag.SetText(Id3Field::Year, t.strYear);
    std::string data, mime;
    if (!t.bHasPic)
        tag.RemovePictures();
    else if (LoadTagPicture(t, data, mime))
        tag.SetPicture(mime, data);
    // A picture file that cannot be read leaves the pictures as they are.

    std::string error;
    if (!tag.Update(&error)) {
        // A file that may not be rewritten gets the words every tag writer uses.
        if (IsRewriteMessage(error))
            ShowMusicError(error.c_str());
        else
            ShowMusicError(FormatText("Can't write ID3 tag(Mp3Music::SetMusicTag) %s", error).c_str());
        return false;
    }
    return true;
}

bool CMp3Music::InitWriter()
{
    const MUSIC_FORMAT& f = m_music.format;
    if (f.nChannels < 1 || f.nBitsPerSample != 16 || f.nSampleRate <= 0) {
        ShowMusicError("The MP3 encoder takes 16-bit PCM only.");
        return false;
    }
    // Releases what an earlier InitWriter left open, so a repeated call leaks neither encoder nor
    // file.
    CloseStream();
    // The global is checked where it is read; checked again here, as LAME aborts on
    // some settings instead of refusing them.
    MP3ENC_STRUCT c = g_mp3EncConfig;
    CheckMp3EncConfig(c);
    // An average bit rate above its maximum trips an assertion inside LAME.
    if (c.nMethod == 2 && c.nMaxBitrate < f.nBitrate) {
        ShowMusicError("BeInitStream Call failed.");
        return false;
    }
    m_lame = lame_init();
    if (!m_lame) {
        ShowMusicError("BeInitStream Call failed.");
        return false;
    }
    lame_t g = m_lame;
    // MP3 holds at most two channels: more are mixed down to stereo.
    const int channels = CChannelFold::OutputChannels(f.nChannels);
    lame_set_in_samplerate(g, f.nSampleRate);
    lame_set_num_channels(g, channels);
    lame_set_out_samplerate(g, c.nResample < 0 ? f.nSampleRate : c.nResample);
    lame_set_mode(g, StereoMode(channels, c.nStereoMode));
    lame_set_brate(g, f.nBitrate);
    lame_set_emphasis(g, 0);
    lame_set_extension(g, c.bPrivate != 0);
    lame_set_error_protection(g, c.bCRC != 0);
    lame_set_copyright(g, c.bCopyright != 0);
    lame_set_original(g, c.bOriginal != 0);
    lame_set_bWriteVbrTag(g, c.bWriteVbrHeader != 0);
    lame_set_disable_reservoir(g, 0);
    lame_set_strict_ISO(g, 0);
    lame_set_quality(g, 5);
    lame_set_write_id3tag_automatic(g, 0);
    // The format's bit rate has three roles: the fixed rate here, the floor for a variable rate
    // and the mean for an average rate. With 128 and a maximum of 320, variable mode may move
    // between 128 and 320 kbit/s.
    if (c.nMethod == 0) {
        lame_set_VBR(g, vbr_off);
    } else {
        if (c.nMethod == 1) {
            lame_set_VBR(g, VbrMethod(c.nVbrMethod));
            lame_set_VBR_q(g, c.nVbrQuality);
        } else {
            lame_set_VBR(g, vbr_abr);
            lame_set_VBR_mean_bitrate_kbps(g, f.nBitrate);
        }
        lame_set_VBR_min_bitrate_kbps(g, f.nBitrate);
        lame_set_VBR_max_bitrate_kbps(g, c.nMaxBitrate);
    }
    // The preset comes after the single settings because it overrides them: "high" replaces
    // quality 5 with 2, and "voice" replaces the chosen stereo mode. For voice the input still has
    // its own channel count, and LAME mixes it down.
    switch (c.nPreset) {
    case 1: lame_set_quality(g, 9); break;       // low
    case 2: lame_set_quality(g, 2); break;       // high
    case 3: lame_set_mode(g, MONO); break;       // voice
    case 4: lame_set_preset(g, R3MIX); break;    // r3mix
    case 5: lame_set_quality(g, 0); break;       // very high
    default: break;                              // normal
    }
    // Makes the settings above take effect, so it follows all of them and precedes any encoding.
    // It also comes before the file is opened: settings that LAME refuses leave an existing file
    // at that path untouched.
    if (lame_init_params(g) < 0) {
        CloseStream();
        ShowMusicError("BeInitStream Call failed.");
        return false;
    }

    // Opened for reading too: the VBR header is written into the finished file's first frame.
    m_file = fopen(m_strPath.c_str(), "w+b");
    if (!m_file) {
        // The text is taken before CloseStream, whose calls may change errno.
        std::string why = ErrorText();
        CloseStream();
        ShowMusicError(FormatText("Can''t open file for write(Mp3Music::InitWriter) %s", why).c_str());
        return false;
    }
    if (!m_outBuffer)
        m_outBuffer = std::make_unique<unsigned char[]>(OUTPUT_BUFFER_BYTES);
    m_channels = channels;
    m_fold.Start(f.nChannels);
    m_carryBytes = 0;
    // Resampling up makes more output frames than input frames.
    int outRate = lame_get_out_samplerate(g);
    // The limit is scaled back to input frames: from 8000 to 48000 Hz it is 32768 * 8000 / 48000 =
    // 5461, which grows to about 32,766 output frames. At an equal or lower output rate the full
    // 32768 fits.
    m_framesPerEncode = outRate > f.nSampleRate
                            ? std::max(1, static_cast<int>(static_cast<std::int64_t>(kFramesPerEncode) * f.nSampleRate / outRate))
                            : kFramesPerEncode;
    WatchOutput();
    StartProgress();
    return true;
}

bool CMp3Music::Append(int bytes, const char* failureFormat)
{
    // Zero bytes is normal: LAME holds samples back until it has a full MP3 frame to put out.
    if (bytes <= 0)
        return true;
    if (fwrite(m_outBuffer.get(), 1, static_cast<size_t>(bytes), m_file) == static_cast<size_t>(bytes))
        return true;
    ShowWriteError(FormatText(failureFormat, ErrorText()).c_str());
    return false;
}

bool CMp3Music::Encode(const short* pcm, int frames)
{
    // The count is in frames, not single samples. Mono passes the same block as left and right,
    // since this call takes two channel pointers.
    int n = m_channels == 2
                ? lame_encode_buffer_interleaved(m_lame, const_cast<short*>(pcm), frames, m_outBuffer.get(), OUTPUT_BUFFER_BYTES)
                : lame_encode_buffer(m_lame, pcm, pcm, frames, m_outBuffer.get(), OUTPUT_BUFFER_BYTES);
    if (n < 0) {
        ShowWriteError("EncodeChunk failed.");
        return false;
    }
    return Append(n, "Write Sample To File Failed(Mp3Music::WriteSamples) %s");
}

bool CMp3Music::WriteSamples(const void* data, std::uint64_t bytes)
{
    BeforeWrite();
    if (!m_lame || !m_file)
        return false;
    // 2 bytes for mono or 4 for stereo, which is why the carry buffer has 4 bytes.
    const int frameBytes = 2 * m_channels;
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t left = data ? bytes : 0;
    if (m_fold.Active()) {
        // From here on the pointer and length describe the folded stereo data, not the caller's
        // block.
        const std::vector<unsigned char>& stereo = m_fold.Fold(data, static_cast<std::size_t>(left));
        p = stereo.data();
        left = stereo.size();
    }

    if (m_carryBytes > 0 && left > 0) {
        int take = static_cast<int>(std::min<std::uint64_t>(frameBytes - m_carryBytes, left));
        std::memcpy(m_carry + m_carryBytes, p, take);
        m_carryBytes += take;
        p += take;
        left -= take;
        if (m_carryBytes == frameBytes) {
            // The bytes are copied into a short array because the carry is a byte array with no
            // alignment promised for shorts.
            short frame[2];
            std::memcpy(frame, m_carry, frameBytes);
            m_carryBytes = 0;
            if (!Encode(frame, 1))
                return false;
        }
    }
    // Large blocks go in pieces that the output buffer can always hold.
    std::uint64_t frames = left / frameBytes;
    short aligned[2 * 1024];
    while (frames > 0) {
        // Completing a carried frame can leave the pointer at an odd address, where reading shorts
        // directly is undefined. Each step moves by an even number of bytes, so one block stays on
        // the same branch throughout.
        if (reinterpret_cast<std::uintptr_t>(p) % alignof(short) == 0) {
            int piece = static_cast<int>(std::min<std::uint64_t>(frames, m_framesPerEncode));
            if (!Encode(reinterpret_cast<const short*>(p), piece))
                return false;
            p += static_cast<size_t>(piece) * frameBytes;
            frames -= piece;
        } else {
            // The stack buffer holds 2048 shorts, so a piece is at most 1024 frames, for mono as
            // well. The encoder limit still applies when it is smaller.
            int piece = static_cast<int>(std::min<std::uint64_t>({frames, std::size(aligned) / 2, static_cast<std::uint64_t>(m_framesPerEncode)}));
            std::memcpy(aligned, p, static_cast<size_t>(piece) * frameBytes);
            if (!Encode(aligned, piece))
                return false;
            p += static_cast<size_t>(piece) * frameBytes;
            frames -= piece;
        }
    }
    int rest = static_cast<int>(left % frameBytes);
    std::memcpy(m_carry, p, rest);
    m_carryBytes = rest;
    // Progress counts the bytes the caller passed in, not the folded ones.
    return UpdateProgress(bytes);
}

// The order is fixed: drain the encoder, append its last bytes, write the header, close the file,
// then free the encoder, which the header call still needs. Each path of a final close ends with
// CloseStream and CompleteWriter, failures included.
CMusic::CloseResult CMp3Music::CloseOutput()
{
    if (!m_bFinalize)
        return CloseResult::Done;  // the next source continues this stream and file
    if (!m_lame || !m_file) {
        CloseStream();
        CompleteWriter();
        return CloseResult::Failed;
    }
    int n = lame_encode_flush(m_lame, m_outBuffer.get(), OUTPUT_BUFFER_BYTES);
    if (n < 0) {
        ShowWriteError("DeinitStream failed.");
        CloseStream();
        CompleteWriter();
        return CloseResult::Failed;
    }
    const char* closeFailure = "Write Sample To File Failed(Mp3Music::CloseWriter) %s";
    if (!Append(n, closeFailure)) {
        CloseStream();
        CompleteWriter();
        return CloseResult::Failed;
    }
    // Pushing out the buffered data brings up a full disk here, before success is reported.
    // Checking ferror also catches a failed write that happened earlier on this file, such as one
    // during the header update.
    auto flushed = [this] { return fflush(m_file) == 0 && !ferror(m_file); };
    bool ok = flushed();
    if (ok && lame_get_bWriteVbrTag(m_lame)) {
        lame_mp3_tags_fid(m_lame, m_file);  // the VBR (or Info) header into the first frame
        ok = flushed();
    }
    if (ok && fclose(m_file) != 0)
        ok = false;
    else if (!ok)
        fclose(m_file);  // keeps the errno of the failed flush for the message below
    // The file is closed on both paths above, so the pointer is cleared to keep CloseStream from
    // closing it a second time.
    m_file = nullptr;
    if (!ok)
        ShowWriteError(FormatText(closeFailure, ErrorText()).c_str());
    CloseStream();
    CompleteWriter();
    return ok ? CloseResult::Done : CloseResult::Failed;
}
