// Opening the libraries the program opens on first use ahead of that use: a group that
// cannot be opened (too little address space left, say) then fails what needs it,
// while a first call that finds it missing can only end the program.
#pragma once
#include <string>

enum : unsigned {
    kLibsFfmpeg = 1u << 0,
    kLibsNet = 1u << 1,
    kLibsVorbis = 1u << 2,
    kLibsLame = 1u << 3,
    kLibsAlsa = 1u << 4,
    kLibsFlac = 1u << 5,
};

#ifdef TM_LAZY_LIBS
// Opens each group of `groups` not open yet. False when one cannot be: `why` then names
// the library and the loader's reason, and a later call tries again.
bool OpenLazyLibraries(unsigned groups, std::string* why);
#else
// Linked at start: there is nothing left to open.
inline bool OpenLazyLibraries(unsigned, std::string*) { return true; }
#endif
