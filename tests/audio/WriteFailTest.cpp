// A writer whose disk is full says so with the system's reason, once, and stops at the
// first failed write: nothing more is encoded for an output that cannot be written.
#include "audio/ApeMusic.h"
#include "audio/OggMusic.h"
#include "tests/audio/Mp3TestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace mp3test;

TEST(WriteFail, AFullDiskGivesTheReasonOnceAndStops)
{
    SetDefaultApeEncConfig();
    SetDefaultOggEncConfig();
    struct Case {
        const char* name;
        std::function<CMusic*(const char*)> make;
        const char* text;
    } cases[] = {
        {"full.ogg", [](const char* p) { return new COggMusic(p); }, "Write Ogg failed. No space left on device"},
        {"full.ape", [](const char* p) { return new CApeMusic(p); },
         "Encoding error (error code: 1001): No space left on device"},
    };
    // A second of noise, which no encoder makes small.
    std::string pcm(44100 * 4, '\0');
    std::uint32_t x = 1;
    // A linear congruential generator with a fixed seed, wrapping at 32 bits, so each run feeds
    // the same bytes. The byte is taken from bits 16 to 23, as the low bits of such a generator
    // repeat after a few steps.
    for (char& b : pcm) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 16);
    }
    for (const Case& c : cases) {
        // An output of 16,000 bytes a second, which is 128 kbit/s, fills these 98,304 bytes in
        // about six calls of one second. The loop's limit of 120 keeps a writer that does not fail
        // from running on.
        CSmallDisk disk(96 * 1024);
        if (!disk.Mounted())
            GTEST_SKIP() << "a small disk cannot be mounted here";
        const std::string path = disk.Path() + "/" + c.name;
        // Made anew for each case, so the single message expected below belongs to this writer
        // alone.
        CReportCatcher ui;
        std::unique_ptr<CMusic> w(c.make(path.c_str()));
        w->m_music.format.nSampleRate = 44100;
        w->m_music.format.nChannels = 2;
        w->m_music.format.nBitsPerSample = 16;
        w->m_music.format.nBitrate = 128;
        w->m_music.format.llLengthMs = 10000;
        ASSERT_TRUE(w->InitWriter()) << c.name;
        bool wrote = true;
        int calls = 0;
        for (; wrote && calls < 120; ++calls)
            wrote = w->WriteSamples(pcm.data(), pcm.size());
        EXPECT_FALSE(wrote) << c.name;
        EXPECT_LT(calls, 120) << c.name;
        EXPECT_FALSE(w->WriteSamples(pcm.data(), pcm.size())) << c.name << ": stopped at the first failure";
        EXPECT_FALSE(w->CloseWriter()) << c.name;
        EXPECT_TRUE(w->m_bWriteFailed) << c.name;
        // The writer is destroyed before the messages are read, so a second one from the repeated
        // write, the close or the destructor would be counted too.
        w.reset();
        auto texts = ui.Texts();
        ASSERT_EQ(texts.size(), 1u) << c.name;
        EXPECT_EQ(texts[0], std::string(c.text) + " - " + path);
    }
}
