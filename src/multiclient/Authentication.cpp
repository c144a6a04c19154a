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

}  // namespace

bool systemRandom(void* buffer, std::size_t length) { return fillSecureRandom(buffer, length); }

std::optional<QString> makeNonce(const RandomSource& random) {
    std::array<unsigned char, 16> bytes{};
    if (!random || !random(bytes.data(), bytes.size())) return std::nullopt;
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return difference == 0;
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

QString AuthResponsePayload::proofHash(const QString& nonce, const QString& sharedSecret) {
    return QString::fromLatin1(
        QCryptographicHash::hash((nonce + sharedSecret).toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<AuthResponsePayload> AuthResponsePayload::make(const QString& nonce, const QString& sharedSecret,
                                                             const QString& hostname, const RandomSource& random) {
    auto clientNonce = makeNonce(random);
    if (!clientNonce) return std::nullopt;
    AuthResponsePayload response;
    response.hash = proofHash(nonce, sharedSecret);
    response.hostname = hostname;
    response.clientTime = secondsSince1970(wallNow());
    response.clientNonce = *clientNonce;
    return response;
}

AuthResponsePayload AuthResponsePayload::fromJson(const JsonReader& in) {
    in.requireObject();
    AuthResponsePayload response{text(in, "hash"), text(in, "hostname"), in.required<double>("clientTime"), {}};
    if (auto nonce = in.optional<std::string>("clientNonce")) response.clientNonce = QString::fromStdString(*nonce);
    return response;
}

bool AuthResponsePayload::verify(const QString& nonce, const QString& sharedSecret, const QString& hash) {
    return constantTimeEquals(proofHash(nonce, sharedSecret).toLatin1(), hash.toUtf8());
}

QString controllerProof(const QString& sharedSecret, const QString& nonce, const QString& clientNonce) {
    return QString::fromLatin1(QMessageAuthenticationCode::hash((nonce + clientNonce).toUtf8(), sharedSecret.toUtf8(),
                                                                QCryptographicHash::Sha256)
                                   .toHex());
}

bool verifyControllerProof(const QString& sharedSecret, const QString& nonce, const QString& clientNonce,
                           const QString& proof) {
    return constantTimeEquals(controllerProof(sharedSecret, nonce, clientNonce).toLatin1(), proof.toUtf8());
}

double clockOffset(double challengeTime, double responseHandledTime, double clientTime) {
    if (!std::isfinite(clientTime)) return 0;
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
    if (!std::isfinite(p.controllerTime)) throw PayloadEncodeError("non-finite controllerTime cannot be encoded");
    j["controllerTime"] = p.controllerTime;
    return j;
}

Json toJson(const AuthResponsePayload& p) {
    Json j = Json::object();
    j["hash"] = p.hash.toStdString();
    j["hostname"] = p.hostname.toStdString();
    if (!std::isfinite(p.clientTime)) throw PayloadEncodeError("non-finite clientTime cannot be encoded");
    j["clientTime"] = p.clientTime;
    if (p.clientNonce) j["clientNonce"] = p.clientNonce->toStdString();
    return j;
}
