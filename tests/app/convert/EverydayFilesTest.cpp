// Files as everyday tools make them (ffmpeg, sox, flac, wavpack, mpcenc, lame, mp3splt,
// mp3wrap, oggenc), whole and damaged, converted to WAV by the real program with its
// sources to be deleted. A whole file converts clean and goes; a damaged one gives all
// it decodes under its target's name, is named in one line, and stays; its job fails
// only when more than a second of what it announces is missing.
#include "tests/app/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

enum class Outcome {
    Clean,             // exit 0, no damage line, source deleted
    DamagedConverted,  // exit 0, damage line, source kept
    DamagedFailed,     // exit 1, the length report and the damage line, source kept
};

struct EVERYDAY_FILE {
    const char* name;    // the source, made in the test folder
    const char* make;    // shell command that makes it; base.wav is 10 s of 44.1 kHz stereo
    std::string damage;  // shell command run on it afterwards ($F names it); empty for none
    Outcome outcome;
    std::int64_t frames;     // sample frames the output holds; kAsFfmpegDecodes: what ffmpeg
                             // decodes from the (stereo) source
    std::int64_t tolerance;  // ... give or take
};

constexpr std::int64_t kAsFfmpegDecodes = -1;

// Bytes of the file changed in place: `count` bytes from `fraction` of its size on,
// each by the Python statement `op` on d[k] ("^=255" flips, "=0" zeroes).
std::string Change(double fraction, int count, const std::string& op)
{
    return "python3 -c \"import sys; p=sys.argv[1]; d=bytearray(open(p,'rb').read()); i=int(len(d)*" +
           std::to_string(fraction) + ")\nfor k in range(i, i+" + std::to_string(count) + "): d[k]" + op +
           "\nopen(p,'wb').write(d)\" \"$F\"";
}

// 4 KB of zeros from the first data packet of an ASF file on (after the data object's
// own 50 bytes).
const char kZeroAfterAsfHeader[] =
    "python3 -c \"import sys; p=sys.argv[1]; d=bytearray(open(p,'rb').read()); "
    "i=d.find(bytes.fromhex('3626b2758e66cf11a6d900aa0062ce6c'))+50; d[i:i+4096]=bytes(4096); "
    "open(p,'wb').write(d)\" \"$F\"";

// The last Ogg page taken away: no page ends the stream.
const char kDropLastPage[] =
    "python3 -c \"import sys; p=sys.argv[1]; d=open(p,'rb').read(); open(p,'wb').write(d[:d.rfind(b'OggS')])\" \"$F\"";

// The file cut to `percent` of its size.
std::string CutTo(int percent)
{
    return "truncate -s $(( $(stat -c %s \"$F\") * " + std::to_string(percent) + " / 100 )) \"$F\"";
}

// Sample frames of an audio file, as ffprobe counts them; -1 when it cannot.
std::int64_t ProbeFrames(const std::string& path)
{
    std::string out;
    if (RunCommand("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " + ShellQuote(path), &out) != 0 ||
        out.empty())
        return -1;
    return std::strtoll(out.c_str(), nullptr, 10);
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace

TEST(EverydayFiles, EachGivesAllItHoldsAndADamagedSourceStays)
{
    const std::string flipped = Change(0.5, 3, "^=255"), zeroed = Change(0.5, 100, "=0");
    const EVERYDAY_FILE files[] = {
        {"plain.wav", "cp base.wav plain.wav", "", Outcome::Clean, 441000, 0},
        {"pipe.wav", "ffmpeg -v error -i base.wav -f wav - > pipe.wav", "", Outcome::Clean, 441000, 0},
        {"riff0.wav", "cp base.wav riff0.wav", "printf '\\0\\0\\0\\0' | dd of=\"$F\" bs=1 seek=4 conv=notrunc status=none",
         Outcome::Clean, 441000, 0},
        {"whole16.flac", "flac -s -o whole16.flac base.wav", "", Outcome::Clean, 441000, 0},
        {"whole24.flac", "sox base.wav -b 24 b24.wav && flac -s -o whole24.flac b24.wav", "", Outcome::Clean, 441000, 0},
        {"whole.wv", "wavpack -q -y base.wav -o whole.wv", "", Outcome::Clean, 441000, 0},
        // Musepack's last frame is whole: FFmpeg decodes 384 frames of 1152 samples.
        {"whole.mpc", "mpcenc --silent base.wav whole.mpc", "", Outcome::Clean, 442368, 0},
        {"whole.wma", "ffmpeg -v error -i base.wav -c:a wmav2 whole.wma", "", Outcome::Clean, 441000, 2048},
        // An MP3 piece whose header counts its own frame, and MP3s with bytes that are no
        // audio frames between or after their frames.
        {"splt_2.mp3", "lame --quiet base.wav whole.mp3 && mp3splt -q -o splt_@n whole.mp3 0.00 0.04.50 EOF", "",
         Outcome::Clean, kAsFfmpegDecodes, 2},
        {"joined.mp3", "lame --quiet --add-id3v2 --tt One base.wav a.mp3 && lame --quiet --add-id3v2 --tt Two "
         "base.wav b.mp3 && cat a.mp3 b.mp3 > joined.mp3", "", Outcome::Clean, kAsFfmpegDecodes, 2},
        {"wrap_MP3WRAP.mp3", "lame --quiet base.wav a.mp3 && lame --quiet base.wav b.mp3 && mp3wrap wrap.mp3 a.mp3 b.mp3",
         "", Outcome::Clean, kAsFfmpegDecodes, 2},
        {"zeros.mp3", "lame --quiet base.wav zeros.mp3 && head -c 1024 /dev/zero >> zeros.mp3", "", Outcome::Clean,
         kAsFfmpegDecodes, 2},
        // Chained Ogg Vorbis: every link, in the first link's channels and rate.
        {"short-first.ogg", "sox base.wav s01.wav trim 0 0.1 && oggenc -Q --serial 11 -o s01.ogg s01.wav && "
         "oggenc -Q --serial 12 -o s.ogg base.wav && cat s01.ogg s.ogg > short-first.ogg", "", Outcome::Clean,
         445410, 0},
        {"mono-stereo.ogg", "sox base.wav -c 1 m.wav && oggenc -Q --serial 13 -o m.ogg m.wav && "
         "oggenc -Q --serial 12 -o s.ogg base.wav && cat m.ogg s.ogg > mono-stereo.ogg", "", Outcome::Clean, 882000, 0},
        {"rates.ogg", "sox base.wav -r 48000 k48.wav && oggenc -Q --serial 14 -o k48.ogg k48.wav && "
         "oggenc -Q --serial 12 -o s.ogg base.wav && cat s.ogg k48.ogg > rates.ogg", "", Outcome::Clean, 882000, 2},

        {"cut1.wav", "cp base.wav cut1.wav", "truncate -s -1 \"$F\"", Outcome::DamagedConverted, 440999, 0},
        {"cut100.wav", "cp base.wav cut100.wav", "truncate -s -100 \"$F\"", Outcome::DamagedConverted, 440975, 0},
        {"cutpercent.wav", "cp base.wav cutpercent.wav", "truncate -s -17640 \"$F\"", Outcome::DamagedConverted, 436590, 0},
        {"flipped16.flac", "flac -s -o flipped16.flac base.wav", flipped, Outcome::DamagedConverted, 437000, 4500},
        {"zeroed24.flac", "sox base.wav -b 24 z24.wav && flac -s -o zeroed24.flac z24.wav", zeroed,
         Outcome::DamagedConverted, 437000, 4500},
        {"flipped.wv", "wavpack -q -y base.wav -o flipped.wv", flipped, Outcome::DamagedConverted, 430000, 11100},
        {"zeroed.wma", "ffmpeg -v error -i base.wav -c:a wmav2 zeroed.wma",
         kZeroAfterAsfHeader, Outcome::DamagedConverted,
         424000, 12000},
        {"page-cut.ogg", "oggenc -Q -o page-cut.ogg base.wav", kDropLastPage, Outcome::DamagedConverted,
         kAsFfmpegDecodes, 0},
        {"cut99.mpc", "mpcenc --silent base.wav cut99.mpc", CutTo(99), Outcome::DamagedConverted, 437000, 4500},

        {"cut40.flac", "flac -s -o long.flac base.wav && ffmpeg -v error -i long.flac -t 4 -c copy cut40.flac", "",
         Outcome::DamagedFailed, 176400, 4608},
        {"half.wav", "cp base.wav half.wav", CutTo(50), Outcome::DamagedFailed, 220500, 20},
        {"cut10.wma", "ffmpeg -v error -i base.wav -c:a wmav2 cut10.wma", CutTo(10), Outcome::DamagedFailed,
         44100, 8000},
        {"cut15.wma", "ffmpeg -v error -i base.wav -c:a wmav2 cut15.wma", CutTo(15), Outcome::DamagedFailed,
         66150, 8000},
        {"cut10.mpc", "mpcenc --silent base.wav cut10.mpc", CutTo(10), Outcome::DamagedFailed, 44100, 8000},
        {"cut50.mpc", "mpcenc --silent base.wav cut50.mpc", CutTo(50), Outcome::DamagedFailed, 220500, 8000},
    };

    CVerbHome home;
    ASSERT_EQ(RunCommand("cd " + ShellQuote(home.Path()) +
                         " && ffmpeg -nostdin -v error -f lavfi -i "
                         "'aevalsrc=0.3*sin(2*PI*440*t)+0.05*(random(0)*2-1)|0.3*sin(2*PI*660*t)+0.05*(random(1)*2-1)"
                         ":s=44100:d=10' -c:a pcm_s16le -bitexact -map_metadata -1 base.wav"),
              0);
    const std::string out = home.File("out");
    std::filesystem::create_directories(out);
    WriteFileBytes(home.SettingsFile(), std::string("[Preference]\nDeleteSourceFile=1\nDelToRecyclebin=0\n") +
                                            CVerbHome::TargetSettings(0, out));
    for (const EVERYDAY_FILE& f : files) {
        SCOPED_TRACE(f.name);
        const std::string source = home.File(f.name);
        ASSERT_EQ(RunCommand("cd " + ShellQuote(home.Path()) + " && " + f.make + " 2>/dev/null"), 0);
        if (!f.damage.empty()) {
            ASSERT_EQ(RunCommand("cd " + ShellQuote(home.Path()) + " && F=" + ShellQuote(source) + " && " + f.damage), 0);
        }
        const std::int64_t frames =
            f.frames == kAsFfmpegDecodes ? static_cast<std::int64_t>(DecodeS16(source).size()) / 4 : f.frames;
        std::string said;
        const int exit = home.Run("convert|" + source + "|", &said);
        const bool damaged = f.outcome != Outcome::Clean;
        EXPECT_EQ(exit, f.outcome == Outcome::DamagedFailed ? 1 : 0) << said;
        EXPECT_EQ(Has(said, source + ": "), damaged) << said;
        EXPECT_EQ(Has(said, "the damaged source is kept."), damaged) << said;
        EXPECT_EQ(Has(said, "does not match the source"), f.outcome == Outcome::DamagedFailed) << said;
        EXPECT_EQ(std::filesystem::exists(source), damaged);
        const std::string target = out + "/" + std::filesystem::path(f.name).stem().string() + ".wav";
        EXPECT_NEAR(ProbeFrames(target), frames, f.tolerance);
        std::filesystem::remove(target);
    }
}
