// app/settings/: converter.ini and the dialogs that edit settings: the Preference sheet
// and its pages, the MP3, Ogg Vorbis and Monkey's Audio encoder options.
//
// converter.ini: read once while the main window is created, written once when it
// closes, never in a command-line verb run. And the commands that edit settings: the
// Preference sheet and the encoder options.
#include "app/frame/MainFrame.h"

#include "app/CommandLine.h"
#include "app/frame/DlgBar.h"
#include "app/Language.h"
#include "app/list/ReloadListDlg.h"
#include "app/frame/TargetCombos.h"
#include "app/settings/ApeEncConfigDlg.h"
#include "app/settings/Mp3EncConfigDlg.h"
#include "app/settings/OggEncConfigDlg.h"
#include "app/settings/PreferenceSheet.h"
#include "audio/ApeMusic.h"
#include "audio/Mp3Music.h"
#include "audio/MusicStruct.h"
#include "audio/OggMusic.h"
#include "platform/core/Profile.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t kStringSize = 2048;
constexpr int kDefaultTargetType = 1;  // mp3
}  // namespace

const std::vector<PREFERENCE_KEY>& PreferenceKeys()
{
    static const std::vector<PREFERENCE_KEY> keys = {
        {"ShowWelcome", &PREFERENCES::ShowWelcome, 0},
        {"ReloadList", &PREFERENCES::ReloadList, 1},
        {"SaveList", &PREFERENCES::SaveList, 1},
        {"AskBeforeConverting", &PREFERENCES::AskBeforeConverting, 0},
        {"AskBeforeRemovingFromList", &PREFERENCES::AskBeforeRemovingFromList, 0},
        {"AskBeforeGroupEditTag", &PREFERENCES::AskBeforeGroupEditTag, 0},
        {"AskBeforeBurn", &PREFERENCES::AskBeforeBurn, 0},
        {"FlashWindowAfterConvert", &PREFERENCES::FlashWindowAfterConvert, 0},
        {"AskBeforeRenaming", &PREFERENCES::AskBeforeRenaming, 0},
        {"DeleteSourceFile", &PREFERENCES::DeleteSourceFile, 0},
        {"RemoveFromList", &PREFERENCES::RemoveFromList, 0},
        {"UseRenameRule", &PREFERENCES::UseRenameRule, 0},
        {"DelToRecyclebin", &PREFERENCES::DelToRecyclebin, 1},
    };
    return keys;
}

bool CMainFrame::WriteIniInt(const char* section, const char* key, int value, const std::string& path)
{
    return WritePrivateProfileInt(section, key, value, path);
}

void CMainFrame::FillTargetBar()
{
    LoadTargetCombos(m_wndDlgBar->Combos(), m_strIniPath, kDefaultTargetType, GetLangString(24));
    m_wndDlgBar->OnTargetTypeChange();
}

void CMainFrame::LoadRenameRule()
{
    NAME_RULE& r = m_nameRule;
    if (GetPrivateProfileInt("Rename", "Reset", -1, m_strIniPath) == -1) {
        // First run: artist, track and title.
        if (g_nCommandVerb == VERB_NONE)
            WriteIniInt("Rename", "Reset", 1, m_strIniPath);
        for (int i = 0; i < 6; ++i) {
            r.m_nRenameOrder[i] = i;
            r.m_bRenameCheck[i] = (i == 0 || i == 3 || i == 4) ? 1 : 0;
        }
    } else {
        for (int i = 0; i < 6; ++i) {
            int code = GetPrivateProfileInt("Rename", "RenameIndex" + std::to_string(i), -1, m_strIniPath);
            if (code == -1) {
                for (int k = 0; k < 6; ++k) {
                    r.m_nRenameOrder[k] = k;
                    r.m_bRenameCheck[k] = 1;
                }
                break;
            }
            r.m_nRenameOrder[i] = code;
            r.m_bRenameCheck[i] = GetPrivateProfileInt("Rename", "RenameCheck" + std::to_string(i), 1, m_strIniPath);
        }
    }
    r.m_strSplitter = GetPrivateProfileString("Rename", "Splitter", "-", kStringSize, m_strIniPath);
    SetCurrentNameRule(&m_nameRule);
}

void CMainFrame::LoadWindowPlacement()
{
    m_bStartMaximized = GetPrivateProfileInt("WindowState", "Max", 0, m_strIniPath) != 0;
    if (m_bStartMaximized)
        return;
    int left = GetPrivateProfileInt("WindowState", "Left", -1, m_strIniPath);
    int top = GetPrivateProfileInt("WindowState", "Top", -1, m_strIniPath);
    int right = GetPrivateProfileInt("WindowState", "Right", -1, m_strIniPath);
    int bottom = GetPrivateProfileInt("WindowState", "Bottom", -1, m_strIniPath);
    if (left > 0 && top > 0 && right > 0 && bottom > 0 && right > left && bottom > top) {
        const QRect saved(QPoint(left, top), QPoint(right - 1, bottom - 1));
        // Outside input: a rectangle the screens cannot show (a huge one would make the
        // window ask for a huge buffer) leaves the default placement.
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen || !screen->availableVirtualGeometry().contains(saved))
            return;
        m_rcPlacement = saved;
        move(left, top);
        resize(right - left, bottom - top);
    }
}

void CMainFrame::ApplyPlacement()
{
    if (m_rcPlacement.isEmpty() || m_bStartMinimized || m_bStartMaximized)
        return;
    // The saved rectangle includes the window's frame, whose size is known only once the
    // window manager has framed the window, a while after it shows. Until then the inner
    // size equals the outer one; left so, the window would grow by its frame at every start.
    RestoreFrameRect(kFrameWaits);
}

void CMainFrame::RestoreFrameRect(int waitsLeft)
{
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const QMargins m(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                     frame.bottom() - inner.bottom());
    if (!m.isNull()) {
        setGeometry(m_rcPlacement.marginsRemoved(m));
        return;
    }
    // No frame yet; without a window manager there never is one, and the rectangle fits as it is.
    if (waitsLeft > 0)
        QTimer::singleShot(kFrameWaitMs, this, [this, waitsLeft] { RestoreFrameRect(waitsLeft - 1); });
}

void CMainFrame::LoadUpdateSettings()
{
    UPDATE_SETTINGS d = DefaultUpdateSettings();
    m_updateSettings.strBaseUrl = GetPrivateProfileString("Update", "BaseUrl", d.strBaseUrl, kStringSize, m_strIniPath);
    m_updateSettings.strPublicKey =
        GetPrivateProfileString("Update", "PublicKey", d.strPublicKey, kStringSize, m_strIniPath);
}

void CMainFrame::LoadPreferences()
{
    for (const PREFERENCE_KEY& k : PreferenceKeys())
        m_pref.*k.pValue = GetPrivateProfileInt("Preference", k.szKey, k.nDefault, m_strIniPath);
}

void CMainFrame::SaveSettings()
{
    if (g_nCommandVerb != VERB_NONE)
        return;
    const std::string& ini = m_strIniPath;
    for (const PREFERENCE_KEY& k : PreferenceKeys())
        WriteIniInt("Preference", k.szKey, m_pref.*k.pValue, ini);

    WriteIniInt("System", "Lan", GetCurrentLanguageIdInt(), ini);

    SaveTargetCombos(m_wndDlgBar->Combos(), ini);

    if (m_pref.SaveList && !m_bKeepSavedList)
        RunReloadList(RELOAD_SAVE);

    for (int i = 0; i < 6; ++i) {
        WriteIniInt("Rename", ("RenameIndex" + std::to_string(i)).c_str(), m_nameRule.m_nRenameOrder[i], ini);
        WriteIniInt("Rename", ("RenameCheck" + std::to_string(i)).c_str(), m_nameRule.m_bRenameCheck[i], ini);
    }
    WritePrivateProfileString("Rename", "Splitter", m_nameRule.m_strSplitter.c_str(), ini);

    WritePrivateProfileString("Update", "BaseUrl", m_updateSettings.strBaseUrl.c_str(), ini);
    WritePrivateProfileString("Update", "PublicKey", m_updateSettings.strPublicKey.c_str(), ini);
    SaveCddbSettings();

    WriteIniInt("Priority", "Active", m_nActivePriority, ini);
    WriteIniInt("Priority", "NotActive", m_nInactivePriority, ini);

    if (isMaximized()) {
        WriteIniInt("WindowState", "Max", 1, ini);
    } else {
        QRect r = frameGeometry();
        WriteIniInt("WindowState", "Max", 0, ini);
        WriteIniInt("WindowState", "Left", r.left(), ini);
        WriteIniInt("WindowState", "Top", r.top(), ini);
        WriteIniInt("WindowState", "Right", r.left() + r.width(), ini);
        WriteIniInt("WindowState", "Bottom", r.top() + r.height(), ini);
    }
}

namespace {

// cvtconfig.dat: version 1, then the MP3 record, the Ogg record and the APE level,
// all little-endian 32-bit integers (64 bytes).
constexpr std::int32_t kEncConfigVersion = 1;
static_assert(sizeof(MP3ENC_STRUCT) == 48 && sizeof(OGGENC_STRUCT) == 8, "cvtconfig.dat layout");

struct EncConfigRecord {
    std::int32_t version;
    MP3ENC_STRUCT mp3;
    OGGENC_STRUCT ogg;
    std::int32_t apeLevel;
};
static_assert(sizeof(EncConfigRecord) == 64, "cvtconfig.dat layout");

}  // namespace

// The encoder settings file: the engine's defaults, then the saved record over them.
void CMainFrame::LoadEncConfig()
{
    SetDefaultMp3EncConfig();
    SetDefaultOggEncConfig();
    SetDefaultApeEncConfig();
    EncConfigRecord rec{kEncConfigVersion, g_mp3EncConfig, g_oggEncConfig, g_nApeLevel};
    FILE* f = std::fopen(m_strEncConfigPath.c_str(), "rb");
    if (!f)
        return;
    std::int32_t version = 0;
    if (std::fread(&version, 4, 1, f) == 1 && version == kEncConfigVersion) {
        // A short file overwrites only what it holds; the rest keeps its defaults.
        size_t got = std::fread(reinterpret_cast<char*>(&rec) + 4, 1, sizeof(rec) - 4, f);
        (void)got;
        // Outside input: a value the encoders cannot take must not reach them.
        CheckMp3EncConfig(rec.mp3);
        CheckOggEncConfig(rec.ogg);
        CheckApeEncConfig(rec.apeLevel);
        g_mp3EncConfig = rec.mp3;
        g_oggEncConfig = rec.ogg;
        g_nApeLevel = rec.apeLevel;
    }
    std::fclose(f);
}

void CMainFrame::SaveEncConfig()
{
    if (g_nCommandVerb != VERB_NONE)
        return;
    EncConfigRecord rec{kEncConfigVersion, g_mp3EncConfig, g_oggEncConfig, g_nApeLevel};
    // Written beside the old file and renamed over it, so a full disk never leaves half a record.
    std::string tmp = m_strEncConfigPath + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return;
    bool ok = std::fwrite(&rec, sizeof(rec), 1, f) == 1;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), m_strEncConfigPath.c_str()) != 0)
        std::remove(tmp.c_str());
}

void CMainFrame::OnPreference()
{
    CPreferenceSheet sheet(GetLangString(88), m_pref, this, 0);
    sheet.DoModal();
}

// The encoder dialogs have no parent; they edit the engine's globals, which are saved
// with the window at close.
void CMainFrame::OnMp3Encoding()
{
    CMP3EncConfigDlg dlg(this);
    dlg.DoModal();
}

void CMainFrame::OnOggEncoding()
{
    COggEncConfigDlg dlg(this);
    dlg.DoModal();
}

void CMainFrame::OnApeEncoding()
{
    CApeEncConfigDlg dlg(this);
    dlg.DoModal();
}
