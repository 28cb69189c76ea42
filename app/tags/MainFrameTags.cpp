// app/tags/: the tag editor, the group edits (MainFrameGroupEdit.cpp), the rename rule and
// cover pictures.
//
// The main window's tag commands: the tag editor run, the rename rule editor and the
// renaming of files by their tags.
#include "app/frame/MainFrame.h"

#include "app/list/FileListCtrl.h"
#include "app/Language.h"
#include "app/tags/RenameDlg.h"
#include "app/tags/TagEditDlg.h"
#include "audio/MusicFactory.h"
#include "platform/core/MessageOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Moves a file without ever replacing one; 0 or the error number.
int MoveFileNoReplace(const std::string& from, const std::string& to)
{
    // The check for an existing target and the rename are one step in the kernel, so no file can
    // appear under the new name in between.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int e = errno;
    // These two errors mean that the flag or the call is not supported. Others, such as EEXIST for
    // a taken name, are final and go to the caller.
    if (e != EINVAL && e != ENOSYS)
        return e;
    // File systems without the no-replace rename: a hard link fails on an existing name.
    if (link(from.c_str(), to.c_str()) != 0)
        return errno;
    // After the link the file has both names. If the old one cannot be removed, the new one is
    // taken away again so the move leaves no second name; the error is saved first because that
    // unlink may change errno.
    if (unlink(from.c_str()) != 0) {
        e = errno;
        unlink(to.c_str());
        return e;
    }
    return 0;
}

}  // namespace

bool CMainFrame::IsTagType(int type) { return CFileListCtrl::IsTagType(type); }

bool CMainFrame::HasSelectedTagItem() const { return GetListCtrl().HasSelectedTagItem(); }

void CMainFrame::RereadTagged(MUSIC_STRUCT& rec)
{
    // Kept aside because GetMusicInfo fills the same record.
    const MUSIC_FORMAT before = rec.format;
    CMusicFactory factory;
    if (!factory.GetMusicInfo(rec)) {
        UpdateDisplayName(rec);
        return;
    }
    // A reader starts every record at the whole file; a new tag leaves the audio as it was.
    if (rec.format.llLengthMs == before.llLengthMs) {
        rec.format.llStartMs = before.llStartMs;
        rec.format.llConvertMs = before.llConvertMs;
    }
}

void CMainFrame::OnEditTag()
{
    // The first pass only counts the taggable selected rows, so the dialog can be given its
    // position and the total, for instance 2 and 5, from the first item on.
    CFileListCtrl& list = GetListCtrl();
    int count = 0;
    for (int row = 0; row < list.GetItemCount(); ++row)
        if (list.IsSelected(row) && IsTagType(list.ItemAt(row).nType))
            ++count;

    CTagEditDlg dlg(this);
    int index = 0;
    for (int row = 0; row < list.GetItemCount(); ++row) {
        if (!list.IsSelected(row) || !IsTagType(list.ItemAt(row).nType))
            continue;
        dlg.m_nIndex = ++index;
        dlg.m_nCount = count;
        dlg.m_strPath = list.ItemAt(row).strPath;
        dlg.m_tag = list.ItemAt(row).tag;
        // One dialog object serves all items, so the result of the previous item is cleared before
        // each run.
        dlg.m_nResult = 0;
        dlg.DoModal();

        MUSIC_STRUCT work = list.ItemAt(row);
        work.tag = dlg.m_tag;
        // 1 writes the tag, -1 ends the whole run, and other results move on to the next item
        // without writing. Tags written before a -1 stay written.
        if (dlg.m_nResult == 1) {
            CMusicFactory factory;
            if (factory.SetMusicTag(work)) {
                RereadTagged(work);
                list.SetItem(row, work);
            } else {
                m_bTagWriteFailed = true;
            }
        } else if (dlg.m_nResult == -1) {
            break;
        }
    }
    list.viewport()->update();
}

// The dialog works on copies of the rules, which are taken back only if its result is not 0; false
// tells the callers to stop.
bool CMainFrame::EditRenameRules()
{
    CRenameDlg dlg(this);
    for (int i = 0; i < 6; ++i) {
        dlg.m_bCheck[i] = m_nameRule.m_bRenameCheck[i];
        dlg.m_nOrder[i] = m_nameRule.m_nRenameOrder[i];
    }
    dlg.m_strSplitter = m_nameRule.m_strSplitter;
    dlg.DoModal();
    if (dlg.m_nResult == 0)
        return false;
    for (int i = 0; i < 6; ++i) {
        m_nameRule.m_bRenameCheck[i] = dlg.m_bCheck[i];
        m_nameRule.m_nRenameOrder[i] = dlg.m_nOrder[i];
    }
    m_nameRule.m_strSplitter = dlg.m_strSplitter;
    return true;
}

void CMainFrame::OnNameRules()
{
    if (!EditRenameRules())
        return;
    CFileListCtrl& list = GetListCtrl();
    for (int row = 0; row < list.GetItemCount(); ++row) {
        MUSIC_STRUCT rec = list.ItemAt(row);
        // Only the names shown in the list are rebuilt here; no file is renamed.
        UpdateDisplayName(rec);
        list.SetItem(row, rec);
    }
    update();
}

void CMainFrame::OnRenameUsingTag()
{
    CFileListCtrl& list = GetListCtrl();
    std::vector<int> rows = AskTargetRows(m_pref.AskBeforeRenaming != 0, 32, 33);
    if (rows.empty())
        return;
    // Accepted rules go into m_nameRule and stay there, even if no file is then renamed.
    if (!EditRenameRules())
        return;

    for (int row : rows) {
        MUSIC_STRUCT rec = list.ItemAt(row);
        if (!IsTagType(rec.nType))
            continue;
        std::string name;
        BuildNameFromTag(m_nameRule, rec, name, true);
        // Without a name there is nothing to move to, and a file already named by the rule would
        // collide with itself and be reported as an error.
        if (name.empty() || name == rec.strPath)
            continue;
        int e = MoveFileNoReplace(rec.strPath, name);
        if (e == 0) {
            // The new path goes into a fresh copy of the row, so the list entry changes in nothing
            // but its path.
            MUSIC_STRUCT moved = list.ItemAt(row);
            moved.strPath = name;
            list.SetItem(row, moved);
            continue;
        }
        std::string text = GetLangString(35) + "\n\"" + rec.strPath + "\" >> \"" + name + "\".\n ErrorCode = " +
                           std::to_string(e);
        const char* reason = std::strerror(e);
        text += reason && *reason ? std::string(",") + reason : std::string(".");
        // A failed file is reported and keeps its row as it was; the loop goes on with the next
        // one.
        ReportMessage(text);
    }
    update();
    list.viewport()->update();
}
