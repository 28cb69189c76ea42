#include "app/list/ReadAhead.h"

#include "platform/core/Process.h"

#include <algorithm>
#include <cassert>

namespace {

constexpr int kMaxThreads = 8;
// Reads kept ready per thread: enough that no thread waits while the taker hands a
// batch to the list (the GUI thread may take a while to run it), few enough that a
// cancelled run throws little work away.
constexpr int kAheadPerThread = 64;
// A read holds a descriptor or two (FFmpeg's probe, a CUE sheet beside the file); some
// stay for the taker and the list.
constexpr int kReadDescriptors = 2;
constexpr int kSpareDescriptors = 4;

// Threads that may read at once: none for a single file, which the taker reads itself.
int ReadThreads(int count, int threads)
{
    if (threads <= 0)
        threads = UsableProcessors();
    threads = std::clamp(threads, 1, kMaxThreads);
    if (count < 2)
        return 0;
    threads = std::min(threads, count);
    // Under a tight descriptor limit fewer read at once, or only the taker.
    return std::max(0, std::min(threads, (FreeDescriptors() - kSpareDescriptors) / kReadDescriptors));
}

}  // namespace

CListReadAhead::CListReadAhead(int count, std::function<std::string(int)> path, int threads)
    : m_count(std::max(count, 0)), m_path(std::move(path)), m_readers(ReadThreads(m_count, threads)),
      m_reads(
          m_count,
          [this] {
              return [this](std::int64_t i, LIST_FILE_READ& out) { out = Read(static_cast<int>(i)); };
          },
          m_readers, std::max(1, m_readers) * kAheadPerThread)
{
}

CListReadAhead::~CListReadAhead() = default;

LIST_FILE_READ CListReadAhead::Read(int i) const
{
    std::string path = m_path(i);
    if (CFileListCtrl::IsCdTrackPath(path)) {
        // The drive reads one track at a time; the taker reads it in its turn.
        LIST_FILE_READ later;
        later.strPath = std::move(path);
        return later;
    }
    return CFileListCtrl::ReadListFile(path);
}

LIST_FILE_READ CListReadAhead::Take([[maybe_unused]] int i)
{
    assert(i == m_reads.Taken());
    LIST_FILE_READ read = std::move(m_reads.Take());
    if (CFileListCtrl::IsCdTrackPath(read.strPath))
        return CFileListCtrl::ReadListFile(read.strPath);
    return read;
}
