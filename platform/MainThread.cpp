#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <semaphore>

namespace MainThread {

namespace {

// Qt hands a posted call over under its own lock, which race checkers cannot see: a release here
// before the call is queued and an acquire before it runs order what the poster wrote before it.
std::atomic<unsigned> gPosted{0};

} // namespace

bool IsCurrent() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool Post(std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    gPosted.fetch_add(1, std::memory_order_release);
    return QMetaObject::invokeMethod(
        app,
        [call = std::move(call)] {
            gPosted.load(std::memory_order_acquire);
            call();
        },
        Qt::QueuedConnection);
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
    gPosted.fetch_add(1, std::memory_order_release);
    const bool queued = QMetaObject::invokeMethod(
        app,
        [call = std::move(call), token]() {
            gPosted.load(std::memory_order_acquire);
            call();
        },
        Qt::QueuedConnection);
    token.reset();
    gone.acquire();
    return queued;
}

} // namespace MainThread
