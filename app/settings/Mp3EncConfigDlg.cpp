/*
 * Edits the MP3 encoder's global record, g_mp3EncConfig, through lists, check boxes, radio buttons
 * and a text field. The constructor creates the controls and gives them ids, OnInitDialog fills
 * them from the record, and OnOK carries their state back into it. Check boxes and the maximum
 * bitrate pass through member variables that DoDataExchange moves to or from the controls, while
 * lists and radio buttons are set and read directly. For the lists other than the resample one,
 * the entry's index is itself the stored value.
 */
#include "app/settings/Mp3EncConfigDlg.h"

#include "app/settings/EncConfigControls.h"
#include "app/Language.h"
#include "app/Resource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <iterator>

namespace {

constexpr const char* kSection = "Mp3EncDlg";

// Resample entries after "No Resample" (-1) and "Encoder Decide" (0).
constexpr const auto& kResampleRates = MP3_RESAMPLE_RATES;
// List index of kResampleRates[0]. It has to change with the number of fixed entries put before
// the rates, because both OnInitDialog and OnOK rely on it.
constexpr int kFirstRateEntry = 2;
// In this table and the two after it, a name's position is the number kept in the record.
// Reordering names would change what already saved settings mean; a new name belongs at the end.
constexpr const char* kStereoModes[] = {"Stereo", "Joint Stereo", "Dual Channel"};
constexpr const char* kPresets[] = {"Normal", "Low", "High", "Voice", "R3Mix", "Very High"};
constexpr const char* kVbrMethods[] = {"Default", "Reliable", "Faster"};
constexpr int kVbrQualities = 10;
// The position is the value of nMethod: 0 for CBR, 1 for VBR, 2 for ABR.
constexpr int kMethodButtons[] = {IDC_MP3_CBR, IDC_MP3_VBR, IDC_MP3_ABR};

// Ties a control to its text's key in section kSection. A control whose key yields no text keeps
// the English one from the constructor.
struct LANG_ITEM {
    int nId;
    const char* szKey;
};
constexpr LANG_ITEM kLangItems[] = {
    {IDC_MP3_RESAMPLE_LABEL, "resamplerate"},   {IDC_MP3_STEREO_LABEL, "stereomode"},
    {IDC_MP3_PRESET_LABEL, "qualitypreset"},    {IDC_MP3_RESAMPLE_NOTE, "resampleratenotify"},
    {IDC_MP3_COPYRIGHT, "copyrightbit"},        {IDC_MP3_CRC, "crcbit"},
    {IDC_MP3_ORIGINAL, "originbit"},            {IDC_MP3_PRIVATE, "privatebit"},
    {IDC_MP3_METHOD_GROUP, "encodingmethod"},   {IDC_MP3_CBR, "radiocbr"},
    {IDC_MP3_VBR, "radiovbr"},                  {IDC_MP3_ABR, "radioabr"},
    {IDC_MP3_VBR_GROUP, "vbrlabel"},            {IDC_MP3_VBR_METHOD_LABEL, "VbrMethod"},
    {IDC_MP3_VBR_QUALITY_LABEL, "vbrquality"},  {IDC_MP3_MAX_BITRATE_LABEL, "maxvbrbitrate"},
    {IDC_MP3_VBR_HEADER, "writevbrheader"},
};

QComboBox* MakeList(QWidget* parent, int id)
{
    auto* combo = new QComboBox(parent);
    SetCtrlId(combo, id);
    return combo;
}

QLabel* MakeLabel(QWidget* parent, int id, const char* text)
{
    auto* label = new QLabel(text, parent);
    SetCtrlId(label, id);
    return label;
}

// Serves check boxes and radio buttons alike; Button needs a constructor taking the text and the
// parent.
template <class Button>
Button* MakeButton(QWidget* parent, int id, const char* text)
{
    auto* button = new Button(text, parent);
    SetCtrlId(button, id);
    return button;
}

// The value as a list index, or -1 (no selection) when the list has no such entry.
int InRange(int value, int count) { return value >= 0 && value < count ? value : -1; }

}  // namespace

// Only the five lists are kept in members, and they stay empty until OnInitDialog. The other
// controls are reached later by id, so an id set here must match the one used in the exchange and
// language tables.
CMP3EncConfigDlg::CMP3EncConfigDlg(QWidget* parent) : CDialog(parent)
{
    setWindowTitle("MP3 Encoding Configuration");
    auto* layout = new QVBoxLayout(this);

    auto* top = new QGridLayout;
    m_cbResample = MakeList(this, IDC_MP3_RESAMPLE);
    m_cbStereoMode = MakeList(this, IDC_MP3_STEREO);
    m_cbPreset = MakeList(this, IDC_MP3_PRESET);
    top->addWidget(MakeLabel(this, IDC_MP3_RESAMPLE_LABEL, "ResampleRate"), 0, 0);
    top->addWidget(m_cbResample, 0, 1);
    top->addWidget(MakeLabel(this, IDC_MP3_STEREO_LABEL, "StereoMode"), 1, 0);
    top->addWidget(m_cbStereoMode, 1, 1);
    top->addWidget(MakeLabel(this, IDC_MP3_PRESET_LABEL, "Quality Preset"), 2, 0);
    top->addWidget(m_cbPreset, 2, 1);
    layout->addLayout(top);
    auto* note = MakeLabel(this, IDC_MP3_RESAMPLE_NOTE,
                           "Some resamplerate is invalid while using variety or average bitrate encoding.");
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* bits = new QGridLayout;
    bits->addWidget(MakeButton<QCheckBox>(this, IDC_MP3_COPYRIGHT, "Copyright Bit"), 0, 0);
    bits->addWidget(MakeButton<QCheckBox>(this, IDC_MP3_CRC, "CRC Bit"), 0, 1);
    bits->addWidget(MakeButton<QCheckBox>(this, IDC_MP3_ORIGINAL, "Origin Bit"), 1, 0);
    bits->addWidget(MakeButton<QCheckBox>(this, IDC_MP3_PRIVATE, "Private Bit"), 1, 1);
    layout->addLayout(bits);

    auto* method = new QGroupBox("Encoding Method", this);
    SetCtrlId(method, IDC_MP3_METHOD_GROUP);
    auto* methodLayout = new QVBoxLayout(method);
    // The three radio buttons share the group box as parent, which is what makes Qt treat them as
    // mutually exclusive.
    methodLayout->addWidget(MakeButton<QRadioButton>(method, IDC_MP3_CBR, "CBR(Constant Bitrate Encoding)"));
    methodLayout->addWidget(MakeButton<QRadioButton>(method, IDC_MP3_VBR, "VBR(Variety Bitrate Encoding)"));
    methodLayout->addWidget(MakeButton<QRadioButton>(method, IDC_MP3_ABR, "ABR(Average Bitrate Encoding)"));
    layout->addWidget(method);

    auto* vbr = new QGroupBox("VBR", this);
    SetCtrlId(vbr, IDC_MP3_VBR_GROUP);
    auto* vbrLayout = new QGridLayout(vbr);
    m_cbVbrMethod = MakeList(vbr, IDC_MP3_VBR_METHOD);
    m_cbVbrQuality = MakeList(vbr, IDC_MP3_VBR_QUALITY);
    auto* maxBitrate = new QLineEdit(vbr);
    SetCtrlId(maxBitrate, IDC_MP3_MAX_BITRATE);
    vbrLayout->addWidget(MakeLabel(vbr, IDC_MP3_VBR_METHOD_LABEL, "VBR Method"), 0, 0);
    vbrLayout->addWidget(m_cbVbrMethod, 0, 1);
    vbrLayout->addWidget(MakeLabel(vbr, IDC_MP3_VBR_QUALITY_LABEL, "VBR Quality"), 1, 0);
    vbrLayout->addWidget(m_cbVbrQuality, 1, 1);
    vbrLayout->addWidget(MakeLabel(vbr, IDC_MP3_MAX_BITRATE_LABEL, "Max VBR Bitrate"), 2, 0);
    vbrLayout->addWidget(maxBitrate, 2, 1);
    vbrLayout->addWidget(MakeButton<QCheckBox>(vbr, IDC_MP3_VBR_HEADER, "Write VBR Header"), 3, 0, 1, 2);
    layout->addWidget(vbr);

    AddOkCancelButtons(this, layout);
}

// Moves values between members and controls only, never to or from the record: false shows the
// members, true reads the controls back. The members must therefore be loaded before a call with
// false, and copied to the record after a call with true.
void CMP3EncConfigDlg::DoDataExchange(bool saveAndValidate)
{
    struct {
        int id;
        int* value;
    } boxes[] = {
        {IDC_MP3_COPYRIGHT, &m_bCopyright}, {IDC_MP3_CRC, &m_bCRC},
        {IDC_MP3_ORIGINAL, &m_bOriginal},   {IDC_MP3_PRIVATE, &m_bPrivate},
        {IDC_MP3_VBR_HEADER, &m_bWriteVbrHeader},
    };
    for (const auto& b : boxes) {
        // The cast is unchecked, so each id in the table has to belong to a QCheckBox created by
        // the constructor.
        auto* box = static_cast<QCheckBox*>(GetDlgItem(b.id));
        if (saveAndValidate)
            *b.value = box->isChecked() ? 1 : 0;
        else
            box->setChecked(*b.value != 0);
    }
    if (saveAndValidate)
        m_strMaxBitrate = GetDlgItemText(IDC_MP3_MAX_BITRATE);
    else
        SetDlgItemText(IDC_MP3_MAX_BITRATE, m_strMaxBitrate);
}

bool CMP3EncConfigDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // OnOK writes through this pointer, so OnInitDialog must have run before it.
    m_pConfig = &g_mp3EncConfig;
    const MP3ENC_STRUCT& cfg = *m_pConfig;

    m_cbResample->addItem("No Resample");
    m_cbResample->addItem("Encoder Decide");
    for (int rate : kResampleRates)
        m_cbResample->addItem(QString::number(rate));
    int resample = 0;  // a value not in the list shows "No Resample"
    if (cfg.nResample == 0)
        resample = 1;
    // A match at i = 3 selects entry 5. A stored -1 equals no rate and stays at entry 0.
    for (int i = 0; i < static_cast<int>(std::size(kResampleRates)); ++i) {
        if (kResampleRates[i] == cfg.nResample)
            resample = kFirstRateEntry + i;
    }
    m_cbResample->setCurrentIndex(resample);

    for (const char* text : kStereoModes)
        m_cbStereoMode->addItem(text);
    // With three names, a stored 3 becomes -1. Setting it explicitly matters, because Qt selects
    // the first entry by itself once an empty list receives items.
    m_cbStereoMode->setCurrentIndex(InRange(cfg.nStereoMode, std::size(kStereoModes)));
    for (const char* text : kPresets)
        m_cbPreset->addItem(text);
    m_cbPreset->setCurrentIndex(InRange(cfg.nPreset, std::size(kPresets)));

    m_bCopyright = cfg.bCopyright;
    m_bCRC = cfg.bCRC;
    m_bOriginal = cfg.bOriginal;
    m_bPrivate = cfg.bPrivate;
    m_bWriteVbrHeader = cfg.bWriteVbrHeader;

    // An nMethod outside 0 to 2 leaves all three buttons unchecked.
    for (int i = 0; i < static_cast<int>(std::size(kMethodButtons)); ++i)
        static_cast<QRadioButton*>(GetDlgItem(kMethodButtons[i]))->setChecked(cfg.nMethod == i);

    m_strMaxBitrate = std::to_string(cfg.nMaxBitrate);

    // Entry i stands for quality i, from "0(Highest)" to "9(Lowest)".
    for (int i = 0; i < kVbrQualities; ++i) {
        QString text = QString::number(i);
        if (i == 0)
            text += "(Highest)";
        else if (i == kVbrQualities - 1)
            text += "(Lowest)";
        m_cbVbrQuality->addItem(text);
    }
    m_cbVbrQuality->setCurrentIndex(InRange(cfg.nVbrQuality, kVbrQualities));
    for (const char* text : kVbrMethods)
        m_cbVbrMethod->addItem(text);
    m_cbVbrMethod->setCurrentIndex(InRange(cfg.nVbrMethod, std::size(kVbrMethods)));

    // Has to follow the assignments to the members above, or the controls would show what the
    // members held before.
    DoDataExchange(false);
    for (const LANG_ITEM& item : kLangItems)
        SetLangItemText(*this, item.nId, kSection, item.szKey);
    SetOkCancelLangTexts(*this);
    return true;
}

void CMP3EncConfigDlg::OnOK()
{
    // Comes first because the copies below take the check boxes and the bitrate text from the
    // members, not from the controls.
    DoDataExchange(true);
    MP3ENC_STRUCT& cfg = *m_pConfig;

    // Reverses the mapping of OnInitDialog: entry 0 stores -1, entry 1 stores 0, and a later entry
    // stores the number its own text shows. An index of -1 matches no branch and leaves the rate
    // alone.
    int resample = m_cbResample->currentIndex();
    if (resample == 0)
        cfg.nResample = -1;
    else if (resample == 1)
        cfg.nResample = 0;
    else if (resample >= kFirstRateEntry)
        cfg.nResample = ParseLeadingInt(m_cbResample->currentText().toStdString());

    // A list left without a selection (its stored value was out of range) keeps the
    // stored value rather than writing -1 over it.
    if (m_cbStereoMode->currentIndex() >= 0)
        cfg.nStereoMode = m_cbStereoMode->currentIndex();
    if (m_cbPreset->currentIndex() >= 0)
        cfg.nPreset = m_cbPreset->currentIndex();

    cfg.bCopyright = m_bCopyright;
    cfg.bCRC = m_bCRC;
    cfg.bOriginal = m_bOriginal;
    cfg.bPrivate = m_bPrivate;
    cfg.bWriteVbrHeader = m_bWriteVbrHeader;

    // If no button is checked, the loop ends without a write and nMethod keeps its stored value.
    for (int i = 0; i < static_cast<int>(std::size(kMethodButtons)); ++i) {
        if (static_cast<QRadioButton*>(GetDlgItem(kMethodButtons[i]))->isChecked()) {
            cfg.nMethod = i;
            break;
        }
    }

    // Text without a leading number gives 0, and "320 kbps" gives 320.
    cfg.nMaxBitrate = ParseLeadingInt(m_strMaxBitrate);
    if (m_cbVbrMethod->currentIndex() >= 0)
        cfg.nVbrMethod = m_cbVbrMethod->currentIndex();
    if (m_cbVbrQuality->currentIndex() >= 0)
        cfg.nVbrQuality = m_cbVbrQuality->currentIndex();
    CheckMp3EncConfig(cfg);  // the maximum is free text
    EndDialog(IDOK);
}
