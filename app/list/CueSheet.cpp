#include "app/list/CueSheet.h"

#include "app/Language.h"
#include "app/TextUtil.h"

#include "audio/MusicFactory.h"
#include "audio/NameRule.h"
#include "platform/core/MessageOutput.h"

#include <cctype>
#include <memory>
#include <sys/stat.h>

namespace {

constexpr int kMaxLine = 258;  // longer lines are read as several

// A sheet must be a regular file: opening a FIFO would wait forever.
bool IsSheet(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the digits at the front of s from pos on; false when there are none.
bool ReadNumber(const std::string& s, size_t& pos, std::int64_t& value)
{
    size_t start = pos;
    value = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && pos - start < 9)
        value = value * 10 + (s[pos++] - '0');
    return pos > start && (pos >= s.size() || !std::isdigit(static_cast<unsigned char>(s[pos])));
}

bool SkipBlanks(const std::string& s, size_t& pos)
{
    size_t start = pos;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
        ++pos;
    return pos > start;
}

struct CueTrack {
    std::string title, performer;
    std::int64_t startMs = 0;
};

}  // namespace

bool ReadCueLine(std::FILE* sheet, std::string& line)
{
    char buf[kMaxLine + 1];
    while (std::fgets(buf, sizeof buf, sheet)) {
        line = buf;
        size_t b = 0, e = line.size();
        while (b < e && std::isspace(static_cast<unsigned char>(line[b])))
            ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(line[e - 1])))
            --e;
        line = line.substr(b, e - b);
        if (!StartsWithNoCase(line, "REM "))
            return true;
    }
    return false;
}

bool ParseQuotedField(const char* keyword, const std::string& line, std::string& value)
{
    const std::string kw = keyword;
    // keyword, blank, quote, value, quote at the very end
    if (!StartsWithNoCase(line, kw) || line.size() < kw.size() + 3)
        return false;
    if (line[kw.size()] != ' ' || line[kw.size() + 1] != '"' || line.back() != '"')
        return false;
    value = line.substr(kw.size() + 2, line.size() - kw.size() - 3);
    return true;
}

bool ParseIndexLine(const std::string& line, int& number, std::int64_t& ms)
{
    // INDEX nn mm:ss:ff; minutes may have more than two digits, so images of
    // 100 minutes or more can be split.
    size_t pos = 5;
    std::int64_t n, m, s, f;
    if (!StartsWithNoCase(line, "INDEX") || !SkipBlanks(line, pos) || !ReadNumber(line, pos, n) ||
        !SkipBlanks(line, pos) || !ReadNumber(line, pos, m) || pos >= line.size() || line[pos++] != ':' ||
        !ReadNumber(line, pos, s) || pos >= line.size() || line[pos++] != ':' || !ReadNumber(line, pos, f))
        return false;
    number = static_cast<int>(n);
    ms = m * 60000 + s * 1000 + f * 1000 / 75;
    return true;
}

void ParseCueSheet(const std::string& sheetPath, MUSIC_STRUCT& rec, const MusicAppend& append)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> sheet(std::fopen(sheetPath.c_str(), "r"), std::fclose);
    if (!sheet) {
        append(rec);
        return;
    }

    // Disc part: up to the first TRACK line.
    std::string line, value, discTitle;
    bool inTracks = false;
    while (ReadCueLine(sheet.get(), line)) {
        if (StartsWithNoCase(line, "TRACK ")) {
            inTracks = true;
            break;
        }
        if (ParseQuotedField("TITLE", line, value))
            discTitle = value;
    }
    if (!inTracks) {
        append(rec);
        return;
    }

    // Track part. Entry k holds what was read while k tracks had been recognised, so a
    // title or performer stays with its own track even when another track has none.
    std::vector<CueTrack> tracks(1);
    do {
        const int n = static_cast<int>(tracks.size()) - 1;
        char next[32];
        std::snprintf(next, sizeof next, "TRACK %02d AUDIO", n + 1);
        int index;
        std::int64_t ms;
        if (StartsWithNoCase(line, next))
            tracks.emplace_back();
        else if (ParseQuotedField("TITLE", line, value))
            tracks[n].title = value;
        else if (ParseQuotedField("PERFORMER", line, value))
            tracks[n].performer = value;
        else if (ParseIndexLine(line, index, ms) && index == 1 && n > 1)
            tracks[n].startMs = ms;  // where track n - 1 ends
    } while (ReadCueLine(sheet.get(), line));
    sheet.reset();

    // Track k runs from its start to the next track's; the first starts at 0 and the
    // last runs to the end of the file. With no track recognised, entry 0 is the item.
    const size_t first = tracks.size() > 1 ? 1 : 0;
    const std::int64_t length = rec.format.llLengthMs;
    std::vector<MUSIC_STRUCT> items;
    for (size_t k = first; k < tracks.size(); ++k) {
        std::int64_t start = k == first ? 0 : tracks[k].startMs;
        std::int64_t end = k + 1 < tracks.size() ? tracks[k + 1].startMs : length;
        if (start >= length || end - start <= 0) {
            ReportMessage(GetLangText("CueSheet", "badtimes") + std::string(" - ") + sheetPath);
            append(rec);
            return;
        }
        MUSIC_STRUCT item = rec;
        item.format.llStartMs = start;
        item.format.llConvertMs = end - start;
        item.tag.strAlbum = discTitle;
        item.tag.strArtist = tracks[k].performer;
        item.tag.strTitle = tracks[k].title;
        item.tag.strTrack = std::to_string(k);
        UpdateDisplayName(item);
        items.push_back(std::move(item));
    }
    for (const MUSIC_STRUCT& item : items)
        append(item);
    rec = items.back();
}

void CheckCueSheet(MUSIC_STRUCT& rec, const MusicAppend& append)
{
    std::string sheet;
    const std::string& path = rec.strPath;
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && IsSheet(path.substr(0, dot) + ".cue"))
        sheet = path.substr(0, dot) + ".cue";
    else if (IsSheet(path + ".cue"))
        sheet = path + ".cue";
    if (sheet.empty())
        append(rec);
    else
        ParseCueSheet(sheet, rec, append);
}

bool ReadItemsOfFile(const std::string& path, const MusicAppend& append)
{
    MUSIC_STRUCT rec;
    rec.strPath = path;
    rec.nType = GetMusicType(path);
    if (!CMusicFactory().GetMusicInfo(rec))
        return false;
    CheckCueSheet(rec, append);
    return true;
}
