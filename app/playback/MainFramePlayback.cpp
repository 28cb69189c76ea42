// app/playback/: playing list items and the conversion range commands with their
// dialog (EnterTimeDlg).
//
// Playback: a list item is converted into the sound device's sink by its own reader.
// Item after item follows until the user stops, forward or backward with wrap-around.
//
// Threads: everything here runs on the user-interface thread. The reader's thread
// reaches the window only through the sink's posted messages and the device's
// MM_WOM_DONE; a reader is deleted (which joins its thread) only after the sink's
// finished message or when its thread never started.
#include "app/frame/MainFrame.h"

#include "app/playback/EnterTimeDlg.h"
#include "app/list/FileListCtrl.h"
#include "app/Language.h"
#include "app/frame/Priority.h"
#include "audio/MusicFactory.h"
#include "audio/PlaybackMusic.h"
#include "platform/core/MessageOutput.h"
#include "platform/core/TextFormat.h"

#include <algorithm>
#include <new>

namespace {

constexpr std::int64_t kPreviewMs = 5000;  // what a preview of a range's end plays

}  // namespace

void CMainFrame::PlaySelected(int mode, int posMs)
{
    std::vector<int> rows = GetListCtrl().GetSelectedRows();
    PlayMusic(rows.empty() ? 0 : rows.front(), mode, posMs);
}

void CMainFrame::PlayMusic(int index, int mode, int posMs)
{
    if (IsPlaybackRunning()) {
        // The running reader still uses both objects: stop it and start this one when
        // its finished message has come.
        m_pendingPlay = PLAY_REQUEST{index, mode, posMs};
        m_bPlayStop = true;
        m_pPlaySink->CancelConvert();
        m_pPlayReader->CancelConvert();
        return;
    }
    m_nPlayIndex = index;
    FreePlayback();  // clears a half-made playback
    CFileListCtrl& list = GetListCtrl();
    if (index < 0 || index >= list.GetItemCount())
        return;
    const MUSIC_STRUCT item = list.GetItem(index);

    m_pPlaySink = new (std::nothrow) CPlaybackMusic("");
    if (!m_pPlaySink) {
        ShowMessageBox(GetLangString(67), MB_OK);
        return;
    }
    m_pPlaySink->m_music = item;
    m_pPlaySink->m_music.format.llLengthMs = item.format.llConvertMs;
    // Readers deliver 16 bits, or convert to what the writer's record asks (WAV, APE):
    // a 24-bit item plays through a 16-bit sink.
    m_pPlaySink->m_music.format.nBitsPerSample = 16;

    MUSIC_STRUCT rec = item;
    if (mode == 1) {
        rec.format.llStartMs = posMs;
    } else if (mode == 2) {
        // The five seconds before the end; near the beginning, what there is of them.
        const std::int64_t end = item.format.llStartMs + posMs;
        const std::int64_t start = std::max<std::int64_t>(0, end - kPreviewMs);
        rec.format.llStartMs = start;
        rec.format.llConvertMs = std::max<std::int64_t>(0, end - start);
        m_pPlaySink->m_music.format.llLengthMs = rec.format.llConvertMs;
    }

    InitSrcMusic(rec, &m_pPlayReader);
    if (!m_pPlayReader) {
        ShowMessageBox("InitSrcMusic failed.", MB_OK);
        FreePlayback();
        return;
    }
    m_pPlaySink->m_hNotifyWnd = GetSafeHwnd();
    if (!m_pPlaySink->InitWriter() || !m_pPlayReader->StartConvert(m_pPlaySink)) {
        FreePlayback();  // the object that failed has said why
        return;
    }

    m_bPlaying = true;
    m_bPlayStop = mode != 0;  // previews never go on with another item
    m_bPlayForward = true;
    SetPaneText(ID_INDICATOR_PLAY, FormatText("%s %s", GetLangText("MainWnd", "Playing"), item.strName));
    if (m_applyPriority)
        m_applyPriority(PRIORITY_HIGH);
}

void CMainFrame::FreePlayback()
{
    // The reader first: its destructor joins its thread, which may still be leaving the
    // sink's CloseWriter.
    delete m_pPlayReader;
    m_pPlayReader = nullptr;
    delete m_pPlaySink;
    m_pPlaySink = nullptr;
}

void CMainFrame::OnPlayStop()
{
    m_pendingPlay.reset();
    if (!IsPlaybackRunning()) {
        FreePlayback();
        return;
    }
    m_bPlayStop = true;
    // The sink first, so the device falls silent at once instead of playing out its queue.
    m_pPlaySink->CancelConvert();
    m_pPlayReader->CancelConvert();
}

void CMainFrame::OnPlayPrev()
{
    if (!IsPlaybackRunning()) {
        FreePlayback();
        return;
    }
    m_bPlayForward = false;
    m_pPlaySink->CancelConvert();
    m_pPlayReader->CancelConvert();
}

void CMainFrame::OnPlayNext()
{
    if (!IsPlaybackRunning()) {
        FreePlayback();
        return;
    }
    m_bPlayForward = true;
    m_pPlaySink->CancelConvert();
    m_pPlayReader->CancelConvert();
}

LRESULT CMainFrame::OnWomDone(WPARAM device, LPARAM header)
{
    CPlaybackMusic::ReturnBuffer(m_pPlaySink, device, header);
    return 0;
}

LRESULT CMainFrame::OnMusicProgress(WPARAM permille, LPARAM)
{
    if (!m_pPlaySink)
        return 0;  // left over from a playback that has ended
    CFileListCtrl& list = GetListCtrl();
    if (m_nPlayIndex < 0 || m_nPlayIndex >= list.GetItemCount())
        return 0;
    const MUSIC_FORMAT& f = list.ItemAt(m_nPlayIndex).format;
    const std::int64_t ms = f.llConvertMs * static_cast<std::int64_t>(permille) / 1000 + f.llStartMs;
    const std::int64_t s = ms / 1000;
    SetPaneText(ID_INDICATOR_TIME, FormatText(" %02d : %02d : %02d ", s / 3600, s % 3600 / 60, s % 60));
    return 0;
}

LRESULT CMainFrame::OnMusicFinished(WPARAM, LPARAM)
{
    if (!m_pPlayReader && !m_pPlaySink)
        return 0;  // the playback was already ended (shut-down)
    if (m_onPlaybackEnded)
        m_onPlaybackEnded();
    FreePlayback();
    m_bPlaying = false;
    SetPaneText(ID_INDICATOR_PLAY, "");
    SetPaneText(ID_INDICATOR_TIME, "");

    const int count = GetListCtrl().GetItemCount();
    if (m_pendingPlay) {
        const PLAY_REQUEST next = *m_pendingPlay;
        m_pendingPlay.reset();
        PlayMusic(next.nIndex, next.nMode, next.nPosMs);
    } else if (!m_bPlayStop && count > 0) {
        // Items may have left the list meanwhile: an index past its end wraps as well.
        int next = m_bPlayForward ? m_nPlayIndex + 1 : m_nPlayIndex - 1;
        if (next < 0 || next >= count)
            next = m_bPlayForward ? 0 : count - 1;
        PlayMusic(next, 0, 0);
    }
    // A following item keeps the high priority it started with.
    if (!m_bPlaying && m_applyPriority)
        m_applyPriority(PRIORITY_NORMAL);
    return 0;
}

void CMainFrame::StopPlaybackNow()
{
    m_pendingPlay.reset();
    if (IsPlaybackRunning()) {
        m_bPlayStop = true;
        m_pPlaySink->CancelConvert();  // wakes a reader asleep in the sink
        m_pPlayReader->CancelConvert();
    }
    FreePlayback();
    if (m_bPlaying) {
        m_bPlaying = false;
        SetPaneText(ID_INDICATOR_PLAY, "");
        SetPaneText(ID_INDICATOR_TIME, "");
    }
}

void CMainFrame::OnSetConversionRange(bool lengthMode)
{
    CFileListCtrl& list = GetListCtrl();
    std::vector<int> rows = list.GetSelectedRows();
    const int index = rows.empty() ? 0 : rows.front();
    if (index < 0 || index >= list.GetItemCount())
        return;
    const MUSIC_FORMAT& f = list.ItemAt(index).format;

    CEnterTimeDlg dlg(this, this);
    dlg.m_bLengthMode = lengthMode;
    // A record whose start lies past its end has nothing left to convert.
    const std::int64_t length = std::max<std::int64_t>(0, f.llLengthMs);
    const std::int64_t start = std::clamp<std::int64_t>(f.llStartMs, 0, length);
    dlg.m_llMaxMs = lengthMode ? length - start : length;
    dlg.m_llValueMs = lengthMode ? f.llConvertMs : f.llStartMs;
    dlg.m_llItemStartMs = start;

    m_pTimeDlg = &dlg;
    m_onPlaybackEnded = [this] {
        if (m_pTimeDlg)
            m_pTimeDlg->EnableInputs();
    };
    const int result = dlg.DoModal();
    m_onPlaybackEnded = nullptr;
    m_pTimeDlg = nullptr;
    if (result != IDOK)
        return;

    // The one value goes to every selected item, clamped to that item's own length.
    const std::int64_t value = std::max<std::int64_t>(0, dlg.m_llValueMs);
    for (int row : list.GetSelectedRows()) {
        MUSIC_STRUCT rec = list.ItemAt(row);
        MUSIC_FORMAT& r = rec.format;
        const std::int64_t itemLength = std::max<std::int64_t>(0, r.llLengthMs);
        if (lengthMode) {
            const std::int64_t itemStart = std::clamp<std::int64_t>(r.llStartMs, 0, itemLength);
            r.llStartMs = itemStart;
            r.llConvertMs = std::min(value, itemLength - itemStart);
        } else {
            r.llStartMs = std::min(value, itemLength);
            r.llConvertMs = std::clamp<std::int64_t>(r.llConvertMs, 0, itemLength - r.llStartMs);
        }
        list.SetItem(row, rec);
    }
}
