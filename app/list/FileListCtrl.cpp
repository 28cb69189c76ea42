/*
 * Keeps the records in m_arrMusic and shows them through a table model that reads them in place.
 * ReadListFile checks and reads a file without touching the list; AddReadFile then reports its
 * messages and queues its records, which a worker hands to the GUI thread in batches. The GUI
 * thread changes m_arrMusic under m_mutex and reads it without the lock, while GetItem and
 * GetItemCount take the lock so that other threads can call them. Inserting and removing must lie
 * between the model's begin and end calls; sorting and moving only redraw the rows.
 */
#include "app/list/FileListCtrl.h"

#include "app/list/CueSheet.h"
#include "app/list/ListHost.h"
#include "app/Language.h"
#include "app/Resource.h"
#include "app/TextUtil.h"
#include "app/framework/Framework.h"
#include "audio/cd/CdAudioDrive.h"
#include "platform/core/MessageOutput.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

// -1 means that no column has been sorted yet. The order is 1 for ascending and -1 for descending,
// and CompareItems multiplies its result by it.
int g_nSortColumn = -1;
int g_nSortOrder = 1;

namespace {

// A list worker hands its records to the GUI thread at most this often.
constexpr auto kHandOverInterval = std::chrono::milliseconds(250);

// How a column compares: Text ignores case, Number compares 64-bit integers, and Leading compares
// the numbers LeadingInt takes from text fields.
enum class SortKey { Text, Number, Leading };

struct COLUMN {
    const char* szTitle;
    bool bCentre;
    int nWidth;
    SortKey key;
};

// An entry's place is its column number, which TextKey, NumberKey and ColumnText switch on, so a
// change of order here must be made there too. A Text or Leading column also needs its case in
// TextKey, because CompareItems uses that pointer without a null test.
const COLUMN kColumns[LIST_COLUMN_COUNT] = {
    {"Name", false, 300, SortKey::Text},
    {"FileName", false, 400, SortKey::Text},
    {"Type", true, 80, SortKey::Number},
    {"Length(ms)", true, 80, SortKey::Number},
    {"Convert Start Pos(ms)", true, 130, SortKey::Number},
    {"Convert Length(ms)", true, 120, SortKey::Number},
    {"Bitrate(kbps)", true, 80, SortKey::Number},
    {"SPS(Hz)", true, 80, SortKey::Number},
    {"Channels", true, 80, SortKey::Number},
    {"BPS(bits/sample)", true, 100, SortKey::Number},
    {"Title", false, 200, SortKey::Text},
    {"Artist", true, 80, SortKey::Text},
    {"Album", true, 80, SortKey::Text},
    {"Track", true, 80, SortKey::Leading},
    {"Year", true, 80, SortKey::Leading},
    {"Genre", true, 80, SortKey::Text},
};

constexpr size_t kMaxErrorText = 254;
constexpr int kCellPadding = 6;  // room beside a cell's text, on each side
constexpr int kIconTypes = 9;  // wav to m4a have pictures; the later types show none

// Gives -1, 0 or 1 without subtracting the values, so large numbers cannot overflow: 3 against 7
// is 0 - 1 = -1.
template <typename T>
int ThreeWay(T a, T b)
{
    return (a > b) - (a < b);
}

// Points into the record itself, so the result is good only as long as the record stays where it
// is. Number columns give null, which ColumnText turns into an empty text.
const std::string* TextKey(const MUSIC_STRUCT& r, int column)
{
    switch (column) {
    case 0: return &r.strName;
    case 1: return &r.strPath;
    case 10: return &r.tag.strTitle;
    case 11: return &r.tag.strArtist;
    case 12: return &r.tag.strAlbum;
    case 13: return &r.tag.strTrack;
    case 14: return &r.tag.strYear;
    case 15: return &r.tag.strGenre;
    default: return nullptr;
    }
}

std::int64_t NumberKey(const MUSIC_STRUCT& r, int column)
{
    switch (column) {
    case 2: return r.nType;
    case 3: return r.format.llLengthMs;
    case 4: return r.format.llStartMs;
    case 5: return r.format.llConvertMs;
    case 6: return r.format.nBitrate;
    case 7: return r.format.nSampleRate;
    case 8: return r.format.nChannels;
    case 9: return r.format.nBitsPerSample;
    default: return 0;
    }
}

// The white page every type icon is drawn on.
QPixmap BlankPage()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(96, 96, 96));
    p.setBrush(Qt::white);
    p.drawRect(2, 0, 11, 15);
    return pm;
}

// A small page with a band in the type's colour and the extension's first letter.
QIcon MakeTypeIcon(int type)
{
    // Indexed by type without a check here; TypeIcon lets only 0 to kIconTypes - 1 through.
    static const QColor kColours[kIconTypes] = {
        QColor(0, 120, 60), QColor(0, 90, 200), QColor(220, 110, 0), QColor(120, 120, 120), QColor(150, 40, 160),
        QColor(190, 30, 30), QColor(0, 140, 150), QColor(110, 80, 40), QColor(40, 40, 40),
    };
    QPixmap pm = BlankPage();
    QPainter p(&pm);
    p.fillRect(3, 9, 10, 6, kColours[type]);
    QFont font = p.font();
    font.setPixelSize(9);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(3, 8, 10, 8), Qt::AlignCenter, QString(QChar(MusicExtensions[type][0]).toUpper()));
    return QIcon(pm);
}

// An empty picture of an icon's size: a row without an icon keeps its name in line.
QIcon MakeNoIcon()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    return QIcon(pm);
}

// Cells never show a focus frame of their own: the list draws one around the current row.
class CRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
    }
};

void ReportCannotOpen(const std::string& path, const std::string& reason)
{
    ReportMessage(GetLangString(18) + " " + path + ".\nError = " + reason.substr(0, kMaxErrorText));
}

// Opens and closes the file as the list does before probing it. Only a regular file
// passes: a directory opens on Linux, and reading a FIFO or a device would block or
// never end. A file a writer holds exclusively is refused, as the writers share no
// access with readers.
bool CheckFileOpens(const std::string& path, std::int64_t& size)
{
    // O_NONBLOCK lets the open of a FIFO return at once, so that fstat can tell what it is.
    // O_NOCTTY keeps a terminal from becoming the program's controlling terminal.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        ReportCannotOpen(path, std::strerror(errno));
        return false;
    }
    // The kind of file is settled before the lock is tried. Only a conflicting lock refuses the
    // file; when flock fails for another reason, as on a file system without locks, the file still
    // passes.
    struct stat st;
    std::string reason;
    if (fstat(fd, &st) != 0)
        reason = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        reason = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        reason = "Not a regular file";
    else if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        reason = std::strerror(EWOULDBLOCK);
    // The reason was already turned into text, so close may change errno. Closing also gives up
    // the shared lock taken for the test.
    close(fd);
    if (!reason.empty()) {
        ReportCannotOpen(path, reason);
        return false;
    }
    size = st.st_size;
    return true;
}

}  // namespace

// The table's view of the records: rows are records, cells are asked for when drawn.
class CFileListModel : public QAbstractTableModel {
public:
    explicit CFileListModel(CFileListCtrl* list) : QAbstractTableModel(list), m_list(list)
    {
        for (int c = 0; c < LIST_COLUMN_COUNT; ++c)
            m_titles[c] = QString::fromLatin1(kColumns[c].szTitle);
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A table is flat: a valid parent is a cell, and cells have no children.
        return parent.isValid() ? 0 : static_cast<int>(m_list->m_arrMusic.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : LIST_COLUMN_COUNT;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return QVariant();
        const MUSIC_STRUCT& rec = m_list->m_arrMusic[index.row()];
        switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(CFileListCtrl::ColumnText(rec, index.column()));
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(
                (kColumns[index.column()].bCentre ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter));
        case Qt::DecorationRole:
            if (index.column() == 0) {
                // The picture follows the extension of the path, while the Type column shows
                // nType. Types without a picture get the empty one, so that the names stay
                // aligned.
                QIcon icon = m_list->TypeIcon(CFileListCtrl::TypeFromExtension(rec.strPath));
                return icon.isNull() ? m_list->NoIcon() : icon;
            }
            return QVariant();
        default:
            return QVariant();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && section >= 0 && section < LIST_COLUMN_COUNT) {
            if (role == Qt::DisplayRole)
                return m_titles[section];
            if (role == Qt::TextAlignmentRole)
                return QVariant::fromValue(
                    Qt::Alignment((kColumns[section].bCentre ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter));
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    void SetTitle(int column, const QString& title)
    {
        // The header repaints the title only when it is told of the change.
        m_titles[column] = title;
        emit headerDataChanged(Qt::Horizontal, column, column);
    }
    QString Title(int column) const { return m_titles[column]; }

    // The structural changes, announced around the change of the records.
    void BeginInsert(int first, int last) { beginInsertRows(QModelIndex(), first, last); }
    void EndInsert() { endInsertRows(); }
    void BeginRemove(int first, int last) { beginRemoveRows(QModelIndex(), first, last); }
    void EndRemove() { endRemoveRows(); }
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    // Reports whole rows, from the first column to the last, because replacing or moving a record
    // can change each of its cells. Row numbers and selection stay as they are.
    void RowsChanged(int first, int last)
    {
        emit dataChanged(index(first, 0), index(last, LIST_COLUMN_COUNT - 1));
    }

private:
    CFileListCtrl* m_list;
    QString m_titles[LIST_COLUMN_COUNT];
};

CFileListCtrl::CFileListCtrl(QWidget* parent) : QTableView(parent), m_model(new CFileListModel(this))
{
    // The icons start out null and are filled by TypeIcon and NoIcon when first asked for.
    m_imageList.resize(kIconTypes + 1);  // the last one is the empty picture

    // Comes before the FitColumn calls below: the header has no sections to size until a model is
    // set.
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setIconSize(QSize(16, 16));
    setTabKeyNavigation(false);  // Tab leaves the list for the target bar
    setItemDelegate(new CRowDelegate(this));
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);  // columns can be dragged into another order
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);  // none until a column is sorted
    for (int c = 0; c < LIST_COLUMN_COUNT; ++c)
        FitColumn(c);
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) { OnColumnClick(column); });
}

// The model reads the records, which go before the view's own destructor runs.
CFileListCtrl::~CFileListCtrl() { setModel(nullptr); }

// Looked up at each call, so the answer follows the window the list is in at that moment. It is
// null when that window is no IListHost, and callers must test for it.
IListHost* CFileListCtrl::Host() const { return dynamic_cast<IListHost*>(window()); }

bool CFileListCtrl::IsTagType(int type)
{
    return type != TYPE_WAV && type != TYPE_CDA && type != TYPE_APE && type != TYPE_FLAC;
}

int CFileListCtrl::TypeFromExtension(const std::string& name)
{
    int type = GetMusicType(name);
    // Folds each value outside the known types into -1, so callers need only one test before they
    // use the type as an index.
    return type >= 0 && type < MUSIC_TYPE_COUNT ? type : -1;
}

bool CFileListCtrl::IsCdTrackPath(const std::string& path)
{
    std::string device;
    int track = 0;
    return ParseCdTrackPath(path, device, track) && TypeFromExtension(path) == TYPE_CDA;
}

bool CFileListCtrl::AddFile(const std::string& path) { return AddReadFile(ReadListFile(path)); }

namespace {

// Runs the checks before the format reader and stops at the first that fails. An empty path fails
// without a message; the other checks here report why. One path can yield several records, as
// ReadItemsOfFile splits a file by its CUE sheet.
bool ReadListItems(const std::string& path, std::vector<MUSIC_STRUCT>& items)
{
    if (path.empty())
        return false;
    if (CFileListCtrl::IsCdTrackPath(path)) {
        // A CD track is no file: it opens while the disc in its drive has that audio track.
        std::uint32_t error = 0;
        if (!CheckCdTrack(path, error)) {
            ReportCannotOpen(path, CdErrorText(error));
            return false;
        }
    } else {
        std::int64_t size = 0;
        if (!CheckFileOpens(path, size))
            return false;
        if (size == 0) {
            ReportMessage(GetLangString(19) + " - " + path);
            return false;
        }
    }
    if (CFileListCtrl::TypeFromExtension(path) < 0) {
        ReportMessage(GetLangString(20) + " - " + path);
        return false;
    }
    return ReadItemsOfFile(path, [&items](const MUSIC_STRUCT& rec) { items.push_back(rec); });
}

}  // namespace

LIST_FILE_READ CFileListCtrl::ReadListFile(const std::string& path)
{
    LIST_FILE_READ read;
    read.strPath = path;
    {
        // Messages reported while the file is read are collected with its result, so that
        // AddReadFile can show them later. The inner block ends the redirect before read is
        // returned, since the callback holds a reference to it.
        CReportRedirect keep([&read](const std::string& text) { read.arrMessages.push_back(text); });
        read.bRead = ReadListItems(path, read.arrItems);
    }
    return read;
}

bool CFileListCtrl::AddReadFile(LIST_FILE_READ read)
{
    // Messages go out even when the read failed and left no records; the return value still tells
    // the failure.
    for (const std::string& text : read.arrMessages)
        ReportMessage(text);
    // The records join the list on the GUI thread.
    for (MUSIC_STRUCT& rec : read.arrItems)
        QueueAddedItem(std::move(rec));
    return read.bRead;
}

void CFileListCtrl::QueueAddedItem(MUSIC_STRUCT rec)
{
    // On the GUI thread the record joins the list directly, without passing through m_arrPending.
    if (IsGuiThread()) {
        AppendItem(rec);
        return;
    }
    bool due = false;
    {
        std::lock_guard lock(m_pendingMutex);
        m_arrPending.push_back(std::move(rec));
        auto now = std::chrono::steady_clock::now();
        // No timer empties the queue: a record is handed over only when one arrives late enough or
        // FlushAddedItems is called. With arrivals 100, 200 and 260 ms after the last hand-over,
        // the first two wait and the third takes all three along. A worker must therefore flush
        // when it has finished.
        due = now - m_lastHandOver >= kHandOverInterval;
    }
    // Called after the lock is released, because HandOverAddedItems takes the same mutex.
    if (due)
        HandOverAddedItems(std::chrono::steady_clock::now());
}

void CFileListCtrl::HandOverAddedItems(std::chrono::steady_clock::time_point stamp)
{
    // The queue is emptied under the lock, but the wait for the GUI thread happens outside it, so
    // other workers can go on queuing. Waiting also keeps a fast worker from running ahead of the
    // list, and keeps batch alive while the GUI thread uses it through the reference.
    std::vector<MUSIC_STRUCT> batch;
    {
        std::lock_guard lock(m_pendingMutex);
        batch.swap(m_arrPending);
        // FlushAddedItems passes the clock's zero here, which makes the interval count as long
        // past for the next record.
        m_lastHandOver = stamp;
    }
    if (!batch.empty())
        RunOnGuiThreadAndWait([&] { AppendItems(std::move(batch)); });
}

// The next run's first record then shows at once.
void CFileListCtrl::FlushAddedItems() { HandOverAddedItems({}); }

int CFileListCtrl::GetItemCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_arrMusic.size());
}

MUSIC_STRUCT CFileListCtrl::GetItem(int row) const
{
    // Returns a copy made under the lock, since a reference could dangle once an append moves the
    // vector's storage. The row is not checked and must exist.
    std::lock_guard lock(m_mutex);
    return m_arrMusic[row];
}

void CFileListCtrl::AppendItem(const MUSIC_STRUCT& rec) { AppendItems({rec}); }

// Must run on the GUI thread, as it changes the model and the view. A batch costs one insert
// notice and one summary, however many records it holds.
void CFileListCtrl::AppendItems(std::vector<MUSIC_STRUCT> recs)
{
    // An empty batch would announce a range whose last row lies before its first.
    if (recs.empty())
        return;
    int row = static_cast<int>(m_arrMusic.size());
    // Announced before the vector grows, because rowCount reads the vector's size. With 3 rows and
    // 2 new records the range is 3 to 4.
    m_model->BeginInsert(row, row + static_cast<int>(recs.size()) - 1);
    {
        // The lock covers only the change of the vector. The model's notices and the host's
        // summary run without it, so code they call can use GetItem or GetItemCount.
        std::lock_guard lock(m_mutex);
        m_arrMusic.insert(m_arrMusic.end(), std::make_move_iterator(recs.begin()), std::make_move_iterator(recs.end()));
    }
    m_model->EndInsert();
    UpdateSummary();
    viewport()->update();
}

// The row must exist. Because the record is replaced in place, the row keeps its selection and no
// insert or remove notice is needed.
void CFileListCtrl::SetItem(int row, const MUSIC_STRUCT& rec)
{
    {
        std::lock_guard lock(m_mutex);
        m_arrMusic[row] = rec;
    }
    m_model->RowsChanged(row, row);
    UpdateSummary();
}

// The row must exist. The begin and end calls let Qt shift the selection and the current row along
// with the rows below.
void CFileListCtrl::DeleteItem(int row)
{
    m_model->BeginRemove(row, row);
    {
        std::lock_guard lock(m_mutex);
        m_arrMusic.erase(m_arrMusic.begin() + row);
    }
    m_model->EndRemove();
    UpdateSummary();
}

void CFileListCtrl::RemoveSelected(bool ask)
{
    // In ascending order, which the search for runs below depends on.
    std::vector<int> rows = GetSelectedRows();
    // Nothing selected means the whole list, which is never emptied without a question.
    if ((ask || rows.empty()) && ShowMessageBox(GetLangString(rows.empty() ? 21 : 22), MB_YESNO | MB_ICONQUESTION) == IDNO)
        return;
    if (rows.empty()) {
        ClearList();
        return;
    }
    // Painting is held back until the last run is gone, so the list is redrawn once.
    setUpdatesEnabled(false);
    // Runs of selected rows from the bottom up, so the rows above keep their numbers.
    for (size_t end = rows.size(); end > 0;) {
        // Finds the start of the run that ends at end - 1. For rows 1, 2 and 5 the first pass
        // removes 5 alone and the second removes 1 to 2 together, with one notice for each run.
        size_t begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1)
            --begin;
        int first = rows[begin], last = rows[end - 1];
        m_model->BeginRemove(first, last);
        {
            std::lock_guard lock(m_mutex);
            m_arrMusic.erase(m_arrMusic.begin() + first, m_arrMusic.begin() + last + 1);
        }
        m_model->EndRemove();
        end = begin;
    }
    UpdateSummary();
    setUpdatesEnabled(true);
    viewport()->update();
}

void CFileListCtrl::ClearList()
{
    // A reset also drops the selection and the current row, which would otherwise point at records
    // that are gone.
    m_model->BeginReset();
    {
        std::lock_guard lock(m_mutex);
        m_arrMusic.clear();
    }
    m_model->EndReset();
    UpdateSummary();
    viewport()->update();
}

// Each selected record changes places with the one above it, and the selection moves along. With A
// B C D and rows 2 and 3 selected, the steps give A C B D and then A C D B, with rows 1 and 2
// selected.
void CFileListCtrl::MoveSelectedUp()
{
    const int count = static_cast<int>(m_arrMusic.size());
    setUpdatesEnabled(false);
    // Row 0 has nothing above it. The rows must be taken from the top: from the bottom up, a row
    // just moved would be met again and carried on to the top.
    for (int i = 1; i < count; ++i) {
        if (!IsSelected(i))
            continue;
        {
            std::lock_guard lock(m_mutex);
            std::swap(m_arrMusic[i - 1], m_arrMusic[i]);
        }
        SetSelected(i, false);
        SetSelected(i - 1, true);
        RedrawRows(i - 1, i);
    }
    setUpdatesEnabled(true);
    viewport()->update();
}

void CFileListCtrl::MoveSelectedDown()
{
    const int count = static_cast<int>(m_arrMusic.size());
    setUpdatesEnabled(false);
    // The mirror of moving up: starts at the last row but one and goes upward. Going downward, a
    // record moved from row 0 to row 1 would be found selected there and pushed on to the end.
    for (int i = count - 2; i >= 0; --i) {
        if (!IsSelected(i))
            continue;
        {
            std::lock_guard lock(m_mutex);
            std::swap(m_arrMusic[i], m_arrMusic[i + 1]);
        }
        SetSelected(i, false);
        SetSelected(i + 1, true);
        RedrawRows(i, i + 1);
    }
    setUpdatesEnabled(true);
    viewport()->update();
}

// Negative when a comes before b in the wanted order. Bitrates 128 and 320 give -1 with order 1
// and 1 with order -1. A column outside the table makes all records equal.
int CFileListCtrl::CompareItems(const MUSIC_STRUCT& a, const MUSIC_STRUCT& b, int column, int order)
{
    if (column < 0 || column >= LIST_COLUMN_COUNT)
        return 0;
    int result = 0;
    switch (kColumns[column].key) {
    case SortKey::Text: result = ThreeWay(strcasecmp(TextKey(a, column)->c_str(), TextKey(b, column)->c_str()), 0); break;
    case SortKey::Number: result = ThreeWay(NumberKey(a, column), NumberKey(b, column)); break;
    case SortKey::Leading: result = ThreeWay(LeadingInt(*TextKey(a, column)), LeadingInt(*TextKey(b, column))); break;
    }
    return result * order;
}

void CFileListCtrl::OnColumnClick(int column)
{
    // A click on the sorted column turns the direction round; another column starts ascending.
    if (column == g_nSortColumn) {
        g_nSortOrder = -g_nSortOrder;
    } else {
        g_nSortColumn = column;
        g_nSortOrder = 1;
    }
    const int order = g_nSortOrder;
    {
        std::lock_guard lock(m_mutex);
        // Records with equal keys may end up in any order among themselves, as std::sort is not
        // stable. The list is sorted only at the click: records added later go to the end.
        std::sort(m_arrMusic.begin(), m_arrMusic.end(), [column, order](const MUSIC_STRUCT& a, const MUSIC_STRUCT& b) {
            return CompareItems(a, b, column, order) < 0;
        });
    }
    horizontalHeader()->setSortIndicator(column, order > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    // The selection stays on its rows; it does not follow the records.
    if (!m_arrMusic.empty())
        RedrawRows(0, static_cast<int>(m_arrMusic.size()) - 1);
    viewport()->update();
}

int CFileListCtrl::GetSelectedCount() const { return static_cast<int>(selectionModel()->selectedRows().size()); }

bool CFileListCtrl::IsSelected(int row) const { return selectionModel()->isRowSelected(row, QModelIndex()); }

void CFileListCtrl::SetSelected(int row, bool selected)
{
    // Lets callers pass a row beside the list's ends without a check of their own.
    if (row < 0 || row >= static_cast<int>(m_arrMusic.size()))
        return;
    // The index names only the first column; the Rows flag extends the change to the whole row.
    selectionModel()->select(m_model->index(row, 0), (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                                         QItemSelectionModel::Rows);
}

std::vector<int> CFileListCtrl::GetSelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    // Qt returns the rows in no promised order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CFileListCtrl::SelectAll() { selectAll(); }

void CFileListCtrl::InvertSelection()
{
    // An empty list has no last row to build the range from.
    if (m_arrMusic.empty())
        return;
    // One range over the first column is enough, as the Rows flag widens it to the full rows.
    QItemSelection all(m_model->index(0, 0), m_model->index(static_cast<int>(m_arrMusic.size()) - 1, 0));
    selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

bool CFileListCtrl::HasSelectedTagItem() const
{
    for (int row : GetSelectedRows())
        if (IsTagType(m_arrMusic[row].nType))
            return true;
    return false;
}

// Adds 2000 ms to each record's convert length and rounds the sum up to whole minutes. Two records
// of 59000 ms make 122000 ms, which is 122 seconds and so 3 minutes. It reads the records without
// the lock, so it belongs on the GUI thread.
std::string CFileListCtrl::BuildSummary() const
{
    int counts[MUSIC_TYPE_COUNT] = {};
    std::int64_t totalMs = 0;
    for (const MUSIC_STRUCT& rec : m_arrMusic) {
        // A record of an unknown type adds to the time but is not counted under a type.
        if (rec.nType >= 0 && rec.nType < MUSIC_TYPE_COUNT)
            ++counts[rec.nType];
        totalMs += rec.format.llConvertMs + 2000;
    }
    std::int64_t seconds = totalMs / 1000;
    // Parts of a second were already dropped by the division above, so only whole seconds left
    // over add a minute.
    std::int64_t minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
    std::string text = "Total " + std::to_string(minutes) + " Min, ";
    bool any = false;
    for (int type = 0; type < MUSIC_TYPE_COUNT; ++type) {
        if (counts[type] > 0) {
            text += std::to_string(counts[type]) + " " + MusicExtensions[type] + " | ";
            any = true;
        }
    }
    // Takes off the " | " after the last type; without a type there is none to remove.
    if (any)
        text.erase(text.size() - 3);
    return text;
}

// Called after records are added, replaced or removed. Moving and sorting leave the totals as they
// were and do not need it.
void CFileListCtrl::UpdateSummary()
{
    if (IListHost* host = Host())
        host->OnListSummaryChanged(BuildSummary());
}

// Writes hours, minutes, seconds and thousandths: 3725042 ms becomes 01:02:05.042. Hours do not
// wrap at a day and take more digits from 100 on.
std::string CFileListCtrl::FormatTime(std::int64_t ms)
{
    std::int64_t s = ms / 1000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60),
                  static_cast<long long>(ms % 1000));
    return buf;
}

// Formats the number columns here and takes the rest from TextKey. It needs only the record, so it
// also works for one that is not in the list. An unknown type or column gives an empty text.
std::string CFileListCtrl::ColumnText(const MUSIC_STRUCT& rec, int column)
{
    switch (column) {
    case 2: return rec.nType >= 0 && rec.nType < MUSIC_TYPE_COUNT ? MusicExtensions[rec.nType] : "";
    case 3: return FormatTime(rec.format.llLengthMs);
    case 4: return FormatTime(rec.format.llStartMs);
    case 5: return FormatTime(rec.format.llConvertMs);
    case 6: return std::to_string(rec.format.nBitrate);
    case 7: return std::to_string(rec.format.nSampleRate);
    case 8: return rec.format.nChannels == 1 ? "mono" : rec.format.nChannels == 2 ? "stereo" : "unknown";
    case 9: return std::to_string(rec.format.nBitsPerSample);
    default: {
        const std::string* text = column >= 0 && column < LIST_COLUMN_COUNT ? TextKey(rec, column) : nullptr;
        return text ? *text : std::string();
    }
    }
}

// The row must exist; the record is read without the lock, as the GUI thread does.
std::string CFileListCtrl::GetColumnText(int row, int column) const { return ColumnText(m_arrMusic[row], column); }

void CFileListCtrl::SetColumnTitle(int column, const std::string& title)
{
    if (column >= 0 && column < LIST_COLUMN_COUNT) {
        m_model->SetTitle(column, QString::fromStdString(title));
        // A title from the language may need more room than the one it replaces.
        FitColumn(column);
    }
}

void CFileListCtrl::FitColumn(int column)
{
    // The column's own width is the least; the title, and a time in the time columns, show whole.
    QHeaderView* header = horizontalHeader();
    const int title = header->fontMetrics().horizontalAdvance(m_model->Title(column)) + 2 * kCellPadding +
                      header->style()->pixelMetric(QStyle::PM_HeaderMarkSize);  // room for the sort mark
    int width = std::max(kColumns[column].nWidth, title);
    if (column >= 3 && column <= 5)
        width = std::max(width, fontMetrics().horizontalAdvance("00:00:00.000") + 2 * kCellPadding);
    // Only ever widens, so a width the user dragged larger survives a new title, and a shorter
    // title does not shrink the column.
    if (header->sectionSize(column) < width)
        header->resizeSection(column, width);
}

std::string CFileListCtrl::GetColumnTitle(int column) const
{
    return column >= 0 && column < LIST_COLUMN_COUNT ? m_model->Title(column).toStdString() : std::string();
}

// Draws a type's icon once and keeps it in m_imageList. Types outside the pictured ones give a
// null icon, which the model replaces with the empty picture.
QIcon CFileListCtrl::TypeIcon(int type) const
{
    if (type < 0 || type >= kIconTypes)
        return QIcon();
    // Drawn when a row first shows one: a run without a screen never needs them.
    if (m_imageList[type].isNull())
        m_imageList[type] = MakeTypeIcon(type);
    return m_imageList[type];
}

QIcon CFileListCtrl::NoIcon() const
{
    // The slot after the last pictured type holds the empty picture.
    if (m_imageList[kIconTypes].isNull())
        m_imageList[kIconTypes] = MakeNoIcon();
    return m_imageList[kIconTypes];
}

void CFileListCtrl::RedrawRows(int first, int last) { m_model->RowsChanged(first, last); }

void CFileListCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The host learns whether a row is selected, so it can tell a double click on a record from
    // one on an empty list.
    if (IListHost* host = Host())
        host->OnListDoubleClick(!m_arrMusic.empty() && GetSelectedCount() > 0);
    QTableView::mouseDoubleClickEvent(e);
}

void CFileListCtrl::contextMenuEvent(QContextMenuEvent* e)
{
    // A menu asked for by key opens at the current row, as the pointer may be anywhere.
    if (e->reason() == QContextMenuEvent::Keyboard) {
        ShowMenuAtCurrentRow();
        return;
    }
    if (IListHost* host = Host())
        host->OnListContextMenu(e->globalPos());
}

void CFileListCtrl::ShowMenuAtCurrentRow()
{
    IListHost* host = Host();
    if (!host)
        return;
    // Under the current row's name, or at the top of the list when there is none.
    QPoint pos(0, 0);
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        // The name cell may be scrolled out of sight, so both coordinates are held inside the
        // viewport. A left edge of -300 becomes 0, and the icon's width of 16 then puts the menu
        // at x = 16.
        const QRect row = visualRect(m_model->index(current.row(), 0));
        pos = QPoint(std::clamp(row.left(), 0, viewport()->width() - 1) + iconSize().width(),
                     std::clamp(row.bottom(), 0, viewport()->height() - 1));
    }
    host->OnListContextMenu(viewport()->mapToGlobal(pos));
}

void CFileListCtrl::keyPressEvent(QKeyEvent* e)
{
    // The Menu key comes as a context-menu event only on some platforms: both ways open it once.
    const bool menuKey = e->key() == Qt::Key_Menu && !(e->modifiers() & ~Qt::KeypadModifier);
    const bool shiftF10 = e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier;
    if (menuKey || shiftF10) {
        // Accepted and not passed on, so neither the table nor a parent widget acts on the same
        // key.
        e->accept();
        ShowMenuAtCurrentRow();
        return;
    }
    QTableView::keyPressEvent(e);
}

// Home and End go to the first and last row and keep the column, where Qt's table would move
// within the row. The other keys follow Qt.
QModelIndex CFileListCtrl::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const int rows = static_cast<int>(m_arrMusic.size());
    // Without rows there is no cell to move to; the invalid index says so.
    if (rows == 0)
        return QModelIndex();
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    switch (action) {
    case MoveHome: return m_model->index(0, column);
    case MoveEnd: return m_model->index(rows - 1, column);
    case MoveLeft:
    case MoveRight:
        // Left and Right scroll the columns by one step. Returning the current cell leaves the
        // current row and the selection alone.
        horizontalScrollBar()->triggerAction(action == MoveLeft ? QAbstractSlider::SliderSingleStepSub
                                                                : QAbstractSlider::SliderSingleStepAdd);
        return current;
    default: return QTableView::moveCursor(action, modifiers);
    }
}

QItemSelectionModel::SelectionFlags CFileListCtrl::selectionCommand(const QModelIndex& index, const QEvent* event) const
{
    // Ctrl+Shift+Home and End extend the selection as Shift+Home and End do; Qt would only move.
    if (event && event->type() == QEvent::KeyPress && selectionMode() == ExtendedSelection) {
        // The event type was tested above, which makes this cast valid.
        const auto* key = static_cast<const QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) && (key->modifiers() & Qt::ShiftModifier))
            return QItemSelectionModel::SelectCurrent | QItemSelectionModel::Rows;
    }
    return QTableView::selectionCommand(index, event);
}

void CFileListCtrl::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // Only the rows scroll to it: the columns stay where the user scrolled them.
    const int x = horizontalScrollBar()->value();
    // Qt's version may scroll both ways, so the horizontal position is saved before it and put
    // back after it.
    QTableView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(x);
}

void CFileListCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    viewport()->update();  // the row frames, which Qt updates cell by cell
}

void CFileListCtrl::focusInEvent(QFocusEvent* e)
{
    // The row frame is drawn only while the list has the focus, so gaining or losing it repaints
    // the whole viewport and not just the current cell.
    QTableView::focusInEvent(e);
    viewport()->update();
}

void CFileListCtrl::focusOutEvent(QFocusEvent* e)
{
    QTableView::focusOutEvent(e);
    viewport()->update();
}

// Draws the rows first and then one focus frame over the current row, in place of the cell frames
// that CRowDelegate suppresses.
void CFileListCtrl::paintEvent(QPaintEvent* e)
{
    QTableView::paintEvent(e);
    const QModelIndex current = currentIndex();
    if (!hasFocus() || !current.isValid())
        return;
    const QHeaderView* header = horizontalHeader();
    const QRect cell = visualRect(current);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.state |= QStyle::State_HasFocus;
    // Spans all columns together and moves with horizontal scrolling: scrolled by 120 pixels, the
    // frame starts at x = -120. Its height and top come from the current cell.
    option.rect = QRect(-header->offset(), cell.top(), header->length(), cell.height());
    // The style gets the colour the row is drawn on, so that it can choose a frame that shows up
    // against it.
    option.backgroundColor = palette().color(IsSelected(current.row()) ? QPalette::Highlight : QPalette::Base);
    // The rows are painted on the viewport and not on the list widget itself, so the frame must be
    // painted there too.
    QPainter painter(viewport());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
