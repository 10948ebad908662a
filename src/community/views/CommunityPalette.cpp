/*
 * Maps the single sportMode flag to the community page's colours. Each instance method returns one
 * of two fixed colours depending on the flag, and the static ones ignore it. fromSettings builds
 * the palette from the stored theme setting and falls back to the Normal theme.
 */
#include "community/views/CommunityPalette.h"

#include "system/Settings.h"
#include "ui/SystemColors.h"

namespace {
QColor rgb(double r, double g, double b, double a = 1.0)
{
    // Components are given as doubles in 0–1 and narrowed to float for fromRgbF; alpha defaults to
    // opaque.
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}
} // namespace

QColor CommunityPalette::accent() const
{
    return sportMode ? rgb(0.91, 0.06, 0.045) : SystemColors::light().blue;
}

QColor CommunityPalette::primaryText() const
{
    return sportMode ? rgb(1, 1, 1, 0.92) : rgb(0.105, 0.115, 0.13);
}

QColor CommunityPalette::secondaryText() const
{
    return sportMode ? rgb(1, 1, 1, 0.58) : rgb(0.39, 0.42, 0.46);
}

QColor CommunityPalette::panelBackground() const
{
    return sportMode ? rgb(0.085, 0.088, 0.096) : rgb(1, 1, 1, 0.88);
}

QColor CommunityPalette::headerBackground() const
{
    return sportMode ? rgb(0.02, 0.022, 0.026) : rgb(0.925, 0.935, 0.95);
}

QColor CommunityPalette::fieldBackground() const
{
    return sportMode ? rgb(0.125, 0.128, 0.138) : rgb(0.945, 0.952, 0.965);
}

QColor CommunityPalette::outline() const
{
    return sportMode ? rgb(1, 1, 1, 0.12) : rgb(0, 0, 0, 0.12);
}

QColor CommunityPalette::points()
{
    return rgb(1.0, 0.58, 0.12);
}

QColor CommunityPalette::online()
{
    return rgb(0.12, 0.84, 0.34);
}

QColor CommunityPalette::errorTint()
{
    return SystemColors::light().red;
}

CommunityPalette CommunityPalette::fromSettings()
{
    return CommunityPalette{Settings::readBool(QStringLiteral("dashboardSportThemeEnabled"), false)};
}

QColor CommunityPalette::withOpacity(QColor color, double opacity)
{
    // Scales alpha rather than replacing it, so translucent colours stay relative: the Normal
    // panel background, alpha 0.88, at opacity 0.72 ends near 0.63.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}
