#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <memory>
#include <semaphore>

namespace MainThread {

bool IsCurrent() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool Post(std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    return QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

bool PostAndWait(std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    if (QThread::currentThread() == app->thread()) {
        call();
        return true;
    }
    // A blocking-queued call, with the wait kept on our side: the caller goes on once the
    // queued call is gone, after it has run or when it was dropped with its event. Everything
    // it captured is freed on the main thread before that.
    std::binary_semaphore gone(0);
    std::shared_ptr<void> token(nullptr, [&gone](void*) { gone.release(); });
    const bool queued = QMetaObject::invokeMethod(
        app, [call = std::move(call), token]() { call(); }, Qt::QueuedConnection);
    token.reset();
    gone.acquire();
    return queued;
}

} // namespace MainThread
