/*
 * Geometry, font-fitting, symbol and colour helpers that the card painters call on a QPainter they
 * own. Most drawing helpers save and restore the painter, so the caller's font, pen and brush
 * survive. drawFittedText relies on fittingScale and scaled to shrink text before it elides it.
 */
#include "cards/CardPainting.h"

#include "ui/Fonts.h"
#include "ui/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace CardPainting {

QRectF fitRect(const QRectF &space, double ratio)
{
    // An empty or inverted space, or a non-positive ratio, gives a zero-size rectangle at the
    // space's centre instead of a division by zero.
    if (space.width() <= 0 || space.height() <= 0 || ratio <= 0)
        return QRectF(space.center(), QSizeF(0, 0));
    double width = space.width();
    double height = width / ratio;
    // Example with ratio 0.7: a 200×100 space first gives height 285.7, which is too tall, so the
    // height becomes 100 and the width 70.
    if (height > space.height()) {
        height = space.height();
        width = height * ratio;
    }
    return centredRect(space.center(), QSizeF(width, height));
}

QPainterPath roundedRect(const QRectF &rect, double radius)
{
    QPainterPath path;
    // The radius is clamped to half the shorter side, and to zero if negative, so corners never
    // overlap.
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, std::max(0.0, r), std::max(0.0, r));
    return path;
}

QPainterPath capsule(const QRectF &rect)
{
    return roundedRect(rect, std::min(rect.width(), rect.height()) / 2);
}

QRectF centredRect(const QPointF &centre, const QSizeF &size)
{
    return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

QFont scaled(QFont font, double scale)
{
    if (scale != 1.0)
        font.setPointSizeF(font.pointSizeF() * scale);
    return font;
}

double fittingScale(const QString &text, const QFont &font, double width, double minimumScale)
{
    const double natural = QFontMetricsF(font).horizontalAdvance(text);
    // Empty text (zero advance) or text that already fits keeps the full size.
    if (natural <= width || natural <= 0)
        return 1.0;
    // The linear guess comes first. For example, an advance of 120 in a width of 100 gives 0.833,
    // and the loop then lowers it in steps of 0.02, never below minimumScale.
    double scale = std::max(minimumScale, width / natural);
    // Font sizes are not exactly linear in the advance: step down until it fits.
    while (scale > minimumScale && QFontMetricsF(scaled(font, scale)).horizontalAdvance(text) > width)
        scale = std::max(minimumScale, scale - 0.02);
    return scale;
}

double drawFittedText(QPainter &painter, const QRectF &rect, const QString &text, QFont font, double minimumScale,
                      Qt::Alignment alignment, const QColor &color)
{
    const double scale = fittingScale(text, font, rect.width(), minimumScale);
    const QFont used = scaled(font, scale);
    const QFontMetricsF metrics(used);
    // Eliding happens only when the text is still too wide at the scale reached, that is, when
    // minimumScale stopped the shrinking.
    const QString shown =
        metrics.horizontalAdvance(text) > rect.width() ? metrics.elidedText(text, Qt::ElideRight, rect.width()) : text;
    painter.save();
    painter.setFont(used);
    painter.setPen(color);
    // Vertical centring is always added, whatever alignment the caller passes.
    painter.drawText(rect, int(alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
    painter.restore();
    return scale;
}

QSizeF textSize(const QFont &font, const QString &text)
{
    const QFontMetricsF metrics(font);
    return QSizeF(metrics.horizontalAdvance(text), metrics.height());
}

QSizeF symbolSize(const QString &name, double px)
{
    const QFont font = Symbols::font(name, px);
    const QFontMetricsF metrics(font);
    const QString glyph = Symbols::glyph(name);
    return QSizeF(metrics.horizontalAdvance(glyph), metrics.height());
}

void drawSymbol(QPainter &painter, const QPointF &centre, const QString &name, double px, const QColor &color)
{
    const QSizeF size = symbolSize(name, px);
    if (Symbols::usesIconFont(name)) {
        // Icon-font symbols get a box 1.2 times their glyph box, so the glyph's ink is not clipped
        // at its edges.
        Symbols::draw(painter, centredRect(centre, size * 1.2), name, px, color);
        return;
    }
    // Text glyphs (★, ✦, ?) in the heavy weight the card designs ask for.
    painter.save();
    painter.setFont(Fonts::font(px, QFont::Black));
    painter.setPen(color);
    painter.drawText(centredRect(centre, size * 1.2), Qt::AlignCenter, Symbols::glyph(name));
    painter.restore();
}

void drawSymbolOutline(QPainter &painter, const QPointF &centre, const QString &name, double px, const QColor &color,
                       double width)
{
    const QString glyph = Symbols::glyph(name);
    if (glyph.isEmpty())
        return;
    const QFont font = Symbols::font(name, px);
    const QFontMetricsF metrics(font);
    QPainterPath path;
    // addText puts the baseline at y = 0, so the translate below moves the origin to the box's
    // left edge and baseline.
    path.addText(0, 0, font, glyph);
    // Centre the glyph's ink box, as the filled symbol is centred by its text box.
    const QRectF box = centredRect(centre, QSizeF(metrics.horizontalAdvance(glyph), metrics.height()));
    const double baseline = box.top() + metrics.ascent();
    painter.save();
    painter.translate(box.left(), baseline);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(path);
    painter.restore();
}

QColor black(double opacity)
{
    return QColor::fromRgbF(0, 0, 0, float(opacity));
}
QColor white(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}
QColor withOpacity(QColor color, double opacity)
{
    // The opacity multiplies the existing alpha: a colour at 0.5 with opacity 0.4 ends at 0.2.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}
QColor rgb(double r, double g, double b)
{
    return QColor::fromRgbF(float(r), float(g), float(b));
}

} // namespace CardPainting
