/*
 * Drives an S3 client through a test owner, and makes and reads local file trees to compare
 * transfers against. Each command method packs its arguments into a CommandParameter and hands
 * back the code that iOwner.Run returns, with 0 taken as success. Results other than that code
 * stay in the client: Names and Reply read them there, so they describe whatever command ran last.
 */
#include "tests/clients/s3/S3TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>

namespace s3test {

S3Session::S3Session() : iOwner(CThread::Create<TestS3>()) {}

S3Session::~S3Session() = default;

int S3Session::Connect(const QByteArray& address) {
    return iOwner.Run(YNMR_CMD_CONNECT,
                      CommandParameter::Strings({XString(address.constData()), XString("")}));
}

int S3Session::Login(const QByteArray& key, const QByteArray& secret, const QByteArray& bucket) {
    return iOwner.Run(YNMR_CMD_LOGIN,
                      CommandParameter::Strings({XString(key.constData()), XString(secret.constData()),
                                                 XString(bucket.constData())}));
}

bool S3Session::Open(const QByteArray& address, const QByteArray& key, const QByteArray& secret) {
    // The && keeps a log-in from being sent after a failed connect. No bucket is passed, so Login
    // gets its empty default.
    return Connect(address) == 0 && Login(key, secret) == 0;
}

int S3Session::List() {
    return iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString("")));
}

int S3Session::Cwd(const QByteArray& path) {
    return iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString(path.constData())));
}

int S3Session::Mkd(const QByteArray& name) {
    return iOwner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString(name.constData())));
}

int S3Session::Rename(const QByteArray& from, const QByteArray& to, bool folder) {
    CFileInfoList items;
    // Position carries the meaning: the old name comes first and the new one second. The folder
    // mark goes on the first entry alone.
    FileInfoClass* first = items.AddNew();
    first->iName = XString(from.constData());
    if (folder) first->iAttributes = kFileFolder;
    items.AddNew()->iName = XString(to.constData());
    return iOwner.Run(YNMR_CMD_RENAME, CommandParameter::Items(&items));
}

int S3Session::Delete(const QByteArrayList& files, const QByteArrayList& folders) {
    CFileInfoList items;
    for (const QByteArray& name : files)
        items.AddNew()->iName = XString(name.constData());
    for (const QByteArray& name : folders) {
        FileInfoClass* entry = items.AddNew();
        entry->iName = XString(name.constData());
        entry->iAttributes = kFileFolder;
    }
    return iOwner.Run(YNMR_CMD_DELETE, CommandParameter::Items(&items));
}

// The size command is just the carrier: GetFileSize runs iStep in its place. The step is set
// before the command starts and cleared after Run, so a later size command reaches CAmazonS3
// again.
int S3Session::OnWorker(const std::function<bool(TestS3&)>& step) {
    Client().iStep = step;
    const int outcome = iOwner.Run(YNMR_CMD_SIZE, CommandParameter::Path(XString("")));
    Client().iStep = nullptr;
    return outcome;
}

QByteArrayList S3Session::Names() {
    QByteArrayList names;
    FileInfoClass* entry = nullptr;
    for (int index = 0; Client().iListing.GetNext(entry, index);) {
        QByteArray name(entry->iName.CStr());
        if (entry->iAttributes & (kFileFolder | kFileBucket)) name += '/';
        names << name;
    }
    return names;
}

qint64 MakeLocalTree(const QString& root, int count) {
    // The fixed seed gives the same sizes and bytes on each run, so a failure can be repeated.
    QRandomGenerator random(42);
    qint64 total = 0;
    for (int i = 0; i < count; ++i) {
        // At most 21 folders arise; file 22 lands in d1/e1, beside file 1.
        const QString folder = root + QStringLiteral("/d%1/e%2").arg(i % 7).arg(i % 3);
        QDir().mkpath(folder);
        // Files 0, 25, 50 and so on may reach 299999 bytes, the others 4999.
        QByteArray bytes(static_cast<int>(random.bounded(0, i % 25 == 0 ? 300000 : 5000)), Qt::Uninitialized);
        for (char& c : bytes)
            c = static_cast<char>(random.generate());
        QFile file(folder + QStringLiteral("/f%1.bin").arg(i));
        if (!file.open(QIODevice::WriteOnly)) return -1;
        file.write(bytes);
        total += bytes.size();
    }
    return total;
}

QMap<QString, QByteArray> ReadTree(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) files.insert(QDir(root).relativeFilePath(path), file.readAll());
    }
    return files;
}

} // namespace s3test
