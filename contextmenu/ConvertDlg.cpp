/*
 * Lets the user choose target type, bit rate and folder before a conversion and keeps the choice
 * in an ini file. The constructor builds the widgets, connects them, and then has OnInitDialog
 * settle the ini path and fill the boxes from it. A change of type shows or hides the bit rate,
 * and the browse button adds a folder to the target box. Only accept writes the settings back, to
 * the same path they were loaded from.
 */
#include "contextmenu/ConvertDlg.h"

#include "platform/core/Folders.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kDefaultTargetType = 2;  // wma
const char* const kSameAsSource = "[Same as source file]";
}  // namespace

CConvertDlg::CConvertDlg(const std::string& ini, QWidget* parent) : QDialog(parent), m_strIniPath(ini)
{
    setWindowTitle("Convert by Tunemill MP3 WMA M4A Converter");
    auto* grid = new QGridLayout;
    m_cbTargetType = new QComboBox(this);
    m_stcBitrate = new QLabel("Bit rate", this);
    m_cbBitrate = new QComboBox(this);
    m_cbTargetDir = new QComboBox(this);
    m_btnBrowse = new QPushButton(this);
    m_btnBrowse->setIcon(QIcon(":/toolbar/browse.png"));
    m_btnBrowse->setToolTip("..");
    m_btnBrowse->setFixedWidth(m_btnBrowse->sizeHint().height());
    // The width follows a fixed count of characters rather than the entries, so a long folder path
    // does not stretch the dialog.
    m_cbTargetDir->setMinimumContentsLength(28);
    m_cbTargetDir->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    grid->addWidget(new QLabel("Convert to ", this), 0, 0);
    grid->addWidget(m_cbTargetType, 0, 1);
    auto* rate = new QHBoxLayout;
    rate->addWidget(m_stcBitrate);
    rate->addWidget(m_cbBitrate);
    rate->addStretch(1);
    grid->addLayout(rate, 0, 2, 1, 2);
    grid->addWidget(new QLabel("Directory", this), 1, 0);
    grid->addWidget(m_cbTargetDir, 1, 1, 1, 2);
    grid->addWidget(m_btnBrowse, 1, 3);
    grid->setColumnStretch(2, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    // The dialog keeps to its size hint, so it resizes itself when the bit rate widgets are hidden
    // or shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(buttons, &QDialogButtonBox::accepted, this, &CConvertDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CConvertDlg::reject);
    connect(m_btnBrowse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(m_cbTargetType, &QComboBox::currentIndexChanged, this, [this] { UpdateBitrateVisibility(); });
    // Comes last because it fills the boxes created above and may already set off the type box's
    // handler.
    OnInitDialog();
}

void CConvertDlg::OnInitDialog()
{
    if (m_strIniPath.empty()) {
        std::string folder;
        GetDataFolder(folder);
        m_strIniPath = folder + "converter.ini";
    }
    LoadTargetCombos(Combos(), m_strIniPath, kDefaultTargetType, kSameAsSource);
    // Called directly as well, since loading raises no change signal when the index stays as it
    // was.
    UpdateBitrateVisibility();
}

void CConvertDlg::UpdateBitrateVisibility()
{
    bool shown = TargetTypeHasBitrate(m_cbTargetType);
    m_cbBitrate->setVisible(shown);
    m_stcBitrate->setVisible(shown);
}

void CConvertDlg::OnBrowse()
{
    std::string folder;
    if (BrowseForFolder(folder) && !folder.empty())
        AddTargetFolder(m_cbTargetDir, folder);
}

bool CConvertDlg::BrowseForFolder(std::string& folder)
{
    QString chosen = QFileDialog::getExistingDirectory(this, "Browse Dir");
    folder = chosen.toStdString();
    return !chosen.isEmpty();
}

void CConvertDlg::accept()
{
    // Saved before the dialog closes, so the settings are already stored when the caller sees it
    // accepted.
    SaveTargetCombos(Combos(), m_strIniPath);
    QDialog::accept();
}
