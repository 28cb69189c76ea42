// Downloads a URL into a file over HTTP or HTTPS (libcurl): redirects followed, bounded
// connect and stall times, progress reported on the downloading thread, which can abort.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

enum class DownloadResult { Ok, Failed, Aborted };

// Bytes so far and the total (0 while the server has not said); false aborts. Called
// many times a second, also while nothing moves.
using DownloadProgress = std::function<bool(std::uint64_t now, std::uint64_t total)>;

struct DOWNLOAD_LIMITS {
    long nConnectTimeoutSec = 10;
    long nStallTimeSec = 30;     // under one byte a second for this long fails
    std::uint64_t nMaxBytes = 0; // a longer answer fails; 0 for no limit
};

// Writes the body to path (created or truncated). Anything but a 2xx answer, a body over
// the limit, a write error or an abort removes the file again.
DownloadResult DownloadToFile(const std::string& url, const std::string& path, const DownloadProgress& progress,
                              const DOWNLOAD_LIMITS& limits = {});
