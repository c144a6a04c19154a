#pragma once

#include <functional>

class QObject;

// The signals that ask a program to end — SIGTERM (the session ending, kill), SIGINT
// (Ctrl+C) and SIGHUP (the terminal it was started from closed) — delivered to
// `handler` on the thread of `context` through its event loop, never inside the signal
// handler, so the program can stop a run and clean up before it goes. A signal the
// program was started with ignored (nohup, a background job) stays ignored. Once per
// process; `handler` runs for every signal that arrives while `context` lives.
void deliverQuitSignals(QObject* context, std::function<void()> handler);
