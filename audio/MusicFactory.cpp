/*
 * Turns a type code and a role (info, tag, reader or writer) into a format object through one
 * constant table, then fills the object or lets it do the work. The objects all come from MakeFor,
 * which checks the code, finds the maker and opens the needed libraries first. The info and tag
 * calls delete their object before they return, while readers and writers go to the caller. The CD
 * writer has its own entry point because it also needs the run's track table.
 */
#include "audio/MusicFactory.h"

#include "audio/ApeMusic.h"
#include "audio/Mp3Music.h"
#include "audio/NameRule.h"
#include "audio/OggMusic.h"
#include "audio/OtherMusic.h"
#include "audio/TagPicture.h"
#include "audio/WavMusic.h"
#include "audio/WmaMusic.h"
#include "audio/cd/CdaMusic.h"
#include "audio/cd/CdrMusic.h"
#include "platform/core/MessageOutput.h"
#include "platform/lazy/LazyLibs.h"

#include <new>
#include <string>

// Format classes register their makers here as they are added.
// (Each maker constructs its class with the given path.)
using MusicMaker = CMusic* (*)(const char* path);

namespace {

// When memory for the object is short, nothrow gives nullptr, so callers see the same result as
// for a row without a class.
template <typename T>
CMusic* Make(const char* path)
{
    return new (std::nothrow) T(path);
}

struct FormatRow {
    MusicMaker info;    // CMusicFactory::GetMusicInfo
    MusicMaker tag;     // CMusicFactory::SetMusicTag
    MusicMaker reader;  // InitSrcMusic
    MusicMaker writer;  // CreateWriterMusic (the CD writer of code 3 is made by its caller)
    unsigned libraries; // what its classes call, opened before one is made
};

// FFmpeg reads and writes these; libFLAC tells a FLAC file's damage.
constexpr unsigned kOtherLibs = kLibsFfmpeg | kLibsFlac;

// One row per type code. A row without a class yet holds nullptr: no object is made.
const FormatRow kFormats[MUSIC_TYPE_COUNT] = {
    /* 0 wav  */ {Make<CWavMusic>, Make<CWavMusic>, Make<CWavMusic>, Make<CWavMusic>, 0},
    /* 1 mp3  */ {Make<CMp3Music>, Make<CMp3Music>, Make<CMp3Music>, Make<CMp3Music>, kLibsFfmpeg | kLibsLame},
    /* 2 wma  */ {Make<CWmaMusic>, Make<CWmaMusic>, Make<CWmaMusic>, Make<CWmaMusic>, kLibsFfmpeg},
    /* 3 cda  */ {Make<CCdaMusic>, nullptr, Make<CCdaMusic>, Make<CCdrMusic>, 0},
    /* 4 ogg  */ {Make<COggMusic>, Make<COggMusic>, Make<COggMusic>, Make<COggMusic>, kLibsVorbis},
    /* 5 ape  */ {Make<CApeMusic>, Make<CApeMusic>, Make<CApeMusic>, Make<CApeMusic>, kLibsFfmpeg},
    /* 6 wmv  */ {Make<CWmaMusic>, nullptr, Make<CWmaMusic>, nullptr, kLibsFfmpeg},
    /* 7 asf  */ {Make<CWmaMusic>, nullptr, Make<CWmaMusic>, nullptr, kLibsFfmpeg},
    /* 8 m4a  */ {Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, kOtherLibs},
    /* 9 m2a  */ {Make<CMp3Music>, Make<CMp3Music>, Make<CMp3Music>, Make<COtherMusic>, kLibsFfmpeg | kLibsLame},
    /* 10 mp2 */ {Make<CMp3Music>, Make<CMp3Music>, Make<CMp3Music>, Make<COtherMusic>, kLibsFfmpeg | kLibsLame},
    /* 11 mpg */ {Make<CMp3Music>, Make<CMp3Music>, Make<CMp3Music>, Make<COtherMusic>, kLibsFfmpeg | kLibsLame},
    /* 12 mp1 */ {Make<CMp3Music>, Make<CMp3Music>, Make<CMp3Music>, nullptr, kLibsFfmpeg | kLibsLame},
    /* 13 mpga*/ {Make<CMp3Music>, Make<CMp3Music>, Make<CMp3Music>, nullptr, kLibsFfmpeg | kLibsLame},
    /* 14 mpa */ {Make<CMp3Music>, Make<CMp3Music>, Make<CMp3Music>, nullptr, kLibsFfmpeg | kLibsLame},
    /* 15 mpx */ {Make<CMp3Music>, Make<CMp3Music>, Make<CMp3Music>, nullptr, kLibsFfmpeg | kLibsLame},
    /* 16 mp4 */ {Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, kOtherLibs},
    /* 17 mpc */ {Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, kOtherLibs},
    /* 18 rm  */ {Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, kOtherLibs},
    /* 19 flac*/ {Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, kOtherLibs},
    /* 20 shn */ {Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, kOtherLibs},
    /* 21 tta */ {Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, kOtherLibs},
    /* 22 wv  */ {Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, kOtherLibs},
    /* 23 ac3 */ {Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, kOtherLibs},
    /* 24 aac */ {Make<COtherMusic>, Make<COtherMusic>, nullptr, nullptr, kOtherLibs},
    /* 25 aiff*/ {Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, kOtherLibs},
    /* 26 amr */ {Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, kOtherLibs},
    /* 27 rmvb*/ {Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, Make<COtherMusic>, kOtherLibs},
};

// The role is a pointer to a FormatRow member, so one function serves the four columns. Type 12
// with the writer role, for example, finds nullptr in its row and returns before a library is
// opened.
CMusic* MakeFor(int type, MusicMaker FormatRow::*role, const std::string& path)
{
    // MUSIC_TYPE_NONE equals MUSIC_TYPE_COUNT (28), so a record whose type was never set stops
    // here instead of indexing past the table.
    if (type < 0 || type >= MUSIC_TYPE_COUNT)
        return nullptr;
    MusicMaker maker = kFormats[type].*role;
    if (!maker)
        return nullptr;
    // A library that cannot be opened fails this file, not the program.
    if (std::string why; !OpenLazyLibraries(kFormats[type].libraries, &why)) {
        ReportMessage(why + " - " + path);
        return nullptr;
    }
    return maker(path.c_str());
}

}  // namespace

bool CMusicFactory::GetMusicInfo(MUSIC_STRUCT& rec)
{
    CMusic* m = MakeFor(rec.nType, &FormatRow::info, rec.strPath);
    if (!m)
        return false;
    if (!m->GetMusicInfo()) {
        delete m;
        return false;
    }
    rec.format = m->m_music.format;
    // The maker passes on only the path, and one class may serve several types (CMp3Music has
    // codes 1 and 9 to 15), so the code is handed over before the tag is read.
    m->m_music.nType = rec.nType;
    // A tag that can't be read does not fail the call; rec gets whatever tag the object then
    // holds.
    m->GetMusicTag();
    rec.tag = m->m_music.tag;
    delete m;
    // Has to follow the copy of the tag, from which the name is built. It may also pad rec's track
    // text, "7" becoming "07".
    UpdateDisplayName(rec);
    return true;
}

bool CMusicFactory::SetMusicTag(const MUSIC_STRUCT& rec)
{
    CMusic* m = MakeFor(rec.nType, &FormatRow::tag, rec.strPath);
    if (!m)
        return false;
    m->m_music = rec;
    bool ok = m->SetMusicTag();
    delete m;
    return ok;
}

void InitSrcMusic(const MUSIC_STRUCT& src, CMusic** out)
{
    *out = MakeFor(src.nType, &FormatRow::reader, src.strPath);
    if (*out)
        (*out)->m_music = src;
}

CMusic* CreateWriterMusic(const MUSIC_STRUCT& dst)
{
    // The table does have a writer for this code, so without this test a CCdrMusic would be made
    // without its track table. HasWriterForType still answers true for it.
    if (dst.nType == TYPE_CDA)
        return nullptr;
    CMusic* w = MakeFor(dst.nType, &FormatRow::writer, dst.strPath);
    if (w)
        w->m_music = dst;
    return w;
}

CMusic* CreateCdWriterMusic(const std::string& devicePath, const std::int32_t* trackSectors, std::int32_t trackCount)
{
    // The cast holds only while the writer in row 3 makes a CCdrMusic; change both together. A
    // nullptr stays nullptr through it.
    auto* w = static_cast<CCdrMusic*>(MakeFor(TYPE_CDA, &FormatRow::writer, devicePath));
    if (w) {
        w->m_pTrackSectors = trackSectors;
        w->m_nTrackCount = trackCount;
    }
    return w;
}

bool HasCdWriterFailed(const CMusic* writer)
{
    // dynamic_cast gives nullptr for a null writer as well as for another class, so both count as
    // not failed.
    const auto* cd = dynamic_cast<const CCdrMusic*>(writer);
    return cd && cd->HasFailed();
}

void FinishCdWriterEarly(CMusic* writer)
{
    if (auto* cd = dynamic_cast<CCdrMusic*>(writer))
        cd->FinishEarly();
}

// The range test guards the index and must come first. A true answer opens no library, so making
// the object can still fail.
bool HasReaderForType(int type) { return type >= 0 && type < MUSIC_TYPE_COUNT && kFormats[type].reader; }
bool HasWriterForType(int type) { return type >= 0 && type < MUSIC_TYPE_COUNT && kFormats[type].writer; }
bool HasTagWriterForType(int type) { return type >= 0 && type < MUSIC_TYPE_COUNT && kFormats[type].tag; }

// A type may have a tag maker and still get 0 here, as wav, ape and flac do. Codes out of range
// also land in the default case.
std::uint32_t MaxPictureSizeForType(int type)
{
    switch (type) {
    case TYPE_MP3:
    case TYPE_M2A:
    case TYPE_MP2:
    case TYPE_MPG:
    case TYPE_MP1:
    case TYPE_MPGA:
    case TYPE_MPA:
    case TYPE_MPX:
    case TYPE_M4A:
    case TYPE_MP4:
    case TYPE_OGG:
    case TYPE_WMA:
        return MAX_TAG_PICTURE_BYTES;
    default:
        return 0;
    }
}
