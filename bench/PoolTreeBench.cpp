// A tree of 2,000 files of 10 KiB (20 folders of 100; over FTPS, where the peers pause after each
// file, 200 in 2) downloaded from vsftpd on loopback through
// the connection pool and the task runner, eight tasks at a time as the transfer queue runs them
// (rows of 25 files, and one file per row), beside `lftp -e "mirror --parallel=8"`,
// `curl --parallel --parallel-max 8` and eight curl processes fetching the same tree in the same
// rounds, over plain FTP and over FTPS.
//
// Every contender connects and logs in inside its clock, and its target folder is emptied before
// it. Ours is handed the names, as the queue hands its rows to the pool once it has listed the
// folders (the queue's own listing is measured by QueueBench); lftp lists every folder; curl's
// glob is handed the names and lists nothing (over FTPS as eight processes only: vsftpd refuses
// the TLS sessions one curl's parallel transfers share between connections).
//
// Run by hand (root, after the test peers are set up), or all benchmarks with `make bench`:
//     build/bench/PoolTreeBench
// Settings: MORLU_BENCH_ROUNDS (at least 5), MORLU_BENCH_ONLY (tables whose title holds it),
// MORLU_BENCH_SERVER_CORES and MORLU_BENCH_CLIENT_CORES (2-5 and 6-9 by default: eight sessions
// at once).
#include "bench/support/BenchQueue.h"
#include "bench/support/InterleavedRounds.h"
#include "bench/support/PeerBench.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

using benchpeers::kTreeFilesPerFolder;

constexpr int kParallel = 8;

std::unique_ptr<testpeers::VsftpdServer> gServer;

QString Scratch(const char* name) {
    return gServer->Dir() + QLatin1Char('/') + QString::fromLatin1(name);
}

bool FillTree(testpeers::VsftpdServer& server) {
    // Eight sessions open data connections faster than a few fixed ports come free again.
    server.SetOption(QStringLiteral("pasv_min_port"), QStringLiteral("0"));
    server.SetOption(QStringLiteral("pasv_max_port"), QStringLiteral("0"));
    return benchpeers::FillTree(server) && benchpeers::FillTree(server, benchpeers::TlsTree());
}

benchpeers::Contender Morlu(bool tls, int filesPerRow) {
    const QString target = Scratch(filesPerRow == 1 ? "morlu-rows1" : "morlu");
    benchpeers::Contender contender;
    contender.name = "morlu pool, rows of " + std::to_string(filesPerRow) + (filesPerRow == 1 ? " file" : " files");
    contender.prepare = [target] { benchpeers::Fresh(target); };
    contender.run = [target, tls, filesPerRow](std::string& why) {
        benchpeers::BenchQueue queue(kParallel);
        queue.iSite.iAddr = XString(("localhost:" + QByteArray::number(gServer->Port())).constData());
        queue.iSite.iUser = XString(gServer->User().toUtf8().constData());
        queue.iSite.iPass = XString(gServer->Password().toUtf8().constData());
        queue.iSite.iProtocol = tls ? 2 : 0;
        queue.AddTreeRows(target, QString(), filesPerRow, benchpeers::TreeFor(tls));
        const int failure = queue.Run();
        if (failure != FtpNoErr) why = "a row failed with " + std::to_string(failure);
        return failure == FtpNoErr;
    };
    contender.check = benchpeers::TreeCheck(target, benchpeers::TreeFor(tls));
    return contender;
}

// `processes` 1: one curl with --parallel over the whole tree. More: that many curl processes at
// once, each fetching its share of the folders over one connection of its own (with FTPS, curl's
// parallel transfers share one TLS session cache, and vsftpd refuses a data connection that
// resumes the session of another control connection).
benchpeers::Contender Curl(bool tls, int processes) {
    const QString target = Scratch(processes == 1 ? "curl" : "curl-processes");
    const benchpeers::TreeShape shape = benchpeers::TreeFor(tls);
    // No more processes than folders: each takes whole folders.
    const int parts = std::min(processes, shape.folders);
    benchpeers::Contender contender;
    contender.name = processes == 1 ? "curl --parallel" : std::to_string(parts) + " curl processes";
    // The processes' common folder is there beforehand: two curls making it at once can fail.
    contender.prepare = [target] {
        benchpeers::Fresh(target);
        QDir().mkpath(target + QStringLiteral("/tree"));
    };
    contender.run = [target, tls, processes, parts, shape](std::string& why) {
        std::vector<std::unique_ptr<QProcess>> running;
        for (int part = 0; part < parts; ++part) {
            const int first = shape.folders * part / parts;
            const int last = shape.folders * (part + 1) / parts - 1;
            QStringList arguments = benchpeers::CurlFtpArguments(*gServer, tls);
            if (processes == 1)
                arguments << QStringLiteral("--parallel") << QStringLiteral("--parallel-max")
                          << QString::number(kParallel);
            arguments << QStringLiteral("--create-dirs") << QStringLiteral("-o")
                      << target + QStringLiteral("/tree/d#1/f#2")
                      << QStringLiteral("ftp://localhost:%1/%2/d[%3-%4]/f[000-%5]")
                             .arg(gServer->Port())
                             .arg(shape.root)
                             .arg(first, 2, 10, QLatin1Char('0'))
                             .arg(last, 2, 10, QLatin1Char('0'))
                             .arg(kTreeFilesPerFolder - 1, 3, 10, QLatin1Char('0'));
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::MergedChannels);
            process->start(QStringLiteral("curl"), arguments);
            running.push_back(std::move(process));
        }
        bool ok = true;
        for (auto& process : running) {
            if (!process->waitForFinished(900000) || process->exitStatus() != QProcess::NormalExit ||
                process->exitCode() != 0) {
                if (ok) why = "curl failed: " + process->readAll().left(600).toStdString();
                ok = false;
            }
        }
        return ok;
    };
    contender.check = benchpeers::TreeCheck(target, shape);
    contender.external = true;
    return contender;
}

benchpeers::Table Tree(bool tls) {
    const benchpeers::TreeShape shape = benchpeers::TreeFor(tls);
    const QString lftp = Scratch("lftp");
    benchpeers::Table table;
    table.title = "Download of " + std::to_string(shape.Files()) + " files of 10 KiB in " +
                  std::to_string(shape.folders) + " folders over 8 " + (tls ? "FTPS" : "FTP") + " connections";
    table.note = "Ours is handed the names in rows, lftp lists each folder, curl's glob is handed the names.";
    // Over FTPS curl's parallel transfers resume one TLS session on the data connections of
    // several control connections, which vsftpd refuses: there it runs as separate processes only.
    if (tls) table.note += " curl --parallel is left out: vsftpd refuses its shared TLS sessions.";
    table.contenders.push_back(benchpeers::ProgramContender(
        "lftp mirror --parallel=8", QStringLiteral("lftp"),
        benchpeers::LftpArguments(*gServer, tls,
                                  QStringLiteral("mirror --parallel=%1 %2 %3/tree; quit").arg(kParallel).arg(shape.root, lftp)),
        [lftp] { benchpeers::Fresh(lftp); }, benchpeers::TreeCheck(lftp, shape)));
    if (!tls) table.contenders.push_back(Curl(tls, 1));
    table.contenders.push_back(Curl(tls, kParallel));
    table.contenders.push_back(Morlu(tls, 25));
    table.contenders.push_back(Morlu(tls, 1));
    table.bytes = shape.Bytes();
    table.unit = "files/s";
    table.units = shape.Files();
    return table;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchpeers::MakeScratch();
    // Eight sessions at once: the server's share four cores, ours and the tools' four others.
    gServer = benchpeers::StartVsftpd(FillTree, {2, 4}, {6, 4});
    if (!gServer) return 1;
    testpeers::TestCertificates::Get().TrustInThisProcess();
    std::vector<benchpeers::Table> tables = {Tree(false), Tree(true)};
    const int status = benchpeers::RunTables(tables);
    gServer.reset();
    return status;
}
