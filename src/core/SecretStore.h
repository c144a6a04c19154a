#pragma once

#include <QMap>
#include <QString>


// The outcome of one secret-store call. A read of an item that does not exist is
// ok with an empty value; so is removing one.
struct SecretStoreResult {
    bool ok = false;
    QString value;
    QString error;
    // There is no store to reach at all (no session bus, no Secret Service), so nothing
    // can be stored there either.
    bool unavailable = false;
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

// An in-memory store for tests; `failing` makes every call fail, `readsFindNothing`
// makes reads answer "nothing stored" while the items stay (a locked keyring whose
// unlock prompt was dismissed answers so).
class MemorySecretStore : public SecretStore {
public:
    SecretStoreResult read(const QString& key) override;
    SecretStoreResult write(const QString& key, const QString& value) override;
    SecretStoreResult remove(const QString& key) override;

    QMap<QString, QString> items;
    bool failing = false;
    bool readsFindNothing = false;
    int writes = 0;
};
