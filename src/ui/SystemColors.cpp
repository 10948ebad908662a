/*
 * Holds two fixed sets of named colours, one for light and one for dark appearance, each built
 * once on first use. `palette` builds a full `QPalette` from fixed greys plus the chosen set's
 * blue, so a widget tree can take the matching appearance directly.
 */
#include "ui/SystemColors.h"

namespace {
// Takes the colour by value and returns the copy with its alpha replaced by a 0..1 fraction.
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(alpha);
    return c;
}
} // namespace

const SystemColors &SystemColors::light()
{
    // Values follow the struct's field order: nine hues, then label, secondaryLabel, separator and
    // controlBackground. The three label-type fields are translucent black.
    static const SystemColors c{QColor(0x00, 0x7A, 0xFF),   QColor(0x30, 0xB0, 0xC7),   QColor(0x32, 0xAD, 0xE6),
                                QColor(0x34, 0xC7, 0x59),   QColor(0xFF, 0x3B, 0x30),   QColor(0xFF, 0x95, 0x00),
                                QColor(0xAF, 0x52, 0xDE),   QColor(0xFF, 0xCC, 0x00),   QColor(0xFF, 0x2D, 0x55),
                                withAlpha(Qt::black, 0.85), withAlpha(Qt::black, 0.50), withAlpha(Qt::black, 0.10),
                                QColor(0xFF, 0xFF, 0xFF)};
    return c;
}

const SystemColors &SystemColors::dark()
{
    // Label, secondaryLabel and separator are translucent white here, to read on a dark
    // background.
    static const SystemColors c{QColor(0x0A, 0x84, 0xFF),   QColor(0x40, 0xC8, 0xE0),   QColor(0x64, 0xD2, 0xFF),
                                QColor(0x30, 0xD1, 0x58),   QColor(0xFF, 0x45, 0x3A),   QColor(0xFF, 0x9F, 0x0A),
                                QColor(0xBF, 0x5A, 0xF2),   QColor(0xFF, 0xD6, 0x0A),   QColor(0xFF, 0x37, 0x5F),
                                withAlpha(Qt::white, 0.85), withAlpha(Qt::white, 0.55), withAlpha(Qt::white, 0.10),
                                QColor(0x1E, 0x1E, 0x1E)};
    return c;
}

QPalette SystemColors::palette(bool dark)
{
    const SystemColors &c = forDark(dark);
    // Opaque text colours: a palette's roles are drawn without blending by many styles.
    const QColor window = dark ? QColor(0x2C, 0x2C, 0x2E) : QColor(0xEC, 0xEC, 0xEC);
    const QColor button = dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xFF, 0xFF, 0xFF);
    const QColor text = dark ? QColor(0xE6, 0xE6, 0xE6) : QColor(0x1F, 0x1F, 0x1F);
    const QColor secondary = dark ? QColor(0x9A, 0x9A, 0x9E) : QColor(0x80, 0x80, 0x80);
    // `QPalette(button, window)` derives the remaining roles from those two colours, and the lines
    // below then override them.
    QPalette pal(button, window);
    // Setting a colour without a group sets it for all groups, disabled included.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        pal.setColor(role, text);
    pal.setColor(QPalette::Base, dark ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xFF, 0xFF, 0xFF));
    pal.setColor(QPalette::AlternateBase, dark ? QColor(0x26, 0x26, 0x28) : QColor(0xF5, 0xF5, 0xF5));
    pal.setColor(QPalette::ToolTipBase, window);
    pal.setColor(QPalette::PlaceholderText, secondary);
    pal.setColor(QPalette::Highlight, c.blue);
    pal.setColor(QPalette::HighlightedText, QColor(Qt::white));
    pal.setColor(QPalette::Link, c.blue);
    // This must come after the all-groups text colours above, or they would overwrite the grey
    // disabled text.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, secondary);
    return pal;
}
