#include "core/AppNotifications.h"
#include "core/AppSettings.h"
#include "core/LogManager.h"
#include "core/PreferencesManager.h"
#include "core/SecretStore.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <thread>
#include <utility>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class Preferences : public testing::Test {
protected:
    void SetUp() override {
        TestEnvironment::resetSettings();
        defaultSecretFile = TestEnvironment::makeTempFolder() + QStringLiteral("/default-secret");
        QFile file(defaultSecretFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("482913657\n");
    }

    std::unique_ptr<PreferencesManager> make() { return std::make_unique<PreferencesManager>(store, defaultSecretFile); }

    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    QString defaultSecretFile;
    const QString key = QStringLiteral("networkSharedSecret");
};

}  // namespace

TEST_F(Preferences, FirstLaunchGivesTheDefaults) {
    const auto prefs = make();
    EXPECT_EQ(prefs->appearanceMode(), AppearanceMode::automatic);
    EXPECT_TRUE(prefs->disableCacheEnabled());
    EXPECT_FALSE(prefs->debugLogging());
    EXPECT_EQ(prefs->networkSharedSecret(), QStringLiteral("482913657"));
    EXPECT_EQ(prefs->factoryDefaultSecret(), QStringLiteral("482913657"));
    EXPECT_EQ(prefs->graphSamplingRate(), 0.1);
    EXPECT_EQ(prefs->graphRefreshRate(), 0.1);
    EXPECT_EQ(prefs->graphHistoryDuration(), 60.0);
    EXPECT_EQ(prefs->graphSamplingRateString(), QStringLiteral("0.1"));
    EXPECT_EQ(prefs->graphRefreshRateString(), QStringLiteral("0.1"));
    EXPECT_EQ(prefs->graphHistoryDurationString(), QStringLiteral("60.0"));

    // Without the installation's file there is no default secret at all.
    PreferencesManager bare(store, defaultSecretFile + QStringLiteral(".absent"));
    EXPECT_EQ(bare.networkSharedSecret(), QString());
    EXPECT_EQ(bare.factoryDefaultSecret(), QString());
}

TEST_F(Preferences, KeptSettingsLoad) {
    AppSettings::setValue(QStringLiteral("appearanceMode"), QStringLiteral("dark"));
    AppSettings::setValue(QStringLiteral("debugLogging"), true);
    EXPECT_EQ(make()->appearanceMode(), AppearanceMode::automatic);  // only the exact raw value counts
    EXPECT_TRUE(make()->debugLogging());

    AppSettings::setValue(QStringLiteral("appearanceMode"), QStringLiteral("Dark"));
    store->items.insert(key, QStringLiteral("from the store"));
    const auto prefs = make();
    EXPECT_EQ(prefs->appearanceMode(), AppearanceMode::dark);
    EXPECT_EQ(prefs->networkSharedSecret(), QStringLiteral("from the store"));

    // An empty stored secret leaves the factory default.
    store->items.insert(key, QString());
    EXPECT_EQ(make()->networkSharedSecret(), QStringLiteral("482913657"));
}

TEST_F(Preferences, GraphTextsMustBePositiveFiniteNumbers) {
    const struct { const char* text; std::optional<double> value; } table[] = {
        {"0.25", 0.25}, {"120", 120.0}, {"1e-1", 0.1}, {"5e-1", 0.5},
        {" 0.5", std::nullopt}, {"0.5 ", std::nullopt}, {"0", std::nullopt}, {"-1", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& row : table) EXPECT_EQ(parseGraphSetting(QString::fromLatin1(row.text)), row.value) << row.text;
}

TEST_F(Preferences, SaveAppliesTheGraphTextsThatParseAndKeepsTheTexts) {
    const auto prefs = make();
    prefs->setGraphRefreshRate(0.2);
    prefs->setGraphSamplingRateString(QStringLiteral("0.25"));
    prefs->setGraphRefreshRateString(QStringLiteral("abc"));
    prefs->setGraphHistoryDurationString(QStringLiteral("120"));
    prefs->savePreferences();
    EXPECT_EQ(prefs->graphSamplingRate(), 0.25);
    EXPECT_EQ(prefs->graphRefreshRate(), 0.2);
    EXPECT_EQ(prefs->graphHistoryDuration(), 120.0);
    EXPECT_EQ(prefs->graphRefreshRateString(), QStringLiteral("abc"));

    prefs->setGraphSamplingRateString(QStringLiteral("0"));
    prefs->setGraphHistoryDurationString(QStringLiteral("nan"));
    prefs->savePreferences();
    EXPECT_EQ(prefs->graphSamplingRate(), 0.25);
    EXPECT_EQ(prefs->graphHistoryDuration(), 120.0);
}

TEST_F(Preferences, SaveStoresEverythingBeforeNotifyingInOrder) {
    const auto prefs = make();
    prefs->setAppearanceMode(AppearanceMode::light);
    prefs->setDebugLogging(true);
    prefs->setNetworkSharedSecret(QStringLiteral("new secret"));
    prefs->setGraphSamplingRateString(QStringLiteral("0.5"));

    QStringList seen;
    QObject guard;
    QObject::connect(&AppNotifications::shared(), &AppNotifications::appearanceModeChanged, &guard,
                     [&](AppearanceMode mode) {
                         seen << QStringLiteral("AppearanceModeChanged:") + QString::fromLatin1(rawValue(mode));
                         seen << AppSettings::value(QStringLiteral("appearanceMode")).toString();
                         seen << (AppSettings::debugLogging() ? QStringLiteral("debug") : QStringLiteral("no debug"));
                         seen << store->items.value(key);
                         seen << QString::number(prefs->graphSamplingRate());
                     });
    QObject::connect(&AppNotifications::shared(), &AppNotifications::developerSettingsChanged, &guard,
                     [&] { seen << QStringLiteral("DeveloperSettingsChanged"); });

    prefs->savePreferences();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("AppearanceModeChanged:Light"), QStringLiteral("Light"),
                                 QStringLiteral("debug"), QStringLiteral("new secret"), QStringLiteral("0.5"),
                                 QStringLiteral("DeveloperSettingsChanged")}));

    // Every save posts both, even when nothing changed; a new object loads what was kept.
    seen.clear();
    prefs->savePreferences();
    EXPECT_EQ(seen.size(), 6);
    const auto reloaded = make();
    EXPECT_EQ(reloaded->appearanceMode(), AppearanceMode::light);
    EXPECT_TRUE(reloaded->debugLogging());
    EXPECT_EQ(reloaded->networkSharedSecret(), QStringLiteral("new secret"));
    EXPECT_EQ(reloaded->graphSamplingRate(), 0.1);  // graph settings are not kept
}

TEST_F(Preferences, PropertyChangesAreSignalledOnce) {
    const auto prefs = make();
    int changes = 0;
    QObject::connect(prefs.get(), &PreferencesManager::graphHistoryDurationChanged, [&](double) { ++changes; });
    prefs->setGraphHistoryDurationString(QStringLiteral("90"));
    EXPECT_EQ(changes, 0);  // the number follows its text only on save
    prefs->savePreferences();
    prefs->savePreferences();
    EXPECT_EQ(changes, 1);
}

TEST_F(Preferences, LegacySecretMovesToTheStoreOnlyAfterTheStoreTookIt) {
    AppSettings::setValue(key, QStringLiteral("legacy-778899"));
    store->failing = true;
    testing::internal::CaptureStdout();
    {
        const auto prefs = make();
        EXPECT_EQ(prefs->networkSharedSecret(), QStringLiteral("legacy-778899"));
        prefs->savePreferences();
        EXPECT_TRUE(AppSettings::contains(key));  // the store refused: the old copy stays
        EXPECT_EQ(prefs->networkSharedSecret(), QStringLiteral("legacy-778899"));
    }
    store->failing = false;
    {
        // The next launch with a working store moves it, without waiting for a save.
        const auto prefs = make();
        EXPECT_EQ(prefs->networkSharedSecret(), QStringLiteral("legacy-778899"));
        EXPECT_EQ(store->items.value(key), QStringLiteral("legacy-778899"));
        EXPECT_FALSE(AppSettings::contains(key));
        EXPECT_FALSE(readAll(AppSettings::fileName()).contains("legacy-778899"));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("legacy-778899"), std::string::npos);

    // The store's value wins over a leftover plain copy, which then goes.
    AppSettings::setValue(key, QStringLiteral("stale"));
    EXPECT_EQ(make()->networkSharedSecret(), QStringLiteral("legacy-778899"));
    EXPECT_EQ(store->items.value(key), QStringLiteral("legacy-778899"));
    EXPECT_FALSE(AppSettings::contains(key));
}

// A store that could not be read, and a locked keyring whose unlock prompt was dismissed
// (it then answers "nothing stored"), both leave the field showing a stand-in. Saving it
// untouched, after the store opened, must not write the stand-in over the stored secret.
TEST_F(Preferences, AnUnreadableStoreIsNeverOverwrittenWithTheFallback) {
    const struct { const char* store; bool failing; bool readsFindNothing; } table[] = {
        {"unreadable", true, false},
        {"locked, unlock dismissed", false, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.store);
        store = std::make_shared<MemorySecretStore>();
        store->items.insert(key, QStringLiteral("stored and unseen"));
        store->failing = row.failing;
        store->readsFindNothing = row.readsFindNothing;
        const auto prefs = make();
        EXPECT_EQ(prefs->networkSharedSecret(), QStringLiteral("482913657"));
        store->failing = false;
        store->readsFindNothing = false;

        prefs->savePreferences();  // the secret was not touched: the stored one stays
        EXPECT_EQ(store->writes, 0);
        EXPECT_EQ(store->items.value(key), QStringLiteral("stored and unseen"));

        prefs->setNetworkSharedSecret(QStringLiteral("typed by the user"));
        prefs->savePreferences();
        EXPECT_EQ(store->items.value(key), QStringLiteral("typed by the user"));
        prefs->setNetworkSharedSecret(QStringLiteral("482913657"));
        prefs->savePreferences();  // the stand-in, typed again, is a change like any other
        EXPECT_EQ(store->items.value(key), QStringLiteral("482913657"));
        EXPECT_EQ(store->writes, 2);
    }
}

// A keyring that does not answer in time is told as a failed save, but its job goes on
// and may store that secret later. A following save must then store what the field
// holds, even the secret that was stored before the failure, or the next launch reads
// the abandoned one while the window said the other was saved.
namespace {
class LateStore : public MemorySecretStore {
public:
    SecretStoreResult write(const QString& key, const QString& value) override {
        if (!late) return MemorySecretStore::write(key, value);
        ++writes;
        pending.append({key, value});
        return {false, {}, QStringLiteral("the credential store did not answer in time")};
    }
    // The keyring answers: the jobs it held run, in order.
    void answer() {
        late = false;
        for (const auto& [key, value] : std::exchange(pending, {})) items.insert(key, value);
    }
    bool late = false;
    QList<QPair<QString, QString>> pending;
};
}  // namespace

TEST_F(Preferences, AfterASaveThatTimedOutTheNextSaveStoresWhatTheFieldHolds) {
    const auto late = std::make_shared<LateStore>();
    late->items.insert(key, QStringLiteral("old-secret"));
    store = late;
    const auto prefs = make();
    ASSERT_EQ(prefs->networkSharedSecret(), QStringLiteral("old-secret"));

    late->late = true;
    prefs->setNetworkSharedSecret(QStringLiteral("new-secret"));
    EXPECT_FALSE(prefs->savePreferences().isEmpty());
    prefs->setNetworkSharedSecret(QStringLiteral("old-secret"));  // the user goes back
    prefs->savePreferences();
    late->answer();
    EXPECT_EQ(late->items.value(key), QStringLiteral("old-secret"));
    EXPECT_EQ(make()->networkSharedSecret(), QStringLiteral("old-secret"));

    // Once a write went through, an untouched field is not written again.
    EXPECT_TRUE(prefs->savePreferences().isEmpty());
    const int writes = late->writes;
    prefs->savePreferences();
    EXPECT_EQ(late->writes, writes);
}

TEST_F(Preferences, TheSecretNeverReachesTheSettingsFileOrTheLog) {
    store->failing = true;  // the failure paths log: they must not leak it either
    const auto prefs = make();
    prefs->setNetworkSharedSecret(QStringLiteral("zq-secret-3141"));
    prefs->setDebugLogging(true);
    prefs->savePreferences();
    store->failing = false;
    prefs->savePreferences();
    EXPECT_EQ(store->items.value(key), QStringLiteral("zq-secret-3141"));

    const QByteArray settings = readAll(AppSettings::fileName());
    EXPECT_TRUE(settings.contains("debugLogging")) << settings.toStdString();
    EXPECT_FALSE(settings.contains("zq-secret-3141"));
    EXPECT_FALSE(settings.contains("networkSharedSecret"));
    const QByteArray log = readAll(LogManager::shared().logFilePath());
    EXPECT_TRUE(log.contains("[WARNING] Could not save the shared secret to the credential store: store unavailable"));
    EXPECT_FALSE(log.contains("zq-secret-3141"));
}

TEST(AppSettings, WritesReachTheFileAtOnceFromAnyThread) {
    TestEnvironment::resetSettings();
    std::thread([] { AppSettings::setValue(QStringLiteral("lastTestLocationPath"), QStringLiteral("/srv/media")); }).join();
    EXPECT_TRUE(readAll(AppSettings::fileName()).contains("lastTestLocationPath=/srv/media"));
    std::thread([] { AppSettings::remove(QStringLiteral("lastTestLocationPath")); }).join();
    EXPECT_FALSE(readAll(AppSettings::fileName()).contains("lastTestLocationPath"));
}
