// Whole-file transfers to and from s3rver on loopback, beside curl moving the same file from and
// to the same server in the same rounds. Ours runs through the S3 client's download and upload
// commands as a window drives them: connect, log in, into the bucket, the command (libs3's
// requests run by the client's pump: GET into a local file, PUT from one), disconnect.
//
// Both sides do the same work inside the clock: a new connection per run, the file written to
// the same local folder (downloads) or under a new key of the same bucket (uploads), every
// target removed before the clock. What ours does beyond curl: it signs its requests (s3rver
// takes unsigned ones too, so curl needs no keys), logs in with a request, and looks for the
// key before an upload for its conflict check; curl is handed the URL.
//
// Run by hand after the test peers are set up, or all benchmarks with `make bench`:
//     build/bench/S3TransferBench
// Settings: MORLU_BENCH_MIB (the file, 1024), MORLU_BENCH_ROUNDS (at least 5), MORLU_BENCH_ONLY
// (tables whose title holds it), MORLU_BENCH_SERVER_CORES and MORLU_BENCH_CLIENT_CORES ("2",
// "4-7"; 2 and 4 by default).
#include "bench/support/BenchOwner.h"
#include "bench/support/InterleavedRounds.h"
#include "bench/support/PeerBench.h"
#include "clients/s3/CAmazonS3.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <memory>

namespace {

using testpeers::S3rverServer;

std::unique_ptr<S3rverServer> gServer;
qint64 gFileBytes = 0;
QString gLocal;

QString Url(const QString& key) {
    return QString::fromUtf8(gServer->Address()) + QStringLiteral("/bench/") + key;
}

// Ours: a session that opens the bucket, runs the command if there is one, and disconnects.
bool Session(const std::function<std::unique_ptr<CFileInfoList>()>& items, ECommands code, std::string& why) {
    benchpeers::BenchOwner owner(CThread::Create<CAmazonS3>());
    if (!owner.Open(CommandParameter::Strings({XString(gServer->Address().constData()), XString("")}),
                    CommandParameter::Strings({XString(S3rverServer::AccessKey().constData()),
                                               XString(S3rverServer::SecretKey().constData()), XString("")}),
                    why) ||
        !owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("/bench")), "into the bucket", why))
        return false;
    if (items) {
        auto list = items();
        if (!owner.Run(code, CommandParameter::Items(list.get()), "the command", why)) return false;
    }
    owner.Client().Disconnect(false);
    return true;
}

// Removes the key from the bucket (s3rver takes an unsigned request).
void RemoveKey(const QString& key) {
    std::string why;
    benchpeers::RunProgram(QStringLiteral("curl"),
                           {QStringLiteral("-sS"), QStringLiteral("-X"), QStringLiteral("DELETE"), Url(key)},
                           why);
}

// Whether the bucket holds the key with the file's size (s3rver may write the object's record
// just after its answer: a few looks).
bool HasKey(const QString& key, std::string& why) {
    for (int look = 0; look < 20; ++look) {
        if (look > 0) QThread::msleep(100);
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sSfI"), Url(key)});
        if (!curl.waitForFinished(60000) || curl.exitCode() != 0) continue;
        for (const QByteArray& line : curl.readAll().split('\n'))
            if (line.toLower().startsWith("content-length:") &&
                line.mid(15).trimmed().toLongLong() == gFileBytes)
                return true;
    }
    why = "the bucket has no key " + key.toStdString() + " of the file's size";
    return false;
}

benchpeers::Table Download() {
    const QString ours = gLocal + QStringLiteral("/down/big.bin");
    const QString curls = gLocal + QStringLiteral("/down-curl.bin");
    benchpeers::Table table = benchpeers::FileTable(
        "Download", "S3", gFileBytes,
        "Each run connects; the file goes to the same local folder; ours signs its requests and logs in.");
    table.contenders.push_back(benchpeers::CurlFileContender(
        {QStringLiteral("-sSf"), QStringLiteral("-o"), curls, Url(QStringLiteral("big.bin"))}, curls,
        gFileBytes));
    benchpeers::Contender morlu;
    morlu.name = "morlu";
    morlu.prepare = [ours] { QFile::remove(ours); };
    morlu.run = [](std::string& why) {
        return Session(
            [] {
                return benchpeers::DownloadItems(gLocal + QStringLiteral("/down"), QStringLiteral("big.bin"),
                                                 false, std::uint64_t(gFileBytes));
            },
            YNMR_CMD_GET, why);
    };
    morlu.check = [ours](std::string& why) { return benchpeers::HasSize(ours, gFileBytes, why); };
    table.contenders.push_back(std::move(morlu));
    return table;
}

benchpeers::Table Upload() {
    const QString source = gLocal + QStringLiteral("/big.bin");
    benchpeers::Table table = benchpeers::FileTable(
        "Upload", "S3", gFileBytes,
        "Each run connects; the key is removed before the clock; ours signs its requests, logs in and "
        "looks for the key for its conflict check.");
    table.contenders.push_back(benchpeers::ProgramContender(
        "curl", QStringLiteral("curl"),
        {QStringLiteral("-sSf"), QStringLiteral("-T"), source, Url(QStringLiteral("up-curl.bin"))},
        [] { RemoveKey(QStringLiteral("up-curl.bin")); },
        [](std::string& why) { return HasKey(QStringLiteral("up-curl.bin"), why); }));
    benchpeers::Contender morlu;
    morlu.name = "morlu";
    morlu.prepare = [] { RemoveKey(QStringLiteral("up-morlu.bin")); };
    morlu.run = [source](std::string& why) {
        return Session([source] { return benchpeers::UploadItems(source, QStringLiteral("up-morlu.bin")); },
                       YNMR_CMD_PUT, why);
    };
    morlu.check = [](std::string& why) { return HasKey(QStringLiteral("up-morlu.bin"), why); };
    table.contenders.push_back(std::move(morlu));
    return table;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchpeers::MakeScratch();
    gFileBytes = benchpeers::BigFileBytes();

    gServer = std::make_unique<S3rverServer>();
    if (!benchpeers::StartServer(*gServer, "s3rver")) return 1;
    benchpeers::PinSides(gServer->Pid());
    gLocal = testutil::ScratchDir() + QStringLiteral("/local");
    QDir().mkpath(gLocal + QStringLiteral("/down"));
    const QString source = gLocal + QStringLiteral("/big.bin");
    std::string why;
    // The bucket, and the object every download fetches.
    if (!benchpeers::WriteBigFile(source, gFileBytes) ||
        !benchpeers::RunProgram(QStringLiteral("curl"),
                                {QStringLiteral("-sSf"), QStringLiteral("-X"), QStringLiteral("PUT"),
                                 QString::fromUtf8(gServer->Address()) + QStringLiteral("/bench")},
                                why) ||
        !benchpeers::RunProgram(
            QStringLiteral("curl"),
            {QStringLiteral("-sSf"), QStringLiteral("-T"), source, Url(QStringLiteral("big.bin"))}, why)) {
        std::fprintf(stderr, "cannot prepare the bucket: %s\n", why.c_str());
        return 1;
    }
    benchpeers::WarmPageCache({source});

    std::vector<benchpeers::Table> tables = {Download(), Upload()};
    const int status = benchpeers::RunTables(tables);
    gServer.reset();
    return status;
}
