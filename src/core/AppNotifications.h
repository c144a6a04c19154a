#pragma once

#include "core/AppearanceMode.h"

#include <QObject>

// Process-wide notifications. Emitted on the main thread; observers connected
// directly run inside the emit, in connection order.
class AppNotifications : public QObject {
    Q_OBJECT

public:
    // Created on first use; use it from the main thread.
    static AppNotifications& shared();

signals:
    // "AppearanceModeChanged", with the current mode.
    void appearanceModeChanged(AppearanceMode mode);
    // "DeveloperSettingsChanged".
    void developerSettingsChanged();
    // "showAbout", from the About menu item.
    void showAbout();
};
