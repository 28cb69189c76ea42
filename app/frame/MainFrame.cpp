#include "app/frame/MainFrame.h"

#include "app/frame/Mp3EngineWindow.h"

#include "app/list/ChildView.h"
#include "app/CommandLine.h"
#include "app/frame/DlgBar.h"
#include "app/Language.h"
#include "app/frame/MenuStyle.h"
#include "app/frame/Mp3EngineWindow.h"
#include "app/frame/Priority.h"
#include "app/list/ReloadListDlg.h"
#include "app/update/UpdateDlg.h"
#include "app/framework/Dialog.h"
#include "app/framework/Prompt.h"
#include "audio/Music.h"
#include "audio/PlaybackMusic.h"
#include "platform/core/Folders.h"
#include "platform/core/Profile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

namespace {

constexpr const char* kTitle = "Tunemill MP3 WMA Converter";
constexpr int kMinWidth = 560;
constexpr int kMinHeight = 200;
constexpr int kDefaultWidth = 860;
constexpr int kDefaultHeight = 560;

const MESSAGE_ENTRY<CMainFrame> kMessageMap[] = {
    {WM_AFTER_CREATE, &CMainFrame::OnAfterCreate},
    {WM_UPDATE_FOUND, &CMainFrame::OnUpdateFound},
    {WM_MUSIC_PROGRESS, &CMainFrame::OnMusicProgress},
    {WM_MUSIC_FINISHED, &CMainFrame::OnMusicFinished},
    {MM_WOM_DONE, &CMainFrame::OnWomDone},
};

// Status panes after the stretching one, with the texts that size them.
struct PANE {
    UINT id;
    const char* sizing;
};
const PANE kPanes[] = {
    {ID_INDICATOR_PLAY, "Playing ..............................."},
    {ID_INDICATOR_TIME, " 00 : 00 : 00 "},
    {ID_INDICATOR_SUMMARY, "XXwav | XXmp3 | XXwma | XXogg | XXcda | XXape"},
};

}  // namespace

CMainFrame::CMainFrame() : m_applyPriority(SetPriorityClass), m_pHandle(new CWndHandle(this, this))
{
    std::string folder;
    GetDataFolder(folder);
    m_strIniPath = folder + "converter.ini";
    m_strEncConfigPath = folder + "cvtconfig.dat";
    // The decoder host's window must live on this (the user-interface) thread.
    InstallGuiMp3EngineWindow();
    RegisterCommands();  // before creation, so others can give commands their handlers
    InstallCdWaitDialog();
}

CMainFrame::~CMainFrame()
{
    ShutDown();
    SetCurrentNameRule(nullptr);
}

bool CMainFrame::PreCreateWindow(const std::string& argument)
{
    g_nCommandVerb = ParseCommandLine(argument, m_strCmdFiles);
    m_bStartMinimized = g_nCommandVerb != VERB_NONE;
    return true;
}

int CMainFrame::OnCreate()
{
    LoadLanguageFiles();

    // The toolbar's images are the menu's icons too: read once for both.
    for (const TOOLBAR_BUTTON& b : ToolbarTable())
        m_imgToolBar.push_back(LoadPng(b.szImage));
    BuildMenuBar();

    m_wndView = new CChildView(this);
    SetCtrlId(m_wndView, ID_LIST_VIEW);
    setCentralWidget(m_wndView);
    // The list has the focus when the window opens. (The window itself takes no focus
    // proxy: Qt would then leave the target bar out of the Tab order.)
    GetListCtrl().setFocus();

    BuildToolBar();

    // The target bar, in a band of its own under the toolbar.
    m_wndDlgBar = new CDlgBar(this);
    m_wndDlgBand = new QToolBar("DlgBar", this);
    m_wndDlgBand->setObjectName("DlgBar");
    m_wndDlgBand->setMovable(true);
    m_wndDlgBand->setFloatable(false);
    m_wndDlgBand->addWidget(m_wndDlgBar);
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
    // A row of its own, as a rebar wraps a band: the bar's folder entry gets the width.
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, m_wndDlgBand);
    // F6 moves between the list and the target bar.
    auto* nextPane = new QShortcut(QKeySequence(Qt::Key_F6), this);
    connect(nextPane, &QShortcut::activated, this, [this] {
        if (m_wndDlgBar->isAncestorOf(QApplication::focusWidget()))
            GetListCtrl().setFocus(Qt::ShortcutFocusReason);
        else
            m_wndDlgBar->FocusFirstControl();
    });
    // The toolbar keeps its buttons.
    m_wndToolBar->setMinimumWidth(m_wndToolBar->sizeHint().width());
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kDefaultWidth, kDefaultHeight);  // until a saved placement says otherwise

    BuildStatusBar();

    m_imgMenu = LoadPng(":/toolbar/check.png");
    for (QAction* a : menuBar()->actions())
        if (a->menu())
            MakeMenuOwnerDraw(a->menu());

    UpdateTitle();
    FillTargetBar();
    LoadRenameRule();
    m_nActivePriority = GetPrivateProfileInt("Priority", "Active", 1, m_strIniPath);
    m_nInactivePriority = GetPrivateProfileInt("Priority", "NotActive", 0, m_strIniPath);

    PostMessage(GetSafeHwnd(), WM_AFTER_CREATE, 0, 0);
    setAcceptDrops(true);
    LoadWindowPlacement();
    LoadEncConfig();

    int lan = GetPrivateProfileInt("System", "Lan", -1, m_strIniPath);
    if (lan == -1)
        SelectUserDefaultLanguage();
    else
        SelectLanguageById(lan);
    ApplyLanguage();

    LoadPreferences();
    LoadUpdateSettings();
    LoadCddbSettings();
    // A verb run is a script's: nobody could take up an offer, so nobody is asked.
    if (g_nCommandVerb == VERB_NONE)
        StartUpdateCheck();
    return 0;
}

void CMainFrame::BuildToolBar()
{
    m_wndToolBar = new QToolBar("ToolBar", this);
    m_wndToolBar->setObjectName("ToolBar");
    SetCtrlId(m_wndToolBar, ID_TOOLBAR);
    m_wndToolBar->setIconSize(QSize(20, 20));
    m_wndToolBar->setMovable(true);
    m_wndToolBar->setFloatable(false);
    m_wndToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (std::size_t i = 0; i < ToolbarTable().size(); ++i) {
        const TOOLBAR_BUTTON& b = ToolbarTable()[i];
        m_szToolTips[b.nButtonId - 1] = b.szTip;
        QAction* action = m_wndToolBar->addAction(QIcon(m_imgToolBar[i]), QString());
        action->setData(b.nButtonId);
        UINT id = b.nButtonId;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    LoadToolbarTexts();
}

void CMainFrame::BuildStatusBar()
{
    m_wndStatusBar = statusBar();
    // Pane 0 stretches and never shows text, so it is never drawn either.
    auto* stretch = new QLabel(this);
    m_wndStatusBar->addWidget(stretch, 1);
    stretch->hide();
    QFontMetrics fm(m_wndStatusBar->font());
    for (const PANE& p : kPanes) {
        auto* label = new QLabel(this);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setMinimumWidth(fm.horizontalAdvance(p.sizing) + 8);
        SetCtrlId(label, static_cast<int>(p.id));
        m_wndStatusBar->addPermanentWidget(label);
        label->hide();  // empty until it has something to say
        m_panes[p.id] = label;
    }
}

void CMainFrame::ShowWindow()
{
    // A script's run without a screen: nobody would see the window, so it is not shown.
    if (m_bStartMinimized && !GetPrompt().CanAsk())
        return;
    if (m_bStartMinimized)
        showMinimized();
    else if (m_bStartMaximized)
        showMaximized();
    else
        show();
    ApplyPlacement();
}

void CMainFrame::ShutDown()
{
    if (m_bShutDown)
        return;
    m_bShutDown = true;
    StopPlaybackNow();
    m_bUpdateAbort = true;
    m_updateThread.Join();
    if (!m_strInstallerToStart.empty())
        StartInstaller(m_strInstallerToStart);
}

void CMainFrame::StartUpdateCheck()
{
    HWND wnd = GetSafeHwnd();
    m_updateThread.Start([this, wnd] {
        std::string version;
        if (CheckUpdate(m_updateSettings, m_bUpdateAbort, version)) {
            m_strNewVersion = version;  // read only by the handler of the message below
            PostMessage(wnd, WM_UPDATE_FOUND, 0, 0);
        }
    });
}

LRESULT CMainFrame::OnUpdateFound(WPARAM, LPARAM)
{
    m_updateThread.Join();  // the message was its last act
    if (m_bShutDown)
        return 0;
    CUpdateDlg dlg(this, m_updateSettings);
    dlg.m_strNewVersion = m_strNewVersion;
    dlg.DoModal();
    if (dlg.m_bDownloaded) {
        std::string installer;
        if (AcceptInstaller(m_updateSettings, dlg.PartPath(), installer)) {
            // The usual close saves the list and the settings first.
            m_strInstallerToStart = installer;
            close();
            PostQuitMessage(0);
            return 0;
        }
    } else if (dlg.m_bCancelled || !dlg.IsEnded()) {
        return 0;  // the user's choice, or the program is quitting
    }
    GetPrompt().MessageBox(this, "Download update file failed.", APP_TITLE, MB_OK);
    return 0;
}

bool CMainFrame::OnPostedMessage(const MSG& msg, LRESULT& result)
{
    return DispatchMessageTable(this, kMessageMap, msg, result);
}

void CMainFrame::SetPaneText(UINT id, const std::string& text)
{
    auto it = m_panes.find(id);
    if (it != m_panes.end()) {
        it->second->setText(QString::fromStdString(text));
        it->second->setVisible(!text.empty());  // an empty pane is not drawn
    }
}

std::string CMainFrame::GetPaneText(UINT id) const
{
    auto it = m_panes.find(id);
    return it == m_panes.end() ? std::string() : it->second->text().toStdString();
}

void CMainFrame::SetSummary(const std::string& summary)
{
    std::lock_guard lock(m_summaryMutex);
    m_strSummary = summary;
    m_bSummaryChanged = true;
}

void CMainFrame::OnUpdateSummaryPane()
{
    std::string text;
    {
        std::lock_guard lock(m_summaryMutex);
        if (!m_bSummaryChanged)
            return;
        m_bSummaryChanged = false;
        text = m_strSummary;
    }
    SetPaneText(ID_INDICATOR_SUMMARY, text);
}

void CMainFrame::UpdateTitle() { setWindowTitle(kTitle); }

LRESULT CMainFrame::OnAfterCreate(WPARAM, LPARAM)
{
    // Closed before this came round (its save's window runs the message loop): the list
    // must not be loaded under the save.
    if (m_bStartDone)
        return 0;
    bool commandFilesAdded = true;  // every file of the command line joined the list
    if (!m_strCmdFiles.empty()) {
        // The saved list stays unloaded, so closing must not write this list over it.
        m_bKeepSavedList = true;
        commandFilesAdded = RunReloadList(RELOAD_COMMAND_LINE, CommandFiles(m_strCmdFiles));
    } else if (m_pref.ReloadList)
        RunReloadList(RELOAD_SAVED);
    m_bStartDone = true;
    UpdateTitle();

    if (GetListCtrl().GetItemCount() == 0 && m_pref.ShowWelcome && g_nCommandVerb == VERB_NONE)
        OnStartupChooser();

    if (g_nCommandVerb == VERB_CONVERT) {
        m_commands.Invoke(ID_CONVERT);
        // The caller learns that files are missing: not made, or not even added.
        PostQuitMessage(m_bConvertFailed || !commandFilesAdded ? 1 : 0);
    } else if (g_nCommandVerb != VERB_NONE) {
        static const UINT kVerbCommands[] = {ID_EDIT_TAG, ID_GROUP_ALBUM, ID_GROUP_ARTIST, ID_GROUP_GENRE,
                                             ID_GROUP_TRACK, ID_GROUP_YEAR, ID_COVER_IMAGE};
        OnSelectAll();
        setWindowTitle("Edit Tag ...");
        m_bTagWriteFailed = false;
        if (GetListCtrl().GetItemCount() > 0 && g_nCommandVerb >= VERB_EDITTAG && g_nCommandVerb <= VERB_COVERIMAGE)
            m_commands.Invoke(kVerbCommands[g_nCommandVerb - VERB_EDITTAG]);
        // As a conversion verb: the caller learns that a file did not get its tag.
        PostQuitMessage(m_bTagWriteFailed || !commandFilesAdded ? 1 : 0);
    }
    return 0;
}

void CMainFrame::OnDropFiles(const std::vector<std::string>& paths) { RunReloadList(RELOAD_DROPPED, paths); }

bool CMainFrame::RunReloadList(int mode, const std::vector<std::string>& paths)
{
    CReloadListDlg dlg(this);
    dlg.m_nMode = mode;
    dlg.m_arrFiles = paths;
    dlg.DoModal();
    // Warnings while adding (a sheet's times that do not fit, titles not found) are
    // shown, but only a file left out counts against the run.
    return dlg.NotAddedCount() == 0 && !(mode == RELOAD_SAVE && dlg.HadMessages());
}

void CMainFrame::OnActivate(bool active)
{
    if (m_bPlaying)
        return;  // playback keeps its high priority
    int value = active ? m_nActivePriority : m_nInactivePriority;
    if (value >= PRIORITY_LOW && value <= PRIORITY_HIGH && m_applyPriority)
        m_applyPriority(value);
}

void CMainFrame::closeEvent(QCloseEvent* e)
{
    // Closed before the saved list was loaded: the list shown is not it, and must not replace it.
    if (!m_bStartDone)
        m_bKeepSavedList = m_bStartDone = true;
    SaveSettings();
    SaveEncConfig();
    e->accept();
}

void CMainFrame::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::ActivationChange)
        OnActivate(isActiveWindow());
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* e)
{
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

namespace {

// A dropped file's path as the system names it: a name that is not UTF-8 travels
// percent-encoded in its URL and would come out of the text form as U+FFFD.
std::string LocalFileBytes(const QUrl& url)
{
    const QString text = url.toLocalFile();
    if (!text.contains(QChar::ReplacementCharacter))
        return text.toStdString();
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

}  // namespace

void CMainFrame::dropEvent(QDropEvent* e)
{
    std::vector<std::string> paths;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(LocalFileBytes(url));
    e->acceptProposedAction();
    if (!paths.empty())
        OnDropFiles(paths);
}
