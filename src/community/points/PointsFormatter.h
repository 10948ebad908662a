#pragma once

#include <QString>

// Points as the game pages show them: an integer with the current locale's digit grouping.
QString formatPoints(qint64 points);
