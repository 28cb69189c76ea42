/*
 * Lays the list edge to edge in the view and passes the view's keyboard focus on to it. Each title
 * is looked up by its column number as text, from "0" to LIST_COLUMN_COUNT - 1.
 */
#include "app/list/ChildView.h"

#include "app/Language.h"
#include "app/framework/Dialog.h"

#include <QVBoxLayout>

namespace {
constexpr int kListCtrlId = 101;
}

CChildView::CChildView(QWidget* parent) : QWidget(parent), m_wndList(this)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&m_wndList);
    SetCtrlId(&m_wndList, kListCtrlId);
    setFocusProxy(&m_wndList);
}

void CChildView::ApplyColumnTitles()
{
    for (int column = 0; column < LIST_COLUMN_COUNT; ++column) {
        std::string title = GetLangProfileString("Column", std::to_string(column));
        if (!title.empty())
            m_wndList.SetColumnTitle(column, title);
    }
}
