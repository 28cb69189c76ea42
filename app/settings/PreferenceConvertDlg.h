// The Convert page of the Preference sheet: what happens to a source after its
// conversion and how targets are named.
#pragma once
#include "app/frame/MainFrame.h"
#include "app/framework/PropertySheet.h"

class CPreferenceConvertDlg : public CPropertyPage {
public:
    explicit CPreferenceConvertDlg(PREFERENCES& pref);
    int m_bDeleteSource = 0;
    int m_bRemoveFromList = 0;
    int m_bRecycleBin = 0;

    bool OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(bool saveAndValidate);
    void OnDeleteSource();

private:
    void UpdateDependency();
    PREFERENCES& m_pref;
};
