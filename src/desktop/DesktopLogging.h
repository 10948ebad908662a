#pragma once

// The logging categories of the desktop library, one per component that logs; each
// is turned on or off alone with QT_LOGGING_RULES (CONTRIBUTING.md lists them all).

#include <QLoggingCategory>

// What the desktop tells of its panel: the portal's colour scheme ("tambrel.desktop").
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)
