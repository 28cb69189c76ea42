/*
 * Reports a page's changes to its sheet and reads or sets its buttons by id; an id without a
 * button reads as unchecked, and setting it does nothing.
 */
#include "app/framework/PropertyPage.h"

#include "app/framework/PropertySheet.h"

#include <QAbstractButton>

CPropertyPage::CPropertyPage(const std::string& caption) : m_strTitle(caption) {}

void CPropertyPage::SetModified(bool modified)
{
    // Set first, because UpdateApply reads this flag.
    m_bModified = modified;
    if (m_pSheet)
        m_pSheet->UpdateApply();
}

bool CPropertyPage::IsDlgButtonChecked(int id) const
{
    auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
    return button && button->isChecked();
}

void CPropertyPage::CheckDlgButton(int id, bool checked)
{
    if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id)))
        button->setChecked(checked);
}
