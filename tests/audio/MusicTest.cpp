/*
 * Checks the base-class services that readers and writers share: byte totals and progress
 * messages, the finished message, error text, start offsets and sample-width conversion. A
 * CCaptureWriter keeps what it is given and a CRecordingTarget records posted messages, so a test
 * sets the format and notify window, calls InitWriter to work out the expected total, and then
 * feeds blocks. The conversion tests use one object as reader and another as writer, because the
 * bytes of a split sample stay with the reader between calls.
 */
#include "audio/Music.h"
#include "platform/core/Window.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

// Bytes of the "data" chunk of a RIFF WAVE file.
std::string WavData(const std::string& file)
{
    std::string b = ReadFileBytes(file);
    // The first 12 bytes are the RIFF tag, the file size and the WAVE tag.
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        std::uint32_t size;
        std::memcpy(&size, b.data() + pos + 4, 4);
        if (b.compare(pos, 4, "data") == 0)
            return b.substr(pos + 8, size);
        // Chunks are padded to an even length, so one of 5 bytes moves the position on by 8 + 5 +
        // 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return {};
}

MUSIC_FORMAT Format(int rate, int channels, int bits, std::int64_t lengthMs)
{
    MUSIC_FORMAT f;
    f.nSampleRate = rate;
    f.nChannels = channels;
    f.nBitsPerSample = bits;
    f.llLengthMs = f.llConvertMs = lengthMs;
    return f;
}

}  // namespace

TEST(Music, ProgressPostsWhenItGrowsAndRefusesAtTheExpectedTotal)
{
    CRecordingTarget target;
    CCaptureWriter w;
    // 1,000 bytes expected: 8-bit mono at 1,000 Hz for 1,000 ms.
    w.m_music.format = Format(1000, 1, 8, 1000);
    w.m_hNotifyWnd = target.Handle();
    w.InitWriter();
    EXPECT_EQ(w.m_llTotal, 1000);
    char block[600] = {};
    EXPECT_TRUE(w.WriteSamples(block, 600));
    EXPECT_TRUE(w.WriteSamples(block, 0));  // no growth, no post
    // 600 + 600 passes the expected 1,000, so the block is refused, yet its progress of 1,200 is
    // still posted.
    EXPECT_FALSE(w.WriteSamples(block, 600));
    auto msgs = target.Messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].message, WM_MUSIC_PROGRESS);
    EXPECT_EQ(msgs[0].wParam, 600u);
    EXPECT_EQ(msgs[1].wParam, 1200u);

    // Without a notify window, or with nothing expected, a writer never refuses or posts.
    CCaptureWriter quiet;
    quiet.m_music.format = Format(1000, 1, 8, 1000);
    quiet.InitWriter();
    EXPECT_TRUE(quiet.WriteSamples(block, 600));
    EXPECT_TRUE(quiet.WriteSamples(block, 600));
    CCaptureWriter empty;
    empty.m_music.format = Format(1000, 1, 8, 0);
    empty.m_hNotifyWnd = target.Handle();
    empty.InitWriter();
    EXPECT_TRUE(empty.WriteSamples(block, 600));
    EXPECT_EQ(target.Messages().size(), 2u);
}

// A header may claim any length: the expected total saturates instead of overflowing,
// and such a writer takes data and posts nothing.
TEST(Music, HugeClaimedLengthsSaturate)
{
    CRecordingTarget target;
    CCaptureWriter w;
    w.m_hNotifyWnd = target.Handle();
    // This format takes 1,536 bytes per millisecond, so a length of INT64_MAX / 1000 ms no longer
    // fits in 64 bits.
    w.m_music.format = Format(48000, 8, 32, INT64_MAX / 1000);
    w.m_music.format.llStartMs = INT64_MAX / 2;
    w.InitWriter();
    EXPECT_EQ(w.m_llTotal, INT64_MAX);
    EXPECT_EQ(w.GetStartOffsetBytes(), INT64_MAX);
    char block[4096] = {};
    EXPECT_TRUE(w.WriteSamples(block, sizeof block));
    EXPECT_EQ(target.Messages().size(), 0u);

    w.m_music.format = Format(48000, 8, 32, INT64_MIN / 1000);
    w.m_music.format.llStartMs = INT64_MIN / 2;
    w.InitWriter();
    EXPECT_EQ(w.m_llTotal, INT64_MIN);
    EXPECT_EQ(w.GetStartOffsetBytes(), INT64_MIN);
    EXPECT_TRUE(w.WriteSamples(block, sizeof block));
    EXPECT_EQ(target.Messages().size(), 0u);
}

TEST(Music, FinishedIsPostedOncePerCloseAndErrorsNameThePath)
{
    CReportCatcher ui;
    CRecordingTarget target;
    CCaptureWriter w;
    w.m_hNotifyWnd = target.Handle();
    w.m_bFinalize = false;
    w.CloseWriter();
    w.m_bFinalize = true;
    w.CloseWriter();
    // Each close posts, whether or not it finalizes the output.
    EXPECT_EQ(target.Count(WM_MUSIC_FINISHED), 2);
    w.ShowMusicError("mmioWrite Failed.");
    EXPECT_EQ(ui.Boxes(), std::vector<std::string>{"mmioWrite Failed. - capture"});
    EXPECT_EQ(ui.Flashes(), 1);
}

TEST(Music, HasTagIgnoresThePictureAndStartOffsetIsExact)
{
    CCaptureWriter w;
    w.m_music.tag.bHasPic = true;
    w.m_music.tag.nPicSize = 10;
    EXPECT_FALSE(w.HasTag());
    w.m_music.tag.strYear = "1999";
    EXPECT_TRUE(w.HasTag());

    // 1,003 ms at 176,400 bytes/s is 176,929.2 bytes, cut to 176,929, which is no multiple of the
    // 4-byte frame.
    w.m_music.format = Format(44100, 2, 16, 5000);
    w.m_music.format.llStartMs = 1003;
    EXPECT_EQ(w.GetStartOffsetBytes(), 176929);  // not cut to a frame here
}

TEST(Music, NarrowingMatchesFfmpegEvenAcrossOddBlocks)
{
    CTempDir tmp;
    std::string src = tmp.File("n24.wav");
    ASSERT_EQ(RunCommand("ffmpeg -v error -f lavfi -i anoisesrc=d=0.5:c=white:a=0.7:r=44100 -ac 2 "
                         "-c:a pcm_s24le -bitexact " + ShellQuote(src)),
              0);
    std::string pcm24 = WavData(src);
    ASSERT_GT(pcm24.size(), 1000u);
    std::string expected = DecodeS16(src);

    CCaptureWriter w;
    CCaptureWriter reader;  // any CMusic can convert; its carry buffer is what matters
    // Blocks of 1, 7 and 5 bytes split 3-byte samples; the reader has to carry the rest into the
    // next call.
    size_t sizes[] = {1, 7, 1000, 5, 32768, 2};
    size_t pos = 0, k = 0;
    while (pos < pcm24.size()) {
        size_t n = std::min(sizes[k++ % 6], pcm24.size() - pos);
        ASSERT_TRUE(reader.ConvertAndWrite(pcm24.data() + pos, static_cast<int>(n), &w, 24, 16));
        pos += n;
    }
    // Three bytes in give two out; a sample lost at a block edge would show here.
    EXPECT_EQ(w.Data().size(), pcm24.size() / 3 * 2);
    EXPECT_TRUE(w.Data() == expected) << "24-bit to 16-bit differs from ffmpeg";
}

TEST(Music, WideningEightBitKeepsSilenceSilent)
{
    CCaptureWriter w, reader;
    // Unsigned 8-bit silence is 128, so a sample v becomes (v - 128) * 256: 0 gives -32768 and 255
    // gives 32512.
    const unsigned char in[] = {128, 0, 255, 129};
    ASSERT_TRUE(reader.ConvertAndWrite(in, 4, &w, 8, 16));
    std::string out = w.Data();
    ASSERT_EQ(out.size(), 8u);
    std::int16_t s[4];
    std::memcpy(s, out.data(), 8);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], -32768);
    EXPECT_EQ(s[2], 127 << 8);
    EXPECT_EQ(s[3], 256);
    EXPECT_FALSE(reader.ConvertAndWrite(in, 4, nullptr, 8, 16));
}
