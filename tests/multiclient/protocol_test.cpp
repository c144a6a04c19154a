/*
 * Checks the wire protocol from the bytes upwards: length-prefixed frames, the JSON envelopes
 * inside them, and the mutual proof of a shared secret that opens a connection. TolmFramer cuts a
 * stream into bodies, TolmMessage decodes a body into a type and payload, and ClientHandshake
 * judges the payload that answers a challenge. Expected bytes and HMACs are built here by hand, so
 * encoder and decoder cannot agree on a shared mistake. The handshake test is one long sequence on
 * a single object, so its steps depend on their order.
 */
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

// The shifts put the highest byte first and char() keeps the low eight bits: 300 gives 00 00 01
// 2c. The explicit size of 4 keeps the zero bytes, which would otherwise end the array early.
QByteArray lengthField(quint32 n) {
    const char b[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(b, 4);
}

// Calls next() until it reports something other than a frame. That last status is dropped, so a
// stream that needs more bytes and one that was refused look the same here; tests that care about
// the difference call next() themselves.
std::vector<QByteArray> drain(TolmFramer& framer) {
    std::vector<QByteArray> out;
    for (auto next = framer.next(); next.status == TolmFramer::Status::frame; next = framer.next())
        out.push_back(next.body);
    return out;
}

}  // namespace

TEST(Framer, WritesBigEndianLengthThenBody) {
    // 300 is 1 * 256 + 44, so two different prefix bytes are set and a reversed byte order would
    // show as 2c010000.
    const QByteArray body(300, 'x');
    const QByteArray frame = TolmFramer::frame(body);
    EXPECT_EQ(frame.left(4), QByteArray::fromHex("0000012c"));
    EXPECT_EQ(frame.mid(4), body);
}

TEST(Framer, SplitReadsWholeFramesAndZeroLength) {
    TolmFramer framer;
    // 7 + 4 + 7 + 9 = 27 bytes. The bare zero length has to be passed over inside next(): drain()
    // stops at the first status that is not a frame, so otherwise "two" and "three" would not
    // arrive in one pass.
    const QByteArray stream = TolmFramer::frame("one") + lengthField(0) + TolmFramer::frame("two") + TolmFramer::frame("three");
    // Byte by byte: nothing is delivered before its last byte.
    std::vector<QByteArray> got;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        framer.append(stream.mid(i, 1));
        for (auto& f : drain(framer)) got.push_back(f);
        // The first frame fills bytes 0 to 6 (four of length, three of body), so it may appear at
        // i = 6 and no earlier.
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
    // The limit is inclusive: a body of exactly this length still comes out as a frame.
    framer.append(lengthField(TolmFramer::unauthenticatedLimit) + QByteArray(TolmFramer::unauthenticatedLimit, 'a'));
    EXPECT_EQ(framer.next().status, TolmFramer::Status::frame);

    // Only the four length bytes are supplied. The refusal must come from the announced length
    // alone, without waiting for the body or buffering it.
    framer.append(lengthField(TolmFramer::unauthenticatedLimit + 1));
    const auto refused = framer.next();
    EXPECT_EQ(refused.status, TolmFramer::Status::tooLong);
    EXPECT_EQ(refused.length, TolmFramer::unauthenticatedLimit + 1);
    // The stream is not trusted any more, whatever follows.
    framer.append(TolmFramer::frame("late"));
    EXPECT_EQ(framer.next().status, TolmFramer::Status::tooLong);

    TolmFramer authenticated;
    authenticated.setMaximumLength(TolmFramer::authenticatedLimit);
    // A length of 1048576 lies within the raised limit, so with no body yet the framer waits
    // instead of refusing.
    authenticated.append(lengthField(1u << 20));
    EXPECT_EQ(authenticated.next().status, TolmFramer::Status::needMore);
    TolmFramer huge;
    huge.setMaximumLength(TolmFramer::authenticatedLimit);
    huge.append(lengthField(0xffffffffu));
    EXPECT_EQ(huge.next().status, TolmFramer::Status::tooLong);
}

TEST(Framer, LengthPrefixNeverCutsABodyShort) {
    // The prefix holds 32 bits while qsizetype can be wider or negative. Cut to 32 bits,
    // 4294967296 + 5 would announce a body of 5 bytes and -1 would announce ffffffff, so header()
    // has to give no prefix for either.
    const struct {
        qsizetype size;
        const char* prefix;  // hex, or "" when the body cannot be framed
    } cases[] = {
        {0, "00000000"},
        {65536, "00010000"},
        {4294967295, "ffffffff"},
        {4294967296, ""},  // would wrap to a zero length
        {4294967296 + 5, ""},
        {-1, ""},
    };
    for (const auto& c : cases) {
        const auto prefix = TolmFramer::header(c.size);
        // A missing prefix is turned into an empty array, so one comparison covers both the rows
        // that can be framed and those that cannot.
        EXPECT_EQ(prefix ? QByteArray(prefix->data(), 4).toHex() : QByteArray(), QByteArray(c.prefix)) << c.size;
    }
}

TEST(Framer, ATakenFrameLeavesTheBuffer) {
    TolmFramer framer;
    framer.setMaximumLength(TolmFramer::authenticatedLimit);
    const QByteArray large(200000, 'x');
    // The first six bytes of the second frame are its four length bytes and "ne"; the remaining
    // "xt" is appended further down.
    framer.append(TolmFramer::frame(large) + TolmFramer::frame("next").left(6));
    const auto first = framer.next();
    ASSERT_EQ(first.status, TolmFramer::Status::frame);
    EXPECT_EQ(first.body, large);
    // Only the start of the next frame is still held.
    EXPECT_EQ(framer.bufferedBytes(), 6);
    framer.append(TolmFramer::frame("next").mid(6));
    EXPECT_EQ(framer.next().body, "next");
    EXPECT_EQ(framer.bufferedBytes(), 0);
}

TEST(Message, EnvelopeRoundTripAndEmptyPayloads) {
    const QByteArray body = encodeMessage(MessageType::testLocation, TestLocationPayload{"/mnt/share"});
    const TolmMessage message = TolmMessage::decode(body);
    EXPECT_EQ(message.type, MessageType::testLocation);
    EXPECT_EQ(decodePayload<TestLocationPayload>(message.payload).path, "/mnt/share");

    // These types are encoded without a payload, yet the envelope still carries the payload key,
    // as an empty string. The timestamp has whole seconds and a literal Z.
    for (MessageType type : {MessageType::heartbeat, MessageType::startWrite, MessageType::stopTest}) {
        const Json envelope = parseJson(encodeMessage(type).toStdString());
        EXPECT_EQ(envelope["payload"], "");
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                        .match(QString::fromStdString(envelope["timestamp"].get<std::string>()))
                        .hasMatch());
    }
    // Each listed type must survive the trip to its raw value and back, which also fails if two
    // types share one raw value.
    for (MessageType type : allMessageTypes) EXPECT_EQ(messageTypeFromRawValue(rawValue(type)), type);
}

TEST(Message, MalformedEnvelopesFail) {
    // The first row differs from a good envelope only in its capital letter, so type names are
    // matched by exact case. The last row holds bytes that cannot occur in UTF-8; it must end in
    // the same JsonDecodeError as the others, not in another exception.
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
    // Unknown members are ignored, so a peer may send extra fields without being refused.
    EXPECT_NO_THROW(TolmMessage::decode(
        R"({"type":"heartbeat","payload":"","timestamp":"2024-01-01T00:00:00Z","extra":[1,2,3]})"));
}

TEST(Authentication, NoncesAreFreshHexAndNeverFromAFailedSource) {
    const auto a = makeNonce();
    const auto b = makeNonce();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(*a).hasMatch());

    // A source that returns false stands for a failed random generator. The failure must travel up
    // through both make() functions as an empty optional, so no challenge or answer goes out with
    // a predictable nonce.
    const RandomSource broken = [](void*, std::size_t) { return false; };
    EXPECT_FALSE(makeNonce(broken));
    EXPECT_FALSE(AuthChallengePayload::make("ctl", broken));
    EXPECT_FALSE(AuthResponsePayload::make("00", "s", "c", {}, broken));
}

TEST(Authentication, EndpointsAsBothSidesName) {
    // Both sides put this text into their proofs, so one address must have one spelling. A mapped
    // IPv4 address or a zone left in place would make honest peers compute different proofs.
    const struct {
        const char* address;
        quint16 port;
        const char* text;
    } cases[] = {
        {"192.168.1.20", 4000, "192.168.1.20:4000"},
        {"::ffff:127.0.0.1", 51234, "127.0.0.1:51234"},  // a dual-stack listener's view of IPv4
        {"fe80::1%lo", 80, "fe80::1:80"},                 // no zone
        {"2001:db8::1", 1, "2001:db8::1:1"},
        {"::1", 65535, "::1:65535"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(endpointText(QHostAddress(QString::fromLatin1(c.address)), c.port), QString::fromLatin1(c.text)) << c.address;
    // A null address gives empty text, without even the port.
    EXPECT_EQ(endpointText(QHostAddress(), 4000), "");
}

TEST(Authentication, ProofFixtures) {
    const QString nonce = "000102030405060708090a0b0c0d0e0f";
    const QString clientNonce = "ffeeddccbbaa99887766554433221100";
    const ConnectionEnds ends{"10.0.0.1:50000", "10.0.0.2:4000"};
    // Six characters but seven bytes, because the accented letter takes two in UTF-8. A key taken
    // in another encoding would give a different HMAC.
    const QByteArray secret = QString::fromUtf8("s\xc3\xa9same").toUtf8();
    // Recomputes the HMAC-SHA256 directly with Qt, keyed with the secret, as lower-case hex.
    const auto hmac = [&](const QByteArray& message) {
        return QString::fromLatin1(QMessageAuthenticationCode::hash(message, secret, QCryptographicHash::Sha256).toHex());
    };
    // The signed text is the role, then both nonces, then both ends, joined by line feeds.
    // Changing the order or the separator breaks proofs between peers that are not updated
    // together.
    const QByteArray fields = "000102030405060708090a0b0c0d0e0f\nffeeddccbbaa99887766554433221100\n10.0.0.1:50000\n10.0.0.2:4000";
    const QString client = clientProof(QString::fromUtf8(secret), nonce, clientNonce, ends);
    const QString controller = controllerProof(QString::fromUtf8(secret), nonce, clientNonce, ends);
    EXPECT_EQ(client, hmac("client\n" + fields));
    EXPECT_EQ(controller, hmac("controller\n" + fields));
    EXPECT_NE(client, controller);  // one side's proof never passes for the other's

    // Each proof holds only for its own secret, nonces and connection.
    const ConnectionEnds relayed{"10.0.0.9:50000", "10.0.0.2:4000"};
    EXPECT_TRUE(verifyClientProof(QString::fromUtf8(secret), nonce, clientNonce, ends, client));
    EXPECT_FALSE(verifyClientProof(QString::fromUtf8(secret), nonce, clientNonce, relayed, client));
    EXPECT_FALSE(verifyClientProof(QString::fromUtf8(secret), nonce, clientNonce, {ends.controllerEndpoint, "10.0.0.2:4001"}, client));
    EXPECT_FALSE(verifyClientProof("sesame", nonce, clientNonce, ends, client));
    // The nonces are swapped here: their positions in the signed text count, not just their
    // values.
    EXPECT_FALSE(verifyClientProof(QString::fromUtf8(secret), clientNonce, nonce, ends, client));
    // Proofs are compared as exact text, so the same digest in upper-case hex is refused.
    EXPECT_FALSE(verifyClientProof(QString::fromUtf8(secret), nonce, clientNonce, ends, client.toUpper()));
    EXPECT_FALSE(verifyClientProof(QString::fromUtf8(secret), nonce, clientNonce, ends, controller));
    EXPECT_TRUE(verifyControllerProof(QString::fromUtf8(secret), nonce, clientNonce, ends, controller));
    EXPECT_FALSE(verifyControllerProof(QString::fromUtf8(secret), nonce, clientNonce, relayed, controller));
    EXPECT_FALSE(verifyControllerProof(QString::fromUtf8(secret), nonce, "abd", ends, controller));
    EXPECT_FALSE(verifyControllerProof(QString::fromUtf8(secret), nonce, clientNonce, ends, ""));
    EXPECT_FALSE(verifyControllerProof(QString::fromUtf8(secret), nonce, clientNonce, ends, client));

    // make() draws a random client nonce, so the expected proof can only be computed from the
    // nonce in the response.
    const auto response = AuthResponsePayload::make(nonce, "secret", "client-1", ends);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->proof, clientProof("secret", nonce, response->clientNonce, ends));
    const auto decoded = decodePayload<AuthResponsePayload>(encodePayload(*response));
    EXPECT_EQ(decoded.proof, response->proof);
    EXPECT_EQ(decoded.clientNonce, response->clientNonce);
    EXPECT_EQ(decoded.seen, ends);
    // The old answer, a hash of nonce and secret without the connection, is not taken.
    EXPECT_THROW(decodePayload<AuthResponsePayload>(R"({"hash":"ab","hostname":"h","clientTime":1,"clientNonce":"00"})"),
                 JsonDecodeError);
    EXPECT_THROW(decodePayload<AuthResponsePayload>(R"({"proof":"ab","hostname":"h","clientTime":1})"), JsonDecodeError);
}

TEST(Authentication, ClockOffsetOfOneExchange) {
    // The offset is the midpoint of the challenge and handling times minus the client's time, so
    // it is positive when the client's clock is behind. First row: (100.000 + 100.100) / 2 -
    // 99.950 = 0.1 s, shown as +100.000 ms. Second row: 500.1 - 500.35 = -0.25 s.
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
    // The client's time comes from the peer; a NaN must give 0 and not spread into later
    // arithmetic.
    EXPECT_EQ(clockOffset(1, 1, std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST(Authentication, OneChallengePerConnectionJudgedOnce) {
    ClientHandshake handshake;
    int a = 0, b = 0;  // two connections, by identity only
    // These point at plain ints, so the handshake may compare the addresses but must not read
    // through them.
    const auto* first = reinterpret_cast<const PeerConnection*>(&a);
    const auto* second = reinterpret_cast<const PeerConnection*>(&b);
    using Outcome = ClientHandshake::Answer::Outcome;
    const ConnectionEnds ends{"127.0.0.1:50000", "127.0.0.1:4000"};

    // The body "{}" would not decode as an answer either. Getting noChallenge shows that the
    // pending challenge is looked up before the body is parsed.
    EXPECT_EQ(handshake.judge(first, "{}", "k", ends).outcome, Outcome::noChallenge);
    const auto challenge = handshake.challenge(first, "controller");
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->controllerHostname, "controller");
    // A second challenge never replaces the pending one.
    EXPECT_FALSE(handshake.challenge(first, "controller"));
    EXPECT_TRUE(handshake.isPending(first));
    const auto answer = AuthResponsePayload::make(challenge->nonce, "k", "client-1", ends);
    ASSERT_TRUE(answer);
    // An answer on another connection proves nothing there.
    EXPECT_EQ(handshake.judge(second, encodePayload(*answer), "k", ends).outcome, Outcome::noChallenge);

    // The misdirected answer above left this connection's challenge pending, so it can still be
    // proven here.
    const auto proven = handshake.judge(first, encodePayload(*answer), "k", ends);
    EXPECT_EQ(proven.outcome, Outcome::proven);
    EXPECT_EQ(proven.response.hostname, "client-1");
    // Both times come from the same machine's clock, so only the short delay between the calls
    // remains.
    EXPECT_LT(std::abs(proven.clockOffset), 1.0);
    EXPECT_TRUE(verifyControllerProof("k", challenge->nonce, answer->clientNonce, ends, proven.proof));
    // The challenge is used up: a replay finds none.
    EXPECT_EQ(handshake.judge(first, encodePayload(*answer), "k", ends).outcome, Outcome::noChallenge);

    // Each row answers a fresh challenge on the same connection.
    const ConnectionEnds relayed{"127.0.0.1:50001", "127.0.0.1:4000"};
    // The returned function runs later, once the nonce of the row's challenge is known, so it
    // keeps its own copy of the ends.
    const auto answerOn = [](const ConnectionEnds& seen) {
        return [seen](const QString& nonce) { return encodePayload(*AuthResponsePayload::make(nonce, "k", "h", seen)); };
    };
    const auto notJson = [](const QString&) { return QByteArray("not json"); };
    const auto missingTime = [](const QString&) { return QByteArray(R"({"proof":"00","hostname":"h","clientNonce":"00"})"); };
    // An answer that hashes nonce and secret correctly but has no proof field. It must count as
    // undecodable, not as a wrong proof.
    const auto unbound = [](const QString& nonce) {
        const QString hash = QString::fromLatin1(QCryptographicHash::hash((nonce + "k").toUtf8(), QCryptographicHash::Sha256).toHex());
        return (R"({"hash":")" + hash + R"(","hostname":"h","clientTime":1,"clientNonce":"00"})").toUtf8();
    };
    // otherEnds says whether the verdict should report that the client named different ends. A
    // wrong secret with matching ends is refused without that report.
    const struct {
        std::function<QByteArray(const QString&)> body;
        QString secret;
        Outcome outcome;
        bool otherEnds;
    } cases[] = {
        {answerOn(ends), "other", Outcome::refused, false},
        {answerOn(ends), "", Outcome::refused, false},  // an empty secret proves nothing
        {answerOn(relayed), "k", Outcome::refused, true},  // the client saw another connection
        {notJson, "k", Outcome::undecodable, false},
        {missingTime, "k", Outcome::undecodable, false},
        {unbound, "k", Outcome::undecodable, false},
        {answerOn(ends), "k", Outcome::proven, false},
    };
    for (const auto& c : cases) {
        // Succeeds only if the previous judge() call used up its challenge, whatever its outcome,
        // since a pending challenge blocks a new one.
        const auto fresh = handshake.challenge(first, "controller");
        ASSERT_TRUE(fresh);
        const auto judged = handshake.judge(first, c.body(fresh->nonce), c.secret, ends);
        EXPECT_EQ(judged.outcome, c.outcome) << c.secret.toStdString();
        EXPECT_EQ(judged.clientSawOtherEnds.has_value(), c.otherEnds);
    }
    EXPECT_EQ(handshake.pendingCount(), 0u);

    // The second connection never had a challenge, so only the failing source can be the reason
    // that none is made.
    handshake.setRandomSource([](void*, std::size_t) { return false; });
    EXPECT_FALSE(handshake.challenge(second, "controller"));
}
