#pragma once

#include <QColor>
#include <QProxyStyle>

class QAbstractScrollArea;

// The one scroll bar of every scrolling area of the dashboard: a slim rounded
// thumb on a clear track, no arrow buttons. The thumb is drawn in the bar's
// palette ink (WindowText), so it follows the window's theme; it darkens while
// the pointer is over the bar or drags it. Everything else is the base style's.
class SlimScrollBarStyle : public QProxyStyle
{
    Q_OBJECT
public:
    static constexpr int extent = 10; // the bar's thickness
    static constexpr int inset = 2; // between the bar's edges and the thumb
    static constexpr int minimumThumb = 28; // the shortest thumb, for very long content

    // The style every scrolling area shares; it lives as long as the application.
    static SlimScrollBarStyle *shared();

    // Gives both scroll bars of `area`, and the corner between them, this look.
    static void apply(QAbstractScrollArea *area);
    // The same, with the thumb in `ink` instead of the palette's: for an area on
    // a surface of its own colour whatever the theme (the parchment album, the
    // dark poker panel).
    static void apply(QAbstractScrollArea *area, const QColor &ink);

    // The thumb's opacity over the ink, at rest, under the pointer and while dragged.
    static constexpr double restingOpacity = 0.32;
    static constexpr double hoverOpacity = 0.5;
    static constexpr double pressedOpacity = 0.62;

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                         const QWidget *widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option, const QPoint &point,
                                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    SlimScrollBarStyle();
};
