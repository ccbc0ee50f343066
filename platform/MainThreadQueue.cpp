/*
 * Keeps one process-wide queue of callbacks under gMutex, together with the main thread's id, an
 * optional wake hook and a counter of promised posts. Posters append work and then call the hook
 * outside the lock. The main thread drains the queue with PumpMainThreadQueue, running each item
 * without holding the lock, so items may post more work. Until SetMainThread is called, the main
 * thread is whichever thread ran static initialization.
 */
#include "platform/MainThreadQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

namespace {
std::mutex gMutex;
std::deque<std::function<void()>> gQueue;
std::function<void()> gWake;
std::thread::id gMainThread = std::this_thread::get_id();
std::atomic<int> gPending{0};
}  // namespace

void SetMainThread() {
    std::lock_guard<std::mutex> g(gMutex);
    gMainThread = std::this_thread::get_id();
}

bool IsMainThread() {
    std::lock_guard<std::mutex> g(gMutex);
    return gMainThread == std::this_thread::get_id();
}

void PostToMainThread(std::function<void()> work) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> g(gMutex);
        gQueue.push_back(std::move(work));
        wake = gWake;
    }
    // The hook runs after the lock is released, so a hook that posts or pumps does not block on
    // gMutex.
    if (wake) wake();
}

void SynchronizeWithMainThread(const std::function<void()>& work) {
    if (IsMainThread()) {
        work();
        return;
    }
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    // The Done record is shared, so it lives as long as both the waiting caller and the queued
    // item need it.
    auto done = std::make_shared<Done>();
    PostToMainThread([done, &work] {
        // An exception from work is swallowed so that done is still set; the waiting thread would
        // otherwise never wake, and the exception never reaches it.
        try {
            work();
        } catch (...) {
        }
        std::lock_guard<std::mutex> g(done->m);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(done->m);
    done->cv.wait(lk, [&] { return done->done; });
}

int PumpMainThreadQueue() {
    int n = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> g(gMutex);
            if (gQueue.empty()) break;
            work = std::move(gQueue.front());
            gQueue.pop_front();
        }
        // Work posted while this item runs is picked up by the same loop before the call returns.
        work();
        ++n;
    }
    return n;
}

void SetMainThreadWakeHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(gMutex);
    gWake = std::move(hook);
}

void BeginPendingPost() { gPending.fetch_add(1); }

void EndPendingPost() { gPending.fetch_sub(1); }

bool PumpUntilSettled(int TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        PumpMainThreadQueue();
        // Returns once a pump leaves no promised completion. With TimeoutMs 0 it pumps exactly
        // once before reporting.
        if (gPending.load() <= 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace platform
