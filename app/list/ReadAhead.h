// Reads the files of a list run ahead, on several threads, while the run adds them in
// its own order: a batch of files uses every core, and the list, its messages, the
// progress and Cancel stay those of a run that reads one file after another.
#pragma once
#include "app/list/FileListCtrl.h"
#include "platform/core/OrderedMap.h"

#include <functional>
#include <string>

class CListReadAhead {
public:
    // path(i) gives item i's path (any thread). threads 0: one per core. Fewer read
    // when descriptors, processors or threads are short; with none, Take reads.
    CListReadAhead(int count, std::function<std::string(int)> path, int threads = 0);
    // Stops reading: a read in progress ends, the ones not begun never start.
    ~CListReadAhead();
    CListReadAhead(const CListReadAhead&) = delete;
    CListReadAhead& operator=(const CListReadAhead&) = delete;

    // Item i's read, waiting for it when it is still being read. Items are taken in
    // order, from 0 on. A CD track is read here, by the taker, in its turn.
    LIST_FILE_READ Take(int i);

    int ThreadCount() const { return m_reads.Threads(); }

private:
    LIST_FILE_READ Read(int i) const;

    const int m_count;
    const std::function<std::string(int)> m_path;
    const int m_readers;  // threads that may read at once
    COrderedMap<LIST_FILE_READ> m_reads;  // last: its threads use the members above
};
