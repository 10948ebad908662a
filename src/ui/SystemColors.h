#pragma once

#include <QColor>

// The system colours every surface draws with, in light and dark appearance.
struct SystemColors
{
    QColor blue, teal, cyan, green, red, orange, purple, yellow, pink;
    QColor label, secondaryLabel, separator, controlBackground;

    static const SystemColors &light();
    static const SystemColors &dark();
    static const SystemColors &forDark(bool dark) { return dark ? SystemColors::dark() : light(); }
};
