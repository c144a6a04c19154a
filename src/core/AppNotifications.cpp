/*
 * Holds the one shared notification object, built on first use.
 */
#include "core/AppNotifications.h"

AppNotifications& AppNotifications::shared() {
    static AppNotifications instance;
    return instance;
}
