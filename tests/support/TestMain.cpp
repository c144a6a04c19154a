#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

// Tests run with a QCoreApplication so timers, queued calls and sockets work;
// a test spins the event loop itself when it waits for them.
int main(int argc, char** argv) {
    TestEnvironment::isolateUserFolders();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (!qEnvironmentVariableIsSet("VT_KEEP_TEST_HOME")) QDir(TestEnvironment::home()).removeRecursively();
    return rc;
}
