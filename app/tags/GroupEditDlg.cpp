/*
 * Asks for one value, picked from a list or typed freely. The caller fills the label and choices
 * first; OnInitDialog turns them into a sorted list without duplicates and starts with an empty
 * edit field. OnOK stores the text in m_strValue and closes only if the digits rule, when switched
 * on, is met.
 */
#include "app/tags/GroupEditDlg.h"

#include "app/Language.h"
#include "app/tags/TagEditDlg.h"
#include "platform/core/MessageOutput.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

CGroupEditDlg::CGroupEditDlg(QWidget* parent) : CDialog(parent)
{
    setWindowTitle("Group Edit");
    SetOpeningSize(DluToPixels(0, 0, 239, 61).size());

    auto* label = new QLabel("Static", this);
    label->setGeometry(DluToPixels(7, 9, 44, 10));
    SetCtrlId(label, IDC_GROUP_LABEL);

    m_cbValue = new QComboBox(this);
    m_cbValue->setEditable(true);
    // Without this, pressing Enter on a typed text would add it to the list.
    m_cbValue->setInsertPolicy(QComboBox::NoInsert);
    m_cbValue->setMaxVisibleItems(20);
    m_cbValue->setGeometry(DluToPixels(51, 7, 181, 12));
    SetCtrlId(m_cbValue, IDC_GROUP_VALUE);

    auto* ok = new QPushButton("OK", this);
    ok->setGeometry(DluToPixels(127, 38, 50, 14));
    ok->setDefault(true);
    SetCtrlId(ok, IDOK);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setGeometry(DluToPixels(182, 38, 50, 14));
    SetCtrlId(cancel, IDCANCEL);
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

bool CGroupEditDlg::OnInitDialog()
{
    SetDlgItemText(IDC_GROUP_LABEL, m_strLabel);
    // A value already offered in another case is offered once; the list is sorted
    // without regard to case, as a sorted combo box keeps it.
    QStringList entries;
    // The first spelling wins: "Rock" followed by "rock" leaves only "Rock".
    for (const std::string& choice : m_arrChoices) {
        const QString text = QString::fromStdString(choice);
        if (!entries.contains(text, Qt::CaseInsensitive))
            entries << text;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    m_cbValue->clear();
    m_cbValue->addItems(entries);
    // Adding items to an empty combo box selects the first one, so the selection and the text are
    // cleared to keep it from looking like the user's answer.
    m_cbValue->setCurrentIndex(-1);
    m_cbValue->setEditText(QString());

    SetDlgItemText(IDOK, GetLangText("Dialog", "OK"));
    SetDlgItemText(IDCANCEL, GetLangText("Dialog", "Cancel"));
    setWindowTitle(QString::fromStdString(GetLangText("GroupEditDlg", "Title")));
    m_cbValue->setFocus();
    return true;
}

void CGroupEditDlg::OnOK()
{
    m_strValue = GetDlgItemText(IDC_GROUP_VALUE);
    // A refusal leaves the dialog open, though m_strValue already holds the refused text; it
    // counts only after IDOK.
    if (m_bDigitsOnly && !IsDigits(m_strValue)) {
        ReportMessage(GetLangString(23));
        return;
    }
    EndDialog(IDOK);
}
