// The start-up chooser, offered when the program starts with an empty list: add
// files, search a folder or rip a CD.
#pragma once
#include "app/framework/Dialog.h"

class CAddFilesDlg : public CDialog {
public:
    explicit CAddFilesDlg(QWidget* parent = nullptr);
    int m_nChoice = -1;  // 0 add files, 1 search a folder, 2 rip a CD

    bool OnInitDialog() override;
    void OnBtnAddFiles() { Choose(0); }
    void OnBtnSearchDir() { Choose(1); }
    void OnBtnRipCD() { Choose(2); }

private:
    void Choose(int choice);
};
