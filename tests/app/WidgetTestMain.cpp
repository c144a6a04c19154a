#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

// The application's tests build windows and dialogs, so they run under a QApplication
// (on the offscreen platform unless the caller chose one, also while tests are listed).
int main(int argc, char** argv) {
    TestEnvironment::isolateUserFolders();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (!qEnvironmentVariableIsSet("VT_KEEP_TEST_HOME")) QDir(TestEnvironment::home()).removeRecursively();
    return rc;
}
