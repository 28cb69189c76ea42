// The target bar above the list: bit rate, target type and target folder.
#pragma once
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

    // Hides the bit rate and its label for targets that have none (wav, ape).
    void OnTargetTypeChange();
    // Tool tips and labels from section "DlgBar"; entry 0 of the folders from S24.
    void ApplyLanguage();
    std::string GetTip(int ctrlId) const;

private:
    QLabel* m_stcConvertTo;
    QLabel* m_stcKbps;
    QLabel* m_stcToDirectory;
    QToolButton* m_btnBrowse;
    std::string m_tips[3];
};
