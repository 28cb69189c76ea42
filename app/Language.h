// Language files: the INI files in the program's "lan" folder, the list of available
// languages, the current one, and the text lookup every part of the program uses.
// Lookups are safe from any thread.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct MULTILAN_STRUCT {
    int nId = -1;          // [Lan] Id, a numeric language id such as 1033 (US English)
    std::string strName;   // [Lan] Name, shown in the Language menu
    std::string strPath;   // full path of the file
};

// Where the language files are; the program folder's "lan/" unless set.
void SetLanguageFolder(const std::string& folder);
std::string GetLanguageFolder();

// Scans the folder (files in name order) and chooses the default language.
void LoadLanguageFiles();
std::vector<MULTILAN_STRUCT> GetLanguageList();
int GetCurrentLanguageIndex();  // -1 when there is no usable language file
bool SelectLanguageById(int id);
bool SelectUserDefaultLanguage();
bool SelectLanguageByIndex(int index);
int GetCurrentLanguageIdInt();  // -1 without a language
// The user's language as such a numeric id (1033 for US English), from the locale settings.
int GetUserDefaultLangID();

// The text of (section, key), at most 259 characters; "\n" in the file becomes a
// blank and a line feed. A text missing or empty in the current language comes from
// English.ini of the language folder, then from the English built into the program;
// empty when none has it.
std::string GetLangText(const std::string& section, const std::string& key);
// Message n of section "String" (key "S" + n).
std::string GetLangString(int n);
// The raw text, without escape processing, at most size - 1 characters; missing texts
// fall back to English as GetLangText's do.
std::string GetLangProfileString(const std::string& section, const std::string& key, size_t size = 260);

// Sees every (section, key) looked up; tests use it to check the language files.
void SetLangLookupObserver(std::function<void(const std::string&, const std::string&)> observer);
