// The client area of the main window. It holds the list of items; what the list
// shows and how it is edited belongs to the list control.
#pragma once
#include "audio/MusicStruct.h"

#include <QWidget>

#include <functional>
#include <vector>

class CChildView : public QWidget {
public:
    explicit CChildView(QWidget* parent = nullptr);

    int GetItemCount() const { return static_cast<int>(m_arrMusic.size()); }
    int GetSelectedCount() const;
    bool IsSelected(int index) const;
    void SetSelected(int index, bool selected);
    const MUSIC_STRUCT& GetItem(int index) const { return m_arrMusic[index]; }
    void AppendItem(const MUSIC_STRUCT& rec);
    bool HasSelectedTagItem() const;

    void SelectAll();
    void InvertSelection();
    void ClearList();
    // Column titles from section "Column".
    void ApplyColumnTitles() {}

    // The frame's item menu, shown where the user asked for it.
    std::function<void(const QPoint&)> m_onContextMenu;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    std::vector<MUSIC_STRUCT> m_arrMusic;
    std::vector<bool> m_selected;
};
