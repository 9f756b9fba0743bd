/*
 * Runs download rows as tasks on one connection pool, on the event loop of the thread that calls
 * Run. Add keeps a task and its file list under the same index, StartAdded starts them in that
 * order while the pool has room, and a finished row posts another StartAdded. Run pumps events
 * until the ended count reaches the number of tasks, so a row has to count as ended exactly once.
 */
#include "bench/support/BenchQueue.h"

#include "bench/support/PeerBench.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace benchpeers {

bool BenchQueue::FtpTask_WFRMessage(const QByteArray&, NFtpTask* sender, int error, int,
                                    CPortComm* portComm) {
    if (!portComm) return false;
    const bool announcement =
        error == FtpSetSize || error == FtpSetSizeOpposite || error == FtpOverwriteCheck;
    if (!announcement && iFailure == FtpNoErr) iFailure = error;
    sender->Reply(announcement ? kAnswerYes : kAnswerStop);
    return true;
}

bool BenchQueue::FtpTask_CommandFinished(int code, NFtpTask*) {
    if (code != FtpNoErr && iFailure == FtpNoErr) iFailure = code;
    ++iEnded;
    // The next start waits for the event loop, so it runs after this callback has returned and not
    // inside it.
    QTimer::singleShot(0, &iPosted, [this] { StartAdded(); });
    return false;
}

void BenchQueue::Add(std::unique_ptr<CFileInfoList> list) {
    auto task = std::make_unique<NFtpTask>();
    task->SetDelegate(this);
    task->SetServerInfo(&iSite);
    iTasks.push_back(std::move(task));
    iLists.push_back(std::move(list));
}

void BenchQueue::AddTreeRows(const QString& target, const QString& remoteHome, int filesPerRow,
                             const TreeShape& shape) {
    for (int folder = 0; folder < shape.folders; ++folder) {
        const QString local = target + QStringLiteral("/tree/") + TreeFolderName(folder);
        QDir().mkpath(local);
        // filesPerRow has to be above zero, or the loop never moves on. With 30 and 100 files the
        // rows begin at 0, 30, 60 and 90, and the last holds 10.
        for (int first = 0; first < kTreeFilesPerFolder; first += filesPerRow) {
            auto list = std::make_unique<CFileInfoList>();
            FileInfoClass* header = list->AddNew();
            header->iName = XString(
                (remoteHome + QLatin1Char('/') + shape.root + QLatin1Char('/') + TreeFolderName(folder)).toUtf8().constData());
            header->SetPathCFString(local);
            header->iSize = 2; // binary
            for (int file = first; file < first + filesPerRow && file < kTreeFilesPerFolder; ++file) {
                FileInfoClass* entry = list->AddNew();
                entry->iName = XString(TreeFileName(file).toUtf8().constData());
                entry->iSize = kTreeFileBytes;
                entry->iDisplayName.AssignCFString(TreeFileName(file));
            }
            Add(std::move(list));
        }
    }
}

void BenchQueue::StartAdded() {
    while (iNext < iTasks.size() && iPool.NumberOfActiveClients() < iParallel) {
        // A row that cannot begin is counted as ended here, since Run would otherwise go on
        // waiting for it.
        if (!iTasks[iNext]->BeginAsyncCommand(YNMR_CMD_QGET, CommandParameter::Items(iLists[iNext].get()))) {
            if (iFailure == FtpNoErr) iFailure = -1;
            ++iEnded;
        }
        ++iNext;
        // Keeps the highest number of active clients seen right after a start, not the current
        // one.
        iConnections = std::max(iConnections, iPool.NumberOfActiveClients());
    }
}

int BenchQueue::Run() {
    StartAdded();
    while (iEnded < iTasks.size())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return iFailure;
}

} // namespace benchpeers
