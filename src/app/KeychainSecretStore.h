#pragma once

#include "core/SecretStore.h"

#include <QString>

#include <chrono>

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
