#pragma once

// The logging categories of the system library, one per component that logs; each
// is turned on or off alone with QT_LOGGING_RULES (CONTRIBUTING.md lists them all).

#include <QLoggingCategory>

// The settings file: one that cannot be read as settings is moved aside ("tambrel.settings").
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
