/*
 * Builds a column of buttons, each bound to a number; a click stores the number in m_nChoice and
 * ends the dialog with IDOK, so the caller reads it afterwards. The constructor's English texts
 * stand until OnInitDialog puts in those of the language.
 */
#include "app/list/AddFilesDlg.h"

#include "app/Language.h"
#include "app/Resource.h"

#include <QPushButton>
#include <QVBoxLayout>

CAddFilesDlg::CAddFilesDlg(QWidget* parent) : CDialog(parent)
{
    setWindowTitle("Please add files to conversion list first");
    setWindowFlag(Qt::Tool);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    struct BUTTON {
        int nId;
        const char* szText;
        int nChoice;
    };
    const BUTTON buttons[] = {
        {IDC_CHOOSE_ADD_FILES, "&Add files", 0},
        {IDC_CHOOSE_SEARCH_DIR, "&Search Directory", 1},
        {IDC_CHOOSE_RIP_CD, "&Rip CD", 2},
    };
    for (const BUTTON& b : buttons) {
        // No choice is the default: Enter takes the one with the focus.
        auto* button = new QPushButton(b.szText, this);
        button->setMinimumWidth(360);
        // OnInitDialog finds the button by this id when it replaces the text.
        SetCtrlId(button, b.nId);
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, choice = b.nChoice] { Choose(choice); });
    }
}

bool CAddFilesDlg::OnInitDialog()
{
    setWindowTitle(QString::fromStdString(GetLangText("AddFileDlg", "caption")));
    SetDlgItemText(IDC_CHOOSE_ADD_FILES, GetLangText("AddFileDlg", "addfiles"));
    SetDlgItemText(IDC_CHOOSE_SEARCH_DIR, GetLangText("AddFileDlg", "searchdir"));
    SetDlgItemText(IDC_CHOOSE_RIP_CD, GetLangText("AddFileDlg", "ripcd"));
    return true;
}

void CAddFilesDlg::Choose(int choice)
{
    // Stored before the dialog ends; a dialog closed without a button leaves -1.
    m_nChoice = choice;
    EndDialog(IDOK);
}
