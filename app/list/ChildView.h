// The client area of the main window: the file list over the whole area.
#pragma once
#include "app/list/FileListCtrl.h"

#include <QWidget>

class CChildView : public QWidget {
public:
    explicit CChildView(QWidget* parent = nullptr);

    // Column titles from section "Column" of the language; a missing or empty key keeps
    // the column's title.
    void ApplyColumnTitles();

    CFileListCtrl m_wndList;
};
