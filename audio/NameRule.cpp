/*
 * Joins the tag texts a rule selects into a file name and derives each record's display name from
 * the process's current rule. UpdateDisplayName falls back to the title in the path when the tags
 * give no name.
 */
#include "audio/NameRule.h"

#include <algorithm>
#include <atomic>

namespace {
const NAME_RULE g_defaultRule;
// Points at a rule it does not own, so an installed rule must stay alive until another replaces
// it. Only the pointer is atomic, not the rule's contents.
std::atomic<const NAME_RULE*> g_rule{&g_defaultRule};
}  // namespace

std::string& PadTrackNumber(std::string& track)
{
    if (track.size() == 1)
        track.insert(0, "0");
    return track;
}

void CleanFileName(std::string& name)
{
    std::string out;
    for (char c : name)
        if (std::string("\\/:*?\"<>|").find(c) == std::string::npos)
            out += c;
    name.swap(out);
}

// With the default rule, artist "A", track "7" and title "Song" give "A-07-Song-", and the last
// splitter is then cut off. Pass out empty, since text already in it is cleaned too.
void BuildNameFromTag(const NAME_RULE& rule, MUSIC_STRUCT& rec, std::string& out, bool withFolder)
{
    MUSIC_TAG& t = rec.tag;
    for (int p = 0; p < 6; ++p) {
        if (!rule.m_bRenameCheck[p])
            continue;
        const std::string* text = nullptr;
        switch (rule.m_nRenameOrder[p]) {
        case ELEM_ARTIST: text = &t.strArtist; break;
        case ELEM_YEAR: text = &t.strYear; break;
        case ELEM_ALBUM: text = &t.strAlbum; break;
        case ELEM_TRACK: text = &PadTrackNumber(t.strTrack); break;
        case ELEM_TITLE: text = &t.strTitle; break;
        case ELEM_GENRE: text = &t.strGenre; break;
        default: continue;
        }
        if (!text->empty())
            out += *text + rule.m_strSplitter;
    }
    if (out.empty())
        return;
    out.erase(out.size() - std::min(out.size(), rule.m_strSplitter.size()));
    // Must run before the folder is added, because it would remove the folder's slashes.
    CleanFileName(out);
    // A name made only of forbidden characters is no name: with the folder it would
    // become a hidden file called ".ext".
    if (out.empty())
        return;
    if (withFolder) {
        size_t slash = rec.strPath.rfind('/');
        std::string folder = slash == std::string::npos ? std::string() : rec.strPath.substr(0, slash + 1);
        std::string ext = rec.nType >= 0 && rec.nType < MUSIC_TYPE_COUNT ? MusicExtensions[rec.nType] : "";
        out = folder + out + "." + ext;
    }
}

void SetCurrentNameRule(const NAME_RULE* rule) { g_rule = rule ? rule : &g_defaultRule; }

const NAME_RULE& GetCurrentNameRule() { return *g_rule.load(); }

void UpdateDisplayName(MUSIC_STRUCT& rec)
{
    std::string name;
    BuildNameFromTag(GetCurrentNameRule(), rec, name, false);
    if (!name.empty())
        rec.strName = name;
    else
        GetPathTitle(rec.strPath, rec.strName);
}
