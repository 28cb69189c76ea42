// The About box: program name, version, the formats the program reads and the thanks.
// It has no buttons: Escape and the caption's close button close it.
#pragma once
#include "app/framework/Dialog.h"

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
};
