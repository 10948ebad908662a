/*
 * Defines the logging category that the desktop library's header declares, under its own name.
 */
#include "desktop/DesktopLogging.h"

Q_LOGGING_CATEGORY(lcDesktop, "tambrel.desktop")
