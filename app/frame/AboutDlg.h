// The About box: program name, version, the formats the program reads and the thanks.
#pragma once
#include "app/framework/Dialog.h"

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
};
