#include "platform/SecretStore.h"

#include "platform/AppIdentity.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <qt6keychain/keychain.h>

namespace {

SecretStore::Result ResultOf(QKeychain::Job* job) {
    SecretStore::Result result;
    switch (job->error()) {
    case QKeychain::NoError:
        result.status = SecretStore::Status::Ok;
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job)) result.secret = read->textData();
        return result;
    case QKeychain::EntryNotFound:
        result.status = SecretStore::Status::NotFound;
        break;
    case QKeychain::NoBackendAvailable:
        result.status = SecretStore::Status::Unavailable;
        break;
    default:
        result.status = SecretStore::Status::Failed;
        break;
    }
    result.error = job->errorString();
    return result;
}

SecretStore::Result Unanswered() {
    return {SecretStore::Status::Unavailable, {}, QStringLiteral("the secret store did not answer in time")};
}

} // namespace

struct SecretStore::Waiter {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    Result result;

    void Set(const Result& answer) {
        std::lock_guard lock(mutex);
        if (done) return;
        result = answer;
        done = true;
        changed.notify_all();
    }
};

QString SecretStore::DefaultService() {
    return AppIdentity::AppId();
}

SecretStore::SecretStore(const QString& service, std::chrono::milliseconds timeout)
    : service_(service), timeout_(timeout), thread_(QThread::currentThread()), context_(new QObject),
      deadline_(new QTimer(context_)) {
    deadline_->setSingleShot(true);
    QObject::connect(deadline_, &QTimer::timeout, context_, [this] { Finished(serial_, Unanswered()); });
}

SecretStore::~SecretStore() {
    {
        std::lock_guard lock(waitersMutex_);
        for (const auto& weak : waiters_)
            if (auto waiter = weak.lock())
                waiter->Set({Status::Unavailable, {}, QStringLiteral("the secret store was closed")});
        waiters_.clear();
    }
    // Takes the queued calls and the timer with it; a job still running in QtKeychain deletes
    // itself once the service answers.
    delete context_;
}

void SecretStore::Read(const QString& account, Done done) {
    Submit({Operation::Read, account, {}, std::move(done)});
}

void SecretStore::Write(const QString& account, const QString& secret, Done done) {
    Submit({Operation::Write, account, secret, std::move(done)});
}

void SecretStore::Remove(const QString& account, Done done) {
    Submit({Operation::Remove, account, {}, std::move(done)});
}

void SecretStore::Submit(Call call) {
    if (QThread::currentThread() != thread_) {
        // Handed over under a lock of our own, which ThreadSanitizer sees, unlike Qt's event queue;
        // posted under it too, so that the store is known to be done with this thread once the
        // call is taken.
        std::lock_guard lock(inboxMutex_);
        inbox_.push_back(std::move(call));
        QMetaObject::invokeMethod(
            context_, [this] { TakeInbox(); }, Qt::QueuedConnection);
        return;
    }
    queue_.push_back(std::move(call));
    if (!running_) StartNext();
}

void SecretStore::TakeInbox() {
    std::deque<Call> calls;
    {
        std::lock_guard lock(inboxMutex_);
        calls.swap(inbox_);
    }
    for (Call& call : calls)
        queue_.push_back(std::move(call));
    if (!running_) StartNext();
}

void SecretStore::StartNext() {
    if (queue_.empty()) return;
    running_ = true;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    const quint64 serial = ++serial_;
    deadline_->start(timeout_);
    // The answer always comes through the event loop, so that no callback runs inside a call.
    QPointer<QObject> context(context_);
    const bool removing = current_.operation == Operation::Remove;
    Run(current_.operation, current_.account, current_.secret,
        [this, context, serial, removing](const Result& answer) {
            if (!context) return;
            Result result = answer;
            if (removing && result.status == Status::NotFound) result = {Status::Ok, {}, {}};
            QMetaObject::invokeMethod(
                context, [this, serial, result] { Finished(serial, result); }, Qt::QueuedConnection);
        });
}

void SecretStore::Finished(quint64 serial, const Result& result) {
    if (!running_ || serial != serial_) return; // the late answer of a call that ran out of time
    deadline_->stop();
    running_ = false;
    Done done = std::move(current_.done);
    current_ = {};
    StartNext();
    // Last: the callback may destroy the store.
    if (done) done(result);
}

void SecretStore::Run(Operation operation, const QString& account, const QString& secret, Finish finish) {
    QKeychain::Job* job = nullptr;
    switch (operation) {
    case Operation::Read:
        job = new QKeychain::ReadPasswordJob(service_);
        break;
    case Operation::Write: {
        auto* write = new QKeychain::WritePasswordJob(service_);
        write->setTextData(secret);
        job = write;
        break;
    }
    case Operation::Remove:
        job = new QKeychain::DeletePasswordJob(service_);
        break;
    }
    job->setKey(account);
    // A file in plain text is no place for a password.
    job->setInsecureFallback(false);
    // The job deletes itself once it has finished, also after the store has gone.
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, context_,
                     [finish = std::move(finish)](QKeychain::Job* done) { finish(ResultOf(done)); });
    job->start();
}

SecretStore::Result SecretStore::Fetch(const QString& account, std::chrono::milliseconds limit,
                                       const std::function<bool()>& stop) {
    if (QThread::currentThread() == thread_)
        return {
            Status::Failed, {}, QStringLiteral("a secret is fetched on a worker thread; here it is read")};
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(waitersMutex_);
        std::erase_if(waiters_, [](const std::weak_ptr<Waiter>& weak) { return weak.expired(); });
        waiters_.push_back(waiter);
    }
    Read(account, [waiter](const Result& result) { waiter->Set(result); });

    // From here on only the waiter is used: the store may go while we wait. The worker polls: the
    // wait is rare and short, and a timed wait on a condition variable would either run on the
    // wall clock or escape ThreadSanitizer.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        {
            std::unique_lock lock(waiter->mutex);
            const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
            if (waiter->changed.wait_until(lock, slice, [&] { return waiter->done; })) return waiter->result;
        }
        if (stop && stop()) return {Status::Stopped, {}, QStringLiteral("stopped")};
        if (Clock::now() >= deadline) return Unanswered();
    }
}
