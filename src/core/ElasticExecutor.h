#pragma once

#include <chrono>
#include <functional>

// The program's one way to run work off the main thread (besides SerialQueue, for
// work that must keep its order). An idle worker takes the job; when none is idle a
// new worker starts, so a job that blocks in the kernel (a stat or close on a dead
// network share can take minutes) holds only its own thread and never delays
// another. Workers are detached and never joined: a stuck one delays neither its
// callers, who wait with time-outs, nor the end of the process. A worker idle for
// 30 s ends. Results go back to the main thread through postToMain (MainThread.h).
// Static objects that jobs use are never destroyed (`static const T& x = *new T(...)`),
// as the workers themselves are: a worker may still be in a job while the process ends.
void runOnElasticThread(std::function<void()> job);

// Waits until no job is queued or running, at most `limit`; true when none is.
bool waitForElasticThreadsIdle(std::chrono::milliseconds limit);

// For a program's main as it returns `status`: a job still running (a share refresh, a
// capacity read) would meet the static objects that exit() destroys under it. Waits a
// few seconds for the jobs; when one is stuck (a dead mount), ends the process at once
// with `status` instead of returning.
int afterElasticThreads(int status);
