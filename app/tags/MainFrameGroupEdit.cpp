// The main window's group edits: one value for the album, artist, genre, track or year
// of many items, and one cover picture for them all.
#include "app/frame/MainFrame.h"

#include "app/CommandLine.h"
#include "app/list/FileListCtrl.h"
#include "app/tags/GroupEditDlg.h"
#include "app/Language.h"
#include "app/TextUtil.h"
#include "app/tags/PictureFile.h"
#include "app/tags/TagEditDlg.h"
#include "audio/MusicFactory.h"
#include "audio/NameRule.h"
#include "platform/core/MessageOutput.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

enum class Choices { ItemValues, Genres, Tracks, Years };

struct GROUP_EDIT {
    UINT nId;
    int nLabel;  // message of section "String"
    Choices choices;
    bool bDigitsOnly;
    std::string MUSIC_TAG::*pField;
    bool bReread;  // the item is read again after it was written
};

const GROUP_EDIT kGroupEdits[] = {
    {ID_GROUP_ALBUM, 40, Choices::ItemValues, false, &MUSIC_TAG::strAlbum, false},
    {ID_GROUP_ARTIST, 41, Choices::ItemValues, false, &MUSIC_TAG::strArtist, true},
    {ID_GROUP_GENRE, 44, Choices::Genres, false, &MUSIC_TAG::strGenre, false},
    {ID_GROUP_TRACK, 47, Choices::Tracks, true, &MUSIC_TAG::strTrack, true},
    {ID_GROUP_YEAR, 50, Choices::Years, true, &MUSIC_TAG::strYear, false},
};

std::string TwoDigits(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2d", n);
    return text;
}

}  // namespace

std::vector<int> CMainFrame::AskTargetRows(bool ask, int allMessage, int selectedMessage)
{
    CFileListCtrl& list = GetListCtrl();
    std::vector<int> rows = list.GetSelectedRows();
    const bool all = rows.empty();
    if (all)
        for (int row = 0; row < list.GetItemCount(); ++row)
            rows.push_back(row);
    if (ask && ShowMessageBox(GetLangString(all ? allMessage : selectedMessage), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return {};
    return rows;
}

std::vector<int> CMainFrame::GroupEditTargets()
{
    // The question is never asked while a verb runs.
    return AskTargetRows(m_pref.AskBeforeGroupEditTag && g_nCommandVerb == VERB_NONE, 36, 37);
}

void CMainFrame::WriteGroupEditItem(int row, MUSIC_STRUCT rec, bool reread)
{
    CFileListCtrl& list = GetListCtrl();
    CMusicFactory factory;
    if (factory.SetMusicTag(rec)) {
        if (reread)
            RereadTagged(rec);
        else
            UpdateDisplayName(rec);
        list.SetItem(row, rec);
        return;
    }
    // The write failed: show what the file holds, which is not the new value. A file that
    // has gone is not read again: its writer has said so once.
    m_bTagWriteFailed = true;
    MUSIC_STRUCT held = list.ItemAt(row);
    if (access(held.strPath.c_str(), F_OK) == 0 && factory.GetMusicInfo(held))
        list.SetItem(row, held);
}

void CMainFrame::RunGroupEdit(UINT id)
{
    const GROUP_EDIT* edit = nullptr;
    for (const GROUP_EDIT& e : kGroupEdits)
        if (e.nId == id)
            edit = &e;
    if (!edit)
        return;
    std::vector<int> rows = GroupEditTargets();
    if (rows.empty())
        return;
    CFileListCtrl& list = GetListCtrl();

    CGroupEditDlg dlg(this);
    dlg.m_strLabel = GetLangString(edit->nLabel);
    switch (edit->choices) {
    case Choices::ItemValues:
        for (int row : rows) {
            const std::string& value = list.ItemAt(row).tag.*edit->pField;
            if (!value.empty())
                dlg.m_arrChoices.push_back(value);
        }
        break;
    case Choices::Genres:
        for (int n = 0; n < TAG_GENRE_COUNT; ++n)
            dlg.m_arrChoices.push_back(TagGenreName(n));
        break;
    case Choices::Tracks:
        for (int n = 1; n <= 20; ++n)
            dlg.m_arrChoices.push_back(TwoDigits(n));
        break;
    case Choices::Years:
        for (int n = 1940; n <= 2040; ++n)
            dlg.m_arrChoices.push_back(std::to_string(n));
        break;
    }
    dlg.m_bDigitsOnly = edit->bDigitsOnly;
    if (dlg.DoModal() != IDOK)
        return;

    // Tracks are numbered upwards from the value over the items that take tags.
    long long track = std::min<long long>(LeadingInt(dlg.m_strValue), INT32_MAX);
    for (int row : rows) {
        MUSIC_STRUCT rec = list.ItemAt(row);
        if (!IsTagType(rec.nType))
            continue;
        rec.tag.*edit->pField = id == ID_GROUP_TRACK ? std::to_string(track++) : dlg.m_strValue;
        WriteGroupEditItem(row, rec, edit->bReread);
    }
    list.viewport()->update();
    update();
}

void CMainFrame::OnCoverImage()
{
    std::vector<int> rows = GroupEditTargets();
    if (rows.empty())
        return;
    // A picture the user could not see, or one a target's tag cannot hold, is written nowhere.
    std::string path;
    std::int64_t length = 0;
    if (!ChooseShownPicture(this, path, length))
        return;
    CFileListCtrl& list = GetListCtrl();
    for (int row : rows) {
        const int type = list.ItemAt(row).nType;
        const std::uint32_t limit = MaxPictureSizeForType(type);
        if (IsTagType(type) && limit > 0 && length > static_cast<std::int64_t>(limit)) {
            ReportPictureTooLarge(path);
            m_bTagWriteFailed = true;
            return;
        }
    }

    for (int row : rows) {
        MUSIC_STRUCT rec = list.ItemAt(row);
        if (!IsTagType(rec.nType))
            continue;
        // The file is opened again for every item: one that has gone stops the run here.
        length = PictureFileLength(path);
        if (length < 0 || length > INT32_MAX) {
            ReportPictureNotOpened(path);
            m_bTagWriteFailed = true;
            return;
        }
        rec.tag.strPicFile = path;
        rec.tag.bHasPic = true;
        rec.tag.nPicOffset = 0;
        rec.tag.nPicSize = static_cast<std::int32_t>(length);
        // A type whose tags hold no picture keeps the picture in the list only.
        if (MaxPictureSizeForType(rec.nType) > 0) {
            WriteGroupEditItem(row, rec, false);
        } else {
            CMusicFactory().SetMusicTag(rec);
            list.SetItem(row, rec);
        }
    }
}
