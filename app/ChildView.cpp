/*
 * Keeps the converter's items and their selection in two parallel vectors, where position i of
 * both describes the same item. Appending and clearing change the two together, and the selection
 * methods rely on their equal length. A right click is passed on to whatever callback the owner
 * has set.
 */
#include "app/ChildView.h"

#include <QContextMenuEvent>
#include <QPalette>

namespace {
// Types whose tags the converter edits.
bool IsTagType(int type) { return type != TYPE_WAV && type != TYPE_CDA && type != TYPE_APE && type != TYPE_FLAC; }
}  // namespace

CChildView::CChildView(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    setPalette(pal);
    setFocusPolicy(Qt::StrongFocus);
}

int CChildView::GetSelectedCount() const
{
    int n = 0;
    for (bool s : m_selected)
        n += s;
    return n;
}

bool CChildView::IsSelected(int index) const
{
    // An index outside the list counts as not selected, so callers may pass -1.
    return index >= 0 && index < static_cast<int>(m_selected.size()) && m_selected[index];
}

void CChildView::SetSelected(int index, bool selected)
{
    if (index >= 0 && index < static_cast<int>(m_selected.size()))
        m_selected[index] = selected;
}

void CChildView::AppendItem(const MUSIC_STRUCT& rec)
{
    m_arrMusic.push_back(rec);
    m_selected.push_back(false);
}

bool CChildView::HasSelectedTagItem() const
{
    // m_selected is indexed without a check of its own, which holds only while both vectors have
    // the same length.
    for (size_t i = 0; i < m_arrMusic.size(); ++i)
        if (m_selected[i] && IsTagType(m_arrMusic[i].nType))
            return true;
    return false;
}

void CChildView::SelectAll() { m_selected.assign(m_arrMusic.size(), true); }

void CChildView::InvertSelection()
{
    for (size_t i = 0; i < m_selected.size(); ++i)
        m_selected[i] = !m_selected[i];
}

void CChildView::ClearList()
{
    m_arrMusic.clear();
    m_selected.clear();
}

void CChildView::contextMenuEvent(QContextMenuEvent* e)
{
    // Without a callback the event is simply dropped.
    if (m_onContextMenu)
        m_onContextMenu(e->globalPos());
}
