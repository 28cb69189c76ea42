// Dialog base: modal runs with DoModal/EndDialog, Escape routed to OnCancel, the close
// box to OnClose, posted messages through the class's message table, and controls
// found by their numeric ids (language texts and tests address them that way).
#pragma once
#include "app/framework/MessageMap.h"

#include <QDialog>
#include <QRect>
#include <QSize>

#include <string>

class QPlainTextEdit;
class QSpacerItem;
class QWidget;

// A rectangle given in dialog units, in pixels of the usual 8-point dialog font.
QRect DluToPixels(int x, int y, int w, int h);

// Gives a control its numeric id.
void SetCtrlId(QWidget* ctrl, int id);
int GetCtrlId(const QWidget* ctrl);  // 0 when it has none
// The first descendant of root with that id, or nullptr.
QWidget* FindCtrl(const QWidget* root, int id);
// Text of labels, buttons, group boxes, line and text edits and combo boxes (the edit part).
void SetCtrlText(QWidget* ctrl, const std::string& text);
std::string GetCtrlText(const QWidget* ctrl);
// Makes a multi-line edit a read-only text that the keyboard moves through as well as the
// mouse: with the focus, Ctrl+Home/End and Page Up/Down scroll it.
void MakeReadOnlyText(QPlainTextEdit* edit);

// Grows the controls of a dialog laid out by coordinates until every label and button
// shows its text whole, moving what stands to their right; the dialog widens with them,
// and what stood at its right edge stays there.
void GrowControlsToTexts(QWidget* dlg);

// The width a window needs for the window manager to show its caption whole: the caption
// in a bold title font and room for the title bar's icon and buttons.
int CaptionWidth(const QWidget* window);

// The room between a dialog's edges and its controls, the same on every side.
constexpr int kDialogMargin = 11;
// Sizes a dialog laid out by coordinates to the controls it shows, with kDialogMargin
// on every side; its controls move together so that none is nearer an edge.
void FitDialogToControls(QWidget* dlg);
// Lays out a dialog placed by coordinates: with a valid size, the controls it shows are
// spread from their first places over that size less the margin; then they grow to their
// texts and the dialog to them. So it is never smaller than size, and larger only where
// a text or its caption needs the room.
void LayOutControls(QWidget* dlg, QSize size);

class CDialog : public QDialog, public IMessageHandler {
public:
    explicit CDialog(QWidget* parent = nullptr);
    ~CDialog() override;

    // Runs the dialog modally; the result is what EndDialog was given.
    int DoModal();
    void EndDialog(int result);
    bool IsEnded() const { return m_bEnded; }
    HWND GetSafeHwnd() const { return m_pHandle->Handle(); }

    QWidget* GetDlgItem(int id) const { return FindCtrl(this, id); }
    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;

    // Called once the dialog is on screen; the prompt seam lets tests act there.
    virtual bool OnInitDialog() { return true; }
    // Called in place of the modal loop when nobody can answer (a script's run without a
    // screen): a question ends with the answer Enter would give. Returns false for a
    // dialog that does its work by itself and runs as usual.
    virtual bool AnswerUnattended() { return false; }
    // For a dialog that needs somebody at the screen: says so on stderr and cancels.
    bool CancelUnattended();
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // The close box: the dialog stays unless the handler ends it.
    virtual void OnClose() { OnCancel(); }
    // The size a dialog placed by coordinates opens with; none fits it to its controls.
    void SetOpeningSize(QSize size) { m_sizeOpening = size; }
    QSize GetOpeningSize() const { return m_sizeOpening; }
    // Lays the controls out for the texts they hold now, as DoModal does when it opens.
    void ArrangeControls();

    bool OnPostedMessage(const MSG& msg, LRESULT& result) override;

protected:
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }  // Escape
    void closeEvent(QCloseEvent* e) override;

private:
    CWndHandle* m_pHandle;
    bool m_bEnded = false;
    int m_nResult = IDCANCEL;
    QSize m_sizeOpening;
    QSpacerItem* m_pCaptionRoom = nullptr;  // keeps a dialog laid out by a layout as wide as its caption
};
