#include "multiclient/Authentication.h"
#include "multiclient/ClientHandshake.h"
#include "multiclient/TolmFramer.h"
#include "multiclient/TolmMessage.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include <functional>
#include <limits>

namespace {

QByteArray lengthField(quint32 n) {
    const char b[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(b, 4);
}

std::vector<QByteArray> drain(TolmFramer& framer) {
    std::vector<QByteArray> out;
    for (auto next = framer.next(); next.status == TolmFramer::Status::frame; next = framer.next())
        out.push_back(next.body);
    return out;
}

}  // namespace

TEST(Framer, WritesBigEndianLengthThenBody) {
    const QByteArray body(300, 'x');
    const QByteArray frame = TolmFramer::frame(body);
    EXPECT_EQ(frame.left(4), QByteArray::fromHex("0000012c"));
    EXPECT_EQ(frame.mid(4), body);
}

TEST(Framer, SplitReadsWholeFramesAndZeroLength) {
    TolmFramer framer;
    const QByteArray stream = TolmFramer::frame("one") + lengthField(0) + TolmFramer::frame("two") + TolmFramer::frame("three");
    // Byte by byte: nothing is delivered before its last byte.
    std::vector<QByteArray> got;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        framer.append(stream.mid(i, 1));
        for (auto& f : drain(framer)) got.push_back(f);
        if (i < 6) {
            EXPECT_TRUE(got.empty());
        }
    }
    EXPECT_EQ(got, (std::vector<QByteArray>{"one", "two", "three"}));
    EXPECT_EQ(framer.bufferedBytes(), 0);

    // All at once: the same frames, in order, in one pass.
    TolmFramer whole;
    whole.append(stream);
    EXPECT_EQ(drain(whole), (std::vector<QByteArray>{"one", "two", "three"}));
}

TEST(Framer, LengthLimitsBeforeAndAfterAuthentication) {
    TolmFramer framer;
    framer.append(lengthField(TolmFramer::unauthenticatedLimit) + QByteArray(TolmFramer::unauthenticatedLimit, 'a'));
    EXPECT_EQ(framer.next().status, TolmFramer::Status::frame);

    framer.append(lengthField(TolmFramer::unauthenticatedLimit + 1));
    const auto refused = framer.next();
    EXPECT_EQ(refused.status, TolmFramer::Status::tooLong);
    EXPECT_EQ(refused.length, TolmFramer::unauthenticatedLimit + 1);
    // The stream is not trusted any more, whatever follows.
    framer.append(TolmFramer::frame("late"));
    EXPECT_EQ(framer.next().status, TolmFramer::Status::tooLong);

    TolmFramer authenticated;
    authenticated.setMaximumLength(TolmFramer::authenticatedLimit);
    authenticated.append(lengthField(1u << 20));
    EXPECT_EQ(authenticated.next().status, TolmFramer::Status::needMore);
    TolmFramer huge;
    huge.setMaximumLength(TolmFramer::authenticatedLimit);
    huge.append(lengthField(0xffffffffu));
    EXPECT_EQ(huge.next().status, TolmFramer::Status::tooLong);
}

TEST(Message, EnvelopeRoundTripAndEmptyPayloads) {
    const QByteArray body = encodeMessage(MessageType::testLocation, TestLocationPayload{"/mnt/share"});
    const TolmMessage message = TolmMessage::decode(body);
    EXPECT_EQ(message.type, MessageType::testLocation);
    EXPECT_EQ(decodePayload<TestLocationPayload>(message.payload).path, "/mnt/share");

    for (MessageType type : {MessageType::heartbeat, MessageType::startWrite, MessageType::stopTest}) {
        const Json envelope = parseJson(encodeMessage(type).toStdString());
        EXPECT_EQ(envelope["payload"], "");
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                        .match(QString::fromStdString(envelope["timestamp"].get<std::string>()))
                        .hasMatch());
    }
    for (MessageType type : allMessageTypes) EXPECT_EQ(messageTypeFromRawValue(rawValue(type)), type);
}

TEST(Message, MalformedEnvelopesFail) {
    const char* bad[] = {
        R"({"type":"Heartbeat","payload":"","timestamp":"2024-01-01T00:00:00Z"})",
        R"({"type":"nonsense","payload":"","timestamp":"2024-01-01T00:00:00Z"})",
        R"({"type":"heartbeat","payload":""})",
        R"({"type":"heartbeat","payload":"abc","timestamp":"2024-01-01T00:00:00Z"})",
        R"({"type":"heartbeat","payload":"!!!!","timestamp":"2024-01-01T00:00:00Z"})",
        R"({"type":"heartbeat","payload":5,"timestamp":"2024-01-01T00:00:00Z"})",
        R"({"type":"heartbeat","payload":"","timestamp":"yesterday"})",
        R"(["heartbeat"])",
        "",
        "\xff\xfe",
    };
    for (const char* text : bad) EXPECT_THROW(TolmMessage::decode(QByteArray(text)), JsonDecodeError) << text;
    EXPECT_NO_THROW(TolmMessage::decode(
        R"({"type":"heartbeat","payload":"","timestamp":"2024-01-01T00:00:00Z","extra":[1,2,3]})"));
}

TEST(Authentication, NoncesAreFreshHexAndNeverFromAFailedSource) {
    const auto a = makeNonce();
    const auto b = makeNonce();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(*a).hasMatch());

    const RandomSource broken = [](void*, std::size_t) { return false; };
    EXPECT_FALSE(makeNonce(broken));
    EXPECT_FALSE(AuthChallengePayload::make("ctl", broken));
    EXPECT_FALSE(AuthResponsePayload::make("00", "s", "c", broken));
}

TEST(Authentication, ProofFixtures) {
    const QString nonce = "000102030405060708090a0b0c0d0e0f";
    // SHA-256 of the nonce text followed by the secret's UTF-8 bytes.
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray("000102030405060708090a0b0c0d0e0fs\xc3\xa9same"), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(AuthResponsePayload::proofHash(nonce, QString::fromUtf8("s\xc3\xa9same")), expected);
    EXPECT_TRUE(AuthResponsePayload::verify(nonce, QString::fromUtf8("s\xc3\xa9same"), expected));
    EXPECT_FALSE(AuthResponsePayload::verify(nonce, QString::fromUtf8("s\xc3\xa9same"), expected.toUpper()));
    EXPECT_FALSE(AuthResponsePayload::verify(nonce, QString::fromUtf8("sesame"), expected));
    EXPECT_FALSE(AuthResponsePayload::verify(nonce, QString::fromUtf8("s\xc3\xa9same"), " " + expected));
    // An empty secret hashes the nonce alone.
    EXPECT_EQ(AuthResponsePayload::proofHash(nonce, ""),
              QString::fromLatin1(QCryptographicHash::hash(nonce.toLatin1(), QCryptographicHash::Sha256).toHex()));

    const auto response = AuthResponsePayload::make(nonce, "secret", "client-1");
    ASSERT_TRUE(response && response->clientNonce);
    EXPECT_EQ(response->hash, AuthResponsePayload::proofHash(nonce, "secret"));
    const auto decoded = decodePayload<AuthResponsePayload>(encodePayload(*response));
    EXPECT_EQ(decoded.clientNonce, response->clientNonce);

    // RFC 4231 test case 2: key "Jefe", data "what do ya want for nothing?".
    EXPECT_EQ(controllerProof("Jefe", "what do ya want ", "for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    const QString proof = controllerProof("secret", nonce, "abc");
    EXPECT_TRUE(verifyControllerProof("secret", nonce, "abc", proof));
    EXPECT_FALSE(verifyControllerProof("other", nonce, "abc", proof));
    EXPECT_FALSE(verifyControllerProof("secret", nonce, "abd", proof));
    EXPECT_FALSE(verifyControllerProof("secret", nonce, "abc", ""));
}

TEST(Authentication, ClockOffsetOfOneExchange) {
    const struct {
        double challenge, handled, client;
        const char* text;
    } cases[] = {
        {100.000, 100.100, 99.950, "+100.000"},
        {500.0, 500.2, 500.35, "-250.000"},
        {10.0, 10.0, 10.0, "+0.000"},
        {10.0, 10.0, 10.0000001, "-0.000"},  // a sliver behind keeps its sign
        {0.0, 0.0, -1234.567891, "+1234567.891"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(offsetMilliseconds(clockOffset(c.challenge, c.handled, c.client)), QString::fromLatin1(c.text));
    EXPECT_EQ(clockOffset(1, 1, std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST(Authentication, OneChallengePerConnectionJudgedOnce) {
    ClientHandshake handshake;
    int a = 0, b = 0;  // two connections, by identity only
    const auto* first = reinterpret_cast<const PeerConnection*>(&a);
    const auto* second = reinterpret_cast<const PeerConnection*>(&b);
    using Outcome = ClientHandshake::Answer::Outcome;

    EXPECT_EQ(handshake.judge(first, "{}", "k").outcome, Outcome::noChallenge);
    const auto challenge = handshake.challenge(first, "controller");
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->controllerHostname, "controller");
    const auto answer = AuthResponsePayload::make(challenge->nonce, "k", "client-1");
    ASSERT_TRUE(answer);
    // An answer on another connection proves nothing there.
    EXPECT_EQ(handshake.judge(second, encodePayload(*answer), "k").outcome, Outcome::noChallenge);

    const auto proven = handshake.judge(first, encodePayload(*answer), "k");
    EXPECT_EQ(proven.outcome, Outcome::proven);
    EXPECT_EQ(proven.response.hostname, "client-1");
    EXPECT_LT(std::abs(proven.clockOffset), 1.0);
    ASSERT_TRUE(proven.proof);
    EXPECT_TRUE(verifyControllerProof("k", challenge->nonce, *answer->clientNonce, *proven.proof));
    // The challenge is used up: a replay finds none.
    EXPECT_EQ(handshake.judge(first, encodePayload(*answer), "k").outcome, Outcome::noChallenge);

    // Each row answers a fresh challenge on the same connection.
    const auto rightAnswer = [](const QString& nonce) { return encodePayload(*AuthResponsePayload::make(nonce, "k", "h")); };
    const auto notJson = [](const QString&) { return QByteArray("not json"); };
    const auto missingTime = [](const QString&) { return QByteArray(R"({"hash":"00","hostname":"h"})"); };
    const struct {
        std::function<QByteArray(const QString&)> body;
        QString secret;
        Outcome outcome;
    } cases[] = {
        {rightAnswer, "other", Outcome::refused},
        {rightAnswer, "", Outcome::refused},  // an empty secret proves nothing
        {notJson, "k", Outcome::undecodable},
        {missingTime, "k", Outcome::undecodable},
        {rightAnswer, "k", Outcome::proven},
    };
    for (const auto& c : cases) {
        const auto fresh = handshake.challenge(first, "controller");
        ASSERT_TRUE(fresh);
        EXPECT_EQ(handshake.judge(first, c.body(fresh->nonce), c.secret).outcome, c.outcome) << c.secret.toStdString();
    }
    // No answer carries a proof when the client sent no nonce of its own.
    const auto plain = handshake.challenge(first, "controller");
    AuthResponsePayload old = *AuthResponsePayload::make(plain->nonce, "k", "h");
    old.clientNonce.reset();
    const auto noNonce = handshake.judge(first, encodePayload(old), "k");
    EXPECT_EQ(noNonce.outcome, Outcome::proven);
    EXPECT_FALSE(noNonce.proof);

    handshake.setRandomSource([](void*, std::size_t) { return false; });
    EXPECT_FALSE(handshake.challenge(second, "controller"));
}
