/*
 * Keeps secrets in a map, with switches that imitate a store that fails or one that finds nothing.
 */
#include "core/SecretStore.h"

SecretStoreResult MemorySecretStore::read(const QString& key) {
    if (failing) return {false, {}, QStringLiteral("store unavailable")};
    if (readsFindNothing) return {true, {}, {}};
    return {true, items.value(key), {}};
}

SecretStoreResult MemorySecretStore::write(const QString& key, const QString& value) {
    // Counted before the failure check, so refused attempts show in the count too.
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
