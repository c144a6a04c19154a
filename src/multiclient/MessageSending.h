#pragma once

// Sending one message on one connection, the same way for every part of the peer
// manager and for the roles.

#include "core/LogManager.h"
#include "multiclient/PeerConnection.h"
#include "multiclient/TolmMessage.h"

// Sends a message carrying `payload`. A record that cannot be encoded (a non-finite
// number) is logged and nothing is sent; so is a closed or absent connection.
template <typename Record>
void sendRecord(PeerConnection* connection, MessageType type, const Record& payload) {
    QByteArray body;
    try {
        body = encodeMessage(type, payload);
    } catch (const PayloadEncodeError& error) {
        LogManager::shared().logError(QStringLiteral("TolmPeerManager: Encode error: ") + QString::fromUtf8(error.what()));
        return;
    }
    if (connection) connection->send(body);
}

// Sends a message without payload ("heartbeat", "startWrite", "stopTest").
void sendBare(PeerConnection* connection, MessageType type);
