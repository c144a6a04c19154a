#pragma once

#include "core/EnumCases.h"
#include "core/WallClock.h"
#include "multiclient/Payloads.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <memory>
#include <string>
#include <optional>

// The fifteen kinds of controller-client message.
enum class MessageType {
    authChallenge,
    authResponse,
    authResult,
    testLocation,
    configure,
    ready,
    readyError,
    startWrite,
    startRead,
    phaseComplete,
    stopTest,
    cycleResult,
    finalResult,
    heartbeat,
    error,
};

template <>
struct EnumTable<MessageType> {
    using M = MessageType;
    static constexpr std::array<EnumCase<M>, 15> cases{{
        {M::authChallenge, "authChallenge"}, {M::authResponse, "authResponse"}, {M::authResult, "authResult"},
        {M::testLocation, "testLocation"},   {M::configure, "configure"},       {M::ready, "ready"},
        {M::readyError, "readyError"},       {M::startWrite, "startWrite"},     {M::startRead, "startRead"},
        {M::phaseComplete, "phaseComplete"}, {M::stopTest, "stopTest"},         {M::cycleResult, "cycleResult"},
        {M::finalResult, "finalResult"},     {M::heartbeat, "heartbeat"},       {M::error, "error"},
    }};
};
inline const std::span<const MessageType> allMessageTypes = allCases<MessageType>();

QString rawValue(MessageType type);
// Exact, case-sensitive.
std::optional<MessageType> messageTypeFromRawValue(const QString& text);

// The envelope of every message: the kind, the payload record's JSON (base64 on the
// wire; empty for kinds without payload) and the moment the sender made it.
struct TolmMessage {
    MessageType type = MessageType::heartbeat;
    QByteArray payload;
    WallTime timestamp;

    // A long run's final result is decoded off the main thread when it arrives; the
    // receiver finds it here (or the reason it did not decode) instead of decoding
    // `payload` again.
    std::shared_ptr<const FinalResultPayload> decodedFinalResult;
    std::optional<std::string> payloadError;

    // The envelope's compact JSON: the body of one frame.
    QByteArray encode() const;
    // Strict: all three keys, a known kind, padded base64, an ISO 8601 date. Throws
    // JsonDecodeError.
    static TolmMessage decode(const QByteArray& body);
};

// The body of a message carrying `payload`, stamped now. Throws PayloadEncodeError when
// the record holds a non-finite number.
template <typename Record>
QByteArray encodeMessage(MessageType type, const Record& payload) {
    return TolmMessage{type, encodePayload(payload), wallNow(), {}, {}}.encode();
}
// The body of a message without payload ("heartbeat", "startWrite", "stopTest").
QByteArray encodeMessage(MessageType type);
