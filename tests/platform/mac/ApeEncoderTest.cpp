// The compressor must produce files that FFmpeg's decoder, with its frame CRC
// check on, turns back into exactly the source PCM.
#include "platform/mac/ApeFileReader.h"
#include "platform/mac/ApeFileWriter.h"
#include "platform/core/PendingFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <tuple>

namespace {

const char* Name(PcmSignal s)
{
    switch (s) {
    case PcmSignal::SineNoise: return "sine+noise";
    case PcmSignal::WhiteNoise: return "white noise";
    case PcmSignal::Square: return "full-scale square";
    default: return "silence";
    }
}

// Returns the first error from Start, AddData or Finish, or 0 once the file is complete. The path
// is written directly, so a caller may pass one that already exists or a descriptor path. A
// blocksPerFrame of 0 asks for the writer's own frame size.
int Encode(const std::string& path, const std::string& pcm, int channels, int bits, int level,
           std::uint32_t blocksPerFrame, std::int64_t expectedBytes = 0, unsigned threads = 0)
{
    ape::CFileWriter w;
    if (int err = w.Start(path, channels, bits, 44100, expectedBytes, level, blocksPerFrame, threads))
        return err;
    // Uneven pieces, so frames and blocks are split across calls.
    std::size_t at = 0, piece = 777;
    // Piece sizes run 777, 2332, 6997, 978 and so on. The remainder plus one lies between 1 and
    // 10007, so the loop always moves forward, and odd sizes cut through the middle of a sample.
    while (at < pcm.size()) {
        std::size_t n = std::min(piece, pcm.size() - at);
        if (int err = w.AddData(pcm.data() + at, n))
            return err;
        at += n;
        piece = piece * 3 % 10007 + 1;
    }
    return w.Finish();
}

// PCM as FFmpeg decodes it with CRC checking; `log` gets what FFmpeg complained about.
std::string FfmpegDecode(const std::string& path, const CTempDir& dir, int bits, std::string* log)
{
    // One output name serves every call, so -y is needed: with -nostdin FFmpeg would otherwise
    // refuse to overwrite, and the previous case's PCM would be compared. Eight-bit samples are
    // asked for as unsigned, the form the source PCM has.
    std::string out = dir.File("decoded.raw");
    RunCommand("ffmpeg -nostdin -v error -err_detect crccheck -i " + ShellQuote(path) + " -f " +
                   (bits == 8 ? "u8" : "s16le") + " -y " + ShellQuote(out) + " 2>&1",
               log);
    return ReadFileBytes(out);
}

// Copies through memcpy because the offset need not be aligned. The bytes are taken in the host's
// order, which is the file's order on a little-endian machine. The string must hold at least four
// bytes from `at` on.
std::uint32_t LE32(const std::string& b, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

constexpr std::uint32_t kSmallFrame = 4096;

// The parameters are the compression level and the channel count, in that order.
class ApeEncoderLevels : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(ApeEncoderLevels, DecodesToTheSourceWithCrcChecked)
{
    const auto [level, channels] = GetParam();
    CTempDir dir;
    const std::string ape = dir.File("out.ape");
    // With frames of 4096 blocks these are a single tiny frame, a full frame followed by a frame
    // of one block (4097), and three full frames followed by a partial one (13288).
    const std::size_t lengths[] = {3, kSmallFrame + 1, kSmallFrame * 3 + 1000};
    for (PcmSignal s : {PcmSignal::SineNoise, PcmSignal::WhiteNoise, PcmSignal::Square, PcmSignal::Silence}) {
        for (std::size_t blocks : lengths) {
            SCOPED_TRACE(std::string(Name(s)) + ", " + std::to_string(blocks) + " blocks");
            std::string pcm = MakePcm(s, channels, 16, blocks);
            ASSERT_EQ(Encode(ape, pcm, channels, 16, level, kSmallFrame), 0);
            std::string log;
            std::string decoded = FfmpegDecode(ape, dir, 16, &log);
            // The log is checked apart from the samples because FFmpeg can report a bad frame and
            // still write output.
            EXPECT_EQ(log, "");
            EXPECT_TRUE(decoded == pcm) << "decoded " << decoded.size() << " of " << pcm.size() << " bytes";
        }
    }
    // 8-bit PCM goes through the same stages around 128.
    std::string pcm8 = MakePcm(PcmSignal::SineNoise, channels, 8, kSmallFrame * 2 + 5);
    ASSERT_EQ(Encode(ape, pcm8, channels, 8, level, kSmallFrame), 0);
    std::string log;
    EXPECT_TRUE(FfmpegDecode(ape, dir, 8, &log) == pcm8);
    EXPECT_EQ(log, "");
}

INSTANTIATE_TEST_SUITE_P(LevelsAndChannels, ApeEncoderLevels,
                         ::testing::Combine(::testing::Values(1000, 2000, 3000, 4000, 5000), ::testing::Values(1, 2)),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // result looks like "Level2000_2ch".
                             return "Level" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "ch";
                         });

TEST(ApeEncoder, DefaultFrameSizeOnePlusOneBlock)
{
    CTempDir dir;
    for (int level : {2000, 5000}) {
        SCOPED_TRACE(level);
        // One block more than a default frame holds: 294912 + 1 at level 2000 and 1179648 + 1 at
        // level 5000. A different default size would change the frame count or the final frame's
        // length read below.
        const std::size_t blocks = (level == 5000 ? 73728 * 16 : 73728 * 4) + 1;
        std::string pcm = MakePcm(PcmSignal::SineNoise, 2, 16, blocks);
        std::string ape = dir.File("big.ape");
        ASSERT_EQ(Encode(ape, pcm, 2, 16, level, 0), 0);
        std::string file = ReadFileBytes(ape);
        EXPECT_EQ(LE32(file, 52 + 12), 2u);  // total frames
        EXPECT_EQ(LE32(file, 52 + 8), 1u);   // blocks in the final frame
        std::string log;
        EXPECT_TRUE(FfmpegDecode(ape, dir, 16, &log) == pcm);
        EXPECT_EQ(log, "");
    }
}

// The expected size only sizes the seek table up front; a wrong guess must not
// change the file.
// Frames are compressed on several threads and with vector instructions; the file must
// be the very bytes the one-threaded scalar compressor wrote (hashes taken from it).
TEST(ApeEncoder, SameBytesOnAnyNumberOfThreads)
{
    const struct {
        PcmSignal signal;
        int level;
        const char* md5;
    } cases[] = {
        {PcmSignal::WhiteNoise, 1000, "971fb0d338312145c8863f7eabb90a4b"},
        {PcmSignal::WhiteNoise, 2000, "fc9a1484c1aff122d22de3655d9dac06"},
        {PcmSignal::WhiteNoise, 3000, "7b8ebc661079bac57f01d9961793e21b"},
        {PcmSignal::WhiteNoise, 4000, "4545418bd025e9c4b8db915684b07007"},
        {PcmSignal::WhiteNoise, 5000, "4a69a62c5e0d0d66fbb94c64937eb05e"},
        {PcmSignal::Square, 1000, "06fe55b86f7deea6c3cf4434762dc3e2"},
        {PcmSignal::Square, 2000, "ce79f0533b1f222b42f23438f1c96937"},
        {PcmSignal::Square, 3000, "53e4abba902323517eff7016d48b4cbf"},
        {PcmSignal::Square, 4000, "f829f52296c6a64bf54b2cdac1990381"},
        {PcmSignal::Square, 5000, "ff0ddb593b5be6f4494f646acf1c3867"},
    };
    CTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Name(c.signal)) + " level " + std::to_string(c.level));
        // At 4096 blocks a frame, 50000 blocks make 13 frames, the last of 848 blocks, so even
        // eight threads have more than one frame each to share out.
        const std::string pcm = MakePcm(c.signal, 2, 16, 50000);
        std::string first;
        // One thread goes first and becomes the reference for the other two. Each count has its
        // own file name, so t1.ape is still there for the hash.
        for (unsigned threads : {1u, 3u, 8u}) {
            std::string path = dir.File("t" + std::to_string(threads) + ".ape");
            ASSERT_EQ(Encode(path, pcm, 2, 16, c.level, 4096, 0, threads), 0);
            std::string bytes = ReadFileBytes(path);
            if (first.empty())
                first = bytes;
            EXPECT_TRUE(bytes == first) << threads << " threads";
        }
        // The hash pins the one-thread file to fixed bytes; the comparisons above carry that over
        // to the other thread counts. substr drops the line end that cut leaves, and gives an
        // empty string if the command printed nothing.
        std::string md5;
        RunCommand("md5sum < " + ShellQuote(dir.File("t1.ape")) + " | cut -c1-32", &md5);
        EXPECT_EQ(md5.substr(0, 32), c.md5);
    }
}

TEST(ApeEncoder, SizeHintNeverChangesTheFile)
{
    CTempDir dir;
    std::string pcm = MakePcm(PcmSignal::SineNoise, 2, 16, kSmallFrame * 5 + 17);
    // Hints are bytes of PCM, here against a true size of 81988: exact, none, less than one frame
    // of 16384 bytes, three times too large, and negative.
    const std::int64_t hints[] = {static_cast<std::int64_t>(pcm.size()), 0, 1000, static_cast<std::int64_t>(pcm.size()) * 3, -5};
    std::string first;
    for (std::int64_t hint : hints) {
        SCOPED_TRACE(hint);
        std::string ape = dir.File("hint.ape");
        ASSERT_EQ(Encode(ape, pcm, 2, 16, 3000, kSmallFrame, hint), 0);
        std::string file = ReadFileBytes(ape);
        if (first.empty())
            first = file;
        EXPECT_TRUE(file == first);
    }
    // 20497 blocks are five full frames and one of 17 blocks, so six frames, with four bytes of
    // seek table for each.
    EXPECT_EQ(LE32(first, 52 + 12), 6u);
    EXPECT_EQ(LE32(first, 16), 6u * 4);  // seek table length
    // The name was reused, so this decodes the file of the last hint, -5, which the loop has
    // compared with the first.
    std::string log;
    EXPECT_TRUE(FfmpegDecode(dir.File("hint.ape"), dir, 16, &log) == pcm);
}

// A run writes its output through a file that has no name yet ("/proc/self/fd/N"), so
// a seek table that turns out longer or shorter than reserved (a source of under a
// millisecond gives no size hint at all) must be fixed within that very file.
TEST(ApeEncoder, TableOfAnyLengthFitsIntoAFileWithoutAName)
{
    CTempDir dir;
    const struct {
        // At 44100 Hz, 44 blocks last just under a millisecond. 8193 blocks need three table
        // entries where the hint gives none or one block, and the last case announces four frames
        // but delivers five blocks in one.
        std::size_t blocks;
        std::int64_t hintBlocks;
    } cases[] = {{1, 0}, {44, 0}, {kSmallFrame * 2 + 1, 0}, {kSmallFrame * 2 + 1, 1}, {5, kSmallFrame * 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.blocks) + " blocks, hint " + std::to_string(c.hintBlocks));
        const std::string pcm = MakePcm(PcmSignal::SineNoise, 2, 16, c.blocks);
        const std::string ape = dir.File("pending.ape");
        CPendingFile out;
        ASSERT_TRUE(out.Create(ape, 0644));
        // The hint is turned from blocks into bytes, four for each block of 16-bit stereo. Encode
        // has finished the file by the time it returns, so Place gives the name to a complete
        // file, which FFmpeg can then open by that name.
        ASSERT_EQ(Encode(out.Path(), pcm, 2, 16, 2000, kSmallFrame, c.hintBlocks * 4), 0);
        ASSERT_EQ(out.Place(ape), PLACE_RESULT::PLACED);
        std::string log;
        EXPECT_TRUE(FfmpegDecode(ape, dir, 16, &log) == pcm);
        EXPECT_EQ(log, "");
        // Frees the name, so each round places its file where nothing stands yet.
        std::filesystem::remove(ape);
    }
}

TEST(ApeEncoder, RefusesWhatItCannotStore)
{
    CTempDir dir;
    struct Case {
        // Each case breaks one rule only: three or zero channels, 24 bits, and levels between,
        // below and above the accepted steps of 1000 to 5000.
        int channels, bits, level;
    } cases[] = {{3, 16, 2000}, {0, 16, 2000}, {2, 24, 2000}, {2, 16, 1500}, {2, 16, 0}, {2, 16, 6000}};
    for (const Case& c : cases) {
        ape::CFileWriter w;
        EXPECT_NE(w.Start(dir.File("x.ape"), c.channels, c.bits, 44100, 0, c.level), 0);
    }
    // Without a Start both calls must report that, not succeed with nothing written.
    ape::CFileWriter idle;
    EXPECT_EQ(idle.AddData("ab", 2), ape::kErrorNotStarted);
    EXPECT_EQ(idle.Finish(), ape::kErrorNotStarted);

    ape::CFileWriter noFolder;
    EXPECT_EQ(noFolder.Start(dir.File("missing/x.ape"), 2, 16, 44100, 0, 2000), ape::kErrorWrite);

    // Abandoned before Finish: the file is closed and left for its caller to remove
    // (the conversion run removes it and says so, as for every other target).
    {
        // The inner scope destroys the writer with data added but no Finish, before the file is
        // looked for.
        ape::CFileWriter w;
        ASSERT_EQ(w.Start(dir.File("abandoned.ape"), 2, 16, 44100, 0, 2000), 0);
        std::string pcm = MakePcm(PcmSignal::WhiteNoise, 2, 16, 100);
        EXPECT_EQ(w.AddData(pcm.data(), pcm.size()), 0);
    }
    EXPECT_EQ(RunCommand("test -f " + ShellQuote(dir.File("abandoned.ape"))), 0);
}

TEST(ApeReader, SeeksToAnyBlockAndRejectsOtherFiles)
{
    CTempDir dir;
    std::string pcm = MakePcm(PcmSignal::SineNoise, 2, 16, kSmallFrame * 4 + 99);
    std::string ape = dir.File("seek.ape");
    ASSERT_EQ(Encode(ape, pcm, 2, 16, 2000, kSmallFrame), 0);

    int error = -1;
    auto r = ape::CFileReader::Open(ape, &error);
    ASSERT_TRUE(r);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(r->TotalBlocks(), static_cast<std::int64_t>(kSmallFrame * 4 + 99));
    EXPECT_EQ(r->BlockAlign(), 4);
    // The blocks sit at the edges where a seek can go wrong: the start, the last block of the
    // first frame, the first of the second, one inside the fourth, the last block and the end
    // itself.
    for (std::int64_t block : {std::int64_t{0}, std::int64_t{1}, std::int64_t{kSmallFrame - 1}, std::int64_t{kSmallFrame},
                               std::int64_t{kSmallFrame * 3 + 7}, r->TotalBlocks() - 1, r->TotalBlocks()}) {
        SCOPED_TRACE(block);
        ASSERT_EQ(r->Seek(block), 0);
        std::string got;
        std::vector<std::uint8_t> buf(4 * 1000);
        std::int64_t n = 0;
        // GetData counts in blocks, so a buffer for 1000 blocks takes 4000 bytes. A count of 0
        // without an error marks the end, which makes the loop run once even when the seek went to
        // the end.
        do {
            ASSERT_EQ(r->GetData(buf.data(), 1000, &n), 0);
            got.append(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(n) * 4);
        } while (n > 0);
        // For the end position substr starts exactly at the string's length, which is allowed and
        // gives an empty string. One block further is refused by Seek below.
        EXPECT_TRUE(got == pcm.substr(static_cast<std::size_t>(block) * 4));
    }
    EXPECT_NE(r->Seek(r->TotalBlocks() + 1), 0);

    // Starts with the four bytes a real APE file starts with, so checking the signature alone
    // would not reject it.
    WriteFileBytes(dir.File("text.ape"), "MAC \x01\x02 not really");
    EXPECT_FALSE(ape::CFileReader::Open(dir.File("text.ape"), &error));
    EXPECT_NE(error, 0);
    EXPECT_FALSE(ape::CFileReader::Open(dir.File("none.ape"), &error));
    EXPECT_NE(error, 0);
}

}  // namespace
