#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <utility>

// Runs a system tool by absolute path (no shell, no path search) under a time-out and
// blocks the calling thread until it is done: (true, standard output) after exit
// status 0, else (false, standard error or the reason it did not run). Both pipes are
// drained while the tool runs, so a chatty tool cannot stall on a full pipe; at most
// `outputLimit` bytes of each are kept. A tool still running at the time-out gets
// SIGTERM, and SIGKILL just under half a second later; the call returns at the latest
// half a second after the time-out, and a tool that has not died by then (asleep in
// the kernel) is reaped by a worker once it does. Any thread.
std::pair<bool, QString> runCommandBlocking(const QString& toolPath, const QStringList& arguments, double timeoutSeconds,
                                            const QString& failureText = {});

namespace CommandRunner {
inline constexpr std::size_t outputLimit = 4 * 1024 * 1024;
inline const QString timedOutText = QStringLiteral("Command execution took too long and was aborted");

// Tool output as text: valid lines as they are, invalid UTF-8 sequences replaced
// (U+FFFD) instead of losing the whole text.
QString decodeOutput(const QByteArray& bytes);
}  // namespace CommandRunner
