// The three target choices that the converter's target bar and the context menu's
// convert dialog both show (bit rate, target type, target folder) and their keys in
// section [DlgBar] of converter.ini. Folder entry 0 stands for each source's own
// folder; entries 1 and up are remembered folders, at most nine.
#pragma once
#include <string>

class QComboBox;

struct TARGET_COMBOS {
    QComboBox* pBitrate;
    QComboBox* pType;
    QComboBox* pFolder;
};

// Fills the combos from BitrateTable, TargetTypeList and the remembered folders, and
// selects what [DlgBar] holds; a missing or unusable index selects the default
// (128 kbit/s, defaultType, entry 0). sameAsSource is the text of folder entry 0.
void LoadTargetCombos(const TARGET_COMBOS& combos, const std::string& ini, int defaultType,
                      const std::string& sameAsSource);
// Writes the five [DlgBar] keys from the combos; a combo without selection writes -1.
void SaveTargetCombos(const TARGET_COMBOS& combos, const std::string& ini);
// Selects the folder, appending it when it is new; beyond nine folders the oldest goes.
void AddTargetFolder(QComboBox* folder, const std::string& path);
// The folder of entry index as its bytes (a name that is not UTF-8 is kept as it is).
std::string TargetFolderAt(const QComboBox* folder, int index);
// wav and ape targets take no bit rate.
bool TargetTypeHasBitrate(const QComboBox* type);
