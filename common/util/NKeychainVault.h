// The secret vault on the desktop's Secret Service, through QtKeychain's asynchronous jobs.
// There is no fallback to a file: without a Secret Service every call ends as Unavailable.
#pragma once

#include "common/util/NSecretVault.h"

#include <QObject>

class NKeychainVault : public NSecretVault {
public:
    explicit NKeychainVault(const QString& service = QString());
    ~NKeychainVault() override;

    void Read(const QString& account, Callback done) override;
    void Write(const QString& account, const QByteArray& secret, Callback done) override;
    void Remove(const QString& account, Callback done) override;

private:
    QString iService;
    // Parent of the running jobs' connections: callbacks stop with the vault.
    QObject iContext;
};
