#include "app/framework/PropertySheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

CPropertySheet::CPropertySheet(const std::string& caption, QWidget* parent, int selectPage)
    : CDialog(parent), m_nSelectPage(selectPage)
{
    setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs, 1);
    auto* ok = m_btnOK = new QPushButton("OK", this);
    ok->setDefault(true);
    auto* cancel = m_btnCancel = new QPushButton("Cancel", this);
    cancel->setAutoDefault(false);
    m_btnApply = new QPushButton("&Apply", this);
    m_btnApply->setAutoDefault(false);
    m_btnApply->setEnabled(false);
    SetCtrlId(ok, IDOK);
    SetCtrlId(cancel, IDCANCEL);
    SetCtrlId(m_btnApply, ID_APPLY_NOW);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(m_btnApply);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_btnApply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_bStarted)
            InitPage(index);
    });
}

void CPropertySheet::AddPage(CPropertyPage* page)
{
    page->m_pSheet = this;
    m_pages.push_back(page);
    // The tab widget takes the page as a child; a page deleted first leaves it.
    m_tabs->addTab(page, QString::fromStdString(page->GetTitle()));
    PutButtonsLast();
}

// A page's controls join the focus chain behind the buttons; Tab goes from the tabs
// through the page to OK, Cancel and Apply.
void CPropertySheet::PutButtonsLast()
{
    QWidget* last = previousInFocusChain();
    for (QWidget* button : {m_btnOK, m_btnCancel, m_btnApply}) {
        if (button != last)
            setTabOrder(last, button);
        last = button;
    }
}

int CPropertySheet::GetActiveIndex() const { return m_tabs->currentIndex(); }

void CPropertySheet::SetActivePage(int index)
{
    if (index < 0 || index >= GetPageCount())
        return;
    m_tabs->setCurrentIndex(index);
    InitPage(index);
}

void CPropertySheet::InitPage(int index)
{
    if (index < 0 || index >= GetPageCount() || m_pages[index]->m_bInitialized)
        return;
    m_pages[index]->m_bInitialized = true;
    m_pages[index]->OnInitDialog();
}

bool CPropertySheet::OnInitDialog()
{
    m_bStarted = true;
    SetActivePage(m_nSelectPage >= 0 && m_nSelectPage < GetPageCount() ? m_nSelectPage : 0);
    // The sheet opens on its tabs, not on OK, where a stray Space would end it.
    m_tabs->tabBar()->setFocus(Qt::TabFocusReason);
    return true;
}

void CPropertySheet::showEvent(QShowEvent* e)
{
    CDialog::showEvent(e);
    // The focus is drawn from the start, not only after a first Tab; showing the
    // window resets this, so it is set here.
    setAttribute(Qt::WA_KeyboardFocusChange);
}

bool CPropertySheet::ApplyPages()
{
    for (CPropertyPage* page : m_pages)
        if (page->m_bInitialized)
            page->OnOK();
    UpdateApply();
    return true;
}

void CPropertySheet::OnOK()
{
    ApplyPages();
    EndDialog(IDOK);
}

void CPropertySheet::OnApply() { ApplyPages(); }

void CPropertySheet::UpdateApply()
{
    bool modified = false;
    for (CPropertyPage* page : m_pages)
        modified = modified || page->m_bModified;
    m_btnApply->setEnabled(modified);
}
