#include "app/list/ReadAhead.h"

#include "platform/core/Process.h"

#include <algorithm>
#include <system_error>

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

}  // namespace

CListReadAhead::CListReadAhead(int count, std::function<std::string(int)> path, int threads)
    : m_count(std::max(count, 0)), m_path(std::move(path))
{
    if (threads <= 0)
        threads = UsableProcessors();
    threads = std::clamp(threads, 1, kMaxThreads);
    // One file is read by the taker itself.
    if (m_count < 2)
        return;
    threads = std::min(threads, m_count);
    // Under a tight descriptor limit fewer read at once, or only the taker.
    threads = std::min(threads, (FreeDescriptors() - kSpareDescriptors) / kReadDescriptors);
    if (threads < 1)
        return;
    m_window = threads * kAheadPerThread;
    m_done.resize(static_cast<size_t>(m_window));
    try {
        for (int t = 0; t < threads; ++t)
            m_threads.emplace_back([this] { ReadLoop(); });
    } catch (const std::system_error&) {
        // Those that started read ahead; with none the taker reads each file itself.
    }
}

CListReadAhead::~CListReadAhead()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_slotFree.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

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

void CListReadAhead::ReadLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_slotFree.wait(lock, [this] { return m_stop || m_next >= m_count || m_next < m_taken + m_window; });
        if (m_stop || m_next >= m_count)
            return;
        const int i = m_next++;
        lock.unlock();
        LIST_FILE_READ read = Read(i);
        lock.lock();
        m_done[static_cast<size_t>(i % m_window)] = std::move(read);
        if (i == m_taken)
            m_readDone.notify_one();
    }
}

LIST_FILE_READ CListReadAhead::Take(int i)
{
    if (m_threads.empty())
        return CFileListCtrl::ReadListFile(m_path(i));
    LIST_FILE_READ read;
    {
        std::unique_lock lock(m_mutex);
        std::optional<LIST_FILE_READ>& slot = m_done[static_cast<size_t>(i % m_window)];
        m_readDone.wait(lock, [&] { return slot.has_value(); });
        read = std::move(*slot);
        slot.reset();
        m_taken = i + 1;
    }
    m_slotFree.notify_one();
    if (CFileListCtrl::IsCdTrackPath(read.strPath))
        return CFileListCtrl::ReadListFile(read.strPath);
    return read;
}
