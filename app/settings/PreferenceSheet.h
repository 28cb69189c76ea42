// The Preference sheet: a General page and a Convert page editing the main frame's
// preference values in memory. Nothing is written here; the values go to the
// settings file when the program closes.
#pragma once
#include "app/settings/PreferenceConvertDlg.h"
#include "app/settings/PreferenceDlg.h"

class CPreferenceSheet : public CPropertySheet {
public:
    CPreferenceSheet(const std::string& caption, PREFERENCES& pref, QWidget* parent, int selectPage);

    CPreferenceDlg m_pageGeneral;
    CPreferenceConvertDlg m_pageConvert;
};
