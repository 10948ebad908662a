/*
 * Turns byte counts and optional percentages into short display strings, scaling bytes by 1024 up
 * to TB and rounding percentages to whole numbers.
 */
#include "monitoring/TextFormatters.h"

#include <cmath>
#include <limits>

QString formatBytes(quint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("0 B");
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // The unit stops at TB, so larger counts show as large TB figures; 1536 bytes ends as 1.5 in
    // KB.
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    const double rounded = std::round(value * 10.0) / 10.0;
    QString number;
    // Whole results drop the decimal: 2048 bytes gives "2 KB", 1023 bytes "1023 B".
    if (rounded == std::floor(rounded))
        number = QString::number(rounded, 'f', 0);
    else
        number = QString::asprintf("%.1f", rounded);
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString formatSignedBytes(qint64 bytes)
{
    if (bytes == 0)
        return formatBytes(0);
    // The magnitude of the lowest value is 2^63, which fits only unsigned.
    const quint64 magnitude = bytes < 0 ? quint64(0) - static_cast<quint64>(bytes) : static_cast<quint64>(bytes);
    return (bytes > 0 ? QStringLiteral("+") : QStringLiteral("-")) + formatBytes(magnitude);
}

QString formatPercent(std::optional<double> percent)
{
    if (!percent)
        return QStringLiteral("Not reported");
    const double value = *percent;
    if (std::isnan(value))
        return QStringLiteral("Not reported");
    const double rounded = std::round(value);
    // Larger magnitudes or infinity would overflow the qint64 conversion, so they get fixed
    // bounding text instead.
    constexpr double limit = 9.2e18; // inside the signed 64-bit range
    if (std::isinf(rounded) || rounded > limit || rounded < -limit)
        return value > 0 ? QStringLiteral(">9200000000000000000%") : QStringLiteral("<-9200000000000000000%");
    const qint64 whole = static_cast<qint64>(rounded);
    return QString::number(whole) + QLatin1Char('%');
}
