// A CDDB server's answer to the status request.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Plain values without methods: a default-constructed status has zero in each number, false in
// each flag and empty lists, so a field left unset reads the same as a real zero.
struct CCDDBServerStatus {
    std::int32_t m_nCurrentProto = 0;
    std::int32_t m_nMaxProto = 0;
    bool m_bGets = false;
    bool m_bUpdates = false;
    bool m_bPosting = false;
    bool m_bQuotes = false;
    std::int32_t m_nCurrentUsers = 0;
    std::int32_t m_nMaxUsers = 0;
    bool m_bStripExt = false;
    std::int32_t m_nDatabaseEntries = 0;
    std::vector<std::string> m_categoryNames;
    std::vector<int> m_categoryCounts;
    std::vector<std::string> m_pendingNames;
    std::vector<int> m_pendingCounts;
};
