/*
 * Turns a message into the JSON body of one frame and back. encode writes the envelope as text
 * values, and decode checks the fields in order and throws at the first bad one through that
 * field's own reader, so the error belongs to that field.
 */
#include "multiclient/TolmMessage.h"

QString rawValue(MessageType type) { return rawText(type); }

std::optional<MessageType> messageTypeFromRawValue(const QString& text) { return fromRawValue<MessageType>(text); }

QByteArray TolmMessage::encode() const {
    Json envelope = Json::object();
    envelope["type"] = std::string(rawValueOf(type));
    envelope["payload"] = payload.toBase64().toStdString();
    envelope["timestamp"] = iso8601Text(timestamp).toStdString();
    const std::string text = envelope.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

TolmMessage TolmMessage::decode(const QByteArray& body) {
    const Json json = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    const JsonReader in(json);
    in.requireObject();

    TolmMessage message;
    const JsonReader type = in.field("type");
    const auto kind = messageTypeFromRawValue(QString::fromStdString(type.as<std::string>()));
    if (!kind) type.fail("unknown message type");
    message.type = *kind;

    const JsonReader payload = in.field("payload");
    const std::string base64 = payload.as<std::string>();
    // Qt's decoder accepts base64 whose padding is missing, so the length is tested first: "QUI"
    // has 3 characters and fails here, while "QUI=" goes on. An empty string passes and gives an
    // empty payload.
    if (base64.size() % 4 != 0) payload.fail("expected padded base64");
    // fromRawData borrows the characters without copying, so base64 has to outlive this call.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(base64.data(), static_cast<qsizetype>(base64.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) payload.fail("expected base64");
    message.payload = std::move(*decoded);

    const JsonReader timestamp = in.field("timestamp");
    const auto time = parseIso8601(QString::fromStdString(timestamp.as<std::string>()));
    if (!time) timestamp.fail("expected an ISO 8601 date");
    message.timestamp = *time;
    return message;
}

QByteArray encodeMessage(MessageType type) { return TolmMessage{type, {}, wallNow(), {}, {}}.encode(); }
