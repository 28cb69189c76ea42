/*
 * Edits a rename rule held in two arrays indexed by list row: m_nOrder gives the element code
 * standing in a row, m_bCheck whether that row is used. OnInitDialog shows the arrays and the
 * separator, so they must hold the wanted rule before the dialog opens. Changes to ticks, order or
 * separator then come back through the slots, which update the members and rebuild the example
 * from them. m_bReady is false while the code itself fills the controls, which keeps the change
 * signals from reading a half-built list.
 */
#include "app/tags/RenameDlg.h"

#include "app/Language.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include <utility>

std::string g_strRenameLabel[6];
std::string g_strRenameExample[6];

namespace {

}  // namespace

CRenameDlg::CRenameDlg(QWidget* parent) : CDialog(parent)
{
    // The starting rule uses all six elements in code order; values set before the dialog opens
    // replace it.
    for (int i = 0; i < 6; ++i) {
        m_bCheck[i] = 1;
        m_nOrder[i] = i;
    }
    setWindowTitle("Rename rules ...");
    SetOpeningSize(DluToPixels(0, 0, 250, 177).size());

    auto* label = new QLabel("Example:", this);
    label->setGeometry(DluToPixels(7, 7, 50, 8));
    SetCtrlId(label, IDC_RENAME_LABEL_EXAMPLE);
    auto* example = new QLabel(this);
    example->setGeometry(DluToPixels(7, 17, 236, 18));
    example->setWordWrap(true);
    SetCtrlId(example, IDC_RENAME_EXAMPLE);

    m_list = new QListWidget(this);
    m_list->setGeometry(DluToPixels(7, 38, 200, 80));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    SetCtrlId(m_list, IDC_RENAME_LIST);
    connect(m_list, &QListWidget::itemChanged, this, [this] { OnItemChanged(); });

    // Two arrow buttons move the selected position up and down.
    auto* up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    up->setGeometry(DluToPixels(212, 38, 15, 13));
    SetCtrlId(up, IDC_RENAME_UP);
    connect(up, &QToolButton::clicked, this, [this] { OnMoveUp(); });
    auto* down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    down->setGeometry(DluToPixels(212, 53, 15, 12));
    SetCtrlId(down, IDC_RENAME_DOWN);
    connect(down, &QToolButton::clicked, this, [this] { OnMoveDown(); });

    auto* split = new QLabel("Split Letter:", this);
    split->setGeometry(DluToPixels(7, 124, 50, 8));
    SetCtrlId(split, IDC_RENAME_LABEL_SPLIT);
    auto* edit = new QLineEdit(this);
    edit->setGeometry(DluToPixels(60, 122, 40, 12));
    SetCtrlId(edit, IDC_RENAME_SPLITTER);
    connect(edit, &QLineEdit::textChanged, this, [this] { OnSplitterChange(); });
    auto* hint = new QLabel("Do not include / : * ? \" < > |", this);
    hint->setGeometry(DluToPixels(105, 124, 140, 8));
    SetCtrlId(hint, IDC_RENAME_NOT_INCLUDE);

    struct BUTTON {
        int id;
        const char* text;
        QRect rect;
        void (CRenameDlg::*handler)();
    };
    const BUTTON buttons[] = {
        {IDC_RENAME_DEFAULT, "Default", DluToPixels(7, 156, 50, 14), &CRenameDlg::OnDefault},
        {IDC_RENAME_OK, "&OK", DluToPixels(136, 156, 50, 14), &CRenameDlg::OnBtnOk},
        {IDC_RENAME_CANCEL, "&Cancel", DluToPixels(193, 156, 50, 14), &CRenameDlg::OnBtnCancel},
    };
    for (const BUTTON& b : buttons) {
        auto* button = new QPushButton(b.text, this);
        button->setGeometry(b.rect);
        SetCtrlId(button, b.id);
        // Qt makes dialog buttons auto-default, so Enter could press whichever has the focus. Here
        // it is left to OK.
        button->setAutoDefault(b.id == IDC_RENAME_OK);
        button->setDefault(b.id == IDC_RENAME_OK);
        auto handler = b.handler;
        connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    }
}

// The texts are fetched first because FillList and UpdateExample index them by element code. The
// separator goes into its edit before UpdateExample, which reads it back from there.
bool CRenameDlg::OnInitDialog()
{
    m_bReady = false;
    for (int code = 0; code < 6; ++code) {
        g_strRenameLabel[code] = GetLangText("RenameDlg", "A" + std::to_string(code));
        g_strRenameExample[code] = GetLangText("RenameDlg", "E" + std::to_string(code));
    }
    FillList();
    SetDlgItemText(IDC_RENAME_SPLITTER, m_strSplitter);
    UpdateExample();
    m_bReady = true;

    SetDlgItemText(IDC_RENAME_OK, GetLangText("Dialog", "OK"));
    SetDlgItemText(IDC_RENAME_CANCEL, GetLangText("Dialog", "Cancel"));
    SetDlgItemText(IDC_RENAME_DEFAULT, GetLangText("Dialog", "Default"));
    SetDlgItemText(IDC_RENAME_LABEL_EXAMPLE, GetLangText("RenameDlg", "LabelExample"));
    SetDlgItemText(IDC_RENAME_LABEL_SPLIT, GetLangText("RenameDlg", "SplitLetter"));
    SetDlgItemText(IDC_RENAME_NOT_INCLUDE, GetLangText("RenameDlg", "NotInclude"));
    setWindowTitle(QString::fromStdString(GetLangText("RenameDlg", "Rename")));
    return true;
}

// Needs m_bReady false: setting an item's flags emits itemChanged, and ReadChecks would then store
// the still unticked state over m_bCheck[p] before the line below has used it.
void CRenameDlg::FillList()
{
    m_list->clear();
    for (int p = 0; p < 6; ++p) {
        // A code outside 0 to 5 would index past the label array, so the row falls back to its own
        // number: m_nOrder[2] = 9 shows label 2.
        int code = m_nOrder[p] >= 0 && m_nOrder[p] < 6 ? m_nOrder[p] : p;
        auto* item = new QListWidgetItem(QString::fromStdString(g_strRenameLabel[code]), m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(m_bCheck[p] ? Qt::Checked : Qt::Unchecked);
    }
}

void CRenameDlg::ReadChecks()
{
    // The count is tested too, since item() returns null past the end of a shorter list.
    for (int p = 0; p < 6 && p < m_list->count(); ++p)
        m_bCheck[p] = m_list->item(p)->checkState() == Qt::Checked ? 1 : 0;
}

// Each used element is added with a separator behind it and the last separator is cut off: "X-"
// and "Y-" become "X-Y".
void CRenameDlg::UpdateExample()
{
    m_strSplitter = GetDlgItemText(IDC_RENAME_SPLITTER);
    std::string example;
    for (int p = 0; p < 6; ++p) {
        if (!m_bCheck[p] || m_nOrder[p] < 0 || m_nOrder[p] >= 6)
            continue;
        example += g_strRenameExample[m_nOrder[p]] + m_strSplitter;
    }
    // With nothing ticked the example is empty, and min gives 0 instead of letting the unsigned
    // subtraction wrap to a huge position, at which erase would throw.
    example.erase(example.size() - std::min(example.size(), m_strSplitter.size()));
    m_strExample = example;
    SetDlgItemText(IDC_RENAME_EXAMPLE, m_strExample);
}

void CRenameDlg::OnItemChanged()
{
    if (!m_bReady)
        return;
    ReadChecks();
    UpdateExample();
}

void CRenameDlg::OnSplitterChange()
{
    if (m_bReady)
        UpdateExample();
}

int CRenameDlg::FirstSelectedRow() const
{
    for (int p = 0; p < m_list->count(); ++p)
        if (m_list->item(p)->isSelected())
            return p;
    return -1;
}

// Callers pass neighbouring rows, which is why one swap in m_nOrder matches taking the item out
// and putting it back. Moving row 0 up gives to = -1, so the order stays as it is.
void CRenameDlg::MoveRow(int from, int to)
{
    if (to >= 0 && to < 6) {
        // The row is taken out and put back one place further, with its check.
        bool ready = m_bReady;
        m_bReady = false;
        // takeItem hands the item to the caller and insertItem gives it back to the list. Its tick
        // travels with it, so m_bCheck is not swapped but read again below.
        QListWidgetItem* item = m_list->takeItem(from);
        m_list->insertItem(to, item);
        // The selection follows the moved item, so repeated clicks carry the same element further.
        m_list->clearSelection();
        item->setSelected(true);
        m_list->setCurrentItem(item);
        std::swap(m_nOrder[from], m_nOrder[to]);
        m_bReady = ready;
    }
    if (m_bReady)
        ReadChecks();
    UpdateExample();
}

void CRenameDlg::OnMoveUp()
{
    int p = FirstSelectedRow();
    if (p >= 0)
        MoveRow(p, p - 1);
}

void CRenameDlg::OnMoveDown()
{
    int p = FirstSelectedRow();
    if (p >= 0)
        MoveRow(p, p + 1);
}

void CRenameDlg::OnBtnOk()
{
    m_nResult = 1;
    ReadChecks();
    m_strSplitter = GetDlgItemText(IDC_RENAME_SPLITTER);
    EndDialog(IDOK);
}

// Nothing is rolled back: the arrays and the separator keep the user's changes, and m_nResult says
// whether they count.
void CRenameDlg::OnBtnCancel()
{
    m_nResult = 0;
    m_strSplitter = GetDlgItemText(IDC_RENAME_SPLITTER);
    EndDialog(IDCANCEL);
}

void CRenameDlg::OnCancel() { OnBtnCancel(); }

// The default rule ticks codes 0, 3 and 4 in code order and joins them with "-". Both slots stay
// quiet until everything is in place, then one UpdateExample takes up the new separator.
void CRenameDlg::OnDefault()
{
    m_bReady = false;
    for (int i = 0; i < 6; ++i) {
        m_nOrder[i] = i;
        m_bCheck[i] = (i == 0 || i == 3 || i == 4) ? 1 : 0;
    }
    FillList();
    SetDlgItemText(IDC_RENAME_SPLITTER, "-");
    UpdateExample();
    m_bReady = true;
}
