// CConvertDlg: the context menu's convert dialog, the twin of the converter's target
// bar. OK stores the chosen target type, bit rate and folder in section [DlgBar] of
// converter.ini, where the converter started next reads them; Cancel stores nothing.
#pragma once
#include "app/frame/TargetCombos.h"

#include <QDialog>

#include <string>

class QComboBox;
class QLabel;
class QPushButton;

class CConvertDlg : public QDialog {
public:
    // ini: the settings file; empty means the converter's own converter.ini.
    explicit CConvertDlg(const std::string& ini = std::string(), QWidget* parent = nullptr);

    QComboBox* m_cbTargetType;  // 201
    QComboBox* m_cbBitrate;     // 202
    QLabel* m_stcBitrate;       // 207
    QComboBox* m_cbTargetDir;   // 206
    QPushButton* m_btnBrowse;   // 205
    std::string m_strIniPath;

    void OnBrowse();
    void UpdateBitrateVisibility();
    void accept() override;  // OnOK

protected:
    // The folder picker; false when the user cancels.
    virtual bool BrowseForFolder(std::string& folder);

private:
    void OnInitDialog();
    TARGET_COMBOS Combos() const { return {m_cbBitrate, m_cbTargetType, m_cbTargetDir}; }
};
