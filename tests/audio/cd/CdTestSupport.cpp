/*
 * Gives a CD test its own configuration folder for as long as the scope lives, reads back the burn
 * log and sr0's simulated disc and state, and makes PCM that is the same for the same seed.
 */
#include "tests/audio/cd/CdTestSupport.h"

#include "audio/cd/ScsiIO.h"

#include <cstdlib>

CCdTestScope::CCdTestScope()
{
    if (const char* old = std::getenv("XDG_CONFIG_HOME"))
        m_oldXdg = old;
    setenv("XDG_CONFIG_HOME", m_data.Path().c_str(), 1);
}

CCdTestScope::~CCdTestScope()
{
    // An empty saved value stands for a variable that was not set, so it is removed again.
    if (m_oldXdg.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", m_oldXdg.c_str(), 1);
}

std::string CCdTestScope::Log() const { return ReadFileBytes(CScsiIO::BurnLogPath()); }

std::string CCdTestScope::Disc() const { return ReadFileBytes(SimDiscImagePath(SimDriveFolder(Sim(), "sr0"))); }

SimDriveState CCdTestScope::State() const
{
    SimDriveState state;
    LoadSimDriveState(SimDriveFolder(Sim(), "sr0"), state);
    return state;
}

std::string PatternPcm(std::size_t bytes, int seed)
{
    std::string s(bytes, '\0');
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed) * 7919u;
    for (std::size_t i = 0; i < bytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x | 1);  // never zero, so padding shows
    }
    return s;
}
