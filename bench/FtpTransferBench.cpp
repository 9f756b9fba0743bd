// Whole-file transfers from and to vsftpd on loopback, over plain FTP and over FTPS with PROT P,
// beside curl moving the same file from the same server in the same run. Downloads run through
// the protocol client's download command (connect, log in, the pre-checks, RETR into a local
// file, QUIT) with an owner on the main thread that takes its messages, as a window would;
// curl writes the same file into the same folder. Uploads run through the client's upload
// command (the listing and conflict check, STOR from the local file, the completion reply)
// beside curl sending the same file from the page cache.
//
// Run by hand (root, after `make test` has made the test account):
//     build/bench/FtpTransferBench [--benchmark_repetitions=3]
// The file is 1 GiB unless MORLU_BENCH_MIB says otherwise. The server, this process and curl
// are pinned to fixed cores, as TLS figures wander otherwise.
#include "bench/support/BenchOwner.h"
#include "bench/support/PeerBench.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/ftp/CFtpConnection.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <memory>

namespace {

std::unique_ptr<testpeers::VsftpdServer> gServer;
qint64 gFileBytes = 0;

QString DownloadFolder() {
    return gServer->Dir() + QStringLiteral("/downloads");
}

// Rounds of one command through the client on a new connection each, from the log-in to the
// disconnect: `fill` makes its items, `target` is the file it must leave whole.
void MorluTransfer(benchmark::State& state, bool tls, ECommands code,
                   const std::function<void(CFileInfoList&)>& fill, const QString& target, const char* what) {
    for (auto _ : state) {
        QFile::remove(target);
        const auto start = std::chrono::steady_clock::now();
        benchpeers::BenchOwner owner;
        CFileInfoList items;
        fill(items);
        std::string why;
        const bool ran = owner.RunOnServer(*gServer, tls, code, items, why);
        if (ran && QFileInfo(target).size() != gFileBytes)
            why = std::string("the ") + what + " did not complete: " + owner.Client().iReply.GetText();
        if (!ran || !why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(benchpeers::SecondsSince(start));
        state.counters["progress messages"] = static_cast<double>(owner.ProgressMessages());
    }
    QFile::remove(target);
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void MorluDownload(benchmark::State& state, bool tls) {
    const auto fill = [](CFileInfoList& items) {
        auto header = std::make_unique<FileInfoClass>();
        header->SetPathCFString(DownloadFolder());
        header->iSize = 2; // binary
        items.Add(std::move(header));
        auto file = std::make_unique<FileInfoClass>();
        file->InitWithFields("big.bin", static_cast<uint64_t>(gFileBytes), 0, nullptr, nullptr, nullptr,
                             nullptr);
        items.Add(std::move(file));
    };
    MorluTransfer(state, tls, YNMR_CMD_GET, fill, DownloadFolder() + QStringLiteral("/big.bin"), "download");
}

void MorluUpload(benchmark::State& state, bool tls) {
    const auto fill = [](CFileInfoList& items) {
        auto header = std::make_unique<FileInfoClass>();
        header->iSize = 2; // binary
        items.Add(std::move(header));
        auto file = std::make_unique<FileInfoClass>();
        file->InitWithFields("up.bin", static_cast<uint64_t>(gFileBytes), 0, nullptr, nullptr, nullptr,
                             nullptr);
        file->SetPathCFString(gServer->HomeDir() + QStringLiteral("/big.bin"));
        file->iDisplayName.AssignCFString(QStringLiteral("up.bin"));
        items.Add(std::move(file));
    };
    MorluTransfer(state, tls, YNMR_CMD_PUT, fill, gServer->HomeDir() + QStringLiteral("/up.bin"), "upload");
}

QStringList CurlArguments(bool tls) {
    QStringList arguments = benchpeers::CurlFtpArguments(*gServer, tls);
    if (tls)
        arguments << QStringLiteral("--resolve")
                  << QStringLiteral("localhost:%1:127.0.0.1").arg(gServer->Port());
    return arguments;
}

void CurlDownload(benchmark::State& state, bool tls) {
    const QString url = QStringLiteral("ftp://localhost:%1/big.bin").arg(gServer->Port());
    const QString target = DownloadFolder() + QStringLiteral("/curl-big.bin");
    benchpeers::TimeRounds(
        state, gFileBytes,
        [&](std::string& why) {
            return benchpeers::RunProgram(QStringLiteral("curl"),
                                          CurlArguments(tls) << QStringLiteral("-o") << target << url, why);
        },
        [&] { QFile::remove(target); });
    QFile::remove(target);
}

void CurlUpload(benchmark::State& state, bool tls) {
    const QString url = QStringLiteral("ftp://localhost:%1/up-curl.bin").arg(gServer->Port());
    const QString source = gServer->HomeDir() + QStringLiteral("/big.bin");
    benchpeers::TimeRounds(state, gFileBytes, [&](std::string& why) {
        return benchpeers::RunProgram(QStringLiteral("curl"),
                                      CurlArguments(tls) << QStringLiteral("-T") << source << url, why);
    });
}

void Register() {
    benchpeers::AddContenders("Download", "FTP", "FTPS", {{"morlu", MorluDownload}, {"curl", CurlDownload}});
    benchpeers::AddContenders("Upload", "FTP", "FTPS", {{"morlu", MorluUpload}, {"curl", CurlUpload}});
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchpeers::MakeScratch();
    gFileBytes = benchpeers::BigFileBytes();

    gServer = benchpeers::StartVsftpd([](testpeers::VsftpdServer& server) {
        return server.PutFile(QStringLiteral("big.bin"), QByteArray()) &&
               benchpeers::WriteBigFile(server.HomeDir() + QStringLiteral("/big.bin"), gFileBytes);
    });
    if (!gServer) return 1;
    testpeers::TestCertificates::Get().TrustInThisProcess();
    QDir().mkpath(DownloadFolder());
    benchpeers::WarmPageCache({gServer->HomeDir() + QStringLiteral("/big.bin")});

    Register();
    benchpeers::RunRegistered();
    gServer.reset();
    return 0;
}
