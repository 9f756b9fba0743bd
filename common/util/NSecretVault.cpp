/*
 * Passes reads, writes and removals of secrets on to the process's SecretStore and turns its
 * answers into the vault's own Result. The three calls share one helper, which looks the store up
 * afresh, then either starts the operation with a wrapped callback or queues an Unavailable
 * answer. Shared() hands out this forwarding vault unless SetShared has put another in its place.
 */
#include "common/util/NSecretVault.h"

#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// Null means no override, and Shared() then falls back to the built-in vault. Whoever sets a vault
// must keep it alive until the pointer is set back to null.
NSecretVault* gShared = nullptr;

// The vault on the process's secret store (the one the application made): the same calls, the
// same limits and the same Secret Service as every other secret of the program.
class StoreVault : public NSecretVault {
public:
    void Read(const QString& account, Callback done) override {
        // Capturing by reference is sound because Call runs the lambda before it returns, or not
        // at all.
        Call(done,
             [&](SecretStore& store, SecretStore::Done answer) { store.Read(account, std::move(answer)); });
    }
    void Write(const QString& account, const QByteArray& secret, Callback done) override {
        Call(done, [&](SecretStore& store, SecretStore::Done answer) {
            store.Write(account, QString::fromUtf8(secret), std::move(answer));
        });
    }
    void Remove(const QString& account, Callback done) override {
        Call(done,
             [&](SecretStore& store, SecretStore::Done answer) { store.Remove(account, std::move(answer)); });
    }

private:
    template <typename Start>
    static void Call(Callback& done, Start start) {
        SecretStore* store = SecretStore::Shared();
        if (!store) {
            // Told later, as every answer is.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [done = std::move(done)] {
                    if (done)
                        done(Result{Status::Unavailable, {}, QStringLiteral("there is no secret store")});
                },
                Qt::QueuedConnection);
            return;
        }
        start(*store, [done = std::move(done)](const SecretStore::Result& answer) {
            if (done) done(Converted(answer));
        });
    }

    static Result Converted(const SecretStore::Result& answer) {
        // Starts as Failed, so a status the switch does not list is reported as a failure.
        Result result;
        result.secret = answer.secret.toUtf8();
        result.error = answer.error;
        switch (answer.status) {
        case SecretStore::Status::Ok:
            result.status = Status::Ok;
            break;
        case SecretStore::Status::NotFound:
            result.status = Status::NotFound;
            break;
        case SecretStore::Status::Unavailable:
        // The vault has no status for a stopped store, so callers see it as a missing one.
        case SecretStore::Status::Stopped:
            result.status = Status::Unavailable;
            break;
        case SecretStore::Status::Failed:
            result.status = Status::Failed;
            break;
        }
        return result;
    }
};

} // namespace

NSecretVault* NSecretVault::Shared() {
    if (gShared) return gShared;
    // Built on the first call that finds no override and kept until the process ends; callers must
    // not delete it.
    static StoreVault store;
    return &store;
}

void NSecretVault::SetShared(NSecretVault* vault) {
    gShared = vault;
}
