// A conversion job and the file identity test the job builder and the run share.
#pragma once
#include "audio/MusicStruct.h"

#include <string>

// One job: the list item and the file to make from it.
struct _CONVERTSTRUCT {
    MUSIC_STRUCT src;
    MUSIC_STRUCT dst;  // a copy of src with the target's type, path, bit rate and width
};

// Whether two paths name one file: by device and inode when both exist, otherwise by
// their normalised absolute paths (symbolic links of existing folders resolved).
bool IsSameFile(const std::string& a, const std::string& b);
