// The look of the main window's drop-down menus: an icon column, a framed light-blue
// highlight, toolbar pictures beside their commands and our own check mark.
#pragma once
#include <QPixmap>
#include <QProxyStyle>

class CMenuStyle : public QProxyStyle {
public:
    explicit CMenuStyle(const QPixmap& checkMark);

    static QFont MenuFont();
    // Item sizes: a separator is 5 high; text width + 32 (+ 48 with an accelerator) by 22.
    QSize sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& size,
                           const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* opt, QPainter* p,
                     const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* opt, QPainter* p,
                       const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* opt, const QWidget* widget) const override;

private:
    QPixmap m_checkMark;
};

// The application's style: the platform's own, except that the toolbar and menu bar
// extension arrows come from the style's built-in pictures. Qt would read them from
// PNG files through its image reader, which opens every image plugin on the system
// first; that cost every start of the program a few milliseconds.
class CAppStyle : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* opt, const QWidget* widget) const override;
};
