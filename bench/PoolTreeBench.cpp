// A tree of 2,000 files of 10 KiB (20 folders of 100) downloaded from vsftpd on loopback through
// the connection pool and the task runner, eight tasks at a time as the transfer queue runs them
// (rows of 25 files, and one file per row), beside `lftp -e "mirror --parallel=8"` and
// `curl --parallel --parallel-max 8` (and eight curl processes) fetching the same tree in the
// same run, over plain FTP and over FTPS.
//
// Run by hand (root, after `make test` has made the test account):
//     build/bench/PoolTreeBench [--benchmark_repetitions=3]
// The server's sessions share four cores, this process and the tools it starts four others.
#include "bench/support/BenchQueue.h"
#include "bench/support/PeerBench.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

using benchpeers::kTreeFilesPerFolder;
using benchpeers::kTreeFolders;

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

void MorluTree(benchmark::State& state, bool tls, int filesPerRow) {
    const QString target = Scratch("morlu");
    benchpeers::TreeRounds(state, target, [&](std::string& why) {
        benchpeers::BenchQueue queue(kParallel);
        queue.iSite.iAddr = XString(("localhost:" + QByteArray::number(gServer->Port())).constData());
        queue.iSite.iUser = XString(gServer->User().toUtf8().constData());
        queue.iSite.iPass = XString(gServer->Password().toUtf8().constData());
        queue.iSite.iProtocol = tls ? 2 : 0;
        queue.AddTreeRows(target, QString(), filesPerRow);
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
