/*
 * Helpers for the client tests: one passes a step to the client and runs a command to get its
 * outcome, one fetches the error text, and two write a reproducible local tree and read a tree
 * back for comparison.
 */
#include "tests/clients/webdav/WebDavTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

namespace davtest {

int RunOnWorker(clienttest::ClientOwner& owner, std::function<bool(TestDav&)> step) {
    auto& client = owner.As<TestDav>();
    // The step must be in place before the command starts. It is cleared afterwards because
    // callers' lambdas capture locals by reference, which a later command must not reach.
    client.iWorkerStep = std::move(step);
    const int outcome = owner.Run(YNMR_CMD_SIZE, CommandParameter::Path(XString("")));
    client.iWorkerStep = nullptr;
    return outcome;
}

QString ErrorText(CFtpClient& client) {
    CString message;
    client.GetErrorMessage(message);
    return message.Value();
}

// Keys are relative to the folder, so trees in different places can compare equal. Empty folders
// leave no entry, nor do files that can't be opened.
QMap<QString, QByteArray> ReadTree(const QString& folder) {
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) tree.insert(base.relativeFilePath(path), file.readAll());
    }
    return tree;
}

bool MakeTree(const QString& folder, int files) {
    // The fixed seed makes every call with the same count write the same bytes.
    QRandomGenerator random(4711);
    const QStringList folders = {QStringLiteral("."),
                                 QStringLiteral("one"),
                                 QStringLiteral("one/two"),
                                 QStringLiteral("one/two/three"),
                                 QStringLiteral("other folder"),
                                 QStringLiteral("weiß")};
    for (const QString& sub : folders)
        if (!QDir().mkpath(folder + QLatin1Char('/') + sub)) return false;
    for (int i = 0; i < files; ++i) {
        // Files go round the six folders: file 7 lands in "one", since 7 % 6 is 1.
        const QString sub = folders[i % folders.size()];
        // Mostly small files, an empty one, and a few that take several blocks.
        const int size = i == 0 ? 0 : i % 50 == 0 ? 1300000 + i : static_cast<int>(random.bounded(20000));
        QByteArray content(size, Qt::Uninitialized);
        for (int b = 0; b < size; ++b)
            content[b] = static_cast<char>(random.bounded(256));
        QFile file(folder + QLatin1Char('/') + sub + QStringLiteral("/file %1.bin").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != size) return false;
    }
    return true;
}

} // namespace davtest
