#pragma once

#include <QFont>

// The desktop text styles, sized in device-independent pixels (one pixel per
// point of the original design) and converted to Qt's points through the
// logical DPI, so text is not a third too large on Linux.
enum class TextStyle {
    LargeTitle, // 26
    Title, // 22
    Title2, // 17
    Title3, // 15
    Headline, // 13 semibold
    Body, // 13
    Callout, // 12
    Subheadline, // 11
    Footnote, // 10
    Caption, // 10
    Caption2, // 10
};

enum class FontDesign { Default, Rounded, Monospaced };

namespace Fonts {

double pixelSize(TextStyle style);

// A font of `px` pixels; `weight` as QFont::Weight; monospaced digits use a font
// whose figures are tabular.
QFont font(double px, int weight = QFont::Normal, FontDesign design = FontDesign::Default);
QFont font(TextStyle style, int weight = -1, FontDesign design = FontDesign::Default);
// Digits of equal width (figures that do not jump as values change).
QFont monospacedDigits(double px, int weight = QFont::Normal);

// Sets the pixel size on an existing font through the logical DPI.
void setPixelSize(QFont &font, double px);

// The height of one line of `font`: its own ascent and descent, rounded up, but
// no more than 1.2 em, so that a face with a tall ascent (Noto Sans) takes the
// lines DejaVu Sans takes. Chinese glyphs come from a fallback font whose ascent
// and descent are much larger than the ink of its glyphs; placed on this font's
// baseline they lie inside this height, so a mixed line is no taller than a
// Latin one.
int lineHeight(const QFont &font);
// The baseline of one line of `font` in `height` pixels starting at `top`: the
// font's ascent and descent centred; where they are taller than `height`, the
// descent at the bottom (the ink lies low in such a face's box).
double centredBaseline(const QFont &font, double top, double height);

} // namespace Fonts
