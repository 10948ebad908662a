/*
 * Paints two card faces, the locked placeholder and the card back, by one recipe: fit a rectangle
 * of the card's aspect ratio into the space, fill a rounded shape, lay a texture over it, centre a
 * stack of symbol and text lines, then stroke the outline. Each paint function takes a painter and
 * a space, so it does not depend on its widget; each paintEvent passes the widget's rect. Both
 * widgets use a height-for-width policy and derive their height from the same aspect ratio.
 */
#include "cards/ShuihuCardBack.h"

#include "cards/CardPainting.h"
#include "cards/RetroOrnaments.h"
#include "ui/Fonts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

using namespace CardPainting;

namespace {

// One line of a centred stack: a symbol or a text in a font.
struct StackItem
{
    // An empty symbol marks a text line drawn in font; otherwise the symbol is drawn at symbolPx
    // and the text and font are unused.
    QString symbol; // or empty for text
    QString text;
    QFont font;
    double symbolPx = 0;

    // A text line is as tall as its font's line height, a symbol line as tall as its symbol at
    // symbolPx.
    double height() const
    {
        return symbol.isEmpty() ? QFontMetricsF(font).height() : symbolSize(symbol, symbolPx).height();
    }
};

void paintStack(QPainter &painter, const QRectF &area, const QList<StackItem> &items, double spacing,
                const QColor &colour, const QPointF &shadowOffset = {}, const QColor &shadow = {})
{
    // The stack's height is the sum of the item heights plus one spacing between neighbours:
    // heights 20, 31 and 14 with spacing 8 give 65 + 16 = 81, so the first line starts 40.5 above
    // the area's centre.
    double total = spacing * (items.size() - 1);
    for (const StackItem &item : items)
        total += item.height();
    // Both passes use the same layout, so the shadow copy differs from the main one only by its
    // offset.
    const auto drawAll = [&](const QPointF &offset, const QColor &c) {
        double y = area.center().y() - total / 2;
        for (const StackItem &item : items) {
            const double h = item.height();
            const QPointF centre(area.center().x() + offset.x(), y + h / 2 + offset.y());
            if (!item.symbol.isEmpty()) {
                drawSymbol(painter, centre, item.symbol, item.symbolPx, c);
            } else {
                painter.setFont(item.font);
                painter.setPen(c);
                // The text box is twice the area's width, so a line wider than the card still
                // centres on the card.
                painter.drawText(centredRect(centre, QSizeF(area.width() * 2, h)), Qt::AlignCenter, item.text);
            }
            y += h + spacing;
        }
    };
    // A default QColor is invalid, so callers that pass no shadow get a single pass.
    if (shadow.isValid())
        drawAll(shadowOffset, shadow);
    drawAll({}, colour);
}

QSizePolicy cardPolicy()
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets layouts ask heightForWidth, which keeps the card's aspect ratio.
    policy.setHeightForWidth(true);
    return policy;
}

} // namespace

// ---- ShuihuLockedCard

ShuihuLockedCard::ShuihuLockedCard(const ShuihuCardDefinition &card, QWidget *parent) : QWidget(parent), m_card(card)
{
    setAccessibleName(accessibilityLabel(card.rank));
    setSizePolicy(cardPolicy());
}

QString ShuihuLockedCard::caption(qint64 rank)
{
    return rank < 37 ? QStringLiteral("天罡待聚") : QStringLiteral("地煞待聚");
}

QString ShuihuLockedCard::accessibilityLabel(qint64 rank)
{
    return u"第"_qs + QString::number(rank) + u"张，尚未获得"_qs;
}

void ShuihuLockedCard::paint(QPainter &painter, const QRectF &space, const ShuihuCardDefinition &card)
{
    // An empty fitted rectangle draws nothing, before any painter state is saved.
    const QRectF r = fitRect(space, cardAspectRatio);
    if (r.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QPainterPath shape = roundedRect(r, 5);
    painter.fillPath(shape, rgb(0.22, 0.21, 0.18));
    painter.save();
    // The halftone is clipped to the rounded shape and drawn in card-local coordinates starting at
    // the top-left.
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.translate(r.topLeft());
    HalftoneDots::drawHalftone(painter, r.size(), white(0.1));
    painter.restore();

    QList<StackItem> items;
    // The rank is zero-padded to three digits, so rank 7 shows as "007".
    items.append({QString(), QString::asprintf("%03lld", static_cast<long long>(card.rank)),
                  Fonts::font(18, QFont::Black, FontDesign::Monospaced)});
    items.append({QStringLiteral("questionmark"), QString(), QFont(), 31});
    items.append({QString(), caption(card.rank), Fonts::font(10, QFont::Bold)});
    // The question mark is a text glyph: give it the black weight too.
    painter.save();
    paintStack(painter, r, items, 8, rgb(0.82, 0.76, 0.61));
    painter.restore();

    // Stroked last so the outline sits over the texture and the text.
    painter.strokePath(shape, QPen(black(0.72), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.restore();
}

int ShuihuLockedCard::heightForWidth(int width) const
{
    // Rounds to the nearest pixel so the height follows the card's aspect ratio.
    return int(std::lround(width / cardAspectRatio));
}

void ShuihuLockedCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_card);
}

// ---- ShuihuCardBack

ShuihuCardBack::ShuihuCardBack(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(cardPolicy());
}

void ShuihuCardBack::paint(QPainter &painter, const QRectF &space)
{
    const QRectF r = fitRect(space, cardAspectRatio);
    if (r.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QPainterPath shape = roundedRect(r, 7);
    painter.fillPath(shape, rgb(0.70, 0.07, 0.06));
    painter.save();
    // The sunburst is drawn in card-local coordinates, like the halftone on the locked card.
    painter.translate(r.topLeft());
    RetroSunburst::drawSunburst(painter, r.size(), rgb(0.92, 0.67, 0.10), rgb(0.09, 0.30, 0.27));
    painter.restore();

    QList<StackItem> items;
    items.append({QStringLiteral("star.circle.fill"), QString(), QFont(), 66});
    items.append({QString(), QStringLiteral("聚 义"), Fonts::font(35, QFont::Black, FontDesign::Rounded)});
    items.append({QString(), QStringLiteral("水浒一百单八将"), Fonts::font(15, QFont::Bold)});
    items.append(
        {QString(), QStringLiteral("HERO MUSTER · 108"), Fonts::font(11, QFont::Black, FontDesign::Monospaced)});
    // Unlike the locked card, the back gets a shadow pass offset by 2, 2 in translucent black.
    paintStack(painter, r, items, 14, rgb(0.98, 0.89, 0.60), QPointF(2, 2), black(0.34));

    painter.strokePath(shape, QPen(black(0.82), 3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.restore();
}

int ShuihuCardBack::heightForWidth(int width) const
{
    return int(std::lround(width / cardAspectRatio));
}

void ShuihuCardBack::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()));
}
