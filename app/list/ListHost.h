// The window a file list sits in, as the list, its view and its workers see it: the
// events the list raises and the two things a list run takes from its window. The main
// frame is the one host; the list's folder knows it only through this.
#pragma once
#include <string>

class CFileListCtrl;
class QPoint;

class IListHost {
public:
    virtual CFileListCtrl& GetListCtrl() const = 0;
    // converter.ini, where the list is saved and read back.
    virtual const std::string& GetIniPath() const = 0;

    // The list summary changed ("Total 12 Min, 1 wav | 3 mp3"); any thread.
    virtual void OnListSummaryChanged(const std::string& summary) = 0;
    // A double click: on selected items it asks for their tags, elsewhere for files to add.
    virtual void OnListDoubleClick(bool onSelection) = 0;
    // The item menu, asked for at a point of the screen.
    virtual void OnListContextMenu(const QPoint& screenPos) = 0;

protected:
    ~IListHost() = default;
};
