/*
 * Edits what happens to a source file after conversion and how the converted file is named.
 * OnInitDialog copies the settings from the shared PREFERENCES into members and controls, and OnOK
 * copies them back, so clicks in between change only the page. The delete box governs two others:
 * while it is ticked, removing from the list is disabled and the recycle bin choice is enabled.
 */
#include "app/settings/PreferenceConvertDlg.h"

#include "app/Language.h"
#include "app/settings/PreferencePage.h"
#include "app/Resource.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kConvertSection = "PreConvertDlg";

}  // namespace

CPreferenceConvertDlg::CPreferenceConvertDlg(PREFERENCES& pref) : CPropertyPage("Convert"), m_pref(pref)
{
    auto* layout = new QVBoxLayout(this);
    auto* del = AddButton<QCheckBox>(this, layout, IDC_PREF_DELETE_SOURCE, "After converted, delete source file.");
    auto* remove =
        AddButton<QCheckBox>(this, layout, IDC_PREF_REMOVE_FROM_LIST, "After converted, remove file from list.");
    auto* bin = AddButton<QCheckBox>(this, layout, IDC_PREF_RECYCLE_BIN, "Delete source file to recycle bin");
    auto* source =
        AddButton<QRadioButton>(this, layout, IDC_PREF_SOURCE_NAME, "Use source file name as converted file name");
    auto* rule = AddButton<QRadioButton>(this, layout, IDC_PREF_RENAME_RULE,
                                         "Apply rename rules to converted file automatcally");
    layout->addStretch(1);
    // The texts are in place before the sheet is sized, so it fits both pages from the start.
    SetLangCtrlText(del, kConvertSection, "DeleteAfterConvert");
    SetLangCtrlText(remove, kConvertSection, "RemoveAfterConvert");
    SetLangCtrlText(bin, kConvertSection, "DelToRecycleBin");
    SetLangCtrlText(source, kConvertSection, "UseSrouceName");
    SetLangCtrlText(rule, kConvertSection, "ApplyRenameRule");
    connect(del, &QCheckBox::clicked, this, [this] { OnDeleteSource(); });
    // The casts give the braced list a single element type, which it needs because check boxes and
    // radio buttons are different classes. The delete box is left out, as its own handler also
    // calls SetModified.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(remove), static_cast<QAbstractButton*>(bin),
                               static_cast<QAbstractButton*>(source), static_cast<QAbstractButton*>(rule)})
        connect(b, &QAbstractButton::clicked, this, [this] { SetModified(); });
}

void CPreferenceConvertDlg::DoDataExchange(bool saveAndValidate)
{
    // Pairs each check box with its member, so loading and saving walk the same table. The two
    // radio buttons are not in it; OnInitDialog and OnOK handle them directly.
    const struct {
        int nId;
        int* pValue;
    } boxes[] = {
        {IDC_PREF_DELETE_SOURCE, &m_bDeleteSource},
        {IDC_PREF_REMOVE_FROM_LIST, &m_bRemoveFromList},
        {IDC_PREF_RECYCLE_BIN, &m_bRecycleBin},
    };
    for (const auto& b : boxes) {
        if (saveAndValidate)
            *b.pValue = IsDlgButtonChecked(b.nId) ? 1 : 0;
        else
            CheckDlgButton(b.nId, *b.pValue != 0);
    }
}

bool CPreferenceConvertDlg::OnInitDialog()
{
    m_bDeleteSource = m_pref.DeleteSourceFile;
    m_bRemoveFromList = m_pref.RemoveFromList;
    m_bRecycleBin = m_pref.DelToRecyclebin;
    DoDataExchange(false);
    CheckDlgButton(m_pref.UseRenameRule ? IDC_PREF_RENAME_RULE : IDC_PREF_SOURCE_NAME, true);
    // Needs m_bDeleteSource to be loaded already, because it reads the member and not the control.
    UpdateDependency();
    return true;
}

void CPreferenceConvertDlg::UpdateDependency()
{
    // A deleted source leaves the list in any case; the bin only matters when deleting.
    GetDlgItem(IDC_PREF_REMOVE_FROM_LIST)->setEnabled(!m_bDeleteSource);
    GetDlgItem(IDC_PREF_RECYCLE_BIN)->setEnabled(m_bDeleteSource != 0);
}

void CPreferenceConvertDlg::OnDeleteSource()
{
    // The click has changed only the control, so the members are refreshed before UpdateDependency
    // looks at them. Without this the other boxes would follow the previous state.
    DoDataExchange(true);
    UpdateDependency();
    SetModified();
}

void CPreferenceConvertDlg::OnOK()
{
    // Disabled boxes are read too, so a tick in one is stored even while it has no effect.
    DoDataExchange(true);
    m_pref.DeleteSourceFile = m_bDeleteSource;
    m_pref.RemoveFromList = m_bRemoveFromList;
    m_pref.DelToRecyclebin = m_bRecycleBin;
    // One button is enough to read: anything other than the rename rule counts as using the source
    // name.
    m_pref.UseRenameRule = IsDlgButtonChecked(IDC_PREF_RENAME_RULE) ? 1 : 0;
    CPropertyPage::OnOK();
}
