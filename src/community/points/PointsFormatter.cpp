/*
 * Formats with the default locale; 12345 reads "12,345" in English.
 */
#include "community/points/PointsFormatter.h"

#include <QLocale>

QString formatPoints(qint64 points)
{
    return QLocale().toString(points);
}
