/*
 * Defines the settings logging category that the header declares.
 */
#include "system/SystemLogging.h"

Q_LOGGING_CATEGORY(lcSettings, "tambrel.settings")
