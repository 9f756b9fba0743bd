// The transfer queue's part in the benchmarks, as little as it takes: rows of a download run as
// tasks on the connection pool, at most `parallel` at a time, each ending row starting the next;
// the download's announcements are answered "go on", any other question counts as a failure.
#pragma once

#include "bench/support/PeerBench.h"
#include "engine/pool/NClientManager.h"
#include "engine/pool/NFtpTask.h"
#include "engine/pool/NFtpTaskDelegate.h"
#include "engine/records/CServerInfo.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

namespace benchpeers {

class BenchQueue : public NFtpTaskDelegate {
public:
    explicit BenchQueue(int parallel) : iParallel(parallel) {}

    NClientManager* CM() override { return &iPool; }
    bool FtpTask_WFRMessage(const QByteArray&, NFtpTask* sender, int error, int,
                            CPortComm* portComm) override;
    bool FtpTask_CommandFinished(int code, NFtpTask*) override;

    void Add(std::unique_ptr<CFileInfoList> list);
    // The tree's rows of `filesPerRow` files from the tree below `remoteHome` into `target`/tree
    // (its folders made).
    void AddTreeRows(const QString& target, const QString& remoteHome, int filesPerRow,
                     const TreeShape& shape = {});
    // Runs the event loop until every row has ended; the first failure, or 0.
    int Run();
    int ConnectionsMade() const { return iConnections; }

    CServerInfo iSite;
    NClientManager iPool;

private:
    void StartAdded();

    int iParallel;
    std::vector<std::unique_ptr<NFtpTask>> iTasks;
    std::vector<std::unique_ptr<CFileInfoList>> iLists;
    size_t iNext = 0;
    size_t iEnded = 0;
    int iFailure = FtpNoErr;
    int iConnections = 0;
    // The context of the starts posted to the event loop: those still pending when the queue
    // goes are dropped with it instead of running on a queue that is gone.
    QObject iPosted;
};

} // namespace benchpeers
