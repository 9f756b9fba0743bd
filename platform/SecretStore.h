// The secret store: passwords kept by the desktop's Secret Service (through QtKeychain) under the
// application's service name and an account name per secret.
//
// Calls block until the service answers, running a local event loop meanwhile; so they belong on
// a thread with an event dispatcher (the main thread) and must not be made from inside a slot that
// cannot stand re-entry. There is no fallback to a file: when no Secret Service runs, calls fail.
#pragma once

#include <QString>
#include <chrono>

class SecretStore {
public:
    enum class Status {
        Ok,
        NotFound,    // nothing is stored under the account
        Unavailable, // no Secret Service answers, or it did not answer in time
        Failed,      // the service refused or failed; see the error
    };

    struct Result {
        Status status = Status::Failed;
        QString secret; // the secret read
        QString error;  // why it failed
        bool Ok() const { return status == Status::Ok; }
    };

    // "org.morlu.MorluFTP"
    static QString DefaultService();

    explicit SecretStore(const QString& service = DefaultService(),
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));
    virtual ~SecretStore();
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    QString Service() const { return service_; }

    virtual Result Read(const QString& account);
    virtual Result Write(const QString& account, const QString& secret);
    // NotFound when nothing was stored.
    virtual Result Remove(const QString& account);

private:
    QString service_;
    std::chrono::milliseconds timeout_;
};
