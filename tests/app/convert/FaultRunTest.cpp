// The real program under faults, run as a script runs it: a damaged source, a full
// disk, a target folder removed under a run, names that are not UTF-8, and FFmpeg's own
// chatter on standard error.
#include "tests/app/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace

// Each damaged source is named in what the run says, with the decoder's error; its job
// fails, so the source stays although sources are to be deleted, and no output is left.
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
        EXPECT_NE(home.Run("convert|" + home.File(c.name) + "|", &out), 0) << c.name << "\n" << out;
        EXPECT_TRUE(Has(out, c.said)) << c.name << "\n" << out;
        EXPECT_TRUE(Has(out, " - " + home.File(c.name))) << c.name << "\n" << out;
        EXPECT_FALSE(Has(out, "Completed")) << c.name << "\n" << out;
        EXPECT_TRUE(std::filesystem::exists(home.File(c.name))) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(home.File("out"))) << c.name;
    }
}

// A disk that fills up: the job fails with the system's reason, the unfinished file goes
// and the run says so, for every target whose write fails there.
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
