/*
 * Paints drop-down menu items by hand and reports the sizes that painting needs; other elements go
 * on to the proxied style. Measuring in sizeFromContents and painting in drawControl share
 * MenuFont and the text margins, so a change to either must suit both. The frame that
 * drawPrimitive paints around a menu likewise depends on the widths pixelMetric returns. The
 * second style class here only changes how two extension icons are obtained.
 */
#include "app/frame/MenuStyle.h"

#include "app/framework/Framework.h"

#include <QPainter>
#include <QStyleOptionMenuItem>

#include <algorithm>

namespace {
const QColor kIconColumn(232, 228, 216);
const QColor kFrame(0, 63, 152);
const QColor kHighlight(192, 224, 255);
const QColor kGrayText(165, 165, 165);
constexpr int kIconColumnWidth = 22;
constexpr int kTextLeft = 27;
constexpr int kTextRightGap = 8;

// Text as it is measured: without mnemonic marks, and with the tab before a shortcut counted as
// one blank.
QString VisibleText(const QString& text)
{
    return StripMnemonic(text).replace('\t', ' ');
}
}  // namespace

CMenuStyle::CMenuStyle(const QPixmap& checkMark) : m_checkMark(checkMark) {}

QFont CMenuStyle::MenuFont()
{
    // The size is in pixels, not points, so the text keeps fitting the fixed row height of 22 at
    // any font resolution.
    QFont font;
    font.setFamilies({"MS Sans Serif", "Sans Serif"});
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    return font;
}

QSize CMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& size,
                                   const QWidget* widget) const
{
    if (type != CT_MenuItem)
        return QProxyStyle::sizeFromContents(type, opt, size, widget);
    // The cast gives null when the option is not a menu item's, and the base style then decides.
    const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
    if (!mi)
        return QProxyStyle::sizeFromContents(type, opt, size, widget);
    if (mi->menuItemType == QStyleOptionMenuItem::Separator)
        return QSize(1, 5);  // an empty size would hide it
    // The least width of an item is its text + 32 (+ 48 more with a shortcut), and never
    // less than what is drawn: the text between its margins and a shortcut a blank apart.
    QFontMetrics fm(MenuFont());
    // No tab gives -1 and a leading tab gives 0; both count as an item without a shortcut, here
    // and in drawControl.
    const int tab = mi->text.indexOf('\t');
    const QString label = tab > 0 ? mi->text.left(tab) : mi->text;
    int width = fm.horizontalAdvance(VisibleText(mi->text)) + 32 + (tab > 0 ? 48 : 0);
    int drawn = kTextLeft + fm.horizontalAdvance(VisibleText(label)) + kTextRightGap;
    if (tab > 0)
        drawn += fm.horizontalAdvance("  ") + fm.horizontalAdvance(mi->text.mid(tab + 1));
    // With a label of 60 pixels, width is 92 and drawn is 95, so drawn wins. Adding a shortcut of
    // 40 and a blank of 3 gives 183 against 141, so width wins.
    return QSize(std::max(width, drawn), 22);
}

void CMenuStyle::drawControl(ControlElement element, const QStyleOption* opt, QPainter* p,
                             const QWidget* widget) const
{
    if (element == CE_MenuEmptyArea) {
        p->fillRect(opt->rect, Qt::white);
        return;
    }
    const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
    if (element != CE_MenuItem || !mi) {
        QProxyStyle::drawControl(element, opt, p, widget);
        return;
    }
    const QRect r = mi->rect;
    const int w = r.width();
    // From here on coordinates count from the item's own corner. Both ways out below must restore
    // the painter, or the next item would be shifted.
    p->save();
    p->translate(r.topLeft());
    QRect iconColumn(0, 0, kIconColumnWidth, r.height());
    QRect rest(kIconColumnWidth, 0, w - kIconColumnWidth, r.height());

    if (mi->menuItemType == QStyleOptionMenuItem::Separator) {
        p->fillRect(iconColumn, kIconColumn);
        p->fillRect(rest, Qt::white);
        p->setPen(kFrame);
        p->drawLine(kTextLeft, 3, w, 3);
        p->restore();
        return;
    }

    const bool enabled = mi->state & State_Enabled;
    const bool selected = mi->state & State_Selected;
    QColor textColor = Qt::black;
    // Disabled is tested before selected, so a disabled item under the pointer gets no highlight.
    if (!enabled) {
        p->fillRect(iconColumn, kIconColumn);
        p->fillRect(rest, Qt::white);
        textColor = kGrayText;
    } else if (selected) {
        p->fillRect(QRect(0, 0, w, r.height()), kHighlight);
        p->setPen(kFrame);
        // A one-pixel outline reaches one pixel beyond its rectangle, hence the - 1: with w = 100
        // it covers columns 0 to 99.
        p->drawRect(QRect(0, 0, w - 1, r.height() - 1));
    } else {
        p->fillRect(iconColumn, kIconColumn);
        p->fillRect(rest, Qt::white);
    }

    // Same margins as in sizeFromContents: an item 95 wide leaves exactly 60 for its text.
    QRect textRect(kTextLeft, 0, w - kTextRightGap - kTextLeft, r.height());
    p->setFont(MenuFont());
    p->setPen(textColor);
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    int tab = mi->text.indexOf('\t');
    // Label and shortcut share one rectangle, aligned to opposite sides; only the measured width
    // keeps them from overlapping.
    if (tab > 0) {
        p->drawText(textRect, flags | Qt::AlignLeft, mi->text.left(tab));
        p->drawText(textRect, flags | Qt::AlignRight, mi->text.mid(tab + 1));
    } else {
        p->drawText(textRect, flags | Qt::AlignLeft, mi->text);
    }

    // The check mark and the icon use the same column, so a checked item shows its mark instead of
    // its icon.
    if (mi->checkType != QStyleOptionMenuItem::NotCheckable && mi->checked) {
        p->drawPixmap(2, 2, m_checkMark);
    } else if (!mi->icon.isNull() && !mi->text.isEmpty()) {
        p->drawPixmap(1, 1, mi->icon.pixmap(20, 20, enabled ? QIcon::Normal : QIcon::Disabled));
    }

    if (mi->menuItemType == QStyleOptionMenuItem::SubMenu) {
        // The base style draws the arrow from a copy of the option, with both text roles set to
        // this item's colour so that it grays along with the text. In a row of 22 it starts at y =
        // 7.
        QStyleOption arrow = *opt;
        arrow.rect = QRect(w - kTextRightGap - 1, (r.height() - 8) / 2, 7, 8);
        arrow.palette.setColor(QPalette::ButtonText, textColor);
        arrow.palette.setColor(QPalette::WindowText, textColor);
        p->setPen(textColor);
        QProxyStyle::drawPrimitive(PE_IndicatorArrowRight, &arrow, p, widget);
    }
    p->restore();
}

void CMenuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* opt, QPainter* p,
                               const QWidget* widget) const
{
    // The frame is one pixel wide, which is the room PM_MenuPanelWidth reserves for it.
    if (element == PE_PanelMenu || element == PE_FrameMenu) {
        p->fillRect(opt->rect, Qt::white);
        p->setPen(QColor(128, 128, 128));
        p->drawRect(opt->rect.adjusted(0, 0, -1, -1));
        return;
    }
    QProxyStyle::drawPrimitive(element, opt, p, widget);
}

int CMenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* opt, const QWidget* widget) const
{
    switch (metric) {
    case PM_MenuPanelWidth: return 1;
    case PM_MenuHMargin:
    case PM_MenuVMargin: return 1;
    case PM_SubMenuOverlap: return 0;
    default: return QProxyStyle::pixelMetric(metric, opt, widget);
    }
}

QIcon CAppStyle::standardIcon(StandardPixmap icon, const QStyleOption* opt, const QWidget* widget) const
{
    if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
        return QIcon(baseStyle()->standardPixmap(icon, opt, widget));
    return QProxyStyle::standardIcon(icon, opt, widget);
}
