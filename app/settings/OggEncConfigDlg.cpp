/*
 * Lets the user set an optional upper and lower bit rate for Ogg encoding and keeps them in the
 * shared g_oggEncConfig. OnInitDialog turns the stored numbers into check states and texts,
 * DoDataExchange moves those between members and controls, and the two click handlers keep a field
 * enabled only while its box is ticked. OnOK reads the controls back and stores both limits once
 * each ticked one has parsed to a positive number. A limit that is off is stored as -1.
 */
#include "app/settings/OggEncConfigDlg.h"

#include "app/settings/EncConfigControls.h"
#include "app/Language.h"
#include "app/Resource.h"
#include "audio/OggMusic.h"
#include "platform/core/MessageOutput.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

constexpr const char* kSection = "OggCfgDlg";
constexpr int kMaxRefused = 68;
constexpr int kMinRefused = 69;

constexpr const char* kNote =
    "Although Ogg codec is natively VBR, you can still change the bitrate of streams by setting minimum and "
    "maximum usage constraints. These features should only be used when there is a requirement to limit "
    "bitrate in some way. Although the difference is usually slight, managed bitrate modes will always produce "
    "output inferior to VBR (given equal bitrate usage). Setting overly or impossibly tight bitrate management "
    "requirements can affect output quality dramatically for the worse.";

// The cast is not checked at run time, so id must name one of the two check boxes made in the
// constructor.
QCheckBox* Box(const CDialog& dlg, int id) { return static_cast<QCheckBox*>(dlg.GetDlgItem(id)); }

}  // namespace

COggEncConfigDlg::COggEncConfigDlg(QWidget* parent) : CDialog(parent)
{
    setWindowTitle("Ogg Encoding Configuration ...");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto* setMax = new QCheckBox("Set Maximum bitrate", this);
    auto* setMin = new QCheckBox("Set Minimum bitrate", this);
    auto* max = new QLineEdit(this);
    auto* min = new QLineEdit(this);
    SetCtrlId(setMax, IDC_OGG_SET_MAX);
    SetCtrlId(setMin, IDC_OGG_SET_MIN);
    SetCtrlId(max, IDC_OGG_MAX);
    SetCtrlId(min, IDC_OGG_MIN);
    grid->addWidget(setMax, 0, 0);
    grid->addWidget(max, 0, 1);
    grid->addWidget(setMin, 1, 0);
    grid->addWidget(min, 1, 1);
    layout->addLayout(grid);
    auto* note = new QPlainTextEdit(this);
    note->setReadOnly(true);
    SetCtrlId(note, IDC_OGG_NOTE);
    layout->addWidget(note);
    AddOkCancelButtons(this, layout);
    // The clicked signal comes from the user's action and not from setChecked, so filling the
    // controls from code does not run these handlers; OnInitDialog sets the enabled states itself.
    connect(setMax, &QCheckBox::clicked, this, [this] { OnCheckMax(); });
    connect(setMin, &QCheckBox::clicked, this, [this] { OnCheckMin(); });
}

void COggEncConfigDlg::DoDataExchange(bool saveAndValidate)
{
    if (saveAndValidate) {
        m_bSetMax = Box(*this, IDC_OGG_SET_MAX)->isChecked() ? 1 : 0;
        m_bSetMin = Box(*this, IDC_OGG_SET_MIN)->isChecked() ? 1 : 0;
        m_strMax = GetDlgItemText(IDC_OGG_MAX);
        m_strMin = GetDlgItemText(IDC_OGG_MIN);
    } else {
        Box(*this, IDC_OGG_SET_MAX)->setChecked(m_bSetMax != 0);
        Box(*this, IDC_OGG_SET_MIN)->setChecked(m_bSetMin != 0);
        SetDlgItemText(IDC_OGG_MAX, m_strMax);
        SetDlgItemText(IDC_OGG_MIN, m_strMin);
    }
}

bool COggEncConfigDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_OGG_NOTE, kNote);
    // Zero and negative values both mean no limit: 192 gives a ticked box and "192", while -1
    // gives an unticked box and an empty, disabled field.
    m_bSetMax = g_oggEncConfig.nMaxBitrate > 0;
    m_strMax = m_bSetMax ? std::to_string(g_oggEncConfig.nMaxBitrate) : "";
    GetDlgItem(IDC_OGG_MAX)->setEnabled(m_bSetMax != 0);
    m_bSetMin = g_oggEncConfig.nMinBitrate > 0;
    m_strMin = m_bSetMin ? std::to_string(g_oggEncConfig.nMinBitrate) : "";
    GetDlgItem(IDC_OGG_MIN)->setEnabled(m_bSetMin != 0);

    SetLangItemText(*this, IDC_OGG_SET_MAX, kSection, "SetMax");
    SetLangItemText(*this, IDC_OGG_SET_MIN, kSection, "SetMin");
    SetOkCancelLangTexts(*this);
    std::string title = GetLangText(kSection, "Title");
    if (!title.empty())
        setWindowTitle(QString::fromStdString(title));
    // Runs after the members are filled, since it copies them into the controls.
    DoDataExchange(false);
    return true;
}

void COggEncConfigDlg::OnCheckMax() { GetDlgItem(IDC_OGG_MAX)->setEnabled(Box(*this, IDC_OGG_SET_MAX)->isChecked()); }

void COggEncConfigDlg::OnCheckMin() { GetDlgItem(IDC_OGG_MIN)->setEnabled(Box(*this, IDC_OGG_SET_MIN)->isChecked()); }

void COggEncConfigDlg::OnOK()
{
    DoDataExchange(true);
    // Both limits are checked before either is stored, so a refused minimum cannot
    // leave a changed maximum behind when the user then cancels.
    int max = -1;
    // An unticked box leaves -1 in place and its text is never parsed, so leftover text in a
    // disabled field cannot block OK.
    if (m_bSetMax) {
        max = ParseLeadingInt(m_strMax);
        // A refused value returns before EndDialog, so the dialog stays open with the user's
        // entries still in the fields.
        if (max <= 0) {
            ReportMessage(GetLangString(kMaxRefused));
            return;
        }
    }
    int min = -1;
    if (m_bSetMin) {
        min = ParseLeadingInt(m_strMin);
        if (min <= 0) {
            ReportMessage(GetLangString(kMinRefused));
            return;
        }
    }
    g_oggEncConfig.nMaxBitrate = max;
    g_oggEncConfig.nMinBitrate = min;
    // Called once both limits are in place, so it works on the new pair and not on a mix of old
    // and new.
    CheckOggEncConfig(g_oggEncConfig);
    EndDialog(IDOK);
}
