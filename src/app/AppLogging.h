#pragma once

// The logging categories of the shell, one per component that logs; each is turned
// on or off alone with QT_LOGGING_RULES (CONTRIBUTING.md lists them all).

#include <QLoggingCategory>

// The tray item on the session bus and its StatusNotifier watcher ("tambrel.tray").
Q_DECLARE_LOGGING_CATEGORY(lcTray)
