// The secret store: passwords, pass phrases and keys kept by the desktop's Secret Service
// (org.freedesktop.secrets on the session bus) under the application's service name and an
// account name per secret. It is the program's one way to the Secret Service.
//
// Calls never wait: Read, Write and Remove return at once and tell the caller through a callback
// that runs later on the store's thread (the thread that made the store: the main thread), never
// inside the call itself. Every call has a time limit of its own (the store's unless the call
// names one): a call the service does not answer within it ends as Unavailable, and its late
// answer is dropped. Calls run side by side, so a read held by the service (a keyring that asks
// the user to unlock it) holds no other call; a call waits only for the Writes and Removes made
// before it on its account, so that a Read after a Write sees what was written. A call's limit
// runs from its start. When the store is destroyed, calls still pending end without their
// callback.
//
// A worker thread that needs a secret in the middle of its work asks with Fetch, which waits on
// the worker alone, never on the main thread, and no longer than the worker's own limit (which
// is also the limit of its call).
//
// There is no fallback to a file: when no Secret Service runs, calls fail. Secrets cross the bus
// encrypted where the service offers it (every common one does).
#pragma once

#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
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
    using Limit = std::chrono::milliseconds;
    // The limit of a call that names none: the store's own.
    static constexpr Limit kStoreLimit{0};

    // "org.morlu.MorluFTP"
    static QString DefaultService();

    // `limit` is the limit of calls that name none of their own; the application keeps it short,
    // for the calls the window makes.
    explicit SecretStore(const QString& service = DefaultService(), Limit limit = std::chrono::seconds(30));
    virtual ~SecretStore();
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    // The process's store: the one the application made (set by its owner; null before and
    // after). Parts of the program without a store of their own handed to them use this one.
    static SecretStore* Shared();
    static void SetShared(SecretStore* store);

    QString Service() const { return service_; }

    // Callable from any thread; `done` (which may be empty) runs on the store's thread. Remove
    // ends as Ok when nothing is stored under the account afterwards, also when nothing was.
    void Read(const QString& account, Done done, Limit limit = kStoreLimit);
    void Write(const QString& account, const QString& secret, Done done = {}, Limit limit = kStoreLimit);
    void Remove(const QString& account, Done done = {}, Limit limit = kStoreLimit);

    // For worker threads: reads the secret and waits for it on the calling thread until it
    // comes, `limit` runs out (Unavailable) or `stop` answers true (Stopped; asked every 100 ms).
    // On the store's own thread it fails at once rather than wait. The store may be destroyed
    // while a worker waits here: the worker then gets Unavailable at once.
    Result Fetch(const QString& account, Limit limit, const std::function<bool()>& stop = {});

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
        Limit limit;
        quint64 serial = 0;
    };
    struct Running {
        Call call;
        QTimer* deadline;
    };
    struct Waiter;

    void Submit(Call call);
    void TakeInbox();
    void StartReady();
    bool MayStart(const Call& call, size_t position) const;
    void Start(Call call);
    void Finished(quint64 serial, const Result& result);

    QString service_;
    Limit limit_;
    QThread* thread_;  // the store's thread
    QObject* context_; // lives on the store's thread; queued calls and timers die with it
    std::deque<Call> waiting_;
    std::map<quint64, Running> running_;
    quint64 serial_ = 0;
    Limit runningLimit_{0}; // of the call being started, while Run runs

    std::mutex inboxMutex_;
    std::deque<Call> inbox_; // calls made on other threads

    std::mutex waitersMutex_;
    std::vector<std::weak_ptr<Waiter>> waiters_;
};
