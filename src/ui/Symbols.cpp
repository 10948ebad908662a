/*
 * Resolves symbol names to a single character and the font that draws it, either a bundled icon
 * font or the application's text font. A fixed table gives each name a codepoint and a flag for
 * the icon font. `glyph`, `usesIconFont` and `font` each read that table, and `draw` combines them
 * to paint one centred character. The table and the icon family are each built once, on first use.
 */
#include "ui/Symbols.h"

#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QHash>
#include <QPainter>

namespace {

struct Entry
{
    // A UCS-4 code point, turned into one character by `glyph`.
    char32_t codepoint;
    // Selects the icon font when true; otherwise the text font from `Fonts` draws the code point.
    bool iconFont;
};

// One row per symbol name the surfaces use.
const QHash<QString, Entry> &table()
{
    // Several names share one code point. A name not listed here yields an empty glyph and the
    // text font.
    static const QHash<QString, Entry> t = {
        {QStringLiteral("power"), {0xe8ac, true}}, // power_settings_new
        {QStringLiteral("trash"), {0xe872, true}}, // delete
        {QStringLiteral("folder.badge.gearshape"), {0xe2c7, true}}, // folder
        {QStringLiteral("gauge.with.dots.needle.bottom.50percent"), {0xe9e4, true}}, // speed
        {QStringLiteral("gauge.with.dots.needle.67percent"), {0xe9e4, true}}, // speed
        {QStringLiteral("gauge.with.dots.needle.0percent"), {0xe9e4, true}}, // speed
        {QStringLiteral("person.2.fill"), {0xe7ef, true}}, // group
        {QStringLiteral("rectangle.stack.fill"), {0xe3e0, true}}, // filter_none (stacked cards)
        {QStringLiteral("suit.spade.fill"), {0x2660, false}}, // ♠
        {QStringLiteral("macwindow"), {0xe069, true}}, // web_asset
        {QStringLiteral("command"), {0x2318, false}}, // ⌘
        {QStringLiteral("star.fill"), {0x2605, false}}, // ★
        {QStringLiteral("info.circle.fill"), {0xe88e, true}}, // info
        {QStringLiteral("apple.logo"), {0xe8c9, true}}, // shop (an app store bag)
        {QStringLiteral("arrow.clockwise"), {0xe5d5, true}}, // refresh
        {QStringLiteral("checkmark"), {0xe5ca, true}}, // check
        {QStringLiteral("clock"), {0xe8b5, true}}, // schedule
        {QStringLiteral("rectangle.portrait.and.arrow.right"), {0xe879, true}}, // exit_to_app
        {QStringLiteral("paperplane.fill"), {0xe163, true}}, // send
        {QStringLiteral("ellipsis"), {0xe5d3, true}}, // more_horiz
        {QStringLiteral("bubble.left.and.bubble.right"), {0xe0bf, true}}, // forum
        {QStringLiteral("xmark"), {0xe5cd, true}}, // close
        {QStringLiteral("arrow.up"), {0xe5d8, true}}, // arrow_upward
        {QStringLiteral("arrow.right"), {0xe5c8, true}}, // arrow_forward
        {QStringLiteral("hourglass"), {0xe88b, true}}, // hourglass_empty
        {QStringLiteral("speaker.wave.2.fill"), {0xe050, true}}, // volume_up
        {QStringLiteral("speaker.slash.fill"), {0xe04f, true}}, // volume_off
        {QStringLiteral("person.crop.circle.fill"), {0xe853, true}}, // account_circle
        {QStringLiteral("chart.line.uptrend.xyaxis"), {0xe8e5, true}}, // trending_up
        {QStringLiteral("trophy.fill"), {0xea23, true}}, // emoji_events
        {QStringLiteral("flag.checkered"), {0xf06e, true}}, // sports_score
        {QStringLiteral("exclamationmark.triangle.fill"), {0xe002, true}}, // warning
        {QStringLiteral("arrow.triangle.2.circlepath"), {0xe627, true}}, // sync
        {QStringLiteral("lightbulb.fill"), {0xe0f0, true}}, // lightbulb
        {QStringLiteral("info.circle"), {0xe88e, true}}, // info
        {QStringLiteral("chevron.right"), {0xe5cc, true}}, // chevron_right
        {QStringLiteral("list.bullet.rectangle"), {0xe0ee, true}}, // list_alt
        {QStringLiteral("person.crop.circle.badge.exclamationmark"), {0xf03e, true}}, // no_accounts
        {QStringLiteral("person.crop.circle.badge.checkmark"), {0xe174, true}}, // how_to_reg
        {QStringLiteral("checkmark.seal.fill"), {0xef76, true}}, // verified
        {QStringLiteral("rectangle.stack"), {0xe3e0, true}}, // filter_none
        // Hero card album.
        {QStringLiteral("mountain.2.fill"), {0xe564, true}}, // terrain
        {QStringLiteral("flame.fill"), {0xe80e, true}}, // whatshot
        {QStringLiteral("flame"), {0xe80e, true}}, // whatshot (outline drawn by stroking)
        {QStringLiteral("sparkle"), {0x2726, false}}, // ✦
        {QStringLiteral("sparkles"), {0xe65f, true}}, // auto_awesome
        {QStringLiteral("star.circle.fill"), {0xe8d0, true}}, // stars
        {QStringLiteral("questionmark"), {0x003F, false}}, // ?
        {QStringLiteral("scope"), {0xe1b3, true}}, // gps_fixed
        {QStringLiteral("flag.fill"), {0xe153, true}}, // flag
        {QStringLiteral("burst.fill"), {0xe3e4, true}}, // flare
        {QStringLiteral("drop.fill"), {0xe798, true}}, // water_drop
        {QStringLiteral("cross.case.fill"), {0xf109, true}}, // medical_services
        {QStringLiteral("pencil.and.outline"), {0xe150, true}}, // create
        {QStringLiteral("hammer.fill"), {0xe90e, true}}, // gavel
        {QStringLiteral("figure.martial.arts"), {0xeae9, true}}, // sports_martial_arts
        {QStringLiteral("link"), {0xe157, true}}, // link
        {QStringLiteral("shield.lefthalf.filled"), {0xe9e0, true}}, // shield
        {QStringLiteral("seal.fill"), {0xe8e8, true}}, // verified_user
        {QStringLiteral("clock.fill"), {0xe8b5, true}}, // schedule
        {QStringLiteral("rectangle.stack.badge.plus"), {0xe02e, true}}, // library_add
    };
    return t;
}

QString iconFamily()
{
    // Built once, on first call. The icon font file is registered from a fixed system path. If
    // registration fails (negative id) or reports no family, the family is asked for by name
    // instead.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
    }();
    return family;
}

} // namespace

namespace Symbols {

QString glyph(const QString &name)
{
    // Every lookup is exact and case-sensitive on the full name.
    const auto it = table().constFind(name);
    if (it == table().constEnd())
        return {};
    // A code point above U+FFFF comes out as a two-unit surrogate pair, so the returned string may
    // be longer than 1.
    return QString::fromUcs4(&it->codepoint, 1);
}

// An unknown name counts as not using the icon font.
bool usesIconFont(const QString &name)
{
    const auto it = table().constFind(name);
    return it != table().constEnd() && it->iconFont;
}

QFont font(const QString &name, double px)
{
    // Both text glyphs and unknown names fall back to the application text font at the same pixel
    // size.
    if (!usesIconFont(name))
        return Fonts::font(px);
    QFont f(iconFamily());
    Fonts::setPixelSize(f, px);
    return f;
}

void draw(QPainter &painter, const QRectF &rect, const QString &name, double px, const QColor &color)
{
    const QString g = glyph(name);
    // An unknown name draws nothing and leaves the painter untouched.
    if (g.isEmpty())
        return;
    // `save` and `restore` keep the font and pen changes from leaking to the caller.
    painter.save();
    painter.setFont(font(name, px));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, g);
    painter.restore();
}

} // namespace Symbols
