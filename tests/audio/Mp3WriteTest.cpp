// Writing MP3 through LAME: bit rates, the encoder settings as they appear in the
// frame headers and the VBR header, block handling, failures, joined output.
#include "audio/Id3Tag.h"
#include "audio/Mp3Music.h"
#include "platform/core/Window.h"
#include "tests/audio/Mp3TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>

using namespace mp3test;

namespace {

// Resets the global encoder settings and returns a copy. Tests change the copy freely; it takes
// effect only once Encode or the test assigns it back to g_mp3EncConfig.
MP3ENC_STRUCT Defaults()
{
    SetDefaultMp3EncConfig();
    return g_mp3EncConfig;
}

// Fields of one MPEG audio frame header.
struct FrameHeader {
    int version = 0;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    bool crc = false;
    int kbps = 0;
    int rate = 0;
    bool priv = false;
    int mode = 0;  // 0 stereo, 1 joint, 2 dual, 3 mono
    bool copyright = false;
    bool original = false;
    // Length of the whole frame in bytes, header included, so pos + size is where the next header
    // must be.
    size_t size = 0;
};

// Decodes the four header bytes at pos. Gives nullopt when fewer than four bytes remain, the sync
// bits are missing, the layer is not III, or the bit rate or sample rate index has no table entry.
// Inspect relies on that to notice the end of the frames.
std::optional<FrameHeader> ParseHeader(const std::string& b, size_t pos)
{
    if (pos + 4 > b.size())
        return std::nullopt;
    // The cast keeps bytes above 0x7F positive; where char is signed, 0xFF would otherwise compare
    // as -1 and no sync would match.
    auto h = [&](size_t i) { return static_cast<unsigned char>(b[pos + i]); };
    if (h(0) != 0xFF || (h(1) & 0xE0) != 0xE0 || ((h(1) >> 1) & 3) != 1)  // layer III only
        return std::nullopt;
    // One row each for MPEG-1, MPEG-2 and MPEG-2.5, indexed by the two-bit rate field.
    static const int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    // MPEG-2 and MPEG-2.5 share the second row. Column 0 stands for the free format and is turned
    // away before the lookup.
    static const int kBitrates[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    FrameHeader f;
    int v = (h(1) >> 3) & 3;
    f.version = v == 3 ? 1 : v == 2 ? 2 : 25;
    // The protection bit is inverted: 0 means that a 16-bit CRC follows the header.
    f.crc = !(h(1) & 1);
    int bi = h(2) >> 4, si = (h(2) >> 2) & 3;
    // Must come before the table lookups: bit rate index 15 and sample rate index 3 lie past the
    // ends of the arrays.
    if (bi == 0 || bi == 15 || si == 3)
        return std::nullopt;
    f.kbps = kBitrates[f.version == 1 ? 0 : 1][bi];
    f.rate = kRates[f.version == 1 ? 0 : f.version == 2 ? 1 : 2][si];
    int padding = (h(2) >> 1) & 1;
    f.priv = h(2) & 1;
    f.mode = h(3) >> 6;
    f.copyright = (h(3) >> 3) & 1;
    f.original = (h(3) >> 2) & 1;
    // An MPEG-1 frame holds 1152 samples, hence 1152 / 8 = 144; the lower versions hold 576, hence
    // 72. At 128 kbit/s and 44100 Hz this is 144 * 128000 / 44100 = 417 after truncation, or 418
    // with the padding byte.
    f.size = static_cast<size_t>((f.version == 1 ? 144 : 72) * f.kbps * 1000 / f.rate + padding);
    return f;
}

// What lame's header frame at the start of a stream says.
struct StreamInfo {
    FrameHeader first;       // the first frame (the header frame when there is one)
    FrameHeader firstAudio;  // the first frame after it
    std::string tagKind;     // "Xing", "Info" or "" (none)
    // The frame count stored in the header; stays 0 when there is no header or its flags leave the
    // count out. Compared with frameCount, which is counted by walking the stream.
    std::uint32_t frames = 0;
    int vbrMethod = -1;      // from the encoder's extension of the header
    int abrKbps = -1;
    int frameCount = 0;
    std::vector<int> bitrates;
};

// Reads the whole file, steps over an ID3v2 tag, looks for LAME's header in the first frame, then
// walks the audio frames by their sizes. Gives nullopt when no frame starts where the first frame
// or the first audio frame should be.
std::optional<StreamInfo> Inspect(const std::string& path)
{
    std::string b = ReadFileBytes(path);
    size_t pos = 0;
    // The tag size is stored as four bytes of seven bits each and leaves out the ten-byte tag
    // header. Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the first frame starts at 267.
    if (b.compare(0, 3, "ID3") == 0 && b.size() > 10)
        pos = 10 + ((b[6] & 0x7F) << 21 | (b[7] & 0x7F) << 14 | (b[8] & 0x7F) << 7 | (b[9] & 0x7F));
    auto first = ParseHeader(b, pos);
    if (!first)
        return std::nullopt;
    StreamInfo s;
    s.first = *first;
    // Length of the side information, which depends on version and mono. The Xing or Info mark
    // follows it: in an MPEG-1 stereo frame without CRC that is 4 + 32 = 36 bytes into the frame.
    size_t side = first->version == 1 ? (first->mode == 3 ? 17 : 32) : (first->mode == 3 ? 9 : 17);
    size_t x = pos + 4 + (first->crc ? 2 : 0) + side;
    if (x + 8 <= b.size() && (b.compare(x, 4, "Xing") == 0 || b.compare(x, 4, "Info") == 0)) {
        s.tagKind = b.substr(x, 4);
        auto be32 = [&](size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i]) << 24 | static_cast<unsigned char>(b[i + 1]) << 16 |
                                              static_cast<unsigned char>(b[i + 2]) << 8 | static_cast<unsigned char>(b[i + 3]));
        };
        // The flags tell which optional fields follow: frame count, byte count, 100-byte seek
        // table and quality. With all four present LAME's own extension begins 8 + 4 + 4 + 100 + 4
        // = 120 bytes after the mark.
        std::uint32_t flags = be32(x + 4);
        size_t p = x + 8;
        if (flags & 1) {
            s.frames = be32(p);
            p += 4;
        }
        p += (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
        // The extension opens with a nine-character encoder version. The low half of the next byte
        // is the method, and byte 20 holds the bit rate, so 21 bytes must be there before either
        // is read.
        if (p + 21 <= b.size() && b.compare(p, 4, "LAME") == 0) {
            s.vbrMethod = static_cast<unsigned char>(b[p + 9]) & 0x0F;
            s.abrKbps = static_cast<unsigned char>(b[p + 20]);
        }
    }
    // The header frame carries no sound and is left out of the count and the bit rates. Without
    // such a header the first frame is already audio.
    size_t next = pos + (s.tagKind.empty() ? 0 : first->size);
    auto audio = ParseHeader(b, next);
    if (!audio)
        return std::nullopt;
    s.firstAudio = *audio;
    // Stops at the first place that does not parse as a header, be it the end of the file or other
    // data. Losing the sync midway would also end the walk early and show up as a count that
    // differs from the header's.
    for (size_t q = next;;) {
        auto f = ParseHeader(b, q);
        if (!f)
            break;
        ++s.frameCount;
        s.bitrates.push_back(f->kbps);
        q += f->size;
    }
    return s;
}

// Encodes the PCM through CMp3Music as a writer, in blocks of `block` bytes.
bool Encode(const std::string& path, const std::string& pcm, int rate, int channels, int kbps,
            const MP3ENC_STRUCT& config, size_t block = 4608)
{
    // The writer takes its settings from this global, so it has to be assigned before InitWriter.
    g_mp3EncConfig = config;
    CMp3Music w(path.c_str());
    // The lengths are left at zero, so no expected end is set and WriteSamples does not return
    // false for a completed length, as it does in the joined test.
    w.m_music.format = MUSIC_FORMAT{rate, channels, kbps, 16, 0, 0, 0};
    if (!w.InitWriter())
        return false;
    // The last block takes what is left. One second of 44100 Hz stereo is 176400 bytes: 38 blocks
    // of 4608 and one of 1296. The default block is 1152 stereo samples, one MPEG-1 frame.
    for (size_t i = 0; i < pcm.size(); i += block)
        if (!w.WriteSamples(pcm.data() + i, std::min(block, pcm.size() - i)))
            return false;
    // The result of the close counts as well, because the last data and the final frame count of
    // the header are written only then.
    return w.CloseWriter();
}

}  // namespace

TEST(Mp3Write, DefaultsAndTheSettingsRecord)
{
    // Twelve four-byte fields without padding; the memcmp in the range test depends on this.
    static_assert(sizeof(MP3ENC_STRUCT) == 12 * 4);
    MP3ENC_STRUCT d = Defaults();
    EXPECT_EQ(d.nResample, -1);
    EXPECT_EQ(d.nStereoMode, 1);
    EXPECT_EQ(d.nPreset, 0);
    EXPECT_EQ(d.bCopyright + d.bCRC + d.bOriginal + d.bPrivate, 0);
    EXPECT_EQ(d.nMethod, 0);
    EXPECT_EQ(d.nMaxBitrate, 320);
    EXPECT_EQ(d.nVbrMethod, 0);
    EXPECT_EQ(d.bWriteVbrHeader, 1);
    EXPECT_EQ(d.nVbrQuality, 5);
}

TEST(Mp3Write, EveryTargetBitRateGivesThatConstantRate)
{
    CTempDir dir;
    std::string pcm = SinePcm(44100, 44100, 2);
    for (int kbps : {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 256, 320}) {
        SCOPED_TRACE(kbps);
        std::string mp3 = dir.File(std::to_string(kbps) + ".mp3");
        ASSERT_TRUE(Encode(mp3, pcm, 44100, 2, kbps, Defaults()));
        auto s = Inspect(mp3);
        ASSERT_TRUE(s);
        // Below 64 kbit/s a frame is too small for LAME's header, and LAME leaves it out.
        if (kbps >= 64) {
            // LAME marks a constant bit rate with "Info" and the other methods with "Xing". At
            // 44100 Hz stereo its header needs 36 + 156 = 192 bytes: a 64 kbit/s frame has 208, a
            // 56 kbit/s frame only 182.
            EXPECT_EQ(s->tagKind, "Info");
            EXPECT_EQ(s->vbrMethod, 1);
            EXPECT_EQ(s->frames, static_cast<std::uint32_t>(s->frameCount));  // filled in at the end
        }
        for (int b : s->bitrates)
            ASSERT_EQ(b, kbps);
        EXPECT_EQ(s->firstAudio.rate, 44100);
        // The tolerance is about two frames of 26 ms, room for the silence the encoder adds at
        // both ends.
        EXPECT_NEAR(std::stod(Probe(mp3, "format", "duration")), 1.0, 0.05);
    }
}

// Each case changes the defaults through a small function, encodes one second and compares the
// frame header and LAME's header with the expected values. The method numbers are those LAME
// stores: 1 constant, 2 average, 3 the older variable method, 4 the newer one.
TEST(Mp3Write, EncoderSettingsReachTheStream)
{
    struct Case {
        const char* name;
        void (*configure)(MP3ENC_STRUCT&);
        int channels, kbps;
        int mode;                   // expected channel mode
        int rate;                   // expected output rate; 0: anything but 44100
        const char* tagKind;
        int vbrMethod;              // -1: no header to tell
        // One expectation for four bits, so a case sets either all of them or none.
        bool bits;                  // CRC, private, copyright and original all set
    } cases[] = {
        {"constant, defaults", [](MP3ENC_STRUCT&) {}, 2, 128, 1, 44100, "Info", 1, false},
        {"stereo", [](MP3ENC_STRUCT& c) { c.nStereoMode = 0; }, 2, 128, 0, 44100, "Info", 1, false},
        {"dual channel", [](MP3ENC_STRUCT& c) { c.nStereoMode = 2; }, 2, 128, 2, 44100, "Info", 1, false},
        {"mono source whatever the stereo mode", [](MP3ENC_STRUCT& c) { c.nStereoMode = 0; }, 1, 64, 3, 44100, "Info", 1, false},
        {"voice preset", [](MP3ENC_STRUCT& c) { c.nPreset = 3; }, 2, 64, 3, 44100, "Info", 1, false},
        {"header bits, no VBR header",
         [](MP3ENC_STRUCT& c) { c.bCRC = c.bPrivate = c.bCopyright = c.bOriginal = 1; c.bWriteVbrHeader = 0; }, 2, 128, 1,
         44100, "", -1, true},
        {"variable, default method", [](MP3ENC_STRUCT& c) { c.nMethod = 1; }, 2, 128, 1, 44100, "Xing", 4, false},
        {"variable, reliable", [](MP3ENC_STRUCT& c) { c.nMethod = 1; c.nVbrMethod = 1; }, 2, 128, 1, 44100, "Xing", 3, false},
        {"variable, faster", [](MP3ENC_STRUCT& c) { c.nMethod = 1; c.nVbrMethod = 2; }, 2, 128, 1, 44100, "Xing", 4, false},
        {"average", [](MP3ENC_STRUCT& c) { c.nMethod = 2; }, 2, 128, 1, 44100, "Xing", 2, false},
        {"resample to 22,050 Hz", [](MP3ENC_STRUCT& c) { c.nResample = 22050; }, 2, 64, 1, 22050, "Info", 1, false},
        // (frames of 32 kbit/s are too small for LAME's header)
        {"input rate kept at 32 kbit/s", [](MP3ENC_STRUCT& c) { c.nResample = -1; }, 2, 32, 1, 44100, "", -1, false},
        {"encoder decides at 32 kbit/s", [](MP3ENC_STRUCT& c) { c.nResample = 0; }, 2, 32, 1, 0, "", -1, false},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MP3ENC_STRUCT config = Defaults();
        c.configure(config);
        std::string mp3 = dir.File("s.mp3");
        ASSERT_TRUE(Encode(mp3, SinePcm(44100, 44100, c.channels), 44100, c.channels, c.kbps, config));
        auto s = Inspect(mp3);
        ASSERT_TRUE(s);
        // Taken from the first audio frame, so that LAME's header frame does not decide the
        // result.
        const FrameHeader& f = s->firstAudio;
        EXPECT_EQ(s->tagKind, c.tagKind);
        EXPECT_EQ(s->vbrMethod, c.vbrMethod);
        EXPECT_EQ(f.mode, c.mode);
        if (c.rate) {
            EXPECT_EQ(f.rate, c.rate);
        } else {
            // Which lower rate LAME picks is its own choice; the test only demands that it did not
            // keep the input rate.
            EXPECT_NE(f.rate, 44100);
        }
        EXPECT_EQ(f.crc, c.bits);
        EXPECT_EQ(f.priv, c.bits);
        EXPECT_EQ(f.copyright, c.bits);
        EXPECT_EQ(f.original, c.bits);
        // Only for the average method does this byte hold the target rate; for other methods LAME
        // stores a different value there.
        if (config.nMethod == 2) {
            EXPECT_EQ(s->abrKbps, c.kbps);
        }
        if (config.nMethod != 0) {
            // The rates may differ from frame to frame here, so only the MPEG-1 Layer III limits
            // of 32 and 320 are checked.
            EXPECT_TRUE(std::all_of(s->bitrates.begin(), s->bitrates.end(), [&](int b) { return b >= 32 && b <= 320; }));
        }
    }
}

TEST(Mp3Write, SettingsOutOfRangeAreCheckedAndNeverAbortTheEncoder)
{
    // Every field but one of the flags needs correcting. Unknown choices go back to their defaults
    // (resample 7 to -1, stereo mode 9 to 1, method 3 to 0), non-zero flags become 1, and the
    // maximum bit rate and the quality move to the nearest limit: 100000 to 320, 42 to 9.
    MP3ENC_STRUCT bad{7, 9, -2, 5, -1, 2, 1, 3, 100000, 4, 9, 42};
    CheckMp3EncConfig(bad);
    const MP3ENC_STRUCT checked{-1, 1, 0, 1, 1, 1, 1, 0, 320, 0, 1, 9};
    EXPECT_EQ(std::memcmp(&bad, &checked, sizeof bad), 0);
    MP3ENC_STRUCT low = Defaults();
    low.nMaxBitrate = 3;
    low.nResample = 0;
    CheckMp3EncConfig(low);
    EXPECT_EQ(low.nMaxBitrate, 8);
    // Zero is a valid setting that lets the encoder choose the rate, so the check must not turn it
    // into the default -1.
    EXPECT_EQ(low.nResample, 0);

    // The global may still hold anything: the writer checks it again, and an average bit
    // rate whose maximum lies below it (which LAME would abort on) fails the job.
    struct Case {
        // All cases aim at 128 kbit/s. With the average method a maximum of 8 or 112 lies below
        // that and fails, while 100000 is first limited to 320 and encodes.
        MP3ENC_STRUCT config;
        bool encodes;
    } cases[] = {
        {{-1, 1, 0, 0, 0, 0, 0, 2, 8, 0, 1, 5}, false},
        {{-1, 1, 0, 0, 0, 0, 0, 2, -1, 0, 1, 5}, true},  // -1: the default maximum
        {{-1, 1, 0, 0, 0, 0, 0, 2, 112, 0, 1, 5}, false},
        {{-1, 1, 0, 0, 0, 0, 0, 1, 8, 0, 1, 5}, true},  // variable bit rate copes
        {{12345, 77, 99, 0, 0, 0, 0, 2, 100000, -3, 1, 42}, true},
    };
    CTempDir dir;
    CReportCatcher catcher;
    for (const Case& c : cases) {
        catcher.Clear();
        const std::string mp3 = dir.File("checked.mp3");
        // Cases share one file name; without the removal an earlier success would leave a file
        // behind and spoil the check that a failure leaves none.
        std::filesystem::remove(mp3);
        EXPECT_EQ(Encode(mp3, SinePcm(4410, 44100, 2), 44100, 2, 128, c.config), c.encodes) << c.config.nMaxBitrate;
        if (c.encodes) {
            EXPECT_TRUE(Inspect(mp3));
        } else {
            EXPECT_EQ(catcher.Texts(), std::vector<std::string>{"BeInitStream Call failed. - " + mp3});
            EXPECT_FALSE(std::filesystem::exists(mp3));
        }
    }
}

TEST(Mp3Write, LargeAndSplitBlocksGiveTheSameStream)
{
    CTempDir dir;
    // 100000 stereo samples of 16 bits are 400000 bytes, handed over in a single call.
    std::string pcm = SinePcm(100000, 44100, 2);  // one block larger than the output buffer can take whole
    std::string whole = dir.File("whole.mp3"), pieces = dir.File("pieces.mp3");
    ASSERT_TRUE(Encode(whole, pcm, 44100, 2, 320, Defaults(), pcm.size()));
    // 1001 is 250 * 4 + 1, so the blocks split even single 16-bit samples. The writer has to carry
    // the odd bytes into the next call to reach the same stream.
    ASSERT_TRUE(Encode(pieces, pcm, 44100, 2, 320, Defaults(), 1001));  // frames split between blocks
    EXPECT_EQ(ReadFileBytes(whole), ReadFileBytes(pieces));
    EXPECT_NEAR(std::stod(Probe(whole, "format", "duration")), 100000.0 / 44100, 0.05);

    // Resampled up six times, a block gives six times the output.
    MP3ENC_STRUCT up = Defaults();
    up.nResample = 48000;
    // Five seconds of 8000 Hz mono are 80000 bytes, but at 320 kbit/s they become about 200000
    // bytes of MP3. The output is larger than the input, which an output buffer sized from the
    // block alone would not hold.
    std::string mono = SinePcm(40000, 8000, 1);
    ASSERT_TRUE(Encode(whole, mono, 8000, 1, 320, up, mono.size()));
    ASSERT_TRUE(Encode(pieces, mono, 8000, 1, 320, up, 333));
    EXPECT_EQ(ReadFileBytes(whole), ReadFileBytes(pieces));
    EXPECT_EQ(Probe(whole, "stream", "sample_rate"), "48000");
}

TEST(Mp3Write, RefusedInputsAndFailedFilesAreReported)
{
    CTempDir dir;
    CReportCatcher catcher;
    g_mp3EncConfig = Defaults();
    struct Case {
        const char* name;
        std::string path;
        int channels, bits;
        std::string message;
    } cases[] = {
        {"24-bit samples", dir.File("24.mp3"), 2, 24, "The MP3 encoder takes 16-bit PCM only."},
        {"no such folder", dir.File("missing/a.mp3"), 2, 16,
         "Can''t open file for write(Mp3Music::InitWriter) No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catcher.Clear();
        CMp3Music w(c.path.c_str());
        w.m_music.format = MUSIC_FORMAT{44100, c.channels, 128, c.bits, 0, 0, 0};
        // A refusal gives one report ending in the path and leaves no file, and a later
        // WriteSamples on the same object must simply return false.
        EXPECT_FALSE(w.InitWriter());
        EXPECT_EQ(catcher.Texts(), (std::vector<std::string>{c.message + " - " + c.path}));
        EXPECT_FALSE(std::filesystem::exists(c.path));
        std::string pcm(4096, '\0');
        EXPECT_FALSE(w.WriteSamples(pcm.data(), pcm.size()));
    }

}

TEST(Mp3Write, DiskErrorsAreReportedAndTheWriterStillFinishes)
{
    CReportCatcher catcher;
    CRecordingTarget target;
    g_mp3EncConfig = Defaults();
    const std::string full = "/dev/full";  // every write fails with "No space left on device"
    if (!std::filesystem::exists(full))
        GTEST_SKIP() << "no /dev/full";
    {
        CMp3Music w(full.c_str());
        w.m_music.format = MUSIC_FORMAT{44100, 2, 128, 16, 0, 0, 0};
        w.m_hNotifyWnd = target.Handle();
        ASSERT_TRUE(w.InitWriter());
        // One second gives about 16000 bytes of MP3, enough for the file buffer to be written out
        // during the loop, so the error appears in WriteSamples and not at the close.
        std::string pcm = SinePcm(44100, 44100, 2);
        bool ok = true;
        for (size_t i = 0; ok && i < pcm.size(); i += 4608)
            ok = w.WriteSamples(pcm.data() + i, std::min<size_t>(4608, pcm.size() - i));
        EXPECT_FALSE(ok);
        ASSERT_FALSE(catcher.Texts().empty());
        EXPECT_EQ(catcher.Texts()[0], "Write Sample To File Failed(Mp3Music::WriteSamples) No space left on device - /dev/full");
        w.CloseWriter();
        // The finish message must come even after a failed write. The target is shared by both
        // blocks, so the second one expects a total of 2.
        EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 1);
    }
    {
        catcher.Clear();
        CMp3Music w(full.c_str());
        w.m_music.format = MUSIC_FORMAT{44100, 2, 128, 16, 0, 0, 0};
        w.m_hNotifyWnd = target.Handle();
        ASSERT_TRUE(w.InitWriter());
        std::string pcm = SinePcm(2304, 44100, 2);  // stays in the file buffer until the close
        EXPECT_TRUE(w.WriteSamples(pcm.data(), pcm.size()));
        // The two frames, about 836 bytes, reach the device only when the close empties the
        // buffer, so the close itself has to notice the failure and report it.
        EXPECT_FALSE(w.CloseWriter());
        EXPECT_EQ(catcher.Texts(), (std::vector<std::string>{
                                     "Write Sample To File Failed(Mp3Music::CloseWriter) No space left on device - /dev/full"}));
        EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 2);
    }
}

TEST(Mp3Write, JoinedSourcesMakeOneFileTaggedAtTheEnd)
{
    CTempDir dir;
    CRecordingTarget target;
    g_mp3EncConfig = Defaults();
    std::string path = dir.File("joined.mp3");
    CMp3Music w(path.c_str());
    // The two 500s are lengths in milliseconds; WriteSamples returns false once that much has
    // arrived.
    w.m_music.format = MUSIC_FORMAT{44100, 2, 128, 16, 0, 500, 500};
    w.m_music.tag.strTitle = "Joined";
    w.m_hNotifyWnd = target.Handle();
    // While this is false CloseWriter ends one source but leaves the file untagged and ready for
    // more samples.
    w.m_bFinalize = false;
    ASSERT_TRUE(w.InitWriter());
    std::string half = SinePcm(22050, 44100, 2);
    // 22050 samples at 44100 Hz are exactly 500 ms. False here means that no more is wanted, not
    // that something failed, and the close below still succeeds.
    EXPECT_FALSE(w.WriteSamples(half.data(), half.size()));  // the expected half second is complete
    EXPECT_TRUE(w.CloseWriter());
    EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 1);
    EXPECT_NE(ReadFileBytes(path).compare(0, 3, "ID3"), 0);  // not tagged yet

    w.StartProgress();
    w.m_bFinalize = true;
    // More than expected arrives in one block: it is still encoded, then refused.
    std::string more = SinePcm(44100, 44100, 2);
    EXPECT_FALSE(w.WriteSamples(more.data(), more.size()));
    EXPECT_TRUE(w.CloseWriter());
    EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 2);
    // Half a second plus the full second of the second block, although only 500 ms were expected:
    // proof that the surplus was encoded.
    EXPECT_NEAR(std::stod(Probe(path, "format", "duration")), 1.5, 0.05);
    CId3Tag tag;
    ASSERT_TRUE(tag.Link(path));
    EXPECT_EQ(tag.GetText(Id3Field::Title), "Joined");
    auto s = Inspect(path);
    ASSERT_TRUE(s);
    // The header's count must cover both sources and still be found behind the tag at the front of
    // the file.
    EXPECT_EQ(s->frames, static_cast<std::uint32_t>(s->frameCount));
}

TEST(Mp3Write, Mp3ToMp3ThroughTheDecoderCarriesTheTag)
{
    CTempDir dir;
    std::string src = Lame(MakeWav(dir, "src.wav", 2.0), dir.File("src.mp3"), "-b 192 --tt Source --ta Artist");
    CMp3Music reader(src.c_str());
    ASSERT_TRUE(reader.GetMusicInfo());
    ASSERT_TRUE(reader.GetMusicTag());

    CRecordingTarget target;
    g_mp3EncConfig = Defaults();
    std::string dst = dir.File("dst.mp3");
    CMp3Music writer(dst.c_str());
    // Copies the whole record, tag included, which is how title and artist reach the new file. The
    // path and the format fields must then be set anew, or they would still describe the source.
    writer.m_music = reader.m_music;
    writer.m_music.strPath = dst;
    writer.m_music.format.nBitrate = 96;
    writer.m_music.format.nBitsPerSample = 16;
    writer.m_music.format.llLengthMs = reader.m_music.format.llConvertMs;
    writer.m_hNotifyWnd = target.Handle();
    ASSERT_TRUE(writer.InitWriter());
    ASSERT_TRUE(reader.StartConvert(&writer));
    // The file is complete only after the finish message, so nothing may be read from it earlier.
    ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED, std::chrono::seconds(30)));
    EXPECT_NEAR(std::stod(Probe(dst, "format", "duration")), 2.0, 0.06);
    // The source has 192 kbit/s, so 96000 shows that the stream was encoded again and not copied.
    EXPECT_EQ(Probe(dst, "stream", "bit_rate"), "96000");
    CId3Tag tag;
    ASSERT_TRUE(tag.Link(dst));
    EXPECT_EQ(tag.GetText(Id3Field::Title), "Source");
    EXPECT_EQ(tag.GetText(Id3Field::Artist), "Artist");
}
