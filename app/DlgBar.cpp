/*
 * Builds the row of controls that choose bit rate, target type and target folder, and keeps it in
 * step with the chosen type and the language. The constructor sets English texts, which
 * ApplyLanguage later replaces. A change of target type runs OnTargetTypeChange, which shows or
 * hides the bit rate. The tips are kept in m_tips as well as on the controls, so GetTip can return
 * them by control id.
 */
#include "app/DlgBar.h"

#include "app/Language.h"
#include "app/Resource.h"
#include "app/framework/Dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

CDlgBar::CDlgBar(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(4);
    m_stcConvertTo = new QLabel("Convert to:", this);
    m_cbBitrate = new QComboBox(this);
    m_stcKbps = new QLabel("kbps", this);
    m_cbTargetType = new QComboBox(this);
    m_stcToDirectory = new QLabel("to Directory", this);
    m_cbTargetDir = new QComboBox(this);
    m_btnBrowse = new QToolButton(this);
    m_btnBrowse->setText("..");
    m_btnBrowse->setIcon(QIcon(":/toolbar/browse.png"));
    m_btnBrowse->setAutoRaise(true);
    m_cbTargetDir->setMinimumContentsLength(16);
    // Sizes the box by the 16 characters set above rather than by its longest entry, so a long
    // folder path can't widen the bar; the expanding policy then gives it the spare width.
    m_cbTargetDir->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cbTargetDir->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    SetCtrlId(m_stcConvertTo, IDC_CONVERT_TO);
    SetCtrlId(m_cbBitrate, IDC_BITRATE);
    SetCtrlId(m_stcKbps, IDC_KBPS);
    SetCtrlId(m_cbTargetType, IDC_TARGET_TYPE);
    SetCtrlId(m_stcToDirectory, IDC_TO_DIRECTORY);
    SetCtrlId(m_cbTargetDir, IDC_TARGET_DIR);
    SetCtrlId(m_btnBrowse, IDC_BROWSE);

    for (QWidget* w : std::initializer_list<QWidget*>{m_stcConvertTo, m_cbBitrate, m_stcKbps, m_cbTargetType,
                                                       m_stcToDirectory, m_cbTargetDir, m_btnBrowse})
        layout->addWidget(w);

    m_tips[0] = "Target bitrate for converting.";
    m_tips[1] = "Target music type for converting.";
    m_tips[2] = "Target directory for converting.";
    m_cbBitrate->setToolTip(QString::fromStdString(m_tips[0]));
    m_cbTargetType->setToolTip(QString::fromStdString(m_tips[1]));
    m_cbTargetDir->setToolTip(QString::fromStdString(m_tips[2]));

    // The signal also comes when code changes the index. The box is still empty here, so the first
    // type added moves the index from -1 to 0 and sets the bit rate's visibility.
    connect(m_cbTargetType, &QComboBox::currentIndexChanged, this, [this] { OnTargetTypeChange(); });
}

void CDlgBar::OnTargetTypeChange()
{
    // Compares in lower case, so "WAV" and "wav" both hide the bit rate. Other texts, including
    // that of an empty box, show it.
    QString type = m_cbTargetType->currentText().toLower();
    bool noBitrate = type == "wav" || type == "ape";
    m_cbBitrate->setVisible(!noBitrate);
    m_stcKbps->setVisible(!noBitrate);
}

void CDlgBar::ApplyLanguage()
{
    // Same order as m_tips and GetTip; the position is also the key in the language file, "0" to
    // "2".
    QComboBox* combos[3] = {m_cbBitrate, m_cbTargetType, m_cbTargetDir};
    for (int i = 0; i < 3; ++i) {
        m_tips[i] = GetLangProfileString("DlgBar", std::to_string(i));
        combos[i]->setToolTip(QString::fromStdString(m_tips[i]));
    }
    m_stcConvertTo->setText(QString::fromStdString(GetLangText("DlgBar", "S1")));
    m_stcToDirectory->setText(QString::fromStdString(GetLangText("DlgBar", "S2")));
    // Only entry 0 is a translated text; later entries keep theirs. An empty box has no entry to
    // rename.
    if (m_cbTargetDir->count() > 0) {
        int sel = m_cbTargetDir->currentIndex();
        m_cbTargetDir->setItemText(0, QString::fromStdString(GetLangString(24)));
        m_cbTargetDir->setCurrentIndex(sel);
    }
}

std::string CDlgBar::GetTip(int ctrlId) const
{
    switch (ctrlId) {
    case IDC_BITRATE: return m_tips[0];
    case IDC_TARGET_TYPE: return m_tips[1];
    case IDC_TARGET_DIR: return m_tips[2];
    default: return std::string();
    }
}
