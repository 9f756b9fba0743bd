// A tree of 2,000 files of 10 KiB (20 folders of 100; 200 in 2 over FTPS, where the peers pause
// after each file) downloaded from vsftpd on loopback over one connection, beside lftp's mirror
// and a curl glob fetching the same tree into the same kind of local folder in the same rounds.
// Ours runs the client's download command on the one folder item as a window hands it over, from the tree's
// parent: the pre-check, the size count, the walk with a listing per folder, a RETR per file.
//
// Each run connects and logs in, and its target folder is emptied before the clock. lftp lists
// every folder as ours does; curl's glob is handed every name and lists nothing (it does less
// work than ours). Over FTPS curl waits about 200 ms after each file and is left out.
//
// Run by hand (root, after the test peers are set up), or all benchmarks with `make bench`:
//     build/bench/FtpManyFilesBench
// Settings: MORLU_BENCH_ROUNDS (at least 5), MORLU_BENCH_ONLY (tables whose title holds it),
// MORLU_BENCH_SERVER_CORES and MORLU_BENCH_CLIENT_CORES ("2", "4-7"; 2 and 4 by default).
#include "bench/support/BenchOwner.h"
#include "bench/support/InterleavedRounds.h"
#include "bench/support/PeerBench.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdServer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <memory>

namespace {

std::unique_ptr<testpeers::VsftpdServer> gServer;

QString Scratch(const char* name) {
    return gServer->Dir() + QLatin1Char('/') + QString::fromLatin1(name);
}

benchpeers::Table Tree(bool tls) {
    const benchpeers::TreeShape shape = benchpeers::TreeFor(tls);
    const QString lftp = Scratch("lftp");
    const QString curl = Scratch("curl");
    const QString ours = Scratch("morlu");
    benchpeers::Table table;
    table.title = "Download of " + std::to_string(shape.Files()) + " files of 10 KiB in " +
                  std::to_string(shape.folders) + " folders over one " + (tls ? "FTPS" : "FTP") +
                  " connection";
    table.note = "lftp lists each folder as ours does; curl's glob is handed the names and lists nothing.";
    if (tls)
        table.note = "lftp lists each folder as ours does. curl is left out: over FTPS it waits about 200 ms "
                     "after each file here (40 s a run).";
    const QString root = shape.root;
    // mirror fetches one file at a time over the one connection unless told otherwise.
    table.contenders.push_back(benchpeers::ProgramContender(
        "lftp mirror", QStringLiteral("lftp"),
        benchpeers::LftpArguments(*gServer, tls, QStringLiteral("mirror %1 %2/tree; quit").arg(root, lftp)),
        [lftp] { benchpeers::Fresh(lftp); }, benchpeers::TreeCheck(lftp, shape)));
    // One curl, one connection: the URLs of a glob reuse it.
    if (!tls)
        table.contenders.push_back(benchpeers::ProgramContender(
            "curl glob", QStringLiteral("curl"),
            benchpeers::CurlFtpArguments(*gServer, tls)
                << QStringLiteral("--create-dirs") << QStringLiteral("-o")
                << curl + QStringLiteral("/tree/d#1/f#2")
                << QStringLiteral("ftp://localhost:%1/%2/d[00-%3]/f[000-%4]")
                       .arg(gServer->Port())
                       .arg(root)
                       .arg(shape.folders - 1, 2, 10, QLatin1Char('0'))
                       .arg(benchpeers::kTreeFilesPerFolder - 1, 3, 10, QLatin1Char('0')),
            [curl] { benchpeers::Fresh(curl); }, benchpeers::TreeCheck(curl, shape)));
    benchpeers::Contender morlu;
    morlu.name = "morlu";
    morlu.prepare = [ours] { benchpeers::Fresh(ours); };
    // From the tree's parent, as a window shows it before a download from it.
    const QByteArray parent = QFileInfo(root).path().toUtf8();
    morlu.run = [ours, tls, parent](std::string& why) {
        benchpeers::BenchOwner owner;
        auto items = benchpeers::DownloadItems(ours, QStringLiteral("tree"), true, 0);
        if (!owner.LogIn(gServer->Port(), gServer->User(), gServer->Password(), tls, why) ||
            (parent != "." && !owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString(parent.constData())),
                                         "into the folder", why)) ||
            !owner.Run(YNMR_CMD_GET, CommandParameter::Items(items.get()), "the download", why))
            return false;
        owner.Client().Disconnect(false);
        return true;
    };
    morlu.check = benchpeers::TreeCheck(ours, shape);
    table.contenders.push_back(std::move(morlu));
    table.bytes = shape.Bytes();
    table.unit = "files/s";
    table.units = shape.Files();
    return table;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchpeers::MakeScratch();
    gServer = benchpeers::StartVsftpd([](testpeers::VsftpdServer& server) {
        return benchpeers::FillTree(server) && benchpeers::FillTree(server, benchpeers::TlsTree());
    });
    if (!gServer) return 1;
    testpeers::TestCertificates::Get().TrustInThisProcess();
    std::vector<benchpeers::Table> tables = {Tree(false), Tree(true)};
    const int status = benchpeers::RunTables(tables);
    gServer.reset();
    return status;
}
