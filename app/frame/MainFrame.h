// app/frame/: the main window. main() and the application object, CMainFrame with its
// command table, menus, toolbar, target bar and status bar, and the priority commands.
// Each job's commands are CMainFrame handlers in that job's folder (MainFrameConvert.cpp
// in convert/, ...); those folders include this header, and the frame includes none of
// them, only the file list (which knows the frame as its IListHost) and the update check.
//
// CMainFrame: the converter's only top-level window. It owns the bars around the file
// list, the rename rule, the priority settings and the preferences, reads the settings
// when it is created and writes them when it closes, and dispatches every command.
#pragma once
#include "app/frame/CommandTable.h"
#include "app/list/ListHost.h"
#include "app/Resource.h"
#include "app/update/UpdateCheck.h"
#include "app/framework/CommandRegistry.h"
#include "app/framework/MessageMap.h"
#include "audio/NameRule.h"

#include <QMainWindow>

#include <atomic>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class CChildView;
class CConvertDialog;
class CRunTargets;
class CDlgBar;
class CEnterTimeDlg;
class CFileListCtrl;
class CMenuStyle;
class CMusic;
class CPlaybackMusic;
class QLabel;
class QMenu;
class QToolBar;
struct _CONVERTSTRUCT;

// The [Preference] values, one per key, under the key's name.
struct PREFERENCES {
    int ShowWelcome = 0;
    int ReloadList = 1;
    int SaveList = 1;
    int AskBeforeConverting = 0;
    int AskBeforeRemovingFromList = 0;
    int AskBeforeGroupEditTag = 0;
    int AskBeforeBurn = 0;
    int FlashWindowAfterConvert = 0;
    int AskBeforeRenaming = 0;
    int DeleteSourceFile = 0;
    int RemoveFromList = 0;
    int UseRenameRule = 0;
    int DelToRecyclebin = 1;
};

struct PREFERENCE_KEY {
    const char* szKey;
    int PREFERENCES::*pValue;
    int nDefault;
};
// The 13 keys in file order.
const std::vector<PREFERENCE_KEY>& PreferenceKeys();

class CMainFrame : public QMainWindow, public IMessageHandler, public IListHost {
public:
    CMainFrame();
    ~CMainFrame() override;

    // Window creation: the command line first, then the bars, settings and language.
    bool PreCreateWindow(const std::string& argument);
    int OnCreate();
    // Shows the window as created: minimised for a verb, maximised when it was.
    void ShowWindow();
    // Stops playback and workers and joins their threads; the window is still whole.
    void ShutDown();

    HWND GetSafeHwnd() const { return m_pHandle->Handle(); }
    bool OnPostedMessage(const MSG& msg, LRESULT& result) override;

    // The file list and what it tells the window.
    CFileListCtrl& GetListCtrl() const override;
    const std::string& GetIniPath() const override { return m_strIniPath; }
    void OnListSummaryChanged(const std::string& summary) override { SetSummary(summary); }
    void OnListDoubleClick(bool onSelection) override;
    void OnListContextMenu(const QPoint& screenPos) override { ShowListContextMenu(screenPos); }

    // Commands and their states.
    CCommandRegistry& Commands() { return m_commands; }
    COMMAND_STATE GetCommandState() const;
    void UpdateToolbarButtons();
    void OnCommand(UINT buttonId);  // toolbar buttons 1 to 11
    QToolBar* GetToolBar() const { return m_wndToolBar; }
    QAction* GetToolbarAction(UINT buttonId) const;
    // The tool tip of button 1 to 11 as shown (at most 79 characters).
    std::string GetToolbarTip(UINT buttonId) const;
    QMenu* BuildListContextMenu();  // the caller owns it
    void ShowListContextMenu(const QPoint& screenPos);
    QMenu* GetLanguageMenu() const { return m_pLanguageMenu; }

    // Status bar panes 129, 176 and 177.
    void SetPaneText(UINT id, const std::string& text);
    std::string GetPaneText(UINT id) const;
    // The list summary; any thread. The idle pass shows it.
    void SetSummary(const std::string& summary);
    void OnUpdateSummaryPane();
    void UpdateTitle();

    // Language.
    void ApplyLanguage();
    void LoadToolbarTexts();
    void OnLanguage(UINT id);

    // Settings.
    static bool WriteIniInt(const char* section, const char* key, int value, const std::string& path);
    void LoadPreferences();
    void SaveSettings();
    void LoadEncConfig();
    void SaveEncConfig();

    // The window's own small commands.
    void OnSelectAll();
    void OnInvertSelect();
    void OnClearList();
    void OnPriority(UINT id);
    void OnHomepage();
    void OnOnlineHelp();
    void OnAppExit();

    // Commands carried out by other parts of the program; each is disabled until it
    // has its handler.
    void OnAddFile();
    void OnRemove();
    void OnMoveUp();
    void OnMoveDown();
    void OnSearchDir();
    // Adds the audio tracks of a chosen drive's disc, titled from the CDDB server.
    void OnRipCD();
    // Picks a CD drive (its device path): none reports S53, one is taken without asking,
    // several are offered in the chooser. mode: 0 rip, 1 burn, 2 blank.
    bool ChooseCDDrive(std::string& device, int mode);
    void OnConvert();
    void OnConvertOneFile();
    // Burns every list item as a track of a new audio CD, disc-at-once.
    void OnBurnCD();
    // The conversion range of the selected items: a start position or a length.
    void OnSetStartPos() { OnSetConversionRange(false); }
    void OnSetLength() { OnSetConversionRange(true); }
    void OnSetConversionRange(bool lengthMode);
    void OnPlay() { PlaySelected(0, 0); }
    void OnPlayStop();
    void OnPlayPrev();
    void OnPlayNext();
    // Tags: the editor walks the selected tag-capable items one after another.
    static bool IsTagType(int type);
    bool HasSelectedTagItem() const;
    void OnEditTag();
    // Renames the target files on disk to the rule's names; never replaces a file.
    void OnRenameUsingTag();
    // Runs the rule editor on a copy of the rule; true when the rule was replaced.
    bool EditRenameRules();
    // Group edits: one value for one tag field of the selected items (all when none is
    // selected), written into each file at once.
    void OnGroupEditAlbum() { RunGroupEdit(ID_GROUP_ALBUM); }
    void OnGroupEditArtist() { RunGroupEdit(ID_GROUP_ARTIST); }
    void OnGroupEditGenre() { RunGroupEdit(ID_GROUP_GENRE); }
    void OnGroupEditTrack() { RunGroupEdit(ID_GROUP_TRACK); }
    void OnGroupEditYear() { RunGroupEdit(ID_GROUP_YEAR); }
    void RunGroupEdit(UINT id);
    // One picture file becomes the cover picture of the same items.
    void OnCoverImage();
    void OnBlankCD();
    // Lets the CD writer show the wait dialog while it writes the first pause.
    static void InstallCdWaitDialog();
    void OnPreference();
    void OnMp3Encoding();
    void OnOggEncoding();
    void OnApeEncoding();
    void OnNameRules();
    // The list worker dialog's runs (ReloadMode): 0 saved list, 1 chosen files, 2 dropped
    // files, 3 command line, 4 save; paths for 1 to 3.
    // True when every file joined the list (and a save reported nothing).
    bool RunReloadList(int mode, const std::vector<std::string>& paths = {});
    // The start-up chooser shown for an empty list.
    void OnStartupChooser();
    // Asks the update server on a thread of its own; shut-down aborts and joins it.
    void StartUpdateCheck();

    // Conversion runs: the whole list becomes a queue of jobs, every target that exists
    // or is its own source is settled with the user, then the run dialog works through it.
    void DoConvert(bool oneFile);
    bool m_bConvertFailed = false;  // the last run was stopped or a job gave no file
    bool m_bTagWriteFailed = false;  // a tag write was refused or failed since the verb began
    // 0 job ready, 1 skip this item, 2 stop the command. queued: the targets of the jobs made so far,
    // whose targets count as existing files; imagePaths: the run's sources split by a CUE sheet.
    int PrepareJob(int index, _CONVERTSTRUCT& job, bool& overwriteAll, bool& skipAll, bool oneFile,
                   const CRunTargets& queued, const std::unordered_set<std::string>& imagePaths = {});
    // Asks for the joined output's name and gives it to the first job.
    bool ChooseOneFileTarget(CConvertDialog& dlg);
    // The save dialog for a target of the target bar's type; path is the initial name.
    bool AskTargetFileName(std::string& path, bool overwritePrompt);
    static bool FileExists(const std::string& path);
    // Removes the list item a finished job came from (path, start and length match).
    void RemoveConvertedItem(const MUSIC_STRUCT& rec);

    // Playback through the sound device. Mode 0 plays the item's range; mode 1 from posMs
    // for the item's convert length; mode 2 the five seconds ending posMs after its start.
    void PlaySelected(int mode, int posMs);
    void PlayMusic(int index, int mode, int posMs);
    void FreePlayback();
    bool IsPlaybackRunning() const { return m_pPlayReader && m_pPlaySink; }

    // Start-up and shut-down steps.
    LRESULT OnAfterCreate(WPARAM, LPARAM);
    // Offers the newer version; a verified installer starts once the window has closed.
    LRESULT OnUpdateFound(WPARAM, LPARAM);
    LRESULT OnMusicProgress(WPARAM permille, LPARAM);
    LRESULT OnMusicFinished(WPARAM, LPARAM);
    LRESULT OnWomDone(WPARAM device, LPARAM header);
    void OnDropFiles(const std::vector<std::string>& paths);
    void OnActivate(bool active);

    // Members, in the order the window's parts are made.
    QStatusBar* m_wndStatusBar = nullptr;
    QToolBar* m_wndToolBar = nullptr;
    QToolBar* m_wndDlgBand = nullptr;  // the target bar's band beside the toolbar
    CDlgBar* m_wndDlgBar = nullptr;
    CChildView* m_wndView = nullptr;
    std::vector<QPixmap> m_imgToolBar;
    int m_nActivePriority = 1;
    int m_nInactivePriority = 0;
    QPixmap m_imgMenu;
    std::string m_strIniPath;
    std::string m_strEncConfigPath;
    NAME_RULE m_nameRule;
    bool m_bPlaying = false;
    CMusic* m_pPlayReader = nullptr;        // owned; deleted once its thread has ended
    CPlaybackMusic* m_pPlaySink = nullptr;  // owned
    int m_nPlayIndex = -1;
    bool m_bPlayStop = false;     // do not go on with another item after this one
    bool m_bPlayForward = true;
    // The open conversion-range dialog re-enables its controls here when a playback ends.
    std::function<void()> m_onPlaybackEnded;
    CEnterTimeDlg* m_pTimeDlg = nullptr;  // the open conversion-range dialog, if any
    PREFERENCES m_pref;
    std::string m_strCmdFiles;
    bool m_bKeepSavedList = false;  // this start did not load the saved list: never overwrite it
    bool m_bStartDone = false;      // the step after creation (the saved list's reload) has run, or never will
    std::string m_strNewVersion;
    UPDATE_SETTINGS m_updateSettings;
    std::string m_strInstallerToStart;  // started by the shut-down, after the close
    bool m_bStartMinimized = false;
    bool m_bStartMaximized = false;
    // Applies a priority class; tests watch it instead of changing their own process.
    std::function<bool(int)> m_applyPriority;

protected:
    void closeEvent(QCloseEvent* e) override;  // the window's close: saves everything
    void changeEvent(QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void BuildMenuBar();
    void BuildToolBar();
    void BuildStatusBar();
    void RegisterCommands();
    void BindMenu(QMenu* menu);
    QMenu* MakeMenu(const MENU_ITEM& popup, QWidget* parent);
    void MakeMenuOwnerDraw(QMenu* menu);
    void TranslateMenu(const QList<QAction*>& actions, const char* section, int& counter);
    void BuildLanguageMenu(QMenu* menu);
    void CheckLanguageMenu();
    void FillTargetBar();
    // The selected rows, or all when none is selected, after asking the all/selected
    // question (messages of section "String") when ask is set; empty when the user said no.
    std::vector<int> AskTargetRows(bool ask, int allMessage, int selectedMessage);
    std::vector<int> GroupEditTargets();
    // Writes a changed item into its file. A failed write leaves the item showing what
    // its file holds; reread also re-reads after a good write.
    void WriteGroupEditItem(int row, MUSIC_STRUCT rec, bool reread);
    // After a tag write: what the file holds now (the record as it is when the file cannot
    // be read back), keeping the item's range while the file's length is unchanged.
    static void RereadTagged(MUSIC_STRUCT& rec);
    void LoadRenameRule();
    void LoadWindowPlacement();
    void LoadUpdateSettings();
    void LoadCddbSettings();
    void SaveCddbSettings();
    void ApplyPlacement();
    // Sets the inner rectangle that gives the saved outer one, once the frame is known.
    void RestoreFrameRect(int waitsLeft);
    static constexpr int kFrameWaits = 40;    // checks for the window manager's frame ...
    static constexpr int kFrameWaitMs = 50;   // ... this far apart
    // Ends a running playback at once and joins its reader (shut-down).
    void StopPlaybackNow();

    // A playback asked for while another ran; it starts when that one has finished.
    struct PLAY_REQUEST {
        int nIndex, nMode, nPosMs;
    };
    std::optional<PLAY_REQUEST> m_pendingPlay;

    CWndHandle* m_pHandle;
    CCommandRegistry m_commands;
    CMenuStyle* m_pMenuStyle = nullptr;  // a child, so it outlives the menus it draws
    QMenu* m_pLanguageMenu = nullptr;
    std::map<UINT, QLabel*> m_panes;
    std::string m_szToolTips[11];
    std::mutex m_summaryMutex;
    std::string m_strSummary;
    bool m_bSummaryChanged = true;
    QRect m_rcPlacement;  // the outer rectangle to restore, or empty
    bool m_bShutDown = false;
    CWorkerThread m_updateThread;
    std::atomic<bool> m_bUpdateAbort{false};
};
