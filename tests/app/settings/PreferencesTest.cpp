/*
 * Runs the preference sheet with its General and Convert pages and checks when edits reach the
 * PREFERENCES record: on OK or Apply, and not when they are cancelled. The first test opens the
 * sheet by the main window's command and follows the values into the settings file written at
 * close. The next two give RunSheet a local record and need no window. The last one shows nothing
 * modally: it initialises the dialogs while an observer records their text lookups, then searches
 * the English file for each.
 */
#include "app/frame/MainFrame.h"
#include "app/Language.h"
#include "app/settings/PreferenceSheet.h"
#include "app/list/AddFilesDlg.h"
#include "app/list/SearchDirectory.h"
#include "platform/core/Profile.h"
#include "tests/app/AppTestSupport.h"

#include <QAbstractButton>
#include <QTabWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace {

// The search starts at the given page or sheet. The cast is unchecked, so the id must belong to a
// button.
QAbstractButton* Button(const QWidget* root, int id) { return static_cast<QAbstractButton*>(FindCtrl(root, id)); }

bool ApplyEnabled(const CDialog& sheet) { return sheet.GetDlgItem(ID_APPLY_NOW)->isEnabled(); }

// Runs a preference sheet on the values; act works inside it.
void RunSheet(PREFERENCES& pref, const std::function<void(CPreferenceSheet&)>& act)
{
    CScriptedPrompt prompt;
    // act has to end the sheet, or DoModal does not return. What it applies lands in the caller's
    // pref, which is read after RunSheet.
    prompt.onDialog = [&](CDialog& dlg) { act(dynamic_cast<CPreferenceSheet&>(dlg)); };
    CPreferenceSheet sheet("Preference", pref, nullptr, 0);
    sheet.DoModal();
    EXPECT_TRUE(sheet.IsEnded());
}

}  // namespace

// The Preference command: texts of the current language, OK without visiting the
// Convert page changes only the General values, and closing writes them.
TEST(Preferences, OkTakesTheGeneralPageAndCloseWritesIt)
{
    CFrameFixture fixture;
    CScriptedPrompt prompt;
    CQtUiScope ui;
    CMainFrame& frame = fixture.Create();
    fixture.Pump();
    // Gives a Convert value something other than its default, so that the final comparison would
    // notice if OK overwrote it from a page that was never shown.
    frame.m_pref.UseRenameRule = 1;
    const PREFERENCES before = frame.m_pref;

    prompt.onDialog = [&](CDialog& dlg) {
        auto& sheet = dynamic_cast<CPreferenceSheet&>(dlg);
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Preference");
        auto* tabs = dlg.findChild<QTabWidget*>();
        ASSERT_EQ(tabs->count(), 2);
        EXPECT_EQ(tabs->tabText(0).toStdString(), "General");
        EXPECT_EQ(tabs->tabText(1).toStdString(), "Convert");
        // A page is initialised when it is first shown. Until then Convert has no control states
        // that OK could take.
        EXPECT_TRUE(sheet.m_pageGeneral.IsInitialized());
        EXPECT_FALSE(sheet.m_pageConvert.IsInitialized());

        const QWidget* general = &sheet.m_pageGeneral;
        EXPECT_EQ(Button(general, IDC_PREF_FLASH_WINDOW)->text().toStdString(), "Flash window after convert complete");
        EXPECT_FALSE(Button(general, IDC_PREF_SHOW_WELCOME)->isChecked());
        EXPECT_TRUE(Button(general, IDC_PREF_RELOAD_LIST)->isChecked());
        EXPECT_FALSE(ApplyEnabled(dlg));
        // Each click reverses a box: ShowWelcome goes from 0 to 1 and ReloadList from 1 to 0.
        Button(general, IDC_PREF_SHOW_WELCOME)->click();
        Button(general, IDC_PREF_RELOAD_LIST)->click();
        Button(general, IDC_PREF_ASK_RENAME)->click();
        EXPECT_TRUE(ApplyEnabled(dlg));
        // Nothing is taken before OK.
        EXPECT_EQ(frame.m_pref.ShowWelcome, 0);
        QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
    };
    ASSERT_TRUE(frame.Commands().Execute(ID_PREFERENCE));

    PREFERENCES expected = before;
    expected.ShowWelcome = 1;
    expected.ReloadList = 0;
    expected.AskBeforeRenaming = 1;
    // Each table entry pairs a key name with a pointer to its member, so a preference added to the
    // table is compared here and in the file check below without further code.
    for (const PREFERENCE_KEY& key : PreferenceKeys())
        EXPECT_EQ(frame.m_pref.*key.pValue, expected.*key.pValue) << key.szKey;

    CloseListLogs(prompt);  // the list is saved at close
    frame.show();
    frame.close();
    // The default of -1 makes a key that was not written differ from the expected 0 or 1.
    for (const PREFERENCE_KEY& key : PreferenceKeys())
        EXPECT_EQ(GetPrivateProfileInt("Preference", key.szKey, -1, fixture.IniPath()), expected.*key.pValue)
            << key.szKey;
}

// The Convert page: the check boxes that depend on deleting the source, the naming
// radio buttons, and that a disabled box keeps and stores its value.
TEST(Preferences, ConvertPageDependencyAndNaming)
{
    // With deletion on, the list box starts disabled and the bin box enabled; clearing deletion
    // swaps the two.
    PREFERENCES pref;
    pref.DeleteSourceFile = 1;
    pref.RemoveFromList = 1;
    pref.DelToRecyclebin = 0;
    RunSheet(pref, [](CPreferenceSheet& sheet) {
        // Convert has to be shown before its controls can be read or clicked.
        sheet.SetActivePage(1);
        const QWidget* page = &sheet.m_pageConvert;
        EXPECT_EQ(Button(page, IDC_PREF_SOURCE_NAME)->text().toStdString(),
                  "Use source file name as converted file name");
        EXPECT_TRUE(Button(page, IDC_PREF_SOURCE_NAME)->isChecked());
        EXPECT_FALSE(Button(page, IDC_PREF_RENAME_RULE)->isChecked());
        EXPECT_FALSE(Button(page, IDC_PREF_REMOVE_FROM_LIST)->isEnabled());
        EXPECT_TRUE(Button(page, IDC_PREF_RECYCLE_BIN)->isEnabled());

        // Only the bin box: Apply comes on.
        EXPECT_FALSE(ApplyEnabled(sheet));
        // Has to come before deletion is cleared, because a click on a disabled button does
        // nothing.
        Button(page, IDC_PREF_RECYCLE_BIN)->click();
        EXPECT_TRUE(ApplyEnabled(sheet));

        Button(page, IDC_PREF_DELETE_SOURCE)->click();
        EXPECT_TRUE(Button(page, IDC_PREF_REMOVE_FROM_LIST)->isEnabled());
        EXPECT_FALSE(Button(page, IDC_PREF_RECYCLE_BIN)->isEnabled());
        Button(page, IDC_PREF_RENAME_RULE)->click();
        EXPECT_FALSE(Button(page, IDC_PREF_SOURCE_NAME)->isChecked());
        QTest::mouseClick(sheet.GetDlgItem(IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(pref.DeleteSourceFile, 0);
    EXPECT_EQ(pref.RemoveFromList, 1);
    // The bin box was checked while enabled, so DelToRecyclebin went from 0 to 1, and disabling
    // the box later did not undo that.
    EXPECT_EQ(pref.DelToRecyclebin, 1);  // disabled, but its value is kept
    EXPECT_EQ(pref.UseRenameRule, 1);
    EXPECT_EQ(pref.ShowWelcome, 0);
}

// Cancel drops what was not applied; Apply takes every page shown so far at once.
TEST(Preferences, CancelKeepsOnlyWhatWasApplied)
{
    PREFERENCES pref;
    RunSheet(pref, [](CPreferenceSheet& sheet) {
        Button(&sheet.m_pageGeneral, IDC_PREF_SAVE_LIST)->click();
        QTest::keyClick(&sheet, Qt::Key_Escape);
    });
    // The default is 1 and the click would have made it 0, so 1 shows that Escape dropped the
    // change.
    EXPECT_EQ(pref.SaveList, 1);

    RunSheet(pref, [](CPreferenceSheet& sheet) {
        Button(&sheet.m_pageGeneral, IDC_PREF_ASK_BURN)->click();
        sheet.SetActivePage(1);
        Button(&sheet.m_pageConvert, IDC_PREF_RENAME_RULE)->click();
        // Convert is the active page here, yet the change on General has to be taken as well.
        QTest::mouseClick(sheet.GetDlgItem(ID_APPLY_NOW), Qt::LeftButton);
        EXPECT_FALSE(ApplyEnabled(sheet));
        // Made after Apply, so Cancel drops it: AskBeforeConverting stays 0 while AskBeforeBurn
        // keeps the applied 1.
        Button(&sheet.m_pageGeneral, IDC_PREF_ASK_CONVERT)->click();
        QTest::mouseClick(sheet.GetDlgItem(IDCANCEL), Qt::LeftButton);
    });
    EXPECT_EQ(pref.AskBeforeBurn, 1);
    EXPECT_EQ(pref.UseRenameRule, 1);
    EXPECT_EQ(pref.AskBeforeConverting, 0);
}

// Every text the preference pages, the folder search and the start-up chooser look up
// is in the English language file.
TEST(Preferences, LanguageKeysOfTheNewDialogsAreInEnglish)
{
    CFrameFixture fixture;
    // Created before the observer is installed, so lookups made while the window is built are not
    // recorded.
    fixture.Create();
    std::set<std::pair<std::string, std::string>> wanted;
    // Lets lookups from more than one thread add to the set one at a time.
    std::mutex mutex;
    SetLangLookupObserver([&](const std::string& section, const std::string& key) {
        std::lock_guard lock(mutex);
        wanted.insert({section, key});
    });
    {
        PREFERENCES pref;
        CPreferenceSheet sheet("Preference", pref, nullptr, 0);
        // Called directly instead of through DoModal, so the texts are looked up without a dialog
        // waiting for input. Activating page 1 adds the lookups of Convert, which is initialised
        // only when shown.
        sheet.OnInitDialog();
        sheet.SetActivePage(1);
        CSearchDirectory search;
        search.OnInitDialog();
        CAddFilesDlg chooser;
        chooser.OnInitDialog();
    }
    // The observer refers to the local set and mutex, so it has to be removed before they go out
    // of scope.
    SetLangLookupObserver(nullptr);
    // Two keys known to be used prove that the observer recorded something; with an empty set the
    // loop below would pass without checking anything. The spelling has to match the key the page
    // looks up.
    EXPECT_TRUE(wanted.count({"PreConvertDlg", "UseSrouceName"}));
    EXPECT_TRUE(wanted.count({"SearchDirDlg", "recursive"}));
    const std::string english = SourceDir() + "/res/lan/English.ini";
    // The "\x01" comes back only when the key is missing, so a key that is present with an empty
    // text still passes.
    for (const auto& [section, key] : wanted)
        EXPECT_NE(GetPrivateProfileString(section, key, "\x01", 2048, english), "\x01") << section << " " << key;
}
