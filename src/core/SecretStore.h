#pragma once

#include <QMap>
#include <QString>

#include <chrono>

// The outcome of one secret-store call. A read of an item that does not exist is
// ok with an empty value; so is removing one.
struct SecretStoreResult {
    bool ok = false;
    QString value;
    QString error;
};

// The user's credential store. Every call blocks the caller for at most the store's
// time-out and reports failure in its result; nothing is thrown or logged here.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretStoreResult read(const QString& key) = 0;
    virtual SecretStoreResult write(const QString& key, const QString& value) = 0;
    virtual SecretStoreResult remove(const QString& key) = 0;
};

// The desktop's Secret Service through QtKeychain, with no insecure fallback. The
// time-out leaves room for the desktop's prompt to unlock a locked keyring.
// The jobs run one at a time on one process-wide serial queue (QtKeychain's job queue
// stays bound to the thread it was first used on), so a caller on the GUI thread waits
// without spinning a nested event loop.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("com.pelmar.vellumtide"),
                                 std::chrono::milliseconds timeout = std::chrono::seconds(15));

    SecretStoreResult read(const QString& key) override;
    SecretStoreResult write(const QString& key, const QString& value) override;
    SecretStoreResult remove(const QString& key) override;

private:
    enum class Operation { read, write, remove };
    SecretStoreResult run(Operation operation, const QString& key, const QString& value);

    QString m_service;
    std::chrono::milliseconds m_timeout;
};

// An in-memory store for tests; `failing` makes every call fail.
class MemorySecretStore : public SecretStore {
public:
    SecretStoreResult read(const QString& key) override;
    SecretStoreResult write(const QString& key, const QString& value) override;
    SecretStoreResult remove(const QString& key) override;

    QMap<QString, QString> items;
    bool failing = false;
    int writes = 0;
};
