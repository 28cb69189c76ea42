// Opens the FFmpeg libraries the first time any of their functions is called and finds
// that function's address for its trampoline.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

// As LazyFfmpeg.S lays out a slot.
struct SLOT {
    void* target;
    const char* name;
};

// Dependencies before the libraries that need them.
const char* const kLibraries[] = {TM_SONAME_AVUTIL, TM_SONAME_SWRESAMPLE, TM_SONAME_SWSCALE, TM_SONAME_AVCODEC,
                                  TM_SONAME_AVFORMAT};
void* g_handles[std::size(kLibraries)];

// A library or function that cannot be had is what a failed start would have been.
[[noreturn]] void Fail(const char* what)
{
    const char* reason = dlerror();
    std::fprintf(stderr, "Cannot load %s: %s\n", what, reason ? reason : "not found");
    _exit(127);
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) void* tm_ffmpeg_resolve(SLOT* slot)
{
    static std::once_flag opened;
    std::call_once(opened, [] {
        for (std::size_t i = 0; i < std::size(kLibraries); ++i)
            if (!(g_handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL)))
                Fail(kLibraries[i]);
    });
    void* address = nullptr;
    for (void* handle : g_handles)
        if ((address = dlsym(handle, slot->name)))
            break;
    if (!address)
        Fail(slot->name);
    // Another thread may resolve the same slot at once; both store the same address.
    std::atomic_ref<void*>(slot->target).store(address, std::memory_order_release);
    return address;
}
