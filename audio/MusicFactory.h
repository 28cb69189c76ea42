// Turns a record's type code into a format object, from one table.
#pragma once
#include "audio/Music.h"

#include <cstdint>
#include <string>

// Stateless: make one where needed.
class CMusicFactory {
public:
    // Replaces rec's format block and tag and sets its display name; rec unchanged on failure.
    bool GetMusicInfo(MUSIC_STRUCT& rec);
    // Writes rec's tag into its file; false when no class writes tags for the type.
    bool SetMusicTag(const MUSIC_STRUCT& rec);
};

// *out = a new reader holding a copy of src, or nullptr. The caller owns it.
void InitSrcMusic(const MUSIC_STRUCT& src, CMusic** out);

// A new writer holding a copy of dst (not the CD writer, which its caller makes), or nullptr.
CMusic* CreateWriterMusic(const MUSIC_STRUCT& dst);

// The CD writer of a burn run on the drive devicePath, handed the run's frames per track
// (the caller's table, which must outlive the writer).
CMusic* CreateCdWriterMusic(const std::string& devicePath, const std::int32_t* trackSectors, std::int32_t trackCount);

// Whether a CD writer made by CreateCdWriterMusic could not write its disc.
bool HasCdWriterFailed(const CMusic* writer);
// Finishes the disc of a CD writer whose burn stopped between two of its jobs (see
// CCdrMusic::FinishEarly); nothing for other writers.
void FinishCdWriterEarly(CMusic* writer);

// Whether the table has a class for the role (for the application's enabling rules).
bool HasReaderForType(int type);
bool HasWriterForType(int type);
bool HasTagWriterForType(int type);
// The largest cover picture the type's tag writer stores; 0 when it stores none.
std::uint32_t MaxPictureSizeForType(int type);
