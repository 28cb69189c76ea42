#include "audio/cd/CDDB.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace {

CCDDBTrackPosition Msf(int m, int s, int f) { return {m, s, f}; }

// Track starts at the given frame addresses, then the lead-out.
CCDDBTrackPositions FromFrames(const std::vector<int>& frames)
{
    CCDDBTrackPositions list;
    for (int f : frames)
        list.push_back(CCDDBTrackPosition::FromFrames(f));
    return list;
}

std::string Hex8(std::uint32_t id)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", id);
    return buf;
}

// Tracks of the given lengths in frames from 0:02:00; the lead-out follows the last.
std::vector<int> Album(const std::vector<int>& lengths)
{
    std::vector<int> frames{150};
    for (int len : lengths)
        frames.push_back(frames.back() + len);
    return frames;
}

}  // namespace

TEST(DiscIdTest, KnownDiscs)
{
    struct Case {
        CCDDBTrackPositions positions;
        const char* id;
    };
    const Case cases[] = {
        // checksum 2, 178 seconds, one track
        {{Msf(0, 2, 0), Msf(3, 0, 10)}, "0200b201"},
        // checksum 2 + 7 + 12 = 21, 748 seconds
        {{Msf(0, 2, 0), Msf(4, 10, 30), Msf(8, 0, 0), Msf(12, 30, 5)}, "1502ec03"},
        // a first track at 62 seconds counts its minute: 300 - 62 = 238
        {{Msf(1, 2, 0), Msf(5, 0, 0)}, "0800ee01"},
        // 4512 seconds contribute 4 + 5 + 1 + 2 = 12 to the checksum (plus 2 for the first track)
        {{Msf(0, 2, 0), Msf(75, 12, 0), Msf(78, 0, 0)}, "0e124602"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex8(CCDDB::ComputeDiscId(c.positions)), c.id);

    // 99 tracks: the count fills the low byte.
    std::vector<int> lengths(99, 2000);
    CCDDBTrackPositions many = FromFrames(Album(lengths));
    ASSERT_EQ(many.size(), 100u);
    EXPECT_EQ(CCDDB::ComputeDiscId(many) & 0xFF, 0x63u);
    EXPECT_EQ(CCDDB::ComputeDiscId({}), 0u);
}

TEST(DiscIdTest, FrameAddressesCarryIntoSecondsAndMinutes)
{
    // A last track at 8:00:00 lasting 4:30:74 ends with the lead-out one frame on, at 12:31:00.
    int leadOut = Msf(8, 0, 0).FrameAddress() + (4 * 60 + 30) * 75 + 74 + 1;
    CCDDBTrackPosition p = CCDDBTrackPosition::FromFrames(leadOut);
    EXPECT_EQ(p.m_nMinute, 12);
    EXPECT_EQ(p.m_nSecond, 31);
    EXPECT_EQ(p.m_nFrame, 0);
    EXPECT_EQ(p.FrameAddress(), leadOut);
}

// The same tables of contents through libdiscid's freedb id.
TEST(DiscIdTest, AgreesWithLibdiscid)
{
    const std::vector<std::vector<int>> tocs = {
        Album({17250}),
        Album({15500, 22133, 18012, 20990, 16021, 24876, 19045, 13377, 21212, 17999, 15432, 30001}),
        Album({300, 301, 302, 299, 75, 76, 74, 4500, 4499, 4501}),
        Album(std::vector<int>(99, 3333)),
        Album({359999 - 150}),
        {4650, 20000, 41234, 60000, 80125},  // a first track after a hidden pre-gap
        Album({26340, 19810, 25215, 22650, 27003, 18754, 21988, 33017, 19502, 24100, 20876, 22222, 19999, 25000}),
    };
    std::ostringstream script;
    script << "import libdiscid\n";
    for (const std::vector<int>& toc : tocs) {
        script << "print(libdiscid.put(1, " << toc.size() - 1 << ", " << toc.back() << ", [";
        for (std::size_t i = 0; i + 1 < toc.size(); ++i)
            script << (i ? ", " : "") << toc[i];
        script << "]).freedb_id)\n";
    }
    std::vector<std::string> expected = TextLines(RunPythonScript(script.str(), ""));
    ASSERT_EQ(expected.size(), tocs.size());
    for (std::size_t i = 0; i < tocs.size(); ++i)
        EXPECT_EQ(Hex8(CCDDB::ComputeDiscId(FromFrames(tocs[i]))), expected[i]) << "table " << i;
}
