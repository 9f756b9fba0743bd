#include "engine/core/CCocoaHandler.h"

#include "engine/core/PortMessageContext.h"
#include "engine/core/PortMessageReceiver.h"
#include "platform/MainThread.h"

#include <utility>

CCocoaHandler::CCocoaHandler()
    : iRetired(std::make_shared<std::atomic<bool>>(false)), iOutbox(std::make_shared<Outbox>()),
      iWaitRoom(std::make_shared<WaitRoom>()) {}

CCocoaHandler::~CCocoaHandler() {
    Retire();
}

void CCocoaHandler::Bind(PortMessageReceiver* target, PortMessageContext* context) {
    {
        std::lock_guard lock(iLock);
        iTarget = target;
        iTargetGuard = target ? target->ReceiverGuard() : std::weak_ptr<const void>();
        iContext = context;
        iContextGuard = context ? context->ContextGuard() : std::weak_ptr<const void>();
    }
    if (context) context->SetHandlerActive(true);
}

void CCocoaHandler::Retire() {
    iRetired->store(true);
    {
        std::lock_guard lock(iLock);
        iTarget = nullptr;
        iTargetGuard.reset();
        iContext = nullptr;
        iContextGuard.reset();
    }
    {
        // Nothing queued will be delivered any more; what it holds goes now.
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(iOutbox->lock);
        dropped.swap(iOutbox->queued);
    }
    // A worker waiting for a question's delivery goes on now, not when the main thread comes
    // round to it.
    std::lock_guard room(iWaitRoom->lock);
    iWaitRoom->wake.notify_all();
}

bool CCocoaHandler::IsRetired() const {
    return iRetired->load();
}

void CCocoaHandler::Post(unsigned id, std::optional<QByteArray> data, bool wait) {
    PortMessageReceiver* target = nullptr;
    std::weak_ptr<const void> targetGuard;
    PortMessageContext* context = nullptr;
    std::weak_ptr<const void> contextGuard;
    {
        std::lock_guard lock(iLock);
        if (!iTarget || iRetired->load()) return;
        target = iTarget;
        targetGuard = iTargetGuard;
        context = iContext;
        contextGuard = iContextGuard;
    }
    // No lock is held from here on: the receiver may bind, reply or retire while it runs.
    auto deliver = [retired = iRetired, target, targetGuard, context, contextGuard, id,
                    data = std::move(data)]() {
        if (retired->load() || targetGuard.expired()) return;
        if (context && contextGuard.expired()) return;
        target->CocoaResponseHandler(PortMessage{context, id, data});
    };
    if (!wait) {
        bool handOver = false;
        {
            std::lock_guard lock(iOutbox->lock);
            iOutbox->queued.push_back(std::move(deliver));
            handOver = !iOutbox->handedOver;
            iOutbox->handedOver = true;
        }
        if (handOver && !MainThread::Post([outbox = iOutbox] { DeliverQueued(*outbox); })) {
            // No main thread to deliver on: dropped, as a posting would be.
            std::lock_guard lock(iOutbox->lock);
            iOutbox->queued.clear();
            iOutbox->handedOver = false;
        }
        return;
    }
    if (MainThread::IsCurrent()) {
        deliver();
        return;
    }
    // The delivery is gone (run, or dropped with its event) when the last copy of `gone` is
    // released, which happens on the main thread. The wait also ends when the handler is
    // retired: then the queued delivery finds the flag and does nothing. What was queued before
    // the question reaches the receiver first: its delivery was handed over earlier.
    auto done = std::make_shared<bool>(false);
    std::shared_ptr<void> gone(nullptr, [room = iWaitRoom, done](void*) {
        std::lock_guard lock(room->lock);
        *done = true;
        room->wake.notify_all();
    });
    MainThread::Post([deliver = std::move(deliver), gone]() { deliver(); });
    gone.reset();
    std::unique_lock lock(iWaitRoom->lock);
    iWaitRoom->wake.wait(lock, [&] { return *done || iRetired->load(); });
}

void CCocoaHandler::DeliverQueued(Outbox& outbox) {
    // One at a time: a receiver that runs an event loop inside its handler gets the rest in
    // order from there, and this loop finds them gone.
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(outbox.lock);
            if (outbox.queued.empty()) {
                outbox.handedOver = false;
                return;
            }
            next = std::move(outbox.queued.front());
            outbox.queued.pop_front();
        }
        next();
    }
}
