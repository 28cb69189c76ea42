/*
 * Checks Ogg Vorbis reading, writing and retagging against ffmpeg, ffprobe and the vorbis-tools
 * programs, which have to be installed. MakeOgg encodes a source and ReadAll decodes it through
 * COggMusic into a capturing writer, waiting for WM_MUSIC_FINISHED because decoding runs on
 * another thread. Writer tests go the other way: MakeWriter and Feed make a file that outside
 * decoders and SplitPages examine. The chunk tests drive COggChunkDecoder on an open descriptor
 * and compare it with PlainDecode. Encoder limits live in the global g_oggEncConfig, which the
 * fixture sets before each test and zeroes after it.
 */
#include "audio/MusicFactory.h"
#include "audio/OggChunkDecoder.h"
#include "audio/OggMusic.h"
#include "platform/core/Process.h"
#include "platform/core/ProcessorBudget.h"
#include "platform/core/Window.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// Interleaved 16-bit PCM: a 440 Hz tone on the left, 660 Hz on the right.
std::string TonePcm(int rate, int channels, int frames)
{
    std::string pcm;
    pcm.reserve(static_cast<size_t>(frames) * channels * 2);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            double amp = c == 0 ? 0.5 : 0.3, freq = c == 0 ? 440.0 : 660.0;
            // The left tone peaks at about 16,384 and the right at about 9,830, which leaves
            // headroom so that the lossy round trip does not clip and spoil the signal-to-noise
            // figures.
            auto s = static_cast<std::int16_t>(std::lround(amp * 32767 * std::sin(2 * M_PI * freq * i / rate)));
            // The low byte goes first, the order SampleAt and the WAV-style decoders' output use.
            pcm += static_cast<char>(s & 0xFF);
            pcm += static_cast<char>((s >> 8) & 0xFF);
        }
    }
    return pcm;
}

// The index counts single samples over all channels, not frames: the right sample of stereo frame
// 10 is i = 21, at bytes 42 and 43. Both bytes go through unsigned char because a negative char
// would spread its sign over the upper bits: FF 01 must give 511, not -1. The caller keeps 2 * i +
// 1 inside the string.
std::int16_t SampleAt(const std::string& pcm, size_t i)
{
    return static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                     (static_cast<unsigned char>(pcm[2 * i + 1]) << 8));
}

// Largest difference between two equally long PCM blocks.
int MaxDiff(const std::string& a, const std::string& b)
{
    // The loop runs over the length of a, so b must not be shorter. Two empty blocks give 0, the
    // same as a perfect match, which is why callers check the sizes on their own.
    int worst = 0;
    for (size_t i = 0; i < a.size() / 2; ++i)
        worst = std::max(worst, std::abs(SampleAt(a, i) - SampleAt(b, i)));
    return worst;
}


// A tone (or noise) of `seconds` made by ffmpeg, encoded by `encoder` ("oggenc ARGS" or "ffmpeg ARGS").
std::string MakeOgg(const CTempDir& tmp, const std::string& name, int rate, int channels, double seconds,
                    const std::string& encoder = "oggenc -b 96", bool noise = false)
{
    std::string wav = tmp.File(name + ".wav"), ogg = tmp.File(name + ".ogg");
    // Noise does not repeat itself, so samples taken from the wrong position cannot match by
    // chance as they could with a steady tone. Tests that look for lost or shifted audio ask for
    // it.
    std::string left = noise ? "0.4*(random(0)*2-1)" : "0.5*sin(2*PI*440*t)";
    std::string right = noise ? "0.4*(random(1)*2-1)" : "0.3*sin(2*PI*660*t)";
    std::string expr = channels == 1 ? left : left + "|" + right;
    std::string make = "ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + expr + ":s=" + std::to_string(rate) +
                       ":d=" + std::to_string(seconds) + "' " + ShellQuote(wav);
    // rfind with position 0 tests for a prefix only. Any other encoder string must start with
    // "ffmpeg ", whose 7 characters substr removes so that the input file can be put in front of
    // the remaining arguments.
    std::string encode = encoder.rfind("oggenc", 0) == 0
                             ? encoder + " -Q -o " + ShellQuote(ogg) + " " + ShellQuote(wav) + " 2>/dev/null"
                             : "ffmpeg -v error -y -i " + ShellQuote(wav) + " " + encoder.substr(7) + " " + ShellQuote(ogg);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros can only be used in functions
    // that return void. After a failed command the path is still returned, and the caller then
    // fails on the file.
    EXPECT_EQ(RunCommand(make), 0);
    EXPECT_EQ(RunCommand(encode), 0) << encode;
    return ogg;
}

// Decodes a file with our reader into a capturing writer and waits for the end.
std::string ReadAll(const std::string& path, std::int64_t startMs = 0, int* closes = nullptr)
{
    // The target and writer are declared before the reader, so they are destroyed after it. The
    // reader's thread may use both until the reader is gone.
    CRecordingTarget target;
    CCaptureWriter w;
    w.m_hNotifyWnd = target.Handle();
    w.InitWriter();
    COggMusic reader(path.c_str());
    reader.m_music.format.llStartMs = startMs;
    // A text instead of an empty string, since empty is a valid result for a start past the end of
    // the file.
    if (!reader.StartConvert(&w))
        return "start failed";
    // The captured data is only complete once this message has come; reading it earlier would race
    // with the decoding thread.
    EXPECT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
    if (closes)
        *closes = w.Closes();
    return w.Data();
}

// The pages of an Ogg file, each checked against what the file holds.
std::vector<std::string> SplitPages(const std::string& file)
{
    std::vector<std::string> pages;
    size_t pos = 0;
    while (pos + 27 <= file.size() && file.compare(pos, 4, "OggS") == 0) {
        // A page is a 27-byte header, whose last byte counts the segments, then one length byte
        // per segment, then the body. One segment of 30 bytes makes 27 + 1 + 30 = 58 bytes. A page
        // that runs past the end stops the loop, and the check below then reports the bytes left
        // over.
        size_t segments = static_cast<unsigned char>(file[pos + 26]);
        if (pos + 27 + segments > file.size())
            break;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += static_cast<unsigned char>(file[pos + 27 + i]);
        size_t size = 27 + segments + body;
        if (pos + size > file.size())
            break;
        pages.push_back(file.substr(pos, size));
        pos += size;
    }
    EXPECT_EQ(pos, file.size()) << "file does not split into whole pages";
    return pages;
}

// Granule position and packet data of the pages after the headers (whose granule
// positions are all 0, or -1 where no packet ends).
std::vector<std::string> AudioPages(const std::string& file)
{
    std::vector<std::string> out;
    for (const std::string& p : SplitPages(file)) {
        std::string granule = p.substr(6, 8);
        // Pages are skipped only until the first one is kept. A later audio page on which no
        // packet ends also has position -1 and must stay in the list.
        if (out.empty() && (granule == std::string(8, '\0') || granule == std::string(8, '\xFF')))
            continue;
        // Bytes 14 to 25 hold the serial number, page number and checksum. They are left out
        // because a longer comment header may shift the page numbers, and with them the checksums,
        // while the audio stays the same. Byte 26 onwards is the segment table and the body.
        out.push_back(granule + p.substr(26));
    }
    return out;
}

// Raw PCM as oggdec decodes it (ffmpeg drops the last short block of some files).
std::string DecodeVorbis(const std::string& path)
{
    std::string out;
    // The exit code is not looked at: a failed decode gives too little data, which the callers'
    // size checks catch.
    RunCommand("oggdec -Q -R -o - " + ShellQuote(path), &out);
    return out;
}

// ogginfo's verdict: empty when the file is clean, else its complaints.
std::string OggInfoProblems(const std::string& path)
{
    std::string out;
    int rc = RunCommand("ogginfo " + ShellQuote(path) + " 2>&1", &out);
    // Warnings count as well as a bad exit code. Silent failures get a text of their own, because
    // an empty result means that the file has no problems.
    if (rc != 0 || out.find("WARNING") != std::string::npos || out.find("ERROR") != std::string::npos)
        return out.empty() ? "ogginfo failed" : out;
    return {};
}

// Gives the entries in the order the file stores them, so tests can check the order as well. Each
// entry must be a single line: a value holding a line break would come back as two entries, and
// text after the last line break is dropped.
std::vector<std::string> CommentLines(const std::string& path)
{
    std::string out;
    RunCommand("vorbiscomment -l -R " + ShellQuote(path), &out);
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = out.find('\n', start)) != std::string::npos) {
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A writer for `path`, set up the way a conversion job sets one up.
std::unique_ptr<COggMusic> MakeWriter(const std::string& path, int rate, int channels, int kbps)
{
    // The writer is returned before InitWriter, so a test can still set the tag, the notify window
    // or the global limits. They have to be in place by then, as InitWriter starts the encoder and
    // writes the headers.
    auto w = std::make_unique<COggMusic>(path.c_str());
    w->m_music.strPath = path;
    w->m_music.nType = TYPE_OGG;
    w->m_music.format.nSampleRate = rate;
    w->m_music.format.nChannels = channels;
    w->m_music.format.nBitsPerSample = 16;
    w->m_music.format.nBitrate = kbps;
    return w;
}

// Feeds PCM in uneven chunks, some empty and some splitting a frame.
bool Feed(CMusic& w, const std::string& pcm)
{
    // With 4-byte stereo frames the block of 3 ends inside a frame and the block of 1 completes
    // it; the 7 later leaves 3 bytes over again. An empty block does not move pos, but k still
    // advances, so the loop goes on to the next size.
    const size_t sizes[] = {4096, 0, 3, 1, 10000, 0, 7, 65536};
    size_t pos = 0, k = 0;
    while (pos < pcm.size()) {
        size_t n = std::min(sizes[k++ % 8], pcm.size() - pos);
        if (!w.WriteSamples(pcm.data() + pos, n))
            return false;
        pos += n;
    }
    return true;
}

// Names of files that a rewrite left beside the ones it rewrote.
std::string LeftoverTemporaries(const CTempDir& tmp)
{
    std::string names;
    // The second dot is what marks a temporary: "a.ogg.tmp" would be listed, while "a.ogg" itself
    // is not.
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path()))
        if (e.path().filename().string().find(".ogg.") != std::string::npos)
            names += e.path().filename().string() + " ";
    return names;
}

// The entry the encoder path puts after the tag's own lines in a new stream. Retagging an existing
// file does not add it.
const std::string kEncoderLine = "ENCODER=Tunemill MP3 WMA Converter";

// GoogleTest builds a new fixture object for each test, so each one has its own CTempDir and file
// names such as "long.ogg" can be used again in another test. The limits are global, so a test
// that changes them needs no clean-up of its own.
class OggMusic : public ::testing::Test {
protected:
    void SetUp() override { SetDefaultOggEncConfig(); }
    // Zeros, not the default of -1, are left behind. The writer takes both as "no limit", as one
    // of the bit-rate cases below checks.
    void TearDown() override { g_oggEncConfig = {0, 0}; }
    CTempDir m_tmp;
};

}  // namespace

TEST_F(OggMusic, InfoMatchesFfprobeThroughTheFactory)
{
    struct Case {
        int rate, channels;
        double seconds;
        const char* encoder;
        int kbps;  // nominal bit rate the file declares
    } cases[] = {
        {44100, 2, 1.0, "oggenc -b 128", 128},
        {22050, 1, 0.7, "oggenc -b 48", 48},
        {48000, 2, 0.5, "oggenc -b 160 --managed -M 192 -m 128", 160},
        // this encoder leaves the nominal bit rate unset
        {44100, 2, 0.6, "ffmpeg -c:a vorbis -strict -2 -ac 2", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        // Numbered names keep one case from overwriting the file of another, since the encoder
        // strings cannot serve as names.
        std::string path = MakeOgg(m_tmp, "info" + std::to_string(n++), c.rate, c.channels, c.seconds, c.encoder);
        std::string probe;
        RunCommand("ffprobe -v error -show_entries stream=sample_rate,channels,duration -of csv=p=0 " +
                       ShellQuote(path), &probe);
        int rate = 0, channels = 0;
        double duration = 0;
        // The three values are needed for the comparisons below, so a probe that printed fewer
        // ends the test here and shows its output.
        ASSERT_EQ(std::sscanf(probe.c_str(), "%d,%d,%lf", &rate, &channels, &duration), 3) << probe;

        MUSIC_STRUCT rec;
        rec.strPath = path;
        rec.nType = TYPE_OGG;
        ASSERT_TRUE(CMusicFactory().GetMusicInfo(rec));
        EXPECT_EQ(rec.format.nSampleRate, rate);
        EXPECT_EQ(rec.format.nChannels, channels);
        // Vorbis stores no sample width; 16 is the width the reader decodes to.
        EXPECT_EQ(rec.format.nBitsPerSample, 16);
        // This is the rate declared in the header, not one worked out from the file size, so a
        // stream that declares none gives 0.
        EXPECT_EQ(rec.format.nBitrate, c.kbps);
        // Our length is in whole milliseconds and ffprobe's is a fraction of a second, so they may
        // differ by the rounding.
        EXPECT_NEAR(static_cast<double>(rec.format.llLengthMs), duration * 1000, 1.0);
        EXPECT_EQ(rec.format.llStartMs, 0);
        EXPECT_EQ(rec.format.llConvertMs, rec.format.llLengthMs);
        EXPECT_FALSE(rec.strName.empty());
    }
    EXPECT_TRUE(HasReaderForType(TYPE_OGG));
    EXPECT_TRUE(HasWriterForType(TYPE_OGG));
    EXPECT_TRUE(HasTagWriterForType(TYPE_OGG));
}

TEST_F(OggMusic, UnreadableFilesAreReportedByCause)
{
    std::string good = ReadFileBytes(MakeOgg(m_tmp, "good", 44100, 2, 0.5));
    std::string noVorbis = good;
    // The new name has the same six letters, so the page layout stays as it was. The page checksum
    // is not renewed, so it no longer matches either.
    noVorbis.replace(noVorbis.find("vorbis"), 6, "theora");  // first page no longer Vorbis
    WriteFileBytes(m_tmp.File("text.ogg"), "just some text, long enough to be looked at as a stream");
    WriteFileBytes(m_tmp.File("empty.ogg"), "");
    WriteFileBytes(m_tmp.File("other.ogg"), noVorbis);
    // The first page takes 58 bytes, so 200 bytes keep the identification header but cut the
    // headers that follow. Opening has to fail even though the stream starts as Vorbis.
    WriteFileBytes(m_tmp.File("cut.ogg"), good.substr(0, 200));
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"missing.ogg", "Can't access the file."},
        {"text.ogg", "ov_open call failed, Bitstream is not Vorbis data."},
        {"empty.ogg", "ov_open call failed, Bitstream is not Vorbis data."},
        {"other.ogg", "ov_open call failed, Bitstream is not Vorbis data."},
        {"cut.ogg", "ov_open call failed, Bitstream is not Vorbis data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CReportCatcher reports;
        std::string path = m_tmp.File(c.file);
        // One object per entry point, so each call has to open the file itself. That gives one
        // report from each, hence the three equal boxes expected below.
        COggMusic info(path.c_str()), tag(path.c_str()), reader(path.c_str());
        CCaptureWriter w;
        EXPECT_FALSE(info.GetMusicInfo());
        EXPECT_FALSE(tag.GetMusicTag());
        EXPECT_FALSE(reader.StartConvert(&w));
        // A start that fails leaves the writer to the caller: it is not closed and so posts no
        // finished message.
        EXPECT_EQ(w.Closes(), 0);
        std::string expected = std::string(c.message) + " - " + path;
        EXPECT_EQ(reports.Boxes(), std::vector<std::string>(3, expected));
    }
}

TEST_F(OggMusic, CommentsAreReadByTheirNamesIgnoringCase)
{
    // Names have to match as a whole, so TITLEX is not a title, but their case does not matter.
    // Among entries with the same name the last one wins, even when it is empty: ARTIST gives
    // "Second" and TITLE gives nothing.
    std::string path = MakeOgg(m_tmp, "tags", 44100, 1, 0.3,
                               "oggenc -b 64 -c title=Song -c TITLEX=No -c ARTIST=First -c artist=Second "
                               "-c 'Album=Ünïcødé 日本語' -c TRACKNUMBER=7/12 -c DATE=2001 -c GeNrE=Jazz "
                               "-c COMMENT=ignored -c TITLE=");
    COggMusic m(path.c_str());
    ASSERT_TRUE(m.GetMusicTag());
    const MUSIC_TAG& t = m.m_music.tag;
    EXPECT_EQ(t.strTitle, "");  // the later, empty TITLE replaces the earlier one
    EXPECT_EQ(t.strArtist, "Second");
    EXPECT_EQ(t.strAlbum, "Ünïcødé 日本語");
    EXPECT_EQ(t.strTrack, "7/12");
    EXPECT_EQ(t.strYear, "2001");
    EXPECT_EQ(t.strGenre, "Jazz");

    // The first file ends with an empty title, so it cannot show that a lower-case name is read.
    // This one can, and its TITLEX comes last, where a prefix match would replace "Song".
    std::string path2 = MakeOgg(m_tmp, "tags2", 44100, 1, 0.3, "oggenc -b 64 -c title=Song -c TITLEX=No");
    COggMusic m2(path2.c_str());
    ASSERT_TRUE(m2.GetMusicTag());
    EXPECT_EQ(m2.m_music.tag.strTitle, "Song");
}

TEST_F(OggMusic, DecodedPcmMatchesFfmpegFromEachStartPosition)
{
    struct Case {
        int rate, channels;
        std::int64_t startMs;
    } cases[] = {
        {44100, 2, 0}, {44100, 2, 1500}, {44100, 2, 1003}, {22050, 1, 0}, {22050, 1, 250},
    };
    // Whole seconds, so the exact length of every decode is known.
    std::string stereo = MakeOgg(m_tmp, "s", 44100, 2, 2.0, "oggenc -b 128");
    std::string mono = MakeOgg(m_tmp, "m", 22050, 1, 1.0, "oggenc -b 48");
    std::string stereoPcm = DecodeS16(stereo), monoPcm = DecodeS16(mono);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz from " + std::to_string(c.startMs) + " ms");
        const std::string& full = c.channels == 2 ? stereoPcm : monoPcm;
        const size_t frameBytes = static_cast<size_t>(c.channels) * 2;
        // Two seconds at 44,100 Hz, and one second at 22,050 Hz.
        const size_t totalFrames = c.channels == 2 ? 88200 : 22050;
        // The start is cut down to a whole frame: 1,003 ms at 44,100 Hz is 44,232.3, so decoding
        // begins at frame 44,232 and gives 43,968 frames, or 175,872 bytes.
        const size_t startFrame = static_cast<size_t>(c.startMs * c.rate / 1000);
        std::string got = ReadAll(c.channels == 2 ? stereo : mono, c.startMs);
        // The length is checked against the known total, not against ffmpeg, because the
        // comparison below covers only the part both decoders have and would not notice a missing
        // end.
        EXPECT_EQ(got.size(), (totalFrames - startFrame) * frameBytes);
        // ffmpeg drops the last short block of some files; what it has must agree.
        ASSERT_GE(full.size(), totalFrames * frameBytes - 256 * frameBytes);
        std::string expected = full.substr(startFrame * frameBytes);
        size_t common = std::min(got.size(), expected.size());
        // Decoders round their floating-point results to 16 bits in their own ways, so a
        // difference of one step is allowed.
        EXPECT_LE(MaxDiff(got.substr(0, common), expected.substr(0, common)), 1);
    }
}

// Past the end there is nothing to give, as with the other formats: no error either.
TEST_F(OggMusic, SeekPastTheEndGivesNothingQuietlyAndStillClosesTheWriter)
{
    CReportCatcher reports;
    std::string path = MakeOgg(m_tmp, "short", 44100, 2, 0.5);
    int closes = 0;
    // An empty result also shows that the start itself succeeded, since ReadAll returns a text
    // when it does not.
    EXPECT_EQ(ReadAll(path, 5000, &closes), "");
    // Even without data the writer must be closed, as a conversion job waits for the finished
    // message that the close posts.
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(reports.Texts().empty());
}

TEST_F(OggMusic, DecodingStopsOnCancelOrRefusalAndClosesOnce)
{
    std::string path = MakeOgg(m_tmp, "long", 44100, 2, 3.0);
    // The uncancelled size, against which the early stop and the repeated decode below are
    // measured.
    const size_t whole = DecodeS16(path).size();

    // A writer that cancels its reader from inside the first chunk.
    struct Canceller : CCaptureWriter {
        CMusic* reader = nullptr;
        // This runs inside the reader's own decoding loop. CancelConvert may therefore only ask
        // for a stop; waiting here for the decoding to end would block for ever.
        bool WriteSamples(const void* data, std::uint64_t bytes) override
        {
            reader->CancelConvert();
            return CCaptureWriter::WriteSamples(data, bytes);
        }
    };
    {
        CRecordingTarget target;
        Canceller w;
        w.m_hNotifyWnd = target.Handle();
        COggMusic reader(path.c_str());
        // The pointer has to be set before StartConvert, because the first write may come before
        // that call returns.
        w.reader = &reader;
        ASSERT_TRUE(reader.StartConvert(&w));
        ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
        // The block being written when the cancel comes is still delivered, and no other follows
        // it.
        EXPECT_EQ(w.Writes(), 1);
        EXPECT_EQ(w.Closes(), 1);
    }
    // A writer expecting 0.5 s refuses the chunk that completes it.
    ASSERT_NO_FATAL_FAILURE(ExpectStopAtWriterRefusal<COggMusic>(path, 32768u));
    {
        // Dropping a reader mid-decode stops its thread before the object goes.
        CCaptureWriter w;
        {
            // The inner scope ends the reader while the writer still lives. The destructor has to
            // stop the thread and close the writer, whether or not the file had been read to its
            // end by then.
            COggMusic reader(path.c_str());
            ASSERT_TRUE(reader.StartConvert(&w));
        }
        EXPECT_EQ(w.Closes(), 1);
        // How far the decode got depends on timing, so only the upper bound is certain.
        EXPECT_LE(w.Data().size(), whole);
    }
    {
        // The same reader can run again once the first decode is over.
        CRecordingTarget target;
        CCaptureWriter a, b;
        a.m_hNotifyWnd = b.m_hNotifyWnd = target.Handle();
        COggMusic reader(path.c_str());
        ASSERT_TRUE(reader.StartConvert(&a));
        ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
        ASSERT_TRUE(reader.StartConvert(&b));
        ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
        EXPECT_EQ(a.Data().size(), whole);
        // Comparing the whole data shows that the first run leaves nothing behind, such as a read
        // position or samples held back, that would change the second.
        EXPECT_TRUE(a.Data() == b.Data());
    }
}

TEST_F(OggMusic, AHoleInTheStreamIsSkipped)
{
    std::string path = MakeOgg(m_tmp, "holed", 44100, 2, 2.0, "oggenc -b 128", true);
    std::string full = ReadAll(path);
    std::vector<std::string> pages = SplitPages(ReadFileBytes(path));
    // With at least six pages, the middle one has index 3 or more, past the headers at the front.
    // Losing a header page would make the file unreadable instead of leaving a hole.
    ASSERT_GE(pages.size(), 6u);
    std::string holed;
    for (size_t i = 0; i < pages.size(); ++i)
        if (i != pages.size() / 2)
            holed += pages[i];
    WriteFileBytes(path, holed);

    std::string got = ReadAll(path);
    // One page of a few kilobytes is gone; the audio after it is still there.
    EXPECT_LT(got.size(), full.size());
    EXPECT_GT(got.size(), full.size() * 8 / 10);
    size_t tail = full.size() / 5;
    // The last fifth is compared exactly, counted from the end because the hole shifts positions.
    // A Vorbis block overlaps only its neighbours, so the damage does not reach that far.
    EXPECT_LE(MaxDiff(got.substr(got.size() - tail), full.substr(full.size() - tail)), 0);
}

TEST_F(OggMusic, WritesCleanFilesAtBitRatesAndLimits)
{
    struct Case {
        int rate, channels, kbps;
        OGGENC_STRUCT limits;
        std::int32_t upper, lower;  // the limits the stream declares, in bit/s; -1 = not set
        double minSnr;
    } cases[] = {
        {44100, 2, 128, {-1, -1}, -1, -1, 20},
        {44100, 2, 64, {96, 48}, 96000, 48000, 12},
        {44100, 2, 192, {0, 0}, -1, -1, 20},  // limits never set: zeros
        {22050, 1, 48, {-1, 32}, -1, 32000, 15},
        {48000, 2, 256, {320, -1}, 320000, -1, 20},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path = m_tmp.File("out" + std::to_string(n++) + ".ogg");
        SCOPED_TRACE(path);
        // The limits are read from the global when the writer is initialised, so they must be set
        // before InitWriter below.
        g_oggEncConfig = c.limits;
        std::string pcm = TonePcm(c.rate, c.channels, c.rate);  // one second
        {
            // The target outlives the writer, which holds its handle. The block also destroys the
            // writer before the file is examined.
            CRecordingTarget target;
            auto w = MakeWriter(path, c.rate, c.channels, c.kbps);
            w->m_hNotifyWnd = target.Handle();
            ASSERT_TRUE(w->InitWriter());
            ASSERT_TRUE(Feed(*w, pcm));
            EXPECT_TRUE(w->CloseWriter());
            // Exactly one message per close: a second would make a job count this file twice.
            EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 1);
        }
        EXPECT_EQ(OggInfoProblems(path), "");
        // The identification header, alone on the first page: upper, nominal, lower bit rate.
        std::string first = SplitPages(ReadFileBytes(path)).at(0);
        // A 27-byte page header, one segment length and the 30-byte identification packet. This
        // fixes the offset 28 used by field below.
        ASSERT_EQ(first.size(), 28u + 30u);
        auto field = [&first](size_t at) {
            std::int32_t v;
            // Offsets count from the start of the packet. Before the bit rates come 7 bytes of
            // type and name, 4 of version, 1 of channel count and 4 of sample rate, so the upper
            // rate is at 16, the nominal at 20 and the lower at 24.
            std::memcpy(&v, first.data() + 28 + at, 4);
            return v;
        };
        EXPECT_EQ(field(16), c.upper);
        // Records hold kbit/s and the stream holds bit/s: 128 becomes 128000.
        EXPECT_EQ(field(20), c.kbps * 1000);
        EXPECT_EQ(field(24), c.lower);
        std::string decoded = DecodeVorbis(path);
        // The encoder works in blocks, but the position on the last page tells decoders where to
        // cut, so not one frame may be added or lost.
        ASSERT_EQ(decoded.size(), pcm.size());
        // Each case has its own floor, because a low bit rate keeps less of the signal.
        EXPECT_GT(SnrDb(pcm, decoded), c.minSnr);
    }
}

// The message names the bit rates the encoder takes for the source instead.
TEST_F(OggMusic, EncoderRefusalsLeaveNoFile)
{
    const char* kCd = "For 44100 Hz stereo the encoder takes 48, 56, 64, 80, 96, 112, 128, 160, 192, 256 or 320 kbit/s.";
    struct Case {
        int rate, channels, kbps;
        OGGENC_STRUCT limits;
        const char* message;
    } cases[] = {
        {44100, 2, 0, {-1, -1}, kCd},     // no bit rate at all
        {44100, 2, 0, {0, 0}, kCd},       // nor with the limits never set
        {44100, 2, 1000, {-1, -1}, kCd},  // beyond what the rate allows
        {44100, 2, 8, {-1, -1}, kCd},
        {8000, 1, 128, {-1, -1}, "For 8000 Hz mono the encoder takes 32 kbit/s."},
        {22050, 1, 128, {-1, -1}, "For 22050 Hz mono the encoder takes 32, 48, 56, 64 or 80 kbit/s."},
        {200000, 2, 128, {-1, -1}, "The encoder takes no 200000 Hz stereo source."},  // rate not supported
        {0, 2, 128, {-1, -1}, "The encoder takes no 0 Hz stereo source."},
        {44100, 0, 128, {-1, -1}, "The encoder takes no 44100 Hz 0 channels source."},
        {44100, 2, 0, {-1, 1000}, kCd},  // an impossible minimum alone
    };
    for (const Case& c : cases) {
        // A new catcher for each case, so that the list compared below holds only this case's
        // report.
        CReportCatcher reports;
        std::string path = m_tmp.File("refused.ogg");
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + "/" + std::to_string(c.kbps));
        g_oggEncConfig = c.limits;
        auto w = MakeWriter(path, c.rate, c.channels, c.kbps);
        // The refusal must come before the output file is left on disk, or a failed job would
        // leave a useless file behind.
        EXPECT_FALSE(w->InitWriter());
        EXPECT_EQ(reports.Boxes(), std::vector<std::string>{"Init ogg encode failed. " + std::string(c.message) + " - " + path});
        EXPECT_FALSE(std::filesystem::exists(path));
        // A writer that never started neither takes data nor leaves a file when closed.
        EXPECT_FALSE(w->WriteSamples("\0\0\0\0", 4));
        // Closing after a failed InitWriter is a normal path for a caller that cleans up, so it
        // must not create the file.
        w->CloseWriter();
        EXPECT_FALSE(std::filesystem::exists(path));
    }

    CReportCatcher reports;
    // The writer does not create folders. A path whose folder does not exist is reported as a file
    // that cannot be opened, not as an encoder refusal.
    std::string path = m_tmp.File("no/such/folder.ogg");
    auto w = MakeWriter(path, 44100, 2, 128);
    EXPECT_FALSE(w->InitWriter());
    EXPECT_EQ(reports.Boxes(), std::vector<std::string>{"Can't open file for writting. - " + path});
}

TEST_F(OggMusic, LimitsOutOfRangeAreCheckedAndTheOutputStaysBounded)
{
    // Values of zero or less become -1, meaning unset, and values above 1,000 are cut to 1,000:
    // {0, -7} gives {-1, -1} and {5000, 1000000} gives {1000, 1000}.
    struct {
        OGGENC_STRUCT in, out;
    } checks[] = {{{-1, -1}, {-1, -1}}, {{0, -7}, {-1, -1}}, {{320, 48}, {320, 48}}, {{5000, 1000000}, {1000, 1000}}};
    for (const auto& c : checks) {
        OGGENC_STRUCT limits = c.in;
        CheckOggEncConfig(limits);
        EXPECT_EQ(limits.nMaxBitrate, c.out.nMaxBitrate) << c.in.nMaxBitrate;
        EXPECT_EQ(limits.nMinBitrate, c.out.nMinBitrate) << c.in.nMinBitrate;
    }

    // A minimum far above the stream's bit rate, straight in the global: 10 ms of audio
    // must not become megabytes.
    g_oggEncConfig = {-1, 1000000};
    std::string path = m_tmp.File("padded.ogg");
    auto w = MakeWriter(path, 44100, 2, 128);
    ASSERT_TRUE(w->InitWriter());
    // 441 frames are 10 ms. Held to the given minimum of 1,000,000 kbit/s they would be padded to
    // about 1.25 MB, so a size below 64 KiB shows that the writer bounds the limit itself.
    ASSERT_TRUE(Feed(*w, TonePcm(44100, 2, 441)));
    EXPECT_TRUE(w->CloseWriter());
    EXPECT_LT(std::filesystem::file_size(path), 64u * 1024);
    EXPECT_EQ(OggInfoProblems(path), "");
}

TEST_F(OggMusic, SixChannelsAreMixedToAStereoStream)
{
    CReportCatcher reports;
    std::string path = m_tmp.File("six.ogg");
    auto w = MakeWriter(path, 44100, 6, 256);
    ASSERT_TRUE(w->InitWriter());
    // One second of silence: 6 channels of 2 bytes make a 12-byte frame, 529,200 bytes in total.
    // The test looks at the channel count, the length and the reports, not at the levels of the
    // mix.
    std::string pcm(6 * 2 * 44100, '\0');
    // A frame split between two chunks is joined.
    EXPECT_TRUE(w->WriteSamples(pcm.data(), 1001));
    // The first 1,001 bytes are 83 whole frames and 5 bytes. The writer has to keep those 5 and
    // join them with the first 7 here, or the channels would be shifted for the rest of the file.
    EXPECT_TRUE(w->WriteSamples(pcm.data() + 1001, pcm.size() - 1001));
    EXPECT_TRUE(w->CloseWriter());
    EXPECT_TRUE(reports.Texts().empty());
    COggMusic back(path.c_str());
    ASSERT_TRUE(back.GetMusicInfo());
    EXPECT_EQ(back.m_music.format.nChannels, 2);
    // Exactly one second, so no frame was lost where the chunks meet.
    EXPECT_EQ(back.m_music.format.llLengthMs, 1000);
}

TEST_F(OggMusic, JoinedSourcesMakeOneCleanStream)
{
    std::string path = m_tmp.File("joined.ogg");
    CRecordingTarget target;
    auto w = MakeWriter(path, 44100, 2, 128);
    w->m_hNotifyWnd = target.Handle();
    ASSERT_TRUE(w->InitWriter());
    std::string first = TonePcm(44100, 2, 30000), second = TonePcm(44100, 2, 20000);

    // With this flag off, CloseWriter ends a source but not the stream: it posts the finished
    // message and leaves the encoder open for the next source.
    w->m_bFinalize = false;
    ASSERT_TRUE(Feed(*w, first));
    // libvorbis takes a count of zero as the end of the stream, so the writer must not pass an
    // empty block on to it. Otherwise the second source could not follow.
    ASSERT_TRUE(w->WriteSamples(nullptr, 0));  // a source that ends with an empty block
    EXPECT_TRUE(w->CloseWriter());
    EXPECT_TRUE(std::filesystem::exists(path));

    // The second source gets a progress count of its own; InitWriter is not called again, since
    // that would begin a new file.
    w->StartProgress();
    // This must be set before the last close, the one that ends the stream properly.
    w->m_bFinalize = true;
    ASSERT_TRUE(Feed(*w, second));
    EXPECT_TRUE(w->CloseWriter());
    EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 2);
    // The writer is destroyed first, so that nothing is still held back when the tools read the
    // file.
    w.reset();

    EXPECT_EQ(OggInfoProblems(path), "");
    std::string decoded = DecodeVorbis(path);
    // 30,000 and 20,000 frames of 4 bytes make 200,000 bytes, with no padding at the join.
    ASSERT_EQ(decoded.size(), first.size() + second.size());
    EXPECT_GT(SnrDb(first + second, decoded), 15);
}

TEST_F(OggMusic, CommentsAreWrittenWhileEncoding)
{
    MUSIC_TAG full;
    full.strTitle = "Nuit blanche — 夜";
    full.strArtist = "Ærøskøbing Ensemble";
    full.strAlbum = "Κύκλος";
    full.strTrack = "3";
    full.strYear = "1987";
    full.strGenre = "Jazz";
    MUSIC_TAG some;
    some.strArtist = "Only Artist";
    some.strYear = "2020";
    struct Case {
        MUSIC_TAG tag;
        // The lines are expected in stored order, with the genre before the date. Empty fields get
        // no line at all, so a record without a tag leaves just the encoder entry.
        std::vector<std::string> lines;
    } cases[] = {
        {full,
         {"TITLE=Nuit blanche — 夜", "ARTIST=Ærøskøbing Ensemble", "ALBUM=Κύκλος", "TRACKNUMBER=3", "GENRE=Jazz",
          "DATE=1987", kEncoderLine}},
        {some, {"ARTIST=Only Artist", "DATE=2020", kEncoderLine}},
        {MUSIC_TAG(), {kEncoderLine}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path = m_tmp.File("tagged" + std::to_string(n++) + ".ogg");
        SCOPED_TRACE(path);
        auto w = MakeWriter(path, 44100, 2, 128);
        // The tag has to be in the record before InitWriter, because the comment header comes
        // ahead of the audio in the stream.
        w->m_music.tag = c.tag;
        ASSERT_TRUE(w->InitWriter());
        ASSERT_TRUE(Feed(*w, TonePcm(44100, 2, 4410)));
        ASSERT_TRUE(w->CloseWriter());
        EXPECT_EQ(CommentLines(path), c.lines);

        COggMusic back(path.c_str());
        ASSERT_TRUE(back.GetMusicTag());
        EXPECT_EQ(back.m_music.tag.strTitle, c.tag.strTitle);
        EXPECT_EQ(back.m_music.tag.strAlbum, c.tag.strAlbum);
        EXPECT_EQ(back.m_music.tag.strYear, c.tag.strYear);
    }

    // The record's cover goes into the stream as it is made.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(5000, 'j');
    WriteFileBytes(m_tmp.File("cover.jpg"), jpeg);
    MUSIC_TAG covered = some;
    covered.bHasPic = true;
    covered.strPicFile = m_tmp.File("cover.jpg");
    covered.nPicSize = static_cast<std::int32_t>(jpeg.size());
    std::string path = m_tmp.File("covered.ogg");
    auto w = MakeWriter(path, 44100, 2, 128);
    w->m_music.tag = covered;
    ASSERT_TRUE(w->InitWriter());
    ASSERT_TRUE(Feed(*w, TonePcm(44100, 2, 4410)));
    ASSERT_TRUE(w->CloseWriter());
    COggMusic back(path.c_str());
    ASSERT_TRUE(back.GetMusicTag());
    ASSERT_TRUE(back.m_music.tag.bHasPic);
    const MUSIC_TAG& t = back.m_music.tag;
    // A picture is handed over as a place in a file, not as bytes: strPicFile names the file, and
    // nPicOffset and nPicSize mark the part that is the picture. Both must be applied, as the file
    // may hold more than that.
    EXPECT_EQ(ReadFileBytes(t.strPicFile).substr(t.nPicOffset, t.nPicSize), jpeg);
    EXPECT_EQ(t.strArtist, "Only Artist");
}

TEST_F(OggMusic, SetMusicTagRewritesTheCommentsAndKeepsTheAudio)
{
    struct Case {
        const char* name;
        // A page body holds at most 255 segments of 255 bytes, or 65,025 bytes, so an artist of
        // 70,000 letters cannot fit on one page. The audio pages then have to be renumbered.
        std::string artist;  // a long one makes the header take more pages than before
        bool viaLink;        // tag the file through a symbolic link to it
    } cases[] = {{"short", "Новый исполнитель", true}, {"long", std::string(70000, 'A'), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = MakeOgg(m_tmp, c.name, 44100, 2, 2.0,
                                   "oggenc -b 128 -c TITLE=Old -c ARTIST=Old -c \'COMMENT=keep me\' -c date=1999 "
                                   "-c ENCODER=someone");
        std::string before = ReadFileBytes(path);
        std::string pcmBefore = DecodeS16(path);
        // A mode that differs from the usual default, so that a rewrite into a new file which did
        // not carry the permissions over would show below.
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                               std::filesystem::perms::group_read);

        MUSIC_STRUCT rec;
        rec.strPath = path;
        if (c.viaLink) {
            rec.strPath = m_tmp.File(std::string(c.name) + "-link.ogg");
            // Putting the new file in place by the link's name would replace the link with a plain
            // file and leave the target as it was. The tag writer has to work on the file the link
            // leads to.
            std::filesystem::create_symlink(path, rec.strPath);
        }
        rec.nType = TYPE_OGG;
        rec.tag.strTitle = "Заголовок 標題";
        rec.tag.strArtist = c.artist;
        rec.tag.strGenre = "Folk";
        ASSERT_TRUE(CMusicFactory().SetMusicTag(rec));
        EXPECT_EQ(std::filesystem::is_symlink(rec.strPath), c.viaLink);

        // The record's fields come first, then the kept entries in their old order. The record
        // stands for the whole tag, so its empty year removes the old date, although that was
        // written in lower case. The file's own ENCODER entry stays, because retagging encodes
        // nothing.
        std::vector<std::string> lines = CommentLines(path);
        // The cleared year goes; entries that carry no tag field stay.
        EXPECT_EQ(lines, (std::vector<std::string>{"TITLE=Заголовок 標題", "ARTIST=" + c.artist, "GENRE=Folk",
                                                   "COMMENT=keep me", "ENCODER=someone"}));

        EXPECT_EQ(OggInfoProblems(path), "");
        std::string after = ReadFileBytes(path);
        // Positions and packet data are the same, so the audio was copied and not encoded again.
        EXPECT_TRUE(AudioPages(after) == AudioPages(before));
        EXPECT_TRUE(DecodeS16(path) == pcmBefore);
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::group_read);

        MUSIC_STRUCT info;
        info.strPath = path;
        info.nType = TYPE_OGG;
        ASSERT_TRUE(CMusicFactory().GetMusicInfo(info));
        EXPECT_EQ(info.tag.strTitle, rec.tag.strTitle);
        EXPECT_EQ(info.tag.strArtist, c.artist);
        EXPECT_EQ(info.tag.strYear, "");
    }
    // Checked after both cases, as the short and the long header may take different ways through
    // the rewrite.
    EXPECT_EQ(LeftoverTemporaries(m_tmp), "");
}

TEST_F(OggMusic, SetMusicTagLeavesFilesAloneWhenItCannotOrNeedNot)
{
    std::string ogg = MakeOgg(m_tmp, "plain", 44100, 1, 0.3, "oggenc -b 64 -c TITLE=Keep");
    std::string text = m_tmp.File("text.ogg");
    WriteFileBytes(text, "not an ogg file at all");
    std::string oggBytes = ReadFileBytes(ogg);

    // No tag text: nothing to write.
    MUSIC_STRUCT rec;
    rec.strPath = ogg;
    rec.nType = TYPE_OGG;
    // An empty record counts as success but writes nothing, so the existing title stays. This
    // differs from a record with some fields filled in, where the empty ones are removed from the
    // file.
    EXPECT_TRUE(CMusicFactory().SetMusicTag(rec));
    EXPECT_TRUE(ReadFileBytes(ogg) == oggBytes);

    CReportCatcher reports;
    rec.strPath = text;
    rec.tag.strTitle = "New";
    EXPECT_FALSE(CMusicFactory().SetMusicTag(rec));
    EXPECT_EQ(ReadFileBytes(text), "not an ogg file at all");
    rec.strPath = m_tmp.File("missing.ogg");
    EXPECT_FALSE(CMusicFactory().SetMusicTag(rec));
    // One report per failed call, with a message that tells a file of the wrong kind from one that
    // cannot be opened.
    EXPECT_EQ(reports.Boxes(), (std::vector<std::string>{"Invalid Vorbis bitstream header. - " + text,
                                                         "Can't open the file. - " + rec.strPath}));
    EXPECT_EQ(LeftoverTemporaries(m_tmp), "");
}

TEST_F(OggMusic, SetMusicTagKeepsTrailingBytesThatAreNoPage)
{
    std::string path = MakeOgg(m_tmp, "trailer", 44100, 1, 0.5, "oggenc -b 64");
    const std::string trailer = "TAG" + std::string(125, 'x');  // as some taggers append
    // These 128 bytes do not start with "OggS", so they belong to no page. A rewrite that copied
    // only pages would drop them.
    WriteFileBytes(path, ReadFileBytes(path) + trailer);
    COggMusic m(path.c_str());
    m.m_music.tag.strTitle = "With trailer";
    ASSERT_TRUE(m.SetMusicTag());
    std::string after = ReadFileBytes(path);
    EXPECT_EQ(after.substr(after.size() - trailer.size()), trailer);
    ASSERT_TRUE(m.GetMusicTag());
    EXPECT_EQ(m.m_music.tag.strTitle, "With trailer");
}

TEST_F(OggMusic, DefaultLimitsAreUnset)
{
    // SetUp has already set the defaults, so they are overwritten first; otherwise the checks
    // would pass even if the call did nothing.
    g_oggEncConfig = {0, 0};
    SetDefaultOggEncConfig();
    EXPECT_EQ(g_oggEncConfig.nMaxBitrate, -1);
    EXPECT_EQ(g_oggEncConfig.nMinBitrate, -1);
}

namespace {

// What libvorbisfile gives read straight through from startMs (holes skipped), at most
// `frames` sample frames (-1: all).
std::string PlainDecode(const std::string& path, std::int64_t startMs = 0, std::int64_t frames = -1)
{
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0)
        return "open failed";
    if (startMs > 0 && ov_time_seek(&vf, startMs / 1000.0) != 0)
        return "seek failed";
    // The limit is in bytes: 1,000 stereo frames make 4,000. Without a frame count it is the
    // largest size there is, which the loop never reaches.
    const std::size_t limit = frames < 0 ? SIZE_MAX : static_cast<std::size_t>(frames) * ov_info(&vf, -1)->channels * 2;
    std::string pcm;
    char buffer[4096];
    int section = 0;
    // The arguments after the buffer size ask for little-endian, 16-bit, signed samples. Zero ends
    // the file, while a negative result marks a hole and is passed over, so the audio after a lost
    // page is still added.
    for (long n; pcm.size() < limit && (n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &section)) != 0;)
        if (n > 0)
            pcm.append(buffer, static_cast<std::size_t>(n));
    ov_clear(&vf);
    // The last read may go past the limit, so the surplus is cut off here.
    return pcm.substr(0, limit);
}

// A file open for reading, as a reader holds its source.
struct HeldFile {
    // Opens the file once and owns the descriptor until the object goes. Copies are forbidden
    // because two objects would close the same number, perhaps after it had been given to another
    // file. It must outlive any decoder that reads through it, so the tests declare it first.
    explicit HeldFile(const std::string& path) : fd(open(path.c_str(), O_RDONLY)) { EXPECT_GE(fd, 0) << path; }
    ~HeldFile()
    {
        if (fd >= 0)
            close(fd);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    int fd;
};

// The file without its page `index`.
void DropPage(const std::string& path, std::size_t index)
{
    // The pages that stay keep their old numbers, and that jump in the numbering is how a decoder
    // notices the loss. An index past the last page leaves the file as it was.
    std::vector<std::string> pages = SplitPages(ReadFileBytes(path));
    std::string kept;
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (i != index)
            kept += pages[i];
    WriteFileBytes(path, kept);
}

}  // namespace

// A long file is decoded in chunks on several threads: the samples are exactly those of
// a decode straight through, whole, from a start, over a range, and past a lost page.
TEST_F(OggMusic, ALongFileDecodedInChunksGivesTheSamplesOfAPlainDecode)
{
    const std::string path = MakeOgg(m_tmp, "long", 44100, 2, 30.0, "oggenc -b 128", true);
    const std::string holed = m_tmp.File("holed.ogg");
    std::filesystem::copy_file(path, holed);
    // Two thirds into the file, so the loss falls among the audio pages and has sound on both
    // sides.
    DropPage(holed, SplitPages(ReadFileBytes(holed)).size() * 2 / 3);
    struct Case {
        // A reference, not a copy: the checks below compare addresses to find out whether a case
        // uses the damaged file, so a case must name one of the two variables itself.
        const std::string& file;
        std::int64_t startMs, lengthMs;  // lengthMs -1: to the end
    } cases[] = {{path, 0, -1}, {path, 3300, -1}, {path, 2500, 17001}, {holed, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " from " + std::to_string(c.startMs) + " for " + std::to_string(c.lengthMs));
        CReportCatcher reports;
        CRecordingTarget target;
        CCaptureWriter w;
        w.m_hNotifyWnd = target.Handle();
        w.m_bStopAtLength = false;
        w.InitWriter();
        COggMusic reader(c.file.c_str());
        // The range is set after this call, so that it replaces the start and length the call
        // reads from the file.
        ASSERT_TRUE(reader.GetMusicInfo());
        reader.m_music.format.llStartMs = c.startMs;
        if (c.lengthMs >= 0)
            reader.m_music.format.llConvertMs = c.lengthMs;
        ASSERT_TRUE(reader.StartConvert(&w));
        ASSERT_TRUE(target.WaitFor(WM_MUSIC_FINISHED).has_value());
        // The length is cut to whole frames: 17,001 ms at 44,100 Hz is 749,744.1, so 749,744
        // frames are expected.
        const std::string expected = PlainDecode(c.file, c.startMs, c.lengthMs < 0 ? -1 : c.lengthMs * 44100 / 1000);
        EXPECT_EQ(w.Data().size(), expected.size());
        EXPECT_TRUE(w.Data() == expected);
        EXPECT_EQ(w.Closes(), 1);
        // The lost page is said once, as a plain decode says it.
        EXPECT_EQ(reader.m_bReadFailed.load(), &c.file == &holed);
        EXPECT_EQ(reports.Texts().size(), &c.file == &holed ? 1u : 0u);
    }
}

// Small chunks put many chunk ends next to any lost page: the gap is always seen by a
// chunk, never stepped over by the next chunk's seek.
TEST_F(OggMusic, ChunksNeverStepOverALostPage)
{
    const std::string path = MakeOgg(m_tmp, "chunks", 44100, 2, 6.0, "oggenc -b 96", true);
    const std::string whole = PlainDecode(path);
    OggVorbis_File vf;
    ASSERT_EQ(ov_fopen(path.c_str(), &vf), 0);
    // Counted in frames per channel, the unit the decoder below takes for its range.
    const std::int64_t total = ov_pcm_total(&vf, -1);
    ov_clear(&vf);
    for (std::int64_t chunk : {3001, 4096, 20000}) {
        HeldFile file(path);
        // The sizes are chosen to put chunk ends at many places relative to pages and Vorbis
        // blocks; 3001 is odd and so fits neither.
        COggChunkDecoder chunks(file.fd, 0, total, total, 2, 3, chunk);
        std::string got;
        // The samples are copied out before Next is called again. A null result ends the loop both
        // at the end of the range and after a failure, so Failed has to be asked afterwards to
        // tell the two apart.
        while (const std::vector<char>* pcm = chunks.Next())
            got.append(pcm->data(), pcm->size());
        EXPECT_FALSE(chunks.Failed()) << chunk;
        EXPECT_TRUE(got == whole) << chunk;
    }
    const std::size_t pages = SplitPages(ReadFileBytes(path)).size();
    const std::string original = ReadFileBytes(path);
    // The first three pages are spared because of the headers. The last one is spared too, since
    // no page follows it whose number could show the gap.
    for (std::size_t lost = 3; lost + 1 < pages; ++lost) {
        // The full file is put back each time, so that exactly one page is lost in each round and
        // the indexes stay valid.
        WriteFileBytes(path, original);
        DropPage(path, lost);
        HeldFile file(path);
        COggChunkDecoder chunks(file.fd, 0, total, total, 2, 2, 3001);
        // The samples do not matter here, but the chunks must be drawn until null, because the
        // loss is met only when decoding reaches it.
        while (chunks.Next()) {
        }
        EXPECT_TRUE(chunks.Failed()) << "page " << lost;
    }
}

// A source replaced by its path once its reader has opened it (a tool saving a new
// version) is still read whole from the file the reader holds, by every worker.
TEST_F(OggMusic, ChunksReadTheFileTheReaderHolds)
{
    const std::string path = MakeOgg(m_tmp, "held", 44100, 2, 6.0, "oggenc -b 96", true);
    const std::string other = MakeOgg(m_tmp, "other", 44100, 2, 6.0, "oggenc -b 160");
    // Decoded while the path still leads to the first file; after the rename it could not be read
    // by name any more.
    const std::string whole = PlainDecode(path);
    OggVorbis_File vf;
    ASSERT_EQ(ov_fopen(path.c_str(), &vf), 0);
    const std::int64_t total = ov_pcm_total(&vf, -1);
    ov_clear(&vf);
    HeldFile file(path);
    // On POSIX a rename over an existing name leaves the old file alive for those who have it
    // open. A worker that opened the path again would get the other file instead.
    std::filesystem::rename(other, path);
    // Makes sure that the path now gives different audio; without that, the match at the end would
    // prove nothing.
    ASSERT_FALSE(PlainDecode(path) == whole);
    COggChunkDecoder chunks(file.fd, 0, total, total, 2, 3, 20000);
    std::string got;
    while (const std::vector<char>* pcm = chunks.Next())
        got.append(pcm->data(), pcm->size());
    EXPECT_FALSE(chunks.Failed());
    EXPECT_TRUE(got == whole);
}

// Conversions count among the processors in use: with a conversion on every processor
// no chunk decoder starts a thread of its own, while a conversion alone decodes on the
// free ones.
TEST_F(OggMusic, ConversionsAtOnceDecodeOnNoMoreThreadsThanProcessors)
{
    if (kThreadSanitizer)
        GTEST_SKIP() << "it counts the process's threads, and ThreadSanitizer starts one of its own meanwhile";
    // More chunks than the decoder's window: its helpers last until the writer has seen them.
    const std::string path = MakeOgg(m_tmp, "busy", 44100, 2, 24.0, "oggenc -b 96", true);
    const int processors = UsableProcessors();
    // First as many jobs as there are processors, then one alone. Going from busy to idle also
    // shows that finished conversions give their processors back.
    for (const int jobs : {processors, 1}) {
        SCOPED_TRACE(std::to_string(jobs) + " at once");
        std::atomic<bool> anyClosed{false};
        // Pointers keep each object at a fixed address while the vectors grow. The order of the
        // vectors matters too: the readers are declared last and so are destroyed first, before
        // the writers and targets they use.
        std::vector<std::unique_ptr<CRecordingTarget>> targets;
        std::vector<std::unique_ptr<CThreadCounting<CCaptureWriter>>> writers;
        std::vector<std::unique_ptr<COggMusic>> readers;
        for (int j = 0; j < jobs; ++j) {
            targets.push_back(std::make_unique<CRecordingTarget>());
            writers.push_back(std::make_unique<CThreadCounting<CCaptureWriter>>(anyClosed));
            writers.back()->m_hNotifyWnd = targets.back()->Handle();
            writers.back()->InitWriter();
            readers.push_back(std::make_unique<COggMusic>(path.c_str()));
        }
        // Taken after the objects are made and before any reader starts, so the difference later
        // counts only the threads of the conversions.
        const int before = ThreadsNow();
        for (int j = 0; j < jobs; ++j)
            ASSERT_TRUE(readers[j]->StartConvert(writers[j].get()));
        int most = 0;
        for (int j = 0; j < jobs; ++j) {
            ASSERT_TRUE(targets[j]->WaitFor(WM_MUSIC_FINISHED).has_value());
            EXPECT_EQ(writers[j]->Closes(), 1);
            most = std::max(most, writers[j]->Most());
        }
        // A job alone has its own thread and up to three helpers on free processors: 8 processors
        // give 4 extra threads, 2 give 2 and a single one gives 1. With a job on each processor
        // there is one thread per job and no helper.
        if (jobs == 1)
            EXPECT_EQ(most, before + 1 + std::min(3, processors - 1));
        else
            EXPECT_LE(most, before + jobs);
    }
}

// With no processor free the chunks are decoded on the caller's thread, to the same
// samples, and a lost page fails at the chunk it fails at with helpers.
TEST_F(OggMusic, ChunksAreDecodedByTheCallerWhenNoProcessorIsFree)
{
    const std::string path = MakeOgg(m_tmp, "alone", 44100, 2, 6.0, "oggenc -b 96", true);
    const std::string holed = m_tmp.File("holed.ogg");
    std::filesystem::copy_file(path, holed);
    DropPage(holed, SplitPages(ReadFileBytes(holed)).size() / 2);
    OggVorbis_File vf;
    ASSERT_EQ(ov_fopen(path.c_str(), &vf), 0);
    // The length comes from the whole file and is used for the damaged one too, so the chunk
    // borders are the same in each run.
    const std::int64_t total = ov_pcm_total(&vf, -1);
    ov_clear(&vf);
    struct Run {
        std::string pcm;
        bool failed;
        std::int64_t position;
    };
    auto decode = [&](const std::string& file) {
        HeldFile held(file);
        COggChunkDecoder chunks(held.fd, 0, total, total, 2, 3, 20000);
        Run run{"", false, 0};
        while (const std::vector<char>* pcm = chunks.Next())
            run.pcm.append(pcm->data(), pcm->size());
        run.failed = chunks.Failed();
        // Where decoding stopped, which lets the runs with and without helpers be compared at the
        // point of failure.
        run.position = chunks.Position();
        return run;
    };
    // This run has to come before the processors are taken below, as it is the one meant to have
    // helpers.
    const Run helped = decode(holed);
    ASSERT_TRUE(helped.failed);
    // Marks the processors as in use, so a decoder made from here on finds none for helpers. Each
    // hold needs its ReturnProcessor, or later decoders in this process would go without helpers
    // too. For that reason no ASSERT may stand between the two loops: its early return would skip
    // the second.
    for (int i = 0; i < UsableProcessors(); ++i)
        HoldProcessor();
    const int before = ThreadsNow();
    {
        HeldFile held(path);
        COggChunkDecoder chunks(held.fd, 0, total, total, 2, 3, 20000);
        // Checked right after construction, when helpers would already have been started.
        EXPECT_EQ(ThreadsNow(), before);
        std::string got;
        while (const std::vector<char>* pcm = chunks.Next())
            got.append(pcm->data(), pcm->size());
        EXPECT_FALSE(chunks.Failed());
        EXPECT_TRUE(got == PlainDecode(path));
    }
    const Run alone = decode(holed);
    // Given back before the final comparisons, so the count is right again whatever they find.
    for (int i = 0; i < UsableProcessors(); ++i)
        ReturnProcessor();
    EXPECT_TRUE(alone.failed);
    EXPECT_EQ(alone.position, helped.position);
    // Both runs must also deliver the same samples before the failure, not just stop at the same
    // place.
    EXPECT_TRUE(alone.pcm == helped.pcm);
}
