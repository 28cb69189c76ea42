// A simulated CD drive and a private data folder (for the burn log) for one test.
#pragma once
#include "platform/scsi/SimulatedDisc.h"
#include "tests/support/CdTestSupport.h"
#include "tests/support/TestSupport.h"

#include <string>

class CCdTestScope {
public:
    CCdTestScope();
    ~CCdTestScope();
    const std::string& Sim() const { return m_sim.Path(); }
    // The burn log written so far.
    std::string Log() const;
    // The sectors of drive sr0's disc image.
    std::string Disc() const;
    SimDriveState State() const;

private:
    CSimulatorScope m_sim;
    CTempDir m_data;
    std::string m_oldXdg;
};

// Bytes (never zero) that differ from frame to frame and track to track.
std::string PatternPcm(std::size_t bytes, int seed);
