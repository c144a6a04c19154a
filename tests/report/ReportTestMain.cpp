#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <ctime>

// Report tests run with a QApplication (fonts, widgets) in UTC, so dates and pictures
// are the same on every machine.
int main(int argc, char** argv) {
    TestEnvironment::isolateUserFolders();
    qputenv("TZ", "UTC");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    tzset();
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (!qEnvironmentVariableIsSet("VT_KEEP_TEST_HOME")) QDir(TestEnvironment::home()).removeRecursively();
    return rc;
}
