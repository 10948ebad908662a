#pragma once

// The history's own lines on standard error (what a start found damaged and put back,
// a file moved aside): "tambrel.history", warnings on by default.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcHistory)
