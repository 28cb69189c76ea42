// Opens a group of libraries the first time any of its functions is called and finds
// that function's address for its trampoline.
#include "LazySymbols.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// As LazyLibs.S lays out a slot.
struct SLOT {
    void* target;
    const char* name;
    std::intptr_t group;
};

struct GROUP {
    std::vector<const char*> libraries;  // dependencies before the libraries that need them
    std::once_flag opened;
    std::vector<void*> handles;
};

GROUP g_groups[] = {
    {{TM_SONAME_AVUTIL, TM_SONAME_SWRESAMPLE, TM_SONAME_SWSCALE, TM_SONAME_AVCODEC, TM_SONAME_AVFORMAT}, {}, {}},
    {{TM_SONAME_CRYPTO, TM_SONAME_CURL}, {}, {}},
};
static_assert(LAZY_FFMPEG == 0 && LAZY_NET == 1);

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
        for (const char* library : group.libraries) {
            void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                Fail(library);
            group.handles.push_back(handle);
        }
    });
    void* address = nullptr;
    for (void* handle : group.handles)
        if ((address = dlsym(handle, slot->name)))
            break;
    if (!address)
        Fail(slot->name);
    // Another thread may resolve the same slot at once; both store the same address.
    std::atomic_ref<void*>(slot->target).store(address, std::memory_order_release);
    return address;
}
