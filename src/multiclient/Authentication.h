#pragma once

// The shared-secret proofs of the authentication exchange. The controller sends a
// fresh nonce; the client answers with a nonce of its own and an HMAC of the secret
// over both nonces and the connection's two endpoints; the controller, once satisfied,
// proves the secret back over the same fields, so a client never obeys a stranger that
// merely claims success. Binding both proofs to the endpoints means a stranger that
// relays the exchange between a controller and a client (two connections, four
// different endpoints) gets a proof neither side accepts. Proofs are compared in
// constant time and never logged.

#include "core/JsonCodec.h"

#include <QByteArray>
#include <QHostAddress>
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

// One end of a TCP connection as "address:port": an IPv4-mapped IPv6 address written
// as IPv4, IPv6 without its zone. Empty for a null address.
QString endpointText(const QHostAddress& address, quint16 port);
// The address part alone, in the same form.
QString endpointAddress(const QHostAddress& address);

// The connection both proofs are bound to, as one side sees it: the controller's end
// (its outgoing socket) and the client's end (its listening side).
struct ConnectionEnds {
    QString controllerEndpoint;
    QString clientEndpoint;

    bool operator==(const ConnectionEnds&) const = default;
};

struct AuthChallengePayload {
    QString nonce;
    QString controllerHostname;
    double controllerTime = 0;  // seconds since 1970

    // A fresh challenge stamped now, or nothing when no nonce could be made.
    static std::optional<AuthChallengePayload> make(const QString& hostname, const RandomSource& random = systemRandom);
    static AuthChallengePayload fromJson(const JsonReader& in);
};

struct AuthResponsePayload {
    QString proof;  // clientProof() of the challenge's nonce, clientNonce and the connection
    QString hostname;
    double clientTime = 0;  // seconds since 1970
    // The client's own nonce, which both proofs cover.
    QString clientNonce;
    // The connection as the client saw it. Not trusted for anything: when the proof
    // fails, it tells whether the two sides saw different addresses.
    std::optional<ConnectionEnds> seen;

    // The response to `nonce` on the connection `ends`, or nothing when no client nonce
    // could be made.
    static std::optional<AuthResponsePayload> make(const QString& nonce, const QString& sharedSecret,
                                                   const QString& hostname, const ConnectionEnds& ends,
                                                   const RandomSource& random = systemRandom);
    static AuthResponsePayload fromJson(const JsonReader& in);
};

// The client's proof: lower hex HMAC-SHA256(secret, "client\n" + nonce + "\n" +
// clientNonce + "\n" + controllerEndpoint + "\n" + clientEndpoint).
QString clientProof(const QString& sharedSecret, const QString& nonce, const QString& clientNonce,
                    const ConnectionEnds& ends);
bool verifyClientProof(const QString& sharedSecret, const QString& nonce, const QString& clientNonce,
                       const ConnectionEnds& ends, const QString& proof);
// The controller's proof: the same with "controller" in place of "client".
QString controllerProof(const QString& sharedSecret, const QString& nonce, const QString& clientNonce,
                        const ConnectionEnds& ends);
bool verifyControllerProof(const QString& sharedSecret, const QString& nonce, const QString& clientNonce,
                           const ConnectionEnds& ends, const QString& proof);

// The client's clock offset measured by one exchange: the controller's clock at the
// exchange's midpoint minus the client's clock at its answer, in seconds (positive:
// the client is behind).
double clockOffset(double challengeTime, double responseHandledTime, double clientTime);
// The offset as the log shows it: milliseconds with sign and three decimals ("+100.000").
QString offsetMilliseconds(double offsetSeconds);

Json toJson(const AuthChallengePayload& payload);
Json toJson(const AuthResponsePayload& payload);
