// The question asked when a conversion's target file already exists: which source
// would replace which file, and six answers. The dialog only records the answer.
#pragma once
#include "app/framework/Dialog.h"

#include <string>

constexpr int IDD_FILE_EXIST = 151;
constexpr int IDC_EXIST_TEXT = 1022;
constexpr int IDC_EXIST_OVERWRITE = 1023;
constexpr int IDC_EXIST_OVERWRITE_ALL = 1024;
constexpr int IDC_EXIST_SKIP = 1025;
constexpr int IDC_EXIST_SKIP_ALL = 1026;
constexpr int IDC_EXIST_CHANGE_NAME = 1027;
constexpr int IDC_EXIST_CANCEL = 1028;

class CFileExistDlg : public CDialog {
public:
    enum Choice { CHOICE_CANCEL = 0, CHOICE_OVERWRITE, CHOICE_OVERWRITE_ALL, CHOICE_SKIP, CHOICE_SKIP_ALL, CHOICE_CHANGE_NAME };

    explicit CFileExistDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    bool AnswerUnattended() override;

    std::string m_strText;  // set before the dialog is shown
    bool m_bSkipByDefault = false;  // Enter skips instead of overwriting
    int m_nChoice = CHOICE_CANCEL;

private:
    void OnChoice(int choice);
};
