// The target bar above the list: bit rate, target type and target folder of a
// conversion. Folder entry 0 stands for each source file's own folder; entries 1 and
// up are remembered folders, at most nine.
#pragma once
#include "app/frame/TargetCombos.h"

#include <QWidget>

#include <string>

class QComboBox;
class QLabel;
class QToolButton;

class CDlgBar : public QWidget {
public:
    explicit CDlgBar(QWidget* parent = nullptr);

    QComboBox* m_cbBitrate;
    QComboBox* m_cbTargetType;
    QComboBox* m_cbTargetDir;

    TARGET_COMBOS Combos() const { return {m_cbBitrate, m_cbTargetType, m_cbTargetDir}; }

    // The target file of a source: its folder or the chosen one, its title or (with
    // the rename rule, or for a track of a CUE-split image) the display name, and the
    // target type's extension.
    // ownName: the item needs a name of its own (a track of a CUE image, which shares its
    // file with the other tracks), so displayName is used whatever the rule says.
    void BuildTargetPath(const std::string& source, std::string& target, const std::string& displayName,
                         bool ownName = false) const;
    // Type code of the chosen target type; 0 (wav) when the text names no type.
    int GetTargetType() const;
    int GetBitrate() const;  // kbit/s
    // 0 for the source's folder, else a remembered folder.
    int GetTargetDirSelection() const;

    // Hides the bit rate and its label for targets that have none (wav, ape).
    void OnTargetTypeChange();
    // Asks for a folder and selects it, adding it when new; the oldest goes beyond nine.
    void OnBrowse();
    // Tool tips and labels from section "DlgBar"; entry 0 of the folders from S24.
    void ApplyLanguage();
    // Gives the focus to the first control shown (the bit rate, or the type without it).
    void FocusFirstControl();
    // The tip of control 1000, 1001 or 1018 as shown (at most 79 characters).
    std::string GetTip(int ctrlId) const;

private:
    void ShowTips();

    QLabel* m_stcConvertTo;
    QLabel* m_stcKbps;
    QLabel* m_stcToDirectory;
    QToolButton* m_btnBrowse;
    std::string m_tips[3];
};
