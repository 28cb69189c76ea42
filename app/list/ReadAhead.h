// Reads the files of a list run ahead, on several threads, while the run adds them in
// its own order: a batch of files uses every core, and the list, its messages, the
// progress and Cancel stay those of a run that reads one file after another.
#pragma once
#include "app/list/FileListCtrl.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CListReadAhead {
public:
    // path(i) gives item i's path (any thread). threads 0: one per core. Fewer read
    // when descriptors are short or threads cannot be started; with none, Take reads.
    CListReadAhead(int count, std::function<std::string(int)> path, int threads = 0);
    // Stops reading: a read in progress ends, the ones not begun never start.
    ~CListReadAhead();
    CListReadAhead(const CListReadAhead&) = delete;
    CListReadAhead& operator=(const CListReadAhead&) = delete;

    // Item i's read, waiting for it when it is still being read. Items are taken in
    // order, from 0 on. A CD track is read here, by the taker, in its turn.
    LIST_FILE_READ Take(int i);

    int ThreadCount() const { return static_cast<int>(m_threads.size()); }

private:
    void ReadLoop();
    LIST_FILE_READ Read(int i) const;

    const int m_count;
    const std::function<std::string(int)> m_path;
    int m_window = 1;  // reads done or begun ahead of the taker, at most
    std::mutex m_mutex;
    std::condition_variable m_readDone;   // the taker waits for its item
    std::condition_variable m_slotFree;   // readers wait for room ahead
    int m_next = 0;   // the next item a thread begins to read
    int m_taken = 0;  // the next item the taker takes
    bool m_stop = false;
    std::vector<std::optional<LIST_FILE_READ>> m_done;  // by item modulo the window
    std::vector<std::thread> m_threads;
};
