/*
 * Every reading and sleep asks CurrentSource first: a source found there answers in place of the
 * system, and without one the standard clocks and thread sleep are used. An atomic flag and a
 * locked pointer hold that choice, and Install changes both under the lock.
 */
#include "engine/core/EngineClock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Progress calls read the clock after every block: without a test source installed the
// system clock is read without taking the lock.
std::atomic<bool> gInstalled{false};
std::mutex gLock;
std::shared_ptr<EngineClock::Source> gSource;

std::shared_ptr<EngineClock::Source> CurrentSource() {
    if (!gInstalled.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(gLock);
    // The returned copy keeps the source alive through the caller's call, which runs after the
    // lock is released, so a long Sleep in it holds up no other thread.
    return gSource;
}

} // namespace

double EngineClock::WallTime() {
    if (auto source = CurrentSource()) return source->WallTime();
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

double EngineClock::Monotonic() {
    if (auto source = CurrentSource()) return source->Monotonic();
    static_assert(std::chrono::steady_clock::is_steady);
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

void EngineClock::Install(std::shared_ptr<Source> source) {
    std::lock_guard lock(gLock);
    gSource = std::move(source);
    // A reader that saw the flag set just before a Restore gets a null pointer and falls back to
    // the system clock.
    gInstalled.store(gSource != nullptr, std::memory_order_release);
}

void EngineClock::Restore() {
    Install(nullptr);
}

void SleepMicroseconds(std::int64_t microseconds) {
    if (auto source = CurrentSource()) {
        source->Sleep(microseconds);
        return;
    }
    if (microseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}
