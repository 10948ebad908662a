#pragma once

#include "monitoring/Snapshots.h"

#include <QColor>

#include <optional>

struct SystemColors;
class QPalette;

// The status colour thresholds shared by the tray item, the popover and the
// Touch Bar strip. Each surface turns a tone into a colour of its own set.
enum class StatusTone { Blue, Teal, Green, Orange, Red, Purple, SecondaryLabel };

namespace StatusLevels {

// Used share of the home volume in percent: (T - min(A, T)) / T * 100, 0 when T is 0.
double diskUsedPercent(const DiskCapacity &capacity);

// Red from 90 % used, orange from 75 %, else green (also when the total is 0).
StatusTone diskUsageTone(const DiskCapacity &capacity);
// Absent: secondary label; below 20 red; below 50 orange; else green.
StatusTone batteryLevelTone(std::optional<double> percent);
// Absent or below 15 red; below 35 orange; else purple.
StatusTone codexQuotaTone(std::optional<double> remainingPercent);

QColor color(StatusTone tone, const SystemColors &colors);

// A percentage as a bar's fill: value / 100 clamped to 0...1; absent fills nothing.
double progress(std::optional<double> percent);

// True when the palette's window is dark (the dark colour set applies).
bool isDark(const QPalette &palette);
// The colour set for the application's current palette.
const SystemColors &currentColors();

} // namespace StatusLevels
