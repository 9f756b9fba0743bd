// Whole-file transfers from and to vsftpd on loopback, over plain FTP and over FTPS with PROT P,
// beside curl moving the same file from and to the same server in the same rounds. Ours runs
// through the client's download and upload commands as a window drives them, with an owner on
// the main thread that takes their messages: connect, log in, the command (the pre-checks, RETR
// into a local file or STOR from one, the completion reply), disconnect.
//
// Both sides do the same work inside the clock: a new connection and log-in per run, the file
// written to the same local folder (downloads) or into the server's home (uploads), every
// target removed before the clock. What ours does beyond curl: the download's pre-check (the
// size and date of the local target), and the upload's listing of the server's folder for its
// conflict check; curl is handed the name and sends it.
//
// Run by hand (root, after the test peers are set up), or all benchmarks with `make bench`:
//     build/bench/FtpTransferBench
// Settings: MORLU_BENCH_MIB (the file, 1024), MORLU_BENCH_ROUNDS (at least 5), MORLU_BENCH_ONLY
// (tables whose title holds it), MORLU_BENCH_SERVER_CORES and MORLU_BENCH_CLIENT_CORES ("2",
// "4-7"; 2 and 4 by default: TLS figures wander unpinned).
#include "bench/support/BenchOwner.h"
#include "bench/support/InterleavedRounds.h"
#include "bench/support/PeerBench.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <memory>

namespace {

using benchpeers::Contender;

std::unique_ptr<testpeers::VsftpdServer> gServer;
qint64 gFileBytes = 0;

QString DownloadFolder() {
    return gServer->Dir() + QStringLiteral("/downloads");
}
QString Home(const QString& name) {
    return gServer->HomeDir() + QLatin1Char('/') + name;
}

QStringList Curl(bool tls) {
    QStringList arguments = benchpeers::CurlFtpArguments(*gServer, tls);
    if (tls)
        arguments << QStringLiteral("--resolve")
                  << QStringLiteral("localhost:%1:127.0.0.1").arg(gServer->Port());
    return arguments;
}

QString Url(const QString& name) {
    return QStringLiteral("ftp://localhost:%1/%2").arg(gServer->Port()).arg(name);
}

// Ours: one session of the command on `items`, from the log-in to the disconnect.
Contender Morlu(bool tls, ECommands code, std::function<std::unique_ptr<CFileInfoList>()> items,
                const QString& target) {
    Contender contender;
    contender.name = "morlu";
    contender.prepare = [target] { QFile::remove(target); };
    contender.run = [tls, code, items](std::string& why) {
        benchpeers::BenchOwner owner;
        auto list = items();
        return owner.RunOnServer(*gServer, tls, code, *list, why);
    };
    contender.check = [target](std::string& why) { return benchpeers::HasSize(target, gFileBytes, why); };
    return contender;
}

benchpeers::Table Download(bool tls) {
    const QString ours = DownloadFolder() + QStringLiteral("/big.bin");
    const QString curls = DownloadFolder() + QStringLiteral("/curl-big.bin");
    benchpeers::Table table =
        benchpeers::FileTable("Download", tls ? "FTPS" : "FTP", gFileBytes,
                              "Each run connects and logs in; the file goes to the same local folder.");
    table.contenders.push_back(benchpeers::CurlFileContender(
        Curl(tls) << QStringLiteral("-o") << curls << Url(QStringLiteral("big.bin")), curls, gFileBytes));
    table.contenders.push_back(Morlu(
        tls, YNMR_CMD_GET,
        [] {
            return benchpeers::DownloadItems(DownloadFolder(), QStringLiteral("big.bin"), false,
                                             std::uint64_t(gFileBytes));
        },
        ours));
    return table;
}

benchpeers::Table Upload(bool tls) {
    const QString source = Home(QStringLiteral("big.bin"));
    const QString ours = Home(QStringLiteral("up.bin"));
    const QString curls = Home(QStringLiteral("up-curl.bin"));
    benchpeers::Table table = benchpeers::FileTable(
        "Upload", tls ? "FTPS" : "FTP", gFileBytes,
        "Each run connects and logs in; the target on the server is removed before the clock; "
        "ours lists the folder for its conflict check, curl does not.");
    table.contenders.push_back(benchpeers::CurlFileContender(Curl(tls) << QStringLiteral("-T") << source
                                                                       << Url(QStringLiteral("up-curl.bin")),
                                                             curls, gFileBytes));
    table.contenders.push_back(Morlu(
        tls, YNMR_CMD_PUT, [source] { return benchpeers::UploadItems(source, QStringLiteral("up.bin")); },
        ours));
    return table;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchpeers::MakeScratch();
    gFileBytes = benchpeers::BigFileBytes();
    gServer = benchpeers::StartVsftpd([](testpeers::VsftpdServer& server) {
        return server.PutFile(QStringLiteral("big.bin"), QByteArray()) &&
               benchpeers::WriteBigFile(server.HomeDir() + QStringLiteral("/big.bin"), gFileBytes);
    });
    if (!gServer) return 1;
    testpeers::TestCertificates::Get().TrustInThisProcess();
    QDir().mkpath(DownloadFolder());
    benchpeers::WarmPageCache({Home(QStringLiteral("big.bin"))});

    std::vector<benchpeers::Table> tables = {Download(false), Download(true), Upload(false), Upload(true)};
    const int status = benchpeers::RunTables(tables);
    gServer.reset();
    return status;
}
