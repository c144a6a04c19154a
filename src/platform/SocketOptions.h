#pragma once

#include <QString>
#include <QtGlobal>

// Turns on TCP keep-alive for a connected socket's descriptor, probing after
// `idleSeconds` of silence and then every `intervalSeconds`. False when the descriptor
// refused an option.
bool setTcpKeepAlive(qintptr descriptor, int idleSeconds, int intervalSeconds);

// One accept(2) on a listening descriptor, non-blocking and close-on-exec. Qt's own
// accept loop mistakes running out of descriptors for a passing condition once an
// earlier accept has drained the queue, and then spins; this one tells them apart.
struct AcceptOutcome {
    enum class Kind {
        accepted,  // `descriptor` is the new connection
        drained,   // no connection is waiting
        skipped,   // that connection was gone before it was taken; try the next
        failed,    // the listener can take no more (`error` says why)
    };
    Kind kind = Kind::drained;
    qintptr descriptor = -1;
    QString error;
};
AcceptOutcome acceptConnection(qintptr listeningDescriptor);
// Closes a descriptor that acceptConnection() handed out and nothing took over.
void closeSocketDescriptor(qintptr descriptor);
