// The real program converting a small batch of files made by everyday tools, once one
// job at a time and once several at once: the outputs are the same bytes.
#include "tests/app/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;

// Reads a folder into a map from file name to content, so two runs can be compared whatever order
// the directory is listed in. For Ogg the stream serial numbers are taken out first, since they
// may differ between two encodings of the same audio.
std::map<std::string, std::string> FilesIn(const std::string& folder, bool ogg)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string data = ReadFileBytes(entry.path().string());
        files[entry.path().filename().string()] = ogg ? WithoutOggSerials(data) : data;
    }
    return files;
}

}  // namespace

TEST(ParallelRun, OutputsAreTheSameBytesAsOneJobAtATime)
{
    CVerbHome home;
    const std::string src = home.File("src");
    fs::create_directories(src);
    const std::string base = src + "/base.wav";
    // Two mono inputs, a sine and pink noise, are merged into one stereo file of three seconds,
    // from which the six sources are made.
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=330:duration=3:sample_rate=44100 "
                         "-f lavfi -i anoisesrc=duration=3:color=pink:amplitude=0.1:sample_rate=44100 "
                         "-filter_complex amerge=inputs=2 -ac 2 -c:a pcm_s16le " + ShellQuote(base)),
              0);
    const std::string q = ShellQuote(base);
    const struct {
        const char* name;
        std::string make;
    } sources[] = {
        {"a.wav", "ffmpeg -nostdin -v error -i " + q + " -c:a pcm_s24le " + ShellQuote(src + "/a.wav")},
        {"b.mp3", "lame --quiet -b 160 " + q + " " + ShellQuote(src + "/b.mp3")},
        {"c.flac", "flac -s -o " + ShellQuote(src + "/c.flac") + " " + q},
        {"d.ogg", "oggenc -Q -q 3 -o " + ShellQuote(src + "/d.ogg") + " " + q},
        {"e.m4a", "ffmpeg -nostdin -v error -i " + q + " -c:a aac -b:a 128k " + ShellQuote(src + "/e.m4a")},
        {"f.wma", "ffmpeg -nostdin -v error -i " + q + " -c:a wmav2 -b:a 128k " + ShellQuote(src + "/f.wma")},
    };
    // The argument is the verb followed by each path, with a bar after every one, the last
    // included.
    std::string argument = "convert|";
    for (const auto& s : sources) {
        ASSERT_EQ(RunCommand(s.make), 0) << s.name;
        argument += src + "/" + s.name + "|";
    }
    for (int type : {1, 3, 0}) {  // mp3, ogg, wav targets
        SCOPED_TRACE(type);
        std::map<std::string, std::string> outputs[2];
        // Run 0 allows one job and run 1 allows four, fewer than the six sources, so some have to
        // wait for a place.
        for (int run = 0; run < 2; ++run) {
            // Each type and run writes to a folder of its own, and the settings naming it must be
            // written before the program starts.
            const std::string out = home.File("out-" + std::to_string(type) + "-" + std::to_string(run));
            WriteFileBytes(home.SettingsFile(), CVerbHome::TargetSettings(type, out));
            std::string said;
            ASSERT_EQ(home.Run(argument, &said, run == 0 ? "export TUNEMILL_JOBS=1; " : "export TUNEMILL_JOBS=4; "), 0)
                << said;
            outputs[run] = FilesIn(out, type == 3);
            // With equal counts in both runs, looking up the first run's names in the second is
            // enough to catch missing and extra files.
            EXPECT_EQ(outputs[run].size(), std::size(sources));
        }
        for (const auto& [name, data] : outputs[0]) {
            ASSERT_TRUE(outputs[1].count(name)) << name;
            // Compared inside EXPECT_TRUE so that a failure prints the name and not the audio
            // bytes.
            EXPECT_TRUE(outputs[1][name] == data) << name << " differs";
        }
    }
}
