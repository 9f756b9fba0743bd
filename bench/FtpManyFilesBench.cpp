// A tree of 2,000 files of 10 KiB (20 folders of 100) downloaded from vsftpd on loopback over
// one connection, through the protocol client's download command (one folder item: the
// pre-check, the size count, the walk, a RETR per file), beside `lftp -e "mirror"` and curl
// fetching the same tree into the same kind of folder, over plain FTP and over FTPS.
//
// Run by hand (root, after `make test` has made the test account):
//     build/bench/FtpManyFilesBench [--benchmark_repetitions=3]
#include "bench/support/BenchOwner.h"
#include "bench/support/PeerBench.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <random>

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr int kFileBytes = 10 * 1024;

std::unique_ptr<testpeers::VsftpdServer> gServer;

QString Scratch(const char* name) {
    return gServer->Dir() + QLatin1Char('/') + QString::fromLatin1(name);
}

bool FillTree(testpeers::VsftpdServer& server) {
    std::mt19937 random(11);
    for (int folder = 0; folder < kFolders; ++folder) {
        for (int file = 0; file < kFilesPerFolder; ++file) {
            QByteArray bytes(kFileBytes, Qt::Uninitialized);
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            const QString path = QStringLiteral("tree/d%1/f%2")
                                     .arg(folder, 2, 10, QLatin1Char('0'))
                                     .arg(file, 3, 10, QLatin1Char('0'));
            if (!server.PutFile(path, bytes)) return false;
        }
    }
    return true;
}

// The files below a folder and their bytes in all.
std::pair<int, qint64> Count(const QString& root) {
    int files = 0;
    qint64 bytes = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
        bytes += it.fileInfo().size();
    }
    return {files, bytes};
}

bool CheckTree(benchmark::State& state, const QString& root) {
    const auto [files, bytes] = Count(root);
    if (files == kFolders * kFilesPerFolder && bytes == qint64(kFolders) * kFilesPerFolder * kFileBytes)
        return true;
    state.SkipWithError(("the tree did not come down whole: " + std::to_string(files) + " files").c_str());
    return false;
}

void Fresh(const QString& folder) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
}

void MorluTree(benchmark::State& state, bool tls) {
    const QString target = Scratch("morlu");
    for (auto _ : state) {
        Fresh(target);
        const auto start = std::chrono::steady_clock::now();
        benchpeers::BenchOwner owner;
        std::string why;
        if (!owner.LogIn(gServer->Port(), gServer->User(), gServer->Password(), tls, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        CFileInfoList items;
        auto header = std::make_unique<FileInfoClass>();
        header->SetPathCFString(target);
        header->iSize = 2; // binary
        items.Add(std::move(header));
        auto folder = std::make_unique<FileInfoClass>();
        folder->InitWithFields("tree", 0, kFileFolder, nullptr, nullptr, nullptr, nullptr);
        items.Add(std::move(folder));
        if (owner.Run(YNMR_CMD_GET, CommandParameter::Items(&items)) != FtpNoErr) {
            state.SkipWithError(
                (std::string("the download failed: ") + owner.Client().iReply.GetText()).c_str());
            return;
        }
        owner.Client().Disconnect(false);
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
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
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
        // mirror fetches one file at a time over the one connection unless told otherwise.
        const QString script = settings + QStringLiteral("mirror tree %1/tree; quit").arg(target);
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

void CurlTree(benchmark::State& state, bool tls) {
    const QString target = Scratch("curl");
    const QString url = QStringLiteral("ftp://localhost:%1/tree/d[00-%2]/f[000-%3]")
                            .arg(gServer->Port())
                            .arg(kFolders - 1, 2, 10, QLatin1Char('0'))
                            .arg(kFilesPerFolder - 1, 3, 10, QLatin1Char('0'));
    for (auto _ : state) {
        Fresh(target);
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        QStringList arguments = {QStringLiteral("-sS"),
                                 QStringLiteral("-q"),
                                 QStringLiteral("--user"),
                                 gServer->User() + QLatin1Char(':') + gServer->Password(),
                                 QStringLiteral("--create-dirs"),
                                 QStringLiteral("-o"),
                                 target + QStringLiteral("/tree/d#1/f#2")};
        if (tls)
            arguments << QStringLiteral("--ssl-reqd") << QStringLiteral("--cacert")
                      << testpeers::TestCertificates::Get().TrustFile();
        arguments << url;
        // One curl, one connection: the URLs of a glob reuse it.
        if (!RunTool(QStringLiteral("curl"), arguments, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!CheckTree(state, target + QStringLiteral("/tree"))) return;
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

void Register() {
    // lftp and curl take tens of seconds to minutes for the tree over FTPS (they wait on each
    // data connection's TLS close): one round each there.
    auto add = [](const char* name, void (*function)(benchmark::State&, bool), bool tls) {
        benchmark::RegisterBenchmark(name, function, tls)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(tls ? 1 : 3);
    };
    add("Tree/FTP/morlu", MorluTree, false);
    add("Tree/FTP/lftp", LftpTree, false);
    add("Tree/FTP/curl", CurlTree, false);
    add("Tree/FTPS/morlu", MorluTree, true);
    add("Tree/FTPS/lftp", LftpTree, true);
    add("Tree/FTPS/curl", CurlTree, true);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchpeers::MakeScratch();
    gServer = benchpeers::StartVsftpd(FillTree);
    if (!gServer) return 1;
    testpeers::TestCertificates::Get().TrustInThisProcess();
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gServer.reset();
    return 0;
}
