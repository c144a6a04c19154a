#include "core/AppSettings.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

// A settings file edited by hand: only true and false count as Booleans, anything
// else reads as the setting's default instead of Qt's "any non-empty text is true".
TEST(AppSettings, BooleansReadStrictlyFromTheFile) {
    const struct { const char* stored; bool fallback; bool expected; } table[] = {
        {"true", false, true}, {"false", true, false}, {"TRUE", false, true}, {"False", true, false},
        {"yes", false, false}, {"1", false, false},    {"garbage", true, true}, {"", true, true},
        {"@Invalid()", true, true},
    };
    for (const auto& row : table) {
        TestEnvironment::resetSettings();
        const QString file = AppSettings::fileName();
        QDir().mkpath(QFileInfo(file).absolutePath());
        {
            QFile ini(file);
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write(QByteArray("[General]\nDeveloperMode=") + row.stored + "\nflag=" + row.stored + "\n");
        }
        AppSettings::reopen();
        EXPECT_EQ(AppSettings::boolValue(QStringLiteral("flag"), row.fallback), row.expected) << row.stored;
        // The worker threads' copy of developer mode (default off) reads the same way.
        EXPECT_EQ(AppSettings::developerMode(), AppSettings::boolValue(QStringLiteral("flag"), false)) << row.stored;
    }
    TestEnvironment::resetSettings();
}
