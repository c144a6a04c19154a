#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QStyleFactory>

#include <gtest/gtest.h>

// Widget tests run in a QApplication with the Fusion style and a fixed font, so
// layouts and pixels do not depend on the machine's desktop settings.
int main(int argc, char** argv) {
    TestEnvironment::isolateUserFolders();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (!qEnvironmentVariableIsSet("VT_KEEP_TEST_HOME")) QDir(TestEnvironment::home()).removeRecursively();
    return rc;
}
