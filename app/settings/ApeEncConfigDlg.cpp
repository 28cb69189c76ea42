/*
 * Lets the user pick one of five compression levels and stores the pick in g_nApeLevel. The
 * constructor builds the controls with English texts; OnInitDialog then fills the list, selects
 * the stored level and lays the language's texts over the English ones. OnOK turns the selected
 * index back into a level.
 */
#include "app/settings/ApeEncConfigDlg.h"

#include "app/settings/EncConfigControls.h"
#include "app/Language.h"
#include "app/Resource.h"
#include "audio/ApeMusic.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr const char* kSection = "ApeEncDlg";
constexpr const char* kLevelNames[] = {"Fast", "Normal", "High", "Extra High", "Insane"};
constexpr int kLevelStep = 1000;  // entry i stands for level (i + 1) * 1000
// Must equal the number of names above, since it bounds both the level accepted at opening and the
// index accepted on OK.
constexpr int kLevelCount = 5;

}  // namespace

CApeEncConfigDlg::CApeEncConfigDlg(QWidget* parent) : CDialog(parent)
{
    setWindowTitle("APE Encoding Configuration ...");
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel("Compress Level", this);
    SetCtrlId(label, IDC_APE_LEVEL_LABEL);
    m_cbLevel = new QComboBox(this);
    SetCtrlId(m_cbLevel, IDC_APE_LEVEL);
    row->addWidget(label);
    row->addWidget(m_cbLevel, 1);
    layout->addLayout(row);
    AddOkCancelButtons(this, layout);
}

bool CApeEncConfigDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    for (const char* name : kLevelNames)
        m_cbLevel->addItem(name);
    int index = -1;  // a level between or outside the steps selects nothing
    // Level 3000 gives index 2, "High"; 2500 fails the remainder test, 0 the lower bound and 6000
    // the upper one.
    if (g_nApeLevel % kLevelStep == 0 && g_nApeLevel / kLevelStep >= 1 && g_nApeLevel / kLevelStep <= kLevelCount)
        index = g_nApeLevel / kLevelStep - 1;
    m_cbLevel->setCurrentIndex(index);

    SetLangItemText(*this, IDC_APE_LEVEL_LABEL, kSection, "compresslevel");
    std::string caption = GetLangText(kSection, "caption");
    if (!caption.empty())
        setWindowTitle(QString::fromStdString(caption));
    SetOkCancelLangTexts(*this);
    return true;
}

void CApeEncConfigDlg::OnOK()
{
    int index = m_cbLevel->currentIndex();
    // Without a selection the index is -1 and the stored level survives OK.
    if (index >= 0 && index < kLevelCount)
        g_nApeLevel = (index + 1) * kLevelStep;
    EndDialog(IDOK);
}
