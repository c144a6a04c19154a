#include "app/KeychainSecretStore.h"

#include "core/SerialQueue.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QEventLoop>

#include <future>

namespace {

// Every keychain job runs on this queue: QtKeychain's job queue stays bound to the
// thread it was first used on. Never destroyed, so a store that does not answer never
// delays the end of the process.
SerialQueue& keychainQueue() {
    static SerialQueue* queue = new SerialQueue("com.pelmar.vellumtide.secretStore");
    return *queue;
}

// With no Secret Service to reach, nothing can have been stored in it: a removal has
// nothing to do; a read or a write fails, saying the store is not there.
SecretStoreResult withoutService(bool removing, const QString& why) {
    if (removing) return {true, {}, {}, true};
    return {false, {}, why, true};
}

// Whether the session bus has a Secret Service: one running now, or one it would start
// when called. A bus that cannot tell counts as having one, so its error stands.
bool busHasSecretService() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus) return true;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    const QDBusReply<bool> running = bus->isServiceRegistered(name);
    if (!running.isValid() || running.value()) return true;
    const QDBusReply<QStringList> startable = bus->activatableServiceNames();
    return !startable.isValid() || startable.value().contains(name);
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
    if (!QDBusConnection::sessionBus().isConnected())
        return withoutService(operation == Operation::remove, QStringLiteral("there is no session bus to reach it on"));
    auto promise = std::make_shared<std::promise<SecretStoreResult>>();
    std::future<SecretStoreResult> future = promise->get_future();
    const QString service = m_service;

    // On the keychain queue: run the job to its end in an event loop of the queue's own.
    keychainQueue().async([operation, key, value, service, promise] {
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
        job->setInsecureFallback(false);
        job->setKey(key);
        QEventLoop loop;
        bool done = false;
        QObject::connect(job, &QKeychain::Job::finished, &loop, [operation, promise, &loop, &done](QKeychain::Job* finished) {
            SecretStoreResult result;
            const QKeychain::Error error = finished->error();
            if (error == QKeychain::NoError) {
                result.ok = true;
                if (operation == Operation::read)
                    result.value = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
            } else if (error == QKeychain::EntryNotFound && operation != Operation::write) {
                result.ok = true;  // nothing stored, or already gone
            } else if (error == QKeychain::NoBackendAvailable || !busHasSecretService()) {
                // A bus without the service reports only a generic error, told apart by
                // asking the bus, not by its wording; a locked or failing store keeps its error.
                result = withoutService(operation == Operation::remove, finished->errorString());
            } else {
                result.error = finished->errorString();
            }
            promise->set_value(std::move(result));
            done = true;
            loop.quit();
        });
        job->start();
        if (!done) loop.exec();
        // The finished job deletes itself later; that later is now, in this loop's thread.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });

    if (future.wait_for(m_timeout) != std::future_status::ready)
        return {false, {}, QStringLiteral("the credential store did not answer in time")};
    return future.get();
}
