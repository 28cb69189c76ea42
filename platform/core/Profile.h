// INI ("private profile") files with the classic semantics: names compared ignoring
// case, first match wins, blanks trimmed, one pair of surrounding quotes stripped on
// read. Writes keep every other line and land atomically, under a lock, because the
// converter and the context-menu extension write the same file.
#pragma once
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Leading decimal number with its sign; text that is not a number reads 0;
// a missing (or empty) key or file gives def.
int GetPrivateProfileInt(const std::string& section, const std::string& key, int def,
                         const std::string& file);

// The value cut to bufSize - 1 characters; def when the key or file is missing.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, size_t bufSize, const std::string& file);

// value nullptr removes the key; key nullptr removes the section. Creates the file.
// A value with blanks at an end, or inside a pair of quotes, is stored quoted so it
// reads back exactly.
// A name or value holding CR or LF is refused (false): it would inject lines.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& file);

// Replaces every line of the section by these keys, in this order, in one atomic write
// (the section is added at the end when missing). False, file untouched, when a name or
// value would break a line.
bool WritePrivateProfileSection(const char* section, const std::vector<std::pair<std::string, std::string>>& entries,
                                const std::string& file);

bool WritePrivateProfileInt(const char* section, const char* key, int value, const std::string& file);

// INI text held in memory (a file built into the program), read as the files are read.
class CProfileText {
public:
    explicit CProfileText(const std::string& text);
    // As GetPrivateProfileString.
    std::string GetString(const std::string& section, const std::string& key, const std::string& def,
                          size_t bufSize) const;

private:
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> m_values;  // lowered names
};
