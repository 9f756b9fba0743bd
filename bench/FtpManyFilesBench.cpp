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
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <memory>

namespace {

using benchpeers::kTreeFiles;

std::unique_ptr<testpeers::VsftpdServer> gServer;

QString Scratch(const char* name) {
    return gServer->Dir() + QLatin1Char('/') + QString::fromLatin1(name);
}

void MorluTree(benchmark::State& state, bool tls) {
    const QString target = Scratch("morlu");
    for (auto _ : state) {
        benchpeers::Fresh(target);
        const auto start = std::chrono::steady_clock::now();
        benchpeers::BenchOwner owner;
        CFileInfoList items;
        auto header = std::make_unique<FileInfoClass>();
        header->SetPathCFString(target);
        header->iSize = 2; // binary
        items.Add(std::move(header));
        auto folder = std::make_unique<FileInfoClass>();
        folder->InitWithFields("tree", 0, kFileFolder, nullptr, nullptr, nullptr, nullptr);
        items.Add(std::move(folder));
        std::string why;
        if (!owner.RunOnServer(*gServer, tls, YNMR_CMD_GET, items, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(benchpeers::SecondsSince(start));
        if (!benchpeers::CheckTree(state, target + QStringLiteral("/tree"))) return;
    }
    state.SetItemsProcessed(state.iterations() * kTreeFiles);
}

void LftpTree(benchmark::State& state, bool tls) {
    const QString target = Scratch("lftp");
    // mirror fetches one file at a time over the one connection unless told otherwise.
    const QStringList arguments =
        benchpeers::LftpArguments(*gServer, tls, QStringLiteral("mirror tree %1/tree; quit").arg(target));
    benchpeers::TreeRounds(state, target, [&](std::string& why) {
        return benchpeers::RunProgram(QStringLiteral("lftp"), arguments, why);
    });
}

void CurlTree(benchmark::State& state, bool tls) {
    const QString target = Scratch("curl");
    // One curl, one connection: the URLs of a glob reuse it.
    const QStringList arguments = benchpeers::CurlFtpArguments(*gServer, tls)
                                  << QStringLiteral("--create-dirs") << QStringLiteral("-o")
                                  << target + QStringLiteral("/tree/d#1/f#2")
                                  << QStringLiteral("ftp://localhost:%1/tree/d[00-%2]/f[000-%3]")
                                         .arg(gServer->Port())
                                         .arg(benchpeers::kTreeFolders - 1, 2, 10, QLatin1Char('0'))
                                         .arg(benchpeers::kTreeFilesPerFolder - 1, 3, 10, QLatin1Char('0'));
    benchpeers::TreeRounds(state, target, [&](std::string& why) {
        return benchpeers::RunProgram(QStringLiteral("curl"), arguments, why);
    });
}

void Register() {
    // lftp and curl take tens of seconds to minutes for the tree over FTPS (they wait on each
    // data connection's TLS close): one round each there.
    for (const bool tls : {false, true}) {
        const std::string prefix = tls ? "Tree/FTPS/" : "Tree/FTP/";
        const int rounds = tls ? 1 : 3;
        benchpeers::Add(prefix + "morlu", rounds, MorluTree, tls);
        benchpeers::Add(prefix + "lftp", rounds, LftpTree, tls);
        benchpeers::Add(prefix + "curl", rounds, CurlTree, tls);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchpeers::MakeScratch();
    gServer = benchpeers::StartVsftpd(benchpeers::FillTree);
    if (!gServer) return 1;
    testpeers::TestCertificates::Get().TrustInThisProcess();
    Register();
    benchpeers::RunRegistered();
    gServer.reset();
    return 0;
}
