// MP3 and Ogg Vorbis files as everyday tools leave them, through the real program with
// sources to be deleted: complete ones convert to all they hold and their source goes;
// a damaged one is said to be so and its source stays.
#include "tests/app/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

namespace {

bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

std::int64_t Frames(const std::string& wav, int channels)
{
    return static_cast<std::int64_t>(DecodeS16(wav).size()) / (2 * channels);
}

// The file's last page taken away: no page ends its stream.
void DropLastPage(const std::string& path)
{
    const std::string file = ReadFileBytes(path);
    const size_t last = file.rfind("OggS");
    ASSERT_NE(last, std::string::npos);
    ASSERT_GT(last, 0u);
    WriteFileBytes(path, file.substr(0, last));
}

enum class Expect { Clean, Damaged };

}  // namespace

TEST(EverydayMp3Ogg, CompleteFilesConvertWholeAndDamagedOnesStay)
{
    CVerbHome home;
    auto sh = [&](const std::string& command) {
        return RunCommand("cd " + ShellQuote(home.Path()) + " && (" + command + ") >/dev/null 2>&1");
    };
    ASSERT_TRUE(MakeSineWav(home.File("s3.wav"), 3.0));
    ASSERT_TRUE(MakeSineWav(home.File("s01.wav"), 0.1));
    ASSERT_TRUE(MakeSineWav(home.File("m2.wav"), 2.0, 44100, 1));
    ASSERT_TRUE(MakeSineWav(home.File("k48.wav"), 2.0, 48000, 2));
    ASSERT_EQ(sh("lame --quiet -b 128 s3.wav whole.mp3 && lame --quiet --add-id3v2 --tt One s3.wav a.mp3 &&"
                 " lame --quiet --add-id3v2 --tt Two s3.wav b.mp3 && oggenc -Q --serial 11 -o s01.ogg s01.wav &&"
                 " oggenc -Q --serial 12 -o s3.ogg s3.wav && oggenc -Q --serial 13 -o m2.ogg m2.wav &&"
                 " oggenc -Q --serial 14 -o k48.ogg k48.wav"),
              0);
    std::filesystem::create_directories(home.File("out"));
    WriteFileBytes(home.SettingsFile(), std::string("[Preference]\nDeleteSourceFile=1\nDelToRecyclebin=0\n") +
                                            CVerbHome::TargetSettings(0, home.File("out")));
    constexpr std::int64_t kByFfmpeg = -1;
    const struct {
        const char* file;
        const char* make;                     // shell command in the home folder
        void (*damage)(const std::string&);  // then done to the file, if any
        Expect expected;
        std::int64_t frames;  // of the output; kByFfmpeg: as many as ffmpeg decodes from the source
        bool sourceKept;
        int channels;
    } cases[] = {
        {"splt_2.mp3", "mp3splt -q -o splt_@n whole.mp3 0.00 0.01.50 EOF", nullptr, Expect::Clean, kByFfmpeg, false, 2},
        {"joined.mp3", "cat a.mp3 b.mp3 > joined.mp3", nullptr, Expect::Clean, kByFfmpeg, false, 2},
        {"wrap_MP3WRAP.mp3", "mp3wrap wrap.mp3 a.mp3 b.mp3", nullptr, Expect::Clean, kByFfmpeg, false, 2},
        {"zeros.mp3", "cp whole.mp3 zeros.mp3 && head -c 1024 /dev/zero >> zeros.mp3", nullptr, Expect::Clean,
         3 * 44100, false, 2},
        {"short-first.ogg", "cat s01.ogg s3.ogg > short-first.ogg", nullptr, Expect::Clean, 4410 + 3 * 44100, false, 2},
        {"mono-stereo.ogg", "cat m2.ogg s3.ogg > mono-stereo.ogg", nullptr, Expect::Clean, 5 * 44100, false, 1},
        {"rates.ogg", "cat s3.ogg k48.ogg > rates.ogg", nullptr, Expect::Clean, 5 * 44100, false, 2},
        {"page-cut.ogg", "cp s3.ogg page-cut.ogg", DropLastPage, Expect::Damaged, kByFfmpeg, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(sh(c.make), 0);
        const std::string source = home.File(c.file);
        if (c.damage)
            c.damage(source);
        const std::int64_t frames = c.frames == kByFfmpeg ? Frames(source, c.channels) : c.frames;
        std::string out;
        const int exit = home.Run("convert|" + source + "|", &out);
        EXPECT_EQ(Has(out, "the file is probably damaged. - " + source), c.expected == Expect::Damaged) << out;
        if (c.expected == Expect::Clean) {
            EXPECT_EQ(exit, 0) << out;
        }
        EXPECT_EQ(std::filesystem::exists(source), c.sourceKept);
        // Whether a damaged source's output stands is the run's rule; where it does, it
        // holds what the source decodes to.
        const std::string output = home.File("out/" + std::filesystem::path(c.file).stem().string() + ".wav");
        if (c.expected == Expect::Clean || std::filesystem::exists(output)) {
            EXPECT_NEAR(Frames(output, c.channels), frames, 2);  // a rate converted may end a frame either way
        }
        std::filesystem::remove(output);
    }
}
