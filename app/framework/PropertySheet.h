// Tabbed dialogs: a sheet of pages with OK, Cancel and Apply. A page is set up the
// first time it is shown; OK and Apply hand the values of every page set up so far
// back through its OnOK. Apply is enabled while some page has unapplied changes.
#pragma once
#include "app/framework/Dialog.h"
#include "app/framework/PropertyPage.h"

#include <string>
#include <vector>

class QPushButton;
class QTabWidget;

// The sheet's Apply button.
constexpr int ID_APPLY_NOW = 0x3021;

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

protected:
    void showEvent(QShowEvent* e) override;

private:
    bool ApplyPages();
    void InitPage(int index);
    void PutButtonsLast();

    std::vector<CPropertyPage*> m_pages;
    int m_nSelectPage;
    bool m_bStarted = false;  // pages are set up once the run begins
    QTabWidget* m_tabs;
    QPushButton* m_btnOK;
    QPushButton* m_btnCancel;
    QPushButton* m_btnApply;
};
