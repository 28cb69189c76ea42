/*
 * Asks what to do about a target file that is already there and hands back one of six answers. The
 * constructor builds the controls with English texts, and OnInitDialog then fills in the question,
 * the translated labels and the button Enter presses, so m_strText and m_bSkipByDefault must be
 * set before that. A click and the unattended path both end in OnChoice, which leaves the answer
 * in m_nChoice for the caller.
 */
#include "app/convert/FileExistDlg.h"

#include "app/Language.h"
#include "app/framework/Framework.h"
#include "app/framework/Prompt.h"

#include <QPlainTextEdit>
#include <QPushButton>

namespace {

struct BUTTON {
    int id;
    const char* text;  // English text
    const char* key;   // its key in section "FileExistsDlg"
    int choice;
    QRect rect;
};

// Three columns 60 units apart and two rows 17 apart; the last button ends at 233 by 81, inside
// the 305 by 86 dialog. The letters after & (O, V, S, K, C, A) differ, so each shortcut reaches
// one button.
const BUTTON kButtons[] = {
    {IDC_EXIST_OVERWRITE, "&Overwrite", "Overwrite", CFileExistDlg::CHOICE_OVERWRITE, DluToPixels(63, 50, 50, 14)},
    {IDC_EXIST_OVERWRITE_ALL, "O&verwrite All", "Overwriteall", CFileExistDlg::CHOICE_OVERWRITE_ALL, DluToPixels(63, 67, 50, 14)},
    {IDC_EXIST_SKIP, "&Skip", "skip", CFileExistDlg::CHOICE_SKIP, DluToPixels(123, 50, 50, 14)},
    {IDC_EXIST_SKIP_ALL, "S&kip All", "skipall", CFileExistDlg::CHOICE_SKIP_ALL, DluToPixels(123, 67, 50, 14)},
    {IDC_EXIST_CHANGE_NAME, "&Change Name", "changename", CFileExistDlg::CHOICE_CHANGE_NAME, DluToPixels(183, 50, 50, 14)},
    {IDC_EXIST_CANCEL, "C&ancel", "cancel", CFileExistDlg::CHOICE_CANCEL, DluToPixels(183, 67, 50, 14)},
};

}  // namespace

CFileExistDlg::CFileExistDlg(QWidget* parent) : CDialog(parent)
{
    setWindowTitle("File Exists...");
    SetOpeningSize(DluToPixels(0, 0, 305, 86).size());
    auto* text = new QPlainTextEdit(this);
    text->setReadOnly(true);
    text->setGeometry(DluToPixels(13, 6, 281, 38));
    SetCtrlId(text, IDC_EXIST_TEXT);
    for (const BUTTON& b : kButtons) {
        auto* button = new QPushButton(b.text, this);
        button->setGeometry(b.rect);
        SetCtrlId(button, b.id);
        button->setAutoDefault(b.id == IDC_EXIST_OVERWRITE);
        button->setDefault(b.id == IDC_EXIST_OVERWRITE);
        // Copied so that the handler holds its own value after the loop has moved on.
        int choice = b.choice;
        connect(button, &QPushButton::clicked, this, [this, choice] { OnChoice(choice); });
    }
}

bool CFileExistDlg::OnInitDialog()
{
    // The caller's lines end in "\r\n"; the control wants plain line feeds.
    std::string text;
    // "a\r\nb" becomes "a\nb"; a '\r' without a '\n' after it stays, also at the very end.
    for (size_t i = 0; i < m_strText.size(); ++i)
        if (!(m_strText[i] == '\r' && i + 1 < m_strText.size() && m_strText[i + 1] == '\n'))
            text += m_strText[i];
    SetDlgItemText(IDC_EXIST_TEXT, text);

    std::string caption = GetLangText("FileExistsDlg", "fileexists");
    // An empty translation leaves the English text from the constructor in place, here and for the
    // buttons.
    if (!caption.empty())
        setWindowTitle(QString::fromStdString(caption));
    for (const BUTTON& b : kButtons) {
        std::string label = GetLangText("FileExistsDlg", b.key);
        if (!label.empty())
            SetDlgItemText(b.id, label);
    }
    const int safe = m_bSkipByDefault ? IDC_EXIST_SKIP : IDC_EXIST_OVERWRITE;
    // The constructor made Overwrite the default, so both candidates are set again; the other four
    // buttons were turned off there and stay so.
    for (int id : {IDC_EXIST_OVERWRITE, IDC_EXIST_SKIP})
        if (auto* button = qobject_cast<QPushButton*>(GetDlgItem(id))) {
            button->setDefault(id == safe);
            button->setAutoDefault(id == safe);
        }
    if (QWidget* button = GetDlgItem(safe))
        button->setFocus();
    return true;
}

bool CFileExistDlg::AnswerUnattended()
{
    // Nobody chose to lose that file: without a screen an existing target is never
    // overwritten, as command-line tools do unless told.
    const std::string answer = StripMnemonic(QString::fromStdString(GetDlgItemText(IDC_EXIST_SKIP))).toStdString();
    // Question and answer are read back from the controls, so they are reported in the language
    // the dialog would show.
    WriteUnseenAnswer(windowTitle().toStdString() + ": " + GetDlgItemText(IDC_EXIST_TEXT), answer);
    OnChoice(CHOICE_SKIP);
    return true;
}

void CFileExistDlg::OnChoice(int choice)
{
    // Closing without a click leaves the initial CHOICE_CANCEL; the 0 given to EndDialog does not
    // carry the answer.
    m_nChoice = choice;
    EndDialog(0);
}
