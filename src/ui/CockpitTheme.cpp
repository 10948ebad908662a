/*
 * Supplies the dashboard's colours: each role method picks one of two colours by sportMode, built
 * either from sRGB components or as white or black at reduced alpha. widgetPalette fills a
 * QPalette for the chosen theme, then overrides the Disabled group with disabledControlText,
 * disabledControlFill and a few neutral fills, so disabled controls share one look. The four
 * palette constants are built once and returned by reference.
 */
#include "ui/CockpitTheme.h"

#include "ui/SystemColors.h"

QColor opaqueSRGBColor(double red, double green, double blue)
{
    // Alpha is fixed at 1 whatever the components.
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}

QColor withOpacity(QColor color, double opacity)
{
    // The existing alpha is multiplied, not replaced: opaque white at 0.92 gives 0.92, and a
    // colour already at 0.5 taken to 0.92 gives 0.46.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// Function-local statics: initialised once, thread-safe on first use.
const QColor &cockpitRed()
{
    // The reference stays valid for the rest of the program, so callers may hold on to it.
    static const QColor c = opaqueSRGBColor(0.91, 0.06, 0.045);
    return c;
}

const QColor &cockpitOrange()
{
    static const QColor c = opaqueSRGBColor(1.0, 0.58, 0.12);
    return c;
}

const QColor &cockpitCyan()
{
    static const QColor c = opaqueSRGBColor(0.14, 0.78, 0.92);
    return c;
}

const QColor &cockpitGreen()
{
    static const QColor c = opaqueSRGBColor(0.12, 0.84, 0.34);
    return c;
}

QColor CockpitTheme::primaryText() const
{
    // In Sport, text is white with partial alpha, so it takes some tint from what lies beneath it;
    // in Normal it is opaque.
    return sportMode ? withOpacity(Qt::white, 0.92) : opaqueSRGBColor(0.105, 0.115, 0.13);
}

QColor CockpitTheme::secondaryText() const
{
    return sportMode ? withOpacity(Qt::white, 0.58) : opaqueSRGBColor(0.39, 0.42, 0.46);
}

QColor CockpitTheme::tileColor() const
{
    // Tiles are opaque in Sport, but white at 0.96 alpha in Normal.
    return sportMode ? opaqueSRGBColor(0.125, 0.128, 0.138) : withOpacity(Qt::white, 0.96);
}

QColor CockpitTheme::headerFill() const
{
    return sportMode ? opaqueSRGBColor(0.02, 0.022, 0.026) : opaqueSRGBColor(0.945, 0.952, 0.965);
}

QColor CockpitTheme::hairline() const
{
    // The same 0.12 alpha is applied to white on the dark page and to black on the light one.
    return withOpacity(sportMode ? QColor(Qt::white) : QColor(Qt::black), 0.12);
}

QColor CockpitTheme::panelFill() const
{
    // In Normal the panel fill is an opaque colour brought to 0.92 alpha.
    return sportMode ? opaqueSRGBColor(0.085, 0.088, 0.096) : withOpacity(opaqueSRGBColor(0.925, 0.935, 0.95), 0.92);
}

QColor CockpitTheme::accent() const
{
    // In Sport, highlight and accent use cockpitRed; Normal takes its blue from SystemColors.
    return sportMode ? cockpitRed() : SystemColors::light().blue;
}

QColor CockpitTheme::disabledControlFill() const
{
    return sportMode ? opaqueSRGBColor(0.165, 0.17, 0.18) : opaqueSRGBColor(0.875, 0.883, 0.898);
}

QColor CockpitTheme::disabledControlText() const
{
    return withOpacity(sportMode ? QColor(Qt::white) : QColor(Qt::black), 0.3);
}

QColor CockpitTheme::backgroundStart() const
{
    return sportMode ? opaqueSRGBColor(0.045, 0.047, 0.052) : opaqueSRGBColor(0.965, 0.97, 0.978);
}

QColor CockpitTheme::backgroundEnd() const
{
    return sportMode ? opaqueSRGBColor(0.01, 0.011, 0.014) : opaqueSRGBColor(0.9, 0.915, 0.935);
}

QPalette CockpitTheme::widgetPalette() const
{
    // The system colours are used only for Link below.
    const SystemColors &sys = SystemColors::forDark(sportMode);
    // A default QPalette: roles not set below keep its defaults.
    QPalette p;
    if (sportMode) {
        const QColor window(0x1C, 0x1C, 0x1E), base(0x1E, 0x1E, 0x1E), button(0x2C, 0x2C, 0x2E);
        const QColor text = withOpacity(Qt::white, 0.92);
        // setColor without a group sets the colour in every group, Disabled included; the Disabled
        // overrides further down must come after these calls, or these calls would overwrite them.
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::AlternateBase, button);
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, button);
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::ToolTipBase, button);
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::PlaceholderText, withOpacity(Qt::white, 0.4));
        p.setColor(QPalette::Light, QColor(0x48, 0x48, 0x4A));
        p.setColor(QPalette::Midlight, QColor(0x3A, 0x3A, 0x3C));
        p.setColor(QPalette::Mid, QColor(0x2C, 0x2C, 0x2E));
        p.setColor(QPalette::Dark, QColor(0x12, 0x12, 0x14));
        p.setColor(QPalette::Shadow, Qt::black);
        p.setColor(QPalette::BrightText, Qt::white);
    } else {
        const QColor text = opaqueSRGBColor(0.105, 0.115, 0.13);
        p.setColor(QPalette::Window, QColor(0xEC, 0xEC, 0xEC));
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, QColor(0xF4, 0xF4, 0xF4));
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xF0));
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::PlaceholderText, withOpacity(Qt::black, 0.4));
        p.setColor(QPalette::Light, Qt::white);
        p.setColor(QPalette::Midlight, QColor(0xE3, 0xE3, 0xE3));
        p.setColor(QPalette::Mid, QColor(0xB8, 0xB8, 0xB8));
        p.setColor(QPalette::Dark, QColor(0x9F, 0x9F, 0x9F));
        p.setColor(QPalette::Shadow, QColor(0x76, 0x76, 0x76));
        p.setColor(QPalette::BrightText, Qt::white);
    }
    // These three roles are set after the branch, so both themes share them.
    p.setColor(QPalette::Highlight, accent());
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, sys.blue);

    // Disabled: neutral fills and dim ink in every role a control draws with,
    // so no disabled control keeps its enabled look.
    const QColor dim = disabledControlText();
    // Ink roles only. The fills below get their own disabled colours, so no disabled control keeps
    // its enabled look.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText,
                      QPalette::BrightText, QPalette::PlaceholderText, QPalette::Link})
        p.setColor(QPalette::Disabled, role, dim);
    p.setColor(QPalette::Disabled, QPalette::Button, disabledControlFill());
    // A disabled selection becomes white or black at 0.18 alpha instead of the accent.
    p.setColor(QPalette::Disabled, QPalette::Highlight,
               withOpacity(sportMode ? QColor(Qt::white) : QColor(Qt::black), 0.18));
    // Disabled text fields get their own base fill in each theme.
    p.setColor(QPalette::Disabled, QPalette::Base, sportMode ? QColor(0x19, 0x19, 0x1B) : QColor(0xF6, 0xF6, 0xF6));
    return p;
}
