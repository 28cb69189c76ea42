// The address of a CDDB server, as the server list describes one.
#pragma once
#include <cstdint>
#include <string>

constexpr const char* kCddbCommandPath = "/~cddb/cddb.cgi";
constexpr const char* kCddbSubmitPath = "/~cddb/submit.cgi";

struct CCDDBSite {
    // commands: the command path; else the submission path.
    explicit CCDDBSite(bool commands = true) : m_strPath(commands ? kCddbCommandPath : kCddbSubmitPath) {}

    std::string m_strHost;  // host name or numeric address
    std::int32_t m_nPort = 80;
    std::string m_strPath;
    std::int32_t m_bNorth = 1;
    std::int32_t m_nLatitude = 0;  // minutes of arc
    std::int32_t m_bEast = 1;
    std::int32_t m_nLongitude = 0;
    std::string m_strDescription;
};
