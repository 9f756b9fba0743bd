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
#include <QDirIterator>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <random>
#include <sched.h>
#include <vector>

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr int kFileBytes = 10 * 1024;
constexpr int kParallel = 8;

std::unique_ptr<testpeers::VsftpdServer> gServer;

QString Scratch(const char* name) {
    return gServer->Dir() + QLatin1Char('/') + QString::fromLatin1(name);
}

QString FolderName(int folder) {
    return QStringLiteral("d%1").arg(folder, 2, 10, QLatin1Char('0'));
}

QString FileName(int file) {
    return QStringLiteral("f%1").arg(file, 3, 10, QLatin1Char('0'));
}

bool FillTree(testpeers::VsftpdServer& server) {
    // Eight sessions open data connections faster than a few fixed ports come free again.
    server.SetOption(QStringLiteral("pasv_min_port"), QStringLiteral("0"));
    server.SetOption(QStringLiteral("pasv_max_port"), QStringLiteral("0"));
    std::mt19937 random(11);
    for (int folder = 0; folder < kFolders; ++folder) {
        for (int file = 0; file < kFilesPerFolder; ++file) {
            QByteArray bytes(kFileBytes, Qt::Uninitialized);
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            if (!server.PutFile(
                    QStringLiteral("tree/") + FolderName(folder) + QLatin1Char('/') + FileName(file), bytes))
                return false;
        }
    }
    return true;
}

void PinToCores(pid_t pid, int first, int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core = first; core < first + count; ++core)
        CPU_SET(core, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

bool CheckTree(benchmark::State& state, const QString& root) {
    int files = 0;
    qint64 bytes = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
        bytes += it.fileInfo().size();
    }
    if (files == kFolders * kFilesPerFolder && bytes == qint64(kFolders) * kFilesPerFolder * kFileBytes)
        return true;
    state.SkipWithError(("the tree did not come down whole: " + std::to_string(files) + " files").c_str());
    return false;
}

void Fresh(const QString& folder) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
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
    for (auto _ : state) {
        Fresh(target);
        const auto start = std::chrono::steady_clock::now();
        {
            BenchQueue queue;
            queue.iSite.iAddr = XString(("localhost:" + QByteArray::number(gServer->Port())).constData());
            queue.iSite.iUser = XString(gServer->User().toUtf8().constData());
            queue.iSite.iPass = XString(gServer->Password().toUtf8().constData());
            queue.iSite.iProtocol = tls ? 2 : 0;
            for (int folder = 0; folder < kFolders; ++folder) {
                const QString local = target + QStringLiteral("/tree/") + FolderName(folder);
                QDir().mkpath(local);
                for (int first = 0; first < kFilesPerFolder; first += filesPerRow) {
                    auto list = std::make_unique<CFileInfoList>();
                    FileInfoClass* header = list->AddNew();
                    header->iName = XString(("/tree/" + FolderName(folder)).toUtf8().constData());
                    header->SetPathCFString(local);
                    header->iSize = 2; // binary
                    for (int file = first; file < first + filesPerRow && file < kFilesPerFolder; ++file) {
                        FileInfoClass* entry = list->AddNew();
                        entry->iName = XString(FileName(file).toUtf8().constData());
                        entry->iSize = kFileBytes;
                        entry->iDisplayName.AssignCFString(FileName(file));
                    }
                    queue.Add(std::move(list));
                }
            }
            const int failure = queue.Run();
            if (failure != FtpNoErr) {
                state.SkipWithError(("a row failed with " + std::to_string(failure)).c_str());
                return;
            }
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!CheckTree(state, target + QStringLiteral("/tree"))) return;
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

bool RunTool(const QString& program, const QStringList& arguments, std::string& why) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(900000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        why = program.toStdString() + " failed: " + process.readAll().left(2000).toStdString();
        return false;
    }
    return true;
}

void LftpTree(benchmark::State& state, bool tls) {
    const QString target = Scratch("lftp");
    const QString settings = tls ? QStringLiteral("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                                                  "set ssl:ca-file %1; ")
                                       .arg(testpeers::TestCertificates::Get().TrustFile())
                                 : QStringLiteral("set ftp:ssl-allow false; ");
    for (auto _ : state) {
        Fresh(target);
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        const QString script =
            settings + QStringLiteral("mirror --parallel=%1 tree %2/tree; quit").arg(kParallel).arg(target);
        if (!RunTool(QStringLiteral("lftp"),
                     {QStringLiteral("-u"), gServer->User() + QLatin1Char(',') + gServer->Password(),
                      QStringLiteral("-e"), script,
                      QStringLiteral("ftp://localhost:%1").arg(gServer->Port())},
                     why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!CheckTree(state, target + QStringLiteral("/tree"))) return;
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

// `processes` 1: one curl with --parallel over the whole tree. More: that many curl processes at
// once, each fetching its share of the folders over one connection of its own (with FTPS, curl's
// parallel transfers share one TLS session cache, and vsftpd refuses a data connection that
// resumes the session of another control connection).
void CurlTree(benchmark::State& state, bool tls, int processes) {
    const QString target = Scratch("curl");
    for (auto _ : state) {
        Fresh(target);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<QProcess>> running;
        for (int part = 0; part < processes; ++part) {
            const int first = kFolders * part / processes;
            const int last = kFolders * (part + 1) / processes - 1;
            QStringList arguments = {QStringLiteral("-sS"), QStringLiteral("-q")};
            if (processes == 1)
                arguments << QStringLiteral("--parallel") << QStringLiteral("--parallel-max")
                          << QString::number(kParallel);
            arguments << QStringLiteral("--user") << gServer->User() + QLatin1Char(':') + gServer->Password()
                      << QStringLiteral("--create-dirs") << QStringLiteral("-o")
                      << target + QStringLiteral("/tree/d#1/f#2");
            if (tls)
                arguments << QStringLiteral("--ssl-reqd") << QStringLiteral("--cacert")
                          << testpeers::TestCertificates::Get().TrustFile();
            arguments << QStringLiteral("ftp://localhost:%1/tree/d[%2-%3]/f[000-%4]")
                             .arg(gServer->Port())
                             .arg(first, 2, 10, QLatin1Char('0'))
                             .arg(last, 2, 10, QLatin1Char('0'))
                             .arg(kFilesPerFolder - 1, 3, 10, QLatin1Char('0'));
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::MergedChannels);
            process->start(QStringLiteral("curl"), arguments);
            running.push_back(std::move(process));
        }
        for (auto& process : running) {
            if (!process->waitForFinished(900000) || process->exitStatus() != QProcess::NormalExit ||
                process->exitCode() != 0) {
                state.SkipWithError(("curl failed: " + process->readAll().left(600).toStdString()).c_str());
                return;
            }
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!CheckTree(state, target + QStringLiteral("/tree"))) return;
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

void Register() {
    auto add = [](const char* name, auto function, bool tls, auto... more) {
        benchmark::RegisterBenchmark(name, function, tls, more...)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(tls ? 1 : 3);
    };
    add("Tree8/FTP/morlu-rows25", MorluTree, false, 25);
    add("Tree8/FTP/morlu-rows1", MorluTree, false, 1);
    add("Tree8/FTP/lftp", LftpTree, false);
    add("Tree8/FTP/curl", CurlTree, false, 1);
    add("Tree8/FTP/curl-8-processes", CurlTree, false, kParallel);
    add("Tree8/FTPS/morlu-rows25", MorluTree, true, 25);
    add("Tree8/FTPS/morlu-rows1", MorluTree, true, 1);
    add("Tree8/FTPS/lftp", LftpTree, true);
    add("Tree8/FTPS/curl", CurlTree, true, 1);
    add("Tree8/FTPS/curl-8-processes", CurlTree, true, kParallel);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchpeers::MakeScratch();
    gServer = benchpeers::StartVsftpd(FillTree);
    if (!gServer) return 1;
    // Eight sessions at once: the server's share four cores, ours and the tools' four others.
    PinToCores(gServer->Pid(), 2, 4);
    PinToCores(0, 6, 4);
    testpeers::TestCertificates::Get().TrustInThisProcess();
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gServer.reset();
    return 0;
}
