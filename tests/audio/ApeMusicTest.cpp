/*
 * Checks reading and writing of APE files by passing generated PCM through the writer and
 * comparing what comes back byte for byte, with ffmpeg and ffprobe as independent judges. WriteApe
 * makes the files, ReadInfo fills a record from them, and Convert runs a reader into a capturing
 * sink until the finished message arrives. The compression level and the library state are globals
 * shared by the tests, so the fixture resets both after each one. Error boxes are collected by the
 * fixture, which lets tests assert both their text and their absence.
 */
#include "audio/ApeMusic.h"
#include "audio/MusicFactory.h"
#include "platform/core/Process.h"
#include "platform/core/Window.h"
#include "platform/mac/ApeFormat.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace {

// The length and the part to convert are set alike, so the record covers the whole file from its
// start.
MUSIC_STRUCT ApeRecord(const std::string& path, int rate, int channels, int bits, std::int64_t lengthMs)
{
    MUSIC_STRUCT rec;
    rec.strPath = path;
    rec.nType = TYPE_APE;
    rec.format.nSampleRate = rate;
    rec.format.nChannels = channels;
    rec.format.nBitsPerSample = bits;
    rec.format.llLengthMs = rec.format.llConvertMs = lengthMs;
    return rec;
}

// Feeds PCM to a writer the way a reader does, in uneven pieces.
bool Feed(CMusic& writer, const std::string& pcm)
{
    bool ok = true;
    // The pieces run 4000, 5236, 6472, 7708, 8944, 10180, 2416 and so on. All are multiples of 4,
    // so 16-bit stereo blocks are not split. The comma order matters: the position moves by the
    // old piece before the next size is worked out.
    for (std::size_t at = 0, piece = 4000; at < pcm.size(); at += piece, piece = piece % 9000 + 1236)
        ok = writer.WriteSamples(pcm.data() + at, std::min(piece, pcm.size() - at)) && ok;
    return ok;
}

// Writes an APE file through the writer class, at the given level.
void WriteApe(const std::string& path, const std::string& pcm, int rate, int channels, int bits, int level)
{
    // The writer takes its level from this global, so it must be set before InitWriter.
    g_nApeLevel = level;
    // The length in ms is bytes * 8000 / bits per second: 264600 bytes of 44100 Hz 16-bit stereo
    // give 264600 * 8000 / 1411200 = 1500.
    MUSIC_STRUCT rec = ApeRecord(path, rate, channels, bits,
                                 static_cast<std::int64_t>(pcm.size()) * 8000 / (rate * channels * bits));
    std::unique_ptr<CMusic> w(CreateWriterMusic(rec));
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->InitWriter());
    Feed(*w, pcm);
    ASSERT_TRUE(w->CloseWriter());
}

// Runs a reader made by the factory into `sink` until the sink is closed.
void Convert(const MUSIC_STRUCT& src, CCaptureWriter& sink)
{
    CRecordingTarget target;
    // The sink must know the target before the conversion starts, or the finished message awaited
    // below would not reach it.
    sink.m_hNotifyWnd = target.Handle();
    CMusic* reader = nullptr;
    InitSrcMusic(src, &reader);
    ASSERT_TRUE(reader);
    // The factory hands back a raw pointer that the caller must free. Being declared after target,
    // the reader is destroyed before it.
    std::unique_ptr<CMusic> owner(reader);
    ASSERT_TRUE(reader->StartConvert(&sink));
    ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED));
}

MUSIC_STRUCT ReadInfo(const std::string& path)
{
    MUSIC_STRUCT rec;
    rec.strPath = path;
    rec.nType = TYPE_APE;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can't be used in a function that
    // returns a value.
    EXPECT_TRUE(CMusicFactory().GetMusicInfo(rec));
    return rec;
}

class ApeMusicTest : public ::testing::Test {
protected:
    // Both settings outlive a test object. Without this, a test that ends with the library missing
    // or an odd level would spoil the ones after it.
    void TearDown() override
    {
        MacSetLibraryState(MacLibraryState::Present);
        SetDefaultApeEncConfig();
    }
    CReportCatcher ui;
    CTempDir dir;
};

TEST_F(ApeMusicTest, PcmRoundTripsThroughWriterAndReaderAtEveryLevel)
{
    const std::string pcm = MakePcm(PcmSignal::SineNoise, 2, 16, 44100 * 3 / 2);
    for (int level : {1000, 2000, 3000, 4000, 5000}) {
        SCOPED_TRACE(level);
        const std::string path = dir.File("round" + std::to_string(level) + ".ape");
        WriteApe(path, pcm, 44100, 2, 16, level);
        MUSIC_STRUCT src = ReadInfo(path);
        CCaptureWriter sink;
        Convert(src, sink);
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print hundreds of kilobytes of
        // raw PCM.
        EXPECT_TRUE(sink.Data() == pcm);
        EXPECT_EQ(sink.Closes(), 1);
    }
    // The level is stored in the file's header.
    std::string header = ReadFileBytes(dir.File("round4000.ape"));
    // The file's descriptor takes 52 bytes, and the header after it begins with the level as a
    // little-endian 16-bit number: 4000 is 0x0FA0, stored as A0 0F.
    EXPECT_EQ(static_cast<unsigned char>(header[52]) | static_cast<unsigned char>(header[53]) << 8, 4000);
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(ApeMusicTest, InfoMatchesFfprobe)
{
    struct Case {
        int rate, channels, bits;
        // The odd block counts force rounding: 88323 blocks at 44100 Hz last 2002.77 ms and 7350
        // at 22050 Hz last 333.33 ms, expected as 2002 and 333.
        std::size_t blocks;
    } cases[] = {{44100, 2, 16, 44100 * 2 + 123}, {22050, 1, 16, 22050 / 3}, {8000, 2, 8, 8000 * 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + "/" + std::to_string(c.bits));
        const std::string path = dir.File("info.ape");
        WriteApe(path, MakePcm(PcmSignal::SineNoise, c.channels, c.bits, c.blocks), c.rate, c.channels, c.bits, 2000);
        MUSIC_STRUCT rec = ReadInfo(path);

        std::string probe;
        RunCommand("ffprobe -v error -show_entries stream=sample_rate,channels,bits_per_raw_sample,duration:format=bit_rate "
                   "-of default=nw=1 " + ShellQuote(path), &probe);
        // Returns -1 for a field ffprobe didn't print, which matches no real value and so fails
        // the comparison. stod stops at the end of the line by itself.
        auto field = [&probe](const std::string& key) {
            std::size_t at = probe.find(key + "=");
            return at == std::string::npos ? -1.0 : std::stod(probe.substr(at + key.size() + 1));
        };
        EXPECT_EQ(rec.format.nSampleRate, field("sample_rate"));
        EXPECT_EQ(rec.format.nChannels, field("channels"));
        EXPECT_EQ(rec.format.nBitsPerSample, field("bits_per_raw_sample"));
        EXPECT_EQ(rec.format.llLengthMs, static_cast<std::int64_t>(c.blocks * 1000 / c.rate));
        // ffprobe gives fractions of a second while the record holds whole milliseconds, hence the
        // tolerance of 1 ms.
        EXPECT_NEAR(static_cast<double>(rec.format.llLengthMs), field("duration") * 1000, 1.0);
        EXPECT_NEAR(rec.format.nBitrate, field("bit_rate") / 1000, 1.0);
        EXPECT_EQ(rec.format.llStartMs, 0);
        EXPECT_EQ(rec.format.llConvertMs, rec.format.llLengthMs);
    }
}

TEST_F(ApeMusicTest, StartPositionsSeekWithinAndAcrossFrames)
{
    // Mono 8 kHz: 8 blocks per ms, two frames of the default size.
    const std::size_t blocks = 320000;
    const std::string pcm = MakePcm(PcmSignal::SineNoise, 1, 16, blocks);
    const std::string path = dir.File("long.ape");
    WriteApe(path, pcm, 8000, 1, 16, 1000);
    const MUSIC_STRUCT info = ReadInfo(path);
    ASSERT_EQ(info.format.llLengthMs, 40000);

    // At 8 blocks per ms, 36863 is block 294904 and 37000 is block 296000, on either side of the
    // edge of a 294912-block frame. 39999 leaves only 8 blocks, 40000 is exactly the end and 45000
    // lies past it.
    const std::int64_t starts[] = {0, 1, 1234, 36863, 37000, 39999, 40000, 45000};
    for (std::int64_t ms : starts) {
        SCOPED_TRACE(ms);
        MUSIC_STRUCT src = info;
        src.format.llStartMs = ms;
        CCaptureWriter sink;
        Convert(src, sink);
        // Each ms is 8 blocks of 2 bytes. The cap is needed because substr throws for a position
        // past the end: 45000 ms would be byte 720000 of 640000, and becomes 640000, which gives
        // an empty string.
        const std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(ms) * 8 * 2, pcm.size());
        EXPECT_TRUE(sink.Data() == pcm.substr(from)) << sink.Data().size() << " bytes";
        EXPECT_EQ(sink.Closes(), 1);
        // Rounds up to 2048-byte reads: from 1234 ms, 620256 bytes remain and need 303 writes, the
        // last one short. At the end of the file the result is 0.
        EXPECT_EQ(sink.Writes(), (pcm.size() - from + 2047) / 2048);  // whole reads only, no empty write
    }
}

// A writer that cancels its reader after the first block it gets.
class CCancellingWriter : public CCaptureWriter {
public:
    // Must be set before StartConvert, since WriteSamples uses it without a check.
    CMusic* reader = nullptr;
    bool WriteSamples(const void* data, std::uint64_t bytes) override
    {
        // The block is recorded first, then the cancel is issued from inside the reader's own
        // call, so the reader has to cope with being cancelled in the middle of a delivery.
        bool ok = CCaptureWriter::WriteSamples(data, bytes);
        reader->CancelConvert();
        return ok;
    }
};

TEST_F(ApeMusicTest, CancelStopsDeliveryAndStillClosesTheWriter)
{
    const std::string pcm = MakePcm(PcmSignal::SineNoise, 2, 16, 44100);
    const std::string path = dir.File("cancel.ape");
    WriteApe(path, pcm, 44100, 2, 16, 2000);
    MUSIC_STRUCT src = ReadInfo(path);

    CRecordingTarget target;
    CCancellingWriter sink;
    sink.m_hNotifyWnd = target.Handle();
    CMusic* reader = nullptr;
    InitSrcMusic(src, &reader);
    std::unique_ptr<CMusic> owner(reader);
    sink.reader = reader;
    ASSERT_TRUE(reader->StartConvert(&sink));
    // A cancelled conversion still sends the finished message; without it this wait would fail.
    ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED));
    EXPECT_EQ(sink.Writes(), 1);
    // One delivery is 1024 blocks of 4 bytes, so exactly 4096 bytes arrive out of 176400.
    EXPECT_TRUE(sink.Data() == pcm.substr(0, 1024 * 4));
    EXPECT_EQ(sink.Closes(), 1);
}

TEST_F(ApeMusicTest, JoinedOutputsAndWrongLengthsStillMakeWholeFiles)
{
    const std::string a = MakePcm(PcmSignal::SineNoise, 2, 16, 30000, 1), b = MakePcm(PcmSignal::SineNoise, 2, 16, 50000, 2);
    // The writer's expected length only sizes the seek table.
    for (std::int64_t lengthMs : {std::int64_t{0}, std::int64_t{100}, std::int64_t{1814}, std::int64_t{60000}}) {
        SCOPED_TRACE(lengthMs);
        const std::string path = dir.File("joined.ape");
        g_nApeLevel = 3000;
        CApeMusic w(path.c_str());
        w.m_music = ApeRecord(path, 44100, 2, 16, lengthMs);
        CRecordingTarget target;
        w.m_hNotifyWnd = target.Handle();
        // While this is false, CloseWriter ends one source but leaves the file open for the next.
        // It must be true before the last close, which completes the file.
        w.m_bFinalize = false;
        ASSERT_TRUE(w.InitWriter());
        Feed(w, a);
        ASSERT_TRUE(w.CloseWriter());
        w.StartProgress();
        Feed(w, b);
        w.m_bFinalize = true;
        ASSERT_TRUE(w.CloseWriter());
        // Each close reports once, the one that leaves the file open as well.
        EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 2);
        std::string log;
        RunCommand("ffmpeg -nostdin -v error -err_detect crccheck -i " + ShellQuote(path) + " -f s16le -y " +
                       ShellQuote(dir.File("joined.raw")) + " 2>&1",
                   &log);
        // crccheck makes ffmpeg verify the frames' checksums, and its error output is sent into
        // the log, so an empty log means that no frame was reported as bad.
        EXPECT_EQ(log, "");
        EXPECT_TRUE(ReadFileBytes(dir.File("joined.raw")) == a + b);
    }
}

// Conversions count among the processors in use: with a conversion on every processor
// no APE writer starts a helper thread and every frame is compressed on the jobs' own
// threads, while a conversion alone compresses on every free processor.
TEST_F(ApeMusicTest, ConversionsAtOnceCompressOnNoMoreThreadsThanProcessors)
{
    g_nApeLevel = 1000;
    // Three full frames and a short one give a writer with free processors several frames to
    // compress at the same time.
    const std::string pcm = MakePcm(PcmSignal::SineNoise, 2, 16, ape::kBlocksPerFrame * 3 + 99);
    WriteFileBytes(dir.File("in.raw"), pcm);
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f s16le -ar 44100 -ac 2 -i " + ShellQuote(dir.File("in.raw")) +
                         " " + ShellQuote(dir.File("in.wav"))),
              0);
    MUSIC_STRUCT src;
    src.strPath = dir.File("in.wav");
    src.nType = TYPE_WAV;
    ASSERT_TRUE(CMusicFactory().GetMusicInfo(src));
    const int processors = UsableProcessors();
    for (const int jobs : {processors, 1}) {
        SCOPED_TRACE(std::to_string(jobs) + " at once");
        std::atomic<bool> anyClosed{false};
        // The declaration order matters: readers are destroyed first, then the writers they
        // deliver to, then the targets that the writers notify.
        std::vector<std::unique_ptr<CRecordingTarget>> targets;
        std::vector<std::unique_ptr<CThreadCounting<CApeMusic>>> writers;
        std::vector<std::unique_ptr<CMusic>> readers;
        // The baseline is taken anew for each round, before any writer or reader exists, so only
        // threads added by this round's jobs count.
        const int before = ThreadsNow();
        for (int j = 0; j < jobs; ++j) {
            const std::string out = dir.File("out" + std::to_string(j) + ".ape");
            targets.push_back(std::make_unique<CRecordingTarget>());
            writers.push_back(std::make_unique<CThreadCounting<CApeMusic>>(anyClosed, out.c_str()));
            writers.back()->m_music = ApeRecord(out, 44100, 2, 16, src.format.llLengthMs);
            writers.back()->m_hNotifyWnd = targets.back()->Handle();
            ASSERT_TRUE(writers.back()->InitWriter());
            CMusic* reader = nullptr;
            InitSrcMusic(src, &reader);
            ASSERT_TRUE(reader);
            readers.emplace_back(reader);
        }
        // Conversions start only once every writer is set up, so that the jobs overlap as much as
        // possible.
        for (int j = 0; j < jobs; ++j)
            ASSERT_TRUE(readers[j]->StartConvert(writers[j].get()));
        int most = 0;
        for (int j = 0; j < jobs; ++j) {
            ASSERT_TRUE(targets[j]->WaitFor(WM_MUSIC_FINISHED).has_value());
            most = std::max(most, writers[j]->Most());
        }
        // With 8 processors and 3 threads before, a lone job's own thread makes 4, so the peak
        // must exceed 4 but not 11. With 8 jobs at once the limit is also 3 + 8 = 11, one thread
        // per job. On a single processor both rounds take the second branch.
        if (jobs == 1 && processors > 1) {
            EXPECT_GT(most, before + 1);  // a helper beside the job's own thread
            EXPECT_LE(most, before + processors);
        } else {
            EXPECT_LE(most, before + jobs);
        }
        for (int j = 0; j < jobs; ++j) {
            const std::string back = dir.File("back.raw");
            RunCommand("ffmpeg -nostdin -v error -err_detect crccheck -i " + ShellQuote(dir.File("out" + std::to_string(j) + ".ape")) +
                       " -f s16le -y " + ShellQuote(back));
            EXPECT_TRUE(ReadFileBytes(back) == pcm) << "job " << j;
        }
    }
}

TEST_F(ApeMusicTest, EightBitFilesReachTheWriterAsSixteenBit)
{
    const std::string pcm8 = MakePcm(PcmSignal::SineNoise, 2, 8, 5000);
    const std::string path = dir.File("eight.ape");
    WriteApe(path, pcm8, 8000, 2, 8, 2000);
    MUSIC_STRUCT src = ReadInfo(path);
    EXPECT_EQ(src.format.nBitsPerSample, 8);
    CCaptureWriter sink;
    // The sink asks for 16 bits, so the reader has to widen the 8-bit samples before delivering
    // them.
    sink.m_music.format.nBitsPerSample = 16;
    Convert(src, sink);
    std::string expected;
    for (char c : pcm8) {
        // Unsigned 8-bit samples are centred on 128: byte 128 becomes 0, 0 becomes -32768 and 255
        // becomes 32512, pushed low byte first as 00 7F.
        int v = (static_cast<unsigned char>(c) - 128) * 256;
        expected.push_back(static_cast<char>(v & 0xFF));
        expected.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    EXPECT_TRUE(sink.Data() == expected);
}

TEST_F(ApeMusicTest, WithoutAUsableLibraryEveryOperationFailsQuietly)
{
    const std::string path = dir.File("ok.ape");
    // Written while the library is still present, so the failures below come from the library's
    // state and not from a bad file.
    WriteApe(path, MakePcm(PcmSignal::SineNoise, 1, 16, 1000), 44100, 1, 16, 2000);
    for (MacLibraryState state : {MacLibraryState::Missing, MacLibraryState::Incompatible}) {
        MacSetLibraryState(state);
        CApeMusic m(path.c_str());
        EXPECT_FALSE(m.GetMusicInfo());
        EXPECT_FALSE(m.GetMusicTag());
        EXPECT_FALSE(m.SetMusicTag());
        EXPECT_FALSE(m.CancelConvert());
        CCaptureWriter sink;
        EXPECT_FALSE(m.StartConvert(&sink));
        CApeMusic w(dir.File("never.ape").c_str());
        w.m_music = ApeRecord(dir.File("never.ape"), 44100, 2, 16, 1000);
        EXPECT_FALSE(w.InitWriter());
    }
    EXPECT_TRUE(ui.Boxes().empty());
    // The refused writer must not leave an empty file behind.
    EXPECT_NE(RunCommand("test -e " + ShellQuote(dir.File("never.ape"))), 0);

    // Tags are neither read nor written, whatever the record holds.
    MacSetLibraryState(MacLibraryState::Present);
    MUSIC_STRUCT rec = ReadInfo(path);
    rec.tag.strTitle = "Title";
    const std::string before = ReadFileBytes(path);
    // With the library present the call reports success although it writes nothing; the byte
    // comparison below proves that.
    EXPECT_TRUE(CMusicFactory().SetMusicTag(rec));
    EXPECT_TRUE(ReadFileBytes(path) == before);
}

TEST_F(ApeMusicTest, FailuresAreReportedWithThePath)
{
    // Not an APE file.
    const std::string text = dir.File("text.ape");
    WriteFileBytes(text, "plain text, not audio");
    CApeMusic bad(text.c_str());
    EXPECT_FALSE(bad.GetMusicInfo());

    // More than two channels, and a level the library does not know.
    const std::string many = dir.File("many.ape");
    CApeMusic six(many.c_str());
    six.m_music = ApeRecord(many, 48000, 6, 16, 1000);
    EXPECT_FALSE(six.InitWriter());
    // The level is a global, so this must come after the six-channel case, which is meant to fail
    // for its channels alone.
    g_nApeLevel = 0;
    CApeMusic unset(many.c_str());
    unset.m_music = ApeRecord(many, 48000, 2, 16, 1000);
    EXPECT_FALSE(unset.InitWriter());
    EXPECT_NE(RunCommand("test -e " + ShellQuote(many)), 0);

    // A damaged frame: what decoded before it is delivered, then the error, then the close.
    const std::string pcm = MakePcm(PcmSignal::SineNoise, 2, 16, 44100);
    const std::string damaged = dir.File("damaged.ape");
    WriteApe(damaged, pcm, 44100, 2, 16, 2000);
    std::string bytes = ReadFileBytes(damaged);
    std::uint32_t firstFrame;
    // The 52-byte descriptor and 24-byte header end at offset 76, where the seek table starts. Its
    // first entry is the file offset of the first frame.
    std::memcpy(&firstFrame, bytes.data() + 76, 4);
    // XOR with a non-zero value is certain to change the byte, whatever it held.
    bytes[firstFrame + 1000] = static_cast<char>(bytes[firstFrame + 1000] ^ 0x5A);
    WriteFileBytes(damaged, bytes);
    CCaptureWriter sink;
    Convert(ReadInfo(damaged), sink);
    EXPECT_EQ(sink.Closes(), 1);
    EXPECT_LT(sink.Data().size(), pcm.size());

    auto texts = ui.Boxes();
    // One box per failure, in the order they were provoked: the text file, six channels, the
    // unknown level and the damaged frame.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].rfind("Error opening APE file (error code: ", 0), 0u) << texts[0];
    // The 6 stands for the characters ")\r\n - " before the path. The error code between the two
    // checked ends is left open.
    EXPECT_EQ(texts[0].substr(texts[0].size() - text.size() - 6), ")\r\n - " + text);
    EXPECT_EQ(texts[1].rfind("APE files hold one or two channels", 0), 0u) << texts[1];
    EXPECT_EQ(texts[2], "Error starting encoder. - " + many);
    EXPECT_EQ(texts[3], "Decompression error (continuing with checksum, but file is probably corrupt)\r\n - " + damaged);
}

TEST(ApeLevel, DefaultIsNormal)
{
    // Starts from a value that isn't the default, so the check can't pass on a level left over
    // from elsewhere.
    g_nApeLevel = 0;
    SetDefaultApeEncConfig();
    EXPECT_EQ(g_nApeLevel, 2000);
}

}  // namespace

TEST_F(ApeMusicTest, WavToApeToWavKeepsThePcmBitForBit)
{
    std::string wav = dir.File("src.wav"), ape = dir.File("mid.ape"), back = dir.File("back.wav");
    ASSERT_EQ(RunCommand("ffmpeg -v error -f lavfi -i anoisesrc=d=1.5:c=pink:a=0.4:r=44100 -ac 2 -c:a pcm_s16le " +
                         ShellQuote(wav)),
              0);
    SetDefaultApeEncConfig();
    MUSIC_STRUCT src, mid;
    ASSERT_TRUE(ReadRecord(wav, src));
    ASSERT_TRUE(ConvertThroughFactory(src, ape, TYPE_APE)) << ::testing::PrintToString(ui.Boxes());
    ASSERT_TRUE(ReadRecord(ape, mid));
    ASSERT_TRUE(ConvertThroughFactory(mid, back, TYPE_WAV));
    // The decoded samples are compared, not the files, since two WAV files can differ in their
    // headers and still hold the same sound.
    std::string original = DecodeS16(wav), result = DecodeS16(back);
    // Two empty results would compare equal, so a decode that yielded nothing has to be ruled out
    // first.
    ASSERT_FALSE(original.empty());
    EXPECT_TRUE(original == result) << original.size() << " vs " << result.size();
}
