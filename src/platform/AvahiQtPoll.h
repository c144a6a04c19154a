#pragma once

struct AvahiPoll;

// Avahi's main-loop abstraction served by the Qt event loop of the calling thread
// (socket notifiers and timers). One shared instance for the main thread.
const AvahiPoll* avahiQtPoll();
