/*
 * Edits a set of on/off program settings through one table that ties a control id to a PREFERENCES
 * field, a default text and a language key. The constructor makes a check box per row, and the
 * values then travel from PREFERENCES to m_bValues to the boxes, and back the same way on OK.
 * Until OK the shared settings stay untouched. Index i means the same setting in the table and in
 * m_bValues.
 */
#include "app/settings/PreferenceDlg.h"

#include "app/Language.h"
#include "app/settings/PreferencePage.h"
#include "app/Resource.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace {

// One setting of the page. The table is sized by kCount, so a new setting needs both a row and a
// higher count: too many rows do not compile, and a missing one would leave null pointers in the
// last entry.
struct GENERAL_ROW {
    int nId;
    // A pointer to member names the field without an object; it is applied to m_pref when values
    // are loaded or stored.
    int PREFERENCES::*pValue;
    const char* szText;
    const char* szKey;
};

// The rows of the General page, in the order of its members.
const GENERAL_ROW kGeneralRows[CPreferenceDlg::kCount] = {
    {IDC_PREF_SHOW_WELCOME, &PREFERENCES::ShowWelcome, "Show add file dialog after program started", "ShowWelcomeDlg"},
    {IDC_PREF_RELOAD_LIST, &PREFERENCES::ReloadList, "Reload list after program restarted", "ReloadList"},
    {IDC_PREF_SAVE_LIST, &PREFERENCES::SaveList, "Save list after program stopped", "SaveList"},
    {IDC_PREF_ASK_CONVERT, &PREFERENCES::AskBeforeConverting, "Ask before do converting", "AskBeforeConvert"},
    {IDC_PREF_ASK_REMOVE, &PREFERENCES::AskBeforeRemovingFromList, "Ask before do removing from list",
     "AskBeforeRemove"},
    {IDC_PREF_ASK_GROUP_EDIT, &PREFERENCES::AskBeforeGroupEditTag, "Ask before do group change tag",
     "AskBeforeGroupEdit"},
    {IDC_PREF_ASK_BURN, &PREFERENCES::AskBeforeBurn, "Ask before do burning", "AskBeforeBurn"},
    {IDC_PREF_FLASH_WINDOW, &PREFERENCES::FlashWindowAfterConvert, "Flash window after convert complete",
     "FlashWindow"},
    {IDC_PREF_ASK_RENAME, &PREFERENCES::AskBeforeRenaming, "Ask before do renaming", "AskBeforeRename"},
};

constexpr const char* kGeneralSection = "PreferenceDlg";

}  // namespace

CPreferenceDlg::CPreferenceDlg(PREFERENCES& pref) : CPropertyPage("General"), m_pref(pref)
{
    // The texts are in place before the sheet is sized, so it fits both pages from the start.
    auto* layout = new QVBoxLayout(this);
    for (const GENERAL_ROW& row : kGeneralRows) {
        auto* box = AddButton<QCheckBox>(this, layout, row.nId, row.szText);
        // Replaces the text given at creation only if the language has the key.
        SetLangCtrlText(box, kGeneralSection, row.szKey);
        connect(box, &QCheckBox::clicked, this, [this] { SetModified(); });
    }
    layout->addStretch(1);
}

void CPreferenceDlg::DoDataExchange(bool saveAndValidate)
{
    for (int i = 0; i < kCount; ++i) {
        if (saveAndValidate)
            m_bValues[i] = IsDlgButtonChecked(kGeneralRows[i].nId) ? 1 : 0;
        else
            CheckDlgButton(kGeneralRows[i].nId, m_bValues[i] != 0);
    }
}

bool CPreferenceDlg::OnInitDialog()
{
    for (int i = 0; i < kCount; ++i)
        m_bValues[i] = m_pref.*kGeneralRows[i].pValue;
    DoDataExchange(false);
    return true;
}

void CPreferenceDlg::OnOK()
{
    // Must come before the loop, which stores m_bValues and would otherwise write back the values
    // loaded at the start.
    DoDataExchange(true);
    for (int i = 0; i < kCount; ++i)
        m_pref.*kGeneralRows[i].pValue = m_bValues[i];
    CPropertyPage::OnOK();
}
