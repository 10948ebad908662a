/*
 * Maps raw readings (disk capacity, battery percent, remaining quota) to the tones that colour
 * them and to a 0 to 1 bar fill. It also resolves a tone to a concrete colour from the light or
 * dark palette of the application.
 */
#include "app/StatusLevels.h"

#include "ui/SystemColors.h"

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace StatusLevels {

double diskUsedPercent(const DiskCapacity &capacity)
{
    const quint64 total = capacity.totalBytes;
    // An unknown total reads as 0% used and keeps the tone green.
    if (total == 0)
        return 0;
    // Available space is clamped to the total so the subtraction cannot wrap; for example, total
    // 100 and available 120 give 0 used.
    const quint64 used = total - std::min(capacity.availableBytes, total);
    return static_cast<double>(used) / static_cast<double>(total) * 100.0;
}

StatusTone diskUsageTone(const DiskCapacity &capacity)
{
    if (capacity.totalBytes == 0)
        return StatusTone::Green;
    const double used = diskUsedPercent(capacity);
    // For example, 80% used is orange, 95% is red and 60% is green.
    if (used >= 90)
        return StatusTone::Red;
    if (used >= 75)
        return StatusTone::Orange;
    return StatusTone::Green;
}

StatusTone batteryLevelTone(std::optional<double> percent)
{
    // No battery reading gets the neutral secondary label colour.
    if (!percent)
        return StatusTone::SecondaryLabel;
    if (*percent < 20)
        return StatusTone::Red;
    if (*percent < 50)
        return StatusTone::Orange;
    return StatusTone::Green;
}

StatusTone codexQuotaTone(std::optional<double> remainingPercent)
{
    // A missing quota counts as exhausted and shows red, like anything under 15%.
    if (!remainingPercent || *remainingPercent < 15)
        return StatusTone::Red;
    if (*remainingPercent < 35)
        return StatusTone::Orange;
    return StatusTone::Purple;
}

QColor color(StatusTone tone, const SystemColors &colors)
{
    switch (tone) {
    case StatusTone::Blue: return colors.blue;
    case StatusTone::Teal: return colors.teal;
    case StatusTone::Green: return colors.green;
    case StatusTone::Orange: return colors.orange;
    case StatusTone::Red: return colors.red;
    case StatusTone::Purple: return colors.purple;
    case StatusTone::SecondaryLabel: return colors.secondaryLabel;
    }
    // Reached only for a value outside the enum; it falls back to blue.
    return colors.blue;
}

double progress(std::optional<double> percent)
{
    // NaN and missing values give an empty bar. Others are clamped, so 120 gives 1 and -5 gives 0.
    if (!percent || std::isnan(*percent))
        return 0;
    return std::min(std::max(*percent / 100.0, 0.0), 1.0);
}

bool isDark(const QPalette &palette)
{
    // A window colour with HSL lightness below 128 out of 255 counts as a dark palette.
    return palette.color(QPalette::Window).lightness() < 128;
}

const SystemColors &currentColors()
{
    return SystemColors::forDark(isDark(QGuiApplication::palette()));
}

} // namespace StatusLevels
