// Reading MPEG audio through the decoder: probes against ffprobe, decoded PCM against
// ffmpeg, start positions, cancel, and the factory's rows.
#include "audio/Mp3Engine.h"
#include "audio/Mp3Music.h"
#include "audio/MusicFactory.h"
#include "platform/core/Window.h"
#include "tests/audio/Mp3TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cmath>
#include <thread>

using namespace mp3test;

namespace {

struct Fixture {
    const char* name;
    const char* file;
    const char* tool;  // "lame" or "ffmpeg"
    const char* options;
    // Decides how the bit rate is checked: within 1 of ffprobe's figure, or just for being above
    // zero, since a varying rate has no single value to compare.
    bool constantRate;
    // The length is that of the decode: the encoder's header gives the frames less its
    // delay and padding, or no header gives a length and the frames are counted.
    bool lengthDecoded = true;
};

// Rows with five values are measured by their decoded length; the two made by ffmpeg set
// lengthDecoded to false and are held to ffprobe's duration. LAME's -t leaves out the header that
// gives the frame count, so that row needs the frames counted.
const Fixture kFixtures[] = {
    {"CBR", "cbr.mp3", "lame", "-b 128", true},
    {"VBR with Xing header", "vbr.mp3", "lame", "-V 4", false},
    {"ABR", "abr.mp3", "lame", "--abr 96", false},
    {"VBR without Xing header", "vbrnotag.mp3", "lame", "-V 4 -t", false},
    {"mono", "mono.mp3", "lame", "-m m -b 64", true},
    {"22,050 Hz MPEG-2", "mpeg2.mp3", "lame", "--resample 22.05 -b 64", true},
    {"MP2", "layer2.mp2", "ffmpeg", "-c:a mp2 -b:a 192k", true, false},
    {"MPEG program stream", "program.mpg", "ffmpeg", "-c:a mp2 -b:a 128k -f mpeg", true, false},
};

std::string Make(const CTempDir& dir, const std::string& wav, const Fixture& f)
{
    std::string out = dir.File(f.file);
    return std::string(f.tool) == "lame" ? Lame(wav, out, f.options) : Ffmpeg(wav, out, f.options);
}

// A writer that keeps the PCM and gives the decoder thread a little time per block.
class CSlowWriter : public CCaptureWriter {
public:
    bool WriteSamples(const void* data, std::uint64_t bytes) override
    {
        // Sleeps on the thread that delivers the PCM, so a decode cannot go faster than one block
        // in 2 ms and a test can cancel or probe before a short file is through.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return CCaptureWriter::WriteSamples(data, bytes);
    }
};

// Polls until the condition holds; false after ten seconds.
template <typename Pred>
bool WaitUntil(Pred pred)
{
    for (int i = 0; i < 10000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, for a condition met during the final sleep.
    return pred();
}

// Decodes the file from startMs into a capture writer and waits for its end.
std::string DecodeThroughEngine(const std::string& path, std::int64_t startMs = 0)
{
    // Target and writer are declared before the reader, so the reader is destroyed first; after a
    // time-out the decode may still be using both.
    CRecordingTarget target;
    CCaptureWriter writer;
    writer.m_hNotifyWnd = target.Handle();
    writer.InitWriter();
    CMp3Music reader(path.c_str());
    reader.m_music.format.llStartMs = startMs;
    // Failures come back as text in place of PCM, so they spoil the caller's comparison. The empty
    // string that a start past the end expects cannot be mistaken for one.
    if (!reader.StartConvert(&writer))
        return "start failed";
    // The message goes out when the writer is closed, so the PCM read below is complete.
    if (!target.WaitFor(WM_MUSIC_FINISHED, std::chrono::seconds(30)))
        return "never finished";
    EXPECT_EQ(writer.Closes(), 1);
    return writer.Data();
}

}  // namespace

TEST(Mp3Read, ProbeAgreesWithFfprobe)
{
    CTempDir dir;
    std::string wav = MakeWav(dir, "src.wav", 2.0);
    ASSERT_FALSE(wav.empty());
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        std::string path = Make(dir, wav, f);
        ASSERT_FALSE(path.empty());
        CMp3Music m(path.c_str());
        ASSERT_TRUE(m.GetMusicInfo());
        const MUSIC_FORMAT& fmt = m.m_music.format;
        EXPECT_EQ(fmt.nSampleRate, std::stoi(Probe(path, "stream", "sample_rate")));
        EXPECT_EQ(fmt.nChannels, std::stoi(Probe(path, "stream", "channels")));
        EXPECT_EQ(fmt.nBitsPerSample, 16);
        // Bytes of 16-bit PCM in a millisecond: 44,100 Hz stereo gives 176.4, so a decode of
        // 352,800 bytes lasts 2,000 ms.
        const double bytesPerMs = fmt.nSampleRate * fmt.nChannels * 2 / 1000.0;
        if (f.lengthDecoded) {
            // ffprobe's duration counts the encoder's delay and padding (or guesses); what
            // ffmpeg's decode and ours deliver is what counts.
            EXPECT_NEAR(fmt.llLengthMs, DecodeS16(path).size() / bytesPerMs, 1.0);
            EXPECT_NEAR(fmt.llLengthMs, DecodeThroughEngine(path).size() / bytesPerMs, 1.0);
        } else {
            EXPECT_NEAR(fmt.llLengthMs, std::stod(Probe(path, "format", "duration")) * 1000, 1.0);
        }
        EXPECT_EQ(fmt.llStartMs, 0);
        // A probe selects the whole file for converting, from 0 to its full length.
        EXPECT_EQ(fmt.llConvertMs, fmt.llLengthMs);
        if (f.constantRate)
            EXPECT_NEAR(fmt.nBitrate, std::stod(Probe(path, "stream", "bit_rate")) / 1000, 1.0);
        else
            EXPECT_GT(fmt.nBitrate, 0);
    }
}

TEST(Mp3Read, DecodedPcmMatchesFfmpeg)
{
    CTempDir dir;
    std::string wav = MakeWav(dir, "src.wav", 1.5);
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        std::string path = Make(dir, wav, f);
        ASSERT_FALSE(path.empty());
        std::string ours = DecodeThroughEngine(path);
        std::string theirs = DecodeS16(path);
        int channels = std::stoi(Probe(path, "stream", "channels"));
        // Samples per channel in one MPEG frame, used as the limit for shift and length
        // difference: 1,152 at the MPEG-1 rates from 32,000 Hz up, 576 for the 22,050 Hz MPEG-2
        // row.
        int frameSamples = std::stoi(Probe(path, "stream", "sample_rate")) >= 32000 ? 1152 : 576;
        // An empty or very short reference would make the comparison below prove nothing.
        ASSERT_GT(theirs.size(), 10000u);
        PcmMatch m = ComparePcm(theirs, ours, channels, frameSamples);
        EXPECT_LE(std::abs(m.shiftFrames), frameSamples);
        EXPECT_LE(m.maxDiff, 1);
        long frames = static_cast<long>(ours.size() / 2 / channels), expected = static_cast<long>(theirs.size() / 2 / channels);
        EXPECT_LE(std::abs(frames - expected), frameSamples);
    }
}

TEST(Mp3Read, StartPositionSkipsExactlyThatMuchOfTheWholeDecode)
{
    CTempDir dir;
    std::string wav = MakeWav(dir, "src.wav", 3.0);
    for (const char* options : {"-b 128", "-V 2"}) {
        std::string path = Lame(wav, dir.File("a.mp3"), options);
        std::string whole = DecodeS16(path);
        // 1,000 ms is sample frame 44,100 and 2,250 ms is 99,225. Neither is a multiple of 1,152,
        // so the reader has to cut inside an MPEG frame.
        for (int startMs : {0, 1000, 2250}) {
            SCOPED_TRACE(std::string(options) + " from " + std::to_string(startMs));
            std::string ours = DecodeThroughEngine(path, startMs);
            // Milliseconds to bytes in whole numbers: 2,250 * 441 / 10 is 99,225 frames, and 4
            // bytes a frame make 396,900. The division is exact because the starts are multiples
            // of 10; another start could be rounded down.
            std::string expected = whole.substr(static_cast<size_t>(startMs) * 441 / 10 * 4);
            PcmMatch m = ComparePcm(expected, ours, 2, 1152);
            // The comparison is given room for a shift of 1,152 frames, so a start that is
            // slightly off would show up here as a shift.
            EXPECT_EQ(m.shiftFrames, 0);
            EXPECT_EQ(m.maxDiff, 0);
            EXPECT_EQ(ours.size(), expected.size());
        }
        // A start past the end delivers nothing but still ends with the writer's close.
        EXPECT_EQ(DecodeThroughEngine(path, 60000), "");
    }
}

TEST(Mp3Read, CancelStopsTheDecoderThenClosesTheWriterOnce)
{
    CTempDir dir;
    std::string path = Lame(MakeWav(dir, "src.wav", 3.0), dir.File("a.mp3"), "-b 128");
    CRecordingTarget target;
    CSlowWriter writer;
    writer.m_hNotifyWnd = target.Handle();
    writer.InitWriter();
    CMp3Music reader(path.c_str());
    ASSERT_TRUE(reader.StartConvert(&writer));
    // Three blocks prove that the decode is running, and the slow writer keeps most of the file
    // still to come when the cancel arrives.
    ASSERT_TRUE(WaitUntil([&] { return writer.Writes() >= 3; }));
    EXPECT_TRUE(reader.CancelConvert());
    // The decoding thread has been joined: nothing more arrives.
    int writes = writer.Writes();
    EXPECT_EQ(writer.Closes(), 1);
    // The full three seconds would be 529,200 bytes; less than that shows the decode was cut
    // short.
    EXPECT_LT(writer.Data().size(), 3u * 44100 * 4);
    ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED));
    EXPECT_TRUE(reader.CancelConvert());  // a second cancel has no writer left to close
    EXPECT_EQ(writer.Writes(), writes);
    EXPECT_EQ(writer.Closes(), 1);
}

TEST(Mp3Read, AWriterThatRefusesEndsTheDecode)
{
    CTempDir dir;
    std::string path = Lame(MakeWav(dir, "src.wav", 3.0), dir.File("a.mp3"), "-b 128");
    CRecordingTarget target;
    CCaptureWriter writer;
    writer.m_music.format = MUSIC_FORMAT{44100, 2, 0, 16, 0, 500, 500};  // wants half a second
    writer.m_hNotifyWnd = target.Handle();
    writer.InitWriter();
    CMp3Music reader(path.c_str());
    ASSERT_TRUE(reader.StartConvert(&writer));
    // Nobody calls CancelConvert here: the refusal alone has to lead to the close and the message.
    ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED));
    EXPECT_EQ(writer.Closes(), 1);
    // Half a second is 88,200 bytes. Blocks are not cut to fit, so the size may go over, but it
    // has to stay below one second, 176,400 bytes, of the three in the file.
    EXPECT_GE(writer.Data().size(), 44100u * 2);
    EXPECT_LT(writer.Data().size(), 44100u * 4);
}

TEST(Mp3Read, AProbeWhileDecodingLeavesTheDecodeWhole)
{
    CTempDir dir;
    std::string wav = MakeWav(dir, "src.wav", 2.0);
    std::string playing = Lame(wav, dir.File("playing.mp3"), "-b 128");
    // Rate and channel count differ from the playing file's, so a format mixed up between probe
    // and decode would show.
    std::string dropped = Lame(MakeWav(dir, "mono.wav", 1.0, 22050, 1), dir.File("dropped.mp3"), "-b 32");
    CRecordingTarget target;
    CSlowWriter writer;
    writer.m_hNotifyWnd = target.Handle();
    writer.InitWriter();
    CMp3Music reader(playing.c_str());
    ASSERT_TRUE(reader.StartConvert(&writer));
    for (int i = 0; i < 3; ++i) {
        CMp3Music probe(dropped.c_str());
        ASSERT_TRUE(probe.GetMusicInfo());
        EXPECT_EQ(probe.m_music.format.nSampleRate, 22050);
        EXPECT_EQ(probe.m_music.format.nChannels, 1);
    }
    ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED, std::chrono::seconds(30)));
    PcmMatch m = ComparePcm(DecodeS16(playing), writer.Data(), 2, 1152);
    EXPECT_EQ(m.maxDiff, 0);
    // Two seconds are 352,800 bytes, and the tolerance is one MPEG frame, 1,152 * 4 = 4,608 bytes.
    EXPECT_NEAR(static_cast<double>(writer.Data().size()), 2.0 * 44100 * 4, 1152.0 * 4);
}

TEST(Mp3Read, AFileThatIsNotMpegAudioIsReported)
{
    CTempDir dir;
    std::string path = dir.File("noise.mp3");
    // An MPEG audio frame header begins with the byte 0xFF, which does not occur here, so there is
    // no frame to find.
    WriteFileBytes(path, std::string(5000, '\x5A'));
    CReportCatcher catcher;
    CMp3Music m(path.c_str());
    EXPECT_FALSE(m.GetMusicInfo());
    // Compared before StartConvert is called, so a report from that call does not enter into it.
    EXPECT_EQ(catcher.Texts(), (std::vector<std::string>{"Failed to get mp3 information. - " + path}));
    CCaptureWriter w;
    EXPECT_FALSE(m.StartConvert(&w));
    EXPECT_EQ(w.Closes(), 0);
}

TEST(Mp3Read, FactoryUsesTheMp3ClassForEveryMpegType)
{
    // The writer column tells whether the class made for writing is CMp3Music, not whether there
    // is a writer at all: M2A, MP2 and MPG have one and are still false.
    struct Row {
        int type;
        bool writer;
    } rows[] = {{TYPE_MP3, true}, {TYPE_M2A, false}, {TYPE_MP2, false}, {TYPE_MPG, false},
                {TYPE_MP1, false}, {TYPE_MPGA, false}, {TYPE_MPA, false}, {TYPE_MPX, false}};
    CTempDir dir;
    std::string path = Lame(MakeWav(dir, "src.wav", 1.0), dir.File("a.mp3"), "-b 128 --tt Song --ta Band");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_TRUE(HasReaderForType(r.type));
        EXPECT_TRUE(HasTagWriterForType(r.type));
        // m2a, mp2 and mpg targets are written by another class; the rest have no writer.
        EXPECT_EQ(HasWriterForType(r.type), r.type <= TYPE_MPG);
        MUSIC_STRUCT rec;
        rec.strPath = path;
        // The path stays the same .mp3 file in each row, so the type alone makes the difference.
        rec.nType = r.type;
        ASSERT_TRUE(CMusicFactory().GetMusicInfo(rec));
        EXPECT_EQ(rec.format.nSampleRate, 44100);
        EXPECT_EQ(rec.tag.strTitle, "Song");
        EXPECT_EQ(rec.tag.strArtist, "Band");
        CMusic* reader = nullptr;
        InitSrcMusic(rec, &reader);
        EXPECT_NE(dynamic_cast<CMp3Music*>(reader), nullptr);
        delete reader;
        std::unique_ptr<CMusic> writer(CreateWriterMusic(rec));
        // A dynamic_cast of a null pointer gives null, so a type without a writer counts as false
        // here.
        EXPECT_EQ(dynamic_cast<CMp3Music*>(writer.get()) != nullptr, r.writer);
    }
}

namespace {

// An output record that logs the decoder's calls and grants writes when told.
struct CallLog {
    MP3DEC_OUTPUT_STRUCT out{};
    std::mutex mutex;
    std::vector<std::string> calls;
    // Zero refuses. Atomic because the test changes it while the decoder's thread is asking.
    std::atomic<int> grant{0};
    std::atomic<std::int64_t> bytes{0};

    static CallLog& Of(MP3DEC_OUTPUT_STRUCT* o) { return *static_cast<CallLog*>(o->pHost); }
    void Add(const std::string& c)
    {
        std::lock_guard lock(mutex);
        // The number of refusals depends on timing; folding a run into one entry lets the log be
        // compared exactly however long the wait was.
        if (c != "can0" || calls.empty() || calls.back() != "can0")  // one entry per run of refusals
            calls.push_back(c);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    CallLog()
    {
        // The callbacks find the log through pHost, so this object must stay at its address while
        // the decoder has the record.
        out.pHost = this;
        out.Open = [](MP3DEC_OUTPUT_STRUCT* o, int rate, int ch, int bits, int, int) {
            Of(o).Add("open " + std::to_string(rate) + " " + std::to_string(ch) + " " + std::to_string(bits));
            return 0;
        };
        out.CanWrite = [](MP3DEC_OUTPUT_STRUCT* o) {
            // Read once, so the answer logged is the one returned even if the test changes grant
            // in between.
            int n = Of(o).grant.load();
            Of(o).Add(n ? "can" : "can0");
            return n;
        };
        out.Write = [](MP3DEC_OUTPUT_STRUCT* o, const char*, int n) {
            Of(o).Add("write");
            Of(o).bytes += n;
            return 0;
        };
        out.Flush = [](MP3DEC_OUTPUT_STRUCT* o, int ms) { Of(o).Add("flush " + std::to_string(ms)); };
    }
};

}  // namespace

TEST(Mp3Decoder, KeepsThePromisesTheHostReliesOn)
{
    CTempDir dir;
    std::string path = Lame(MakeWav(dir, "src.wav", 1.0), dir.File("a.mp3"), "-b 128");
    CallLog log;
    CRecordingTarget notify;
    MP3DEC_DECODER_STRUCT* dec = mp3dec();
    ASSERT_NE(dec, nullptr);
    dec->hNotifyWnd = notify.Handle();
    dec->nNotifyTag = 77;
    dec->pHost = &log;
    dec->pOutput = &log.out;
    dec->FormatReport = [](MP3DEC_DECODER_STRUCT* d, int kbps, int rate, int ch, int) {
        static_cast<CallLog*>(d->pHost)->Add("report " + std::to_string(kbps) + " " + std::to_string(rate) + " " +
                                             std::to_string(ch));
    };
    dec->Init(dec);
    EXPECT_NE(dec->Start(dec, dir.File("missing.mp3").c_str()), 0);

    for (int round = 0; round < 2; ++round) {  // a new start follows the end of stream, without a stop
        SCOPED_TRACE(round);
        // Refusing before Start holds the decoder at its first question, so the log stands still
        // long enough to be checked.
        log.grant = 0;
        {
            std::lock_guard lock(log.mutex);
            log.calls.clear();
        }
        ASSERT_EQ(dec->Start(dec, path.c_str()), 0);
        EXPECT_NEAR(dec->GetLength(dec), 1000, 1);  // the encoder's delay and padding left out
        ASSERT_TRUE(WaitUntil([&] { return log.Calls().size() >= 3; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // it waits while refused
        EXPECT_EQ(log.Calls(), (std::vector<std::string>{"open 44100 2 16", "report 128 44100 2", "can0"}));
        // Seeks while writes are refused. The flush has to come without a grant, because the host
        // goes on refusing until it has seen it.
        dec->Seek(dec, 500);
        ASSERT_TRUE(WaitUntil([&] { return log.Calls().size() >= 4; }));
        EXPECT_EQ(log.Calls()[3], "flush 500");
        log.grant = MP3ENGINE_CAN_WRITE;
        auto eof = notify.WaitFor(MP3DEC_WM_EOF);
        ASSERT_TRUE(eof);
        EXPECT_EQ(eof->wParam, 77u);
        std::vector<std::string> calls = log.Calls();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == "write") {
                // Each write needs its own grant directly before it. The index cannot fall below
                // zero, since the first entry is the "open" checked above.
                EXPECT_EQ(calls[i - 1], "can") << i;
            }
        EXPECT_EQ(calls.back(), "can");  // the end came after the output took data again
        // After the seek half a second is left, 88,200 bytes, give or take one frame. The exchange
        // also clears the count for the next round.
        EXPECT_NEAR(static_cast<double>(log.bytes.exchange(0)), 0.5 * 44100 * 4, 1152.0 * 4);
    }
    dec->Quit(dec);
}
