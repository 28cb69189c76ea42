// The small dialog that sets one time value of a list item, its conversion start or
// its length to convert, with a slider or four number fields, and previews the item
// around that value through the main window's playback.
#pragma once
#include "app/framework/Dialog.h"

#include <cstdint>

class CMainFrame;
class QScrollBar;
class QSlider;

constexpr int IDD_ENTER_TIME = 175;
constexpr int IDC_TIME_SLIDER = 1081;
constexpr int IDC_TIME_HOUR = 1084;
constexpr int IDC_TIME_MINUTE = 1085;
constexpr int IDC_TIME_SECOND = 1022;
constexpr int IDC_TIME_MILLISECOND = 1023;
constexpr int IDC_TIME_SPIN_HOUR = 1089;
constexpr int IDC_TIME_SPIN_MINUTE = 1088;
constexpr int IDC_TIME_SPIN_SECOND = 1087;
constexpr int IDC_TIME_SPIN_MILLISECOND = 1086;
constexpr int IDC_TIME_PLAY = 1135;
constexpr int IDC_TIME_STOP = 1136;
constexpr int IDC_TIME_PLAY_END = 1137;

class CEnterTimeDlg : public CDialog {
public:
    explicit CEnterTimeDlg(CMainFrame* frame, QWidget* parent = nullptr);
    bool OnInitDialog() override;
    // Refuses, with a message, a length of 0.
    void OnOK() override;

    void OnHScroll();
    void OnEditChange();
    void OnPlay();
    void OnStop();
    void OnPlayEnd();
    void EnableInputs();
    void DisableInputs();
    void FillEditsFromSlider();
    void ReadEdits(bool& clamped);

    std::int64_t m_llMaxMs = 0;
    std::int64_t m_llValueMs = 0;
    std::int64_t m_llItemStartMs = 0;  // where the previewed item's range begins in its file
    QSlider* m_slider;
    QScrollBar* m_spinHour;
    QScrollBar* m_spinMinute;
    QScrollBar* m_spinSecond;
    QScrollBar* m_spinMillisecond;
    bool m_bLengthMode = false;
    bool m_bFromSlider = false;
    bool m_bFromEdits = false;

private:
    void FillEdits(std::int64_t v);
    void SetInputsEnabled(bool enabled);
    // After a preview was asked for: inputs off while it plays, on when it did not start.
    void ShowPlayState();
    CMainFrame* m_pFrame;
};
