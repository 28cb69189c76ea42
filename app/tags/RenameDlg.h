// The rename rule editor: which of the six tag elements make up a file name, in which
// order, and the separator between them, with an example name of made-up values.
#pragma once
#include "app/framework/Dialog.h"

#include <string>

class QListWidget;

constexpr int IDD_RENAME = 160;
constexpr int IDC_RENAME_SPLITTER = 1020;
constexpr int IDC_RENAME_CANCEL = 1028;
constexpr int IDC_RENAME_LIST = 1044;
constexpr int IDC_RENAME_UP = 1046;
constexpr int IDC_RENAME_DOWN = 1047;
constexpr int IDC_RENAME_EXAMPLE = 1048;
constexpr int IDC_RENAME_OK = 1049;
constexpr int IDC_RENAME_DEFAULT = 1050;
constexpr int IDC_RENAME_LABEL_EXAMPLE = 1092;
constexpr int IDC_RENAME_LABEL_SPLIT = 1093;
constexpr int IDC_RENAME_NOT_INCLUDE = 1094;

// Row labels and example values by element code, filled when the editor opens.
extern std::string g_strRenameLabel[6];
extern std::string g_strRenameExample[6];

class CRenameDlg : public CDialog {
public:
    explicit CRenameDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    bool AnswerUnattended() override { return CancelUnattended(); }
    void OnCancel() override;

    void OnMoveUp();
    void OnMoveDown();
    void OnItemChanged();
    void OnSplitterChange();
    void OnBtnOk();
    void OnBtnCancel();
    void OnDefault();
    void UpdateExample();

    QListWidget* m_list;
    int m_bCheck[6];
    int m_nOrder[6];
    std::string m_strExample;
    bool m_bReady = false;
    std::string m_strSplitter;
    int m_nResult = 0;

private:
    void FillList();
    void ReadChecks();
    int FirstSelectedRow() const;
    void MoveRow(int from, int to);
};
