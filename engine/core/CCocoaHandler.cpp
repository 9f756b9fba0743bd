#include "engine/core/CCocoaHandler.h"

#include "engine/core/PortMessageContext.h"
#include "engine/core/PortMessageReceiver.h"
#include "platform/MainThread.h"

#include <utility>

CCocoaHandler::CCocoaHandler()
    : iRetired(std::make_shared<std::atomic<bool>>(false)), iWaitRoom(std::make_shared<WaitRoom>()) {}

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
        MainThread::Post(std::move(deliver));
        return;
    }
    if (MainThread::IsCurrent()) {
        deliver();
        return;
    }
    // The delivery is gone (run, or dropped with its event) when the last copy of `gone` is
    // released, which happens on the main thread. The wait also ends when the handler is
    // retired: then the queued delivery finds the flag and does nothing.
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
