/*
 * Shared building and painting helpers for the dashboard widgets: label construction with shrink
 * and elide settings, rounded and circular fills with no outline, and the symbol-plus-label
 * drawing used by both button kinds, which finds the scale at which the pair fits.
 */
#include "dashboard/widgets/WidgetHelpers.h"

#include "ui/PaintingHelpers.h"
#include "ui/ShrinkingLabel.h"
#include "ui/Symbols.h"
#include "ui/TextFit.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace WidgetHelpers {

ShrinkingLabel *makeLabel(QWidget *parent, const QFont &font, const QColor &color, double minimumScale, int lines,
                          Qt::TextElideMode elide)
{
    auto *label = new ShrinkingLabel(QString(), font, color, parent);
    label->setMinimumScale(minimumScale);
    label->setMaximumLines(lines);
    label->setElideMode(elide);
    return label;
}

QFont styleFont(TextStyle style, int weight)
{
    return Fonts::font(style, weight);
}

void fillRounded(QPainter &p, const QRectF &rect, double radius, const QColor &color)
{
    // Clears the pen and sets the brush, and leaves them so for whatever the caller paints next.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(Painting::roundedRect(rect, radius));
}

void fillCircle(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(rect);
}

void paintSymbolAndLabel(QPainter &p, const QRectF &r, double padding, const QFont &base, const QString &symbol,
                         const QString &text, double symbolPx, double gap, double minimumScale, const QColor &ink)
{
    const double available = r.width() - 2 * padding;
    const auto scaled = [&](double s) {
        QFont f = base;
        f.setPointSizeF(f.pointSizeF() * s);
        return f;
    };
    // The test measures symbol and text at scale s, plus the fixed gap, against the room left
    // inside the padding.
    const double scale = TextFit::scale(minimumScale, [&](double s) {
        return symbolPx * s + gap + QFontMetricsF(scaled(s)).horizontalAdvance(text) <= available;
    });
    const QFont f = scaled(scale);
    const QFontMetricsF fm(f);
    const double px = symbolPx * scale;
    // Where even the smallest scale overflows, the text gets only what is left after symbol and
    // gap, and is elided below.
    const double textWidth = std::min(fm.horizontalAdvance(text), available - px - gap);
    // Centres symbol, gap and text as one group: e.g. width 100, symbol 11, gap 4 and text 45 give
    // x = 20.
    double x = r.left() + (r.width() - (px + gap + textWidth)) / 2;
    Symbols::draw(p, QRectF(x, r.top(), px, r.height()), symbol, px, ink);
    x += px + gap;
    p.setFont(f);
    p.setPen(ink);
    // One pixel of slack in both the rectangle and the elide width keeps a text that measures
    // exactly to fit from being cut.
    p.drawText(QRectF(x, r.top(), textWidth + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(text, Qt::ElideRight, textWidth + 1));
}

void yieldsWidth(ShrinkingLabel *label, int keep)
{
    label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
    label->setMinimumWidth(keep); // what stays of a title beside a long value
}

} // namespace WidgetHelpers
