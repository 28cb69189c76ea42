/*
 * Tests the WAVE reader and writer against files laid out by hand and files made by ffmpeg, which
 * must be installed. Small helpers build RIFF chunks and decode results to 16-bit samples for
 * comparison. A typical conversion reads an item through the factory, derives a target record,
 * starts a reader that feeds a writer on its own thread, and waits for WM_MUSIC_FINISHED. The
 * reader must be destroyed before anything its thread wrote is looked at, and the writer before
 * its output file is read. Error paths are checked through the message texts caught by the
 * fixture.
 */
#include "audio/MusicFactory.h"
#include "audio/WavMusic.h"
#include "platform/core/Window.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The braces build a two-character string, low byte first, so zero bytes are kept. Bits above the
// low 16 are dropped, which is what lets Le32 pass its full value for the lower half.
std::string Le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string Le32(std::uint32_t v) { return Le16(v) + Le16(v >> 16); }
// The caller must make sure that at + 3 lies inside b, as nothing is checked here.
std::uint32_t GetLe32(const std::string& b, size_t at)
{
    // Going through unsigned char stops bytes of 0x80 and up from being sign-extended over the
    // others. The top byte is widened to 32 unsigned bits before its shift, because shifting it by
    // 24 as an int could reach the sign bit.
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
           static_cast<unsigned char>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The size field holds the length without the pad byte that keeps the next chunk on an even
// offset: "abc" gives a size of 3 but takes 8 + 3 + 1 = 12 bytes.
std::string Chunk(const std::string& id, const std::string& body)
{
    // The explicit length of 1 is needed for the pad, since a string made from "\0" alone would be
    // empty.
    return id + Le32(static_cast<std::uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// A WAVE file laid out by hand, for headers no encoder writes; extra chunks may go
// ahead of "fmt " and after "data".
std::string BuildWav(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                     const std::string& pcm, std::uint32_t fmtSize = 16, const std::string& before = "",
                     const std::string& after = "")
{
    // Byte rate and block size are derived from the arguments, so a header with zero channels or
    // zero bits stays consistent with itself and differs from a good one just in the value under
    // test.
    std::string fmt = Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * channels * bits / 8) +
                      Le16(channels * bits / 8) + Le16(bits);
    // From 18 bytes on, the body has a field for the size of its extension: 40 gives 22, 18 gives
    // 0.
    if (fmtSize >= 18)
        fmt += Le16(fmtSize - 18);
    // Cuts as well as pads. A size of 14 drops the sample width, which is the last field of the
    // 16-byte layout, while 40 leaves a zeroed extension for the caller to fill in.
    fmt.resize(fmtSize, '\0');
    std::string body = "WAVE" + before + Chunk("fmt ", fmt) + Chunk("data", pcm) + after;
    // The RIFF size counts "WAVE" and what follows it, but not the 8 bytes of the id and the size
    // field itself.
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

// Raw samples of a test signal as ffmpeg makes them.
std::string RawPcm(const std::string& source, const std::string& format, int channels)
{
    std::string out;
    RunCommand("ffmpeg -v error -f lavfi -i " + ShellQuote(source) + " -ac " + std::to_string(channels) + " -f " +
                   format + " -",
               &out);
    return out;
}

bool Ffmpeg(const std::string& args) { return RunCommand("ffmpeg -v error -y " + args) == 0; }

// "codec,rate,channels" of the first audio stream.
std::string Probe(const std::string& path)
{
    return ProbeAudio(path, "-show_entries stream=codec_name,sample_rate,channels -of csv=p=0");
}

// Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
// returns a value. After a failure the record is still returned and the caller's own checks go on.
MUSIC_STRUCT ReadItem(const std::string& path)
{
    MUSIC_STRUCT rec;
    rec.strPath = path;
    rec.nType = TYPE_WAV;
    EXPECT_TRUE(CMusicFactory().GetMusicInfo(rec)) << path;
    return rec;
}

// The writer record a conversion job gives a WAV target for this source.
MUSIC_STRUCT TargetFor(const MUSIC_STRUCT& src, const std::string& path)
{
    MUSIC_STRUCT dst = src;
    dst.strPath = path;
    dst.nType = TYPE_WAV;
    dst.format.nBitsPerSample = 16;
    // The target is as long as the stretch to be converted, not as the whole source: 500 ms taken
    // out of a 1,000 ms file make a 500 ms target.
    dst.format.llLengthMs = src.format.llConvertMs;
    return dst;
}

// Passes everything on to a real writer, counting closes and recording write sizes.
class CTapWriter : public CMusic {
public:
    // Takes over the path and the record of the inner writer, so code that looks at the tap's
    // m_music sees the real target format. The inner writer is not owned and must outlive the tap.
    CTapWriter(CMusic* inner, std::function<void()> onWrite = {})
        : CMusic(inner->m_strPath.c_str()), m_inner(inner), m_onWrite(std::move(onWrite))
    {
        m_music = inner->m_music;
    }
    bool GetMusicInfo() override { return true; }
    bool GetMusicTag() override { return true; }
    bool StartConvert(CMusic*) override { return false; }
    bool CancelConvert() override { return true; }
    bool SetMusicTag() override { return true; }
    bool InitWriter() override { return m_inner->InitWriter(); }
    // The size is recorded and the hook run before the block is passed on, so a cancel issued by
    // the hook still lets the current block reach the file.
    bool WriteSamples(const void* data, std::uint64_t bytes) override
    {
        sizes.push_back(bytes);
        if (m_onWrite)
            m_onWrite();
        return m_inner->WriteSamples(data, bytes);
    }
    // Counts the call without passing it to the inner writer, unlike InitWriter and WriteSamples.
    CloseResult CloseOutput() override
    {
        ++closes;
        return CloseResult::Done;
    }
    CMusic* WriterBehind() const override { return m_inner; }  // its message is the one waited for
    std::vector<std::uint64_t> sizes;  // touched by the read thread until the finished message
    int closes = 0;

private:
    CMusic* m_inner;
    std::function<void()> m_onWrite;
};

// One conversion through the factory: reader, writer, start, wait for the end.
struct Conversion {
    // Declared first so that it is destroyed last: the writer keeps its handle in m_hNotifyWnd.
    CRecordingTarget target;
    std::unique_ptr<CMusic> reader, writer;

    // Returns false if either object cannot be made, a start fails or no finished message arrives.
    // A feed takes the writer's place as receiver of the samples, but InitWriter is still called
    // on the writer itself. The writer is left alive, so callers reset it before they read the
    // output.
    bool Run(const MUSIC_STRUCT& src, const MUSIC_STRUCT& dst, CMusic* feed = nullptr)
    {
        CMusic* r = nullptr;
        InitSrcMusic(src, &r);
        reader.reset(r);
        writer.reset(CreateWriterMusic(dst));
        if (!reader || !writer)
            return false;
        // Must be set before StartConvert, as a short conversion can end on the read thread before
        // that call is even back.
        writer->m_hNotifyWnd = target.Handle();
        if (!writer->InitWriter() || !reader->StartConvert(feed ? feed : writer.get()))
            return false;
        bool done = target.WaitFor(WM_MUSIC_FINISHED).has_value();
        reader.reset();  // joins the read thread
        return done;
    }
};

// Each test gets its own temporary folder, a catcher for reported messages and a freshly made m_a,
// so a test may lock m_a or change its permissions without disturbing the next.
class WavMusic : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Half a second of two different tones, 44,100 Hz 16-bit stereo, with ffmpeg's own LIST chunk.
        m_a = tmp.File("a.wav");
        // One second of a 440 Hz sine, the same on both channels: 44,100 frames of 4 bytes are the
        // 176,400 data bytes that later tests count on.
        ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=f=440:d=1 -af volume=0.5 -ac 2 -c:a pcm_s16le " + ShellQuote(m_a)));
    }
    CTempDir tmp;
    CReportCatcher ui;
    std::string m_a;
};

}  // namespace

TEST_F(WavMusic, MeasuresFilesWithAnyFormatChunkLayout)
{
    std::string pcm16 = RawPcm("sine=f=300:d=0.5:r=8000", "s16le", 1);
    std::string pcm24 = RawPcm("sine=f=300:d=1:r=48000", "s24le", 2);
    struct Case {
        const char* name;
        std::string bytes;  // empty: the ffmpeg file
        int rate, channels, bits, kbps;
        std::int64_t ms;
    } cases[] = {
        {"ffmpeg, fmt 16, LIST before data", "", 44100, 2, 16, 1378, 1000},
        {"fmt 18", BuildWav(1, 1, 8000, 16, pcm16, 18), 8000, 1, 16, 125, 500},
        {"fmt 40 and an odd chunk first", BuildWav(1, 2, 48000, 24, pcm24, 40, Chunk("junk", "abc")), 48000, 2, 24,
         2250, 1000},
        {"8-bit, data cut inside a ms", BuildWav(1, 1, 11025, 8, std::string(11030, '\x80'), 16), 11025, 1, 8, 86,
         1000},
    };
    // The expected bit rates use 1,024 bits to the kilobit and drop the fraction: 44,100 * 2 * 16
    // / 1,024 = 1,378.1 gives 1378. Lengths are cut down too: 11,030 bytes at 11,025 bytes a
    // second are 1,000.45 ms and give 1000.
    for (const Case& c : cases) {
        std::string path = m_a;
        if (!c.bytes.empty()) {
            path = tmp.File("m.wav");
            WriteFileBytes(path, c.bytes);
        }
        MUSIC_STRUCT rec = ReadItem(path);
        const MUSIC_FORMAT& f = rec.format;
        EXPECT_EQ(f.nSampleRate, c.rate) << c.name;
        EXPECT_EQ(f.nChannels, c.channels) << c.name;
        EXPECT_EQ(f.nBitsPerSample, c.bits) << c.name;
        EXPECT_EQ(f.nBitrate, c.kbps) << c.name;
        EXPECT_EQ(f.llLengthMs, c.ms) << c.name;
        EXPECT_EQ(f.llStartMs, 0) << c.name;
        EXPECT_EQ(f.llConvertMs, c.ms) << c.name;
    }
    // The ffmpeg file really is the plain 16-byte layout with 176,400 data bytes.
    std::string a = ReadFileBytes(m_a);
    // Offset 16 is the size field of a "fmt " chunk that directly follows the 12-byte RIFF header.
    EXPECT_EQ(GetLe32(a, 16), 16u);
    EXPECT_EQ(GetLe32(a, a.find("data") + 4), 176400u);
    EXPECT_TRUE(ui.Texts().empty());
}

TEST_F(WavMusic, RefusesWhatItCannotReadWithOneMessage)
{
    std::string pcm = RawPcm("sine=d=0.1", "s16le", 2);
    std::string extFloat = tmp.File("extfloat.wav");  // ffmpeg writes 6 channels with the extensible tag
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=d=0.1 -ac 6 -c:a pcm_f32le " + ShellQuote(extFloat)));
    // The format tag is the low half of the four bytes at offset 20. This makes sure that ffmpeg
    // really chose the extensible tag; otherwise the case would just repeat the plain float one.
    ASSERT_EQ(GetLe32(ReadFileBytes(extFloat), 20) & 0xFFFF, 0xFFFEu);
    std::filesystem::create_directory(tmp.File("dir.wav"));
    const std::string bad = "Unsupported WaveFormat: sample rate, channels or bits per sample.";
    std::string noFmt = "RIFF" + Le32(4 + 8 + 4) + "WAVE" + Chunk("data", "abcd");
    // Keeps the 12-byte RIFF header and the complete "fmt " chunk of 8 + 16 bytes, and nothing
    // after them.
    std::string noData = BuildWav(1, 2, 44100, 16, pcm).substr(0, 12 + 24);
    // Sets the RIFF size to 36 - 8 = 28 to match the shortened file, so that the absent data chunk
    // is the one thing wrong with it.
    noData.replace(4, 4, Le32(static_cast<std::uint32_t>(noData.size() - 8)));
    // Ends the file 10 bytes into a format body that its chunk header announces as 16.
    std::string cutFmt = BuildWav(1, 2, 44100, 16, pcm).substr(0, 12 + 8 + 10);
    struct Case {
        const char* name;
        std::string bytes;  // written to name unless empty
        std::string message;
    } cases[] = {
        {"float.wav", BuildWav(3, 2, 44100, 32, pcm + pcm, 18), "Not PCM Format."},
        {"extfloat.wav", "", "Not PCM Format."},
        {"rate0.wav", BuildWav(1, 2, 0, 16, pcm), bad},
        {"chan0.wav", BuildWav(1, 0, 44100, 16, pcm), bad},
        {"bits0.wav", BuildWav(1, 2, 44100, 0, pcm), bad},
        {"bits36.wav", BuildWav(1, 2, 44100, 36, pcm), bad},
        {"fmt14.wav", BuildWav(1, 2, 44100, 16, pcm, 14), bad},  // no room for the sample width
        {"text.wav", "just some text, long enough to look like chunk headers\n", "Can''t find WAVE riff/chunk!"},
        {"nofmt.wav", noFmt, "Can''t find fmt  riff/chunk!"},
        {"nodata.wav", noData, "Can''t find data riff/chunk!"},
        {"cutfmt.wav", cutFmt, "Can''t get wave format !"},
        {"missing.wav", "", "The file does not exist."},
        {"text.wav/under.wav", "", "mmioOpen failed, Not a directory"},
        {"dir.wav", "", "Invalid File Error"},
    };
    // The order of the table matters: text.wav has to be written as a regular file before the case
    // that uses it as a folder. Texts are compared in full, doubled apostrophes included.
    for (const Case& c : cases) {
        std::string path = tmp.File(c.name);
        if (!c.bytes.empty())
            WriteFileBytes(path, c.bytes);
        MUSIC_STRUCT rec;
        rec.strPath = path;
        rec.nType = TYPE_WAV;
        // A marker that must survive, showing that a failed read leaves this field of the caller's
        // record alone.
        rec.strName = "kept";
        size_t before = ui.Texts().size();
        EXPECT_FALSE(CMusicFactory().GetMusicInfo(rec)) << c.name;
        EXPECT_EQ(rec.strName, "kept");
        auto texts = ui.Texts();
        ASSERT_EQ(texts.size(), before + 1) << c.name;
        EXPECT_EQ(texts.back(), c.message + " - " + path);
    }
}

TEST_F(WavMusic, ReadsPcmOfTheExtensibleRecordAndWideContainers)
{
    // ffmpeg writes 24-bit and multichannel PCM with the extensible record.
    std::string ext24 = tmp.File("ext24.wav"), ext6 = tmp.File("ext6.wav");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i anoisesrc=d=0.3:a=0.3 -ac 2 -c:a pcm_s24le " + ShellQuote(ext24)));
    ASSERT_TRUE(Ffmpeg("-f lavfi -i anoisesrc=d=0.3:a=0.3 -ac 6 -c:a pcm_s16le " + ShellQuote(ext6)));
    // 20 valid bits in 24-bit containers, by hand: extensible record with the PCM sub-format.
    std::string pcm24 = RawPcm("anoisesrc=d=0.3:a=0.3:r=48000", "s24le", 2);
    std::string ext20 = BuildWav(0xFFFE, 2, 48000, 24, pcm24, 40);
    // The length of 14 is given because the literal contains zero bytes, at which a plain C string
    // would end.
    const std::string pcmGuid = Le16(1) + std::string("\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 14);
    // The format body starts at 20, after 12 bytes of RIFF header and 8 of chunk header. Within it
    // the valid bits are at 18 and the sub-format at 24, both in the part that BuildWav left
    // zeroed.
    ext20.replace(20 + 18, 2, Le16(20));
    ext20.replace(20 + 24, 16, pcmGuid);
    // 12-bit samples in 16-bit containers with the plain tag.
    std::string bits12 = BuildWav(1, 1, 22050, 16, RawPcm("sine=d=0.3:r=22050", "s16le", 1));
    // Changes just the sample width. The block size stays at 2 bytes, and the test expects the
    // reader to report that container width, 16, instead of 12.
    bits12.replace(20 + 14, 2, Le16(12));
    struct Case {
        std::string name, bytes;  // bytes empty: the ffmpeg file of that name
        int rate, channels, bits;
    } cases[] = {
        {"ext24.wav", "", 48000, 2, 24},
        {"ext6.wav", "", 48000, 6, 16},
        {"ext20.wav", ext20, 48000, 2, 24},
        {"bits12.wav", bits12, 22050, 1, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tmp.File(c.name);
        if (!c.bytes.empty())
            WriteFileBytes(path, c.bytes);
        MUSIC_STRUCT src = ReadItem(path);
        EXPECT_EQ(src.format.nSampleRate, c.rate);
        EXPECT_EQ(src.format.nChannels, c.channels);
        EXPECT_EQ(src.format.nBitsPerSample, c.bits);
        EXPECT_EQ(src.format.llLengthMs, 300);
        std::string out = path + ".out.wav";
        Conversion conv;
        ASSERT_TRUE(conv.Run(src, TargetFor(src, out)));
        conv.writer.reset();
        // Both files are decoded to 16 bits by the same helper, so the converter's reduction of
        // 24-bit samples has to agree with the decoder's to the last bit.
        EXPECT_TRUE(DecodeS16(out) == DecodeS16(path));
    }
    EXPECT_TRUE(ui.Texts().empty());
}

TEST_F(WavMusic, MoreThanTwoChannelsAreMixedToStereoForStereoTargets)
{
    // Six channels: the front left carries a tone, the front right and the rest silence.
    std::string six = tmp.File("six.wav");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i \"aevalsrc=0.6*sin(2*PI*440*t)|0|0|0|0|0:s=48000:d=1\" -c:a pcm_s16le " +
                       ShellQuote(six)));
    MUSIC_STRUCT src = ReadItem(six);
    ASSERT_EQ(src.format.nChannels, 6);
    struct Case {
        int type;
        const char* ext;
        int channels;
    } cases[] = {
        {TYPE_WAV, "wav", 6}, {TYPE_MP3, "mp3", 2}, {TYPE_OGG, "ogg", 2}, {TYPE_WMA, "wma", 2}, {TYPE_MP2, "mp2", 2},
    };
    // The WAV target keeps the six channels and serves as the unmixed reference; the other types
    // must come out as stereo.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        std::string out = tmp.File(std::string("mixed.") + c.ext);
        ASSERT_TRUE(ConvertThroughFactory(src, out, c.type, 192)) << (ui.Texts().empty() ? "" : ui.Texts().back());
        EXPECT_EQ(ProbeAudio(out, "-show_entries stream=channels -of csv=p=0"), std::to_string(c.channels));
        std::string pcm = DecodeS16(out);
        const size_t frames = pcm.size() / (2 * c.channels);
        // A tenth of the length is allowed as deviation because lossy encoders add or drop samples
        // at the ends.
        EXPECT_NEAR(static_cast<double>(frames), 48000.0, 4800.0);
        double energy[2] = {0, 0};
        const auto* v = reinterpret_cast<const std::int16_t*>(pcm.data());
        // Samples are interleaved, so frame i starts at i * channels and its first two values are
        // front left and front right, for six channels as well as for two.
        for (size_t i = 0; i < frames; ++i)
            for (int side = 0; side < 2; ++side)
                energy[side] += static_cast<double>(v[i * c.channels + side]) * v[i * c.channels + side];
        // The tone stays on the left (a third of it once mixed) and nothing reaches the right.
        const double rms = std::sqrt(energy[0] / frames);
        // A sine's RMS is its amplitude divided by the square root of 2: about 13,902 for 0.6 of
        // full scale and 4,634 for the mixed 0.2.
        EXPECT_NEAR(rms, c.channels == 6 ? 0.6 * 32768 / std::sqrt(2.0) : 0.2 * 32768 / std::sqrt(2.0), 600);
        // The right side is held to a thirtieth of the left rather than to zero, since lossy
        // coding leaves some noise behind.
        EXPECT_LT(std::sqrt(energy[1] / frames), rms / 30);
    }
    EXPECT_TRUE(ui.Texts().empty());
}

TEST_F(WavMusic, ConvertsThroughTheFactoryWithStartAndLength)
{
    MUSIC_STRUCT src = ReadItem(m_a);
    const std::string pcm = DecodeS16(m_a);
    ASSERT_EQ(pcm.size(), 176400u);
    struct Case {
        const char* name;
        std::int64_t startMs, convertMs;
        size_t from, bytes;
    } cases[] = {
        {"whole", 0, 1000, 0, 176400},
        {"from 1,003 ms of a longer file", 1003, 0, 0, 0},  // filled in below
        {"trimmed", 250, 500, 44100, 88200},
        {"last part", 900, 100, 158760, 17640},
    };
    // A 2-second file for the start case: 1,003 ms skips 176,929 bytes cut to 176,928.
    std::string longer = tmp.File("long.wav");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=f=500:d=2 -ac 2 -c:a pcm_s16le " + ShellQuote(longer)));
    for (const Case& c : cases) {
        bool startCase = c.startMs == 1003;
        MUSIC_STRUCT s = startCase ? ReadItem(longer) : src;
        // The conditional yields a temporary in both cases, and binding it to a const reference
        // keeps it alive until the end of this pass.
        const std::string& in = startCase ? DecodeS16(longer) : pcm;
        s.format.llStartMs = c.startMs;
        s.format.llConvertMs = startCase ? s.format.llLengthMs - c.startMs : c.convertMs;
        size_t from = startCase ? 176928 : c.from;
        size_t bytes = startCase ? in.size() - from : c.bytes;

        // The start time makes the name unique, as no two cases share one.
        std::string out = tmp.File(std::string("out-") + std::to_string(c.startMs) + ".wav");
        Conversion conv;
        ASSERT_TRUE(conv.Run(s, TargetFor(s, out))) << c.name;
        EXPECT_EQ(conv.target.Count(WM_MUSIC_FINISHED), 1) << c.name;
        auto msgs = conv.target.Messages();
        ASSERT_GE(msgs.size(), 2u);
        // The finished message is the last one, so the one before it must be the final progress
        // step, with 1000 standing for the whole length.
        EXPECT_EQ(msgs[msgs.size() - 2].wParam, 1000u) << c.name;  // progress reached the end
        conv.writer.reset();
        EXPECT_EQ(Probe(out), "pcm_s16le,44100,2") << c.name;
        std::string got = DecodeS16(out);
        EXPECT_EQ(got.size(), bytes) << c.name;
        EXPECT_TRUE(got == in.substr(from, bytes)) << c.name;
    }
    EXPECT_TRUE(ui.Texts().empty());
}

TEST_F(WavMusic, OtherWidthsBecomeSixteenBitInWholeFrames)
{
    std::string pcm24 = RawPcm("anoisesrc=d=0.7:c=pink:r=44100", "s24le", 2);
    std::string src24 = tmp.File("s24.wav");
    // Ends in a cut frame and is followed by a chunk that is not samples.
    WriteFileBytes(src24, BuildWav(1, 2, 44100, 24, pcm24 + "abc", 16, "", Chunk("LIST", std::string(5000, 'x'))));
    std::string src8 = tmp.File("s8.wav");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=f=1000:d=0.6:r=22050 -c:a pcm_u8 " + ShellQuote(src8)));
    for (const std::string& path : {src24, src8}) {
        MUSIC_STRUCT src = ReadItem(path);
        std::string out = path + ".out.wav";
        Conversion conv;
        MUSIC_STRUCT dst = TargetFor(src, out);
        std::unique_ptr<CMusic> writer(CreateWriterMusic(dst));
        CTapWriter tap(writer.get());
        // The handle goes to the real writer, not to the tap, which leads to it through
        // WriterBehind.
        writer->m_hNotifyWnd = conv.target.Handle();
        CMusic* reader = nullptr;
        InitSrcMusic(src, &reader);
        ASSERT_TRUE(reader && tap.InitWriter());
        ASSERT_TRUE(reader->StartConvert(&tap));
        ASSERT_TRUE(conv.target.WaitFor(WM_MUSIC_FINISHED));
        // Deleting the reader joins its thread, so tap.sizes and tap.closes can be read below
        // without a race. Resetting the writer then lets go of the output before it is probed.
        delete reader;
        writer.reset();
        EXPECT_EQ(tap.closes, 1);
        // A 16-bit output frame takes 2 bytes for each channel, so 4 for the stereo source and 2
        // for the mono one.
        for (std::uint64_t n : tap.sizes)
            EXPECT_EQ(n % (2 * src.format.nChannels), 0u) << path << " delivered a part of a frame";
        // Swaps the codec name in the source's own probe result: "pcm_s24le,44100,2" becomes
        // "pcm_s16le,44100,2". Rate and channels must come through unchanged.
        EXPECT_EQ(Probe(out), Probe(path).substr(Probe(path).find(',')).insert(0, "pcm_s16le"));
        std::string expected = DecodeS16(path);
        // Keeps the comparison from passing on two empty strings if decoding should fail for both
        // files.
        EXPECT_GT(expected.size(), 10000u);
        EXPECT_TRUE(DecodeS16(out) == expected) << path;
    }
    EXPECT_TRUE(ui.Texts().empty());
}

TEST_F(WavMusic, CancelStopsAtTheNextBlockAndStillClosesOnce)
{
    MUSIC_STRUCT src = ReadItem(m_a);
    std::string out = tmp.File("cancel.wav");
    Conversion conv;
    CMusic* r = nullptr;
    InitSrcMusic(src, &r);
    conv.reader.reset(r);
    conv.writer.reset(CreateWriterMusic(TargetFor(src, out)));
    conv.writer->m_hNotifyWnd = conv.target.Handle();
    // The hook runs inside the first WriteSamples call, on the read thread, and needs conv.reader
    // to be set by then. That makes the moment of the cancel exact: the first block is under way
    // and no second one may follow.
    CTapWriter tap(conv.writer.get(), [&] { conv.reader->CancelConvert(); });
    ASSERT_TRUE(tap.InitWriter());
    ASSERT_TRUE(conv.reader->StartConvert(&tap));
    ASSERT_TRUE(conv.target.WaitFor(WM_MUSIC_FINISHED));
    conv.reader.reset();
    conv.writer.reset();
    EXPECT_EQ(tap.closes, 1);
    EXPECT_EQ(conv.target.Count(WM_MUSIC_FINISHED), 1);
    ASSERT_EQ(tap.sizes.size(), 1u);
    EXPECT_EQ(Probe(out), "pcm_s16le,44100,2");
    // The block during which the cancel came is written in full, so the output holds exactly the
    // first kBlockBytes of the source.
    EXPECT_TRUE(DecodeS16(out) == DecodeS16(m_a).substr(0, CWavMusic::kBlockBytes));
}

TEST_F(WavMusic, JoinsTwoSourcesIntoOneDataChunk)
{
    std::string b = tmp.File("b.wav");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=f=880:d=0.3 -ac 2 -c:a pcm_s16le " + ShellQuote(b)));
    MUSIC_STRUCT srcA = ReadItem(m_a), srcB = ReadItem(b);
    std::string out = tmp.File("joined.wav");
    CRecordingTarget target;
    std::unique_ptr<CMusic> writer(CreateWriterMusic(TargetFor(srcA, out)));
    writer->m_hNotifyWnd = target.Handle();
    // While this is false the end of a source does not complete the file, so the next reader can
    // append to the same data chunk. The finished message still comes for each source, hence the
    // count of 2 below.
    writer->m_bFinalize = false;
    ASSERT_TRUE(writer->InitWriter());
    for (const MUSIC_STRUCT* src : {&srcA, &srcB}) {
        if (src == &srcB) {  // as the run dialog does before a later source
            writer->m_music.format = TargetFor(srcB, out).format;
            writer->StartProgress();
            // Must be set before the last reader starts, so that the end of that source completes
            // the file.
            writer->m_bFinalize = true;
        }
        CMusic* reader = nullptr;
        InitSrcMusic(*src, &reader);
        ASSERT_TRUE(reader->StartConvert(writer.get()));
        ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED));
        delete reader;
    }
    writer.reset();
    EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 2);
    std::string bytes = ReadFileBytes(out);
    // The writer's header is 12 bytes of RIFF and 8 + 18 of "fmt ", which puts "data" at 38, its
    // size at 42 and the samples at 46.
    EXPECT_EQ(bytes.find("data", 12), 38u);
    EXPECT_EQ(GetLe32(bytes, 42), 176400u + 52920u);
    EXPECT_EQ(bytes.size(), 46u + 176400 + 52920);
    EXPECT_EQ(Probe(out), "pcm_s16le,44100,2");
    EXPECT_TRUE(DecodeS16(out) == DecodeS16(m_a) + DecodeS16(b));
}

TEST_F(WavMusic, WritesTheHeaderLayoutAndPadsOddData)
{
    std::string out = tmp.File("odd.wav");
    CWavMusic w(out.c_str());
    w.m_music.format.nSampleRate = 22050;
    w.m_music.format.nChannels = 2;
    w.m_music.format.nBitsPerSample = 16;
    ASSERT_TRUE(w.InitWriter());
    ASSERT_TRUE(w.WriteSamples("abc", 3));
    ASSERT_TRUE(w.CloseWriter());
    // The RIFF size is 4 for "WAVE", 26 for the "fmt " chunk, 8 for the data header, 3 samples
    // bytes and 1 pad byte, 42 in all. The data size stays at 3, without the pad.
    std::string expected = "RIFF" + Le32(42) + "WAVE" + "fmt " + Le32(18) + Le16(1) + Le16(2) + Le32(22050) +
                           Le32(88200) + Le16(4) + Le16(16) + Le16(18) + "data" + Le32(3) + "abc" + std::string(1, '\0');
    EXPECT_EQ(ReadFileBytes(out), expected);

    // Writing before or without a successful InitWriter.
    CWavMusic none(tmp.File("never.wav").c_str());
    EXPECT_FALSE(none.WriteSamples("ab", 2));
    EXPECT_FALSE(none.CloseWriter());
    auto texts = ui.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Must InitWriter before WriteSamples. - " + tmp.File("never.wav"));
    EXPECT_EQ(texts[1], "Must InitWriter before CloseWriter. - " + tmp.File("never.wav"));
}

TEST_F(WavMusic, WriterOpenAndHeaderFailures)
{
    std::string plain = tmp.File("plain");
    WriteFileBytes(plain, "x");
    std::filesystem::create_directory(tmp.File("folder.wav"));
    CRiffFile busy;  // a source being read
    // Held open for reading until the test ends; this is what makes the writer's attempt on m_a
    // fail as being in use.
    ASSERT_EQ(busy.Open(m_a, RiffMode::Read), RiffError::None);
    struct Case {
        std::string path, message;
    } cases[] = {
        {"/dev/full", "Unable to write the chunk header. WAVE"},
        {m_a, "The file is being used by another application and is unavailable."},
        {tmp.File("folder.wav"), "Invalid File Error"},
        {plain + "/x.wav", "mmioOpen failed, Not a directory"},
        {tmp.File("no/x.wav"), "The folder of the file does not exist."},
    };
    const std::string original = ReadFileBytes(m_a);
    for (const Case& c : cases) {
        CWavMusic w(c.path.c_str());
        w.m_music.format.nSampleRate = 44100;
        w.m_music.format.nChannels = 2;
        w.m_music.format.nBitsPerSample = 16;
        size_t before = ui.Texts().size();
        EXPECT_FALSE(w.InitWriter()) << c.path;
        auto texts = ui.Texts();
        ASSERT_EQ(texts.size(), before + 1) << c.path;
        EXPECT_EQ(texts.back(), c.message + " - " + c.path);
    }
    // The refused writer must not have truncated or changed the file that another user has open.
    EXPECT_EQ(ReadFileBytes(m_a), original);
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    // The device node must still be there as well: run as root, a writer that removed its failed
    // output would have deleted it.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(WavMusic, OpenFailuresThatRootWouldOverride)
{
    // Permissions do not stop root, so these run in a child without root's rights.
    auto inChild = [](const std::function<void()>& setup, const std::function<bool()>& op) {
        int fds[2];
        if (pipe(fds) != 0)
            return std::string("pipe failed");
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            setup();
            std::string text;
            {
                CReportCatcher childUi;
                if (op())
                    text = "succeeded";
                else if (!childUi.Texts().empty())
                    text = childUi.Texts().back();
            }
            // The pipe was opened before setup ran, so it still works after the child has given up
            // its rights or its chance to open more files.
            if (write(fds[1], text.data(), text.size()) < 0)
                _exit(1);
            // Leaves without running the destructors of the fixture or the test framework's exit
            // code, which belong to the parent; otherwise the child would clean up the shared
            // temporary folder.
            _exit(0);
        }
        // The parent's copy of the write end has to go before the loop, or read would never see
        // the end of the data.
        close(fds[1]);
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        return text;
    };
    auto dropRoot = [] {
        // The group is dropped first, because after setuid the process no longer has the right to
        // change it. A run that is not root keeps its user and meets the same permission errors.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
    };
    // Lets the child pass through the temporary folder under its new user, so that the refusal
    // comes from the file or folder under test.
    ASSERT_EQ(chmod(tmp.Path().c_str(), 0755), 0);
    std::string ro = tmp.File("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
    ASSERT_EQ(chmod(m_a.c_str(), 0), 0);
    std::string target = ro + "/x.wav";

    auto writeOp = [&] {
        CWavMusic w(target.c_str());
        w.m_music.format.nSampleRate = 44100;
        w.m_music.format.nChannels = 2;
        w.m_music.format.nBitsPerSample = 16;
        return w.InitWriter();
    };
    EXPECT_EQ(inChild(dropRoot, writeOp), "The file is protected and cannot be opened. - " + target);
    EXPECT_FALSE(std::filesystem::exists(target));
    auto readOp = [&] { return CWavMusic(m_a.c_str()).GetMusicInfo(); };
    EXPECT_EQ(inChild(dropRoot, readOp), "The file is protected and cannot be opened. - " + m_a);
    auto noHandles = [] {
        rlimit lim{0, 0};
        getrlimit(RLIMIT_NOFILE, &lim);
        // A soft limit of 0 prevents new descriptors but leaves open ones usable. Root rights are
        // kept here, as this limit applies to root too.
        lim.rlim_cur = 0;
        setrlimit(RLIMIT_NOFILE, &lim);
    };
    EXPECT_EQ(inChild(noHandles, readOp),
              "The number of files simultaneously open is at a maximum level. The system has run out of available "
              "file handles. - " + m_a);
}

// Samples are collected and written in large pieces: a write that fails is reported
// once, by the call that writes (a large block, a piece that fills the collection, or
// the close), no further write is tried, and the file keeps sizes that match it.
TEST_F(WavMusic, AFullDiskStopsTheWriterAndTheFileStaysReadable)
{
    const std::size_t small = 4000, large = CWavMusic::kFlushBytes;
    struct Case {
        const char* name;
        std::vector<std::size_t> blocks;
        int failsAt;  // index of the block whose write fails; -1: the close
    } cases[] = {
        {"collected, written at the close", {small}, -1},
        {"a large block", {large}, 0},
        {"the piece that fills the collection", {small, large - small - 100, small}, 2},
    };
    for (const Case& c : cases) {
        std::string out = tmp.File("full.wav");
        CWavMusic w(out.c_str());
        w.m_music.format.nSampleRate = 44100;
        w.m_music.format.nChannels = 2;
        w.m_music.format.nBitsPerSample = 16;
        size_t before = ui.Texts().size();
        ASSERT_TRUE(w.InitWriter());
        // Files may not grow past 1,000 bytes from here on: a write fails where it fails.
        rlimit old;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit lim = old;
        // Lowers the soft limit alone; the hard one stays, so the old value can be restored.
        lim.rlim_cur = 1000;
        // The default action of this signal would end the test process. With it ignored, the write
        // returns an error instead.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        std::vector<bool> wrote;
        for (std::size_t n : c.blocks) {
            std::string block(n, '\x11');
            wrote.push_back(w.WriteSamples(block.data(), block.size()));
        }
        // One more small block after the series: it is still collected where nothing has been
        // written yet, and refused once a write has failed.
        bool again = w.WriteSamples("\x11\x11\x11\x11", 4);
        bool closed = w.CloseWriter();
        // The limit applies to every file this process writes, so it is lifted before the checks,
        // which may produce output of their own.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        // With failsAt 2 the expected results are true, true, false; with -1 each block is
        // accepted and the failure shows at the close.
        for (size_t i = 0; i < wrote.size(); ++i)
            EXPECT_EQ(wrote[i], static_cast<int>(i) < c.failsAt || c.failsAt < 0) << c.name << " " << i;
        EXPECT_EQ(again, c.failsAt < 0) << c.name;
        EXPECT_TRUE(closed) << c.name;  // the sizes are written: the file is readable
        EXPECT_TRUE(w.m_bWriteFailed) << c.name;
        auto texts = ui.Texts();
        ASSERT_EQ(texts.size(), before + 1) << c.name;
        EXPECT_EQ(texts.back(), "mmioWrite Failed. File too large - " + out);  // with the system's reason
        std::string bytes = ReadFileBytes(out);
        // The failing write still fills the file up to the limit. The sizes then follow from the
        // real length: 1,000 - 8 = 992 for RIFF and 1,000 - 46 = 954 for the data.
        ASSERT_EQ(bytes.size(), 1000u) << c.name;
        EXPECT_EQ(GetLe32(bytes, 4), 992u) << c.name;
        EXPECT_EQ(GetLe32(bytes, 42), 954u) << c.name;
        EXPECT_EQ(Probe(out), "pcm_s16le,44100,2") << c.name;
    }
}

TEST_F(WavMusic, AnOutputThatWouldPassFourGigabytesStops)
{
    std::string out = tmp.File("big.wav");
    CRecordingTarget target;
    CWavMusic w(out.c_str());
    w.m_music.format.nSampleRate = 44100;
    w.m_music.format.nChannels = 2;
    w.m_music.format.nBitsPerSample = 16;
    w.m_hNotifyWnd = target.Handle();
    ASSERT_TRUE(w.InitWriter());
    // A hole in a sparse file takes the place of hours of joined sources.
    ASSERT_GT(w.m_hmmio.Seek(static_cast<std::int64_t>(CWavMusic::kMaxDataBytes) - 4, SEEK_CUR), 0);
    EXPECT_TRUE(w.WriteSamples("abcd", 4));
    EXPECT_FALSE(w.WriteSamples("ef", 2));
    EXPECT_FALSE(w.WriteSamples("ef", 2));  // reported once
    // Closing succeeds in spite of the refused blocks, because what was accepted makes a complete
    // file.
    EXPECT_TRUE(w.CloseWriter());
    EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 1);
    auto texts = ui.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "The wave file cannot grow past 4 GB; the rest is not written. - " + out);
    // Reads just the 46 header bytes, since loading the whole file would take about 4 GB of
    // memory.
    std::string head(46, '\0');
    std::FILE* in = std::fopen(out.c_str(), "rb");
    ASSERT_TRUE(in);
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), in), head.size());
    std::fclose(in);
    EXPECT_EQ(GetLe32(head, 42), CWavMusic::kMaxDataBytes);
    // The RIFF size is the data plus the 38 header bytes that follow its own field. At the limit
    // that is 4,294,967,294, the largest even number 32 bits can hold, which puts kMaxDataBytes at
    // 4,294,967,256.
    EXPECT_EQ(GetLe32(head, 4), 0xFFFFFFFFu - 1);  // the file length less 8, without wrapping
    EXPECT_EQ(std::filesystem::file_size(out), 46 + CWavMusic::kMaxDataBytes);
}
