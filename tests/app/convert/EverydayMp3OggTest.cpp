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

}  // namespace

TEST(EverydayMp3Ogg, CompleteFilesConvertWholeAndDamagedOnesStay)
{
    CVerbHome home;
    const std::string dir = home.Path();
    auto sh = [&](const std::string& command) {
        return RunCommand("cd " + ShellQuote(dir) + " && (" + command + ") >/dev/null 2>&1");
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
        const char* make;     // shell command in the home folder
        bool damaged;
        std::int64_t frames;  // of a clean one's output; kByFfmpeg: as many as ffmpeg decodes from the source
        int channels;
    } cases[] = {
        {"splt_2.mp3", "mp3splt -q -o splt_@n whole.mp3 0.00 0.01.50 EOF", false, kByFfmpeg, 2},
        {"joined.mp3", "cat a.mp3 b.mp3 > joined.mp3", false, kByFfmpeg, 2},
        {"wrap_MP3WRAP.mp3", "mp3wrap wrap.mp3 a.mp3 b.mp3", false, kByFfmpeg, 2},
        {"zeros.mp3", "cp whole.mp3 zeros.mp3 && head -c 1024 /dev/zero >> zeros.mp3", false, 3 * 44100, 2},
        {"short-first.ogg", "cat s01.ogg s3.ogg > short-first.ogg", false, 4410 + 3 * 44100, 2},
        {"mono-stereo.ogg", "cat m2.ogg s3.ogg > mono-stereo.ogg", false, 5 * 44100, 1},
        {"rates.ogg", "cat s3.ogg k48.ogg > rates.ogg", false, 5 * 44100, 2},
        // Its last page gone: no page ends the stream.
        {"page-cut.ogg", "head -c $(( $(grep -abo OggS s3.ogg | tail -1 | cut -d: -f1) )) s3.ogg > page-cut.ogg", true, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(sh(c.make), 0);
        const std::string source = home.File(c.file);
        const std::int64_t expected = c.frames == kByFfmpeg ? Frames(source, c.channels) : c.frames;
        std::string out;
        const int exit = home.Run("convert|" + source + "|", &out);
        const std::string output = home.File("out/" + std::filesystem::path(c.file).stem().string() + ".wav");
        if (c.damaged) {
            EXPECT_NE(exit, 0) << out;
            EXPECT_TRUE(Has(out, "the file is probably damaged. - " + source)) << out;
            EXPECT_TRUE(std::filesystem::exists(source));
        } else {
            EXPECT_EQ(exit, 0) << out;
            EXPECT_FALSE(Has(out, "damaged")) << out;
            EXPECT_FALSE(std::filesystem::exists(source));
            EXPECT_NEAR(Frames(output, c.channels), expected, 2);  // a rate converted may end a frame either way
        }
        std::filesystem::remove(output);
    }
}
