// The Preference sheet: a General page and a Convert page editing the main frame's
// preference values in memory. Nothing is written here; the values go to the
// settings file when the program closes.
#pragma once
#include "app/MainFrame.h"
#include "app/framework/PropertySheet.h"

class QAbstractButton;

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

class CPreferenceSheet : public CPropertySheet {
public:
    CPreferenceSheet(const std::string& caption, PREFERENCES& pref, QWidget* parent, int selectPage);

    CPreferenceDlg m_pageGeneral;
    CPreferenceConvertDlg m_pageConvert;
};
