/*
 * Turns each vault call into one QtKeychain job and the finished job into a Result. Read, Write
 * and Remove only build their job; Start sets the common options, connects and runs it, and
 * ResultOf maps the outcome. The callback runs from the event loop, after the call has returned.
 */
#include "common/util/NKeychainVault.h"

#include "platform/AppIdentity.h"

#include <qt6keychain/keychain.h>

namespace {

// Only a successful read fills the secret; a successful write or removal gives Ok alone. The error
// text is set for the other outcomes, as success returns early.
NSecretVault::Result ResultOf(QKeychain::Job* job) {
    NSecretVault::Result result;
    switch (job->error()) {
    case QKeychain::NoError:
        result.status = NSecretVault::Status::Ok;
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job)) result.secret = read->binaryData();
        return result;
    case QKeychain::EntryNotFound:
        result.status = NSecretVault::Status::NotFound;
        break;
    case QKeychain::NoBackendAvailable:
        result.status = NSecretVault::Status::Unavailable;
        break;
    default:
        result.status = NSecretVault::Status::Failed;
        break;
    }
    result.error = job->errorString();
    return result;
}

void Start(QKeychain::Job* job, QObject* context, NSecretVault::Callback done) {
    // A file in plain text is no place for a password.
    job->setInsecureFallback(false);
    // The job deletes itself once finished, so the result is copied out of it before the queued
    // call.
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [context, done = std::move(done)](QKeychain::Job* finished) {
                         // A backend may finish inside start(); the caller is told later all the same.
                         const NSecretVault::Result result = ResultOf(finished);
                         // With iContext as the receiver, Qt drops a call still queued when the
                         // vault is destroyed, and `done` is then not told.
                         QMetaObject::invokeMethod(
                             context,
                             [done, result] {
                                 if (done) done(result);
                             },
                             Qt::QueuedConnection);
                     });
    job->start();
}

} // namespace

// The service name is part of a secret's key: what was written under one name is not found under
// another.
NKeychainVault::NKeychainVault(const QString& service)
    : iService(service.isEmpty() ? AppIdentity::AppId() : service) {}

NKeychainVault::~NKeychainVault() = default;

void NKeychainVault::Read(const QString& account, Callback done) {
    auto* job = new QKeychain::ReadPasswordJob(iService);
    job->setKey(account);
    Start(job, &iContext, std::move(done));
}

void NKeychainVault::Write(const QString& account, const QByteArray& secret, Callback done) {
    auto* job = new QKeychain::WritePasswordJob(iService);
    job->setKey(account);
    job->setBinaryData(secret);
    Start(job, &iContext, std::move(done));
}

void NKeychainVault::Remove(const QString& account, Callback done) {
    auto* job = new QKeychain::DeletePasswordJob(iService);
    job->setKey(account);
    Start(job, &iContext, std::move(done));
}
