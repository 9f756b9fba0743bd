#include "platform/SecretStore.h"

#include "platform/AppIdentity.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

SecretStore::Result Run(QKeychain::Job* job, std::chrono::milliseconds timeout) {
    SecretStore::Result result;
    job->setAutoDelete(false);
    // A file in plain text is no place for a password.
    job->setInsecureFallback(false);

    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout);
    job->start();
    if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!finished) {
        // The backend still holds the job; it deletes itself once the service answers.
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
        result.status = SecretStore::Status::Unavailable;
        result.error = QStringLiteral("the secret store did not answer in time");
        return result;
    }
    switch (job->error()) {
    case QKeychain::NoError:
        result.status = SecretStore::Status::Ok;
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job)) result.secret = read->textData();
        break;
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
    if (result.status != SecretStore::Status::Ok) result.error = job->errorString();
    delete job;
    return result;
}

} // namespace

QString SecretStore::DefaultService() {
    return AppIdentity::AppId();
}

SecretStore::SecretStore(const QString& service, std::chrono::milliseconds timeout)
    : service_(service), timeout_(timeout) {}

SecretStore::~SecretStore() = default;

SecretStore::Result SecretStore::Read(const QString& account) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(account);
    return Run(job, timeout_);
}

SecretStore::Result SecretStore::Write(const QString& account, const QString& secret) {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(account);
    job->setTextData(secret);
    return Run(job, timeout_);
}

SecretStore::Result SecretStore::Remove(const QString& account) {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(account);
    return Run(job, timeout_);
}
