// The FFmpeg formats: format and length against ffprobe, decoded PCM against the ffmpeg
// CLI, start positions, cancelling, and the writers (MPEG layer 2 and the others FFmpeg
// picks by file name).
#include "audio/Mp3Music.h"
#include "audio/MusicFactory.h"
#include "audio/OtherMusic.h"
#include "platform/core/Window.h"
#include "tests/audio/Mp3TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

using namespace mp3test;

namespace {

// One audio file to be made by ffmpeg. The name must be unique, since it is the key for
// FixturePath and the storedBits table and also the file's base name: "aac" and "alac" share the
// extension m4a and would otherwise overwrite each other.
struct Fixture {
    const char* name;
    const char* ext;
    const char* options;  // ffmpeg encoding options
    int rate, channels;
    // Decides how strictly the PCM is compared: true asks for the same bytes as ffmpeg's decode,
    // false for a minimum signal-to-noise ratio.
    bool lossless;
};

// One short file of each kind this ffmpeg can make.
const Fixture kFixtures[] = {
    {"flac", "flac", "-c:a flac", 44100, 2, true},
    {"alac", "m4a", "-c:a alac", 48000, 1, true},
    {"aac", "m4a", "-c:a aac -b:a 96k", 44100, 2, false},
    {"mp4", "mp4", "-c:a aac -b:a 64k", 32000, 1, false},
    {"aiff16", "aiff", "-c:a pcm_s16be", 22050, 2, true},
    {"aiff24", "aiff", "-c:a pcm_s24be", 44100, 2, true},
    {"wavpack", "wv", "-c:a wavpack", 44100, 2, true},
    {"tta", "tta", "-c:a tta", 48000, 2, true},
    {"ac3", "ac3", "-c:a ac3 -b:a 128k", 48000, 2, false},
    {"real", "rm", "-c:a ac3 -b:a 96k", 44100, 2, false},
    {"adts", "aac", "-c:a aac -b:a 96k", 44100, 2, false},
};

// Two tones, with a little noise unless asked for tones alone.
std::string Signal(int rate, int channels, double seconds, bool noise = true)
{
    // The loudest peak is 0.4 + 0.05 = 0.45 of full scale, so no format clips the signal. The two
    // channels carry different tones, which makes swapped or merged channels show up as a
    // mismatch.
    std::string left = "0.4*sin(2*PI*440*t)", right = "0.3*sin(2*PI*660*t)";
    if (noise) {
        left += "+0.05*(random(0)*2-1)";
        right += "+0.05*(random(1)*2-1)";
    }
    // aevalsrc separates the channels' expressions with "|", so one expression gives mono and two
    // give stereo. The single quotes keep the shell from acting on the bar, the stars and the
    // brackets.
    return "-f lavfi -i 'aevalsrc=" + (channels == 1 ? left : left + "|" + right) + ":s=" + std::to_string(rate) +
           ":d=" + std::to_string(seconds) + "'";
}

// Returns the path even if ffmpeg fails: the function returns a value, so it can only record the
// failure with EXPECT and go on. The extension picks ffmpeg's container, and -y lets a second call
// replace the file.
std::string Make(const CTempDir& dir, const Fixture& f, double seconds = 1.0, bool noise = true)
{
    std::string path = dir.File(std::string(f.name) + "." + f.ext);
    std::string cmd = "ffmpeg -v error -y " + Signal(f.rate, f.channels, seconds, noise) + " " + f.options + " " + ShellQuote(path);
    EXPECT_EQ(RunCommand(cmd), 0) << cmd;
    return path;
}

// ffprobe's values for the first audio stream.
std::map<std::string, std::string> ProbeStream(const std::string& path)
{
    std::istringstream in(ProbeAudio(path, "-show_entries stream=sample_rate,channels,bit_rate,duration_ts,time_base,codec_name "
                                            "-of default=noprint_wrappers=1"));
    std::map<std::string, std::string> values;
    // Each line is "key=value" and is split at the first "=", other lines being skipped. A key
    // that ffprobe did not print reads as an empty string later, on which std::stoi and std::stoll
    // throw.
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string FormatName(const std::string& path)
{
    std::string out;
    RunCommand("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 " + ShellQuote(path), &out);
    // Keeps the first line only. Without a line break find returns npos, and substr then gives the
    // whole text.
    return out.substr(0, out.find('\n'));
}

// Decodes a record with the factory's reader into a capturing writer.
std::string ReadPcm(const MUSIC_STRUCT& rec, std::int64_t startMs = 0)
{
    // Works on a copy, so the caller's record keeps its own start position and can be read again
    // from another one.
    MUSIC_STRUCT src = rec;
    src.format.llStartMs = startMs;
    CMusic* r = nullptr;
    InitSrcMusic(src, &r);
    // InitSrcMusic hands back a raw pointer, or null for a type without a reader; the unique_ptr
    // takes ownership and copes with both.
    std::unique_ptr<CMusic> reader(r);
    CRecordingTarget target;
    CCaptureWriter w;
    // The window has to be set before the start: the end of the decode is known only from the
    // message sent to it.
    w.m_hNotifyWnd = target.Handle();
    w.InitWriter();
    // This text stands in for the PCM when no reader exists or it won't start. It makes
    // comparisons with real PCM fail, and the damaged-file test looks for it by name.
    if (!reader || !reader->StartConvert(&w))
        return "start failed";
    EXPECT_TRUE(target.WaitFor(WM_MUSIC_FINISHED, std::chrono::seconds(30)).has_value());
    // Deleting the reader ends its thread before the writer's counters and data are looked at. The
    // reader is declared before the writer, so without this line it would also outlive the writer
    // it points to.
    reader.reset();
    EXPECT_EQ(w.Closes(), 1);
    return w.Data();
}

// SNR of b against a where they line up best.
double AlignedSnrDb(const std::string& a, const std::string& b, int channels, int maxShift)
{
    PcmMatch m = ComparePcm(a, b, channels, maxShift);
    // Frames to bytes for 16-bit samples: a shift of 481 stereo frames is 481 * 2 * 2 = 1924
    // bytes.
    size_t shift = static_cast<size_t>(std::abs(m.shiftFrames)) * channels * 2;
    // A positive shift means b lags behind, so its start is dropped; a negative one drops the
    // start of a instead. Both strings then begin at the same moment of the sound.
    return m.shiftFrames >= 0 ? SnrDb(a, b.substr(shift)) : SnrDb(a.substr(shift), b);
}

// Shares one directory of generated files among the tests, because running ffmpeg for each test
// would be slow. Tests that change a file work on copies in a directory of their own. The catcher
// for reported texts is an ordinary member, so each test starts with a new one.
class OtherMusic : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_dir = new CTempDir; }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
        // The map is emptied together with the directory, since its paths point to files that are
        // gone by then.
        s_paths.clear();
    }
    // The one-second fixture of that name, made on first use.
    static const std::string& FixturePath(const std::string& name)
    {
        // The returned reference points into the map. It stays valid while more fixtures are
        // added, as std::map does not move its elements.
        auto it = s_paths.find(name);
        if (it != s_paths.end())
            return it->second;
        for (const Fixture& f : kFixtures)
            if (name == f.name)
                return s_paths[name] = Make(*s_dir, f);
        // An unknown name is a mistake in the test itself, and the exception makes that test fail
        // at once.
        throw std::invalid_argument(name);
    }
    static CTempDir* s_dir;
    static std::map<std::string, std::string> s_paths;
    CReportCatcher m_ui;
};

CTempDir* OtherMusic::s_dir = nullptr;
std::map<std::string, std::string> OtherMusic::s_paths;

}  // namespace

TEST_F(OtherMusic, InfoMatchesFfprobe)
{
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const std::string& path = FixturePath(f.name);
        auto probe = ProbeStream(path);
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(path, rec));
        EXPECT_EQ(rec.format.nSampleRate, std::stoi(probe["sample_rate"]));
        EXPECT_EQ(rec.format.nChannels, std::stoi(probe["channels"]));
        EXPECT_EQ(rec.format.nChannels, f.channels);
        // The bits the file stores (ffmpeg makes the lossless fixtures 24-bit, WavPack
        // float); lossy files count as 16. Delivery stays 16-bit (see the decode tests).
        const std::map<std::string, int> storedBits = {{"flac", 24}, {"alac", 24}, {"aiff16", 16},
                                                       {"aiff24", 24}, {"wavpack", 32}, {"tta", 24}};
        EXPECT_EQ(rec.format.nBitsPerSample, storedBits.count(f.name) ? storedBits.at(f.name) : 16);

        long long num = 0, den = 1;
        ASSERT_EQ(std::sscanf(probe["time_base"].c_str(), "%lld/%lld", &num, &den), 2);
        // Ticks to milliseconds, multiplied first so that only the last division rounds down:
        // 45056 ticks of 1/44100 s give 45056000 / 44100 = 1021 ms.
        long long expectMs = std::stoll(probe["duration_ts"]) * num * 1000 / den;
        EXPECT_EQ(rec.format.llLengthMs, expectMs);
        // Codecs work in whole frames, so a file may run longer than the second asked for. An AC-3
        // frame has 1536 samples, 32 ms at 48000 Hz, which makes 32 frames or 1024 ms.
        EXPECT_NEAR(static_cast<double>(rec.format.llLengthMs), 1000.0, 50.0);
        EXPECT_EQ(rec.format.llStartMs, 0);
        // With a start position of 0 the part to convert is the whole length.
        EXPECT_EQ(rec.format.llConvertMs, rec.format.llLengthMs);

        // A codec without a bit rate (the lossless ones) gets the file's average,
        // rounded to a multiple of 8 kbit/s.
        std::string rate = probe["bit_rate"];
        int expectKbps;
        if (rate == "N/A" || rate == "0") {
            double size = static_cast<double>(std::filesystem::file_size(path));
            // Bytes * 8000 / ms is bits per second, here divided by 1024 and rounded up. With
            // 100000 bytes in 1000 ms that is 781.25, so 782; the next line turns it into 782 / 8
            // + 0.5 = 98.25, cut to 98, times 8 = 784.
            double kbits = std::ceil(size * 8000 / static_cast<double>(expectMs) / 1024);
            expectKbps = static_cast<int>(std::floor(kbits / 8 + 0.5) * 8);
            EXPECT_EQ(expectKbps % 8, 0);
        } else {
            long long bps = std::stoll(rate);
            // 96000 becomes 96, while a value of 1000 or less is kept as it is.
            expectKbps = static_cast<int>(bps > 1000 ? bps / 1000 : bps);
        }
        EXPECT_EQ(rec.format.nBitrate, expectKbps);
        EXPECT_GT(rec.format.nBitrate, 0);
    }
    EXPECT_TRUE(m_ui.Texts().empty());
}

TEST_F(OtherMusic, DecodesWhatFfmpegDecodes)
{
    for (const Fixture& f : kFixtures) {
        // Compares the extension, not the name: the fixture named "aac" is an m4a file and does
        // get decoded, only "adts" is skipped.
        if (std::string(f.ext) == "aac")
            continue;  // no reader for raw AAC
        SCOPED_TRACE(f.name);
        const std::string& path = FixturePath(f.name);
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(path, rec));
        std::string ours = ReadPcm(rec);
        std::string theirs = DecodeS16(path);
        ASSERT_FALSE(theirs.empty());
        if (f.lossless) {
            // Compared with == inside EXPECT_TRUE so that a failure prints two sizes and not the
            // whole PCM. The 24-bit and float fixtures have to match too, so the reader must
            // reduce them to 16 bits just as the ffmpeg CLI does.
            EXPECT_TRUE(ours == theirs) << ours.size() << " bytes against " << theirs.size();
        } else {
            EXPECT_EQ(ours.size(), theirs.size());
            // Lossy decoders may differ in the last bits, hence a limit of 60 dB in place of equal
            // bytes. The number of samples still has to be the same.
            EXPECT_GT(SnrDb(theirs, ours), 60.0);
        }
    }
}

TEST_F(OtherMusic, StartsAtTheSampleOfTheStartPosition)
{
    CTempDir dir;
    for (const Fixture& f : kFixtures) {
        if (!f.lossless)
            continue;
        SCOPED_TRACE(f.name);
        std::string path = Make(dir, f, 3.0);
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(path, rec));
        std::string all = DecodeS16(path);
        const size_t frameBytes = static_cast<size_t>(f.channels) * 2;
        // One position early in the file, one late and one a single millisecond before the end. At
        // 44100 Hz the last leaves 132300 - 132255 = 45 frames to deliver.
        for (std::int64_t startMs : {333, 2500, 2999}) {
            SCOPED_TRACE(startMs);
            // The position is rounded down to a whole frame: 333 ms at 22050 Hz is 7342.65, so
            // frame 7342. Multiplying by the frame size last keeps the offset on a frame boundary.
            size_t from = static_cast<size_t>(startMs * f.rate / 1000) * frameBytes;
            std::string ours = ReadPcm(rec, startMs);
            EXPECT_TRUE(ours == all.substr(from)) << ours.size() << " bytes against " << all.size() - from;
        }
    }
}

TEST_F(OtherMusic, LossyStartsDeliverTheRestOfTheFile)
{
    // Tones alone: a decoder's made-up noise differs after a seek.
    CTempDir dir;
    for (const Fixture& f : kFixtures) {
        if (f.lossless || std::string(f.ext) == "aac")
            continue;
        SCOPED_TRACE(f.name);
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(Make(dir, f, 1.0, false), rec));
        std::string all = ReadPcm(rec);
        std::string rest = ReadPcm(rec, 500);
        size_t frameBytes = static_cast<size_t>(f.channels) * 2;
        // Within the precision of the container's time stamps (a millisecond in some).
        double expected = static_cast<double>(all.size() / frameBytes - 500 * f.rate / 1000);
        // The tolerance is one millisecond in frames plus one for rounding, for example 44100 /
        // 1000 + 1 = 45.
        EXPECT_NEAR(static_cast<double>(rest.size() / frameBytes), expected, f.rate / 1000 + 1);
        // Once the decoder has settled after the seek, the samples are those of the whole decode.
        size_t settle = 4096 * frameBytes;
        // About half a second is left, 16000 frames at the lowest rate here, so plenty remains to
        // compare after the 4096 skipped ones. The check also keeps substr from starting past the
        // end.
        ASSERT_GT(rest.size(), settle);
        // The two decodes are lined up by their ends, because the start may be off by the
        // tolerance above. Byte all.size() - rest.size() of the whole decode matches the first
        // byte of the rest, and both sides then skip the settling part.
        EXPECT_GT(SnrDb(all.substr(all.size() - rest.size() + settle), rest.substr(settle)), 40.0);
    }
}

namespace {

// Cancels its reader from inside the first write it gets.
class CCancellingWriter : public CCaptureWriter {
public:
    // Not owned, and has to be set before the reader starts. While it is null the class acts as a
    // plain capturing writer.
    CMusic* m_reader = nullptr;
    bool WriteSamples(const void* data, std::uint64_t bytes) override
    {
        // The cancel comes from inside the reader's own write call, so CancelConvert must not wait
        // for the decode to end: that would block for ever. It is repeated on any further write.
        if (m_reader)
            m_reader->CancelConvert();
        // The chunk is still recorded and accepted, so it is the cancel that stops the decode and
        // not a refused write.
        return CCaptureWriter::WriteSamples(data, bytes);
    }
};

}  // namespace

TEST_F(OtherMusic, CancelRefusalAndDeletionEndTheDecodeWithOneClose)
{
    CTempDir dir;
    // The first fixture is the 44100 Hz stereo FLAC. Four seconds of it are 705600 bytes of PCM,
    // enough to tell an early stop from a complete decode.
    std::string path = Make(dir, kFixtures[0], 4.0);
    MUSIC_STRUCT rec;
    ASSERT_TRUE(ReadRecord(path, rec));
    const size_t whole = DecodeS16(path).size();

    {  // cancelled while it runs
        CRecordingTarget target;
        // The writer is declared before the reader and so destroyed after it, which keeps the
        // reader's pointer to it valid to the end.
        CCancellingWriter w;
        w.m_hNotifyWnd = target.Handle();
        COtherMusic reader(path.c_str());
        reader.m_music = rec;
        w.m_reader = &reader;
        ASSERT_TRUE(reader.StartConvert(&w));
        ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
        EXPECT_GT(w.Data().size(), 0u);
        // A quarter of the file is one second of sound, far more than the first write should
        // bring.
        EXPECT_LT(w.Data().size(), whole / 4);
        EXPECT_EQ(w.Closes(), 1);
    }
    {  // a writer that refuses more after 100 ms worth
        CRecordingTarget target;
        CCaptureWriter w;
        w.m_hNotifyWnd = target.Handle();
        w.m_music.format = rec.format;
        // This length is the writer's limit and not the reader's: the record given to the reader
        // still covers the full four seconds.
        w.m_music.format.llLengthMs = 100;
        w.InitWriter();
        COtherMusic reader(path.c_str());
        reader.m_music = rec;
        ASSERT_TRUE(reader.StartConvert(&w));
        ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
        // 100 ms are 4410 frames of 4 bytes, 17640 bytes. The limit may be passed within a chunk,
        // so the check below allows up to 65536 bytes more.
        size_t expected = 44100 / 10 * 4;
        EXPECT_GE(w.Data().size(), expected);
        EXPECT_LT(w.Data().size(), expected + 65536);
        EXPECT_EQ(w.Closes(), 1);
    }
    {  // the reader deleted straight after the start: it stops and joins its thread
        CCaptureWriter w;
        auto reader = std::make_unique<COtherMusic>(path.c_str());
        reader->m_music = rec;
        ASSERT_TRUE(reader->StartConvert(&w));
        // No window is set and nothing is waited for, so the thread may have got anywhere from
        // nothing to the whole file. Whatever the timing, the writer must be closed once by the
        // time the destructor returns.
        reader.reset();
        EXPECT_EQ(w.Closes(), 1);
        EXPECT_LE(w.Data().size(), whole);
    }
    EXPECT_TRUE(m_ui.Texts().empty());
}

TEST_F(OtherMusic, FilesWithoutUsableAudioAreRefused)
{
    CTempDir dir;
    std::string garbage = dir.File("garbage.flac");
    WriteFileBytes(garbage, std::string(5000, 'x'));
    std::string video = dir.File("video.mp4");
    // A proper MP4 file with a picture track only: FFmpeg can open it but finds no audio stream.
    ASSERT_EQ(RunCommand("ffmpeg -v error -f lavfi -i testsrc=d=0.5:s=64x48 -c:v mpeg4 " + ShellQuote(video)), 0);

    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {garbage, "The file holds no audio that can be read."},  // taken for FLAC by its name
        {dir.File("missing.wv"), "Can't open the file."},
        {video, "The file holds no audio that can be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        m_ui.Clear();
        MUSIC_STRUCT rec;
        rec.strPath = c.path;
        rec.nType = GetMusicType(c.path);
        // A marker value: if it is still 77 afterwards, the refused read has left the record's
        // format alone.
        rec.format.llLengthMs = 77;
        EXPECT_FALSE(CMusicFactory().GetMusicInfo(rec));
        EXPECT_EQ(rec.format.llLengthMs, 77);
        // Compares the whole list, so a second report for the same file would fail as well.
        EXPECT_EQ(m_ui.Texts(), std::vector<std::string>{std::string(c.message) + " - " + c.path});
    }

    // A reader on such a file: no start for one FFmpeg cannot open; for one without
    // audio it can decode, the writer is closed at once with nothing.
    CCaptureWriter w;
    COtherMusic missing(dir.File("missing.wv").c_str());
    EXPECT_FALSE(missing.StartConvert(&w));
    EXPECT_EQ(w.Closes(), 0);
    CRecordingTarget target;
    w.m_hNotifyWnd = target.Handle();
    // Both readers use the same writer, and its counters add up: one close for each file makes the
    // 2 expected below. Waiting for the message in each round keeps the second decode from
    // starting before the first has ended.
    for (const std::string& path : {garbage, video}) {
        COtherMusic silent(path.c_str());
        ASSERT_TRUE(silent.StartConvert(&w));
        ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
    }
    EXPECT_EQ(w.Closes(), 2);
    EXPECT_EQ(w.Writes(), 0);
}

TEST_F(OtherMusic, DamagedMediaDecodeWhatTheyCan)
{
    CTempDir dir;
    for (const char* name : {"flac", "aac", "wavpack", "ac3"}) {
        SCOPED_TRACE(name);
        const std::string& path = FixturePath(name);
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(path, rec));
        const size_t whole = DecodeS16(path).size();
        std::string bytes = ReadFileBytes(path);
        // The first kind overwrites 1500 bytes in the middle and keeps the length: 16000 bytes
        // become 8000 + 1500 + 6500. The second keeps the first two thirds, here 10666 bytes.
        const struct {
            const char* how;
            std::string file;
        } damages[] = {
            {"scrambled middle", bytes.substr(0, bytes.size() / 2) + std::string(1500, '\x5A') + bytes.substr(bytes.size() / 2 + 1500)},
            {"cut short", bytes.substr(0, bytes.size() * 2 / 3)},
        };
        for (const auto& d : damages) {
            SCOPED_TRACE(d.how);
            // The record was read from the intact file, and only its path is changed. The reader
            // thus gets a length and format that the damaged file may no longer live up to.
            MUSIC_STRUCT damaged = rec;
            damaged.strPath = dir.File(std::string(name) + "." + MusicExtensions[rec.nType]);
            WriteFileBytes(damaged.strPath, d.file);
            std::string pcm = ReadPcm(damaged);  // ends, with one close of the writer
            if (std::string(name) == "aac" && std::string(d.how) == "cut short") {
                EXPECT_EQ(pcm, "start failed");  // its index was at the end: nothing can be found
                continue;
            }
            // A third is a low bar that both kinds of damage should clear, since at least about
            // half of the data before or around the damage is intact.
            EXPECT_GT(pcm.size(), whole / 3);
            // Damage must not make the reader deliver much more than the intact file holds; one
            // 65536-byte allowance is granted.
            EXPECT_LE(pcm.size(), whole + 65536);
        }
    }
}

TEST_F(OtherMusic, FactoryRows)
{
    const struct {
        int type;
        bool reader, writer;
    } rows[] = {
        {TYPE_M4A, true, true},  {TYPE_MP4, true, true},   {TYPE_MPC, true, true},  {TYPE_RM, true, true},
        {TYPE_FLAC, true, true}, {TYPE_SHN, true, true},   {TYPE_TTA, true, true},  {TYPE_WV, true, true},
        {TYPE_AC3, true, true},  {TYPE_AAC, false, false}, {TYPE_AIFF, true, true}, {TYPE_AMR, true, true},
        {TYPE_RMVB, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(MusicExtensions[r.type]);
        MUSIC_STRUCT rec;
        // No such file exists and the name has no extension, so the choice must rest on nType
        // alone, and creating the objects must not need the file.
        rec.strPath = "/nowhere/x";
        rec.nType = r.type;
        CMusic* reader = nullptr;
        InitSrcMusic(rec, &reader);
        std::unique_ptr<CMusic> owned(reader);
        EXPECT_EQ(dynamic_cast<COtherMusic*>(reader) != nullptr, r.reader);
        // Together with the line above this shows that a type without a reader gets null, and not
        // an object of some other class.
        EXPECT_EQ(reader != nullptr, r.reader);
        std::unique_ptr<CMusic> writer(CreateWriterMusic(rec));
        EXPECT_EQ(dynamic_cast<COtherMusic*>(writer.get()) != nullptr, r.writer);
        EXPECT_EQ(writer != nullptr, r.writer);
        // Expected for AAC too, although it has neither reader nor writer here. The next test
        // shows what its tag writing does: it fails with a message.
        EXPECT_TRUE(HasTagWriterForType(r.type));
    }
    // The MPEG layer 2 targets are read and tagged by the MP3 class, written by this one.
    for (int type : {TYPE_M2A, TYPE_MP2, TYPE_MPG}) {
        MUSIC_STRUCT rec;
        rec.strPath = "/nowhere/x";
        rec.nType = type;
        std::unique_ptr<CMusic> writer(CreateWriterMusic(rec));
        EXPECT_NE(dynamic_cast<COtherMusic*>(writer.get()), nullptr) << type;
        CMusic* reader = nullptr;
        InitSrcMusic(rec, &reader);
        std::unique_ptr<CMusic> owned(reader);
        EXPECT_NE(dynamic_cast<CMp3Music*>(reader), nullptr) << type;
    }
}

TEST_F(OtherMusic, AacItemsAreListedAndCannotBeConvertedOrTaggedSilently)
{
    MUSIC_STRUCT rec;
    ASSERT_TRUE(ReadRecord(FixturePath("adts"), rec));
    EXPECT_EQ(rec.nType, TYPE_AAC);
    EXPECT_GT(rec.format.llLengthMs, 0);
    CMusic* reader = nullptr;
    InitSrcMusic(rec, &reader);
    EXPECT_EQ(reader, nullptr);

    // Tags of this kind of file are not written: the caller hears so.
    std::string before = ReadFileBytes(rec.strPath);
    rec.tag.strTitle = "Title";
    EXPECT_FALSE(CMusicFactory().SetMusicTag(rec));
    EXPECT_EQ(ReadFileBytes(rec.strPath), before);
    // ASSERT, because the next line reads element 0.
    ASSERT_EQ(m_ui.Texts().size(), 1u);
    EXPECT_EQ(m_ui.Texts()[0], "Tags can't be written into this type of file. - " + rec.strPath);
    // A record without tag text leaves it alone quietly.
    rec.tag.strTitle.clear();
    EXPECT_TRUE(CMusicFactory().SetMusicTag(rec));
    // The list was not cleared in between, so a count still at 1 means the second call reported
    // nothing.
    EXPECT_EQ(m_ui.Texts().size(), 1u);
}

TEST_F(OtherMusic, ContainerTagsAreReadAndCarriedIntoTheTarget)
{
    CTempDir dir;
    const std::string meta = "-metadata title='Tïtle Ω' -metadata artist=Ärtist -metadata album='An Album' "
                             "-metadata track=3 -metadata date=2001 -metadata genre=Rock ";
    const std::string tone = "-f lavfi -i sine=d=0.5 ";
    // Raw AC-3 holds no tags of its own: an ID3 header ahead of it stands for them.
    std::string id3 = dir.File("id3.mp3");
    ASSERT_EQ(RunCommand("ffmpeg -v error -y " + tone + meta + "-id3v2_version 3 " + ShellQuote(id3)), 0);
    std::string head = ReadFileBytes(id3);
    ASSERT_EQ(head.compare(0, 3, "ID3"), 0);
    size_t id3Size = 10;
    // An ID3v2 header is 10 bytes, and bytes 6 to 9 give the size of what follows, 7 bits each
    // with the highest first. The shifts are 21, 14, 7 and 0: bytes 0, 0, 2, 1 mean 2 * 128 + 1 =
    // 257, so 267 bytes in all. The mask also removes the sign of a char.
    for (int i = 6; i < 10; ++i)
        id3Size += static_cast<size_t>(head[i] & 0x7F) << (7 * (9 - i));
    struct Case {
        const char* file;
        const char* options;  // ffmpeg options after the tags
        // False for the file made without the tags, whose fields must all come back empty.
        bool tagged;
    } cases[] = {
        {"vorbis.flac", "", true},
        {"ape.wv", "", true},
        {"ape.tta", "", true},
        {"id3.aiff", "-write_id3v2 1", true},
        {"id3.ac3", "", true},
        {"plain.flac", "-map_metadata -1 -fflags +bitexact", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir.File(c.file);
        ASSERT_EQ(RunCommand("ffmpeg -v error -y " + tone + (c.tagged ? meta : "") + c.options + " " + ShellQuote(path)), 0);
        if (std::string(c.file) == "id3.ac3")
            WriteFileBytes(path, head.substr(0, id3Size) + ReadFileBytes(path));
        MUSIC_STRUCT rec;
        ASSERT_TRUE(ReadRecord(path, rec));
        const MUSIC_TAG& t = rec.tag;
        EXPECT_EQ(t.strTitle, c.tagged ? "Tïtle Ω" : "");
        EXPECT_EQ(t.strArtist, c.tagged ? "Ärtist" : "");
        EXPECT_EQ(t.strAlbum, c.tagged ? "An Album" : "");
        EXPECT_EQ(t.strYear, c.tagged ? "2001" : "");
        EXPECT_EQ(t.strGenre, c.tagged ? "Rock" : "");
        EXPECT_EQ(t.strTrack.empty(), !c.tagged);
        // Compared as a number, because containers may write the track in different ways, such as
        // "3" or "03". For the untagged file atoi turns the empty text into 0.
        EXPECT_EQ(std::atoi(t.strTrack.c_str()), c.tagged ? 3 : 0);
    }

    // A conversion carries them into the target's ID3 tag.
    MUSIC_STRUCT flac;
    ASSERT_TRUE(ReadRecord(dir.File("vorbis.flac"), flac));
    std::string mp3 = dir.File("from-flac.mp3");
    ASSERT_TRUE(ConvertThroughFactory(flac, mp3, TYPE_MP3));
    // mutagen reads the tag independently of both FFmpeg and the code under test. The script
    // prints one "key=value" line for each field, with several values joined by "/".
    auto tags = TextLines(RunPythonScript("import sys\nfrom mutagen.easyid3 import EasyID3\nt = EasyID3(sys.argv[1])\n"
                                          "for k in sorted(t.keys()):\n    print(k + '=' + '/'.join(t[k]))\n",
                                          ShellQuote(mp3)));
    for (const char* line : {"title=Tïtle Ω", "artist=Ärtist", "album=An Album", "date=2001", "genre=Rock"})
        EXPECT_TRUE(HasLine(tags, line)) << line;
    // Only the presence of the field is checked, as the text of the track number is not fixed.
    EXPECT_TRUE(HasLineStarting(tags, "tracknumber="));
    EXPECT_TRUE(m_ui.Texts().empty());
}

namespace {

// A writer for `path`, set up the way a conversion job sets one up.
std::unique_ptr<COtherMusic> MakeWriter(const std::string& path, int type, int rate, int channels, int kbps, std::int64_t lengthMs)
{
    auto w = std::make_unique<COtherMusic>(path.c_str());
    w->m_music.strPath = path;
    w->m_music.nType = type;
    w->m_music.format.nSampleRate = rate;
    w->m_music.format.nChannels = channels;
    w->m_music.format.nBitsPerSample = 16;
    w->m_music.format.nBitrate = kbps;
    w->m_music.format.llLengthMs = lengthMs;
    return w;
}

// Feeds PCM in uneven chunks, some empty and some splitting a sample.
bool Feed(CMusic& w, const std::string& pcm)
{
    // The 3-byte chunk ends inside a sample and the 1-byte one completes it: 4096 + 3 + 1 = 4100.
    // One round adds up to 84251 bytes, an odd number, so the next round starts in the middle of a
    // sample.
    const size_t sizes[] = {4096, 0, 3, 1, 10000, 0, 7, 65536, 4608};
    size_t pos = 0, k = 0;
    while (pos < pcm.size()) {
        size_t n = std::min(sizes[k++ % std::size(sizes)], pcm.size() - pos);
        // Also called with n = 0, which the writer has to accept as a success, or the feeding
        // would end there.
        if (!w.WriteSamples(pcm.data() + pos, n))
            return false;
        pos += n;
    }
    return true;
}

}  // namespace

TEST_F(OtherMusic, WavConvertsToMpegLayer2)
{
    CTempDir dir;
    const struct {
        const char* ext;
        int type, rate, channels, kbps;
    } cases[] = {
        {"m2a", TYPE_M2A, 44100, 2, 128},
        {"mp2", TYPE_MP2, 48000, 1, 64},
        {"mp2", TYPE_MP2, 22050, 2, 64},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + c.ext);
        std::string wav = dir.File("src" + std::to_string(n) + ".wav");
        // The counter keeps the two mp2 cases apart. It goes up only here, so a source and its
        // output share a number.
        std::string out = dir.File("out" + std::to_string(n++) + "." + c.ext);
        ASSERT_EQ(RunCommand("ffmpeg -v error -y " + Signal(c.rate, c.channels, 1.0, false) + " -c:a pcm_s16le " + ShellQuote(wav)), 0);
        MUSIC_STRUCT src;
        ASSERT_TRUE(ReadRecord(wav, src));
        src.tag.strTitle = "Song";
        src.tag.strArtist = "Band";
        ASSERT_TRUE(ConvertThroughFactory(src, out, c.type, c.kbps));

        auto probe = ProbeStream(out);
        EXPECT_EQ(FormatName(out), "mp3");  // the raw MPEG audio muxer
        EXPECT_EQ(probe["codec_name"], "mp2");
        EXPECT_EQ(std::stoi(probe["sample_rate"]), c.rate);
        EXPECT_EQ(std::stoi(probe["channels"]), c.channels);
        EXPECT_EQ(std::stoll(probe["bit_rate"]), c.kbps * 1000LL);
        // The tag went in as ID3 once the file was complete.
        EXPECT_EQ(Probe(out, "format_tags", "title"), "Song");
        EXPECT_EQ(Probe(out, "format_tags", "artist"), "Band");

        // Every sample is there (the last frame filled up with silence), and sounds like the source.
        std::string source = DecodeS16(wav), decoded = DecodeS16(out);
        const size_t frameBytes = static_cast<size_t>(c.channels) * 2, frames = source.size() / frameBytes;
        // Rounds up to whole layer 2 frames of 1152 samples: 44100 gives 45251 / 1152 = 39, times
        // 1152 = 44928, so 828 samples of silence are added.
        EXPECT_EQ(decoded.size() / frameBytes, (frames + 1151) / 1152 * 1152);
        // Encoding and decoding delay the sound, so shifts of up to 1200 frames are tried. The low
        // limit of 10 dB tells the right sound from a wrong one and does not judge the encoder's
        // quality.
        EXPECT_GT(AlignedSnrDb(source, decoded, c.channels, 1200), 10.0);
    }
    EXPECT_TRUE(m_ui.Texts().empty());
}

TEST_F(OtherMusic, WriterCollectsChunksIntoFramesAcrossJoinedSources)
{
    CTempDir dir;
    std::string out = dir.File("joined.mp2");
    std::string first = SinePcm(13000, 44100, 2), second = SinePcm(9001, 44100, 2, 880.0);
    CRecordingTarget target;
    auto w = MakeWriter(out, TYPE_MP2, 44100, 2, 192, 1000);
    w->m_hNotifyWnd = target.Handle();
    ASSERT_TRUE(w->InitWriter());
    // Closing with this flag off ends one source but not the file. 13000 = 11 * 1152 + 328, so 328
    // frames are left over and must wait in the writer for the second source.
    w->m_bFinalize = false;
    ASSERT_TRUE(Feed(*w, first));
    EXPECT_TRUE(w->CloseWriter());
    ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
    // Set before the second source is closed, so that this close fills up the last frame and
    // finishes the file.
    w->m_bFinalize = true;
    w->StartProgress();
    ASSERT_TRUE(Feed(*w, second));
    EXPECT_TRUE(w->CloseWriter());
    ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
    EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 2);

    // The same PCM in one piece through the ffmpeg CLI gives the same bytes.
    std::string raw = dir.File("joined.raw"), reference = dir.File("reference.mp2");
    WriteFileBytes(raw, first + second);
    ASSERT_EQ(RunCommand("ffmpeg -v error -f s16le -ar 44100 -ac 2 -i " + ShellQuote(raw) +
                         " -c:a mp2 -b:a 192k -fflags +bitexact -f mp2 " + ShellQuote(reference)), 0);
    std::string ours = ReadFileBytes(out);
    // 22001 frames need 20 packets. Filling up each source by itself would give 12 + 8 = 20 as
    // well, so the count alone does not prove that the sources were joined without a gap; the byte
    // comparison below does.
    EXPECT_EQ(ProbeAudio(out, "-count_packets -show_entries stream=nb_read_packets -of default=nw=1:nk=1"),
              std::to_string((13000 + 9001 + 1151) / 1152));
    EXPECT_TRUE(ours == ReadFileBytes(reference)) << ours.size() << " against " << ReadFileBytes(reference).size();
}

TEST_F(OtherMusic, OtherTargetsGetTheCodecOfTheirFileName)
{
    CTempDir dir;
    std::string pcm = SinePcm(30000, 44100, 2);
    std::string raw = dir.File("src.raw");
    WriteFileBytes(raw, pcm);
    const struct {
        const char* ext;
        int type;
        const char* codec;
        bool lossless;
    } cases[] = {
        {"flac", TYPE_FLAC, "flac", true},     {"aiff", TYPE_AIFF, "pcm_s16be", true},
        {"wv", TYPE_WV, "wavpack", true},      {"tta", TYPE_TTA, "tta", true},
        {"ac3", TYPE_AC3, "ac3", false},       {"m4a", TYPE_M4A, "aac", false},
        {"mp4", TYPE_MP4, "aac", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        std::string out = dir.File(std::string("out.") + c.ext);
        // The length is 0 here and all the PCM must still come out, so 0 must not act as a limit.
        auto w = MakeWriter(out, c.type, 44100, 2, 192, 0);
        ASSERT_TRUE(w->InitWriter());
        ASSERT_TRUE(Feed(*w, pcm));
        EXPECT_TRUE(w->CloseWriter());
        EXPECT_EQ(ProbeStream(out)["codec_name"], c.codec);
        std::string decoded = DecodeS16(out);
        // Lossless targets must give back the same bytes, with no padding or delay. For the lossy
        // ones a shift of up to 2048 frames is allowed, and over 28000 of the 30000 frames have to
        // overlap.
        if (c.lossless)
            EXPECT_TRUE(decoded == pcm) << decoded.size() << " against " << pcm.size();
        else
            EXPECT_GT(ComparePcm(pcm, decoded, 2, 2048).overlapFrames, 28000u);
    }
    EXPECT_TRUE(m_ui.Texts().empty());
}

TEST_F(OtherMusic, WriterFailuresAreReportedAndLeaveNoFile)
{
    CTempDir dir;
    // Each case fails at another point: no container for the name, no encoder, a rate the encoder
    // does not take, a bit rate too high for the sample rate, a sample rate of 0, and a directory
    // that does not exist.
    const struct {
        std::string path;
        int type, rate, channels, kbps;
        std::string message;
        bool withPath;  // a source the codec does not take is named with what it takes
    } cases[] = {
        {dir.File("a.mpc"), TYPE_MPC, 44100, 2, 128, "Could not find suitable output format\n", false},
        {dir.File("a.amr"), TYPE_AMR, 8000, 1, 128, "codec not found\n", false},
        {dir.File("a.m2a"), TYPE_M2A, 8000, 1, 128,
         "could not open codec. The encoder takes no 8000 Hz mono source. It takes sources of 16000, 22050, 24000, "
         "32000, 44100 or 48000 Hz.",
         true},
        {dir.File("b.mp2"), TYPE_MP2, 22050, 2, 320,
         "could not open codec. For 22050 Hz stereo the encoder takes 32, 48, 56, 64, 80, 96, 112, 128 or 160 kbit/s.",
         true},
        {dir.File("a.mp2"), TYPE_MP2, 0, 2, 128, "Invalid output format parameters\n", false},
        {dir.File("missing/a.mp2"), TYPE_MP2, 44100, 2, 128, "Could not open '" + dir.File("missing/a.mp2") + "'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        m_ui.Clear();
        auto w = MakeWriter(c.path, c.type, c.rate, c.channels, c.kbps, 1000);
        EXPECT_FALSE(w->InitWriter());
        EXPECT_EQ(m_ui.Texts(), std::vector<std::string>{c.withPath ? c.message + " - " + c.path : c.message});
        // Only the refusals that name the path are expected to flash as well; the others just
        // report their text.
        EXPECT_EQ(m_ui.Flashes(), c.withPath ? 1 : 0);
        EXPECT_FALSE(std::filesystem::exists(c.path));
        // After a failed InitWriter there is no encoder to feed, so a write must be turned down
        // and not crash.
        EXPECT_FALSE(w->WriteSamples("abcd", 4));
    }
}
