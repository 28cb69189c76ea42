/*
 * Fills the bitrate, file type and folder combos from an INI file and writes them back. Bitrate
 * and type are stored as list positions, not as values, so reordering either list changes what an
 * existing file means. Folder entry 0 is the same-as-source choice and is not stored as a path;
 * the remembered folders follow it, up to a fixed limit.
 */
#include "app/TargetCombos.h"

#include "audio/MusicStruct.h"
#include "platform/core/Profile.h"

#include <QComboBox>

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr size_t kStringSize = 2048;
constexpr int kDefaultBitrateIndex = 7;  // 128
constexpr int kMaxFolderEntries = 10;    // entry 0 and nine folders

// A remembered folder without its text falls back to the user's home folder.
std::string HomeFolder()
{
    // HOME wins, then the user's password entry, then "/". The result ends in a slash: "/home/me"
    // becomes "/home/me/".
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : "/";
    }
    std::string folder = home;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// An index the combo holds, or the fallback.
int ValidIndex(const QComboBox* combo, int index, int fallback)
{
    return index >= 0 && index < combo->count() ? index : fallback;
}

}  // namespace

// Each combo is filled before its stored position is checked, because ValidIndex compares with the
// item count. The fallback is used unchecked, so defaultType must be a real position in the type
// list.
void LoadTargetCombos(const TARGET_COMBOS& c, const std::string& ini, int defaultType, const std::string& sameAsSource)
{
    for (int rate : BitrateTable)
        c.pBitrate->addItem(QString::number(rate));
    int sel = GetPrivateProfileInt("DlgBar", "Bitrate", kDefaultBitrateIndex, ini);
    c.pBitrate->setCurrentIndex(ValidIndex(c.pBitrate, sel, kDefaultBitrateIndex));

    for (const std::string& ext : TargetTypeList())
        c.pType->addItem(QString::fromStdString(ext));
    sel = GetPrivateProfileInt("DlgBar", "TargetType", defaultType, ini);
    c.pType->setCurrentIndex(ValidIndex(c.pType, sel, defaultType));

    c.pFolder->addItem(QString::fromStdString(sameAsSource));
    // A missing count gives -1 and no folders. A large one is cut to 9: a stored 15 reads keys 0
    // to 8.
    int count = std::min(GetPrivateProfileInt("DlgBar", "TargetPathListCount", -1, ini), kMaxFolderEntries - 1);
    for (int i = 0; i < count; ++i) {
        std::string key = "TargetPathList" + std::to_string(i);
        c.pFolder->addItem(QString::fromStdString(GetPrivateProfileString("DlgBar", key, HomeFolder(), kStringSize, ini)));
    }
    sel = GetPrivateProfileInt("DlgBar", "TargetPathListSelect", 0, ini);
    c.pFolder->setCurrentIndex(ValidIndex(c.pFolder, sel, 0));
}

void SaveTargetCombos(const TARGET_COMBOS& c, const std::string& ini)
{
    WritePrivateProfileInt("DlgBar", "Bitrate", c.pBitrate->currentIndex(), ini);
    WritePrivateProfileInt("DlgBar", "TargetType", c.pType->currentIndex(), ini);
    // Entry 0 is left out, so entry k goes to key k - 1: three entries give count 2 and keys 0 and
    // 1.
    WritePrivateProfileInt("DlgBar", "TargetPathListCount", c.pFolder->count() - 1, ini);
    for (int k = 1; k < c.pFolder->count(); ++k) {
        std::string key = "TargetPathList" + std::to_string(k - 1);
        WritePrivateProfileString("DlgBar", key.c_str(), c.pFolder->itemText(k).toStdString().c_str(), ini);
    }
    WritePrivateProfileInt("DlgBar", "TargetPathListSelect", c.pFolder->currentIndex(), ini);
}

void AddTargetFolder(QComboBox* folder, const std::string& path)
{
    // Folder names differ by case on this system, so only the same text is the same folder.
    QString text = QString::fromStdString(path);
    int found = folder->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Position 0 is the same-as-source entry and -1 means not found; both lead to a new entry.
    if (found > 0) {
        folder->setCurrentIndex(found);
        return;
    }
    folder->addItem(text);
    folder->setCurrentIndex(folder->count() - 1);
    // An eleventh entry pushes out the folder at position 1, never entry 0. Qt keeps the new
    // folder selected while its position moves from 10 to 9.
    if (folder->count() > kMaxFolderEntries)
        folder->removeItem(1);
}

// Any type other than these two, even an empty selection, counts as having a bitrate.
bool TargetTypeHasBitrate(const QComboBox* type)
{
    QString text = type->currentText().toLower();
    return text != "wav" && text != "ape";
}
