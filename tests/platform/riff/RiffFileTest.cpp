/*
 * Writes small RIFF files through CRiffFile, compares them byte for byte with strings built by
 * hand, and searches them again. A chunk is opened with CreateChunk or Descend, and Ascend closes
 * a written one by storing its size and a pad byte when the size is odd. Nested chunks must be
 * closed from the inside out, since a parent's size covers its children. The other tests cover
 * failed opens, damaged input, the lock between readers and a writer, and the 32-bit size limit.
 */
#include "platform/riff/RiffFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Puts the lowest byte first whatever the host's order is: 50 becomes 32 00 00 00 in hexadecimal.
std::string Le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// The array reference of five accepts only literals of four characters plus the terminator, so an
// id of the wrong length does not compile.
RIFF_CHUNK Chunk(const char (&id)[5])
{
    RIFF_CHUNK ck;
    ck.ckid = MakeFourCC(id);
    return ck;
}

}  // namespace

TEST(RiffFile, OpenErrorsByErrno)
{
    // ENOENT and ENOTDIR stay apart: the first is a missing file, the second a path that runs
    // through something other than a folder. ENXIO is what opening a FIFO for writing without
    // waiting gives when nobody reads it, hence InvalidFile.
    struct Case {
        int err;
        RiffError expected;
    } cases[] = {
        {EACCES, RiffError::AccessDenied},       {EROFS, RiffError::AccessDenied},
        {EPERM, RiffError::AccessDenied},        {EWOULDBLOCK, RiffError::SharingViolation},
        {ETXTBSY, RiffError::SharingViolation},  {EMFILE, RiffError::TooManyOpenFiles},
        {ENFILE, RiffError::TooManyOpenFiles},   {ESTALE, RiffError::NetworkError},
        {EHOSTUNREACH, RiffError::NetworkError}, {EISDIR, RiffError::InvalidFile},
        {ENXIO, RiffError::InvalidFile},         {ENOENT, RiffError::FileNotFound},
        {ENOTDIR, RiffError::PathNotFound},      {ENOSPC, RiffError::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RiffErrorFromErrno(c.err), c.expected) << c.err;
}

TEST(RiffFile, CreatedChunksGetSizesAndPadsAndCanBeFoundAgain)
{
    CTempDir tmp;
    std::string path = tmp.File("a.riff");
    {
        CRiffFile f;
        ASSERT_EQ(f.Open(path, RiffMode::Create), RiffError::None);
        RIFF_CHUNK riff;
        riff.fccType = MakeFourCC("TEST");
        ASSERT_EQ(f.CreateChunk(riff, true), RiffError::None);
        RIFF_CHUNK odd = Chunk("odd1");
        ASSERT_EQ(f.CreateChunk(odd, false), RiffError::None);
        ASSERT_EQ(f.Write("xyz", 3), RiffError::None);
        // Ascend fills in the caller's cksize too. It is 3, without the pad byte, although the pad
        // is written and counts towards the parent.
        ASSERT_EQ(f.Ascend(odd), RiffError::None);
        EXPECT_EQ(odd.cksize, 3u);
        RIFF_CHUNK list = Chunk("LIST");
        list.fccType = MakeFourCC("INFO");
        ASSERT_EQ(f.CreateChunk(list, false), RiffError::None);
        RIFF_CHUNK inner = Chunk("data");  // same id as the one searched for below
        ASSERT_EQ(f.CreateChunk(inner, false), RiffError::None);
        ASSERT_EQ(f.Write("in", 2), RiffError::None);
        ASSERT_EQ(f.Ascend(inner), RiffError::None);
        ASSERT_EQ(f.Ascend(list), RiffError::None);
        RIFF_CHUNK data = Chunk("data");
        ASSERT_EQ(f.CreateChunk(data, false), RiffError::None);
        ASSERT_EQ(f.Write("1234", 4), RiffError::None);
        ASSERT_EQ(f.Ascend(data), RiffError::None);
        ASSERT_EQ(f.Ascend(riff), RiffError::None);
        ASSERT_EQ(f.Close(), RiffError::None);
    }
    // The outer size is 4 for the form type, 12 for odd1 with its pad, 22 for the list and 12 for
    // the data chunk: 50. The list's 14 are its type, an 8-byte header and two bytes of data.
    std::string expected = "RIFF" + Le32(50) + "TEST" + "odd1" + Le32(3) + "xyz" + std::string(1, '\0') + "LIST" +
                           Le32(14) + "INFO" + "data" + Le32(2) + "in" + "data" + Le32(4) + "1234";
    EXPECT_EQ(ReadFileBytes(path), expected);

    CRiffFile f;
    ASSERT_EQ(f.Open(path, RiffMode::Read), RiffError::None);
    RIFF_CHUNK riff;
    riff.fccType = MakeFourCC("TEST");
    ASSERT_EQ(f.Descend(riff, nullptr, RiffFind::Riff), RiffError::None);
    EXPECT_EQ(riff.cksize, 50u);
    RIFF_CHUNK data = Chunk("data");
    // Only direct children of the parent are looked at, so the "data" inside the list at byte 36
    // is not taken; the one with its header at byte 46 is, and its contents begin at 54.
    ASSERT_EQ(f.Descend(data, &riff, RiffFind::Chunk), RiffError::None);  // passes over the pad and the list
    EXPECT_EQ(data.dataOffset, 54);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 4);  // the end of the file ends a read
    EXPECT_EQ(std::string(buf, 4), "1234");

    // A search ends at the end of its parent, and at the end of the file.
    ASSERT_EQ(f.Seek(12, SEEK_SET), 12);
    RIFF_CHUNK missing = Chunk("zzzz");
    EXPECT_EQ(f.Descend(missing, &riff, RiffFind::Chunk), RiffError::ChunkNotFound);
    RIFF_CHUNK odd;
    ASSERT_EQ(f.Seek(12, SEEK_SET), 12);
    ASSERT_EQ(f.Descend(odd, &riff, RiffFind::Any), RiffError::None);
    RIFF_CHUNK shortParent = riff;
    // The size counts from byte 8, so 16 puts the parent's end at byte 24, where the list begins.
    // Both data chunks lie beyond it.
    shortParent.cksize = 4 + 12;  // holds only the odd chunk
    data = Chunk("data");
    EXPECT_EQ(f.Descend(data, &shortParent, RiffFind::Chunk), RiffError::ChunkNotFound);
    RIFF_CHUNK other;
    other.fccType = MakeFourCC("WAVE");
    // A search without a parent also starts at the current position. The only form here is TEST,
    // so asking for WAVE runs to the end of the file.
    ASSERT_EQ(f.Seek(0, SEEK_SET), 0);
    EXPECT_EQ(f.Descend(other, nullptr, RiffFind::Riff), RiffError::ChunkNotFound);
}

TEST(RiffFile, GarbageEndsTheSearchWithoutError)
{
    CTempDir tmp;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "This is not a RIFF file at all, just some words.\n"},
        {"huge sizes", "abcd" + Le32(0xFFFFFFF0u) + "efgh" + Le32(0xFFFFFFF0u)},
        {"cut header", "RIFF" + Le32(100) + "WA"},
    };
    for (const Case& c : cases) {
        std::string path = tmp.File("g");
        WriteFileBytes(path, c.bytes);
        CRiffFile f;
        ASSERT_EQ(f.Open(path, RiffMode::Read), RiffError::None) << c.name;
        RIFF_CHUNK riff;
        riff.fccType = MakeFourCC("WAVE");
        EXPECT_EQ(f.Descend(riff, nullptr, RiffFind::Riff), RiffError::ChunkNotFound) << c.name;
    }
}

TEST(RiffFile, OpenFailuresAndFailedWrites)
{
    CTempDir tmp;
    std::string plain = tmp.File("plain");
    WriteFileBytes(plain, "x");
    std::string fifo = tmp.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        RiffMode mode;
        RiffError expected;
    } cases[] = {
        {tmp.File("missing"), RiffMode::Read, RiffError::FileNotFound},
        {plain + "/under", RiffMode::Create, RiffError::PathNotFound},
        {tmp.Path(), RiffMode::Read, RiffError::InvalidFile},
        {tmp.Path(), RiffMode::Create, RiffError::InvalidFile},
        {fifo, RiffMode::Read, RiffError::InvalidFile},  // and does not wait for a writer
        {fifo, RiffMode::Create, RiffError::InvalidFile},
    };
    for (const Case& c : cases) {
        CRiffFile f;
        EXPECT_EQ(f.Open(c.path, c.mode), c.expected) << c.path;
        EXPECT_FALSE(f.IsOpen());
    }

    // A full device fails at the write that fails, not later.
    CRiffFile full;
    // Opening this device succeeds, and every write to it fails for lack of space. CreateChunk
    // already writes a header, so the error has to show there and not wait for Close.
    ASSERT_EQ(full.Open("/dev/full", RiffMode::Create), RiffError::None);
    EXPECT_FALSE(full.IsRegular());
    RIFF_CHUNK riff;
    EXPECT_EQ(full.CreateChunk(riff, true), RiffError::CannotWrite);
    EXPECT_EQ(full.Write("x", 1), RiffError::CannotWrite);
}

TEST(RiffFile, AWriterHoldsItsFileAlone)
{
    CTempDir tmp;
    std::string path = tmp.File("shared.wav");
    WriteFileBytes(path, "content");
    {
        // Readers share the file, and two of them keep the writer out. The refused writer must not
        // have truncated it, so emptying has to come after the lock is won.
        CRiffFile r1, r2, w;
        ASSERT_EQ(r1.Open(path, RiffMode::Read), RiffError::None);
        ASSERT_EQ(r2.Open(path, RiffMode::Read), RiffError::None);
        EXPECT_EQ(w.Open(path, RiffMode::Create), RiffError::SharingViolation);
        EXPECT_EQ(ReadFileBytes(path), "content");  // not emptied by the refused writer
    }
    CRiffFile w, r;
    ASSERT_EQ(w.Open(path, RiffMode::Create), RiffError::None);
    // Plain reading still works while the writer holds the file, so the hold binds only those who
    // ask for it, as CRiffFile does.
    EXPECT_EQ(ReadFileBytes(path), "");
    EXPECT_EQ(r.Open(path, RiffMode::Read), RiffError::SharingViolation);
    ASSERT_EQ(w.Close(), RiffError::None);
    EXPECT_EQ(r.Open(path, RiffMode::Read), RiffError::None);
}

TEST(RiffFile, SizeThatDoesNotFitIsRefusedNotWrapped)
{
    CTempDir tmp;
    std::string path = tmp.File("big");
    CRiffFile f;
    ASSERT_EQ(f.Open(path, RiffMode::Create), RiffError::None);
    RIFF_CHUNK data = Chunk("data");
    ASSERT_EQ(f.CreateChunk(data, false), RiffError::None);
    // The header takes 8 bytes, so this lands at 8 + 2^32, and the byte written next makes the
    // chunk 2^32 + 1 long, two more than the size field can hold.
    ASSERT_GT(f.Seek(0x100000000LL, SEEK_CUR), 0);  // sparse: no real space used
    ASSERT_EQ(f.Write("z", 1), RiffError::None);
    EXPECT_EQ(f.Ascend(data), RiffError::TooLarge);
    // Ascend measures up to the current position, so moving back makes the size exactly
    // 0xFFFFFFFF. The refused Ascend has left the chunk open for this second try. The size is odd,
    // so a pad byte brings the position to 8 + 2^32.
    ASSERT_EQ(f.Seek(8 + 0xFFFFFFFFLL, SEEK_SET), 8 + 0xFFFFFFFFLL);
    ASSERT_EQ(f.Ascend(data), RiffError::None);  // the largest size that fits, plus its pad byte
    EXPECT_EQ(data.cksize, 0xFFFFFFFFu);
    EXPECT_EQ(f.Tell(), 8 + 0x100000000LL);
    f.Close();
    // Only the header is read back, as the whole file is over 4 GiB long.
    std::string head(8, '\0');
    std::FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(in);
    EXPECT_EQ(std::fread(head.data(), 1, 8, in), 8u);
    std::fclose(in);
    EXPECT_EQ(head, "data" + Le32(0xFFFFFFFFu));
}
