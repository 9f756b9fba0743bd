// Whole-file WebDAV transfers from and to lighttpd's mod_webdav on loopback, over HTTP and HTTPS,
// beside curl moving the same file from and to the same server in the same rounds. Ours runs
// through the WebDAV client's download and upload commands as a window drives them: connect, log
// in (an OPTIONS and a PROPFIND of the home folder), the command (GET into a local file, PUT
// streamed from one), disconnect. Each of our runs also reports the peak resident memory of this
// process while it ran (VmHWM, reset before each one): it must stay flat in the file size.
//
// Both sides do the same work inside the clock: a new connection (and TLS handshake) per run,
// the file written to the same local folder (downloads) or into the server's folder (uploads),
// every target removed before the clock. What ours does beyond curl: the log-in's requests, and
// the upload's look at the server's folder for its conflict check; curl is handed the URL and
// sends the file.
//
// Run by hand (root, after the test peers are set up), or all benchmarks with `make bench`:
//     build/bench/WebDavTransferBench
// Settings: MORLU_BENCH_MIB (the file, 1024), MORLU_BENCH_ROUNDS (at least 5), MORLU_BENCH_ONLY
// (tables whose title holds it), MORLU_BENCH_SERVER_CORES and MORLU_BENCH_CLIENT_CORES ("2",
// "4-7"; 2 and 4 by default).
#include "bench/support/BenchOwner.h"
#include "bench/support/InterleavedRounds.h"
#include "bench/support/PeerBench.h"
#include "clients/webdav/WebDav.h"
#include "tests/support/LighttpdServer.h"
#include "tests/support/TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <memory>

namespace {

using testpeers::LighttpdServer;

std::unique_ptr<LighttpdServer> gServers[2]; // plain, TLS
qint64 gFileBytes = 0;
QString gLocal;

QString Remote(bool tls, const QString& name) {
    return gServers[tls]->HomeDir() + QLatin1Char('/') + name;
}

QString Url(bool tls, const QString& name) {
    return QString::fromUtf8(gServers[tls]->Url()) + QLatin1Char('/') + name;
}

QStringList Curl(bool tls) {
    QStringList arguments = {QStringLiteral("-sS"), QStringLiteral("-q"), QStringLiteral("--fail"),
                             QStringLiteral("--user"),
                             LighttpdServer::WebUser() + QLatin1Char(':') + LighttpdServer::WebPassword()};
    if (tls) arguments << QStringLiteral("--cacert") << testpeers::TestCertificates::Get().TrustFile();
    return arguments;
}

// Ours: one session of the command on `items`, from the connect to the disconnect.
benchpeers::Contender Morlu(bool tls, ECommands code, std::function<std::unique_ptr<CFileInfoList>()> items,
                            const QString& target) {
    benchpeers::Contender contender;
    contender.name = "morlu";
    contender.prepare = [target] {
        QFile::remove(target);
        benchpeers::ResetPeakMemory();
    };
    contender.run = [tls, code, items](std::string& why) {
        benchpeers::BenchOwner owner(CThread::Create<WebDav>());
        auto list = items();
        const QByteArray user = LighttpdServer::WebUser().toUtf8();
        const QByteArray password = LighttpdServer::WebPassword().toUtf8();
        if (!owner.Open(CommandParameter::Strings({XString(gServers[tls]->Url().constData())}),
                        CommandParameter::Strings(
                            {XString(user.constData()), XString(password.constData()), XString("")}),
                        why) ||
            !owner.Run(code, CommandParameter::Items(list.get()), "the command", why))
            return false;
        owner.Client().Disconnect(false);
        return true;
    };
    contender.check = [target](std::string& why) { return benchpeers::HasSize(target, gFileBytes, why); };
    contender.figures = [] {
        return std::vector<benchpeers::Figure>{{"peak resident MiB", benchpeers::PeakMemoryMiB()}};
    };
    return contender;
}

benchpeers::Table Download(bool tls) {
    const QString ours = gLocal + QStringLiteral("/down/big.bin");
    const QString curls = gLocal + QStringLiteral("/down-curl.bin");
    benchpeers::Table table = benchpeers::FileTable(
        "Download", tls ? "WebDAV, HTTPS" : "WebDAV, HTTP", gFileBytes,
        "Each run connects (and shakes hands) and logs in; the file goes to the same local folder.");
    table.contenders.push_back(benchpeers::CurlFileContender(Curl(tls) << QStringLiteral("-o") << curls
                                                                       << Url(tls, QStringLiteral("big.bin")),
                                                             curls, gFileBytes));
    table.contenders.push_back(Morlu(
        tls, YNMR_CMD_GET,
        [] {
            return benchpeers::DownloadItems(gLocal + QStringLiteral("/down"), QStringLiteral("big.bin"),
                                             false, std::uint64_t(gFileBytes));
        },
        ours));
    return table;
}

benchpeers::Table Upload(bool tls) {
    const QString source = gLocal + QStringLiteral("/big.bin");
    const QString ours = Remote(tls, QStringLiteral("up-morlu.bin"));
    const QString curls = Remote(tls, QStringLiteral("up-curl.bin"));
    benchpeers::Table table =
        benchpeers::FileTable("Upload", tls ? "WebDAV, HTTPS" : "WebDAV, HTTP", gFileBytes,
                              "Each run connects (and shakes hands) and logs in; the target on the server is "
                              "removed before the clock; "
                              "ours looks for the name on the server for its conflict check, curl does not.");
    table.contenders.push_back(benchpeers::CurlFileContender(
        Curl(tls) << QStringLiteral("-T") << source << Url(tls, QStringLiteral("up-curl.bin")), curls,
        gFileBytes));
    table.contenders.push_back(Morlu(
        tls, YNMR_CMD_PUT,
        [source] { return benchpeers::UploadItems(source, QStringLiteral("up-morlu.bin")); }, ours));
    return table;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchpeers::MakeScratch();
    gFileBytes = benchpeers::BigFileBytes();
    testpeers::TestCertificates::Get().TrustInThisProcess();

    for (const bool tls : {false, true}) {
        auto server = std::make_unique<LighttpdServer>(LighttpdServer::Auth::Basic, tls);
        const bool started = benchpeers::StartServer(*server, "lighttpd", [&] {
            return server->PutFile(QStringLiteral("big.bin"), QByteArray()) &&
                   benchpeers::WriteBigFile(server->HomeDir() + QStringLiteral("/big.bin"), gFileBytes);
        });
        if (!started) return 1;
        gServers[tls] = std::move(server);
    }
    // Both servers share the server's cores: one of them works at a time.
    benchpeers::PinSides(gServers[0]->Pid());
    benchpeers::PinSides(gServers[1]->Pid());
    gLocal = gServers[0]->Dir() + QStringLiteral("/local");
    QDir().mkpath(gLocal + QStringLiteral("/down"));
    if (!QFile::copy(gServers[0]->HomeDir() + QStringLiteral("/big.bin"),
                     gLocal + QStringLiteral("/big.bin"))) {
        std::fprintf(stderr, "cannot copy the file to send\n");
        return 1;
    }
    benchpeers::WarmPageCache({gServers[0]->HomeDir() + QStringLiteral("/big.bin"),
                               gServers[1]->HomeDir() + QStringLiteral("/big.bin"),
                               gLocal + QStringLiteral("/big.bin")});

    std::vector<benchpeers::Table> tables = {Download(false), Download(true), Upload(false), Upload(true)};
    const int status = benchpeers::RunTables(tables);
    gServers[0].reset();
    gServers[1].reset();
    return status;
}
