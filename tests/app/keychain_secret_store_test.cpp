#include "app/KeychainSecretStore.h"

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
