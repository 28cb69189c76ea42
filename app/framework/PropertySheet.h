// Tabbed dialogs: a sheet of pages with OK, Cancel and Apply. A page is set up the
// first time it is shown; OK and Apply hand the values of every page set up so far
// back through its OnOK. Apply is enabled while some page has unapplied changes.
#pragma once
#include "app/framework/Dialog.h"

#include <string>
#include <vector>

class CPropertySheet;
class QPushButton;
class QTabWidget;

// The sheet's Apply button.
constexpr int ID_APPLY_NOW = 0x3021;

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

class CPropertySheet : public CDialog {
public:
    CPropertySheet(const std::string& caption, QWidget* parent, int selectPage);

    void AddPage(CPropertyPage* page);  // the sheet does not own it
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const { return m_pages[index]; }
    int GetActiveIndex() const;
    void SetActivePage(int index);

    bool OnInitDialog() override;
    void OnOK() override;
    void OnApply();
    void UpdateApply();  // a page's modified state changed

private:
    bool ApplyPages();
    void InitPage(int index);

    std::vector<CPropertyPage*> m_pages;
    int m_nSelectPage;
    bool m_bStarted = false;  // pages are set up once the run begins
    QTabWidget* m_tabs;
    QPushButton* m_btnApply;
};
