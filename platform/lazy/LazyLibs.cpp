// Opens a group of libraries the first time any of its functions is called and finds
// that function's address for its trampoline.
#include "LazySymbols.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <unistd.h>

namespace {

// As LazyLibs.S lays out a slot.
struct SLOT {
    void* target;
    const char* name;
    std::intptr_t group;
};

// Constant-initialised, so a call made while other globals are built finds it ready.
struct GROUP {
    const char* libraries[5];  // dependencies before the libraries that need them; the rest null
    std::once_flag opened;
    void* handles[5];
};

constinit GROUP g_groups[] = {
    {{TM_SONAME_AVUTIL, TM_SONAME_SWRESAMPLE, TM_SONAME_SWSCALE, TM_SONAME_AVCODEC, TM_SONAME_AVFORMAT}, {}, {}},
    {{TM_SONAME_CRYPTO, TM_SONAME_CURL}, {}, {}},
    {{TM_SONAME_OGG, TM_SONAME_VORBIS, TM_SONAME_VORBISENC, TM_SONAME_VORBISFILE}, {}, {}},
    {{TM_SONAME_MP3LAME}, {}, {}},
    {{TM_SONAME_ASOUND}, {}, {}},
    {{TM_SONAME_OGG, TM_SONAME_FLAC}, {}, {}},
};
static_assert(LAZY_FFMPEG == 0 && LAZY_NET == 1 && LAZY_VORBIS == 2 && LAZY_LAME == 3 && LAZY_ALSA == 4 &&
              LAZY_FLAC == 5);

constexpr int kFfmpegLogLevel = 16;  // AV_LOG_ERROR

// FFmpeg's own log keeps to errors: its warnings (a format guessed with a low score,
// say) would otherwise fill standard error on every file; our messages say what matters.
void QuietFfmpegLog(void* avutil)
{
    if (auto setLevel = reinterpret_cast<void (*)(int)>(dlsym(avutil, "av_log_set_level")))
        setLevel(kFfmpegLogLevel);
}

// A library or function that cannot be had is what a failed start would have been.
[[noreturn]] void Fail(const char* what)
{
    const char* reason = dlerror();
    std::fprintf(stderr, "Cannot load %s: %s\n", what, reason ? reason : "not found");
    _exit(127);
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) void* tm_lazy_resolve(SLOT* slot)
{
    GROUP& group = g_groups[slot->group];
    std::call_once(group.opened, [&group] {
        for (std::size_t i = 0; i < std::size(group.libraries) && group.libraries[i]; ++i)
            if (!(group.handles[i] = dlopen(group.libraries[i], RTLD_NOW | RTLD_LOCAL)))
                Fail(group.libraries[i]);
        if (&group == &g_groups[LAZY_FFMPEG])
            QuietFfmpegLog(group.handles[0]);
    });
    void* address = nullptr;
    for (std::size_t i = 0; !address && i < std::size(group.handles) && group.handles[i]; ++i)
        address = dlsym(group.handles[i], slot->name);
    if (!address)
        Fail(slot->name);
    // Another thread may resolve the same slot at once; both store the same address.
    std::atomic_ref<void*>(slot->target).store(address, std::memory_order_release);
    return address;
}
