#include "app/KeychainSecretStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

// Runs first: with the session bus out of reach there is no store, so nothing can be in
// it: a removal (the application's reset) has nothing to do; a read or a write fails and
// says the store is not there. None of them hangs.
TEST(KeychainSecretStore, NoSecretServiceHasNothingToRemove) {
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellumtide-test-bus");
    {
        KeychainSecretStore store(QStringLiteral("com.pelmar.vellumtide.test"), std::chrono::seconds(5));
        const auto start = std::chrono::steady_clock::now();
        const SecretStoreResult read = store.read(QStringLiteral("networkSharedSecret"));
        const SecretStoreResult write = store.write(QStringLiteral("networkSharedSecret"), QStringLiteral("123"));
        const SecretStoreResult removed = store.remove(QStringLiteral("networkSharedSecret"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
        EXPECT_FALSE(read.ok);
        EXPECT_TRUE(read.unavailable);
        EXPECT_TRUE(removed.ok) << removed.error.toStdString();
        EXPECT_FALSE(write.ok);
        EXPECT_TRUE(write.unavailable);
        EXPECT_FALSE(write.error.isEmpty());
    }
    if (saved.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
}

// A session bus with no Secret Service on it, none running and none it could start (the
// desktop's bus when no keyring is installed): the store reads as empty and a removal
// (the application's reset) has nothing to do. The test runs itself again, alone, on a
// bus of its own, which its process reaches before anything else connects to a bus.
TEST(KeychainSecretStore, ABusWithoutASecretServiceIsAnEmptyStore) {
    if (qEnvironmentVariableIsSet("VT_BUS_WITHOUT_SECRET_SERVICE")) {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        ASSERT_NE(bus, nullptr);
        ASSERT_FALSE(bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value());
        KeychainSecretStore store(QStringLiteral("com.pelmar.vellumtide.test"), std::chrono::seconds(10));
        const SecretStoreResult read = store.read(QStringLiteral("networkSharedSecret"));
        EXPECT_TRUE(read.unavailable) << read.error.toStdString();
        EXPECT_EQ(read.value, QString());
        const SecretStoreResult removed = store.remove(QStringLiteral("networkSharedSecret"));
        EXPECT_TRUE(removed.ok) << removed.error.toStdString();
        const SecretStoreResult write = store.write(QStringLiteral("networkSharedSecret"), QStringLiteral("123"));
        EXPECT_FALSE(write.ok);
        EXPECT_TRUE(write.unavailable) << write.error.toStdString();
        return;
    }
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
               QStringLiteral("--config-file=" VT_APP_FIXTURES "/bus-without-secret-service.conf")});
    ASSERT_TRUE(bus.waitForStarted(10000));
    while (!bus.canReadLine()) ASSERT_TRUE(bus.waitForReadyRead(10000)) << "the bus never told its address";
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();

    QProcess self;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    environment.insert(QStringLiteral("VT_BUS_WITHOUT_SECRET_SERVICE"), QStringLiteral("1"));
    self.setProcessEnvironment(environment);
    self.setProcessChannelMode(QProcess::ForwardedChannels);
    self.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=KeychainSecretStore.ABusWithoutASecretServiceIsAnEmptyStore")});
    ASSERT_TRUE(self.waitForFinished(60000));
    EXPECT_EQ(self.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(self.exitCode(), 0);
    bus.terminate();
    bus.waitForFinished(5000);
}

TEST(KeychainSecretStore, StoresReadsAndDeletesARealSecret) {
    if (!qEnvironmentVariableIsSet("VT_SECRET_SERVICE"))
        GTEST_SKIP() << "needs a Secret Service: run inside dbus-run-session with an unlocked gnome-keyring "
                        "and VT_SECRET_SERVICE=1 (scripts/test.sh does)";
    KeychainSecretStore store(QStringLiteral("com.pelmar.vellumtide.test"));
    const QString key = QStringLiteral("networkSharedSecret");

    ASSERT_TRUE(store.remove(key).ok);
    SecretStoreResult result = store.read(key);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.value, QString());

    result = store.write(key, QStringLiteral("s3cret wörd"));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    result = store.read(key);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.value, QStringLiteral("s3cret wörd"));

    ASSERT_TRUE(store.write(key, QStringLiteral("replaced")).ok);
    EXPECT_EQ(store.read(key).value, QStringLiteral("replaced"));

    ASSERT_TRUE(store.remove(key).ok);
    result = store.read(key);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.value, QString());
    EXPECT_TRUE(store.remove(key).ok);  // already gone
}
