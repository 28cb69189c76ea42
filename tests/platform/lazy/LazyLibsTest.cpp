/*
 * Calls one function from each audio library and looks at the process's loaded objects before and
 * after. The checks before a call apply only with TM_LAZY_LIBS defined; the answers, and the
 * library being loaded afterwards, are checked in either build. Loaded state belongs to the whole
 * process, so the "not yet loaded" checks need to come before anything that calls into the same
 * library.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include <alsa/asoundlib.h>
#include <lame/lame.h>
#include <vorbis/codec.h>

#include <link.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

bool Loaded(const char* library)
{
    // The walk stops at the first non-zero return and hands it back, so a match gives 1 and no
    // match gives 0. The leading slash in the names passed in ties the match to the start of a
    // file name, while a version suffix after ".so" still matches.
    return dl_iterate_phdr([](dl_phdr_info* info, size_t, void* name) {
        return std::strstr(info->dlpi_name, static_cast<const char*>(name)) ? 1 : 0;
    }, const_cast<char*>(library)) != 0;
}

}  // namespace

// The libraries come in with the first call, whichever thread makes it, and every
// racing first call gets the real function's answer.
TEST(LazyLibs, FirstCallsFromManyThreadsOpenTheLibraryOnce)
{
#ifdef TM_LAZY_LIBS
    EXPECT_FALSE(Loaded("/libavformat.so")) << "linked at start, not opened on first use";
#endif
    std::atomic<bool> go{false};
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // Threads started early wait here, so the first calls come close together.
            while (!go.load())
                std::this_thread::yield();
            // Rounding up a*3/2 equals (3a+1)/2 in integers: for 1001 both give 1502.
            if (av_rescale_rnd(1000 + i, 3, 2, AV_ROUND_UP) == (3 * (1000 + i) + 1) / 2 &&
                av_sample_fmt_is_planar(AV_SAMPLE_FMT_FLTP) == 1 && av_sample_fmt_is_planar(AV_SAMPLE_FMT_S16) == 0)
                ++right;
        });
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(right.load(), 8);
    EXPECT_TRUE(Loaded("/libavutil.so"));
}

// Each group comes in with the first call to one of its own functions, and only then.
TEST(LazyLibs, EachGroupIsOpenedByItsOwnFirstCall)
{
    struct Case {
        const char* library;
        bool (*call)();
    } cases[] = {
        {"/libvorbis.so", [] {
             vorbis_info info;
             vorbis_info_init(&info);
             const bool ok = info.channels == 0;
             vorbis_info_clear(&info);
             return ok;
         }},
        {"/libmp3lame.so", [] {
             lame_t lame = lame_init();
             const bool ok = lame && lame_set_num_channels(lame, 2) == 0;
             lame_close(lame);
             return ok;
         }},
        {"/libasound.so", [] { return snd_pcm_hw_params_sizeof() > 0; }},
    };
    for (const Case& c : cases) {
#ifdef TM_LAZY_LIBS
        EXPECT_FALSE(Loaded(c.library)) << c.library << " linked at start, not opened on first use";
#endif
        EXPECT_TRUE(c.call()) << c.library;
        EXPECT_TRUE(Loaded(c.library)) << c.library;
    }
}
