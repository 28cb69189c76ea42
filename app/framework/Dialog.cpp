#include "app/framework/Dialog.h"

#include "app/framework/Framework.h"
#include "app/framework/Prompt.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpacerItem>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {
const char* const kIdProperty = "tmCtrlId";
const char* const kPlaceProperty = "tmFirstPlace";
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

int CaptionWidth(const QWidget* window)
{
    // The window manager's title font is not ours to know: ours in bold is at least as
    // wide as the usual ones. Its icon, its three buttons and their padding take about
    // the room of eight lines.
    QFont font = window->font();
    font.setBold(true);
    const QFontMetrics fm(font);
    constexpr int kTitleBarButtons = 8;
    return fm.horizontalAdvance(window->windowTitle()) + kTitleBarButtons * fm.height();
}

void MakeReadOnlyText(QPlainTextEdit* edit)
{
    // Read-only alone leaves only the mouse: the keys that move through a text go nowhere.
    edit->setReadOnly(true);
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

CDialog::CDialog(QWidget* parent) : QDialog(parent), m_pHandle(new CWndHandle(this, this))
{
    // A dialog's frame: a title, a system menu and a close box; no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
}

namespace {

constexpr int kPushButtonFrame = 12;  // a push button's frame and padding beside its text

// The width a control needs to show its text whole, or 0 when it holds none to fit.
int NeededWidth(const QWidget* w)
{
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->wordWrap() || label->text().isEmpty() ? 0 : label->sizeHint().width();
    if (auto* push = qobject_cast<const QPushButton*>(w)) {
        // The text and the button's frame; not the style's wish for a wider button.
        const QString text = StripMnemonic(push->text());
        return text.isEmpty() ? 0 : push->fontMetrics().horizontalAdvance(text) + kPushButtonFrame;
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text().isEmpty() ? 0 : button->sizeHint().width();
    return 0;
}

// A control that fills the room it is given, or frames others: where the dialog widens it
// stretches, where a button or a text would move.
bool IsField(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) || qobject_cast<const QSlider*>(w) ||
           qobject_cast<const QProgressBar*>(w) || qobject_cast<const QAbstractScrollArea*>(w) ||
           qobject_cast<const QGroupBox*>(w);
}

bool SameRow(const QRect& a, const QRect& b) { return a.top() <= b.bottom() && b.top() <= a.bottom(); }

// Once texts have made the dialog wider, what stood at its right edge reaches the new one:
// a field stretches; a button or a text moves, with those that stand beside it in its row,
// and a row of them that starts at the left edge stretches its last one instead. A field
// that stood beside a control that moved away stretches after it.
void FollowWidenedEdge(const std::vector<QWidget*>& controls, const std::vector<QRect>& before)
{
    int oldLeft = INT_MAX, oldRight = INT_MIN, newRight = INT_MIN;
    for (size_t i = 0; i < controls.size(); ++i)
        if (!controls[i]->isHidden()) {
            oldLeft = std::min(oldLeft, before[i].left());
            oldRight = std::max(oldRight, before[i].right());
            newRight = std::max(newRight, controls[i]->geometry().right());
        }
    if (newRight <= oldRight)
        return;
    auto atEdge = [&](size_t i) { return !controls[i]->isHidden() && before[i].right() == oldRight; };
    for (size_t i = 0; i < controls.size(); ++i) {
        QWidget* w = controls[i];
        const int shortBy = newRight - w->geometry().right();
        if (!atEdge(i) || IsField(w) || shortBy <= 0)
            continue;
        std::vector<QWidget*> row{w};
        int left = w->x();
        for (bool more = true; more;) {
            more = false;
            for (QWidget* o : controls) {
                const int gap = left - (o->geometry().right() + 1);
                if (o->isHidden() || IsField(o) || gap < 0 || gap > kDialogMargin ||
                    !SameRow(o->geometry(), w->geometry()) || std::find(row.begin(), row.end(), o) != row.end())
                    continue;
                row.push_back(o);
                left = o->x();
                more = true;
                break;
            }
        }
        if (left <= oldLeft)
            w->resize(w->width() + shortBy, w->height());
        else
            for (QWidget* o : row)
                o->move(o->x() + shortBy, o->y());
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        QWidget* w = controls[i];
        if (w->isHidden() || !IsField(w))
            continue;
        int grow = 0;
        if (atEdge(i)) {
            grow = newRight - w->geometry().right();
        } else {
            // The control that stood beside it on its right, if one did.
            size_t next = controls.size();
            for (size_t j = 0; j < controls.size(); ++j)
                if (j != i && !controls[j]->isHidden() && SameRow(before[j], before[i]) &&
                    before[j].left() > before[i].right() &&
                    (next == controls.size() || before[j].left() < before[next].left()))
                    next = j;
            const int gap = next < controls.size() ? before[next].left() - before[i].right() : INT_MAX;
            if (gap <= kDialogMargin + 1)
                grow = controls[next]->x() - w->geometry().right() - gap;
        }
        if (grow > 0)
            w->resize(w->width() + grow, w->height());
    }
}

}  // namespace

void GrowControlsToTexts(QWidget* dlg)
{
    // Controls placed by coordinates keep their sizes as minimums: one that is too narrow
    // for its text grows, and what stands to its right moves along.
    std::vector<QWidget*> controls;
    for (QObject* o : dlg->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
            controls.push_back(w);
    std::sort(controls.begin(), controls.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    std::vector<QRect> before;
    for (QWidget* w : controls)
        before.push_back(w->geometry());
    int grown = 0;
    for (QWidget* w : controls) {
        const int extra = NeededWidth(w) - w->width();
        if (extra <= 0)
            continue;
        const int left = w->x(), right = w->x() + w->width();
        for (QWidget* other : controls) {
            if (other == w)
                continue;
            const int oLeft = other->x(), oRight = other->x() + other->width();
            if (oLeft >= right)
                other->move(other->x() + extra, other->y());
            else if (oLeft == left && oRight == right)
                other->resize(other->width() + extra, other->height());  // shares its column
        }
        w->resize(w->width() + extra, w->height());
        grown += extra;
    }
    // A control that spanned others (a text above a row of buttons, a group round its
    // controls) still reaches past them, by the room it had there but at most a margin:
    // where they had room to grow into, the dialog keeps its width.
    for (size_t i = 0; i < controls.size(); ++i) {
        int want = 0;
        for (size_t j = 0; j < controls.size(); ++j) {
            const QRect& o = before[i];
            const QRect& c = before[j];
            if (j == i || c.left() < o.left() || c.right() > o.right() || (c.left() == o.left() && c.right() == o.right()))
                continue;
            want = std::max(want, controls[j]->geometry().right() + std::min(o.right() - c.right(), kDialogMargin));
        }
        QWidget* other = controls[i];
        if (want > other->geometry().right())
            other->resize(want - other->x() + 1, other->height());
    }
    FollowWidenedEdge(controls, before);
    // A line of text too low for the font grows about its middle, where its text stands.
    for (QWidget* w : controls) {
        auto* label = qobject_cast<QLabel*>(w);
        const bool line = (label && !label->wordWrap()) || qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
        const int extra = line ? w->sizeHint().height() - w->height() : 0;
        if (extra > 0)
            w->setGeometry(w->x(), w->y() - extra / 2, w->width(), w->height() + extra);
    }
    if (grown > 0) {
        if (dlg->minimumWidth() == dlg->maximumWidth())
            dlg->setFixedWidth(dlg->width() + grown);
        else
            dlg->resize(dlg->width() + grown, dlg->height());
    }
}

namespace {

// The dialog's own controls (not its windows), and the rectangle round the shown ones,
// each taken where place says it stands.
template <typename Place>
std::vector<QWidget*> DialogControls(QWidget* dlg, QRect& shownBounds, Place place)
{
    std::vector<QWidget*> controls;
    for (QObject* o : dlg->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) {
            controls.push_back(w);
            if (!w->isHidden())
                shownBounds |= place(w);
        }
    return controls;
}

}  // namespace

void FitDialogToControls(QWidget* dlg)
{
    QRect bounds;
    const std::vector<QWidget*> controls = DialogControls(dlg, bounds, [](QWidget* w) { return w->geometry(); });
    if (bounds.isEmpty())
        return;
    // The hidden ones move too, so they keep their places beside the others.
    const QPoint shift = QPoint(kDialogMargin, kDialogMargin) - bounds.topLeft();
    for (QWidget* w : controls)
        w->move(w->pos() + shift);
    dlg->setFixedSize(bounds.size() + QSize(2 * kDialogMargin, 2 * kDialogMargin));
}

namespace {

// The place a control was given when its dialog was made; every layout starts from it,
// so laying a dialog out again gives the same result.
QRect FirstPlace(QWidget* w)
{
    const QVariant v = w->property(kPlaceProperty);
    if (v.isValid())
        return v.toRect();
    w->setProperty(kPlaceProperty, w->geometry());
    return w->geometry();
}

// Maps the controls from their first places onto the dialog's size less the margin: the
// ones shown fill it exactly, edge for edge, so none comes to overlap another.
void FitControlsInto(QWidget* dlg, QSize size)
{
    QRect bounds;
    const std::vector<QWidget*> controls = DialogControls(dlg, bounds, FirstPlace);
    const QRect inner(kDialogMargin, kDialogMargin, size.width() - 2 * kDialogMargin,
                      size.height() - 2 * kDialogMargin);
    if (bounds.isEmpty() || inner.isEmpty())
        return;
    auto map = [](int v, int from, int fromSize, int to, int toSize) {
        return to + static_cast<int>(std::lround(static_cast<double>(v - from) * toSize / fromSize));
    };
    auto mapX = [&](int x) { return map(x, bounds.left(), bounds.width(), inner.left(), inner.width()); };
    auto mapY = [&](int y) { return map(y, bounds.top(), bounds.height(), inner.top(), inner.height()); };
    for (QWidget* w : controls) {
        const QRect r = FirstPlace(w);
        const int left = mapX(r.left()), top = mapY(r.top());
        w->setGeometry(left, top, mapX(r.left() + r.width()) - left, mapY(r.top() + r.height()) - top);
    }
}

}  // namespace

void LayOutControls(QWidget* dlg, QSize size)
{
    const int caption = CaptionWidth(dlg);
    if (size.isValid()) {
        size.setWidth(std::max(size.width(), caption));
        FitControlsInto(dlg, size);
    }
    GrowControlsToTexts(dlg);
    FitDialogToControls(dlg);
    if (dlg->width() < caption) {
        // Sized by its controls alone it would cut its caption: they spread over the width it needs.
        FitControlsInto(dlg, QSize(caption, dlg->height()));
        GrowControlsToTexts(dlg);
        FitDialogToControls(dlg);
    }
}

CDialog::~CDialog() = default;

void CDialog::ArrangeControls()
{
    QLayout* box = layout();
    if (!box) {
        LayOutControls(this, m_sizeOpening);
        return;
    }
    box->setContentsMargins(kDialogMargin, kDialogMargin, kDialogMargin, kDialogMargin);
    // A strut across the column keeps the dialog as wide as its caption needs, whatever
    // size its layout settles on.
    if (auto* column = qobject_cast<QBoxLayout*>(box)) {
        if (!m_pCaptionRoom) {
            m_pCaptionRoom = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
            column->addSpacerItem(m_pCaptionRoom);
        }
        m_pCaptionRoom->changeSize(std::max(0, CaptionWidth(this) - 2 * kDialogMargin), 0, QSizePolicy::Fixed,
                                   QSizePolicy::Fixed);
        column->invalidate();
    }
}

int CDialog::DoModal()
{
    m_bEnded = false;
    m_nResult = IDCANCEL;
    const bool initialised = OnInitDialog();
    ArrangeControls();  // the texts are in place now
    if (initialised && !m_bEnded && !GetPrompt().CanAsk()) {
        if (AnswerUnattended())
            return m_nResult;
        // It does its work, but nobody would see it: its loop runs without showing it.
        QEventLoop loop;
        connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::DialogExec);
        return m_nResult;
    }
    if (initialised && !m_bEnded) {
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

bool CDialog::CancelUnattended()
{
    WriteCancelledUnseen(windowTitle().toStdString());
    EndDialog(IDCANCEL);
    return true;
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
