// Where new passwords of stored records go: a secret store answered asynchronously, so that the
// main thread never waits on it. Records keep only the account name a secret is stored under.
//
// Every call returns at once; its callback runs later on the main thread (never inside the call),
// and not at all when the vault has been destroyed first.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class NSecretVault {
public:
    enum class Status {
        Ok,
        NotFound,    // nothing is stored under the account
        Unavailable, // no secret store answers
        Failed,      // the store refused or failed; see the error
    };

    struct Result {
        Status status = Status::Failed;
        QByteArray secret; // the secret read
        QString error;
        bool Ok() const { return status == Status::Ok; }
    };

    using Callback = std::function<void(const Result&)>;

    virtual ~NSecretVault() = default;

    virtual void Read(const QString& account, Callback done) = 0;
    virtual void Write(const QString& account, const QByteArray& secret, Callback done) = 0;
    virtual void Remove(const QString& account, Callback done) = 0;

    // The process's vault: the process's secret store (SecretStore::Shared(), whose calls answer
    // Unavailable while there is none) unless a test set another. The vault set is not owned.
    // Secrets are text: they go to the store as UTF-8.
    static NSecretVault* Shared();
    static void SetShared(NSecretVault* vault);
};
