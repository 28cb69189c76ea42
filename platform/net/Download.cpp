/*
 * Fetches one URL straight to disk with a blocking libcurl transfer. DownloadToFile keeps a
 * TRANSFER on its stack and hands its address to both callbacks: OnBody appends to the file and
 * counts, OnProgress asks the caller whether to go on. Either one stops the transfer through its
 * return value. Success needs curl, the writes and the close all to agree; otherwise the partial
 * file is deleted.
 */
#include "platform/net/Download.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

namespace {

struct TRANSFER {
    FILE* file = nullptr;
    std::uint64_t written = 0;
    std::uint64_t maxBytes = 0;
    bool writeFailed = false;
    const DownloadProgress* progress = nullptr;
    bool aborted = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TRANSFER*>(user);
    size_t bytes = size * count;
    // Returning fewer bytes than offered makes curl fail the transfer. The test comes before the
    // write, so the file never passes the limit: with a limit of 100 and 90 written, a block of 20
    // is refused whole.
    if (t->maxBytes && t->written + bytes > t->maxBytes)
        return 0;
    if (std::fwrite(data, 1, bytes, t->file) != bytes) {
        t->writeFailed = true;
        return 0;
    }
    t->written += bytes;
    return bytes;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* t = static_cast<TRANSFER*>(user);
    if (!t->progress || !*t->progress)
        return 0;
    bool go = (*t->progress)(static_cast<std::uint64_t>(now < 0 ? 0 : now),
                             static_cast<std::uint64_t>(total < 0 ? 0 : total));
    if (!go)
        t->aborted = true;
    return go ? 0 : 1;
}

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

DownloadResult DownloadToFile(const std::string& url, const std::string& path, const DownloadProgress& progress,
                              const DOWNLOAD_LIMITS& limits)
{
    GlobalInit();
    TRANSFER t;
    t.maxBytes = limits.nMaxBytes;
    t.progress = &progress;
    t.file = std::fopen(path.c_str(), "wb");
    if (!t.file)
        return DownloadResult::Failed;
    CURL* curl = curl_easy_init();
    CURLcode rc = CURLE_FAILED_INIT;
    if (curl) {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.nConnectTimeoutSec);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.nStallTimeSec);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        rc = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
    }
    // stdio may hold the last bytes back until the close, so a full disk can show up only here.
    // The file must also be closed before it is removed below.
    bool closed = std::fclose(t.file) == 0;
    if (rc == CURLE_OK && closed && !t.writeFailed)
        return DownloadResult::Ok;
    std::remove(path.c_str());
    return t.aborted ? DownloadResult::Aborted : DownloadResult::Failed;
}
