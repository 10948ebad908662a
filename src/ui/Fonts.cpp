#include "ui/Fonts.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace Fonts {

namespace {
double logicalDpi()
{
    if (auto *screen = QGuiApplication::primaryScreen())
        return screen->logicalDotsPerInchY();
    return 96.0;
}

// The most one line takes, in ems of its font. DejaVu Sans's ascent and descent
// come to 1.16 em; Noto Sans's to 1.36 em, with room above its ascenders for
// stacked accents that no text here has. Its ink (accents on capitals,
// descenders, and the Chinese fallback on its baseline) lies in 1.2 em like
// DejaVu Sans's, so a line of either face takes the same height and a layout
// fits alike whichever of them the machine has.
constexpr double tallestLine = 1.2;

double emPixels(const QFont &font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() * logicalDpi() / 72.0;
}
} // namespace

double pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::LargeTitle: return 26;
    case TextStyle::Title: return 22;
    case TextStyle::Title2: return 17;
    case TextStyle::Title3: return 15;
    case TextStyle::Headline: return 13;
    case TextStyle::Body: return 13;
    case TextStyle::Callout: return 12;
    case TextStyle::Subheadline: return 11;
    case TextStyle::Footnote:
    case TextStyle::Caption:
    case TextStyle::Caption2: return 10;
    }
    return 13;
}

void setPixelSize(QFont &font, double px)
{
    font.setPointSizeF(px * 72.0 / logicalDpi());
}

int lineHeight(const QFont &font)
{
    const QFontMetricsF fm(font);
    return int(std::ceil(std::min(fm.ascent() + fm.descent(), tallestLine * emPixels(font)) - 0.01));
}

double centredBaseline(const QFont &font, double top, double height)
{
    const QFontMetricsF fm(font);
    const double own = fm.ascent() + fm.descent();
    if (own > height)
        return top + height - fm.descent(); // the room above the ascenders is what is left out
    return top + (height - own) / 2 + fm.ascent();
}

// The faces are those the package recommends (and the tests' font configuration
// lists, cmake/Tambrel.cmake): Noto Sans (fonts-noto-core), else DejaVu Sans
// (fonts-dejavu-core), with Noto Sans CJK (fonts-noto-cjk) for Chinese.
QFont font(double px, int weight, FontDesign design)
{
    QFont f;
    switch (design) {
    case FontDesign::Default:
    case FontDesign::Rounded:
        f.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
        break;
    case FontDesign::Monospaced:
        f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK SC")});
        f.setStyleHint(QFont::Monospace);
        break;
    }
    f.setWeight(static_cast<QFont::Weight>(weight));
    setPixelSize(f, px);
    return f;
}

QFont font(TextStyle style, int weight, FontDesign design)
{
    if (weight < 0)
        weight = style == TextStyle::Headline ? QFont::DemiBold : QFont::Normal;
    return font(pixelSize(style), weight, design);
}

QFont monospacedDigits(double px, int weight)
{
    // DejaVu Sans has tabular figures by default; CJK falls back to Noto.
    QFont f;
    f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
    f.setWeight(static_cast<QFont::Weight>(weight));
    setPixelSize(f, px);
    return f;
}

} // namespace Fonts
