// One page of a property sheet: set up the first time it is shown, it hands its
// values back in OnOK and tells the sheet when it holds unapplied changes.
#pragma once
#include "app/framework/Dialog.h"

#include <string>

class CPropertySheet;

class CPropertyPage : public QWidget {
public:
    explicit CPropertyPage(const std::string& caption);

    virtual bool OnInitDialog() { return true; }
    // The page's values are taken over (OK or Apply).
    virtual void OnOK() { m_bModified = false; }

    void SetModified(bool modified = true);
    bool IsModified() const { return m_bModified; }
    bool IsInitialized() const { return m_bInitialized; }
    std::string GetTitle() const { return m_strTitle; }
    // The page's title in place of its resource caption.
    void SetTitle(const std::string& title) { m_strTitle = title; }

    QWidget* GetDlgItem(int id) const { return FindCtrl(this, id); }
    bool IsDlgButtonChecked(int id) const;
    void CheckDlgButton(int id, bool checked);

private:
    friend class CPropertySheet;
    CPropertySheet* m_pSheet = nullptr;
    std::string m_strTitle;
    bool m_bInitialized = false;
    bool m_bModified = false;
};
