// Delivery of calls to the main thread (the thread of the Qt application object).
#pragma once

#include <functional>

namespace MainThread {

// Whether the caller runs on the main thread.
bool IsCurrent();

// Queues the call for the main thread's event loop and returns at once; calls queued from one
// thread run in the order they were queued. False (and nothing runs) without an application.
bool Post(std::function<void()> call);

// Runs the call on the main thread and returns after it has run; on the main thread itself it
// runs at once. False (and nothing runs) without an application.
bool PostAndWait(std::function<void()> call);

} // namespace MainThread
