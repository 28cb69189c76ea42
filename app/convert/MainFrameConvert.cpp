// The conversion commands of the main window: jobs from the list, targets settled with
// the user, then the run.
#include "app/frame/MainFrame.h"

#include "app/list/ChildView.h"
#include "app/CommandLine.h"
#include "app/convert/ConvertDialog.h"
#include "app/frame/DlgBar.h"
#include "app/convert/FileExistDlg.h"
#include "app/Language.h"
#include "app/framework/Prompt.h"
#include "app/framework/StopSignals.h"
#include "audio/NameRule.h"
#include "platform/core/MessageOutput.h"
#include "platform/core/TextFormat.h"

#include <set>
#include <sys/stat.h>
#include <unordered_map>

namespace {
constexpr const char* kExistText = "Song Name: %s\r\nSource Path: %s\r\nDestination Path: %s";
}  // namespace

void CMainFrame::OnConvert()
{
    DoConvert(false);
    UpdateTitle();  // the run showed its progress in the title
}

void CMainFrame::OnConvertOneFile()
{
    DoConvert(true);
    UpdateTitle();
}

void CMainFrame::DoConvert(bool oneFile)
{
    m_bConvertFailed = false;
    const bool verb = g_nCommandVerb != VERB_NONE;
    // From the command line the window is minimised: the run shows on its own.
    CConvertDialog dlg(verb ? nullptr : this);
    if (m_pref.AskBeforeConverting && !verb &&
        ShowMessageBox(GetLangString(28), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;

    bool overwriteAll = false, skipAll = false;
    std::int64_t total = 0;
    CRunTargets targets;
    const CFileListCtrl& list = GetListCtrl();
    // The files the list holds with more than one range: CUE images split into their
    // tracks. One range listed again is the same job.
    using RANGE = std::pair<std::int64_t, std::int64_t>;
    std::unordered_map<std::string, std::set<RANGE>> ranges;
    for (int i = 0; i < list.GetItemCount(); ++i) {
        const MUSIC_STRUCT& item = list.ItemAt(i);
        ranges[item.strPath].insert({item.format.llStartMs, item.format.llConvertMs});
    }
    std::unordered_set<std::string> imagePaths;
    for (const auto& [path, used] : ranges)
        if (used.size() > 1)
            imagePaths.insert(path);
    std::set<std::pair<std::string, RANGE>> listed;
    // A job left out or a run given up before it starts makes no file: for a script's
    // run that is no success.
    int skipped = 0;
    for (int i = 0; i < list.GetItemCount(); ++i) {
        // A file listed twice is converted once (a joined run takes it twice, as listed).
        const MUSIC_STRUCT& item = list.ItemAt(i);
        if (!oneFile && !listed.insert({item.strPath, {item.format.llStartMs, item.format.llConvertMs}}).second) {
            dlg.m_arrNotes.push_back(FormatText(GetLangText("CvtResult", "twice"), item.strPath));
            continue;
        }
        _CONVERTSTRUCT job;
        int result = PrepareJob(i, job, overwriteAll, skipAll, oneFile, targets, imagePaths);
        if (result == 2) {
            m_bConvertFailed = true;
            return;
        }
        if (result == 1) {
            ++skipped;
            continue;
        }
        job.dst.format.llLengthMs = job.src.format.llConvertMs;
        targets.Add(job.dst.strPath);
        dlg.m_jobs.push_back(job);
        total += job.src.format.llConvertMs;
    }
    m_bConvertFailed = skipped > 0;
    if (dlg.m_jobs.empty())
        return;
    if (oneFile && !ChooseOneFileTarget(dlg)) {
        m_bConvertFailed = true;
        return;
    }

    // A stop asked for while the jobs were built leaves the run unstarted.
    if (StopSignal()) {
        m_bConvertFailed = true;
        return;
    }
    dlg.m_llTotalMs = total;
    dlg.m_bOverwriteAll = overwriteAll;
    dlg.m_bSkipAll = skipAll;
    dlg.m_askTargetName = [this](std::string& path) { return AskTargetFileName(path, false); };
    dlg.m_pref = m_pref;
    dlg.m_onRemoveItem = [this](const MUSIC_STRUCT& rec) { RemoveConvertedItem(rec); };
    dlg.m_bCloseWhenDone = verb;
    dlg.m_nSkipped = skipped;
    const int completed = dlg.Run(oneFile);
    m_bConvertFailed = completed != 1 || dlg.GetFailedCount() > 0 || dlg.m_nSkipped > 0;
    if (m_pref.FlashWindowAfterConvert)
        GetMessageUi().FlashMainWindow();
}

int CMainFrame::PrepareJob(int index, _CONVERTSTRUCT& job, bool& overwriteAll, bool& skipAll, bool oneFile,
                           const CRunTargets& queued, const std::unordered_set<std::string>& imagePaths)
{
    job.src = GetListCtrl().GetItem(index);
    job.dst = job.src;
    if (job.src.nType == TYPE_CDA && m_wndDlgBar->GetTargetDirSelection() == 0) {
        ShowMessageBox(GetLangString(87), MB_OK);
        return 2;
    }
    job.dst.nType = m_wndDlgBar->GetTargetType();
    // Each track of an image gets a name of its own: its display name from the sheet's
    // titles, or the file's title and the track number when the sheet has none.
    const bool imageTrack = imagePaths.count(job.src.strPath) > 0;
    std::string name = job.src.strName;
    if (imageTrack && job.src.tag.strTitle.empty()) {
        std::string title, track = job.src.tag.strTrack;
        GetPathTitle(job.src.strPath, title);
        name = title + " " + PadTrackNumber(track);
    }
    m_wndDlgBar->BuildTargetPath(job.src.strPath, job.dst.strPath, name, imageTrack);

    while (!oneFile) {
        if (IsSameFile(job.dst.strPath, job.src.strPath)) {
            std::string text = FormatText(GetLangString(27), job.src.strPath, job.dst.strPath);
            if (ShowMessageBox(text, MB_YESNO | MB_ICONINFORMATION) != IDYES)
                return 1;
            if (!AskTargetFileName(job.dst.strPath, false))
                return 2;
            continue;
        }
        // An earlier job of this run writes the same file: asked about like a file on
        // disk, and never overwritten just because Overwrite All was chosen before.
        bool taken = queued.Contains(job.dst.strPath);
        if (!taken && !FileExists(job.dst.strPath))
            break;
        if (!taken && overwriteAll) {
            job.bOverwrite = true;
            break;
        }
        if (skipAll)
            return 1;

        CFileExistDlg ask(this);
        ask.m_strText = FormatText(kExistText, job.src.strName, job.src.strPath, job.dst.strPath);
        // Enter must not replace a file this very run makes.
        ask.m_bSkipByDefault = taken;
        ask.DoModal();
        bool done = false;
        switch (ask.m_nChoice) {
        case CFileExistDlg::CHOICE_OVERWRITE:
            job.bOverwrite = true;
            done = true;
            break;
        case CFileExistDlg::CHOICE_OVERWRITE_ALL:
            overwriteAll = true;
            job.bOverwrite = true;
            done = true;
            break;
        case CFileExistDlg::CHOICE_SKIP:
            return 1;
        case CFileExistDlg::CHOICE_SKIP_ALL:
            skipAll = true;
            return 1;
        case CFileExistDlg::CHOICE_CHANGE_NAME:
            if (!AskTargetFileName(job.dst.strPath, false))
                return 2;
            break;
        default:
            return 2;  // Cancel, Escape or the close box
        }
        if (done)
            break;
    }
    job.dst.format.nBitrate = m_wndDlgBar->GetBitrate();
    job.dst.format.nBitsPerSample = 16;
    return 0;
}

bool CMainFrame::ChooseOneFileTarget(CConvertDialog& dlg)
{
    std::string name;
    for (;;) {
        if (!AskTargetFileName(name, true))
            return false;
        bool isSource = false;
        for (const _CONVERTSTRUCT& job : dlg.m_jobs)
            isSource = isSource || IsSameFile(job.src.strPath, name);
        if (!isSource)
            break;
        if (ShowMessageBox(GetLangString(30), MB_YESNO | MB_ICONINFORMATION) != IDYES)
            return false;
    }
    dlg.m_jobs.front().dst.strPath = name;
    dlg.m_jobs.front().bOverwrite = FileExists(name);  // the save dialog asked about it
    return true;
}

bool CMainFrame::AskTargetFileName(std::string& path, bool overwritePrompt)
{
    int type = m_wndDlgBar->GetTargetType();
    const std::string ext = type >= 0 && type < MUSIC_TYPE_COUNT ? MusicExtensions[type] : "";
    FILE_PROMPT req;
    req.strDefaultExt = ext;
    req.strFilter = ext + " " + GetLangString(34) + "|*." + ext + "||";
    req.strFileName = path;
    req.bOverwritePrompt = overwritePrompt;
    std::string chosen;
    if (!GetPrompt().SaveFileName(this, req, chosen) || chosen.empty())
        return false;
    path = chosen;
    return true;
}

bool CMainFrame::FileExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

void CMainFrame::RemoveConvertedItem(const MUSIC_STRUCT& rec)
{
    CFileListCtrl& list = GetListCtrl();
    for (int i = 0; i < list.GetItemCount(); ++i) {
        const MUSIC_STRUCT& item = list.ItemAt(i);
        if (item.strPath == rec.strPath && item.format.llStartMs == rec.format.llStartMs &&
            item.format.llConvertMs == rec.format.llConvertMs) {
            list.DeleteItem(i);
            return;
        }
    }
}
