// Shared pieces of the WebDAV client's tests: a client whose worker can run a test's step, the
// peers it is tested against, and local trees to send and compare.
#pragma once

#include "clients/webdav/WebDav.h"
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/ServerHarness.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>

namespace davtest {

// The client with a hook: command 27 (size) runs the test's step on the worker.
class TestDav : public WebDav {
public:
    std::function<bool(TestDav&)> iWorkerStep;
    bool GetFileSize() override { return iWorkerStep ? iWorkerStep(*this) : WebDav::GetFileSize(); }
};

inline CThreadPtr<CFtpClient> MakeClient() {
    return CThread::Create<TestDav>();
}

// Runs the step on the client's worker; the outcome the owner reads, or -1.
int RunOnWorker(clienttest::ClientOwner& owner, std::function<bool(TestDav&)> step);

inline CommandParameter Address(const QByteArray& url) {
    return CommandParameter::Strings({XString(url.constData())});
}
inline CommandParameter Credentials(const QString& user, const QString& password) {
    return CommandParameter::Strings(
        {XString(user.toUtf8().constData()), XString(password.toUtf8().constData()), XString("")});
}

QString ErrorText(CFtpClient& client);

// Every file below the folder: relative path to content.
QMap<QString, QByteArray> ReadTree(const QString& folder);
// A tree of `files` files of varied sizes in a few nested folders below `folder`.
bool MakeTree(const QString& folder, int files);

} // namespace davtest
