/*
 * Makes and checks the keyed proofs of the authentication exchange and turns its two payloads into
 * JSON and back. The challenge brings one nonce, the response adds a second with a proof over
 * both, and the controller's proof covers the same fields under another role word. Both proofs
 * come from one helper, so a check passes only when the secret, the nonces and the endpoint texts
 * agree exactly. No state is kept here; a failed random source travels up to the caller as an
 * empty optional.
 */
#include "multiclient/Authentication.h"

#include "core/Format.h"
#include "core/WallClock.h"
#include "multiclient/Payloads.h"
#include "platform/SecureRandom.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <array>
#include <cmath>

namespace {

QString text(const JsonReader& in, std::string_view key) {
    return QString::fromStdString(in.required<std::string>(key));
}

// The role word opens the message, so the two roles' proofs differ and one cannot be sent back as
// the other. The newlines keep neighbouring fields from running together. Both sides must keep
// this field order and these encodings, or every proof fails.
QString boundProof(const char* role, const QString& sharedSecret, const QString& nonce, const QString& clientNonce,
                   const ConnectionEnds& ends) {
    const QString message = QLatin1String(role) + QLatin1Char('\n') + nonce + QLatin1Char('\n') + clientNonce +
                            QLatin1Char('\n') + ends.controllerEndpoint + QLatin1Char('\n') + ends.clientEndpoint;
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(message.toUtf8(), sharedSecret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

bool systemRandom(void* buffer, std::size_t length) { return fillSecureRandom(buffer, length); }

std::optional<QString> makeNonce(const RandomSource& random) {
    std::array<unsigned char, 16> bytes{};
    // Calling an empty std::function would throw, so it is tested first and counts as a failed
    // source.
    if (!random || !random(bytes.data(), bytes.size())) return std::nullopt;
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // There is no early exit: one differing byte, say 0x61 against 0x63, sets bit 0x02, and OR
    // never clears it again. Returning at the first mismatch would let the timing tell how many
    // leading bytes were right.
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return difference == 0;
}

QString endpointAddress(const QHostAddress& address) {
    if (address.isNull()) return {};
    bool mapped = false;
    // The flag comes back true for a plain IPv4 address as well as a mapped one, so a dual-stack
    // socket and an IPv4 socket give the same text.
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped) return QHostAddress(ipv4).toString();
    QHostAddress bare = address;
    // A zone names an interface of one machine, so the two ends can hold different zones for the
    // same address; left in, it would make their proofs differ.
    bare.setScopeId({});
    return bare.toString();
}

QString endpointText(const QHostAddress& address, quint16 port) {
    if (address.isNull()) return {};
    return endpointAddress(address) + QLatin1Char(':') + QString::number(port);
}

std::optional<AuthChallengePayload> AuthChallengePayload::make(const QString& hostname, const RandomSource& random) {
    auto nonce = makeNonce(random);
    if (!nonce) return std::nullopt;
    return AuthChallengePayload{*nonce, hostname, secondsSince1970(wallNow())};
}

AuthChallengePayload AuthChallengePayload::fromJson(const JsonReader& in) {
    in.requireObject();
    return {text(in, "nonce"), text(in, "controllerHostname"), in.required<double>("controllerTime")};
}

std::optional<AuthResponsePayload> AuthResponsePayload::make(const QString& nonce, const QString& sharedSecret,
                                                             const QString& hostname, const ConnectionEnds& ends,
                                                             const RandomSource& random) {
    auto clientNonce = makeNonce(random);
    if (!clientNonce) return std::nullopt;
    AuthResponsePayload response;
    // The proof must cover the very nonce sent in clientNonce, since the controller recomputes it
    // from that field.
    response.proof = clientProof(sharedSecret, nonce, *clientNonce, ends);
    response.hostname = hostname;
    response.clientTime = secondsSince1970(wallNow());
    response.clientNonce = *clientNonce;
    response.seen = ends;
    return response;
}

AuthResponsePayload AuthResponsePayload::fromJson(const JsonReader& in) {
    in.requireObject();
    AuthResponsePayload response{text(in, "proof"), text(in, "hostname"), in.required<double>("clientTime"),
                                 text(in, "clientNonce"), {}};
    const auto controllerEnd = in.optional<std::string>("controllerEndpoint");
    const auto clientEnd = in.optional<std::string>("clientEndpoint");
    // Half a view cannot be compared, so a single endpoint is ignored and seen stays empty.
    if (controllerEnd && clientEnd)
        response.seen = ConnectionEnds{QString::fromStdString(*controllerEnd), QString::fromStdString(*clientEnd)};
    return response;
}

QString clientProof(const QString& sharedSecret, const QString& nonce, const QString& clientNonce,
                    const ConnectionEnds& ends) {
    return boundProof("client", sharedSecret, nonce, clientNonce, ends);
}

bool verifyClientProof(const QString& sharedSecret, const QString& nonce, const QString& clientNonce,
                       const ConnectionEnds& ends, const QString& proof) {
    // The expected proof is lowercase ASCII hex, so an uppercase copy of it does not match.
    return constantTimeEquals(clientProof(sharedSecret, nonce, clientNonce, ends).toLatin1(), proof.toUtf8());
}

QString controllerProof(const QString& sharedSecret, const QString& nonce, const QString& clientNonce,
                        const ConnectionEnds& ends) {
    return boundProof("controller", sharedSecret, nonce, clientNonce, ends);
}

bool verifyControllerProof(const QString& sharedSecret, const QString& nonce, const QString& clientNonce,
                           const ConnectionEnds& ends, const QString& proof) {
    return constantTimeEquals(controllerProof(sharedSecret, nonce, clientNonce, ends).toLatin1(), proof.toUtf8());
}

double clockOffset(double challengeTime, double responseHandledTime, double clientTime) {
    if (!std::isfinite(clientTime)) return 0;
    // Assumes the answer was stamped halfway through: a challenge at 100.0 handled at 100.4 has
    // its midpoint at 100.2, and a client time of 95.2 gives +5.0.
    return (challengeTime + responseHandledTime) / 2.0 - clientTime;
}

QString offsetMilliseconds(double offsetSeconds) {
    const double milliseconds = offsetSeconds * 1000.0;
    // The sign is always written; the number never follows the user's locale.
    return (std::signbit(milliseconds) ? QString() : QStringLiteral("+")) + Format::fixed(milliseconds, 3);
}

Json toJson(const AuthChallengePayload& p) {
    Json j = Json::object();
    j["nonce"] = p.nonce.toStdString();
    j["controllerHostname"] = p.controllerHostname.toStdString();
    // JSON has no number for NaN or infinity, so encoding stops here.
    if (!std::isfinite(p.controllerTime)) throw PayloadEncodeError("non-finite controllerTime cannot be encoded");
    j["controllerTime"] = p.controllerTime;
    return j;
}

Json toJson(const AuthResponsePayload& p) {
    Json j = Json::object();
    j["proof"] = p.proof.toStdString();
    j["hostname"] = p.hostname.toStdString();
    if (!std::isfinite(p.clientTime)) throw PayloadEncodeError("non-finite clientTime cannot be encoded");
    j["clientTime"] = p.clientTime;
    j["clientNonce"] = p.clientNonce.toStdString();
    if (p.seen) {
        j["controllerEndpoint"] = p.seen->controllerEndpoint.toStdString();
        j["clientEndpoint"] = p.seen->clientEndpoint.toStdString();
    }
    return j;
}
