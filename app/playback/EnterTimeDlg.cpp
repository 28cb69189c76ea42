#include "app/playback/EnterTimeDlg.h"

#include "app/Language.h"
#include "app/TextUtil.h"
#include "app/frame/MainFrame.h"
#include "platform/core/MessageOutput.h"
#include "platform/core/TextFormat.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSlider>

#include <algorithm>

namespace {

constexpr std::int64_t kSliderMax = 1000;
const int kFields[4] = {IDC_TIME_HOUR, IDC_TIME_MINUTE, IDC_TIME_SECOND, IDC_TIME_MILLISECOND};
constexpr std::int64_t kFieldMs[4] = {3600000, 60000, 1000, 1};
constexpr int kSpinMax[4] = {99, 59, 59, 999};
// Larger field values are clamped by the range anyway; the cap keeps the sum in 64 bits.
constexpr long long kFieldCap = 1000000000000LL;
// The most a field holds and is read of.
constexpr int kFieldChars = 18;

}  // namespace

CEnterTimeDlg::CEnterTimeDlg(CMainFrame* frame, QWidget* parent) : CDialog(parent), m_pFrame(frame)
{
    setWindowTitle("Set Conversion Start Pos");

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setGeometry(DluToPixels(7, 7, 226, 15));
    SetCtrlId(m_slider, IDC_TIME_SLIDER);
    connect(m_slider, &QSlider::valueChanged, this, [this] { OnHScroll(); });

    QScrollBar** spins[4] = {&m_spinHour, &m_spinMinute, &m_spinSecond, &m_spinMillisecond};
    const int spinIds[4] = {IDC_TIME_SPIN_HOUR, IDC_TIME_SPIN_MINUTE, IDC_TIME_SPIN_SECOND,
                            IDC_TIME_SPIN_MILLISECOND};
    const char* separators[3] = {":", ":", "."};
    int x = 40;
    for (int i = 0; i < 4; ++i) {
        const int w = i == 3 ? 26 : 20;
        auto* edit = new QLineEdit(this);
        edit->setGeometry(DluToPixels(x, 30, w, 12));
        SetCtrlId(edit, kFields[i]);
        // A letter typed or pasted is refused, as a sign is: the fields hold digits only.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
        edit->setMaxLength(kFieldChars);
        connect(edit, &QLineEdit::textChanged, this, [this] { OnEditChange(); });
        // The up-down control: up counts up, and it writes its number into the field.
        auto* spin = new QScrollBar(Qt::Vertical, this);
        spin->setGeometry(DluToPixels(x + w, 30, 7, 12));
        spin->setInvertedAppearance(true);
        spin->setInvertedControls(false);
        SetCtrlId(spin, spinIds[i]);
        QWidget* field = edit;
        connect(spin, &QScrollBar::valueChanged, this,
                [field](int v) { SetCtrlText(field, FormatText("%d", v)); });
        *spins[i] = spin;
        x += w + 7;
        if (i < 3) {
            auto* sep = new QLabel(separators[i], this);
            sep->setGeometry(DluToPixels(x, 32, 5, 8));
            x += 5;
        }
    }

    struct BUTTON {
        int id;
        const char* text;
        QRect rect;
        void (CEnterTimeDlg::*handler)();
    };
    const BUTTON buttons[] = {
        {IDC_TIME_PLAY, "Play", DluToPixels(7, 52, 50, 14), &CEnterTimeDlg::OnPlay},
        {IDC_TIME_STOP, "Stop", DluToPixels(60, 52, 50, 14), &CEnterTimeDlg::OnStop},
        {IDC_TIME_PLAY_END, "Play 5 seconds bofore end", DluToPixels(113, 52, 120, 14), &CEnterTimeDlg::OnPlayEnd},
        {IDOK, "OK", DluToPixels(130, 75, 50, 14), &CEnterTimeDlg::OnOK},
        {IDCANCEL, "Cancel", DluToPixels(183, 75, 50, 14), &CEnterTimeDlg::OnCancel},
    };
    for (const BUTTON& b : buttons) {
        auto* button = new QPushButton(b.text, this);
        button->setGeometry(b.rect);
        SetCtrlId(button, b.id);
        button->setAutoDefault(b.id == IDOK);
        button->setDefault(b.id == IDOK);
        auto handler = b.handler;
        connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    }
}

bool CEnterTimeDlg::OnInitDialog()
{
    m_llMaxMs = std::max<std::int64_t>(0, m_llMaxMs);
    // The value opens as it is, not snapped to the slider's grid: OK without a change
    // keeps the item's range.
    m_llValueMs = std::clamp<std::int64_t>(m_llValueMs, 0, m_llMaxMs);
    m_slider->blockSignals(true);
    m_slider->setRange(0, static_cast<int>(kSliderMax));
    m_slider->setValue(m_llMaxMs > 0 ? static_cast<int>(m_llValueMs * kSliderMax / m_llMaxMs) : 0);
    m_slider->blockSignals(false);
    FillEdits(m_llValueMs);

    setWindowTitle(QString::fromStdString(GetLangString(m_bLengthMode ? 17 : 90)));
    QScrollBar* spins[4] = {m_spinHour, m_spinMinute, m_spinSecond, m_spinMillisecond};
    for (int i = 0; i < 4; ++i)
        spins[i]->setRange(0, kSpinMax[i]);
    SetDlgItemText(IDC_TIME_PLAY, GetLangString(91));
    SetDlgItemText(IDC_TIME_STOP, GetLangString(92));
    SetDlgItemText(IDC_TIME_PLAY_END, GetLangString(93));
    SetDlgItemText(IDOK, GetLangText("Dialog", "OK"));
    SetDlgItemText(IDCANCEL, GetLangText("Dialog", "Cancel"));

    if (m_pFrame && m_pFrame->m_bPlaying)
        DisableInputs();
    else
        EnableInputs();
    return true;
}

void CEnterTimeDlg::OnOK()
{
    // A length of 0 would convert into a broken file. A start is never refused: it goes
    // to every selected item, each clamped to its own length, and an item left with
    // nothing to convert is skipped by the run.
    if (m_bLengthMode && m_llValueMs <= 0) {
        ShowMessageBox(GetLangText("EnterTimeDlg", "zerolength"), MB_OK | MB_ICONINFORMATION);
        return;
    }
    CDialog::OnOK();
}

void CEnterTimeDlg::FillEdits(std::int64_t v)
{
    const bool fromSlider = m_bFromSlider;
    m_bFromSlider = true;  // the fields' own change handler stays out of this
    m_llValueMs = v;
    const std::int64_t parts[4] = {v / 3600000, v % 3600000 / 60000, v % 60000 / 1000, v % 1000};
    QScrollBar* spins[4] = {m_spinHour, m_spinMinute, m_spinSecond, m_spinMillisecond};
    for (int i = 0; i < 4; ++i) {
        SetDlgItemText(kFields[i], FormatText("%d", parts[i]));
        spins[i]->blockSignals(true);
        spins[i]->setValue(static_cast<int>(std::min<std::int64_t>(parts[i], kSpinMax[i])));
        spins[i]->blockSignals(false);
    }
    m_bFromSlider = fromSlider;
}

void CEnterTimeDlg::FillEditsFromSlider()
{
    FillEdits(m_llMaxMs * m_slider->value() / kSliderMax);
}

void CEnterTimeDlg::ReadEdits(bool& clamped)
{
    clamped = false;
    long long parts[4];
    for (int i = 0; i < 4; ++i) {
        const std::string text = GetDlgItemText(kFields[i]).substr(0, kFieldChars);
        if (text.empty())
            return;
        parts[i] = std::clamp(LeadingInt(text), -kFieldCap, kFieldCap);
    }
    std::int64_t v = 0;
    for (int i = 0; i < 4; ++i)
        v += parts[i] * kFieldMs[i];
    if (v < 0) {
        v = 0;
        clamped = true;
    } else if (v > m_llMaxMs) {
        v = m_llMaxMs;
        clamped = true;
    }
    m_slider->blockSignals(true);
    m_slider->setValue(m_llMaxMs > 0 ? static_cast<int>(v * kSliderMax / m_llMaxMs) : 0);
    m_slider->blockSignals(false);
    m_llValueMs = v;
    QScrollBar* spins[4] = {m_spinHour, m_spinMinute, m_spinSecond, m_spinMillisecond};
    for (int i = 0; i < 4; ++i) {
        spins[i]->blockSignals(true);
        spins[i]->setValue(static_cast<int>(std::clamp<long long>(parts[i], 0, kSpinMax[i])));
        spins[i]->blockSignals(false);
    }
}

void CEnterTimeDlg::OnEditChange()
{
    if (m_bFromSlider)
        return;
    bool clamped = false;
    m_bFromEdits = true;
    ReadEdits(clamped);
    m_bFromEdits = false;
    if (clamped) {
        // The fields show the value as it was clamped.
        m_bFromSlider = true;
        FillEdits(m_llValueMs);
        m_bFromSlider = false;
    }
}

void CEnterTimeDlg::OnHScroll()
{
    if (m_bFromEdits)
        return;
    m_bFromSlider = true;
    FillEditsFromSlider();
    m_bFromSlider = false;
}

// The playback takes a place in the file (mode 1) or an end after the item's start
// (mode 2); a length counts from the item's start, a start position from the file's.
void CEnterTimeDlg::OnPlay()
{
    const std::int64_t from = m_bLengthMode ? m_llItemStartMs + m_llValueMs : m_llValueMs;
    if (m_pFrame)
        m_pFrame->PlaySelected(1, static_cast<int>(from));
    ShowPlayState();
}

void CEnterTimeDlg::OnPlayEnd()
{
    const std::int64_t end = m_bLengthMode ? m_llValueMs : m_llValueMs - m_llItemStartMs;
    if (m_pFrame)
        m_pFrame->PlaySelected(2, static_cast<int>(end));
    ShowPlayState();
}

void CEnterTimeDlg::ShowPlayState()
{
    // A preview that could not start (no sound device) leaves the inputs as they were.
    if (m_pFrame && !m_pFrame->m_bPlaying && !m_pFrame->IsPlaybackRunning())
        EnableInputs();
    else
        DisableInputs();
}

void CEnterTimeDlg::OnStop()
{
    if (m_pFrame)
        m_pFrame->OnPlayStop();
    EnableInputs();
}

void CEnterTimeDlg::SetInputsEnabled(bool enabled)
{
    const int ids[] = {IDC_TIME_PLAY, IDC_TIME_PLAY_END, IDC_TIME_SLIDER, IDC_TIME_HOUR, IDC_TIME_MINUTE,
                       IDC_TIME_SECOND, IDC_TIME_MILLISECOND, IDC_TIME_SPIN_HOUR, IDC_TIME_SPIN_MINUTE,
                       IDC_TIME_SPIN_SECOND, IDC_TIME_SPIN_MILLISECOND};
    for (int id : ids)
        if (QWidget* w = GetDlgItem(id))
            w->setEnabled(enabled);
    if (QWidget* stop = GetDlgItem(IDC_TIME_STOP))
        stop->setEnabled(!enabled);
}

void CEnterTimeDlg::EnableInputs() { SetInputsEnabled(true); }

void CEnterTimeDlg::DisableInputs() { SetInputsEnabled(false); }
