/*
 * Creates uniquely named files and records their paths in one process-wide, mutex-guarded list,
 * whose files are unlinked on request or when the static registry is destroyed at normal exit.
 */
#include "audio/TempFiles.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// Removes what it still holds when the process ends.
struct TempRegistry {
    std::mutex mutex;
    std::vector<std::string> files;
    ~TempRegistry() { RemoveAll(); }
    void RemoveAll()
    {
        std::lock_guard lock(mutex);
        for (const std::string& f : files)
            unlink(f.c_str());
        // Paths are forgotten once unlinked, so a later call cannot delete a new file that got the
        // same name.
        files.clear();
    }
};

TempRegistry& Registry()
{
    static TempRegistry r;
    return r;
}

}  // namespace

bool MakeEngineTempFile(const std::string& extension, std::string& path)
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        dir = "/tmp";
    std::string suffix = extension.empty() ? std::string() : "." + extension;
    std::string name = (dir / "ConverterXXXXXX").string() + suffix;
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    // mkstemps fills in the six X's in place, so it needs a writable, null-terminated buffer and
    // the suffix length: ".png" gives 4.
    int fd = mkstemps(buf.data(), static_cast<int>(suffix.size()));  // mode 0600
    if (fd < 0)
        return false;
    close(fd);
    path = buf.data();
    TempRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    r.files.push_back(path);
    return true;
}

void RemoveEngineTempFiles() { Registry().RemoveAll(); }
