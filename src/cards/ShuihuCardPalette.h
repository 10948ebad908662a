#pragma once

#include <QColor>

// The five colours of one hero card.
struct ShuihuCardPalette
{
    QColor primary;
    QColor secondary;
    QColor accent;
    QColor paper;
    QColor ink;

    bool operator==(const ShuihuCardPalette &) const = default;
};
