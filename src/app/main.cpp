#include "core/AppPaths.h"
#include "core/LogManager.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LogManager::shared().logInfo(QStringLiteral("VellumtideApp: Initializing app"));
    std::printf("Vellumtide: the main window is not built yet.\n"
                "Default test folder: %s\n",
                qPrintable(testDataDirectory()));
    return 0;
}
