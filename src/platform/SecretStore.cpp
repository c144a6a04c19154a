/*
 * Gives blocking read, write and remove calls over the asynchronous keychain jobs, plus an
 * in-memory store with the same results. Each keychain call goes through run, which posts the job
 * to one shared thread with its own event loop and waits on a future until the job finishes or the
 * timeout passes. The caller must be on another thread: waiting on the keychain thread would block
 * the very loop that has to start the job.
 */
#include "platform/SecretStore.h"

#include <qt6keychain/keychain.h>

#include <QMetaObject>
#include <QThread>

#include <future>

namespace {

// The thread every keychain job runs on, for the life of the process.
class KeychainThread {
public:
    KeychainThread() {
        thread.setObjectName(QStringLiteral("com.pelmar.vellumtide.secretStore"));
        // Moved before the thread starts, so that calls queued on context run in that thread's
        // event loop.
        context.moveToThread(&thread);
        thread.start();
    }
    ~KeychainThread() {
        // The loop has to end and the thread be joined before the members are destroyed, since a
        // running QThread must not be deleted.
        thread.quit();
        thread.wait();
    }
    QThread thread;
    QObject context;
};

QObject* keychainContext() {
    static KeychainThread instance;
    return &instance.context;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout)
    : m_service(std::move(service)), m_timeout(timeout) {}

SecretStoreResult KeychainSecretStore::read(const QString& key) { return run(Operation::read, key, {}); }

SecretStoreResult KeychainSecretStore::write(const QString& key, const QString& value) {
    return run(Operation::write, key, value);
}

SecretStoreResult KeychainSecretStore::remove(const QString& key) { return run(Operation::remove, key, {}); }

SecretStoreResult KeychainSecretStore::run(Operation operation, const QString& key, const QString& value) {
    // Shared with the job's callback, because after a timeout run returns while the job may still
    // finish and set the value.
    auto promise = std::make_shared<std::promise<SecretStoreResult>>();
    std::future<SecretStoreResult> future = promise->get_future();
    // Copied so that the lambda needs no pointer to this store, which may be gone by the time a
    // late job runs.
    const QString service = m_service;

    // On the store's thread: start the job and fulfil the promise when it finishes.
    QMetaObject::invokeMethod(keychainContext(), [operation, key, value, service, promise] {
        QKeychain::Job* job = nullptr;
        switch (operation) {
        case Operation::read: job = new QKeychain::ReadPasswordJob(service); break;
        case Operation::write: {
            auto* writeJob = new QKeychain::WritePasswordJob(service);
            writeJob->setTextData(value);
            job = writeJob;
            break;
        }
        case Operation::remove: job = new QKeychain::DeletePasswordJob(service); break;
        }
        job->setAutoDelete(true);
        // Without a usable keychain the job fails rather than storing the secret in plain text.
        job->setInsecureFallback(false);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, [operation, promise](QKeychain::Job* finished) {
            SecretStoreResult result;
            const QKeychain::Error error = finished->error();
            if (error == QKeychain::NoError) {
                result.ok = true;
                if (operation == Operation::read)
                    result.value = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
            } else if (error == QKeychain::EntryNotFound && operation != Operation::write) {
                result.ok = true;  // nothing stored, or already gone
            } else {
                result.error = finished->errorString();
            }
            promise->set_value(std::move(result));
        });
        job->start();
    });

    // Giving up does not cancel the job: a write reported as late may still reach the store
    // afterwards.
    if (future.wait_for(m_timeout) != std::future_status::ready)
        return {false, {}, QStringLiteral("the credential store did not answer in time")};
    return future.get();
}

SecretStoreResult MemorySecretStore::read(const QString& key) {
    if (failing) return {false, {}, QStringLiteral("store unavailable")};
    // A key that was never stored still gives ok with an empty value, matching how the keychain
    // store treats a missing entry.
    return {true, items.value(key), {}};
}

SecretStoreResult MemorySecretStore::write(const QString& key, const QString& value) {
    // Counted before the failure check, so refused writes are included.
    ++writes;
    if (failing) return {false, {}, QStringLiteral("store unavailable")};
    items.insert(key, value);
    return {true, {}, {}};
}

SecretStoreResult MemorySecretStore::remove(const QString& key) {
    if (failing) return {false, {}, QStringLiteral("store unavailable")};
    items.remove(key);
    return {true, {}, {}};
}
