// A folder of 100,000 entries listed from vsftpd on loopback through the protocol client, end
// to end: the data connection, the chunks, the parser, the file list; with and without the copy
// into the offline cache, read back from that cache, and as a whole session (connect, log in,
// list, quit) beside curl fetching the same listing (curl does not parse it).
//
// Run by hand (root, after `make test` has made the test account):
//     build/bench/RemoteListingBench [--benchmark_repetitions=3]
// MORLU_BENCH_ENTRIES changes the number of entries. Each listing reports the memory it holds
// per entry, the time its list takes to free, and the process's peak resident size so far (run one benchmark
// per process, with
// --benchmark_filter, for a peak of that one alone).
#include "bench/support/PeerBench.h"
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/ftp/CFtpClient.h"
#include "tests/support/VsftpdServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::unique_ptr<testpeers::VsftpdServer> gServer;
int gEntries = 100000;

// A client used from this thread directly: no worker, no owner, no transcript.
CThreadPtr<CFtpClient> LoggedInClient(std::string& why) {
    auto client = CThread::Create<CFtpClient>();
    client->iCmdPath = XString(("127.0.0.1:" + std::to_string(gServer->Port())).c_str());
    client->iCmdArg2 = XString("");
    if (!client->Connect(-1)) {
        why = "connect failed";
        return nullptr;
    }
    client->iCmdPath = XString(gServer->User().toUtf8().constData());
    client->iCmdArg2 = XString(gServer->Password().toUtf8().constData());
    client->iCmdArg3 = XString("");
    if (!client->Login()) {
        why = std::string("log-in failed: ") + client->iReply.GetText();
        return nullptr;
    }
    const XString folder("/big");
    if (!client->ChangeDir(&folder)) {
        why = "no folder /big";
        return nullptr;
    }
    return client;
}

// Resident bytes of this process.
double ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double PeakResidentMiB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The memory one listing of the client holds, per entry (what the process gives back when the
// list goes), and the peak so far.
void ReportMemory(benchmark::State& state, CFtpClient& client) {
    const double holding = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    client.iListing.RemoveAll();
    state.counters["freeMs"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    malloc_trim(0);
    const double without = ResidentBytes();
    state.counters["bytesPerEntry"] = holding > without ? (holding - without) / gEntries : 0.0;
    state.counters["peakMiB"] = PeakResidentMiB();
}

bool ListOnce(CFtpClient& client, bool useCache, std::string& why) {
    if (!client.ListCurrentDir(nullptr, nullptr, useCache)) {
        why = std::string("listing failed: ") + client.iReply.GetText();
        return false;
    }
    if (client.iListing.GetCount() != gEntries) {
        why = "listed " + std::to_string(client.iListing.GetCount()) + " entries";
        return false;
    }
    return true;
}

void MorluListing(benchmark::State& state, int cache) {
    std::string why;
    auto client = LoggedInClient(why);
    if (!client) {
        state.SkipWithError(why.c_str());
        return;
    }
    if (cache > 0) client->SetOfflineCache(std::make_unique<DBOfflineBrowser>(true));
    // From the cache: one listing from the server fills it first.
    if (cache == 2 && !ListOnce(*client, false, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!ListOnce(*client, cache == 2, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * gEntries);
    ReportMemory(state, *client);
}

void MorluSession(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        auto client = LoggedInClient(why);
        if (!client || !ListOnce(*client, false, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        client->Disconnect(false);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * gEntries);
    state.counters["peakMiB"] = PeakResidentMiB();
}

void CurlSession(benchmark::State& state) {
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/big/").arg(gServer->Port());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QProcess curl;
        curl.setProcessChannelMode(QProcess::MergedChannels);
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("-q"), QStringLiteral("--user"),
                    gServer->User() + QLatin1Char(':') + gServer->Password(), QStringLiteral("-o"),
                    QStringLiteral("/dev/null"), url});
        if (!curl.waitForFinished(600000) || curl.exitStatus() != QProcess::NormalExit ||
            curl.exitCode() != 0) {
            state.SkipWithError(("curl failed: " + curl.readAll().toStdString()).c_str());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * gEntries);
}

void Register() {
    // The fastest repetition too: on a busy machine the server's own time varies most.
    auto tune = [](benchmark::internal::Benchmark* benchmark) {
        benchmark->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5)
            ->ComputeStatistics("min", [](const std::vector<double>& values) {
                return *std::min_element(values.begin(), values.end());
            });
    };
    tune(benchmark::RegisterBenchmark("Listing/morlu", MorluListing, 0));
    tune(benchmark::RegisterBenchmark("Listing/morlu/copyIntoCache", MorluListing, 1));
    tune(benchmark::RegisterBenchmark("Listing/morlu/fromCache", MorluListing, 2));
    tune(benchmark::RegisterBenchmark("Session/morlu", MorluSession));
    tune(benchmark::RegisterBenchmark("Session/curl", CurlSession));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchpeers::MakeScratch();
    if (const char* entries = std::getenv("MORLU_BENCH_ENTRIES")) gEntries = std::atoi(entries);

    gServer = benchpeers::StartVsftpd([](testpeers::VsftpdServer& server) {
        return server.MakeEmptyFiles(QStringLiteral("big"), gEntries, QStringLiteral("entry-"));
    });
    if (!gServer) return 1;

    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gServer.reset();
    return 0;
}
