/*
 * Defines the lcHistory logging category, which carries the history's warnings.
 */
#include "monitoring/history/HistoryLogging.h"

Q_LOGGING_CATEGORY(lcHistory, "tambrel.history")
