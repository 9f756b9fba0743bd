// A secret store whose service is played by the test: it answers from a table of its own, at
// once, and counts what it was asked.
#pragma once

#include "platform/SecretStore.h"

#include <QHash>
#include <QStringList>
#include <mutex>

namespace testutil {

class FakeSecretStore : public SecretStore {
public:
    FakeSecretStore() : SecretStore(QStringLiteral("test"), std::chrono::seconds(5)) {}

    // Fills the table directly, not through Run, so the account does not show up in Asked().
    void Put(const QString& account, const QString& secret) {
        std::lock_guard lock(iLock);
        iSecrets.insert(account, secret);
    }
    QHash<QString, QString> Secrets() {
        std::lock_guard lock(iLock);
        return iSecrets;
    }
    QStringList Asked() {
        std::lock_guard lock(iLock);
        return iAsked;
    }

protected:
    void Run(Operation operation, const QString& account, const QString& secret, Finish finish) override {
        Result result;
        {
            std::lock_guard lock(iLock);
            // Noted for reads, writes and removals alike, in order and with repeats, so the length
            // of the list is the number of requests.
            iAsked << account;
            result.status = Status::Ok;
            if (operation == Operation::Write) {
                iSecrets.insert(account, secret);
            } else if (operation == Operation::Remove) {
                // Removing an account that is not in the table still ends with Ok. Only a read can
                // give NotFound.
                iSecrets.remove(account);
            } else if (iSecrets.contains(account)) {
                result.secret = iSecrets.value(account);
            } else {
                result.status = Status::NotFound;
                result.error = QStringLiteral("nothing stored");
            }
        }
        // Called after the lock is released: a callback that asks the store again would otherwise
        // block forever on iLock, which is not recursive.
        finish(result);
    }

private:
    std::mutex iLock;
    QHash<QString, QString> iSecrets;
    QStringList iAsked;
};

} // namespace testutil
