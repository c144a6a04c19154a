#include "support/TestEnvironment.h"
#include "views/graphs/GraphsAppearance.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

// Widget and painter tests render with one fixed look so that pixel probes and golden
// images do not depend on the machine's fonts, style or theme.
int main(int argc, char** argv) {
    TestEnvironment::isolateUserFolders();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    GraphsAppearance::applyFixedLook(Appearance::light);
    GraphsAppearance::setAnimationsEnabled(false);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (!qEnvironmentVariableIsSet("VT_KEEP_TEST_HOME")) QDir(TestEnvironment::home()).removeRecursively();
    return rc;
}
