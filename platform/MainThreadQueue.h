#pragma once
// Work that must run on the main thread. Any thread may post; the GUI loop
// (or a test) pumps the queue on the main thread.
#include <functional>

namespace platform {

// Marks the calling thread as the main thread (start-up does this).
void SetMainThread();
bool IsMainThread();

// Queues the work; the wake hook (if any) is called so the GUI loop can pump.
void PostToMainThread(std::function<void()> work);
// Runs the work now when called on the main thread, otherwise queues it and
// waits until the main thread has run it.
void SynchronizeWithMainThread(const std::function<void()>& work);
// Runs everything queued so far; returns how many items ran. Main thread only.
int PumpMainThreadQueue();
// Called after each post; the GUI installs a hook that schedules a pump.
void SetMainThreadWakeHook(std::function<void()> hook);

// Work promised to the main thread: background work that will post its
// completion counts itself in before it starts (BeginPendingPost) and the
// posted completion counts itself out (EndPendingPost).
void BeginPendingPost();
void EndPendingPost();
// Pumps the queue until no promised completion is outstanding or TimeoutMs
// have passed; true when none is left. Main thread only (start-up of a
// program or test without a GUI loop).
bool PumpUntilSettled(int TimeoutMs);

}  // namespace platform
