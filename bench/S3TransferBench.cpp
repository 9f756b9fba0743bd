// Whole-file transfers to and from s3rver on loopback through the S3 client (libs3 requests run
// by the client's pump: StoreFile up, RetrieveFile down into a local file), beside curl moving
// the same file from the same server in the same run.
//
// Run by hand after scripts/setup-test-peers.sh has installed s3rver into the build:
//     build/bench/S3TransferBench [--benchmark_repetitions=3]
// The file is 1 GiB unless MORLU_BENCH_MIB says otherwise. s3rver, this process and curl are
// pinned to fixed cores. s3rver takes requests without a signature as well, so curl needs no keys.
#include "bench/support/PeerBench.h"
#include "clients/s3/CAmazonS3.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/TestUtil.h"

#include <QCoreApplication>
#include <QFile>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

std::unique_ptr<testpeers::S3rverServer> gServer;
qint64 gFileBytes = 0;
QString gSource;

// A connected, logged-in client in the bucket "bench"; its steps run on this thread.
CThreadPtr<CAmazonS3> OpenClient(std::string& why) {
    auto client = CThread::Create<CAmazonS3>();
    client->iCmdPath = XString(gServer->Address().constData());
    client->iCmdArg2 = XString("");
    if (!client->Connect(-1)) {
        why = "connect failed";
        return nullptr;
    }
    client->iCmdPath = XString(testpeers::S3rverServer::AccessKey().constData());
    client->iCmdArg2 = XString(testpeers::S3rverServer::SecretKey().constData());
    client->iCmdArg3 = XString("");
    client->iHistory = false;
    const XString bucket("/bench");
    if (!client->Login() || !client->ChangeDir(&bucket)) {
        why = "log-in failed";
        return nullptr;
    }
    return client;
}

void MorluUpload(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        auto client = OpenClient(why);
        if (!client) {
            state.SkipWithError(why.c_str());
            return;
        }
        FileInfoClass item;
        if (!client->StoreFile(gSource, QStringLiteral("big.bin"), XString("up-morlu.bin"), 0, &item)) {
            state.SkipWithError(client->iReply.GetText());
            return;
        }
        state.SetIterationTime(benchpeers::SecondsSince(start));
    }
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void MorluDownload(benchmark::State& state) {
    const QString folder = testutil::ScratchDir();
    for (auto _ : state) {
        QFile::remove(folder + QStringLiteral("/down-morlu.bin"));
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        auto client = OpenClient(why);
        if (!client) {
            state.SkipWithError(why.c_str());
            return;
        }
        client->iQuietTransfer = true;
        client->iFolderCount = 1;
        if (!client->RetrieveFile(XString("/bench/big.bin"), QStringLiteral("down-morlu.bin"), folder,
                                  XString(), static_cast<std::uint64_t>(gFileBytes), false, UTCDateTime(),
                                  XString("/bench"), false, false)) {
            state.SkipWithError(client->iReply.GetText());
            return;
        }
        state.SetIterationTime(benchpeers::SecondsSince(start));
    }
    QFile::remove(folder + QStringLiteral("/down-morlu.bin"));
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void CurlDownload(benchmark::State& state) {
    const QString url = QString::fromUtf8(gServer->Address()) + QStringLiteral("/bench/big.bin");
    const QString target = testutil::ScratchDir() + QStringLiteral("/down-curl.bin");
    // Into a file, as the client writes one.
    benchpeers::TimeRounds(state, gFileBytes, [&](std::string& why) {
        return benchpeers::RunProgram(QStringLiteral("curl"),
                                      {QStringLiteral("-sSf"), QStringLiteral("-o"), target, url}, why);
    });
    QFile::remove(target);
}

void CurlUpload(benchmark::State& state) {
    const QString url = QString::fromUtf8(gServer->Address()) + QStringLiteral("/bench/up-curl.bin");
    benchpeers::TimeRounds(state, gFileBytes, [&](std::string& why) {
        return benchpeers::RunProgram(QStringLiteral("curl"),
                                      {QStringLiteral("-sSf"), QStringLiteral("-T"), gSource, url}, why);
    });
}

void Register() {
    benchpeers::Add("Upload/S3/morlu", 2, MorluUpload);
    benchpeers::Add("Upload/S3/curl", 2, CurlUpload);
    benchpeers::Add("Download/S3/morlu", 2, MorluDownload);
    benchpeers::Add("Download/S3/curl", 2, CurlDownload);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchpeers::MakeScratch();
    gFileBytes = benchpeers::BigFileBytes();

    gServer = std::make_unique<testpeers::S3rverServer>();
    if (!benchpeers::StartServer(*gServer, "s3rver")) return 1;
    benchpeers::Pin(gServer->Pid(), benchpeers::kServerCore);
    benchpeers::Pin(0, benchpeers::kClientCore);
    gSource = testutil::ScratchDir() + QStringLiteral("/big.bin");
    std::string why;
    auto client = OpenClient(why);
    const XString root("/");
    const XString bucket("bench");
    if (!client || !benchpeers::WriteBigFile(gSource, gFileBytes) || !client->ChangeDir(&root) ||
        !client->MakeDir(&bucket) || !client->ChangeDir(&bucket)) {
        std::fprintf(stderr, "cannot prepare the bucket: %s %s\n", why.c_str(),
                     client ? client->iReply.GetText() : "");
        return 1;
    }
    // The object every download fetches.
    FileInfoClass item;
    if (!client->StoreFile(gSource, QStringLiteral("big.bin"), XString("big.bin"), 0, &item)) {
        std::fprintf(stderr, "cannot store the file: %s\n", client->iReply.GetText());
        return 1;
    }
    client.reset();

    Register();
    benchpeers::RunRegistered();
    gServer.reset();
    return 0;
}
