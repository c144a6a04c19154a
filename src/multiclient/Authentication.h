#pragma once

// The shared-secret proofs of the authentication exchange. The controller sends a
// fresh nonce; the client answers with SHA-256(nonce + secret) and a nonce of its
// own; the controller, once satisfied, proves the secret back with
// HMAC-SHA256(secret, nonce + clientNonce), so a client never obeys a stranger that
// merely claims success. Proofs are compared in constant time and never logged.

#include "core/JsonCodec.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

// Fills a buffer with secure random bytes; false when the source failed.
using RandomSource = std::function<bool(void* buffer, std::size_t length)>;
// getrandom(2), retried on EINTR and short reads.
bool systemRandom(void* buffer, std::size_t length);

// 16 random bytes as 32 lowercase hex digits, or nothing when the source failed (a
// nonce is never made from a zeroed or partial buffer).
std::optional<QString> makeNonce(const RandomSource& random = systemRandom);

bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

struct AuthChallengePayload {
    QString nonce;
    QString controllerHostname;
    double controllerTime = 0;  // seconds since 1970

    // A fresh challenge stamped now, or nothing when no nonce could be made.
    static std::optional<AuthChallengePayload> make(const QString& hostname, const RandomSource& random = systemRandom);
    static AuthChallengePayload fromJson(const JsonReader& in);
};

struct AuthResponsePayload {
    QString hash;  // lower hex SHA-256 of nonce + secret
    QString hostname;
    double clientTime = 0;  // seconds since 1970
    // The client's own nonce, which the controller's proof must cover.
    std::optional<QString> clientNonce;

    // The response to `nonce`, or nothing when no client nonce could be made.
    static std::optional<AuthResponsePayload> make(const QString& nonce, const QString& sharedSecret,
                                                   const QString& hostname, const RandomSource& random = systemRandom);
    static AuthResponsePayload fromJson(const JsonReader& in);

    static QString proofHash(const QString& nonce, const QString& sharedSecret);
    static bool verify(const QString& nonce, const QString& sharedSecret, const QString& hash);
};

// The controller's proof: lower hex HMAC-SHA256(secret, nonce + clientNonce).
QString controllerProof(const QString& sharedSecret, const QString& nonce, const QString& clientNonce);
bool verifyControllerProof(const QString& sharedSecret, const QString& nonce, const QString& clientNonce,
                           const QString& proof);

// The client's clock offset measured by one exchange: the controller's clock at the
// exchange's midpoint minus the client's clock at its answer, in seconds (positive:
// the client is behind).
double clockOffset(double challengeTime, double responseHandledTime, double clientTime);
// The offset as the log shows it: milliseconds with sign and three decimals ("+100.000").
QString offsetMilliseconds(double offsetSeconds);

Json toJson(const AuthChallengePayload& payload);
Json toJson(const AuthResponsePayload& payload);
