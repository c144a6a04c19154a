#pragma once

// The controller's side of the authentication exchange: the one challenge sent on each
// client connection, and the judgement of the client's answer to it (the proof of the
// shared secret and the clock offset the exchange measures). Holds no connection and
// sends nothing; the client links act on the answer. Main thread.

#include "multiclient/Authentication.h"
#include "multiclient/PeerConnection.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

class ClientHandshake {
public:
    struct Answer {
        enum class Outcome {
            noChallenge,  // nothing was asked on this connection, or it was answered already
            undecodable,  // not an authentication response
            refused,      // the proof does not match the shared secret (or the secret is empty)
            proven,
        };
        Outcome outcome = Outcome::noChallenge;
        QString decodeError;           // undecodable
        AuthResponsePayload response;  // refused, proven
        double clockOffset = 0;        // proven: controller clock minus client clock, seconds
        QString proof;                 // proven: the controller's own proof
        // refused: the client says it saw the connection with other endpoints (address
        // translation, or a stranger relaying the exchange); its view, for the message.
        std::optional<ConnectionEnds> clientSawOtherEnds;
    };

    // A fresh challenge for `connection` stamped now, remembered until it is answered or
    // forgotten; nothing when the random source failed or a challenge on this connection
    // is still unanswered (a pending one is never replaced).
    std::optional<AuthChallengePayload> challenge(const PeerConnection* connection, const QString& controllerName);
    bool isPending(const PeerConnection* connection) const { return m_pending.count(connection) > 0; }
    // Judges the answer that arrived on `connection`, whose two ends as this controller
    // sees them are `ends`; the challenge is used up either way.
    Answer judge(const PeerConnection* connection, const QByteArray& payload, const QString& sharedSecret,
                 const ConnectionEnds& ends);

    void forget(const PeerConnection* connection) { m_pending.erase(connection); }
    void clear() { m_pending.clear(); }
    std::size_t pendingCount() const { return m_pending.size(); }

    void setRandomSource(RandomSource random) { m_random = std::move(random); }

private:
    struct Pending {
        QString nonce;
        double challengeTime = 0;  // seconds since 1970
    };
    std::map<const PeerConnection*, Pending> m_pending;
    RandomSource m_random = systemRandom;
};
