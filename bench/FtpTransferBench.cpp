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
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sched.h>

namespace {

std::unique_ptr<testpeers::VsftpdServer> gServer;
qint64 gFileBytes = 0;

bool WriteBigFile(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    std::mt19937_64 random(42);
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    for (qint64 done = 0; done < bytes; done += 1 << 20) {
        for (auto& word : block)
            word = random();
        if (file.write(reinterpret_cast<const char*>(block.data()), 1 << 20) != (1 << 20)) return false;
    }
    return true;
}

QString DownloadFolder() {
    return gServer->Dir() + QStringLiteral("/downloads");
}

void MorluDownload(benchmark::State& state, bool tls) {
    const QString target = DownloadFolder() + QStringLiteral("/big.bin");
    for (auto _ : state) {
        QFile::remove(target);
        const auto start = std::chrono::steady_clock::now();
        benchpeers::BenchOwner owner;
        std::string why;
        if (!owner.LogIn(gServer->Port(), gServer->User(), gServer->Password(), tls, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        CFileInfoList items;
        auto header = std::make_unique<FileInfoClass>();
        header->SetPathCFString(DownloadFolder());
        header->iSize = 2; // binary
        items.Add(std::move(header));
        auto file = std::make_unique<FileInfoClass>();
        file->InitWithFields("big.bin", static_cast<uint64_t>(gFileBytes), 0, nullptr, nullptr, nullptr,
                             nullptr);
        items.Add(std::move(file));
        if (owner.Run(YNMR_CMD_GET, CommandParameter::Items(&items)) != FtpNoErr ||
            QFileInfo(target).size() != gFileBytes) {
            state.SkipWithError(
                (std::string("the download did not complete: ") + owner.Client().iReply.GetText()).c_str());
            return;
        }
        owner.Client().Disconnect(false);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["progress messages"] = static_cast<double>(owner.ProgressMessages());
    }
    QFile::remove(target);
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void MorluUpload(benchmark::State& state, bool tls) {
    const QString source = gServer->HomeDir() + QStringLiteral("/big.bin");
    const QString target = gServer->HomeDir() + QStringLiteral("/up.bin");
    for (auto _ : state) {
        QFile::remove(target);
        const auto start = std::chrono::steady_clock::now();
        benchpeers::BenchOwner owner;
        std::string why;
        if (!owner.LogIn(gServer->Port(), gServer->User(), gServer->Password(), tls, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        CFileInfoList items;
        auto header = std::make_unique<FileInfoClass>();
        header->iSize = 2; // binary
        items.Add(std::move(header));
        auto file = std::make_unique<FileInfoClass>();
        file->InitWithFields("up.bin", static_cast<uint64_t>(gFileBytes), 0, nullptr, nullptr, nullptr,
                             nullptr);
        file->SetPathCFString(source);
        file->iDisplayName.AssignCFString(QStringLiteral("up.bin"));
        items.Add(std::move(file));
        if (owner.Run(YNMR_CMD_PUT, CommandParameter::Items(&items)) != FtpNoErr ||
            QFileInfo(target).size() != gFileBytes) {
            state.SkipWithError(
                (std::string("the upload did not complete: ") + owner.Client().iReply.GetText()).c_str());
            return;
        }
        owner.Client().Disconnect(false);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["progress messages"] = static_cast<double>(owner.ProgressMessages());
    }
    QFile::remove(target);
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

QStringList CurlArguments(bool tls) {
    const QString port = QString::number(gServer->Port());
    QStringList arguments = {QStringLiteral("-sS"), QStringLiteral("-q"), QStringLiteral("--user"),
                             gServer->User() + QLatin1Char(':') + gServer->Password()};
    if (tls)
        arguments << QStringLiteral("--ssl-reqd") << QStringLiteral("--cacert")
                  << testpeers::TestCertificates::Get().TrustFile() << QStringLiteral("--resolve")
                  << QStringLiteral("localhost:") + port + QStringLiteral(":127.0.0.1");
    return arguments;
}

bool RunCurl(const QStringList& arguments, std::string& why) {
    QProcess curl;
    curl.setProcessChannelMode(QProcess::MergedChannels);
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(600000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        why = "curl failed: " + curl.readAll().toStdString();
        return false;
    }
    return true;
}

void CurlDownload(benchmark::State& state, bool tls) {
    const QString url = QStringLiteral("ftp://localhost:%1/big.bin").arg(gServer->Port());
    const QString target = DownloadFolder() + QStringLiteral("/curl-big.bin");
    for (auto _ : state) {
        QFile::remove(target);
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        if (!RunCurl(CurlArguments(tls) << QStringLiteral("-o") << target << url, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    QFile::remove(target);
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void CurlUpload(benchmark::State& state, bool tls) {
    const QString url = QStringLiteral("ftp://localhost:%1/up-curl.bin").arg(gServer->Port());
    const QString source = gServer->HomeDir() + QStringLiteral("/big.bin");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        if (!RunCurl(CurlArguments(tls) << QStringLiteral("-T") << source << url, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void Register() {
    auto add = [](const char* name, void (*function)(benchmark::State&, bool), bool tls) {
        benchmark::RegisterBenchmark(name, function, tls)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2);
    };
    add("Download/FTP/morlu", MorluDownload, false);
    add("Download/FTP/curl", CurlDownload, false);
    add("Download/FTPS/morlu", MorluDownload, true);
    add("Download/FTPS/curl", CurlDownload, true);
    add("Upload/FTP/morlu", MorluUpload, false);
    add("Upload/FTP/curl", CurlUpload, false);
    add("Upload/FTPS/morlu", MorluUpload, true);
    add("Upload/FTPS/curl", CurlUpload, true);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchpeers::MakeScratch();
    const char* mib = std::getenv("MORLU_BENCH_MIB");
    gFileBytes = qint64(mib ? std::atoi(mib) : 1024) << 20;

    gServer = benchpeers::StartVsftpd([](testpeers::VsftpdServer& server) {
        return server.PutFile(QStringLiteral("big.bin"), QByteArray()) &&
               WriteBigFile(server.HomeDir() + QStringLiteral("/big.bin"), gFileBytes);
    });
    if (!gServer) return 1;
    testpeers::TestCertificates::Get().TrustInThisProcess();
    QDir().mkpath(DownloadFolder());
    // Every contender reads the file from the page cache, the first one included.
    QFile warm(gServer->HomeDir() + QStringLiteral("/big.bin"));
    if (warm.open(QIODevice::ReadOnly))
        while (!warm.read(1 << 20).isEmpty()) {
        }

    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gServer.reset();
    return 0;
}
