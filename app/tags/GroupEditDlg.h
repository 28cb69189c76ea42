// The small dialog of the group edits: one value for one tag field of many items. The
// caller sets the label, the choices and whether only digits are allowed, runs it and
// reads m_strValue after OK.
#pragma once
#include "app/framework/Dialog.h"

#include <string>
#include <vector>

class QComboBox;

constexpr int IDD_GROUP_EDIT = 165;
constexpr int IDC_GROUP_VALUE = 1051;
constexpr int IDC_GROUP_LABEL = 1052;

class CGroupEditDlg : public CDialog {
public:
    explicit CGroupEditDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    bool AnswerUnattended() override { return CancelUnattended(); }
    void OnOK() override;

    QComboBox* m_cbValue;
    std::string m_strLabel;
    std::vector<std::string> m_arrChoices;
    std::string m_strValue;
    bool m_bDigitsOnly = false;
};
