/*
 * Exercises the language module through real ini files in temporary folders: which language a scan
 * picks, how lookups cut, unescape and fall back, and how LANG becomes a language id. The folder
 * setting and the chosen language are state shared by the whole process, so a test sets the
 * folder, writes its files and only then calls LoadLanguageFiles before it looks anything up. The
 * last test turns to the program itself and checks the shipped English.ini against the keys found
 * in the sources and those seen by a lookup observer.
 */
#include "app/Language.h"
#include "app/frame/AboutDlg.h"
#include "app/convert/FileExistDlg.h"
#include "app/Resource.h"
#include "platform/core/Profile.h"
#include "tests/app/AppTestSupport.h"

#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace {

void WriteLanguage(const std::string& path, const std::string& body)
{
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a scan can read it.
    std::ofstream(path) << body;
}

// The member dir is built before the constructor body and destroyed after the destructor body, so
// the folder setting is replaced while the directory object still exists.
struct LanguageFolder {
    CTempDir dir;
    LanguageFolder() { SetLanguageFolder(dir.Path()); }
    ~LanguageFolder() { SetLanguageFolder(""); }
    void Add(const std::string& name, int id, const std::string& langName, const std::string& more = "")
    {
        // The text in more follows the [Lan] entries directly, so it has to open with a section
        // header of its own or its keys would land in [Lan].
        WriteLanguage(dir.File(name), "[Lan]\nId=" + std::to_string(id) + "\nName=" + langName + "\n" + more);
    }
};

std::string CurrentName()
{
    int i = GetCurrentLanguageIndex();
    auto list = GetLanguageList();
    // Both ends of the range are checked, so an empty list gives "(none)" whatever index is
    // current.
    return i >= 0 && i < static_cast<int>(list.size()) ? list[i].strName : std::string("(none)");
}

}  // namespace

TEST(Language, DefaultLanguageOfAScan)
{
    struct Case {
        // Written in this order, which the first case uses: b.ini is created before a.ini, so a
        // scan in creation order would end on "English A" instead of "English B".
        std::vector<std::tuple<std::string, int, std::string>> files;
        std::string expected;
        size_t listed;
    } cases[] = {
        // Files are taken in name order; the last English one wins.
        {{{"b.ini", 1033, "English B"}, {"a.ini", 1033, "English A"}, {"c.ini", 1031, "Deutsch"}}, "English B", 3},
        // No English file: the second one.
        {{{"a.ini", 1031, "Deutsch"}, {"b.ini", 1036, "Francais"}, {"c.ini", 1040, "Italiano"}}, "Francais", 3},
        // A single file is the default, English or not.
        {{{"only.ini", 1031, "Deutsch"}}, "Deutsch", 1},
        // Files without Id or Name are not offered; other extensions are not language files.
        {{{"a.ini", -1, "NoId"}, {"b.ini", 1036, ""}, {"c.txt", 1033, "Text"}, {"d.INI", 1033, "Upper"}}, "Upper", 1},
        {{}, "(none)", 0},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps the files of the case before out of the scan.
        LanguageFolder folder;
        for (const auto& [name, id, langName] : c.files)
            folder.Add(name, id, langName);
        LoadLanguageFiles();
        EXPECT_EQ(CurrentName(), c.expected);
        EXPECT_EQ(GetLanguageList().size(), c.listed);
    }
}

TEST(Language, LookupsEscapeCutAndSelect)
{
    LanguageFolder folder;
    folder.Add("de.ini", 1031, "Deutsch", "[String]\nS1=Hallo\n");
    folder.Add("en.ini", 1033, "English",
               "[String]\nS1=Hello\nS2=a\\nb\nS3=" + std::string(300, 'x') + "\n[X]\nraw=a\\nb\n");
    LoadLanguageFiles();
    EXPECT_EQ(GetLangString(1), "Hello");
    // The file holds a backslash and an n; GetLangString turns them into a space and a line feed,
    // while GetLangProfileString below returns the same characters untouched.
    EXPECT_EQ(GetLangString(2), "a \nb");
    // S3 is 300 characters long in the file and is cut to 259.
    EXPECT_EQ(GetLangString(3).size(), 259u);
    EXPECT_EQ(GetLangProfileString("X", "raw"), "a\\nb");
    EXPECT_EQ(GetLangText("X", "missing"), "");
    EXPECT_EQ(GetCurrentLanguageIdInt(), 1033);

    EXPECT_TRUE(SelectLanguageById(1031));
    EXPECT_EQ(GetLangString(1), "Hallo");
    EXPECT_FALSE(SelectLanguageById(1049));  // no such file: no change
    EXPECT_EQ(GetCurrentLanguageIdInt(), 1031);
    // Index 1 is en.ini, because de.ini comes first in name order.
    EXPECT_TRUE(SelectLanguageByIndex(1));
    EXPECT_EQ(GetLangString(1), "Hello");

    // Lookups of several threads at once each get their own text.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Neighbouring threads ask for different texts at the same i: at i = 0 thread 0 reads
            // S1 and thread 1 reads S2. A result buffer shared between threads could therefore
            // show up as a wrong text.
            for (int i = 0; i < 200; ++i)
                wrong += GetLangString(1 + (i + t) % 2) != ((i + t) % 2 ? "a \nb" : "Hello");
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
}

// A text the chosen language lacks, or leaves empty, comes from English.ini of the
// language folder, then from the English built into the program.
TEST(Language, MissingTextsFallBackToEnglish)
{
    struct Case {
        const char* name;
        bool englishFile;  // the folder holds an English.ini of its own
        bool german;       // and a German file, which is chosen
        // In the first case S10 is empty in the German file and S9 is absent, so both come from
        // English.ini; S12 is in neither file and comes from the built-in texts, and S999 is
        // nowhere and gives an empty text.
        std::vector<std::pair<std::string, std::string>> expected;  // String key, text
    } const cases[] = {
        {"both files", true, true,
         {{"S9", "Nine from the folder %s"}, {"S10", "Ten from the folder"}, {"S11", "Elf"},
          {"S12", "Burning failed or was stopped."}, {"S999", ""}}},
        {"no English.ini", false, true,
         {{"S9", "Failed to convert %s."}, {"S10", "File: elapsed %02d:%02d:%02d, remaining %02d:%02d:%02d"},
          {"S11", "Elf"}}},
        {"English.ini only", true, false, {{"S9", "Nine from the folder %s"}, {"S12", "Burning failed or was stopped."}}},
        {"no language file", false, false, {{"S9", "Failed to convert %s."}}},
    };
    for (const Case& c : cases) {
        LanguageFolder folder;
        if (c.englishFile)
            folder.Add("English.ini", 1033, "English", "[String]\nS9=Nine from the folder %s\nS10=Ten from the folder\n");
        if (c.german)
            folder.Add("Deutsch.ini", 1031, "Deutsch", "[String]\nS10=\nS11=Elf\n");
        LoadLanguageFiles();
        // The result is ignored on purpose: without a German file the call changes nothing and the
        // default of the scan stays.
        SelectLanguageById(1031);
        for (const auto& [key, text] : c.expected)
            EXPECT_EQ(GetLangText("String", key), text) << c.name << " " << key;
    }
}

TEST(Language, UserDefaultLanguageComesFromTheLocale)
{
    const char* old = std::getenv("LANG");
    // Copied at once, since the setenv calls below may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    // An id is the primary language plus 1024 times the sublanguage: en_GB is 9 + 2 * 1024 = 2057.
    // Encoding and modifier do not count, and "C" or an unknown locale gives 1033.
    struct {
        const char* lang;
        int id;
    } cases[] = {{"de_DE.UTF-8", 1031}, {"en_GB.UTF-8", 2057}, {"fr_CA", 3084}, {"pt_PT.UTF-8@euro", 2070},
                 {"zh_TW.UTF-8", 1028}, {"C", 1033}, {"xx_YY", 1033}};
    for (const auto& c : cases) {
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(GetUserDefaultLangID(), c.id) << c.lang;
    }
    setenv("LANG", saved.c_str(), 1);
}

// Every (section, key) the program looks up must be in the English file: the lookups
// written in the code, and the ones a run of the window makes.
TEST(Language, EnglishFileHoldsEveryKeyTheProgramReads)
{
    std::set<std::pair<std::string, std::string>> wanted;
    namespace fs = std::filesystem;
    // Matches only calls whose section and key are both plain literals; the closing comma or
    // bracket rules out a key that is put together from parts. Such keys reach the set through the
    // observer.
    const std::regex textCall(R"re(GetLang(?:Text|ProfileString)\(\s*"([^"]+)"\s*,\s*"([^"]+)"\s*[,)])re");
    const std::regex stringCall(R"re(GetLangString\(\s*(\d+)\s*\))re");
    for (const auto& entry : fs::recursive_directory_iterator(SourceDir() + "/app")) {
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h")
            continue;
        std::ifstream in(entry.path());
        std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator it(code.begin(), code.end(), textCall), end; it != end; ++it)
            wanted.insert({(*it)[1], (*it)[2]});
        for (std::sregex_iterator it(code.begin(), code.end(), stringCall), end; it != end; ++it)
            wanted.insert({"String", "S" + (*it)[1].str()});
    }
    // Guards against a scan that found nothing, which would let the checks below pass with little
    // to check.
    ASSERT_GT(wanted.size(), 5u);

    std::mutex mutex;
    // Installed before the window is created, so that the lookups made while it is built are
    // recorded too. The lock keeps the set whole if lookups come from several threads.
    SetLangLookupObserver([&](const std::string& section, const std::string& key) {
        std::lock_guard lock(mutex);
        wanted.insert({section, key});
    });
    {
        CFrameFixture fixture;
        CMainFrame& frame = fixture.Create();
        fixture.Pump();
        // The menu is built only for the lookups this causes, and the caller has to delete it.
        delete frame.BuildListContextMenu();
        CAboutDlg about;
        about.OnInitDialog();
        CFileExistDlg exists;
        exists.OnInitDialog();
    }
    // The observer holds references to the local set and mutex, so it must be removed before they
    // go out of scope.
    SetLangLookupObserver(nullptr);

    const std::string english = SourceDir() + "/res/lan/English.ini";
    EXPECT_EQ(GetPrivateProfileInt("Lan", "Id", -1, english), 1033);
    int missing = 0;
    for (const auto& [section, key] : wanted) {
        // Reads the file directly, because GetLangText would hide a missing key behind the
        // built-in English. The default "\x01" is a marker that tells an absent key from a real
        // text.
        if (GetPrivateProfileString(section, key, "\x01", 2048, english) == "\x01") {
            // Does not end the test, so one run names every missing key.
            ADD_FAILURE() << "English.ini lacks [" << section << "] " << key;
            ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
    // The menus are walked by position; a sure sign the walk was seen.
    EXPECT_TRUE(wanted.count({"MainMenu", "M10"}));
    EXPECT_TRUE(wanted.count({"PopupMenu", "32854"}));
    EXPECT_TRUE(wanted.count({"ToolBar", "10"}));
}
