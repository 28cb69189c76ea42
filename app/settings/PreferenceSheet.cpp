/*
 * Builds the two-page sheet: both pages edit the caller's PREFERENCES by reference, take a
 * translated title where there is one, and are added with General first.
 */
#include "app/settings/PreferenceSheet.h"

#include "app/Language.h"

#include <utility>

CPreferenceSheet::CPreferenceSheet(const std::string& caption, PREFERENCES& pref, QWidget* parent, int selectPage)
    : CPropertySheet(caption, parent, selectPage), m_pageGeneral(pref), m_pageConvert(pref)
{
    // A language without the titles keeps the pages' own captions.
    for (auto [page, section] : {std::pair<CPropertyPage*, const char*>{&m_pageGeneral, "PreferenceDlg"},
                                 std::pair<CPropertyPage*, const char*>{&m_pageConvert, "PreConvertDlg"}}) {
        std::string title = GetLangText(section, "title");
        if (!title.empty())
            page->SetTitle(title);
    }
    // The pages are members of the sheet, so they are passed by address and not allocated.
    AddPage(&m_pageGeneral);
    AddPage(&m_pageConvert);
}
