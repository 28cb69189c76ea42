// Picks one of several CD drives for ripping, burning or blanking. A drive is its
// device path; each line shows the path, the disc's volume label and the drive's maker
// and model.
#pragma once
#include "app/framework/Dialog.h"

#include <string>
#include <vector>

class QComboBox;

constexpr int IDD_CHOOSE_CD_DRIVE = 172;
constexpr int IDC_CD_DRIVE_COMBO = 1074;
constexpr int IDC_CD_DRIVE_LABEL = 1091;

class CChooseCDDriveDlg : public CDialog {
public:
    explicit CChooseCDDriveDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;

    // One combo line of a drive.
    static std::string DriveLine(const std::string& devicePath);

    std::string m_strDrive;  // the chosen device path, set by OK
    int m_nMode = 0;         // 0 rip, 1 burn, 2 blank: picks the caption

private:
    QComboBox* m_comboDrive;
    std::vector<std::string> m_drives;  // the device path of each combo line
};
