// A tree of 2,000 files of 10 KiB (20 folders of 100) downloaded from vsftpd on loopback through
// the connection pool and the task runner, eight tasks at a time as the transfer queue runs them
// (rows of 25 files, and one file per row), beside `lftp -e "mirror --parallel=8"` and
// `curl --parallel --parallel-max 8` (and eight curl processes) fetching the same tree in the
// same run, over plain FTP and over FTPS.
//
// Run by hand (root, after `make test` has made the test account):
//     build/bench/PoolTreeBench [--benchmark_repetitions=3]
// The server's sessions share four cores, this process and the tools it starts four others.
#include "bench/support/PeerBench.h"
#include "engine/pool/NClientManager.h"
#include "engine/pool/NFtpTask.h"
#include "engine/pool/NFtpTaskDelegate.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

using benchpeers::kTreeFileBytes;
using benchpeers::kTreeFiles;
using benchpeers::kTreeFilesPerFolder;
using benchpeers::kTreeFolders;
using benchpeers::TreeFileName;
using benchpeers::TreeFolderName;

constexpr int kParallel = 8;

std::unique_ptr<testpeers::VsftpdServer> gServer;

QString Scratch(const char* name) {
    return gServer->Dir() + QLatin1Char('/') + QString::fromLatin1(name);
}

bool FillTree(testpeers::VsftpdServer& server) {
    // Eight sessions open data connections faster than a few fixed ports come free again.
    server.SetOption(QStringLiteral("pasv_min_port"), QStringLiteral("0"));
    server.SetOption(QStringLiteral("pasv_max_port"), QStringLiteral("0"));
    return benchpeers::FillTree(server);
}

// The transfer queue's part, as little as it takes: the download's announcements are answered
// "go on" (any other question is a failure), rows
// start while fewer than eight clients are busy, and each ending row starts the next.
class BenchQueue : public NFtpTaskDelegate {
public:
    NClientManager* CM() override { return &iPool; }
    bool FtpTask_WFRMessage(const QByteArray&, NFtpTask* sender, int error, int,
                            CPortComm* portComm) override {
        if (!portComm) return false;
        // The download's announcements go on; any other question is a failure to report.
        const bool announcement =
            error == FtpSetSize || error == FtpSetSizeOpposite || error == FtpOverwriteCheck;
        if (!announcement && iFailure == FtpNoErr) iFailure = error;
        sender->Reply(announcement ? kAnswerYes : kAnswerStop);
        return true;
    }
    bool FtpTask_CommandFinished(int code, NFtpTask*) override {
        if (code != FtpNoErr && iFailure == FtpNoErr) iFailure = code;
        ++iEnded;
        QTimer::singleShot(0, [this] { StartAdded(); });
        return false;
    }

    void Add(std::unique_ptr<CFileInfoList> list) {
        auto task = std::make_unique<NFtpTask>();
        task->SetDelegate(this);
        task->SetServerInfo(&iSite);
        iTasks.push_back(std::move(task));
        iLists.push_back(std::move(list));
    }
    void StartAdded() {
        while (iNext < iTasks.size() && iPool.NumberOfActiveClients() < kParallel) {
            if (!iTasks[iNext]->BeginAsyncCommand(YNMR_CMD_QGET,
                                                  CommandParameter::Items(iLists[iNext].get()))) {
                if (iFailure == FtpNoErr) iFailure = -1;
                ++iEnded;
            }
            ++iNext;
        }
    }
    // Runs the event loop until every row has ended; the first failure, or 0.
    int Run() {
        StartAdded();
        while (iEnded < iTasks.size())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return iFailure;
    }

    CServerInfo iSite;
    NClientManager iPool;

private:
    std::vector<std::unique_ptr<NFtpTask>> iTasks;
    std::vector<std::unique_ptr<CFileInfoList>> iLists;
    size_t iNext = 0;
    size_t iEnded = 0;
    int iFailure = FtpNoErr;
};

void MorluTree(benchmark::State& state, bool tls, int filesPerRow) {
    const QString target = Scratch("morlu");
    benchpeers::TreeRounds(state, target, [&](std::string& why) {
        BenchQueue queue;
        queue.iSite.iAddr = XString(("localhost:" + QByteArray::number(gServer->Port())).constData());
        queue.iSite.iUser = XString(gServer->User().toUtf8().constData());
        queue.iSite.iPass = XString(gServer->Password().toUtf8().constData());
        queue.iSite.iProtocol = tls ? 2 : 0;
        for (int folder = 0; folder < kTreeFolders; ++folder) {
            const QString local = target + QStringLiteral("/tree/") + TreeFolderName(folder);
            QDir().mkpath(local);
            for (int first = 0; first < kTreeFilesPerFolder; first += filesPerRow) {
                auto list = std::make_unique<CFileInfoList>();
                FileInfoClass* header = list->AddNew();
                header->iName = XString(("/tree/" + TreeFolderName(folder)).toUtf8().constData());
                header->SetPathCFString(local);
                header->iSize = 2; // binary
                for (int file = first; file < first + filesPerRow && file < kTreeFilesPerFolder; ++file) {
                    FileInfoClass* entry = list->AddNew();
                    entry->iName = XString(TreeFileName(file).toUtf8().constData());
                    entry->iSize = kTreeFileBytes;
                    entry->iDisplayName.AssignCFString(TreeFileName(file));
                }
                queue.Add(std::move(list));
            }
        }
        const int failure = queue.Run();
        if (failure != FtpNoErr) why = "a row failed with " + std::to_string(failure);
        return failure == FtpNoErr;
    });
}

void LftpTree(benchmark::State& state, bool tls) {
    const QString target = Scratch("lftp");
    const QStringList arguments = benchpeers::LftpArguments(
        *gServer, tls, QStringLiteral("mirror --parallel=%1 tree %2/tree; quit").arg(kParallel).arg(target));
    benchpeers::TreeRounds(state, target, [&](std::string& why) {
        return benchpeers::RunProgram(QStringLiteral("lftp"), arguments, why, 900000);
    });
}

// `processes` 1: one curl with --parallel over the whole tree. More: that many curl processes at
// once, each fetching its share of the folders over one connection of its own (with FTPS, curl's
// parallel transfers share one TLS session cache, and vsftpd refuses a data connection that
// resumes the session of another control connection).
void CurlTree(benchmark::State& state, bool tls, int processes) {
    const QString target = Scratch("curl");
    benchpeers::TreeRounds(state, target, [&](std::string& why) {
        std::vector<std::unique_ptr<QProcess>> running;
        for (int part = 0; part < processes; ++part) {
            const int first = kTreeFolders * part / processes;
            const int last = kTreeFolders * (part + 1) / processes - 1;
            QStringList arguments = benchpeers::CurlFtpArguments(*gServer, tls);
            if (processes == 1)
                arguments << QStringLiteral("--parallel") << QStringLiteral("--parallel-max")
                          << QString::number(kParallel);
            arguments << QStringLiteral("--create-dirs") << QStringLiteral("-o")
                      << target + QStringLiteral("/tree/d#1/f#2")
                      << QStringLiteral("ftp://localhost:%1/tree/d[%2-%3]/f[000-%4]")
                             .arg(gServer->Port())
                             .arg(first, 2, 10, QLatin1Char('0'))
                             .arg(last, 2, 10, QLatin1Char('0'))
                             .arg(kTreeFilesPerFolder - 1, 3, 10, QLatin1Char('0'));
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::MergedChannels);
            process->start(QStringLiteral("curl"), arguments);
            running.push_back(std::move(process));
        }
        for (auto& process : running) {
            if (!process->waitForFinished(900000) || process->exitStatus() != QProcess::NormalExit ||
                process->exitCode() != 0) {
                why = "curl failed: " + process->readAll().left(600).toStdString();
                return false;
            }
        }
        return true;
    });
}

void Register() {
    for (const bool tls : {false, true}) {
        const std::string prefix = tls ? "Tree8/FTPS/" : "Tree8/FTP/";
        const int rounds = tls ? 1 : 3;
        benchpeers::Add(prefix + "morlu-rows25", rounds, MorluTree, tls, 25);
        benchpeers::Add(prefix + "morlu-rows1", rounds, MorluTree, tls, 1);
        benchpeers::Add(prefix + "lftp", rounds, LftpTree, tls);
        benchpeers::Add(prefix + "curl", rounds, CurlTree, tls, 1);
        benchpeers::Add(prefix + "curl-8-processes", rounds, CurlTree, tls, kParallel);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchpeers::MakeScratch();
    gServer = benchpeers::StartVsftpd(FillTree);
    if (!gServer) return 1;
    // Eight sessions at once: the server's share four cores, ours and the tools' four others.
    benchpeers::PinToCores(gServer->Pid(), 2, 4);
    benchpeers::PinToCores(0, 6, 4);
    testpeers::TestCertificates::Get().TrustInThisProcess();
    Register();
    benchpeers::RunRegistered();
    gServer.reset();
    return 0;
}
