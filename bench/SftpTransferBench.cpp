// Whole SFTP transfers from and to OpenSSH's sshd on loopback through the SFTP client, driven as a
// window drives it (connect, log in, the download or upload command), beside OpenSSH's own sftp
// program in the same run:
//   - a 1 GiB file down and up: sftp with its default cipher, and sftp -c aes128-gcm@openssh.com
//     (the cipher our client prefers), so that the protocol layer's own gain shows;
//   - a tree of 2,000 files of 10 KiB down and up over one connection, beside sftp with a batch
//     file over one connection; the transfer queue's pool moves the tree down too, on the number
//     of connections its row names.
// Rounds are interleaved (each contender once per round, in an order drawn per round), every
// target is made alike before the clock starts, and connecting and logging in are inside the
// clock for every contender. Each table gives the medians, the client's CPU time per MiB, and
// ours against each sftp run as the median of the per-round ratios with their lowest and highest.
// What sftp does not: ours lists the folder it runs in before each command, as a window has.
//
// Run by hand (root, after the test peers are set up), or all benchmarks with `make bench`:
//     build/bench/SftpTransferBench
// Settings: MORLU_BENCH_MIB (the big file, 1024), MORLU_BENCH_ROUNDS (at least 5),
// MORLU_BENCH_SERVER_CORES and MORLU_BENCH_CLIENT_CORES ("2" or "2-3"; the server's sessions and
// this process with the programs it starts are pinned there), MORLU_BENCH_POOL (4 connections),
// MORLU_BENCH_ONLY (only the tables whose title holds this text, "Download" for instance).
// Our client logs in with the password, sftp with a key (batch mode takes no password).
#include "bench/support/BenchOwner.h"
#include "bench/support/BenchQueue.h"
#include "bench/support/InterleavedRounds.h"
#include "bench/support/PeerBench.h"
#include "clients/sftp/SCFtpClient.h"
#include "clients/sftp/SshKnownHosts.h"
#include "engine/pool/NClient.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using testpeers::SshdServer;

std::unique_ptr<SshdServer> gServer;
qint64 gFileBytes = 0;
QString gScratch;

QString Key() {
    return gScratch + QStringLiteral("/client_key");
}
QString Local(const QString& name) {
    return gScratch + QStringLiteral("/local/") + name;
}
QString Remote(const QString& name) {
    return gServer->HomeDir() + QLatin1Char('/') + name;
}

// Our client, from connecting to disconnecting: the command with `items` in `folder` (the remote one).
bool Morlu(ECommands code, const QString& folder, CFileInfoList& items, std::string& why) {
    benchpeers::BenchOwner owner(CThread::Create<SCFtpClient>());
    if (!owner.LogIn(gServer->Port(), gServer->User(), gServer->Password(), false, why)) return false;
    const QByteArray path = folder.toUtf8();
    if (owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString(path.constData()))) != FtpNoErr ||
        owner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))) != FtpNoErr) {
        why = std::string("the folder failed: ") + owner.Client().iReply.GetText();
        return false;
    }
    if (owner.Run(code, CommandParameter::Items(&items)) != FtpNoErr) {
        why = std::string("the command failed: ") + owner.Client().iReply.GetText();
        return false;
    }
    owner.Client().Disconnect(false);
    return true;
}

// OpenSSH's sftp in batch mode over one connection, with its own ssh, the key and the server's
// known key; `cipher` empty for its default.
bool OpenSsh(const QStringList& commands, const QString& cipher, std::string& why) {
    const QString batch = gScratch + QStringLiteral("/batch");
    QFile file(batch);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(commands.join(QLatin1Char('\n')).toUtf8() + '\n');
    file.close();
    const QString root = SshdServer::Root();
    QStringList arguments = {QStringLiteral("-q"),
                             QStringLiteral("-b"),
                             batch,
                             QStringLiteral("-S"),
                             root + QStringLiteral("/usr/bin/ssh"),
                             QStringLiteral("-F"),
                             QStringLiteral("/dev/null"),
                             QStringLiteral("-i"),
                             Key(),
                             QStringLiteral("-P"),
                             QString::number(gServer->Port()),
                             QStringLiteral("-o"),
                             QStringLiteral("UserKnownHostsFile=") + gScratch +
                                 QStringLiteral("/ssh_known_hosts"),
                             QStringLiteral("-o"),
                             QStringLiteral("StrictHostKeyChecking=yes"),
                             QStringLiteral("-o"),
                             QStringLiteral("BatchMode=yes"),
                             QStringLiteral("-o"),
                             QStringLiteral("IdentitiesOnly=yes")};
    if (!cipher.isEmpty()) arguments << QStringLiteral("-c") << cipher;
    arguments << gServer->User() + QStringLiteral("@127.0.0.1");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), root +
                                                              QStringLiteral("/usr/lib/x86_64-linux-gnu:") +
                                                              root + QStringLiteral("/lib/x86_64-linux-gnu"));
    return benchpeers::RunProgram(root + QStringLiteral("/usr/bin/sftp"), arguments, why, 900000,
                                  &environment);
}

using benchpeers::DownloadItems;
using benchpeers::HasSize;
using benchpeers::HasTree;
using benchpeers::UploadItems;

const QString kGcm = QStringLiteral("aes128-gcm@openssh.com");

// sftp moving the big file one way: `get` from the server to the local file, or `put` the other way.
benchpeers::Contender OpenSshBig(const char* name, bool download, const QString& file,
                                 const QString& cipher) {
    const QString target = download ? Local(file) : Remote(file);
    const QString command = download
                                ? QStringLiteral("get %1 %2").arg(Remote(QStringLiteral("big.bin")), target)
                                : QStringLiteral("put %1 %2").arg(Local(QStringLiteral("big.bin")), target);
    return {name, [target] { QFile::remove(target); },
            [command, cipher](std::string& why) { return OpenSsh({command}, cipher, why); },
            [target](std::string& why) { return HasSize(target, gFileBytes, why); }, true, false, {}};
}

std::vector<benchpeers::Contender> BigDownload() {
    const QString target = Local(QStringLiteral("down/big.bin"));
    return {OpenSshBig("sftp (default cipher)", true, QStringLiteral("down-sftp.bin"), QString()),
            OpenSshBig("sftp -c aes128-gcm", true, QStringLiteral("down-gcm.bin"), kGcm),
            {"morlu",
             [target] {
                 QDir().mkpath(QFileInfo(target).absolutePath());
                 QFile::remove(target);
             },
             [target](std::string& why) {
                 auto items = DownloadItems(QFileInfo(target).absolutePath(), QStringLiteral("big.bin"), false,
                                    std::uint64_t(gFileBytes));
                 return Morlu(YNMR_CMD_GET, gServer->HomeDir(), *items, why);
             },
             [target](std::string& why) { return HasSize(target, gFileBytes, why); }, false, false, {}}};
}

std::vector<benchpeers::Contender> BigUpload() {
    const QString target = Remote(QStringLiteral("up/big.bin"));
    return {OpenSshBig("sftp (default cipher)", false, QStringLiteral("up-sftp.bin"), QString()),
            OpenSshBig("sftp -c aes128-gcm", false, QStringLiteral("up-gcm.bin"), kGcm),
            {"morlu", [target] { QFile::remove(target); },
             [](std::string& why) {
                 auto items = UploadItems(Local(QStringLiteral("big.bin")));
                 return Morlu(YNMR_CMD_PUT, Remote(QStringLiteral("up")), *items, why);
             },
             [target](std::string& why) { return HasSize(target, gFileBytes, why); }, false, false, {}}};
}

std::vector<benchpeers::Contender> TreeDownload(int poolConnections, int* connectionsUsed) {
    const QString sftpTarget = gScratch + QStringLiteral("/tree-sftp");
    const QString morluTarget = gScratch + QStringLiteral("/tree-morlu");
    const QString poolTarget = gScratch + QStringLiteral("/tree-pool");
    return {
        {"sftp get -r (1 connection)", [=] { benchpeers::Fresh(sftpTarget); },
         [=](std::string& why) {
             return OpenSsh({QStringLiteral("get -r %1 %2").arg(Remote(QStringLiteral("tree")), sftpTarget)},
                            QString(), why);
         },
         [=](std::string& why) { return HasTree(sftpTarget, why); }, true, false, {}},
        {"morlu (1 connection)", [=] { benchpeers::Fresh(morluTarget); },
         [=](std::string& why) {
             auto items = DownloadItems(morluTarget, QStringLiteral("tree"), true, 0);
             return Morlu(YNMR_CMD_GET, gServer->HomeDir(), *items, why);
         },
         [=](std::string& why) { return HasTree(morluTarget + QStringLiteral("/tree"), why); }, false, false, {}},
        {"morlu pool (" + std::to_string(poolConnections) + " connections)",
         [=] { benchpeers::Fresh(poolTarget); },
         [=](std::string& why) {
             benchpeers::BenchQueue queue(poolConnections);
             queue.iSite.iAddr = XString(("127.0.0.1:" + QByteArray::number(gServer->Port())).constData());
             queue.iSite.iUser = XString(gServer->User().toUtf8().constData());
             queue.iSite.iPass = XString(gServer->Password().toUtf8().constData());
             queue.iSite.iProtocol = 1;
             queue.AddTreeRows(poolTarget, gServer->HomeDir(), 25);
             const int failure = queue.Run();
             *connectionsUsed = queue.ConnectionsMade();
             if (failure != FtpNoErr) why = "a row failed with " + std::to_string(failure);
             return failure == FtpNoErr;
         },
         [=](std::string& why) { return HasTree(poolTarget + QStringLiteral("/tree"), why); }, false, false, {}}};
}

std::vector<benchpeers::Contender> TreeUpload() {
    const QString source = gScratch + QStringLiteral("/tree-source");
    return {
        {"sftp put -r (1 connection)",
         [] { QDir(Remote(QStringLiteral("tree-up-sftp"))).removeRecursively(); },
         [=](std::string& why) {
             return OpenSsh(
                 {QStringLiteral("put -r %1/tree %2").arg(source, Remote(QStringLiteral("tree-up-sftp")))},
                 QString(), why);
         },
         [](std::string& why) { return HasTree(Remote(QStringLiteral("tree-up-sftp")), why); }, true, false, {}},
        {"morlu (1 connection)",
         [] {
             QDir(Remote(QStringLiteral("tree-up-morlu"))).removeRecursively();
             gServer->MakeFolder(QStringLiteral("tree-up-morlu"));
         },
         [=](std::string& why) {
             auto items = UploadItems(source + QStringLiteral("/tree"));
             return Morlu(YNMR_CMD_PUT, Remote(QStringLiteral("tree-up-morlu")), *items, why);
         },
         [](std::string& why) { return HasTree(Remote(QStringLiteral("tree-up-morlu")), why); }, false, false, {}}};
}

bool Prepare() {
    gScratch = testutil::ScratchDir();
    // Our known-hosts file goes to the benchmark's own data folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(gScratch + QStringLiteral("/data")));
    QDir().mkpath(gScratch + QStringLiteral("/local"));
    QString error;
    if (!SshdServer::MakeKey(QStringLiteral("ed25519"), Key(), &error)) {
        std::fprintf(stderr, "no client key: %s\n", qPrintable(error));
        return false;
    }
    QFile publicKey(Key() + QStringLiteral(".pub"));
    if (!publicKey.open(QIODevice::ReadOnly)) return false;
    gServer = std::make_unique<SshdServer>();
    gServer->AuthorizeKey(publicKey.readAll());
    const bool started = benchpeers::StartServer(*gServer, "sshd", [] {
        return gServer->PutFile(QStringLiteral("big.bin"), QByteArray()) &&
               gServer->MakeFolder(QStringLiteral("up")) &&
               benchpeers::WriteBigFile(gServer->HomeDir() + QStringLiteral("/big.bin"), gFileBytes) &&
               benchpeers::WriteBigFile(Local(QStringLiteral("big.bin")), gFileBytes) &&
               benchpeers::FillTree(*gServer);
    });
    if (!started) return false;
    // A local copy of the tree for the uploads.
    QDirIterator it(Remote(QStringLiteral("tree")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to =
            gScratch + QStringLiteral("/tree-source/tree") + from.mid(Remote(QStringLiteral("tree")).size());
        QDir().mkpath(QFileInfo(to).absolutePath());
        if (!QFile::copy(from, to)) return false;
    }
    // Sessions are forked from the listener and inherit its cores; the programs inherit ours.
    benchpeers::PinSides(gServer->Pid());

    // Every contender knows the server's keys beforehand.
    const QByteArray entry = "[127.0.0.1]:" + QByteArray::number(gServer->Port()) + ' ';
    QByteArray known;
    for (const QString& type : {QStringLiteral("ecdsa"), QStringLiteral("ed25519")})
        known += entry + gServer->HostKey(type).split(' ').mid(0, 2).join(' ') + '\n';
    for (const QString& path : {SshKnownHosts::FilePath(), gScratch + QStringLiteral("/ssh_known_hosts")}) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(known);
    }
    benchpeers::WarmPageCache(
        {gServer->HomeDir() + QStringLiteral("/big.bin"), Local(QStringLiteral("big.bin"))});
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchpeers::MakeScratch();
    gFileBytes = benchpeers::BigFileBytes();
    if (!Prepare()) return 1;
    // The pool makes SFTP clients as the program does.
    NClient::SetProtocolMaker(
        1, [](const CServerInfo&) { return CThreadPtr<CFtpClient>(CThread::Create<SCFtpClient>()); });
    const char* pool = std::getenv("MORLU_BENCH_POOL");
    const int poolConnections = pool ? std::max(1, std::atoi(pool)) : 4;
    const double mib = double(gFileBytes) / (1 << 20);
    const double treeBytes = double(benchpeers::kTreeFiles) * benchpeers::kTreeFileBytes;
    int connectionsUsed = 0;
    const std::string keys = "Ours logs in with the password, sftp with a key; each run connects.";
    std::vector<benchpeers::Table> tables;
    tables.push_back({"Download of a " + std::to_string(int(mib)) + " MiB file over SFTP", keys, BigDownload(),
                      double(gFileBytes), "MiB/s", mib});
    tables.push_back({"Upload of a " + std::to_string(int(mib)) + " MiB file over SFTP", keys, BigUpload(),
                      double(gFileBytes), "MiB/s", mib});
    tables.push_back({"Download of 2,000 files of 10 KiB over SFTP",
                      keys + " The pool is handed the names in rows; sftp and ours over one connection list "
                             "each folder.",
                      TreeDownload(poolConnections, &connectionsUsed), treeBytes, "files/s",
                      double(benchpeers::kTreeFiles)});
    tables.push_back({"Upload of 2,000 files of 10 KiB over SFTP", keys, TreeUpload(), treeBytes, "files/s",
                      double(benchpeers::kTreeFiles)});
    const int status = benchpeers::RunTables(tables);
    if (connectionsUsed > 0) std::printf("\nThe pool used %d connections at most.\n", connectionsUsed);
    gServer.reset();
    return status;
}
