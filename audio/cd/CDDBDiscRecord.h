// One disc as an xmcd record describes it, in parsed form.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CCDDBDiscRecord {
    std::vector<int> m_trackOffsets;  // frame address of each track's start
    std::int32_t m_nDiscLength = 0;   // seconds
    std::int32_t m_nRevision = 0;
    std::string m_strSubmitClient;
    std::string m_strSubmitVersion;
    std::string m_strSubmitComment;
    std::uint32_t m_dwDiscId = 0;
    std::string m_strArtist;
    std::string m_strTitle;                 // the album
    std::vector<std::string> m_trackTitles;  // entry n: track n + 1
    std::string m_strExtd;
    std::vector<std::string> m_trackExtts;
    std::vector<int> m_playOrder;
    std::int32_t m_nYear = 0;
    std::string m_strGenre;
};
