// An S3 client driven as an owner drives it: commands started on the main thread, questions
// answered by the test, outcomes read after message 4; and steps run on the client's worker for
// single operations.
#pragma once

#include "clients/s3/CAmazonS3.h"
#include "tests/ftp/FtpClientTestSupport.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <functional>

namespace s3test {

// The S3 client with a seam: command 27 (size) runs a step of the test on the worker.
class TestS3 : public CAmazonS3 {
public:
    std::function<bool(TestS3&)> iStep;
    bool GetFileSize() override { return iStep ? iStep(*this) : CAmazonS3::GetFileSize(); }
};

class S3Session {
public:
    S3Session();
    ~S3Session();

    TestS3& Client() { return iOwner.As<TestS3>(); }
    clienttest::ClientOwner& Owner() { return iOwner; }

    int Connect(const QByteArray& address);
    int Login(const QByteArray& key, const QByteArray& secret, const QByteArray& bucket = {});
    // Connect and log in; false when either failed.
    bool Open(const QByteArray& address, const QByteArray& key, const QByteArray& secret);
    int List();
    int Cwd(const QByteArray& path);
    int Mkd(const QByteArray& name);
    int Rename(const QByteArray& from, const QByteArray& to, bool folder = false);
    // Command 13 on names of the current folder; folders marked as folders.
    int Delete(const QByteArrayList& files, const QByteArrayList& folders = {});
    int OnWorker(const std::function<bool(TestS3&)>& step);

    // The names of the client's listing, "name/" for folders, in order.
    QByteArrayList Names();
    QByteArray Reply() { return QByteArray(Client().iReply.GetText()); }

private:
    clienttest::ClientOwner iOwner;
};

// Writes `count` files of varied sizes below `root`, in nested folders; the total byte count.
qint64 MakeLocalTree(const QString& root, int count);
// Every file below `root` with its bytes, by relative path.
QMap<QString, QByteArray> ReadTree(const QString& root);

} // namespace s3test
