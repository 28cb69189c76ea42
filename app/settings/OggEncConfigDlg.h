// Ogg Vorbis bit-rate limits: edits g_oggEncConfig, taken back only on a valid OK.
#pragma once
#include "app/framework/Dialog.h"

#include <string>

class COggEncConfigDlg : public CDialog {
public:
    explicit COggEncConfigDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(bool saveAndValidate);
    void OnCheckMax();
    void OnCheckMin();

    int m_bSetMax = 0;
    int m_bSetMin = 0;
    std::string m_strMax;
    std::string m_strMin;
};
