/*
 * Compares the server's version line with the running program's, and turns a downloaded installer
 * into a runnable file once its signature holds. CheckUpdate saves the server's answer in the data
 * folder and reads its first line from there. AcceptInstaller works on files already downloaded,
 * and the path it returns is the one for StartInstaller. Failures come back as false, without a
 * message.
 */
#include "app/update/UpdateCheck.h"

#include "platform/core/Folders.h"
#include "platform/core/Process.h"
#include "platform/net/Download.h"
#include "platform/net/Signature.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr const char* kDefaultBaseUrl = "https://tunemill.example/update";
// The publisher's signing key; [Update] PublicKey replaces it.
constexpr const char* kPublisherKey = "n9zv38tzgWp/mvH0YFBXXxGKICA8slugMWWxb2tSjtQ=";
constexpr std::uint64_t kMaxVersionFileBytes = 4096;
constexpr size_t kMaxVersionLine = 256;

// The numbers of a dotted version, as digit strings without leading zeros; false when
// the text is anything else.
bool SplitVersion(const std::string& text, std::vector<std::string>& parts)
{
    parts.assign(1, std::string());
    bool digit = false;
    for (char c : text) {
        if (c == '.') {
            // A dot needs a digit before it, which refuses ".5" and "6..1"; the final return
            // likewise refuses "6." and the empty text.
            if (!digit)
                return false;
            parts.emplace_back();
            digit = false;
        } else if (c >= '0' && c <= '9') {
            // Leading zeros are dropped but still count as digits: "010" becomes "10", and "0"
            // becomes an empty part.
            if (!(parts.back().empty() && c == '0'))
                parts.back() += c;
            digit = true;
        } else {
            return false;
        }
    }
    return digit;
}

int CompareNumber(const std::string& a, const std::string& b)
{
    // Without leading zeros the longer number is the larger, so "10" beats "9"; equal lengths
    // compare as text. No conversion means that no number can overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

bool ReadFirstLine(const std::string& path, std::string& line)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[kMaxVersionLine + 1];
    size_t n = std::fread(buf, 1, kMaxVersionLine, f);
    std::fclose(f);
    // Anything past 256 bytes is ignored. An empty file gives an empty line, which SplitVersion
    // refuses.
    line.assign(buf, n);
    size_t end = line.find_first_of("\r\n");
    if (end != std::string::npos)
        line.resize(end);
    return true;
}

}  // namespace

UPDATE_SETTINGS DefaultUpdateSettings() { return {kDefaultBaseUrl, kPublisherKey}; }

std::string VersionUrl(const UPDATE_SETTINGS& s) { return s.strBaseUrl + "/tmversion?ver=" + kProgramVersion; }

std::string InstallerUrl(const UPDATE_SETTINGS& s) { return s.strBaseUrl + "/download/" + kInstallerName; }

bool IsNewerVersion(const std::string& line, const std::string& current)
{
    std::vector<std::string> a, b;
    // An answer that is no version, such as an error page, counts as not newer.
    if (!SplitVersion(line, a) || !SplitVersion(current, b))
        return false;
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        int c = CompareNumber(i < a.size() ? a[i] : std::string(), i < b.size() ? b[i] : std::string());
        if (c != 0)
            return c > 0;
    }
    return false;
}

bool CheckUpdate(const UPDATE_SETTINGS& s, const std::atomic<bool>& abort, std::string& newVersion)
{
    std::string folder;
    if (!GetDataFolder(folder))
        return false;
    std::string path = folder + "ver";
    DOWNLOAD_LIMITS limits;
    limits.nMaxBytes = kMaxVersionFileBytes;
    auto keepGoing = [&abort](std::uint64_t, std::uint64_t) { return !abort.load(); };
    if (DownloadToFile(VersionUrl(s), path, keepGoing, limits) != DownloadResult::Ok)
        return false;
    // newVersion is filled even when the version turns out not to be newer, so the result decides
    // whether it is used.
    return ReadFirstLine(path, newVersion) && IsNewerVersion(newVersion, kProgramVersion);
}

bool AcceptInstaller(const UPDATE_SETTINGS& s, const std::string& partPath, std::string& installer)
{
    std::string sigPath = partPath + ".sig";
    std::string signature, key, folder;
    FILE* f = std::fopen(sigPath.c_str(), "rb");
    if (f) {
        char buf[kMaxSignatureBytes];
        signature.assign(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
    }
    // f is already closed and only tells that the signature file could be opened. The chain stops
    // at the first failure, before the installer's mode or name is touched.
    bool ok = f && DecodeBase64(s.strPublicKey, key) && VerifyFileSignature(partPath, signature, key) &&
              GetDataFolder(folder);
    std::remove(sigPath.c_str());
    if (ok) {
        installer = folder + kInstallerName;
        // The mode is set before the rename, so the file is executable from the moment it has its
        // final name. rename replaces an installer left there earlier.
        ok = chmod(partPath.c_str(), S_IRWXU) == 0 && std::rename(partPath.c_str(), installer.c_str()) == 0;
    }
    if (!ok)
        std::remove(partPath.c_str());
    return ok;
}

bool StartInstaller(const std::string& installer)
{
    return StartProcess(installer, {});
}
