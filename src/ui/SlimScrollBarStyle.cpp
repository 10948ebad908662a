/*
 * Replaces the look of scroll bars with a slim thumb on an inset track and no buttons, passing
 * every other control, metric and hint to the base style. `shared()` hands out one instance, and
 * `apply()` installs it on a scroll area and both of its bars. `subControlRect` lays the groove,
 * thumb and page regions along the bar, and `thumbOf` sizes and places the thumb.
 * `hitTestComplexControl` and `drawComplexControl` both work from those rectangles, so what is
 * clicked always matches what is painted.
 */
#include "ui/SlimScrollBarStyle.h"

#include "ui/CockpitTheme.h"
#include "ui/PaintingHelpers.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {

// The thumb along the track: its start and length in track coordinates.
struct Thumb
{
    int start = 0;
    int length = 0;
};

// Thumb length is in proportion to the visible page over the whole range, but never shorter than
// `minimumThumb` or longer than the track. Example: range 0..900, pageStep 100, track 200 gives
// 100·200/1000 = 20, raised to 28. Position 450 then starts it at 450/900 of the free 172 pixels,
// which is 86.
Thumb thumbOf(const QStyleOptionSlider &bar, int track)
{
    // Computed in 64 bits so that a wide minimum..maximum span cannot overflow an int.
    const qint64 range = qint64(bar.maximum) - bar.minimum;
    // With nothing to scroll, or no track, the thumb covers the whole track.
    if (range <= 0 || track <= 0)
        return {0, std::max(track, 0)};
    // A page step of at least 1 keeps the proportion defined for a bar whose page step is zero.
    const qint64 page = std::max(bar.pageStep, 1);
    // The lower bound is capped at `track`, so `std::clamp` always gets lo ≤ hi, even on a track
    // shorter than `minimumThumb`.
    const int length = int(
        std::clamp<qint64>(page * track / (range + page), std::min(SlimScrollBarStyle::minimumThumb, track), track));
    // The start moves only over the room the thumb leaves free (track − length), reversed for an
    // upside-down bar.
    const int start =
        QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition, track - length, bar.upsideDown);
    return {start, length};
}

} // namespace

SlimScrollBarStyle::SlimScrollBarStyle() = default;

SlimScrollBarStyle *SlimScrollBarStyle::shared()
{
    // A `QPointer` goes null if the style is destroyed, so a later call builds a fresh instance
    // instead of returning a dangling pointer.
    static QPointer<SlimScrollBarStyle> style;
    if (!style) {
        style = new SlimScrollBarStyle;
        style->setParent(qApp); // goes with the application, after its widgets
    }
    return style;
}

void SlimScrollBarStyle::apply(QAbstractScrollArea *area)
{
    SlimScrollBarStyle *style = shared();
    // The area's own style draws the corner between the two bars.
    area->setStyle(style);
    for (QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
        bar->setStyle(style);
}

void SlimScrollBarStyle::apply(QAbstractScrollArea *area, const QColor &ink)
{
    // The style is installed first; the palette change below then sets only the colour that
    // `drawComplexControl` reads as the thumb's ink.
    apply(area);
    for (QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
        QPalette palette = bar->palette();
        palette.setColor(QPalette::WindowText, ink);
        bar->setPalette(palette);
    }
}

int SlimScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    // Bar thickness, 10 pixels, of which `inset` is cut from each side when the thumb is painted.
    case PM_ScrollBarExtent: return extent;
    case PM_ScrollBarSliderMin: return minimumThumb;
    // No gap and no overlap, so the bars sit flush against the viewport rather than over it.
    case PM_ScrollView_ScrollBarSpacing: return 0;
    case PM_ScrollView_ScrollBarOverlap: return 0;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int SlimScrollBarStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                                  QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_ScrollBar_Transient: return false; // always shown while there is something to scroll
    // False puts the area's frame around the bars as well as the contents.
    case SH_ScrollView_FrameOnlyAroundContents: return false;
    default: return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QRect SlimScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                                         SubControl subControl, const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    const bool horizontal = bar->orientation == Qt::Horizontal;
    const QRect r = bar->rect;
    const int length = horizontal ? r.width() : r.height();
    const int thickness = horizontal ? r.height() : r.width();
    // The track leaves `inset` at each end. For example, a 300-pixel bar has a 296-pixel track; a
    // bar shorter than 4 pixels gets an empty track.
    const int track = std::max(0, length - 2 * inset);
    // A span along the bar, full thickness, in the bar's own coordinates.
    const auto span = [&](int from, int size) {
        const QRect logical =
            horizontal ? QRect(r.x() + from, r.y(), size, thickness) : QRect(r.x(), r.y() + from, thickness, size);
        // `visualRect` mirrors the span for right-to-left layouts.
        return visualRect(bar->direction, r, logical);
    };
    const Thumb thumb = thumbOf(*bar, track);
    switch (subControl) {
    case SC_ScrollBarGroove: return span(inset, track);
    case SC_ScrollBarSlider: return span(inset + thumb.start, thumb.length);
    // The page regions reach the bar's ends, inset included, so a click in an end margin still
    // pages.
    case SC_ScrollBarSubPage: return span(0, inset + thumb.start);
    case SC_ScrollBarAddPage: {
        const int end = inset + thumb.start + thumb.length;
        return span(end, length - end);
    }
    default: return {}; // no arrow buttons, no first/last buttons
    }
}

QStyle::SubControl SlimScrollBarStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                                             const QPoint &point, const QWidget *widget) const
{
    if (control != CC_ScrollBar || !qstyleoption_cast<const QStyleOptionSlider *>(option))
        return QProxyStyle::hitTestComplexControl(control, option, point, widget);
    // The groove is not tested, so any point in the bar resolves to the thumb or to one of the
    // page regions around it.
    for (SubControl part : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage})
        if (subControlRect(control, option, part, widget).contains(point))
            return part;
    return SC_None;
}

void SlimScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                            QPainter *painter, const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The same empty-range test as in `thumbOf`; neither the groove nor the thumb is painted.
    if (bar->maximum <= bar->minimum)
        return; // nothing to scroll: a clear track
    const QColor ink = bar->palette.color(QPalette::WindowText);
    // Pressed shading needs the press to be on the thumb itself; pressing a page region shows only
    // the hover shade.
    const bool pressed = (bar->state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider);
    const bool hovered = (bar->state & State_MouseOver) && (bar->state & State_Enabled);
    const double opacity = pressed ? pressedOpacity : hovered ? hoverOpacity : restingOpacity;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    // The thumb is narrowed by `inset` across the bar's thickness. A vertical bar 10 pixels wide
    // gets a 6-pixel thumb with radius 3, which gives fully round ends.
    const QRectF thumb =
        QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget))
            .adjusted(horizontal ? 0 : inset, horizontal ? inset : 0, horizontal ? 0 : -inset, horizontal ? -inset : 0);
    if (hovered || pressed) {
        // Under the pointer the track shows faintly, so the bar reads as a control.
        const QRectF groove = QRectF(subControlRect(control, option, SC_ScrollBarGroove, widget))
                                  .adjusted(horizontal ? 0 : inset, horizontal ? inset : 0, horizontal ? 0 : -inset,
                                            horizontal ? -inset : 0);
        // The groove is drawn first, at a fixed faint 8% of the ink, so the thumb paints over it.
        painter->setBrush(withOpacity(ink, 0.08));
        const double radius = std::min(groove.width(), groove.height()) / 2;
        painter->drawPath(Painting::roundedRect(groove, radius));
    }
    painter->setBrush(withOpacity(ink, opacity));
    const double radius = std::min(thumb.width(), thumb.height()) / 2;
    painter->drawPath(Painting::roundedRect(thumb, radius));
    // `save` and `restore` keep the antialiasing, pen and brush changes from leaking to the
    // caller's painter.
    painter->restore();
}

void SlimScrollBarStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                       const QWidget *widget) const
{
    if (element == PE_PanelScrollAreaCorner)
        return; // the page shows through, as under the bars
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}
