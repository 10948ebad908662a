#pragma once

#include <QColor>
#include <QPalette>

// The system colours every surface draws with, in light and dark appearance.
struct SystemColors
{
    QColor blue, teal, cyan, green, red, orange, purple, yellow, pink;
    QColor label, secondaryLabel, separator, controlBackground;

    static const SystemColors &light();
    static const SystemColors &dark();
    static const SystemColors &forDark(bool dark) { return dark ? SystemColors::dark() : light(); }

    // A whole palette in these colours, for a surface that follows the
    // desktop's light or dark preference when the platform theme's palette
    // does not (a light theme under a dark desktop, say).
    static QPalette palette(bool dark);
};
