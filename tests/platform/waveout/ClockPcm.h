// Test access to the "tmclock" ALSA output built from ClockPcm.cpp: a device that hears
// only as many frames as the test allows and keeps what it heard. Instance() points ALSA
// at a configuration that defines it, once per process; then AUDIODEV=tmclock plays on it.
#pragma once
#include "tests/support/TestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

// Wraps the module's C functions so tests can grant frames and read back what was heard. The
// constructor loads the module from the same path it writes into ALSA's configuration, so both
// reach one copy of its shared state. The forwarding methods call through pointers that stay null
// when loading fails, so check Loaded() before using them.
class CClockPcm {
public:
    static CClockPcm& Instance()
    {
        static CClockPcm clock;
        return clock;
    }

    bool Loaded() const { return m_module != nullptr; }
    const std::string& Error() const { return m_error; }

    void Clear() { m_clear(); }
    void Allow(unsigned long frames) { m_allow(frames); }
    void SetFree(bool on) { m_setFree(on ? 1 : 0); }
    std::string Heard() const
    {
        // The first call passes null only to learn the size, the second copies. Sound heard
        // between the two calls is left out.
        std::string out(m_heard(nullptr, 0), '\0');
        m_heard(out.data(), out.size());
        return out;
    }
    unsigned long PendingBytes() const { return m_pending(); }
    unsigned Channels() const { return Format().channels; }
    unsigned Rate() const { return Format().rate; }
    int Opens() const { return Format().opens; }

private:
    struct Fmt {
        unsigned channels = 0, rate = 0;
        int format = -1, opens = 0;
    };
    Fmt Format() const
    {
        // The module fills all four values under one lock. Until a device has had its parameters
        // set, channels and rate are 0.
        Fmt f;
        m_format(&f.channels, &f.rate, &f.format, &f.opens);
        return f;
    }

    // The build tree is the nearest folder above the test program holding CMakeCache.txt.
    static std::string ModulePath()
    {
        char exe[PATH_MAX] = {};
        // readlink adds no terminator; the zeroed array and the byte held back supply it.
        if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0)
            return {};
        for (std::filesystem::path p = std::filesystem::path(exe).parent_path(); p != p.root_path(); p = p.parent_path()) {
            if (std::filesystem::exists(p / "CMakeCache.txt"))
                return (p / "tests/platform/waveout/libasound_module_pcm_tmclock.so").string();
        }
        return {};
    }

    template <typename F>
    void Bind(F& f, const char* name)
    {
        // F is deduced from the pointer passed in, so each symbol gets its own signature. With
        // several symbols missing, m_error names the last.
        f = reinterpret_cast<F>(dlsym(m_module, name));
        if (!f)
            m_error = std::string("missing ") + name;
    }

    CClockPcm()
    {
        const std::string path = ModulePath();
        m_module = dlopen(path.c_str(), RTLD_NOW);
        if (!m_module) {
            m_error = "cannot load " + path + ": " + dlerror();
            return;
        }
        Bind(m_clear, "tmclock_clear");
        Bind(m_allow, "tmclock_allow");
        Bind(m_setFree, "tmclock_set_free");
        Bind(m_heard, "tmclock_heard");
        Bind(m_pending, "tmclock_pending_bytes");
        Bind(m_format, "tmclock_format");
        const char* (*topdir)() = nullptr;
        Bind(topdir, "tmclock_topdir");
        // Loaded() looks only at the handle, so a missing symbol must null it as well.
        if (!m_error.empty()) {
            m_module = nullptr;
            return;
        }
        WriteFileBytes(m_dir.File("clock.conf"), "pcm_type.tmclock { lib \"" + path + "\" }\n"
                                                 "pcm.tmclock { type tmclock }\n");
        // ALSA_CONFIG_PATH replaces ALSA's default file, so alsa.conf has to be listed before the
        // addition.
        const std::string config = std::string(topdir()) + "/alsa.conf:" + m_dir.File("clock.conf");
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    }

    // Holds clock.conf, which ALSA_CONFIG_PATH goes on naming after the constructor ends.
    CTempDir m_dir;
    void* m_module = nullptr;
    std::string m_error;
    void (*m_clear)() = nullptr;
    void (*m_allow)(unsigned long) = nullptr;
    void (*m_setFree)(int) = nullptr;
    unsigned long (*m_heard)(char*, unsigned long) = nullptr;
    unsigned long (*m_pending)() = nullptr;
    void (*m_format)(unsigned*, unsigned*, int*, int*) = nullptr;
};
