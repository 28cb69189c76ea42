// Opens a group of libraries the first time any of its functions is called and finds
// that function's address for its trampoline.
#include "LazySymbols.h"
#include "platform/lazy/LazyLibs.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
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
    std::mutex mutex;
    std::atomic<bool> opened;
    void* handles[5];
};

constinit GROUP g_groups[] = {
    {{TM_SONAME_AVUTIL, TM_SONAME_SWRESAMPLE, TM_SONAME_SWSCALE, TM_SONAME_AVCODEC, TM_SONAME_AVFORMAT}, {}, {}, {}},
    {{TM_SONAME_CRYPTO, TM_SONAME_CURL}, {}, {}, {}},
    {{TM_SONAME_OGG, TM_SONAME_VORBIS, TM_SONAME_VORBISENC, TM_SONAME_VORBISFILE}, {}, {}, {}},
    {{TM_SONAME_MP3LAME}, {}, {}, {}},
    {{TM_SONAME_ASOUND}, {}, {}, {}},
    {{TM_SONAME_OGG, TM_SONAME_FLAC}, {}, {}, {}},
};
static_assert(LAZY_FFMPEG == 0 && LAZY_NET == 1 && LAZY_VORBIS == 2 && LAZY_LAME == 3 && LAZY_ALSA == 4 &&
              LAZY_FLAC == 5);
static_assert(kLibsFfmpeg == 1u << LAZY_FFMPEG && kLibsNet == 1u << LAZY_NET && kLibsVorbis == 1u << LAZY_VORBIS &&
              kLibsLame == 1u << LAZY_LAME && kLibsAlsa == 1u << LAZY_ALSA && kLibsFlac == 1u << LAZY_FLAC);

constexpr int kFfmpegLogLevel = 16;  // AV_LOG_ERROR

// FFmpeg's own log keeps to errors: its warnings (a format guessed with a low score,
// say) would otherwise fill standard error on every file; our messages say what matters.
void QuietFfmpegLog(void* avutil)
{
    if (auto setLevel = reinterpret_cast<void (*)(int)>(dlsym(avutil, "av_log_set_level")))
        setLevel(kFfmpegLogLevel);
}

// "Cannot load <library>: <the loader's reason>".
std::string LoadError(const char* what)
{
    const char* reason = dlerror();
    return std::string("Cannot load ") + what + ": " + (reason ? reason : "not found");
}

// A library or function that cannot be had at its first call is what a failed start
// would have been.
[[noreturn]] void Fail(const std::string& error)
{
    std::fprintf(stderr, "%s\n", error.c_str());
    _exit(127);
}

// Opens the group unless it is open. A group opened in part is closed again, so that
// what it took is given back and a later attempt starts afresh.
bool Open(GROUP& group, std::string* why)
{
    if (group.opened.load(std::memory_order_acquire))
        return true;
    std::lock_guard lock(group.mutex);
    if (group.opened.load(std::memory_order_relaxed))
        return true;
    std::size_t n = 0;
    for (; n < std::size(group.libraries) && group.libraries[n]; ++n) {
        if (!(group.handles[n] = dlopen(group.libraries[n], RTLD_NOW | RTLD_LOCAL))) {
            if (why)
                *why = LoadError(group.libraries[n]);
            while (n > 0)
                dlclose(group.handles[--n]);
            return false;
        }
    }
    if (&group == &g_groups[LAZY_FFMPEG])
        QuietFfmpegLog(group.handles[0]);
    group.opened.store(true, std::memory_order_release);
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) void* tm_lazy_resolve(SLOT* slot)
{
    GROUP& group = g_groups[slot->group];
    if (std::string why; !Open(group, &why))
        Fail(why);
    void* address = nullptr;
    for (std::size_t i = 0; !address && i < std::size(group.handles) && group.handles[i]; ++i)
        address = dlsym(group.handles[i], slot->name);
    if (!address)
        Fail(LoadError(slot->name));
    // Another thread may resolve the same slot at once; both store the same address.
    std::atomic_ref<void*>(slot->target).store(address, std::memory_order_release);
    return address;
}

bool OpenLazyLibraries(unsigned groups, std::string* why)
{
    for (std::size_t i = 0; i < std::size(g_groups); ++i)
        if ((groups & (1u << i)) && !Open(g_groups[i], why))
            return false;
    return true;
}
