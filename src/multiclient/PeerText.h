#pragma once

// What a peer sent, capped and stripped of control characters before it is kept, shown
// or logged: a host name at 255 characters, a path or a message's text at 1024.

#include "core/Format.h"

#include <QString>

inline QString peerHostText(const QString& host) { return Format::forLog(host, 255); }
inline QString peerText(const QString& text) { return Format::forLog(text, 1024); }
