/*
 * Draws the face of an owned hero card with QPainter, either from the widget's own paint event or
 * through the static paint that other code can call with any rectangle. paint fits a card-shaped
 * rectangle into the space and picks the full or compact Form of sizes. It fills the paper and a
 * sunburst, then stacks a header, a portrait window, a name line and either one compact stat line
 * or a signature, role row and stat tiles. Every row of fixed height is measured first, so the
 * portrait window takes only the height that is left. Colours come from palette, a six-row table
 * cycled by rank, and the watermark symbol from keyword groups matched against the weapon text.
 */
#include "cards/ShuihuCardFace.h"

#include "cards/CardPainting.h"
#include "cards/RetroOrnaments.h"
#include "ui/Fonts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <array>
#include <cmath>

using namespace CardPainting;

namespace {

// Three RGB triples given as fractions from 0 to 1; colour() turns each triple into a QColor
// through rgb.
struct PaletteRow
{
    double primary[3];
    double secondary[3];
    double accent[3];
};

// Indexed by (rank - 1) mod 6 in palette(): rank 1 and rank 7 both use row 0, and rank 8 uses row
// 1.
constexpr std::array<PaletteRow, 6> paletteRows = {{
    {{0.72, 0.07, 0.06}, {0.94, 0.62, 0.08}, {0.08, 0.34, 0.30}},
    {{0.05, 0.35, 0.33}, {0.90, 0.42, 0.07}, {0.74, 0.08, 0.15}},
    {{0.10, 0.28, 0.58}, {0.86, 0.68, 0.12}, {0.74, 0.12, 0.08}},
    {{0.48, 0.16, 0.42}, {0.10, 0.48, 0.46}, {0.94, 0.54, 0.07}},
    {{0.16, 0.38, 0.18}, {0.74, 0.14, 0.08}, {0.90, 0.68, 0.10}},
    {{0.09, 0.40, 0.55}, {0.78, 0.20, 0.10}, {0.96, 0.68, 0.08}},
}};

QColor colour(const double (&c)[3])
{
    return rgb(c[0], c[1], c[2]);
}

// Up to four keywords; unused slots hold nullptr, and weaponSymbol skips them. The symbol is a
// name that drawSymbol draws.
struct WeaponGroup
{
    std::array<const char16_t *, 4> keywords;
    const char *symbol;
};

// Order matters: weaponSymbol returns the first group that has any keyword contained in the weapon
// text, so a text holding both 弓 and 火 gets "scope".
const std::array<WeaponGroup, 11> weaponGroups = {{
    {{u"弓", u"弩", u"箭", nullptr}, "scope"},
    {{u"扇", u"令旗", u"帅旗", nullptr}, "flag.fill"},
    {{u"炮", u"雷", nullptr, nullptr}, "burst.fill"},
    {{u"水", u"鱼", u"叉", nullptr}, "drop.fill"},
    {{u"火", nullptr, nullptr, nullptr}, "flame.fill"},
    {{u"医", u"针", u"药", u"葫芦"}, "cross.case.fill"},
    {{u"笔", u"书", u"算盘", u"刻刀"}, "pencil.and.outline"},
    {{u"锤", u"棒", u"锏", u"鞭"}, "hammer.fill"},
    {{u"符", u"古剑", nullptr, nullptr}, "sparkles"},
    {{u"拳", u"铁头", nullptr, nullptr}, "figure.martial.arts"},
    {{u"索", u"钩", nullptr, nullptr}, "link"},
}};

// The sizes of the two forms.
struct Form
{
    double cornerRadius, borderWidth, inset;
    double numberFont, numberPadX, numberPadY;
    double starFont, rankSymbolFont;
    double windowRatio, windowBorder, watermarkFont, portraitTop;
    double nameFont;
    double badgeFont, badgePadX, badgeInset;
};

// paint uses fullForm when compact is false and compactForm when it is true. windowRatio is the
// portrait window's width over its height.
constexpr Form fullForm{7, 3, 11, 12, 7, 4, 12, 14, 1.3, 2.5, 72, 8, 20, 11, 7, 8};
constexpr Form compactForm{5, 2, 6, 8, 4, 2, 8, 9, 1.22, 1.5, 36, 5, 12, 9, 5, 5};

constexpr double headerSpacing = 8; // the platform's default spacing in a row
// The fourth stat bar has this one fixed colour, while the other three bars take theirs from the
// card's palette.
const QColor charismaBar = rgb(0.73, 0.12, 0.22);

// One stat as drawn: its Chinese character, its value, a short Latin code and the colour of its
// bar.
struct Stat
{
    QString character;
    qint64 value;
    QString code;
    QColor bar;
};

// Always command, might, wisdom and charisma in this order; both paintStatTiles and
// paintCompactStats iterate this array, so both show the same order.
std::array<Stat, 4> stats(const ShuihuCardDefinition &card, const ShuihuCardPalette &palette)
{
    return {{
        {QStringLiteral("统"), card.command, QStringLiteral("CMD"), palette.primary},
        {QStringLiteral("武"), card.might, QStringLiteral("MGT"), palette.accent},
        {QStringLiteral("智"), card.wisdom, QStringLiteral("WIS"), palette.secondary},
        {QStringLiteral("魅"), card.charisma, QStringLiteral("CHA"), charismaBar},
    }};
}

double lineHeight(const QFont &font)
{
    return QFontMetricsF(font).height();
}

// The number badge sits at the left edge and the rank symbol at the right edge, both centred
// vertically in the row. The star name takes the space between them, with headerSpacing on each
// side.
void paintHeader(QPainter &painter, const QRectF &row, const ShuihuCardDefinition &card,
                 const ShuihuCardPalette &palette, const Form &form)
{
    const QFont numberFont = Fonts::font(form.numberFont, QFont::Black, FontDesign::Monospaced);
    const QString number = ShuihuCardFace::numberText(card.rank);
    const QSizeF numberSize = textSize(numberFont, number);
    // The badge is the text size plus padding on each side. With fullForm padding of 7 and 4, a
    // 30×15 text gives a 44×23 badge centred on the row's middle.
    const QRectF badge(row.left(), row.center().y() - (numberSize.height() + 2 * form.numberPadY) / 2,
                       numberSize.width() + 2 * form.numberPadX, numberSize.height() + 2 * form.numberPadY);
    painter.fillPath(roundedRect(badge, 3), palette.ink);
    painter.setFont(numberFont);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, number);

    const QString symbol = ShuihuCardFace::rankSymbol(card.rank);
    const QSizeF symbolBox = symbolSize(symbol, form.rankSymbolFont);
    // drawSymbol places a symbol by its centre, so the centre is set half the symbol's width in
    // from the right edge.
    drawSymbol(painter, {row.right() - symbolBox.width() / 2, row.center().y()}, symbol, form.rankSymbolFont,
               palette.accent);

    // The star name is cut, never shrunk.
    const QFont starFont = Fonts::font(form.starFont, QFont::Black);
    // The width is row width minus badge width, minus symbol width, minus two spacings, clamped at
    // 0. For a 188 row, a 44 badge and a 14 symbol that gives 188 - 44 - 14 - 16 = 114.
    const QRectF starRect(
        badge.right() + headerSpacing, row.top(),
        std::max(0.0, row.right() - symbolBox.width() - headerSpacing - badge.right() - headerSpacing), row.height());
    drawFittedText(painter, starRect, card.star.toString(), starFont, 1.0, Qt::AlignLeft, palette.ink);
}

// Four layers, each clipped to the rounded window and wrapped in save/restore so clip and
// transform do not leak: the tinted fill, the halftone dots, the weapon watermark and the
// portrait. The border is stroked last, so it lies over all of them.
void paintPortraitWindow(QPainter &painter, const QRectF &window, const ShuihuCardDefinition &card,
                         const ShuihuCardPalette &palette, const Form &form, double s)
{
    const QPainterPath shape = roundedRect(window, 4);
    painter.fillPath(shape, withOpacity(palette.secondary, 0.92));
    painter.save();
    painter.setClipPath(shape, Qt::IntersectClip);
    // drawHalftone is given only a size and draws from the origin, so the origin is first moved to
    // the window's corner.
    painter.translate(window.topLeft());
    HalftoneDots::drawHalftone(painter, window.size(), withOpacity(palette.ink, 0.2));
    painter.restore();

    painter.save();
    painter.setClipPath(shape, Qt::IntersectClip);
    const QString weapon = ShuihuCardFace::weaponSymbol(card.weapon);
    // The watermark's centre moves sideways and turns by the rank's parity. Rank 3 moves 28·s to
    // the right and turns 18°; rank 4 moves 28·s to the left and turns -18°.
    painter.translate(window.center() + QPointF(ShuihuCardFace::watermarkShift(card.rank, s), 0));
    painter.rotate(ShuihuCardFace::watermarkTilt(card.rank));
    drawSymbol(painter, {0, 0}, weapon, form.watermarkFont, withOpacity(palette.primary, 0.28));
    painter.restore();

    painter.save();
    painter.setClipPath(shape, Qt::IntersectClip);
    // The portrait starts portraitTop below the window's top edge: 8 in the full form, 5 in the
    // compact one.
    RetroHeroPortrait::paint(painter, window.adjusted(0, form.portraitTop, 0, 0), card, palette);
    painter.restore();

    painter.strokePath(shape, QPen(palette.ink, form.windowBorder, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
}

// The weapon icon sits at the left, the weapon text just after it, and the role text is aligned to
// the right edge.
void paintRoleRow(QPainter &painter, const QRectF &row, const ShuihuCardDefinition &card,
                  const ShuihuCardPalette &palette)
{
    const QColor colour = withOpacity(palette.ink, 0.76);
    const QFont font = Fonts::font(9, QFont::Bold);
    const QString symbol = ShuihuCardFace::weaponSymbol(card.weapon);
    const double icon = symbolSize(symbol, 9).width();
    const QString weapon = card.weapon.toString();
    const QString role = card.role.toString();
    // The room left for both texts is the row minus the icon and three 4-pixel gaps, never below
    // 0.
    const double room = std::max(0.0, row.width() - icon - 4 - 4 - 4);
    // Both texts shrink together down to 0.58; what still does not fit is cut,
    // the weapon keeping at least half of the room.
    const double scale = fittingScale(weapon + role, font, room, 0.58);
    const QFont used = scaled(font, scale);
    const QFontMetricsF usedMetrics(used);
    const double weaponNatural = usedMetrics.horizontalAdvance(weapon);
    const double roleNatural = usedMetrics.horizontalAdvance(role);
    // When the texts do not fit together, the weapon gets its natural width, capped at the larger
    // of half the room and what the role leaves. Room 100, weapon 70, role 50 gives weapon 50 and
    // role 50. Weapon 30 and role 90 gives weapon 30 and role 70.
    const double weaponWidth = weaponNatural + roleNatural <= room
        ? weaponNatural
        : std::min(weaponNatural, std::max(room / 2, room - roleNatural));
    const double roleWidth = std::min(roleNatural, std::max(0.0, room - weaponWidth));

    drawSymbol(painter, {row.left() + icon / 2, row.center().y()}, symbol, 9, colour);
    const QRectF weaponRect(row.left() + icon + 4, row.top(), weaponWidth + 1, row.height());
    drawFittedText(painter, weaponRect, weapon, used, 1.0, Qt::AlignLeft, colour);
    const QRectF roleRect(row.right() - roleWidth - 1, row.top(), roleWidth + 1, row.height());
    drawFittedText(painter, roleRect, role, used, 1.0, Qt::AlignRight, colour);
}

// Must match paintStatTiles: a value line, a 1-pixel gap, a code line, a 1-pixel gap and a 3-pixel
// bar. paint reserves exactly this height for the tiles.
double statTileHeight()
{
    return lineHeight(Fonts::font(10, QFont::Black, FontDesign::Monospaced)) + 1
        + lineHeight(Fonts::font(6, QFont::Bold, FontDesign::Monospaced)) + 1 + 3;
}

void paintStatTiles(QPainter &painter, const QRectF &row, const ShuihuCardDefinition &card,
                    const ShuihuCardPalette &palette)
{
    const QFont valueFont = Fonts::font(10, QFont::Black, FontDesign::Monospaced);
    const QFont codeFont = Fonts::font(6, QFont::Bold, FontDesign::Monospaced);
    // Four tiles with three 4-pixel gaps between them: a 200-wide row gives tiles (200 - 12) / 4 =
    // 47 wide.
    const double tileWidth = (row.width() - 3 * 4) / 4;
    const double valueHeight = lineHeight(valueFont);
    const double codeHeight = lineHeight(codeFont);
    double x = row.left();
    for (const Stat &stat : stats(card, palette)) {
        const QRectF tile(x, row.top(), tileWidth, row.height());
        painter.setPen(palette.ink);
        painter.setFont(valueFont);
        painter.drawText(QRectF(tile.left(), tile.top(), tile.width(), valueHeight), Qt::AlignCenter,
                         stat.character + u' ' + QString::number(stat.value));
        painter.setPen(withOpacity(palette.ink, 0.62));
        painter.setFont(codeFont);
        painter.drawText(QRectF(tile.left(), tile.top() + valueHeight + 1, tile.width(), codeHeight), Qt::AlignCenter,
                         stat.code);
        const QRectF track(tile.left(), tile.top() + valueHeight + 1 + codeHeight + 1, tile.width(), 3);
        painter.fillRect(track, withOpacity(palette.ink, 0.12));
        // The bar is filled to value/100, clamped: 85 fills 85 %, 120 fills the whole track, and a
        // negative value fills nothing.
        const double fraction = std::clamp(double(stat.value) / 100.0, 0.0, 1.0);
        painter.fillRect(QRectF(track.left(), track.top(), track.width() * fraction, 3), stat.bar);
        x += tileWidth + 4;
    }
}

// The four stats go on one centred line, as texts such as "统85" with 4-pixel gaps. The font
// shrinks only when the line is wider than the row.
void paintCompactStats(QPainter &painter, const QRectF &row, const ShuihuCardDefinition &card,
                       const ShuihuCardPalette &palette)
{
    const QFont font = Fonts::font(8, QFont::ExtraBold, FontDesign::Monospaced);
    QStringList texts;
    for (const Stat &stat : stats(card, palette))
        texts << stat.character + QString::number(stat.value);
    const QFontMetricsF metrics(font);
    double total = 3 * 4;
    for (const QString &t : texts)
        total += metrics.horizontalAdvance(t);
    // The scale is only ever a reduction: a total of 150 in a 120-wide row gives 0.8, and the gaps
    // shrink with it. The width is then measured again with the scaled font, so the centring uses
    // the widths actually drawn.
    const double scale = total > row.width() && total > 0 ? row.width() / total : 1.0;
    const QFont used = scaled(font, scale);
    const QFontMetricsF usedMetrics(used);
    double width = 3 * 4 * scale;
    for (const QString &t : texts)
        width += usedMetrics.horizontalAdvance(t);
    double x = row.center().x() - width / 2;
    painter.setFont(used);
    painter.setPen(withOpacity(palette.ink, 0.82));
    for (const QString &t : texts) {
        const double w = usedMetrics.horizontalAdvance(t);
        painter.drawText(QRectF(x, row.top(), w, row.height()), Qt::AlignCenter, t);
        x += w + 4 * scale;
    }
}

// Always drawn by paint, for any copies value, as "×N" at the card's bottom-right corner,
// badgeInset in from both edges. The badge is 6 pixels taller than its text.
void paintCopiesBadge(QPainter &painter, const QRectF &card, qint64 copies, const ShuihuCardPalette &palette,
                      const Form &form)
{
    const QFont font = Fonts::font(form.badgeFont, QFont::Black, FontDesign::Monospaced);
    const QString text = u"×"_qs + QString::number(copies);
    const QSizeF size = textSize(font, text);
    const QSizeF badge(size.width() + 2 * form.badgePadX, size.height() + 6);
    const QRectF rect(card.right() - form.badgeInset - badge.width(), card.bottom() - form.badgeInset - badge.height(),
                      badge.width(), badge.height());
    painter.fillPath(roundedRect(rect, 3), palette.ink);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, text);
}

} // namespace

// The accessible name is built once from the card and copies given here. The height-for-width
// policy lets layouts size the widget through heightForWidth.
ShuihuCardFace::ShuihuCardFace(const ShuihuCardDefinition &card, qint64 copies, bool compact, QWidget *parent)
    : QWidget(parent), m_card(card), m_copies(copies), m_compact(compact)
{
    setAccessibleName(accessibilityLabel(card, copies));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

ShuihuCardPalette ShuihuCardFace::palette(qint64 rank)
{
    // The double modulo keeps the index in 0..5 even for rank 0 or negative ranks: rank 0 gives
    // ((-1 % 6) + 6) % 6 = 5.
    const auto index = size_t((((rank - 1) % 6) + 6) % 6);
    const PaletteRow &row = paletteRows[index];
    // Only the first three colours depend on the rank; paper and ink are the same for every card.
    return {colour(row.primary), colour(row.secondary), colour(row.accent), rgb(0.96, 0.88, 0.68),
            rgb(0.10, 0.09, 0.08)};
}

// Matches on substrings, in group order and then keyword order. A weapon text that contains no
// keyword gets the shield symbol.
QString ShuihuCardFace::weaponSymbol(QStringView weapon)
{
    for (const WeaponGroup &group : weaponGroups) {
        for (const char16_t *keyword : group.keywords) {
            if (keyword && weapon.contains(QStringView(keyword)))
                return QString::fromLatin1(group.symbol);
        }
    }
    return QStringLiteral("shield.lefthalf.filled");
}

QString ShuihuCardFace::rankSymbol(qint64 rank)
{
    // 37 is the same limit as ShuihuCardDefinition::isHeavenly, so the symbol agrees with the star
    // class.
    return rank < 37 ? QStringLiteral("star.fill") : QStringLiteral("sparkle");
}

QString ShuihuCardFace::numberText(qint64 rank)
{
    // Pads to at least three digits: 5 gives "005" and 108 stays "108". A wider number is not cut.
    return QString::asprintf("%03lld", static_cast<long long>(rank));
}

QString ShuihuCardFace::accessibilityLabel(const ShuihuCardDefinition &card, qint64 copies)
{
    // Reads as star, then nickname and name run together, then the four stats under their Chinese
    // names, then the number of copies.
    return card.star.toString() + u"，"_qs + card.nickname.toString() + card.name.toString() + u"，统御"_qs
        + QString::number(card.command) + u"，武力"_qs + QString::number(card.might) + u"，智力"_qs
        + QString::number(card.wisdom) + u"，魅力"_qs + QString::number(card.charisma) + u"，共"_qs
        + QString::number(copies) + u"张"_qs;
}

double ShuihuCardFace::watermarkTilt(qint64 rank)
{
    // Even ranks lean one way and odd ranks the other, so neighbouring cards in the album
    // alternate.
    return rank % 2 == 0 ? -18.0 : 18.0;
}

double ShuihuCardFace::watermarkShift(qint64 rank, double s)
{
    return (rank % 2 == 0 ? -28.0 : 28.0) * s;
}

void ShuihuCardFace::paint(QPainter &painter, const QRectF &space, const ShuihuCardDefinition &card, qint64 copies,
                           bool compact)
{
    // The card is fitted into the space at cardAspectRatio; a space too small for any card draws
    // nothing.
    const QRectF face = fitRect(space, cardAspectRatio);
    if (face.isEmpty())
        return;
    // s measures the face against a 248-pixel-high card. A 124-high face gives s = 0.5, which
    // halves the compact spacing and the watermark shift.
    const double s = face.height() / 248.0;
    const Form &form = compact ? compactForm : fullForm;
    const ShuihuCardPalette colours = palette(card.rank);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QPainterPath shape = roundedRect(face, form.cornerRadius);
    painter.fillPath(shape, colours.paper);
    painter.save();
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.translate(face.topLeft());
    RetroSunburst::drawSunburst(painter, face.size(), colours.primary, colours.secondary);
    painter.restore();

    // The content column.
    const QRectF column = face.adjusted(form.inset, form.inset, -form.inset, -form.inset);
    // The compact form's spacing scales with the card, while the full form keeps a fixed 6.
    const double spacing = compact ? 3 * s : 6;
    const QFont nameFont = Fonts::font(form.nameFont, QFont::Black, FontDesign::Rounded);
    const QFont signatureFont = Fonts::font(11, QFont::Bold);
    const QFont roleFont = Fonts::font(9, QFont::Bold);
    const QFont compactFont = Fonts::font(8, QFont::ExtraBold, FontDesign::Monospaced);

    // The header is as tall as the tallest of its three parts: the padded number badge, the star
    // name line and the rank symbol.
    const double headerHeight =
        std::max({lineHeight(Fonts::font(form.numberFont, QFont::Black, FontDesign::Monospaced)) + 2 * form.numberPadY,
                  lineHeight(Fonts::font(form.starFont, QFont::Black)),
                  symbolSize(rankSymbol(card.rank), form.rankSymbolFont).height()});
    const double nameHeight = lineHeight(nameFont);
    // The index order here is the drawing order below, below[0] to below[2]. The compact form has
    // a single stat line.
    QList<double> below;
    if (compact)
        below = {lineHeight(compactFont)};
    else
        below = {lineHeight(signatureFont),
                 std::max(lineHeight(roleFont), symbolSize(weaponSymbol(card.weapon), 9).height()), statTileHeight()};
    double fixed = headerHeight + nameHeight;
    for (double h : below)
        fixed += h;
    // The items are header, window and name line plus the rows in below, with one spacing between
    // each pair: 6 items in the full form give 5 spacings.
    const int items = 3 + int(below.size());
    fixed += spacing * (items - 1);

    // The window wants column width over windowRatio (188 / 1.3 ≈ 144.6). If that overflows, it
    // shrinks to the height left, down to 0, and its width follows so the ratio holds.
    double windowHeight = column.width() / form.windowRatio;
    if (fixed + windowHeight > column.height())
        windowHeight = std::max(0.0, column.height() - fixed);
    const double windowWidth = windowHeight * form.windowRatio;
    // The whole stack is centred vertically in the column; when the window has taken all spare
    // height, it starts at the column's top.
    double y = column.top() + (column.height() - fixed - windowHeight) / 2;

    paintHeader(painter, QRectF(column.left(), y, column.width(), headerHeight), card, colours, form);
    y += headerHeight + spacing;
    paintPortraitWindow(painter, QRectF(column.center().x() - windowWidth / 2, y, windowWidth, windowHeight), card,
                        colours, form, s);
    y += windowHeight + spacing;
    drawFittedText(painter, QRectF(column.left(), y, column.width(), nameHeight),
                   card.nickname.toString() + u" · "_qs + card.name.toString(), nameFont, 0.68, Qt::AlignHCenter,
                   colours.ink);
    y += nameHeight + spacing;
    if (compact) {
        paintCompactStats(painter, QRectF(column.left(), y, column.width(), below[0]), card, colours);
    } else {
        drawFittedText(painter, QRectF(column.left(), y, column.width(), below[0]), card.signature.toString(),
                       signatureFont, 0.72, Qt::AlignHCenter, withOpacity(colours.ink, 0.78));
        y += below[0] + spacing;
        paintRoleRow(painter, QRectF(column.left(), y, column.width(), below[1]), card, colours);
        y += below[1] + spacing;
        paintStatTiles(painter, QRectF(column.left(), y, column.width(), below[2]), card, colours);
    }

    // The border is stroked after all contents so it lies over the sunburst and the rows; the
    // copies badge is drawn after it, on top.
    painter.strokePath(shape, QPen(colours.ink, form.borderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    paintCopiesBadge(painter, face, copies, colours, form);
    painter.restore();
}

int ShuihuCardFace::heightForWidth(int width) const
{
    // Rounded to the nearest pixel, so a widget keeps the card's shape in layouts that honour
    // height-for-width.
    return int(std::lround(width / cardAspectRatio));
}

QSize ShuihuCardFace::sizeHint() const
{
    return m_compact ? QSize(110, 157) : QSize(210, 300);
}

void ShuihuCardFace::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The whole widget rectangle is passed as the space, so the face is fitted and centred even
    // when the widget is not card-shaped.
    paint(painter, QRectF(rect()), m_card, m_copies, m_compact);
}
