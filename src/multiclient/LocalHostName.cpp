/*
 * Falls back to "localhost" when the system reports an empty name.
 */
#include "multiclient/LocalHostName.h"

#include <QSysInfo>

QString localHostName() {
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("localhost") : name;
}
