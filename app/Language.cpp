/*
 * Finds the program's language files, keeps track of the current one and looks up texts in it.
 * LoadLanguageFiles fills the list and picks a default, which the Select functions can then change
 * by id, index or the user's locale. A lookup goes from the current file to English.ini in the
 * language folder and then to the built-in English. The shared state sits behind one mutex, held
 * for short accesses but not while files are read.
 */
#include "app/Language.h"

#include "platform/core/Folders.h"
#include "platform/core/Profile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>

// res/lan/English.ini, built into the program.
extern const char kBuiltInEnglishIni[];

namespace {

constexpr size_t kTextSize = 260;
constexpr int kEnglishUs = 1033;
const char* const kEnglishFile = "English.ini";

// Shared by all functions here and guarded by mutex. current is an index into list, or -1 for
// none; currentPath repeats that entry's path so a lookup needs no access to the list.
struct LanguageState {
    std::mutex mutex;
    std::string folder;  // empty: the program folder's "lan/"
    std::vector<MULTILAN_STRUCT> list;
    int current = -1;
    std::string currentPath;
    std::function<void(const std::string&, const std::string&)> observer;
};

LanguageState& State()
{
    static LanguageState s;
    return s;
}

bool EndsWithIni(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".ini";
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Caller holds the lock.
void SetCurrentLocked(LanguageState& s, int index)
{
    s.current = index;
    s.currentPath = index >= 0 && index < static_cast<int>(s.list.size()) ? s.list[index].strPath : std::string();
}

// Returns a copy, so the caller can read the file after the lock is released. The observer runs
// while the lock is held: it must not call back into functions that take it, such as GetLangText,
// because std::mutex is not recursive.
std::string CurrentPath(const std::string& section, const std::string& key)
{
    LanguageState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.observer)
        s.observer(section, key);
    return s.currentPath;
}

// The English texts the program was built with (res/lan/English.ini).
const CProfileText& BuiltInEnglish()
{
    static const CProfileText english(kBuiltInEnglishIni);
    return english;
}

// The text of the current language; missing or empty there, English.ini's of the
// language folder, then the built-in one.
std::string LookupText(const std::string& section, const std::string& key, size_t size)
{
    // With no current language the path is empty and the search starts at English.ini.
    std::string path = CurrentPath(section, key);
    std::string text = path.empty() ? std::string() : GetPrivateProfileString(section, key, "", size, path);
    if (text.empty()) {
        const std::string english = GetLanguageFolder() + kEnglishFile;
        // When English.ini is itself the current file, a second read would give the same empty
        // result.
        if (english != path)
            text = GetPrivateProfileString(section, key, "", size, english);
    }
    if (text.empty())
        text = BuiltInEnglish().GetString(section, key, "", size);
    return text;
}

struct LocaleId {
    const char* name;  // "ll" or "ll_TT"
    int id;
};

// The search tries the full name first and then the bare language. "de_AT" gives 3079, while
// "de_LU" is not listed and falls back to "de", 1031.
const LocaleId kLocaleIds[] = {
    {"en_US", 1033}, {"en_GB", 2057}, {"en_AU", 3081}, {"en_CA", 4105}, {"en", 1033},
    {"de_DE", 1031}, {"de_AT", 3079}, {"de_CH", 2055}, {"de", 1031},
    {"fr_FR", 1036}, {"fr_BE", 2060}, {"fr_CA", 3084}, {"fr_CH", 4108}, {"fr", 1036},
    {"es_ES", 3082}, {"es_MX", 2058}, {"es", 3082}, {"it", 1040}, {"pt_BR", 1046}, {"pt", 2070},
    {"nl_BE", 2067}, {"nl", 1043}, {"zh_TW", 1028}, {"zh_HK", 3076}, {"zh", 2052},
    {"ja", 1041}, {"ko", 1042}, {"ru", 1049}, {"pl", 1045}, {"cs", 1029}, {"hu", 1038},
    {"sv", 1053}, {"da", 1030}, {"fi", 1035}, {"nb", 1044}, {"no", 1044}, {"el", 1032},
    {"tr", 1055}, {"he", 1037}, {"ar", 1025}, {"th", 1054}, {"uk", 1058}, {"ro", 1048},
    {"bg", 1026}, {"hr", 1050}, {"sk", 1051}, {"sl", 1060}, {"et", 1061}, {"lv", 1062},
    {"lt", 1063}, {"vi", 1066}, {"id", 1057}, {"fa", 1065}, {"ca", 1027}, {"hi", 1081},
};

}  // namespace

void SetLanguageFolder(const std::string& folder)
{
    LanguageState& s = State();
    std::lock_guard lock(s.mutex);
    s.folder = folder;
    // The other functions append file names directly, so a stored folder has to end in "/".
    if (!s.folder.empty() && s.folder.back() != '/')
        s.folder += '/';
}

std::string GetLanguageFolder()
{
    LanguageState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.folder.empty())
        return s.folder;
    std::string program;
    GetProgramFolder(program);
    return program + "lan/";
}

// Call again after SetLanguageFolder to read the new folder. This rebuilds the list and resets the
// current language to the default, dropping an earlier selection.
void LoadLanguageFiles()
{
    std::string folder = GetLanguageFolder();
    // Name order, so the default does not depend on the order of the directory.
    std::vector<std::string> names;
    // A folder that can't be opened leaves the list empty and the current index at -1.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && EndsWithIni(name) && IsRegularFile(folder + name))
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());

    std::vector<MULTILAN_STRUCT> list;
    int current = 1;
    for (const std::string& name : names) {
        MULTILAN_STRUCT lan;
        lan.strPath = folder + name;
        lan.nId = GetPrivateProfileInt("Lan", "Id", -1, lan.strPath);
        lan.strName = GetPrivateProfileString("Lan", "Name", "", kTextSize, lan.strPath);
        // A file without an id or a name can't be offered as a language. It takes no place in the
        // list, so indexes count accepted files only.
        if (lan.nId == -1 || lan.strName.empty())
            continue;
        // The size before the push is the index this entry will get. With German, English and
        // French accepted in that order, English sets current to 1. If several files carry this
        // id, the last one wins.
        if (lan.nId == kEnglishUs)
            current = static_cast<int>(list.size());
        list.push_back(lan);
    }
    // Without an English file the second one is the default; with only one, that one.
    if (current >= static_cast<int>(list.size()))
        current = list.empty() ? -1 : 0;

    // Locks only now: GetLanguageFolder above takes the same mutex, and other threads can go on
    // using the old list while the files are read.
    LanguageState& s = State();
    std::lock_guard lock(s.mutex);
    // The list has to be in place first, because SetCurrentLocked takes the path from it.
    s.list = std::move(list);
    SetCurrentLocked(s, current);
}

std::vector<MULTILAN_STRUCT> GetLanguageList()
{
    LanguageState& s = State();
    std::lock_guard lock(s.mutex);
    return s.list;
}

int GetCurrentLanguageIndex()
{
    LanguageState& s = State();
    std::lock_guard lock(s.mutex);
    return s.current;
}

// Picks the first entry with this id. An unknown id returns false and leaves the current language
// unchanged.
bool SelectLanguageById(int id)
{
    LanguageState& s = State();
    std::lock_guard lock(s.mutex);
    for (size_t i = 0; i < s.list.size(); ++i) {
        if (s.list[i].nId == id) {
            SetCurrentLocked(s, static_cast<int>(i));
            return true;
        }
    }
    return false;
}

bool SelectUserDefaultLanguage() { return SelectLanguageById(GetUserDefaultLangID()); }

bool SelectLanguageByIndex(int index)
{
    LanguageState& s = State();
    std::lock_guard lock(s.mutex);
    if (index < 0 || index >= static_cast<int>(s.list.size()))
        return false;
    SetCurrentLocked(s, index);
    return true;
}

int GetCurrentLanguageIdInt()
{
    LanguageState& s = State();
    std::lock_guard lock(s.mutex);
    return s.current >= 0 && s.current < static_cast<int>(s.list.size()) ? s.list[s.current].nId : -1;
}

int GetUserDefaultLangID()
{
    std::string locale;
    // The first variable that is set and not empty decides, even if its locale turns out to be
    // unknown.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    // "ll_TT.charset@modifier"
    locale = locale.substr(0, locale.find_first_of(".@"));
    // "de_DE.UTF-8" has become "de_DE" by now and gives "de" here; a name without "_" stays whole.
    std::string language = locale.substr(0, locale.find('_'));
    for (const LocaleId& l : kLocaleIds)
        if (locale == l.name)
            return l.id;
    for (const LocaleId& l : kLocaleIds)
        if (language == l.name)
            return l.id;
    return kEnglishUs;  // "C", "POSIX" and unknown locales
}

std::string GetLangText(const std::string& section, const std::string& key)
{
    std::string text = LookupText(section, key, kTextSize);
    // Turns a written backslash and "n" into a space and a line break. Two characters replace two,
    // so the length stays the same and the index remains valid. Writing i + 1 on the left keeps an
    // empty text from underflowing.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\\' && text[i + 1] == 'n') {
            text[i] = ' ';
            text[i + 1] = '\n';
        }
    }
    return text;
}

std::string GetLangString(int n) { return GetLangText("String", "S" + std::to_string(n)); }

// Unlike GetLangText, leaves a written "\n" as it stands and lets the caller set the size limit.
std::string GetLangProfileString(const std::string& section, const std::string& key, size_t size)
{
    return LookupText(section, key, size);
}

// Replaces the previous observer; an empty function turns the reporting off. It is told of each
// lookup's section and key before the text is searched.
void SetLangLookupObserver(std::function<void(const std::string&, const std::string&)> observer)
{
    LanguageState& s = State();
    std::lock_guard lock(s.mutex);
    s.observer = std::move(observer);
}
