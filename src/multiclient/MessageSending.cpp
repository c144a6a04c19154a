/*
 * Without a connection, a bare message is silently not sent.
 */
#include "multiclient/MessageSending.h"

void sendBare(PeerConnection* connection, MessageType type) {
    if (connection) connection->send(encodeMessage(type));
}
