#pragma once

#include <QColor>
#include <QPalette>

// The dashboard's two themes: the light Normal theme and the dark Sport theme.
// Every dashboard view takes its neutral colours from the roles below.
struct CockpitTheme
{
    bool sportMode = false;

    bool operator==(const CockpitTheme &) const = default;

    QColor primaryText() const;
    QColor secondaryText() const;
    QColor tileColor() const;
    QColor headerFill() const;
    QColor track() const { return headerFill(); }
    QColor hairline() const;
    QColor panelFill() const;
    QColor accent() const;

    // A control that cannot be used, whatever its tint: a neutral fill and dim
    // ink, so it reads as unavailable on the light and on the dark page alike.
    QColor disabledControlFill() const;
    QColor disabledControlText() const;

    // The window gradient, top-leading to bottom-trailing.
    QColor backgroundStart() const;
    QColor backgroundEnd() const;

    // The widget palette for the whole window: light for Normal, dark for Sport,
    // so that buttons, line edits and scroll bars follow the theme; its
    // disabled group draws every disabled control with the colours above.
    QPalette widgetPalette() const;
};

// An opaque colour with the given sRGB components (0...1).
QColor opaqueSRGBColor(double red, double green, double blue);

// The colour with its alpha multiplied by `opacity` (opacities compound).
QColor withOpacity(QColor color, double opacity);

// The dashboard's palette constants, built once on first use.
const QColor &cockpitRed();
const QColor &cockpitOrange();
const QColor &cockpitCyan();
const QColor &cockpitGreen();
