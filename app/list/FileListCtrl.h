// app/list/: the file list and what fills it: the list and its view, the list worker
// dialog (reload, add, save), the folder search, CUE sheets and the start-up chooser.
// The list reaches its window only through IListHost (ListHost.h), never the frame.
//
// The conversion list: one record per row, in the order of conversion, playback and
// the saved list. The table draws each visible cell from its record on demand.
//
// Threads: the records change only on the GUI thread. A list worker's AddFile probes
// the file on its own thread and hands the records over to the GUI thread in batches,
// a few times a second, so rows appear as they are read without a repaint per file.
// A worker may also read files ahead on other threads (ReadListFile) and add the reads
// in its own order (AddReadFile): rows and messages come as AddFile would give them.
// GetItemCount and GetItem may be called from any thread; the GUI thread's changes
// take the same lock.
#pragma once
#include "audio/MusicStruct.h"

#include <QIcon>
#include <QTableView>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CFileListModel;
class IListHost;

// A file read for the list and not added yet: its records (one, or one per track of
// its CUE sheet) or the messages that say why it is refused.
struct LIST_FILE_READ {
    std::string strPath;
    bool bRead = false;
    std::vector<MUSIC_STRUCT> arrItems;
    std::vector<std::string> arrMessages;  // ReportMessage texts of the read, in order
};

constexpr int LIST_COLUMN_COUNT = 16;

// The column a header click sorted last (-1 none) and its direction (+1 or -1).
extern int g_nSortColumn;
extern int g_nSortOrder;

class CFileListCtrl : public QTableView {
public:
    explicit CFileListCtrl(QWidget* parent = nullptr);
    ~CFileListCtrl() override;

    // Any thread. Adds the file, or one item per track of its CUE sheet; refusals are
    // reported with ReportMessage. False when it was not added (a warning about its
    // sheet or its titles does not count).
    bool AddFile(const std::string& path);
    // Any thread; touches nothing of the list. The checks and the read of AddFile, with
    // their messages kept in the result.
    static LIST_FILE_READ ReadListFile(const std::string& path);
    // Any thread. Tells the read's messages and adds its records, as AddFile does.
    bool AddReadFile(LIST_FILE_READ read);
    // A CD track: its drive is read one track at a time, in the list's order.
    static bool IsCdTrackPath(const std::string& path);
    // A worker's last call: hands over the records still waiting and returns once the
    // list holds them.
    void FlushAddedItems();
    // Type code of a name by its extension, or -1.
    static int TypeFromExtension(const std::string& name);
    // Types whose tags the converter edits.
    static bool IsTagType(int type);

    // Records by row (any thread). A row outside 0..count-1 is the caller's fault.
    int GetItemCount() const;
    MUSIC_STRUCT GetItem(int row) const;

    // GUI thread only from here on. Changes of the records keep the summary up to date.
    const MUSIC_STRUCT& ItemAt(int row) const { return m_arrMusic[row]; }
    void AppendItem(const MUSIC_STRUCT& rec);
    void AppendItems(std::vector<MUSIC_STRUCT> recs);
    void SetItem(int row, const MUSIC_STRUCT& rec);  // redraws the row
    void DeleteItem(int row);                        // the record and its row
    void RemoveSelected(bool ask);                   // the whole list, always asked, when nothing is selected
    void ClearList();
    void MoveSelectedUp();
    void MoveSelectedDown();
    // Sorts by the column; the same column again reverses the order.
    void OnColumnClick(int column);

    // Selection by row.
    int GetSelectedCount() const;
    bool IsSelected(int row) const;
    void SetSelected(int row, bool selected);
    std::vector<int> GetSelectedRows() const;  // ascending
    void SelectAll();
    void InvertSelection();
    bool HasSelectedTagItem() const;

    // Rebuilds the list summary and hands it to the window the list sits in.
    void UpdateSummary();
    // "Total 12 Min, 1 wav | 3 mp3": every item's convert length plus two seconds.
    std::string BuildSummary() const;

    // Cell texts as shown.
    std::string GetColumnText(int row, int column) const;
    static std::string ColumnText(const MUSIC_STRUCT& rec, int column);
    // hh:mm:ss.mmm, hours with as many digits as they need.
    static std::string FormatTime(std::int64_t ms);
    void SetColumnTitle(int column, const std::string& title);
    std::string GetColumnTitle(int column) const;
    // The icon of a type code: wav to m4a have one, the later types (and -1) none.
    QIcon TypeIcon(int type) const;
    // What a row without an icon shows in its place: nothing, the room of an icon.
    QIcon NoIcon() const;

    // Three-way compare of two records by a column's sort key, times the order.
    static int CompareItems(const MUSIC_STRUCT& a, const MUSIC_STRUCT& b, int column, int order);

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    // The item menu: at the mouse, or under the current row when asked for by a key
    // (the Menu key, Shift+F10).
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    // The keys move between rows, never between cells: Home and End go to the first and
    // last row, Left and Right scroll the columns.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    // The focus frame goes around the whole current row.
    void paintEvent(QPaintEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void FitColumn(int column);  // grows a column until its title shows whole
    friend class CFileListModel;
    IListHost* Host() const;  // the window the list sits in, if it is one
    void RedrawRows(int first, int last);
    void ShowMenuAtCurrentRow();

    void QueueAddedItem(MUSIC_STRUCT rec);
    void HandOverAddedItems(std::chrono::steady_clock::time_point stamp);

    std::vector<MUSIC_STRUCT> m_arrMusic;
    std::mutex m_pendingMutex;  // a worker's records not handed over yet
    std::vector<MUSIC_STRUCT> m_arrPending;
    std::chrono::steady_clock::time_point m_lastHandOver;
    mutable std::mutex m_mutex;  // held by GUI-thread changes and by other threads' reads
    mutable std::vector<QIcon> m_imageList;  // by type code for the types with a picture, drawn on first use
    CFileListModel* m_model;
};
