/*
 * Builds the dialog with English texts, then lists the drives and puts in the language file's
 * texts when it opens. Combo position and m_drives index are the same number, and OK uses this to
 * set m_strDrive. The caller sets m_nMode before DoModal and reads m_strDrive afterwards.
 */
#include "app/cd/ChooseCDDriveDlg.h"

#include "app/Language.h"
#include "platform/core/TextFormat.h"
#include "platform/scsi/CdDriveList.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CChooseCDDriveDlg::CChooseCDDriveDlg(QWidget* parent) : CDialog(parent)
{
    setWindowTitle("Rip CD ...");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("Choose CD Drive", this);
    SetCtrlId(label, IDC_CD_DRIVE_LABEL);
    layout->addWidget(label);
    m_comboDrive = new QComboBox(this);
    m_comboDrive->setMinimumWidth(360);
    m_comboDrive->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    SetCtrlId(m_comboDrive, IDC_CD_DRIVE_COMBO);
    layout->addWidget(m_comboDrive);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (const auto& [id, text] : {std::pair{IDOK, "OK"}, std::pair{IDCANCEL, "Cancel"}}) {
        auto* button = new QPushButton(text, this);
        SetCtrlId(button, id);
        button->setDefault(id == IDOK);
        // id = id copies the value into the lambda, since the binding ends with the loop while the
        // click comes later.
        connect(button, &QPushButton::clicked, this, [this, id = id] { id == IDOK ? OnOK() : OnCancel(); });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
}

// An empty vendor adds no blank: path /dev/sr0, label DISC, vendor V and product P give
// /dev/sr0:[DISC:V P], and without the vendor /dev/sr0:[DISC:P].
std::string CChooseCDDriveDlg::DriveLine(const std::string& devicePath)
{
    CdDriveInfo info;
    QueryCdDrive(devicePath, info);
    std::string model = info.vendor;
    if (!info.product.empty())
        model += (model.empty() ? "" : " ") + info.product;
    return FormatText("%s:[%s:%s]", devicePath, info.volumeLabel, model);
}

bool CChooseCDDriveDlg::OnInitDialog()
{
    m_drives = ListCdDrives();
    for (const std::string& drive : m_drives)
        m_comboDrive->addItem(QString::fromStdString(DriveLine(drive)));
    m_comboDrive->setCurrentIndex(m_drives.empty() ? -1 : 0);
    static const char* const captions[] = {"ripcd", "burncd", "blankcd"};
    // A mode outside 0 to 2 falls back to the rip caption. The section spelling must match the
    // language files.
    setWindowTitle(QString::fromStdString(GetLangText("ChooseCDDirveDlg", captions[m_nMode >= 0 && m_nMode <= 2 ? m_nMode : 0])));
    SetDlgItemText(IDC_CD_DRIVE_LABEL, GetLangText("ChooseCDDirveDlg", "Text"));
    SetDlgItemText(IDOK, GetLangText("Dialog", "OK"));
    SetDlgItemText(IDCANCEL, GetLangText("Dialog", "Cancel"));
    return true;
}

void CChooseCDDriveDlg::OnOK()
{
    // With no drive listed the index is -1 and m_strDrive keeps its value, empty at first, which
    // ChooseCDDrive treats like Cancel.
    const int index = m_comboDrive->currentIndex();
    if (index >= 0 && index < static_cast<int>(m_drives.size()))
        m_strDrive = m_drives[static_cast<std::size_t>(index)];
    EndDialog(IDOK);
}
