// The rule that turns an item's tags into a file name; it also gives every item its
// display name. The main frame owns the one rule of the process and installs it here.
#pragma once
#include "audio/MusicStruct.h"

#include <string>

struct NAME_RULE {
    int m_bRenameCheck[6] = {1, 0, 0, 1, 1, 0};  // position takes part
    int m_nRenameOrder[6] = {0, 1, 2, 3, 4, 5};  // element code per position
    std::string m_strSplitter = "-";
};

enum NameElement { ELEM_ARTIST = 0, ELEM_YEAR = 1, ELEM_ALBUM = 2, ELEM_TRACK = 3, ELEM_TITLE = 4, ELEM_GENRE = 5 };

// Builds the rule's name into out (appended). The record's track text is padded in place.
void BuildNameFromTag(const NAME_RULE& rule, MUSIC_STRUCT& rec, std::string& out, bool withFolder);
// A one-character text gets a "0" in front.
std::string& PadTrackNumber(std::string& track);
// Removes the characters a file name must not hold.
void CleanFileName(std::string& name);

// The process's rule, used by UpdateDisplayName. Readers may run on list workers; the
// rule only changes on the user-interface thread while no worker runs.
void SetCurrentNameRule(const NAME_RULE* rule);  // nullptr: the default rule
const NAME_RULE& GetCurrentNameRule();
void UpdateDisplayName(MUSIC_STRUCT& rec);
