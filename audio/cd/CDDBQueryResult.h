// One match of a CDDB query: where to read the disc's record, and its titles.
#pragma once
#include <cstdint>
#include <string>

struct CCDDBQueryResult {
    std::string m_strCategory;
    std::uint32_t m_dwDiscId = 0;
    std::string m_strArtist;
    std::string m_strTitle;
};
