/*
 * Defines the tray logging category, switched on or off as tambrel.tray.
 */
#include "app/AppLogging.h"

Q_LOGGING_CATEGORY(lcTray, "tambrel.tray")
