// The secret store: passwords kept by the desktop's Secret Service (through QtKeychain) under the
// application's service name and an account name per secret.
//
// Calls never wait: Read, Write and Remove return at once and tell the caller through a callback
// that runs later on the store's thread (the thread that made the store: the main thread), never
// inside the call itself. The store serves its calls one after the other in the order they were
// made, so a Read after a Write sees what was written; a call the service does not answer within
// the store's time limit ends as Unavailable and the next one goes. When the store is destroyed,
// calls still pending end without their callback.
//
// A worker thread that needs a secret in the middle of its work asks with Fetch, which waits on
// the worker alone, never on the main thread, and no longer than the worker's limit.
//
// There is no fallback to a file: when no Secret Service runs, calls fail.
#pragma once

#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;
class QThread;
class QTimer;

class SecretStore {
public:
    enum class Status {
        Ok,
        NotFound,    // nothing is stored under the account
        Unavailable, // no Secret Service answers, or it did not answer in time
        Failed,      // the service refused or failed, or the call was made where it may not be
        Stopped,     // the worker waiting in Fetch was told to stop
    };

    struct Result {
        Status status = Status::Failed;
        QString secret; // the secret read
        QString error;  // why it failed
        bool Ok() const { return status == Status::Ok; }
    };

    using Done = std::function<void(const Result&)>;

    // "org.morlu.MorluFTP"
    static QString DefaultService();

    explicit SecretStore(const QString& service = DefaultService(),
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));
    virtual ~SecretStore();
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    QString Service() const { return service_; }

    // Callable from any thread; `done` (which may be empty) runs on the store's thread. Remove
    // ends as Ok when nothing is stored under the account afterwards, also when nothing was.
    void Read(const QString& account, Done done);
    void Write(const QString& account, const QString& secret, Done done = {});
    void Remove(const QString& account, Done done = {});

    // For worker threads: reads the secret and waits for it on the calling thread until it
    // comes, `limit` runs out (Unavailable) or `stop` answers true (Stopped; asked every 100 ms).
    // On the store's own thread it fails at once rather than wait. The store may be destroyed
    // while a worker waits here: the worker then gets Unavailable at once.
    Result Fetch(const QString& account, std::chrono::milliseconds limit,
                 const std::function<bool()>& stop = {});

protected:
    enum class Operation { Read, Write, Remove };
    using Finish = std::function<void(const Result&)>;

    // Runs one call against the service, on the store's thread, and ends by calling `finish`
    // once, on the store's thread, at once or later; a late or second call of `finish` is
    // ignored. The store's own form talks to the Secret Service; tests put another behind it.
    virtual void Run(Operation operation, const QString& account, const QString& secret, Finish finish);

private:
    struct Call {
        Operation operation;
        QString account;
        QString secret;
        Done done;
    };
    struct Waiter;

    void Submit(Call call);
    void TakeInbox();
    void StartNext();
    void Finished(quint64 serial, const Result& result);

    QString service_;
    std::chrono::milliseconds timeout_;
    QThread* thread_;  // the store's thread
    QObject* context_; // lives on the store's thread; queued calls die with it
    QTimer* deadline_; // the time limit of the running call
    std::deque<Call> queue_;
    bool running_ = false;
    Call current_;
    quint64 serial_ = 0; // of the running call, so that a late answer is known

    std::mutex inboxMutex_;
    std::deque<Call> inbox_; // calls made on other threads

    std::mutex waitersMutex_;
    std::vector<std::weak_ptr<Waiter>> waiters_;
};
