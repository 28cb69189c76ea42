#include "app/frame/TargetCombos.h"

#include "audio/MusicStruct.h"
#include "platform/core/Profile.h"

#include <QByteArray>
#include <QComboBox>
#include <QVariant>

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

// A folder entry shows its name as text (lossy where the name is not UTF-8) and keeps
// its bytes beside, so the folder is used exactly as it is named.
void AddFolderItem(QComboBox* folder, const std::string& path)
{
    folder->addItem(QString::fromStdString(path), QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

// An index the combo holds, or the fallback.
int ValidIndex(const QComboBox* combo, int index, int fallback)
{
    return index >= 0 && index < combo->count() ? index : fallback;
}

}  // namespace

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
    int count = std::min(GetPrivateProfileInt("DlgBar", "TargetPathListCount", -1, ini), kMaxFolderEntries - 1);
    for (int i = 0; i < count; ++i) {
        std::string key = "TargetPathList" + std::to_string(i);
        AddFolderItem(c.pFolder, GetPrivateProfileString("DlgBar", key, HomeFolder(), kStringSize, ini));
    }
    sel = GetPrivateProfileInt("DlgBar", "TargetPathListSelect", 0, ini);
    c.pFolder->setCurrentIndex(ValidIndex(c.pFolder, sel, 0));
}

void SaveTargetCombos(const TARGET_COMBOS& c, const std::string& ini)
{
    WritePrivateProfileInt("DlgBar", "Bitrate", c.pBitrate->currentIndex(), ini);
    WritePrivateProfileInt("DlgBar", "TargetType", c.pType->currentIndex(), ini);
    WritePrivateProfileInt("DlgBar", "TargetPathListCount", c.pFolder->count() - 1, ini);
    for (int k = 1; k < c.pFolder->count(); ++k) {
        std::string key = "TargetPathList" + std::to_string(k - 1);
        WritePrivateProfileString("DlgBar", key.c_str(), TargetFolderAt(c.pFolder, k).c_str(), ini);
    }
    WritePrivateProfileInt("DlgBar", "TargetPathListSelect", c.pFolder->currentIndex(), ini);
}

std::string TargetFolderAt(const QComboBox* folder, int index)
{
    const QVariant bytes = folder->itemData(index);
    if (bytes.typeId() == QMetaType::QByteArray)
        return bytes.toByteArray().toStdString();
    return folder->itemText(index).toStdString();
}

void AddTargetFolder(QComboBox* folder, const std::string& path)
{
    // Folder names differ by case on this system, so only the same bytes are the same folder.
    for (int k = 1; k < folder->count(); ++k) {
        if (TargetFolderAt(folder, k) == path) {
            folder->setCurrentIndex(k);
            return;
        }
    }
    AddFolderItem(folder, path);
    folder->setCurrentIndex(folder->count() - 1);
    if (folder->count() > kMaxFolderEntries)
        folder->removeItem(1);
}

bool TargetTypeHasBitrate(const QComboBox* type)
{
    QString text = type->currentText().toLower();
    return text != "wav" && text != "ape";
}
