// A conversion job and the file identity test the job builder and the run share.
#pragma once
#include "audio/MusicStruct.h"

#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

// One job: the list item and the file to make from it.
struct _CONVERTSTRUCT {
    MUSIC_STRUCT src;
    MUSIC_STRUCT dst;  // a copy of src with the target's type, path, bit rate and width
    // The user agreed to replace the file at dst's path. Without it, a file found there
    // when the output is put in place is asked about again.
    bool bOverwrite = false;
};

// Whether two paths name one file: by device and inode when both exist, otherwise by
// their normalised absolute paths (symbolic links of existing folders resolved).
bool IsSameFile(const std::string& a, const std::string& b);

// The targets of the jobs made so far in one run. Contains answers what IsSameFile
// would answer against each of them, in constant time: every folder is resolved once.
class CRunTargets {
public:
    void Add(const std::string& path);
    bool Contains(const std::string& path) const;

private:
    struct ID_HASH {
        std::size_t operator()(const std::pair<dev_t, ino_t>& id) const
        {
            return std::hash<unsigned long long>()(id.first) * 31 + std::hash<unsigned long long>()(id.second);
        }
    };
    std::string Key(const std::string& path, bool exists) const;

    mutable std::unordered_map<std::string, std::string> m_folders;  // as given → resolved ("" when missing)
    std::unordered_set<std::pair<dev_t, ino_t>, ID_HASH> m_ids;      // targets that exist
    std::unordered_set<std::string> m_keysOfMissing;                  // targets that do not
    std::unordered_set<std::string> m_keysOfAll;
};
