/*
 * Walks a folder on a worker thread and hands each regular file whose extension passes the chosen
 * filter to the file list, with a dialog to start, watch and stop the walk. A start copies the
 * folder, filter and recursion choice from the controls into members; the worker reads those and
 * reaches the labels only through calls posted to the window's handle. The atomic run flag carries
 * the stop request to the walk. When the walk returns, the worker posts a done message, whose
 * handler joins the thread, unlocks the controls, reports the outcome and ends the dialog.
 */
#include "app/list/SearchDirectory.h"

#include "app/list/FileListCtrl.h"
#include "app/list/NameOrder.h"
#include "app/Language.h"
#include "app/Resource.h"
#include "app/framework/Prompt.h"
#include "audio/MusicStruct.h"
#include "platform/core/MessageOutput.h"
#include "platform/core/PendingFile.h"
#include "platform/core/TextFormat.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace {

bool EndsWithNoCase(const std::string& s, const std::string& tail)
{
    // Also keeps the unsigned subtraction below from wrapping when the tail is the longer string.
    if (s.size() < tail.size())
        return false;
    // Compares from the tail's offset: "Song.MP3" with ".mp3" starts at 8 - 4 = 4. The casts
    // matter because tolower is undefined for negative values, which bytes of a UTF-8 name can be
    // where char is signed.
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) !=
            std::tolower(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

std::string Lang(const char* key) { return GetLangText("SearchDirDlg", key); }

// The folder's names but "." and "..", in the order a file manager lists them.
bool ReadFolderNames(const std::string& folder, std::vector<std::string>& names)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    // The handle is closed before the caller descends, so a deep tree does not hold one open
    // directory per level.
    closedir(dir);
    std::sort(names.begin(), names.end(), NameLess);
    return true;
}

}  // namespace

bool HasFormatExtension(int type, const std::string& name)
{
    // The type indexes MusicExtensions below, so anything outside the table is turned away first.
    if (type < 0 || type >= MUSIC_TYPE_COUNT)
        return false;
    // The folder part is cut off so that the length test sees the bare name: "/music/.mp3" becomes
    // ".mp3", and 4 > 4 fails, while the whole path would have passed.
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::string tail = std::string(".") + MusicExtensions[type];
    // ".mp3" alone is a hidden file's name, not a file of that type.
    return base.size() > tail.size() && EndsWithNoCase(base, tail);
}

bool MatchFormatFilter(int filter, const std::string& name)
{
    if (filter == 0) {
        for (int type = 0; type < MUSIC_TYPE_COUNT; ++type)
            if (HasFormatExtension(type, name))
                return true;
        return false;
    }
    // Filter numbers are the combo box's indexes, one above the type codes: 1 tests type 0. An
    // index of -1, a combo box without a selection, matches nothing.
    if (filter >= 1 && filter <= MUSIC_TYPE_COUNT)
        return HasFormatExtension(filter - 1, name);
    return false;
}

void SearchFolder(SEARCH_CONTEXT& ctx, const std::string& folder)
{
    std::vector<std::string> names;
    if (!ReadFolderNames(folder, names))
        return;  // a missing or unreadable folder has no entries
    // A folder already ending in a slash gets no second one, so the root "/" gives "/name".
    const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
    for (const std::string& name : names) {
        // After a stop each level of the recursion breaks here in turn, so the whole walk unwinds;
        // files already added stay in the list.
        if (!ctx.pRunning->load())
            break;
        const std::string path = prefix + name;
        if (ctx.showPath)
            ctx.showPath(path);
        struct stat st;
        // stat follows links, so a link is judged by its target.
        if (stat(path.c_str(), &st) != 0)
            continue;  // a dangling link
        if (S_ISDIR(st.st_mode)) {
            // The insert is both test and record: it reports false for a folder already in the
            // set, which is then not entered again.
            if (ctx.bRecursive && ctx.visited.insert({st.st_dev, st.st_ino}).second)
                SearchFolder(ctx, path);
            continue;
        }
        // Devices and pipes would block the probe; only plain files are music, and an
        // output still being written (or left by a killed run) is none yet.
        pid_t writer = 0;
        if (!S_ISREG(st.st_mode) || !MatchFormatFilter(ctx.nFilter, path) || ParseHiddenFileName(name, writer))
            continue;
        ctx.pList->AddFile(path);
        ++ctx.nFound;
        if (ctx.showFound)
            ctx.showFound(ctx.nFound);
    }
}

CSearchDirectory::CSearchDirectory(QWidget* parent) : CDialog(parent)
{
    setWindowTitle("Search Directory");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    // The window keeps to the layout's size hint, so it grows by itself when the progress lines
    // are shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* grid = new QGridLayout;
    auto* stcPath = new QLabel("Path", this);
    m_edtFolder = new QLineEdit(this);
    m_edtFolder->setMinimumWidth(380);
    m_btnBrowse = new QToolButton(this);
    m_btnBrowse->setText("..");
    m_btnBrowse->setIcon(QIcon(LoadPng(":/toolbar/browse.png")));
    auto* stcFilter = new QLabel("Filter", this);
    m_cbFilter = new QComboBox(this);
    m_chkRecursive = new QCheckBox("Recursive", this);
    grid->addWidget(stcPath, 0, 0);
    grid->addWidget(m_edtFolder, 0, 1);
    grid->addWidget(m_btnBrowse, 0, 2);
    grid->addWidget(stcFilter, 1, 0);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(m_cbFilter, 1);
    filterRow->addWidget(m_chkRecursive);
    grid->addLayout(filterRow, 1, 1, 1, 2);
    layout->addLayout(grid);

    m_btnStart = new QPushButton("Start !", this);
    m_btnStart->setDefault(true);
    m_btnCancel = new QPushButton("Cancel", this);
    // Keeps Cancel from becoming the default button when it has the focus; Enter stays with Start.
    m_btnCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btnStart);
    buttons->addWidget(m_btnCancel);
    layout->addLayout(buttons);

    // One container for both lines, so a single show or hide adds or removes them together.
    m_pProgress = new QWidget(this);
    auto* lines = new QVBoxLayout(m_pProgress);
    lines->setContentsMargins(0, 0, 0, 0);
    m_stcCurPath = new QLabel(m_pProgress);
    // Plain text, since a label would otherwise render a file name that looks like markup.
    m_stcCurPath->setTextFormat(Qt::PlainText);
    m_stcCurPath->setMinimumWidth(380);
    m_stcFound = new QLabel(m_pProgress);
    m_stcFound->setTextFormat(Qt::PlainText);
    lines->addWidget(m_stcCurPath);
    lines->addWidget(m_stcFound);
    layout->addWidget(m_pProgress);

    SetCtrlId(stcPath, IDC_SEARCH_PATH_LABEL);
    SetCtrlId(m_edtFolder, IDC_SEARCH_FOLDER);
    SetCtrlId(m_btnBrowse, IDC_SEARCH_BROWSE);
    SetCtrlId(stcFilter, IDC_SEARCH_FILTER_LABEL);
    SetCtrlId(m_cbFilter, IDC_SEARCH_FILTER);
    SetCtrlId(m_chkRecursive, IDC_SEARCH_RECURSIVE);
    SetCtrlId(m_btnStart, IDC_SEARCH_START);
    SetCtrlId(m_btnCancel, IDC_SEARCH_CANCEL);
    SetCtrlId(m_stcCurPath, IDC_SEARCH_CUR_PATH);
    SetCtrlId(m_stcFound, IDC_SEARCH_FOUND);

    connect(m_btnBrowse, &QToolButton::clicked, this, [this] { OnBrowse(); });
    connect(m_btnStart, &QPushButton::clicked, this, [this] { OnStart(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnBtnCancel(); });
    m_hWnd = GetSafeHwnd();
}

CSearchDirectory::~CSearchDirectory()
{
    // The flag goes first, or the join would wait for the whole walk. The join must finish before
    // the members go, as the worker uses them.
    m_bRunning = false;
    m_worker.Join();
}

bool CSearchDirectory::OnInitDialog()
{
    m_cbFilter->clear();
    m_cbFilter->addItem(QString::fromStdString(GetLangString(80)));
    const std::string files = GetLangString(34);
    // The entries follow the order of MusicExtensions after the "all" entry, because
    // MatchFormatFilter derives the type from the index.
    for (const char* ext : MusicExtensions)
        m_cbFilter->addItem(QString::fromStdString(std::string(ext) + " " + files));
    m_cbFilter->setCurrentIndex(0);
    m_edtFolder->setText(QString::fromStdString(m_strFolder));
    m_chkRecursive->setChecked(m_bRecursive);
    m_stcCurPath->clear();
    m_stcFound->clear();
    // The progress lines stay outside the window until a search starts.
    m_pProgress->hide();

    setWindowTitle(QString::fromStdString(Lang("caption")));
    SetDlgItemText(IDC_SEARCH_PATH_LABEL, Lang("path"));
    SetDlgItemText(IDC_SEARCH_FILTER_LABEL, Lang("filter"));
    SetDlgItemText(IDC_SEARCH_RECURSIVE, Lang("recursive"));
    SetDlgItemText(IDC_SEARCH_START, Lang("search"));
    SetDlgItemText(IDC_SEARCH_CANCEL, Lang("cancel"));
    return true;
}

bool CSearchDirectory::OnPostedMessage(const MSG& msg, LRESULT& result)
{
    if (msg.message == WM_SEARCH_DONE) {
        result = OnSearchDone(msg.wParam, msg.lParam);
        return true;
    }
    return CDialog::OnPostedMessage(msg, result);
}

void CSearchDirectory::OnBrowse()
{
    std::string folder;
    if (!GetPrompt().BrowseFolder(this, GetLangString(79), folder) || folder.empty())
        return;
    m_strFolder = folder;
    m_edtFolder->setText(QString::fromStdString(folder));
}

void CSearchDirectory::OnStart()
{
    if (m_bSearching)
        return;
    // The field's text replaces m_strFolder, whether it was typed, browsed or preset.
    m_strFolder = m_edtFolder->text().toStdString();
    m_bRecursive = m_chkRecursive->isChecked();
    if (m_strFolder.empty()) {
        // The search starts with the next press.
        OnBrowse();
        return;
    }
    m_pProgress->show();
    StartSearch();
}

void CSearchDirectory::EnableControls(bool enable)
{
    // Cancel is left out on purpose of this list: it has to stay usable to stop a search.
    for (QWidget* w : {static_cast<QWidget*>(m_btnStart), static_cast<QWidget*>(m_cbFilter),
                       static_cast<QWidget*>(m_edtFolder), static_cast<QWidget*>(m_btnBrowse),
                       static_cast<QWidget*>(m_chkRecursive)})
        w->setEnabled(enable);
}

void CSearchDirectory::StartSearch()
{
    EnableControls(false);
    m_nFilter = m_cbFilter->currentIndex();
    m_bSearching = true;
    // Must be set before the worker starts, as a walk that finds it false ends at its first entry.
    m_bRunning = true;
    if (!m_worker.Start([this] { SearchThread(); }))
        SearchThread();  // no thread to be had: the search runs here, the window waiting
}

void CSearchDirectory::SearchThread()
{
    SEARCH_CONTEXT ctx;
    ctx.nFilter = m_nFilter;
    ctx.bRecursive = m_bRecursive;
    ctx.pRunning = &m_bRunning;
    ctx.pList = m_pList;
    ctx.showPath = [this](const std::string& path) {
        // The text is captured by value because the call runs later on the window's thread, when
        // the path may be gone.
        PostCallToHandle(m_hWnd, [this, text = QString::fromStdString(path)] { m_stcCurPath->setText(text); });
    };
    ctx.showFound = [this, format = GetLangString(76)](int count) {
        PostCallToHandle(m_hWnd,
                         [this, text = QString::fromStdString(FormatText(format, count))] { m_stcFound->setText(text); });
    };
    struct stat st;
    // With no list or an unreachable folder the walk is skipped, but the done message below is
    // still posted, so the controls do not stay locked.
    if (m_pList && stat(m_strFolder.c_str(), &st) == 0) {
        // The starting folder is recorded here, since SearchFolder records only subfolders; a link
        // back to it is then not followed.
        ctx.visited.insert({st.st_dev, st.st_ino});
        SearchFolder(ctx, m_strFolder);
        // Reached after a stop as well, so the files found until then are flushed too.
        m_pList->FlushAddedItems();
    }
    PostMessage(m_hWnd, WM_SEARCH_DONE, 0, 0);
}

LRESULT CSearchDirectory::OnSearchDone(WPARAM, LPARAM)
{
    // A done message without a search in progress is ignored, so the dialog is not ended twice.
    if (!m_bSearching)
        return 0;
    m_worker.Join();  // it posted this as its last act
    EndSearch();
    return 0;
}

void CSearchDirectory::EndSearch()
{
    EnableControls(true);
    m_bSearching = false;
    hide();
    GetMessageUi().FlashMainWindow();
    // The worker never clears the flag itself, so it is still true after a full walk (text 77) and
    // false after a stop request (text 78).
    ReportMessage(GetLangString(m_bRunning ? 77 : 78));
    EndDialog(0);
}

void CSearchDirectory::OnBtnCancel()
{
    // Only asks for the stop. The dialog ends later, through the worker's done message, once the
    // thread has been joined.
    if (m_bSearching)
        m_bRunning = false;
    else
        EndDialog(IDCANCEL);
}

void CSearchDirectory::OnCancel() { OnBtnCancel(); }

void CSearchDirectory::OnClose() { OnBtnCancel(); }
