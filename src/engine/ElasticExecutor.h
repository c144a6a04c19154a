#pragma once

#include <functional>

// Runs each job on a thread of its own. Per-file steps on a network share can hang
// in the kernel for minutes; such a job holds only its own thread, so callers can
// wait for it with a time-out and go on, and later jobs never queue behind it.
void runOnElasticThread(std::function<void()> job);
