#include "app/framework/Dialog.h"

#include "app/framework/Prompt.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

namespace {
const char* const kIdProperty = "tmCtrlId";
}

QRect DluToPixels(int x, int y, int w, int h) { return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8); }

void SetCtrlId(QWidget* ctrl, int id)
{
    if (ctrl)
        ctrl->setProperty(kIdProperty, id);
}

int GetCtrlId(const QWidget* ctrl)
{
    QVariant v = ctrl ? ctrl->property(kIdProperty) : QVariant();
    return v.isValid() ? v.toInt() : 0;
}

QWidget* FindCtrl(const QWidget* root, int id)
{
    if (!root)
        return nullptr;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (GetCtrlId(w) == id)
            return w;
    return nullptr;
}

void SetCtrlText(QWidget* ctrl, const std::string& text)
{
    QString s = QString::fromStdString(text);
    if (auto* label = qobject_cast<QLabel*>(ctrl))
        label->setText(s);
    else if (auto* button = qobject_cast<QAbstractButton*>(ctrl))
        button->setText(s);
    else if (auto* group = qobject_cast<QGroupBox*>(ctrl))
        group->setTitle(s);
    else if (auto* line = qobject_cast<QLineEdit*>(ctrl))
        line->setText(s);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(ctrl))
        plain->setPlainText(s);
    else if (auto* rich = qobject_cast<QTextEdit*>(ctrl))
        rich->setPlainText(s);
    else if (auto* combo = qobject_cast<QComboBox*>(ctrl))
        combo->setEditText(s);
    else if (ctrl)
        ctrl->setWindowTitle(s);
}

std::string GetCtrlText(const QWidget* ctrl)
{
    QString s;
    if (auto* label = qobject_cast<const QLabel*>(ctrl))
        s = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(ctrl))
        s = button->text();
    else if (auto* group = qobject_cast<const QGroupBox*>(ctrl))
        s = group->title();
    else if (auto* line = qobject_cast<const QLineEdit*>(ctrl))
        s = line->text();
    else if (auto* plain = qobject_cast<const QPlainTextEdit*>(ctrl))
        s = plain->toPlainText();
    else if (auto* rich = qobject_cast<const QTextEdit*>(ctrl))
        s = rich->toPlainText();
    else if (auto* combo = qobject_cast<const QComboBox*>(ctrl))
        s = combo->currentText();
    else if (ctrl)
        s = ctrl->windowTitle();
    return s.toStdString();
}

CDialog::CDialog(QWidget* parent) : QDialog(parent), m_pHandle(new CWndHandle(this, this)) {}

CDialog::~CDialog() = default;

int CDialog::DoModal()
{
    m_bEnded = false;
    m_nResult = IDCANCEL;
    if (OnInitDialog() && !m_bEnded) {
        // Runs inside the modal loop, once the dialog shows.
        QTimer::singleShot(0, this, [this] {
            if (!m_bEnded)
                GetPrompt().DialogShown(*this);
        });
    }
    if (!m_bEnded)
        exec();
    return m_nResult;
}

void CDialog::EndDialog(int result)
{
    m_bEnded = true;
    m_nResult = result;
    QDialog::done(result);
}

void CDialog::SetDlgItemText(int id, const std::string& text) { SetCtrlText(GetDlgItem(id), text); }

std::string CDialog::GetDlgItemText(int id) const { return GetCtrlText(GetDlgItem(id)); }

bool CDialog::OnPostedMessage(const MSG& msg, LRESULT& result)
{
    result = 0;
    if (msg.message == WM_CLOSE) {
        OnClose();
        return true;
    }
    if (msg.message == WM_COMMAND && (msg.wParam & 0xFFFF) == IDOK) {
        OnOK();
        return true;
    }
    if (msg.message == WM_COMMAND && (msg.wParam & 0xFFFF) == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

void CDialog::closeEvent(QCloseEvent* e)
{
    if (!m_bEnded)
        OnClose();
    if (m_bEnded)
        e->accept();
    else
        e->ignore();
}
