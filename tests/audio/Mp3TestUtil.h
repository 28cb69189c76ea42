// Fixture makers and PCM comparison shared by the MPEG-audio tests.
#pragma once
#include "audio/Music.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace mp3test {

// The system's Python, which carries the Debian mutagen module.
inline std::string Python() { return "/usr/bin/python3"; }

// A stereo (or mono) WAV of two sines made by ffmpeg.
inline std::string MakeWav(const CTempDir& dir, const std::string& name, double seconds, int rate = 44100, int channels = 2)
{
    std::string path = dir.File(name);
    std::string cmd = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=" + std::to_string(rate) +
                      ":duration=" + std::to_string(seconds) + "' -f lavfi -i 'sine=frequency=660:sample_rate=" +
                      std::to_string(rate) + ":duration=" + std::to_string(seconds) +
                      "' -filter_complex amerge=inputs=2 -ac " + std::to_string(channels) + " " + ShellQuote(path);
    if (RunCommand(cmd) != 0)
        return {};
    return path;
}

// Runs lame on a WAV; returns the MP3 path or "" on failure.
inline std::string Lame(const std::string& wav, const std::string& out, const std::string& options)
{
    return RunCommand("lame --quiet " + options + " " + ShellQuote(wav) + " " + ShellQuote(out)) == 0 ? out : "";
}

inline std::string Ffmpeg(const std::string& in, const std::string& out, const std::string& options)
{
    return RunCommand("ffmpeg -v error -y -i " + ShellQuote(in) + " " + options + " " + ShellQuote(out)) == 0 ? out : "";
}

// One value of ffprobe's answer (section "stream" or "format").
inline std::string Probe(const std::string& path, const std::string& section, const std::string& key)
{
    return ProbeAudio(path, "-show_entries " + section + "=" + key + " -of default=noprint_wrappers=1:nokey=1");
}

// Interleaved 16-bit sine PCM.
inline std::string SinePcm(int frames, int rate, int channels, double freq = 440.0)
{
    std::string pcm(static_cast<size_t>(frames) * channels * 2, '\0');
    auto* s = reinterpret_cast<std::int16_t*>(pcm.data());
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * channels + c] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * freq * (c + 1) * i / rate));
    return pcm;
}

struct PcmMatch {
    int shiftFrames = 0;  // b = a shifted by this many frames
    int maxDiff = 1 << 30;
    size_t overlapFrames = 0;
};

// Finds the frame offset (within maxShift) at which two 16-bit PCM streams agree best,
// and how far apart their samples are there.
inline PcmMatch ComparePcm(const std::string& a, const std::string& b, int channels, int maxShift)
{
    const auto* x = reinterpret_cast<const std::int16_t*>(a.data());
    const auto* y = reinterpret_cast<const std::int16_t*>(b.data());
    const long na = static_cast<long>(a.size() / 2 / channels), nb = static_cast<long>(b.size() / 2 / channels);
    auto diffAt = [&](int shift, long limit) {
        long from = std::max(0L, -static_cast<long>(shift)), to = std::min(na, nb - shift);
        if (limit > 0)
            to = std::min(to, from + limit);
        int worst = 0;
        for (long i = from; i < to; ++i)
            for (int c = 0; c < channels; ++c)
                worst = std::max(worst, std::abs(x[i * channels + c] - y[(i + shift) * channels + c]));
        return std::make_pair(worst, to > from ? static_cast<size_t>(to - from) : 0u);
    };
    PcmMatch best;
    auto consider = [&](int shift) {
        auto [d, n] = diffAt(shift, 4096);
        if (n > 0 && d < best.maxDiff) {
            best.maxDiff = d;
            best.shiftFrames = shift;
        }
    };
    consider(0);
    for (int s = 1; s <= maxShift && best.maxDiff > 0; ++s) {
        consider(s);
        consider(-s);
    }
    auto [d, n] = diffAt(best.shiftFrames, 0);
    best.maxDiff = d;
    best.overlapFrames = n;
    return best;
}

}  // namespace mp3test
