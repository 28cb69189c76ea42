// The General page of the Preference sheet: start-up, list and question settings.
#pragma once
#include "app/frame/MainFrame.h"
#include "app/framework/PropertySheet.h"

class CPreferenceDlg : public CPropertyPage {
public:
    explicit CPreferenceDlg(PREFERENCES& pref);
    static constexpr int kCount = 9;
    int m_bValues[kCount] = {};  // in the order of the page's rows

    bool OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(bool saveAndValidate);

private:
    PREFERENCES& m_pref;
};
