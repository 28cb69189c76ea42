/*
 * Copies preference flags from a shared PREFERENCES object into the pages' own members and
 * controls when a page is initialised, and back on OK. In between, clicks change only the controls
 * and page members. The first page runs from a table that ties control, flag and texts together;
 * the second is spelled out by hand because one of its boxes enables or disables two others. Both
 * pages keep a reference, so the PREFERENCES object must outlive the sheet.
 */
#include "app/PreferenceSheet.h"

#include "app/Language.h"
#include "app/Resource.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// Ties one check box to its flag. The row number is also the index into m_bValues, and kCount must
// equal the number of rows: a larger kCount would leave zeroed rows with a null pValue, which the
// loops below would still follow.
struct GENERAL_ROW {
    int nId;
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

// A language that lacks the key leaves the control's own text.
void SetLangCtrlText(QWidget* ctrl, const char* section, const char* key)
{
    // The lookup has already tried English when it returns, so empty means no source has the text.
    // Setting it anyway would blank the caption.
    std::string text = GetLangText(section, key);
    if (!text.empty())
        SetCtrlText(ctrl, text);
}

constexpr const char* kGeneralSection = "PreferenceDlg";
constexpr const char* kConvertSection = "PreConvertDlg";

// The control number must be set here, because the code outside the constructors reaches the
// buttons only by number. Returning the concrete type lets the caller connect to its signals.
template <class Button>
Button* AddButton(QWidget* page, QVBoxLayout* layout, int id, const char* text)
{
    auto* button = new Button(text, page);
    SetCtrlId(button, id);
    layout->addWidget(button);
    return button;
}

}  // namespace

CPreferenceDlg::CPreferenceDlg(PREFERENCES& pref) : CPropertyPage("General"), m_pref(pref)
{
    auto* layout = new QVBoxLayout(this);
    for (const GENERAL_ROW& row : kGeneralRows) {
        auto* box = AddButton<QCheckBox>(this, layout, row.nId, row.szText);
        // clicked follows the user and not setChecked, so a box set that way from code does not
        // count as a change.
        connect(box, &QCheckBox::clicked, this, [this] { SetModified(); });
    }
    layout->addStretch(1);
}

void CPreferenceDlg::DoDataExchange(bool saveAndValidate)
{
    // Row i of the table and m_bValues[i] belong together. Reading gives exactly 0 or 1; writing
    // shows any non-zero value as checked.
    for (int i = 0; i < kCount; ++i) {
        if (saveAndValidate)
            m_bValues[i] = IsDlgButtonChecked(kGeneralRows[i].nId) ? 1 : 0;
        else
            CheckDlgButton(kGeneralRows[i].nId, m_bValues[i] != 0);
    }
}

bool CPreferenceDlg::OnInitDialog()
{
    // m_bValues starts as zeros, so it must be loaded before the exchange, or the boxes would all
    // appear unchecked.
    for (int i = 0; i < kCount; ++i)
        m_bValues[i] = m_pref.*kGeneralRows[i].pValue;
    DoDataExchange(false);
    for (const GENERAL_ROW& row : kGeneralRows)
        SetLangCtrlText(GetDlgItem(row.nId), kGeneralSection, row.szKey);
    return true;
}

void CPreferenceDlg::OnOK()
{
    // The boxes are fetched first, because clicks do not update m_bValues.
    DoDataExchange(true);
    for (int i = 0; i < kCount; ++i)
        m_pref.*kGeneralRows[i].pValue = m_bValues[i];
    CPropertyPage::OnOK();
}

// Both radio buttons have this page as parent, so Qt makes them exclusive: checking one clears the
// other. The delete box gets its own handler since it changes which other boxes are usable; the
// rest only mark the page as modified.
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
    connect(del, &QCheckBox::clicked, this, [this] { OnDeleteSource(); });
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(remove), static_cast<QAbstractButton*>(bin),
                               static_cast<QAbstractButton*>(source), static_cast<QAbstractButton*>(rule)})
        connect(b, &QAbstractButton::clicked, this, [this] { SetModified(); });
}

// Covers the check boxes only. The radio pair has no member: OnInitDialog sets it and OnOK reads
// it directly.
void CPreferenceConvertDlg::DoDataExchange(bool saveAndValidate)
{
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
    SetLangCtrlText(GetDlgItem(IDC_PREF_DELETE_SOURCE), kConvertSection, "DeleteAfterConvert");
    SetLangCtrlText(GetDlgItem(IDC_PREF_REMOVE_FROM_LIST), kConvertSection, "RemoveAfterConvert");
    SetLangCtrlText(GetDlgItem(IDC_PREF_RECYCLE_BIN), kConvertSection, "DelToRecycleBin");
    SetLangCtrlText(GetDlgItem(IDC_PREF_SOURCE_NAME), kConvertSection, "UseSrouceName");
    SetLangCtrlText(GetDlgItem(IDC_PREF_RENAME_RULE), kConvertSection, "ApplyRenameRule");
    m_bDeleteSource = m_pref.DeleteSourceFile;
    m_bRemoveFromList = m_pref.RemoveFromList;
    m_bRecycleBin = m_pref.DelToRecyclebin;
    DoDataExchange(false);
    // UseRenameRule 0 picks the source name, any other value the rename rule, so one radio button
    // is checked from the start.
    CheckDlgButton(m_pref.UseRenameRule ? IDC_PREF_RENAME_RULE : IDC_PREF_SOURCE_NAME, true);
    UpdateDependency();
    return true;
}

// Disabling a box does not change its check mark, so OnOK still stores it and the user finds it
// unchanged when the box is enabled again.
void CPreferenceConvertDlg::UpdateDependency()
{
    // A deleted source leaves the list in any case; the bin only matters when deleting.
    GetDlgItem(IDC_PREF_REMOVE_FROM_LIST)->setEnabled(!m_bDeleteSource);
    GetDlgItem(IDC_PREF_RECYCLE_BIN)->setEnabled(m_bDeleteSource != 0);
}

void CPreferenceConvertDlg::OnDeleteSource()
{
    // The click has changed only the box. Without this read, UpdateDependency would act on the
    // previous m_bDeleteSource.
    DoDataExchange(true);
    UpdateDependency();
    SetModified();
}

void CPreferenceConvertDlg::OnOK()
{
    DoDataExchange(true);
    m_pref.DeleteSourceFile = m_bDeleteSource;
    m_pref.RemoveFromList = m_bRemoveFromList;
    m_pref.DelToRecyclebin = m_bRecycleBin;
    m_pref.UseRenameRule = IsDlgButtonChecked(IDC_PREF_RENAME_RULE) ? 1 : 0;
    CPropertyPage::OnOK();
}

CPreferenceSheet::CPreferenceSheet(const std::string& caption, PREFERENCES& pref, QWidget* parent, int selectPage)
    : CPropertySheet(caption, parent, selectPage), m_pageGeneral(pref), m_pageConvert(pref)
{
    // A language without the titles keeps the pages' own captions.
    for (auto [page, section] : {std::pair<CPropertyPage*, const char*>{&m_pageGeneral, kGeneralSection},
                                 std::pair<CPropertyPage*, const char*>{&m_pageConvert, kConvertSection}}) {
        std::string title = GetLangText(section, "title");
        if (!title.empty())
            page->SetTitle(title);
    }
    // The pages are members added by address, so they live exactly as long as the sheet.
    AddPage(&m_pageGeneral);
    AddPage(&m_pageConvert);
}
