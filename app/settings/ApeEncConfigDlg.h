// Monkey's Audio compression level: edits g_nApeLevel, taken back only on OK.
#pragma once
#include "app/framework/Dialog.h"

class QComboBox;

class CApeEncConfigDlg : public CDialog {
public:
    explicit CApeEncConfigDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;

    QComboBox* m_cbLevel;
};
