// A channel's binding to its receiver and context on the main thread, and the delivery of
// messages there. It neither owns nor keeps alive what it points to: a message whose receiver
// or context has been destroyed by the time it arrives is dropped, and so is everything posted
// after the handler was retired, also when it was queued before.
#pragma once

#include <QByteArray>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class PortMessageReceiver;
class PortMessageContext;

class CCocoaHandler {
public:
    CCocoaHandler();
    CCocoaHandler(const CCocoaHandler&) = delete;
    CCocoaHandler& operator=(const CCocoaHandler&) = delete;
    virtual ~CCocoaHandler();

    // Main thread. Null and null unbind; a context is told SetHandlerActive(true) when bound.
    void Bind(PortMessageReceiver* target, PortMessageContext* context);

    // Main thread. Unbinds for good and drops whatever is still queued.
    void Retire();
    bool IsRetired() const;

    // Any thread. Dropped when unbound or retired; with wait, returns after the receiver has
    // returned, the message was dropped on the main thread, or the handler was retired, which
    // ends the wait at once: nothing here waits on an owner that has let go.
    void Post(unsigned id, std::optional<QByteArray> data, bool wait);

private:
    mutable std::mutex iLock;
    PortMessageReceiver* iTarget = nullptr;
    std::weak_ptr<const void> iTargetGuard;
    PortMessageContext* iContext = nullptr;
    std::weak_ptr<const void> iContextGuard;
    // Shared with every queued delivery, which checks it on the main thread.
    std::shared_ptr<std::atomic<bool>> iRetired;
    // Messages that do not wait, in the order posted. The main thread is handed one delivery
    // at a time for the whole queue: what is posted before it comes round rides along, so a
    // burst of transcript lines and progress costs one wake of the main thread, not one each.
    struct Outbox {
        std::mutex lock;
        std::deque<std::function<void()>> queued;
        bool handedOver = false;
    };
    static void DeliverQueued(Outbox& outbox);
    std::shared_ptr<Outbox> iOutbox;
    // Where a waiting Post sleeps; Retire wakes it.
    struct WaitRoom {
        std::mutex lock;
        std::condition_variable wake;
    };
    std::shared_ptr<WaitRoom> iWaitRoom;
};
