/*
 * Keeps at most one open challenge per connection and judges the answer against it. The judgement
 * takes the entry out before it looks at the payload, so a nonce gets one verdict, even when the
 * payload cannot be decoded. Connection pointers serve only as map keys and are not dereferenced
 * here.
 */
#include "multiclient/ClientHandshake.h"

#include "core/WallClock.h"
#include "multiclient/Payloads.h"

std::optional<AuthChallengePayload> ClientHandshake::challenge(const PeerConnection* connection,
                                                               const QString& controllerName) {
    if (isPending(connection)) return std::nullopt;
    auto challenge = AuthChallengePayload::make(controllerName, m_random);
    if (challenge) m_pending[connection] = {challenge->nonce, challenge->controllerTime};
    return challenge;
}

ClientHandshake::Answer ClientHandshake::judge(const PeerConnection* connection, const QByteArray& payload,
                                               const QString& sharedSecret, const ConnectionEnds& ends) {
    Answer answer;
    const auto pending = m_pending.find(connection);
    if (pending == m_pending.end()) return answer;
    // Copied, because the erase destroys the entry.
    const Pending challenge = pending->second;
    m_pending.erase(pending);

    try {
        answer.response = decodePayload<AuthResponsePayload>(payload);
    } catch (const JsonDecodeError& error) {
        answer.outcome = Answer::Outcome::undecodable;
        answer.decodeError = QString::fromUtf8(error.what());
        return answer;
    }
    // An empty secret proves nothing, even when both sides hold it.
    const AuthResponsePayload& response = answer.response;
    if (sharedSecret.isEmpty() ||
        !verifyClientProof(sharedSecret, challenge.nonce, response.clientNonce, ends, response.proof)) {
        answer.outcome = Answer::Outcome::refused;
        // The client's view is passed on only when it differs; equal ends point to the secret or
        // the proof itself.
        if (response.seen && !(*response.seen == ends)) answer.clientSawOtherEnds = response.seen;
        return answer;
    }
    answer.outcome = Answer::Outcome::proven;
    // Reached only with a valid proof, so a refused client gets neither an offset nor the
    // controller's proof.
    answer.clockOffset = clockOffset(challenge.challengeTime, secondsSince1970(wallNow()), response.clientTime);
    answer.proof = controllerProof(sharedSecret, challenge.nonce, response.clientNonce, ends);
    return answer;
}
