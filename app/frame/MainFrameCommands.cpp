// The main window's menus, toolbar, accelerators and command states, and the small
// commands it carries out itself.
#include "app/frame/MainFrame.h"

#include "app/list/ChildView.h"
#include "app/frame/DlgBar.h"
#include "app/Language.h"
#include "app/frame/MenuStyle.h"
#include "app/frame/Priority.h"
#include "app/list/ReloadListDlg.h"
#include "app/list/AddFilesDlg.h"
#include "app/list/SearchDirectory.h"
#include "app/framework/Prompt.h"
#include "platform/core/TextFormat.h"

#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QShortcut>
#include <QToolBar>

namespace {

// The maker's web site; the help and the translation pages live under it.
constexpr const char* kHomepage = "https://www.tunemill.example/";
constexpr const char* kHelpPage = "https://www.tunemill.example/cvthelp/cvthelp.htm";
constexpr const char* kTranslatePage = "https://www.tunemill.example/translate.htm";

constexpr size_t kTipShown = 79;  // a tool tip shows at most this many characters

// Opens a page in the user's browser; a failed start is said, not swallowed, also when
// the desktop's opener says so only after it has started.
void OpenWebPage(QWidget* owner, const char* address)
{
    // The outcome may be reported after this function has returned, so the callback keeps its own
    // copy of the address. It holds the window through a QPointer, which turns null if the window
    // is destroyed in the meantime.
    const std::string page = address;
    GetPrompt().ShellOpen(page, [owner = QPointer<QWidget>(owner), page](bool opened) {
        if (!opened)
            GetPrompt().MessageBox(owner, FormatText(GetLangString(94), page), APP_TITLE, MB_OK | MB_ICONWARNING);
    });
}

}  // namespace

// Joins two tables: the local one says which member function does the work, CommandTable() gives
// the ids, enabling rules and aliases. MakeMenu() asks m_commands.Contains(), so this has to run
// before the menus are built; an id unknown by then gives a disabled, unbound item.
void CMainFrame::RegisterCommands()
{
    // Handlers of this window; a command left out here stays disabled for now.
    struct HANDLER {
        UINT nId;
        std::function<void(CMainFrame*)> fn;
        // False keeps the entry out of the ready map below, so the command is registered with an
        // empty handler.
        bool bReady;
    };
    const HANDLER handlers[] = {
        {ID_ADD_FILE, &CMainFrame::OnAddFile, true},
        {ID_SEARCH_DIR, &CMainFrame::OnSearchDir, true},
        {ID_RIP_CD, &CMainFrame::OnRipCD, true},
        {ID_REMOVE, &CMainFrame::OnRemove, true},
        {ID_CLEAR_LIST, &CMainFrame::OnClearList, true},
        {ID_SELECT_ALL, &CMainFrame::OnSelectAll, true},
        {ID_INVERT_SELECT, &CMainFrame::OnInvertSelect, true},
        {ID_MOVE_UP, &CMainFrame::OnMoveUp, true},
        {ID_MOVE_DOWN, &CMainFrame::OnMoveDown, true},
        {ID_APP_EXIT, &CMainFrame::OnAppExit, true},
        {ID_CONVERT, &CMainFrame::OnConvert, true},
        {ID_CONVERT_ONE_FILE, &CMainFrame::OnConvertOneFile, true},
        {ID_BURN_CD, &CMainFrame::OnBurnCD, true},
        {ID_SET_START_POS, &CMainFrame::OnSetStartPos, true},
        {ID_SET_LENGTH, &CMainFrame::OnSetLength, true},
        {ID_PLAY, &CMainFrame::OnPlay, true},
        {ID_PLAY_STOP, &CMainFrame::OnPlayStop, true},
        {ID_PLAY_PREV, &CMainFrame::OnPlayPrev, true},
        {ID_PLAY_NEXT, &CMainFrame::OnPlayNext, true},
        {ID_EDIT_TAG, &CMainFrame::OnEditTag, true},
        {ID_RENAME_TAG, &CMainFrame::OnRenameUsingTag, true},
        {ID_GROUP_ALBUM, &CMainFrame::OnGroupEditAlbum, true},
        {ID_GROUP_ARTIST, &CMainFrame::OnGroupEditArtist, true},
        {ID_GROUP_GENRE, &CMainFrame::OnGroupEditGenre, true},
        {ID_GROUP_TRACK, &CMainFrame::OnGroupEditTrack, true},
        {ID_GROUP_YEAR, &CMainFrame::OnGroupEditYear, true},
        {ID_COVER_IMAGE, &CMainFrame::OnCoverImage, true},
        {ID_ACTIVE_HIGH, [](CMainFrame* f) { f->OnPriority(ID_ACTIVE_HIGH); }, true},
        {ID_ACTIVE_NORMAL, [](CMainFrame* f) { f->OnPriority(ID_ACTIVE_NORMAL); }, true},
        {ID_ACTIVE_LOW, [](CMainFrame* f) { f->OnPriority(ID_ACTIVE_LOW); }, true},
        {ID_INACTIVE_HIGH, [](CMainFrame* f) { f->OnPriority(ID_INACTIVE_HIGH); }, true},
        {ID_INACTIVE_NORMAL, [](CMainFrame* f) { f->OnPriority(ID_INACTIVE_NORMAL); }, true},
        {ID_INACTIVE_LOW, [](CMainFrame* f) { f->OnPriority(ID_INACTIVE_LOW); }, true},
        {ID_BLANK_CD, &CMainFrame::OnBlankCD, true},
        {ID_PREFERENCE, &CMainFrame::OnPreference, true},
        {ID_MP3_ENCODING, &CMainFrame::OnMp3Encoding, true},
        {ID_OGG_ENCODING, &CMainFrame::OnOggEncoding, true},
        {ID_APE_ENCODING, &CMainFrame::OnApeEncoding, true},
        {ID_NAME_RULES, &CMainFrame::OnNameRules, true},
        {ID_LANGUAGE_ADD, [](CMainFrame* f) { f->OnLanguage(ID_LANGUAGE_ADD); }, true},
        {ID_ONLINE_HELP, &CMainFrame::OnOnlineHelp, true},
        {ID_HOMEPAGE, &CMainFrame::OnHomepage, true},
        // The About box belongs to the application object, which sets its handler.
    };
    // Binds each member function to this window. The function is copied into the lambda because
    // the handlers array is gone once this method returns.
    std::map<UINT, CCommandRegistry::Handler> ready;
    for (const HANDLER& h : handlers)
        if (h.bReady)
            ready[h.nId] = [this, fn = h.fn] { fn(this); };

    for (const COMMAND_INFO& c : CommandTable()) {
        EnableRule rule = c.rule;
        // The rule is captured by value, but the command state is fetched anew on each call, so
        // the answer follows the list, the selection and the playback of that moment.
        CCommandRegistry::Rule enabled = [this, rule] { return IsRuleMet(rule, GetCommandState()); };
        // Stays empty for commands other than the six priority ones. Their checks compare with the
        // member variables, so the mark moves as soon as OnPriority() has stored a new value.
        CCommandRegistry::Rule checked;
        switch (c.nId) {
        case ID_ACTIVE_HIGH: checked = [this] { return m_nActivePriority == PRIORITY_HIGH; }; break;
        case ID_ACTIVE_NORMAL: checked = [this] { return m_nActivePriority == PRIORITY_NORMAL; }; break;
        case ID_ACTIVE_LOW: checked = [this] { return m_nActivePriority == PRIORITY_LOW; }; break;
        case ID_INACTIVE_HIGH: checked = [this] { return m_nInactivePriority == PRIORITY_HIGH; }; break;
        case ID_INACTIVE_NORMAL: checked = [this] { return m_nInactivePriority == PRIORITY_NORMAL; }; break;
        case ID_INACTIVE_LOW: checked = [this] { return m_nInactivePriority == PRIORITY_LOW; }; break;
        default: break;
        }
        // An alias is carried out under another command's id but keeps its own enabling rule. It
        // leaves the loop here, so a handler or check rule given for the alias id itself is not
        // used.
        if (c.nCarriedOutAs != c.nId) {
            m_commands.AddAlias(c.nId, c.nCarriedOutAs, enabled);
            continue;
        }
        auto it = ready.find(c.nId);
        // A command without a ready handler is still added, so its id is known to menus and can be
        // given a handler later.
        m_commands.Add(c.nId, enabled, it == ready.end() ? CCommandRegistry::Handler() : it->second, checked);
    }
}

void CMainFrame::BuildMenuBar()
{
    for (const MENU_ITEM& popup : MainMenuTemplate()) {
        QMenu* menu = MakeMenu(popup, this);
        menuBar()->addMenu(menu);
    }
    // Accelerators are separate QShortcut objects that run the command through the registry, not
    // key sequences set on the menu actions. The id is copied for the lambda, which outlives this
    // loop.
    for (const ACCEL_ENTRY& a : AcceleratorTable()) {
        auto* shortcut = new QShortcut(QKeySequence(a.szKey), this);
        shortcut->setContext(Qt::WindowShortcut);
        UINT id = a.nId;
        connect(shortcut, &QShortcut::activated, this, [this, id] { m_commands.Execute(id); });
    }
}

// Builds one popup and calls itself for nested ones, each submenu being a child of the menu that
// holds it. The toolbar pictures must be loaded first, since icons are taken from m_imgToolBar by
// index.
QMenu* CMainFrame::MakeMenu(const MENU_ITEM& popup, QWidget* parent)
{
    auto* menu = new QMenu(QString::fromStdString(popup.strText), parent);
    for (const MENU_ITEM& item : popup.children) {
        if (item.IsSeparator()) {
            menu->addSeparator();
        } else if (item.IsPopup()) {
            menu->addMenu(MakeMenu(item, menu));
        } else {
            QAction* action = menu->addAction(QString::fromStdString(item.strText));
            // The id stored here is read back by TranslateMenu() as the key of the item's text, so
            // an item without it is never translated.
            action->setData(item.nId);
            int image = MenuImageOfCommand(item.nId);
            // A negative index means the command has no picture.
            if (image >= 0)
                action->setIcon(QIcon(m_imgToolBar[image]));
            if (m_commands.Contains(item.nId))
                m_commands.Bind(item.nId, action);
            else
                action->setEnabled(false);
        }
    }
    m_commands.WatchMenu(menu);
    return menu;
}

// The style object is made on the first call and shared by later ones; it receives m_imgMenu at
// that moment, so the picture must be loaded by then. A widget's style is not handed down to child
// widgets in Qt, hence the walk through the submenus.
void CMainFrame::MakeMenuOwnerDraw(QMenu* menu)
{
    if (!m_pMenuStyle) {
        m_pMenuStyle = new CMenuStyle(m_imgMenu);
        m_pMenuStyle->setParent(this);
    }
    menu->setStyle(m_pMenuStyle);
    menu->setFont(CMenuStyle::MenuFont());
    for (QAction* a : menu->actions())
        if (a->menu())
            MakeMenuOwnerDraw(a->menu());
}

COMMAND_STATE CMainFrame::GetCommandState() const
{
    COMMAND_STATE s;
    // States can be asked for before the view exists; the list fields then keep their defaults,
    // and GetListCtrl(), which dereferences the view, is not reached.
    if (m_wndView) {
        const CFileListCtrl& list = GetListCtrl();
        s.nItems = list.GetItemCount();
        s.nSelected = list.GetSelectedCount();
        s.bTagItem = list.HasSelectedTagItem();
    }
    s.bPlaying = m_bPlaying;
    return s;
}

void CMainFrame::UpdateToolbarButtons()
{
    COMMAND_STATE state = GetCommandState();
    // A button needs both its rule met and a handler behind its command, so a command registered
    // without one shows as a disabled button even when its rule holds.
    for (const TOOLBAR_BUTTON& b : ToolbarTable())
        if (QAction* a = GetToolbarAction(b.nButtonId))
            a->setEnabled(IsRuleMet(b.rule, state) && m_commands.HasHandler(b.nCommand));
}

QAction* CMainFrame::GetToolbarAction(UINT buttonId) const
{
    if (!m_wndToolBar)
        return nullptr;
    // Toolbar actions are looked up by button number, not by command id; ToolbarTable() links the
    // two.
    for (QAction* a : m_wndToolBar->actions())
        if (a->data().toUInt() == buttonId)
            return a;
    return nullptr;
}

void CMainFrame::OnCommand(UINT buttonId)
{
    // The button number is translated to its command through the table; a number that is not in it
    // does nothing.
    for (const TOOLBAR_BUTTON& b : ToolbarTable())
        if (b.nButtonId == buttonId)
            m_commands.Execute(b.nCommand);
}

std::string CMainFrame::GetToolbarTip(UINT buttonId) const
{
    if (buttonId < 1 || buttonId > 11)
        return std::string();
    return m_szToolTips[buttonId - 1].substr(0, kTipShown);
}

void CMainFrame::LoadToolbarTexts()
{
    // Buttons count from 1, while the array and the language keys count from 0: button 1 uses slot
    // 0 and key "0", button 11 slot 10 and key "10". With no current language (a negative index)
    // the stored tips stay as they were.
    for (UINT id = 1; id <= 11; ++id) {
        // Every language has its own tips; a missing key gives an empty one.
        if (GetCurrentLanguageIndex() >= 0)
            m_szToolTips[id - 1] = GetLangText("ToolBar", std::to_string(id - 1));
        if (QAction* a = GetToolbarAction(id))
            a->setToolTip(StripMnemonic(QString::fromStdString(GetToolbarTip(id))));
    }
}

// Makes a new menu on each call, so its texts are in the current language. Translation relies on
// the ids stored in the actions, and the states are brought up to date before the menu is handed
// out.
QMenu* CMainFrame::BuildListContextMenu()
{
    auto* menu = new QMenu(this);
    for (const MENU_ITEM& item : ListMenuTemplate()) {
        if (item.IsSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(item.strText));
        action->setData(item.nId);
        m_commands.Bind(item.nId, action);
    }
    int counter = 0;
    TranslateMenu(menu->actions(), "PopupMenu", counter);
    m_commands.WatchMenu(menu);
    m_commands.UpdateActions(menu);
    return menu;
}

void CMainFrame::ShowListContextMenu(const QPoint& screenPos)
{
    QMenu* menu = BuildListContextMenu();
    // exec() returns once the menu has closed, so the menu can be deleted right after it.
    menu->exec(screenPos);
    delete menu;
}

void CMainFrame::ApplyLanguage()
{
    // The numbering of popups starts from 0 on each run, so a popup gets the same key in each
    // language. The first run also builds the language menu, which is why the menu bar is
    // translated before m_pLanguageMenu is styled and checked.
    int counter = 0;
    TranslateMenu(menuBar()->actions(), "MainMenu", counter);
    if (m_pLanguageMenu)
        MakeMenuOwnerDraw(m_pLanguageMenu);
    CheckLanguageMenu();
    LoadToolbarTexts();
    // The view and the target bar are tested so that a language can be applied before they have
    // been made.
    if (m_wndView)
        m_wndView->ApplyColumnTitles();
    if (m_wndDlgBar)
        m_wndDlgBar->ApplyLanguage();
}

// Commands are looked up by their id, popups by "M" and a running number. A popup is numbered
// after the popups inside it: if the first menu holds one submenu, the submenu is M1 and the menu
// itself M2. Changing the menu structure therefore shifts the keys that the language texts must
// use.
void CMainFrame::TranslateMenu(const QList<QAction*>& actions, const char* section, int& counter)
{
    for (QAction* a : actions) {
        std::string key;
        if (a->menu()) {
            // The language menu is recognised by its fixed text. Skipping it keeps that text
            // unchanged, so later runs find it again, and it uses up no popup number. Its entries
            // are built once, on the first run.
            if (a->text() == LANGUAGE_MENU_TEXT) {
                if (!m_pLanguageMenu)
                    BuildLanguageMenu(a->menu());
                continue;
            }
            TranslateMenu(a->menu()->actions(), section, counter);
            key = "M" + std::to_string(++counter);
        } else if (a->isSeparator() || a->data().toUInt() == 0) {
            continue;
        } else {
            key = std::to_string(a->data().toUInt());
        }
        std::string text = GetLangProfileString(section, key);
        // An item without a text in this language keeps the one it shows.
        if (text.empty())
            continue;
        // Cuts out each occurrence of the 17-character name; the string shrinks each time, so the
        // loop ends. Surrounding spaces stay: "About TunemillConverter" becomes "About ".
        for (size_t pos; (pos = text.find("TunemillConverter")) != std::string::npos;)
            text.erase(pos, 17);
        a->setText(QString::fromStdString(text));
    }
}

void CMainFrame::BuildLanguageMenu(QMenu* menu)
{
    m_pLanguageMenu = menu;
    menu->clear();
    std::vector<MULTILAN_STRUCT> list = GetLanguageList();
    for (size_t i = 0; i < list.size(); ++i) {
        // The id carries the position in the language list: the third language, index 2, gets
        // ID_LANGUAGE_FIRST + 2, and OnLanguage() subtracts the base again. The order must match
        // the one SelectLanguageByIndex() uses.
        UINT id = ID_LANGUAGE_FIRST + static_cast<UINT>(i);
        QAction* action = menu->addAction(QString::fromStdString(list[i].strName));
        action->setData(id);
        action->setCheckable(true);
        if (id <= ID_LANGUAGE_LAST) {
            // Language commands are registered here, one per listed language, with an empty
            // enabling rule.
            m_commands.Add(id, {}, [this, id] { OnLanguage(id); });
            m_commands.Bind(id, action);
        } else {
            action->setEnabled(false);  // beyond the ids the handler takes
        }
    }
    QAction* add = menu->addAction(ADD_LANGUAGE_TEXT);
    add->setData(ID_LANGUAGE_ADD);
    m_commands.Bind(ID_LANGUAGE_ADD, add);
    CheckLanguageMenu();
}

void CMainFrame::CheckLanguageMenu()
{
    if (!m_pLanguageMenu)
        return;
    int current = GetCurrentLanguageIndex();
    // Sets the mark on each entry, because a click toggles a checkable action by itself and no
    // action group clears the others. With a current index of -1 no language is checked. The id
    // test comes before the subtraction, which would wrap around for smaller unsigned values.
    for (QAction* a : m_pLanguageMenu->actions()) {
        UINT id = a->data().toUInt();
        if (id >= ID_LANGUAGE_FIRST)
            a->setChecked(static_cast<int>(id - ID_LANGUAGE_FIRST) == current);
    }
}

void CMainFrame::OnLanguage(UINT id)
{
    if (id == ID_LANGUAGE_ADD) {
        OpenWebPage(this, kTranslatePage);
        return;
    }
    if (id < ID_LANGUAGE_FIRST || id > ID_LANGUAGE_LAST)
        return;
    // The selection has to change first, since ApplyLanguage() reads its texts from the current
    // language. Choosing the language already in use also passes through here, which restores the
    // check mark the click has toggled off.
    SelectLanguageByIndex(static_cast<int>(id - ID_LANGUAGE_FIRST));
    ApplyLanguage();
    menuBar()->update();
    update();
}

// Must not be called before the view has been created; the pointer is not tested here.
CFileListCtrl& CMainFrame::GetListCtrl() const { return m_wndView->m_wndList; }

void CMainFrame::OnListDoubleClick(bool onSelection)
{
    // The tag editor opens for a double click on the selection while nothing plays. In the other
    // cases, including a click on the selection during playback, files are added instead.
    m_commands.Invoke(onSelection && !m_bPlaying ? ID_EDIT_TAG : ID_ADD_FILE);
}

void CMainFrame::OnAddFile()
{
    // A running playback is asked to stop before the file dialog opens, so it stays stopped even
    // if the user then cancels.
    if (m_bPlaying)
        OnPlayStop();
    FILE_PROMPT req;
    req.strFilter = AddFileFilter();
    std::vector<std::string> paths;
    if (GetPrompt().OpenFileNames(this, req, true, paths) && !paths.empty())
        RunReloadList(RELOAD_FILE_DIALOG, paths);
}

void CMainFrame::OnSearchDir()
{
    if (m_bPlaying)
        OnPlayStop();
    CSearchDirectory dlg(this);
    // The dialog works on this window's list and needs the pointer before it runs.
    dlg.m_pList = &GetListCtrl();
    dlg.DoModal();
}

void CMainFrame::OnStartupChooser()
{
    CAddFilesDlg dlg(this);
    if (dlg.DoModal() != IDOK)
        return;
    // The order matches the dialog's m_nChoice: 0 adds files, 1 searches a directory, 2 rips a CD.
    // The range test below keeps other values from indexing past the array.
    static const UINT kChoices[] = {ID_ADD_FILE, ID_SEARCH_DIR, ID_RIP_CD};
    if (dlg.m_nChoice >= 0 && dlg.m_nChoice < 3)
        m_commands.Execute(kChoices[dlg.m_nChoice]);
}

void CMainFrame::OnRemove() { GetListCtrl().RemoveSelected(m_pref.AskBeforeRemovingFromList != 0); }

void CMainFrame::OnMoveUp() { GetListCtrl().MoveSelectedUp(); }

void CMainFrame::OnMoveDown() { GetListCtrl().MoveSelectedDown(); }

void CMainFrame::OnSelectAll() { GetListCtrl().SelectAll(); }

void CMainFrame::OnInvertSelect() { GetListCtrl().InvertSelection(); }

void CMainFrame::OnClearList() { GetListCtrl().ClearList(); }

// An active-window choice is stored and then applied; an inactive-window choice returns from the
// switch once stored, as it must not change the priority while this window is in use. An unknown
// id changes nothing.
void CMainFrame::OnPriority(UINT id)
{
    switch (id) {
    case ID_ACTIVE_HIGH: m_nActivePriority = PRIORITY_HIGH; break;
    case ID_ACTIVE_NORMAL: m_nActivePriority = PRIORITY_NORMAL; break;
    case ID_ACTIVE_LOW: m_nActivePriority = PRIORITY_LOW; break;
    case ID_INACTIVE_HIGH: m_nInactivePriority = PRIORITY_HIGH; return;
    case ID_INACTIVE_NORMAL: m_nInactivePriority = PRIORITY_NORMAL; return;
    case ID_INACTIVE_LOW: m_nInactivePriority = PRIORITY_LOW; return;
    default: return;
    }
    // The window is active while its menu is used: the new value applies at once.
    if (m_applyPriority)
        m_applyPriority(m_nActivePriority);
}

void CMainFrame::OnHomepage() { OpenWebPage(this, kHomepage); }

void CMainFrame::OnOnlineHelp() { OpenWebPage(this, kHelpPage); }

// Goes through closeEvent() like any other close of the window, so the settings are saved on this
// path too.
void CMainFrame::OnAppExit() { close(); }
