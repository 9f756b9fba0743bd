// What the benchmarks against real servers share: their scratch folder, pinned servers, the big
// file and the tree of small files they move, the programs they are measured beside, and how a
// round is timed and registered.
#pragma once

#include "tests/support/VsftpdServer.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>

namespace testpeers {
class ServerHarness;
}

namespace benchpeers {

constexpr int kServerCore = 2;
constexpr int kClientCore = 4;

// Makes the scratch folder the server harness keeps its files in; the offline caches go there too.
void MakeScratch();

// Cores to pin a side to, from an environment setting ("4" or "4-7"), else `first` and `count`.
struct Cores {
    int first;
    int count;
};
Cores CoresFromEnvironment(const char* variable, int first, int count);
void PinToCores(pid_t pid, const Cores& cores);

void Pin(pid_t pid, int core);
// Pins to `count` cores from `first` on.
void PinToCores(pid_t pid, int first, int count);

// A vsftpd whose home `prepare` has filled, started and pinned to its core, with this process
// pinned to another; null, with the reason on standard error, when it cannot run.
std::unique_ptr<testpeers::VsftpdServer>
StartVsftpd(const std::function<bool(testpeers::VsftpdServer&)>& prepare);
// Starts a server that can run here once `prepare` has filled its folder; false, with the reason
// on standard error, otherwise.
bool StartServer(testpeers::ServerHarness& server, const char* name,
                 const std::function<bool()>& prepare = {});

// The size of the big file: MORLU_BENCH_MIB MiB, 1 GiB unless said otherwise.
qint64 BigFileBytes();
// Random bytes from a fixed seed, in whole MiB.
bool WriteBigFile(const QString& path, qint64 bytes);
// Reads the files once, so that every contender reads them from the page cache, the first included.
void WarmPageCache(const QStringList& paths);

// The tree of small files: 20 folders of 100 files of 10 KiB, "tree/d00/f000" on.
constexpr int kTreeFolders = 20;
constexpr int kTreeFilesPerFolder = 100;
constexpr int kTreeFileBytes = 10 * 1024;
constexpr int kTreeFiles = kTreeFolders * kTreeFilesPerFolder;
QString TreeFolderName(int folder);
QString TreeFileName(int file);
bool FillTree(const testpeers::ServerHarness& server);
// Whether the tree arrived below `root` whole; the round is skipped with an error otherwise.
bool CheckTree(benchmark::State& state, const QString& root);
// Whether `files` files of `bytes` bytes in all are below `root`; false with what is there in `why`.
bool HasFiles(const QString& root, int files, qint64 bytes, std::string& why);
// Whether `files` files of `bytes` bytes in all are below `root`; skipped with an error otherwise.
bool CheckFiles(benchmark::State& state, const QString& root, int files, qint64 bytes);
// Empties the folder, or makes it.
void Fresh(const QString& folder);

// Runs a program to its end within `limitMs` (in `environment` when given); false with what it
// wrote in `why` otherwise.
bool RunProgram(const QString& program, const QStringList& arguments, std::string& why, int limitMs = 600000,
                const QProcessEnvironment* environment = nullptr);
// lftp's arguments to run `commands` on the vsftpd over plain FTP or FTPS with PROT P.
QStringList LftpArguments(const testpeers::VsftpdServer& server, bool tls, const QString& commands);
// curl's quiet options and log-in for the vsftpd; with TLS required and the test certificate trusted.
QStringList CurlFtpArguments(const testpeers::VsftpdServer& server, bool tls);

double SecondsSince(std::chrono::steady_clock::time_point start);
// One round: `run`, timed as the round's time; false, with the round skipped for its reason, when
// it failed.
bool TimedRun(benchmark::State& state, const std::function<bool(std::string&)>& run);
// Rounds that time themselves: each runs `prepare` untimed, then `run`, the time of which is the
// round's; the first failure skips with its reason. `bytes` a round moves.
void TimeRounds(benchmark::State& state, qint64 bytes, const std::function<bool(std::string&)>& run,
                const std::function<void()>& prepare = {});

// Rounds that each fetch the tree into a fresh `target` through `run`, timed, and check that it
// arrived whole below target/tree.
void TreeRounds(benchmark::State& state, const QString& target, const std::function<bool(std::string&)>& run);

// Registers a benchmark that times its own rounds, in milliseconds, `iterations` rounds.
template <class Function, class... Args>
void Add(const std::string& name, int iterations, Function function, Args... args) {
    benchmark::RegisterBenchmark(name.c_str(), function, args...)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
}

// Registers "<direction>/<protocol>/<contender>" for the plain protocol and then the secure one,
// each contender in turn with two rounds; a contender is told whether the protocol is the secure one.
void AddContenders(
    const char* direction, const char* plain, const char* secure,
    std::initializer_list<std::pair<const char*, void (*)(benchmark::State&, bool)>> contenders);

// Runs the benchmarks chosen on the command line and ends the library.
void RunRegistered();

} // namespace benchpeers
