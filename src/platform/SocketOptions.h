#pragma once

#include <QtGlobal>

// Turns on TCP keep-alive for a connected socket's descriptor, probing after
// `idleSeconds` of silence and then every `intervalSeconds`. False when the descriptor
// refused an option.
bool setTcpKeepAlive(qintptr descriptor, int idleSeconds, int intervalSeconds);
