#include "platform/SecretStore.h"

#include "platform/AppIdentity.h"
#include "platform/SecretServiceCall.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>

namespace {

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

namespace {
std::atomic<SecretStore*> gShared{nullptr};
}

QString SecretStore::DefaultService() {
    return AppIdentity::AppId();
}

SecretStore* SecretStore::Shared() {
    return gShared.load();
}

void SecretStore::SetShared(SecretStore* store) {
    gShared.store(store);
}

SecretStore::SecretStore(const QString& service, Limit limit)
    : service_(service), limit_(limit), thread_(QThread::currentThread()), context_(new QObject) {}

SecretStore::~SecretStore() {
    SecretStore* self = this;
    gShared.compare_exchange_strong(self, nullptr);
    {
        std::lock_guard lock(waitersMutex_);
        for (const auto& weak : waiters_)
            if (auto waiter = weak.lock())
                waiter->Set({Status::Unavailable, {}, QStringLiteral("the secret store was closed")});
        waiters_.clear();
    }
    // Takes the queued calls, the timers and the service's calls still running with it.
    delete context_;
}

void SecretStore::Read(const QString& account, Done done, Limit limit) {
    Submit({Operation::Read, account, {}, std::move(done), limit});
}

void SecretStore::Write(const QString& account, const QString& secret, Done done, Limit limit) {
    Submit({Operation::Write, account, secret, std::move(done), limit});
}

void SecretStore::Remove(const QString& account, Done done, Limit limit) {
    Submit({Operation::Remove, account, {}, std::move(done), limit});
}

void SecretStore::Submit(Call call) {
    if (call.limit <= Limit::zero()) call.limit = limit_;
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
    call.serial = ++serial_;
    waiting_.push_back(std::move(call));
    StartReady();
}

void SecretStore::TakeInbox() {
    std::deque<Call> calls;
    {
        std::lock_guard lock(inboxMutex_);
        calls.swap(inbox_);
    }
    for (Call& call : calls) {
        call.serial = ++serial_;
        waiting_.push_back(std::move(call));
    }
    StartReady();
}

// A call waits only for the Writes and Removes made before it on its account; reads hold
// nothing, so a read the service keeps waiting (for the user to unlock the keyring) holds no other.
bool SecretStore::MayStart(const Call& call, size_t position) const {
    auto holds = [&](const Call& earlier) {
        return earlier.operation != Operation::Read && earlier.account == call.account;
    };
    for (const auto& [serial, running] : running_)
        if (holds(running.call)) return false;
    for (size_t i = 0; i < position; ++i)
        if (holds(waiting_[i])) return false;
    return true;
}

void SecretStore::StartReady() {
    for (size_t i = 0; i < waiting_.size();) {
        if (!MayStart(waiting_[i], i)) {
            ++i;
            continue;
        }
        Call call = std::move(waiting_[i]);
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
        // The calls before it could not start and still cannot: the next one is now at i.
        Start(std::move(call));
    }
}

void SecretStore::Start(Call call) {
    const quint64 serial = call.serial;
    auto* deadline = new QTimer(context_);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, context_,
                     [this, serial] { Finished(serial, Unanswered()); });
    deadline->start(call.limit);
    const Operation operation = call.operation;
    const QString account = call.account;
    const QString secret = call.secret;
    const bool removing = operation == Operation::Remove;
    runningLimit_ = call.limit;
    running_.emplace(serial, Running{std::move(call), deadline});
    // The answer always comes through the event loop, so that no callback runs inside a call.
    QPointer<QObject> context(context_);
    Run(operation, account, secret, [this, context, serial, removing](const Result& answer) {
        if (!context) return;
        Result result = answer;
        if (removing && result.status == Status::NotFound) result = {Status::Ok, {}, {}};
        QMetaObject::invokeMethod(
            context, [this, serial, result] { Finished(serial, result); }, Qt::QueuedConnection);
    });
}

void SecretStore::Finished(quint64 serial, const Result& result) {
    const auto found = running_.find(serial);
    if (found == running_.end()) return; // the late answer of a call that ran out of time
    Done done = std::move(found->second.call.done);
    found->second.deadline->deleteLater();
    running_.erase(found);
    StartReady();
    // Last: the callback may destroy the store.
    if (done) done(result);
}

void SecretStore::Run(Operation operation, const QString& account, const QString& secret, Finish finish) {
    SecretServiceCall::Kind kind = SecretServiceCall::Kind::Read;
    if (operation == Operation::Write) kind = SecretServiceCall::Kind::Write;
    if (operation == Operation::Remove) kind = SecretServiceCall::Kind::Remove;
    SecretServiceCall::Start(context_, kind, service_, account, secret, runningLimit_, std::move(finish));
}

SecretStore::Result SecretStore::Fetch(const QString& account, Limit limit,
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
    // The call's own limit is the worker's: the store does not give up before the worker does.
    Read(
        account, [waiter](const Result& result) { waiter->Set(result); }, limit);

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
