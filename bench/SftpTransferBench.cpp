// Whole-file SFTP transfers from and to OpenSSH's sshd on loopback through the SFTP client
// (RetrieveFile into a local file, StoreFile from one), beside OpenSSH's own sftp program and
// curl (built on the same libssh2) moving the same file from the same server in the same run.
//
// Run by hand (root, after `make test` has unpacked OpenSSH and made the test account):
//     build/bench/SftpTransferBench [--benchmark_repetitions=3]
// The file is 1 GiB unless MORLU_BENCH_MIB says otherwise. The server, this process and the
// other programs are pinned to fixed cores.
#include "bench/support/PeerBench.h"
#include "clients/sftp/SCFtpClient.h"
#include "clients/sftp/SshKnownHosts.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TestUtil.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

using testpeers::SshdServer;

std::unique_ptr<SshdServer> gServer;
qint64 gFileBytes = 0;
QString gScratch;

// The client with its worker's work done on the caller's thread.
class BenchSftp : public SCFtpClient {};

QString Key() {
    return gScratch + QStringLiteral("/client_key");
}
QString LocalFile(const char* name) {
    return gScratch + QStringLiteral("/local/") + QLatin1String(name);
}
QString Remote(const char* name) {
    return gServer->HomeDir() + QLatin1Char('/') + QLatin1String(name);
}

bool LogIn(BenchSftp& client, std::string& why) {
    client.iCmdPath = XString(QByteArray("127.0.0.1:" + QByteArray::number(gServer->Port())).constData());
    if (!client.Connect(-1)) {
        why = "connect: " + std::to_string(client.iLastError) + " " + client.iReply.GetText();
        return false;
    }
    client.iCmdPath = XString(gServer->User().toUtf8().constData());
    client.iCmdArg2 = XString(gServer->Password().toUtf8().constData());
    if (!client.Login()) {
        why = "log-in: " + std::to_string(client.iLastError) + " " + client.iReply.GetText();
        return false;
    }
    return true;
}

void MorluDownload(benchmark::State& state) {
    for (auto _ : state) {
        QFile::remove(LocalFile("down.bin"));
        const auto start = std::chrono::steady_clock::now();
        auto client = CThread::Create<BenchSftp>();
        std::string why;
        if (!LogIn(*client, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        client->iQuietTransfer = true;
        const XString remote(Remote("big.bin").toUtf8().constData());
        if (!client->RetrieveFile(remote, QStringLiteral("down.bin"), gScratch + QStringLiteral("/local"),
                                  XString(), static_cast<std::uint64_t>(gFileBytes), false, UTCDateTime(),
                                  XString(), false, false) ||
            QFileInfo(LocalFile("down.bin")).size() != gFileBytes) {
            why = "the download did not complete: " + std::to_string(client->iLastError) + " " +
                  client->iReply.GetText();
            state.SkipWithError(why.c_str());
            return;
        }
        client->Disconnect(false);
        state.SetIterationTime(benchpeers::SecondsSince(start));
    }
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void MorluUpload(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto client = CThread::Create<BenchSftp>();
        std::string why;
        if (!LogIn(*client, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        client->iQuietTransfer = true;
        const XString remote(Remote("up.bin").toUtf8().constData());
        if (!client->StoreFile(LocalFile("big.bin"), QStringLiteral("big.bin"), remote, 0, nullptr) ||
            QFileInfo(Remote("up.bin")).size() != gFileBytes) {
            why = "the upload did not complete: " + std::to_string(client->iLastError) + " " +
                  client->iReply.GetText();
            state.SkipWithError(why.c_str());
            return;
        }
        client->Disconnect(false);
        state.SetIterationTime(benchpeers::SecondsSince(start));
    }
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

bool RunProgram(const QString& program, const QStringList& arguments, std::string& why) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString root = SshdServer::Root();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), root +
                                                              QStringLiteral("/usr/lib/x86_64-linux-gnu:") +
                                                              root + QStringLiteral("/lib/x86_64-linux-gnu"));
    return benchpeers::RunProgram(program, arguments, why, 600000, &environment);
}

// OpenSSH's sftp in batch mode, with its own ssh, the test key and the server's known key.
bool RunOpenSsh(const QString& command, std::string& why) {
    const QString batch = gScratch + QStringLiteral("/batch");
    QFile file(batch);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(command.toUtf8() + '\n');
    file.close();
    const QString root = SshdServer::Root();
    return RunProgram(root + QStringLiteral("/usr/bin/sftp"),
                      {QStringLiteral("-q"),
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
                       QStringLiteral("UserKnownHostsFile=") + gScratch + QStringLiteral("/ssh_known_hosts"),
                       QStringLiteral("-o"),
                       QStringLiteral("StrictHostKeyChecking=yes"),
                       QStringLiteral("-o"),
                       QStringLiteral("BatchMode=yes"),
                       QStringLiteral("-o"),
                       QStringLiteral("IdentitiesOnly=yes"),
                       gServer->User() + QStringLiteral("@127.0.0.1")},
                      why);
}

QStringList CurlArguments() {
    // curl checks the server's ECDSA key (libssh2 takes that type first) by its hash.
    const QList<QByteArray> fields = gServer->HostKey(QStringLiteral("ecdsa")).split(' ');
    QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromBase64(fields.value(1)), QCryptographicHash::Sha256)
            .toBase64(QByteArray::OmitTrailingEquals);
    return {QStringLiteral("-sS"),
            QStringLiteral("-q"),
            QStringLiteral("--hostpubsha256"),
            QString::fromLatin1(hash),
            QStringLiteral("--user"),
            gServer->User() + QLatin1Char(':'),
            QStringLiteral("--key"),
            Key(),
            QStringLiteral("--pubkey"),
            Key() + QStringLiteral(".pub")};
}

QString Url(const char* name) {
    return QStringLiteral("sftp://127.0.0.1:%1%2").arg(gServer->Port()).arg(Remote(name));
}

// Rounds of `run`, with the local file it makes, if any, removed before each.
void Timed(benchmark::State& state, const std::function<bool(std::string&)>& run, const char* localTarget) {
    benchpeers::TimeRounds(state, gFileBytes, run, [localTarget] {
        if (localTarget) QFile::remove(LocalFile(localTarget));
    });
}

void OpenSshDownload(benchmark::State& state) {
    Timed(
        state,
        [](std::string& why) {
            return RunOpenSsh(
                QStringLiteral("get %1 %2").arg(Remote("big.bin"), LocalFile("down-openssh.bin")), why);
        },
        "down-openssh.bin");
}

void OpenSshUpload(benchmark::State& state) {
    Timed(
        state,
        [](std::string& why) {
            return RunOpenSsh(QStringLiteral("put %1 %2").arg(LocalFile("big.bin"), Remote("up-openssh.bin")),
                              why);
        },
        nullptr);
}

void CurlDownload(benchmark::State& state) {
    Timed(
        state,
        [](std::string& why) {
            return RunProgram(
                QStringLiteral("curl"),
                CurlArguments() << QStringLiteral("-o") << LocalFile("down-curl.bin") << Url("big.bin"), why);
        },
        "down-curl.bin");
}

void CurlUpload(benchmark::State& state) {
    Timed(
        state,
        [](std::string& why) {
            return RunProgram(
                QStringLiteral("curl"),
                CurlArguments() << QStringLiteral("-T") << LocalFile("big.bin") << Url("up-curl.bin"), why);
        },
        nullptr);
}

void Register() {
    benchpeers::Add("Download/SFTP/morlu", 2, MorluDownload);
    benchpeers::Add("Download/SFTP/openssh", 2, OpenSshDownload);
    benchpeers::Add("Download/SFTP/curl", 2, CurlDownload);
    benchpeers::Add("Upload/SFTP/morlu", 2, MorluUpload);
    benchpeers::Add("Upload/SFTP/openssh", 2, OpenSshUpload);
    benchpeers::Add("Upload/SFTP/curl", 2, CurlUpload);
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
               benchpeers::WriteBigFile(gServer->HomeDir() + QStringLiteral("/big.bin"), gFileBytes) &&
               benchpeers::WriteBigFile(LocalFile("big.bin"), gFileBytes);
    });
    if (!started) return false;
    // Sessions are forked from the listener and inherit its core; the programs inherit ours.
    benchpeers::Pin(gServer->Pid(), benchpeers::kServerCore);
    benchpeers::Pin(0, benchpeers::kClientCore);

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
    benchpeers::WarmPageCache({gServer->HomeDir() + QStringLiteral("/big.bin"), LocalFile("big.bin")});
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchpeers::MakeScratch();
    gFileBytes = benchpeers::BigFileBytes();
    if (!Prepare()) return 1;
    Register();
    benchpeers::RunRegistered();
    gServer.reset();
    return 0;
}
