// The real program under faults, run as a script runs it: a damaged source, a full
// disk, a target folder removed under a run, names that are not UTF-8, and FFmpeg's own
// chatter on standard error.
#include "tests/app/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace {

// Noise over the middle of a file.
void Damage(const std::string& path)
{
    std::string bytes = ReadFileBytes(path);
    std::uint32_t x = 7;
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 6000 && i < bytes.size(); ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 16);
    }
    WriteFileBytes(path, bytes);
}

bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// The pages of an Ogg file, whole.
std::vector<std::string> OggPages(const std::string& file)
{
    std::vector<std::string> pages;
    for (size_t at = 0; at + 27 <= file.size() && file.compare(at, 4, "OggS") == 0;) {
        const size_t segments = static_cast<unsigned char>(file[at + 26]);
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments && at + 27 + i < file.size(); ++i)
            size += static_cast<unsigned char>(file[at + 27 + i]);
        pages.push_back(file.substr(at, size));
        at += size;
    }
    return pages;
}

std::int64_t Granule(const std::string& page)
{
    std::uint64_t g = 0;
    for (int i = 7; i >= 0; --i)
        g = g << 8 | static_cast<unsigned char>(page[6 + i]);
    return static_cast<std::int64_t>(g);
}

// Sets a page's sequence number and checksum, as a muxer writes them.
void Seal(std::string& page, std::uint32_t sequence)
{
    for (int i = 0; i < 4; ++i) {
        page[18 + i] = static_cast<char>(sequence >> (8 * i));
        page[22 + i] = 0;
    }
    std::uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        page[22 + i] = static_cast<char>(crc >> (8 * i));
}

// The first audio pages of an oggenc file (after its two header pages) fail their checksum.
void BreakFirstAudioPages(const std::string& path)
{
    std::vector<std::string> pages = OggPages(ReadFileBytes(path));
    ASSERT_GT(pages.size(), 6u);
    ASSERT_GT(Granule(pages[2]), 0);
    std::string out;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i == 2 || i == 3)
            pages[i][22] = static_cast<char>(pages[i][22] ^ 0x5A);
        out += pages[i];
    }
    WriteFileBytes(path, out);
}

// The file cut in the middle of its first audio page.
void CutInFirstAudioPage(const std::string& path)
{
    std::vector<std::string> pages = OggPages(ReadFileBytes(path));
    ASSERT_GT(pages.size(), 3u);
    WriteFileBytes(path, pages[0] + pages[1] + pages[2].substr(0, pages[2].size() / 2));
}

// The page before the last taken out and the last numbered on, as a careless cut leaves
// it: less audio than the last page's granule position says, under a second less, so
// that the length the run checks on its output still passes.
void DropPagesBeforeTheLast(const std::string& path)
{
    std::vector<std::string> pages = OggPages(ReadFileBytes(path));
    ASSERT_GT(pages.size(), 8u);
    const size_t last = pages.size() - 1, from = last - 1;
    const std::int64_t lost = Granule(pages[last - 1]) - Granule(pages[from - 1]);
    ASSERT_GT(lost, 4410);
    ASSERT_LT(lost, 44100 * 6 / 10);
    std::string out;
    for (size_t i = 0; i < from; ++i)
        out += pages[i];
    Seal(pages[last], static_cast<std::uint32_t>(from));
    WriteFileBytes(path, out + pages[last]);
}

// MPEG-1 layer III frames of a file without tags: offset and size of each.
std::vector<std::pair<size_t, size_t>> Mp3Frames(const std::string& file)
{
    static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kRates[4] = {44100, 48000, 32000, 0};
    std::vector<std::pair<size_t, size_t>> frames;
    for (size_t at = 0; at + 4 <= file.size();) {
        const auto* h = reinterpret_cast<const unsigned char*>(file.data() + at);
        const int kbps = kKbps[h[2] >> 4], rate = kRates[(h[2] >> 2) & 3];
        if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFA || kbps == 0 || rate == 0)
            break;
        const size_t size = 144000 * kbps / rate + ((h[2] >> 1) & 1);
        frames.emplace_back(at, size);
        at += size;
    }
    return frames;
}

// Early frames claim more main data than they hold: FFmpeg decodes them, saying only
// "invalid new backstep".
void OverstateEarlyFrames(const std::string& path)
{
    std::string file = ReadFileBytes(path);
    auto frames = Mp3Frames(file);
    ASSERT_GT(frames.size(), 10u);
    for (size_t f = 2; f < 5; ++f) {
        // part2_3_length of the first granule's first channel: 12 bits from bit 20 of the side information
        const size_t bit = (frames[f].first + 4) * 8 + 20;
        for (size_t i = 0; i < 12; ++i)
            file[(bit + i) / 8] = static_cast<char>(file[(bit + i) / 8] | 0x80 >> ((bit + i) % 8));
    }
    WriteFileBytes(path, file);
}

// The Info frame counts 20 frames more than the file holds (half a second).
void OvercountFrames(const std::string& path)
{
    std::string file = ReadFileBytes(path);
    const size_t tag = 4 + 32;  // after the first frame's header and stereo side information
    ASSERT_TRUE(file.compare(tag, 4, "Info") == 0 || file.compare(tag, 4, "Xing") == 0);
    ASSERT_TRUE(file[tag + 7] & 1);  // the frame count is there
    std::uint32_t count = 0;
    for (int i = 0; i < 4; ++i)
        count = count << 8 | static_cast<unsigned char>(file[tag + 8 + i]);
    count += 20;
    for (int i = 0; i < 4; ++i)
        file[tag + 8 + i] = static_cast<char>(count >> (8 * (3 - i)));
    WriteFileBytes(path, file);
}

}  // namespace

// Each damaged source is named in what the run says, with the decoder's error; it stays
// although sources are to be deleted, and its output holds what it gave.
TEST(FaultRun, ADamagedSourceIsNamedWithTheDecodersError)
{
    CVerbHome home;
    ASSERT_TRUE(MakeSineWav(home.File("a.wav"), 6.0));
    std::filesystem::create_directories(home.File("out"));
    const struct {
        const char* name;
        std::string make;  // shell command from a.wav to the file
        const char* said;
    } cases[] = {
        {"d.flac", "flac -s -f -o d.flac a.wav", "Decoding error ("},
        {"d.m4a", "ffmpeg -nostdin -v error -y -i a.wav -c:a aac d.m4a", "Decoding error ("},
        {"d.mp3", "lame --quiet -b 128 a.wav d.mp3", "Decoding error ("},
        {"d.ogg", "oggenc -Q -o d.ogg a.wav", "Decoding error ("},
        {"d.ape", "", "Decompression error"},
    };
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(4, home.File("d")));
    ASSERT_EQ(home.Run("convert|" + home.File("a.wav") + "|"), 0);  // the APE source, by our own writer
    std::filesystem::rename(home.File("d/a.ape"), home.File("d.ape"));
    WriteFileBytes(home.SettingsFile(),
                   std::string("[Preference]\nDeleteSourceFile=1\nDelToRecyclebin=0\n") +
                       CVerbHome::TargetSettings(0, home.File("out")));
    for (const auto& c : cases) {
        if (!c.make.empty()) {
            ASSERT_EQ(RunCommand("cd " + ShellQuote(home.Path()) + " && " + c.make), 0) << c.name;
        }
        Damage(home.File(c.name));
        std::string out;
        home.Run("convert|" + home.File(c.name) + "|", &out);
        EXPECT_TRUE(Has(out, home.File(c.name) + ": " + c.said)) << c.name << "\n" << out;
        EXPECT_TRUE(Has(out, "the damaged source is kept.")) << c.name << "\n" << out;
        EXPECT_TRUE(std::filesystem::exists(home.File(c.name))) << c.name;
        EXPECT_GT(ProbeMs(home.File("out/d.wav")), 0) << c.name;
        std::filesystem::remove(home.File("out/d.wav"));
    }
}

// Damage the decoders pass over without failing: pages at the start that fail their
// checksum (the first seconds are lost), a file cut inside its first audio page, a
// stream shorter than its last page or its Info frame says, frames FFmpeg decodes
// with a logged complaint. Each is named and stays, and its output stands; each gives
// what its reader measured of it, so each job counts converted.
TEST(FaultRun, DamageTheDecodersStepOverIsSeenAndKept)
{
    CVerbHome home;
    ASSERT_TRUE(MakeSineWav(home.File("a.wav"), 20.0));
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i 'aevalsrc=0.4*(random(0)*2-1)|0.4*(random(1)*2-1):d=8' " +
                         ShellQuote(home.File("noise.wav"))),
              0);
    std::filesystem::create_directories(home.File("out"));
    WriteFileBytes(home.SettingsFile(), std::string("[Preference]\nDeleteSourceFile=1\nDelToRecyclebin=0\n") +
                                            CVerbHome::TargetSettings(0, home.File("out")));
    const struct {
        const char* name;
        std::string make;  // shell command in the home folder
        void (*damage)(const std::string&);
        const char* said;
        int exit;  // 1: more than a second short of the length the reader measured
    } cases[] = {
        {"crc.ogg", "oggenc -Q -o crc.ogg a.wav", BreakFirstAudioPages, "Decoding error (damaged pages", 0},
        {"cut.ogg", "oggenc -Q -o cut.ogg a.wav", CutInFirstAudioPage, "Decoding error (the file ends inside a page)", 0},
        {"short.ogg", "oggenc -Q -o short.ogg noise.wav", DropPagesBeforeTheLast, "its headers announce", 0},
        {"backstep.mp3", "lame --quiet -b 128 a.wav backstep.mp3", OverstateEarlyFrames, "invalid new backstep", 0},
        {"count.mp3", "lame --quiet -b 128 a.wav count.mp3", OvercountFrames, "its header announces", 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(RunCommand("cd " + ShellQuote(home.Path()) + " && " + c.make), 0) << c.name;
        c.damage(home.File(c.name));
        std::string out;
        EXPECT_EQ(home.Run("convert|" + home.File(c.name) + "|", &out), c.exit) << c.name << "\n" << out;
        EXPECT_TRUE(Has(out, home.File(c.name) + ": ")) << c.name << "\n" << out;
        EXPECT_TRUE(Has(out, c.said)) << c.name << "\n" << out;
        EXPECT_TRUE(std::filesystem::exists(home.File(c.name))) << c.name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.File("out")), {}), 1) << c.name;
        for (const auto& e : std::filesystem::directory_iterator(home.File("out")))
            std::filesystem::remove(e.path());
    }
}

// A disk that fills up: the job fails with the system's reason, named by its target; the
// unfinished file goes and the run says so, for every target whose write fails there.
TEST(FaultRun, AFullDiskFailsTheJobWithItsReason)
{
    CSmallDisk disk(200 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "a small disk cannot be mounted here";
    CVerbHome home;
    ASSERT_TRUE(MakeSineWav(home.File("a.wav"), 40.0));
    const struct {
        int type;
        const char* ext;
        const char* said;
    } cases[] = {{0, "wav", "mmioWrite Failed. No space left on device"},
                 {3, "ogg", "Write Ogg failed. No space left on device"},
                 {4, "ape", "No space left on device"}};
    for (const auto& c : cases) {
        WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(c.type, disk.Path()));
        std::string out;
        EXPECT_NE(home.Run("convert|" + home.File("a.wav") + "|", &out), 0) << c.ext << "\n" << out;
        EXPECT_TRUE(Has(out, c.said)) << c.ext << "\n" << out;
        // Named by the target, not by the hidden name it was written under.
        EXPECT_TRUE(Has(out, " - " + disk.Path() + "/a." + c.ext + "\n")) << c.ext << "\n" << out;
        EXPECT_FALSE(Has(out, ".tunemill-")) << c.ext << "\n" << out;
        EXPECT_TRUE(Has(out, "was removed.")) << c.ext << "\n" << out;
        EXPECT_TRUE(std::filesystem::is_empty(disk.Path())) << c.ext;
    }
}

// The target folder deleted while its output is written: the job fails at once with
// the reason, instead of encoding the rest of the source into a file nobody can reach.
TEST(FaultRun, ATargetFolderRemovedMidRunFailsTheJob)
{
    CVerbHome home;
    ASSERT_TRUE(MakeSineWav(home.File("long.wav"), 300.0, 22050, 1));
    std::filesystem::create_directories(home.File("out"));
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(1, home.File("out")));
    // Removes the folder as soon as the output is being written into it, unnamed (a
    // process holds "<folder>/#<inode>") or under a hidden name (bounded, in case it never is).
    const std::string out_ = ShellQuote(home.File("out"));
    const std::string writing = "ls -l /proc/[0-9]*/fd/ 2>/dev/null | grep -qF " + ShellQuote(home.File("out") + "/#");
    const std::string remover = "( for i in $(seq 3000); do { [ -n \"$(ls -A " + out_ + ")\" ] || " + writing +
                                "; } && break; sleep 0.01; done; rm -rf " + out_ + " ) >/dev/null 2>&1 & ";
    std::string out;
    EXPECT_NE(home.Run("convert|" + home.File("long.wav") + "|", &out, remover), 0) << out;
    EXPECT_TRUE(Has(out, "No such file or directory")) << out;
    EXPECT_FALSE(Has(out, "Completed")) << out;
}

// Names are bytes: a target folder and a source whose names are not UTF-8 are used as
// they are; no look-alike folder appears.
TEST(FaultRun, NamesThatAreNotUtf8AreKeptAsTheyAre)
{
    CVerbHome home;
    const std::string folder = home.File("caf\xe9");
    const std::string source = home.File("song\xff.wav");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(MakeSineWav(source, 0.5));
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(3, folder));
    std::string out;
    EXPECT_EQ(home.Run("convert|" + source + "|", &out), 0) << out;
    EXPECT_NEAR(ProbeMs(folder + "/song\xff.ogg"), 500, 30);
    for (const auto& e : std::filesystem::directory_iterator(home.Path()))
        EXPECT_EQ(e.path().filename().string().find("\xef\xbf\xbd"), std::string::npos) << e.path();
    EXPECT_EQ(ReadFileBytes(home.SettingsFile()), CVerbHome::TargetSettings(3, folder));
}

// FFmpeg's warnings (a short MP3 is "detected only with low score") stay off stderr.
TEST(FaultRun, FfmpegWarningsStayOffStandardError)
{
    CVerbHome home;
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i sine=d=0.1 -c:a libmp3lame -write_xing 0 -id3v2_version 0 " +
                         ShellQuote(home.File("short.mp3"))),
              0);
    std::string probe;
    RunCommand("ffprobe -v warning " + ShellQuote(home.File("short.mp3")) + " 2>&1", &probe);
    ASSERT_TRUE(Has(probe, "low score")) << "the file no longer shows the warning: " << probe;
    std::filesystem::create_directories(home.File("out"));
    WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(0, home.File("out")));
    std::string out;
    EXPECT_EQ(home.Run("convert|" + home.File("short.mp3") + "|", &out), 0) << out;
    EXPECT_FALSE(Has(out, "low score")) << out;
    EXPECT_FALSE(Has(out, "[mp3 @")) << out;
}

// FLAC files of every width the everyday tools make, to each target: the output holds
// the whole source (32-bit FLAC, which flac 1.4 makes of a 32-bit WAV, once gave an
// empty MP3). The WAV target holds the source's samples.
TEST(FaultRun, FlacOfEveryWidthConverts)
{
    CVerbHome home;
    const std::string src = home.File("src");
    std::filesystem::create_directories(src);
    const std::string wav32 = src + "/w32.wav", wav24 = src + "/w24.wav";
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 " + ShellQuote(wav32) + " synth 2 sine 300 && sox -n -r 44100 -c 2 -b 24 " +
                         ShellQuote(wav24) + " synth 2 sine 300"),
              0);
    const struct {
        const char* name;
        std::string make;
        std::string samples;  // the WAV it was made of
    } sources[] = {
        {"flac32", "flac -s -o " + ShellQuote(src + "/flac32.flac") + " " + ShellQuote(wav32), wav32},
        {"flac24", "flac -s -o " + ShellQuote(src + "/flac24.flac") + " " + ShellQuote(wav24), wav24},
        {"ffs32", "ffmpeg -nostdin -v error -i " + ShellQuote(wav32) + " -sample_fmt s32 " + ShellQuote(src + "/ffs32.flac"), wav32},
    };
    std::string argument = "convert|";
    for (const auto& s : sources) {
        ASSERT_EQ(RunCommand(s.make + " 2>/dev/null"), 0) << s.name;
        argument += src + "/" + s.name + ".flac|";
    }
    const struct {
        int type;
        const char* ext;
    } targets[] = {{1, "mp3"}, {3, "ogg"}, {0, "wav"}};
    for (const auto& t : targets) {
        const std::string out = home.File(std::string("out-") + t.ext);
        WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(t.type, out));
        std::string said;
        EXPECT_EQ(home.Run(argument, &said), 0) << t.ext << ": " << said;
        for (const auto& s : sources) {
            SCOPED_TRACE(std::string(s.name) + " to " + t.ext);
            const std::string file = out + "/" + s.name + "." + t.ext;
            EXPECT_NEAR(ProbeMs(file), 2000, 100) << said;
            if (t.type != 0)
                continue;
            const std::string got = DecodeS16(file), want = DecodeS16(s.samples);
            ASSERT_EQ(got.size(), want.size());
            int worst = 0;
            for (size_t i = 0; i + 1 < got.size(); i += 2) {
                auto at = [](const std::string& b, size_t j) {
                    return static_cast<std::int16_t>(static_cast<unsigned char>(b[j]) | (static_cast<unsigned char>(b[j + 1]) << 8));
                };
                worst = std::max(worst, std::abs(at(got, i) - at(want, i)));
            }
            EXPECT_LE(worst, 1);
        }
    }
}
