// What the benchmarks against real servers share: their scratch folder, pinned servers, the big
// file and the tree of small files they move, and the programs they are measured beside.
#pragma once

#include "bench/support/InterleavedRounds.h"
#include "tests/support/VsftpdServer.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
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

// Makes the scratch folder the server harness keeps its files in; the offline caches go there too.
void MakeScratch();

// Cores to pin a side to, from an environment setting ("4" or "4-7"), else `first` and `count`.
struct Cores {
    int first;
    int count;
};
Cores CoresFromEnvironment(const char* variable, Cores fallback);
void PinToCores(pid_t pid, const Cores& cores);
// Pins the server (its sessions are forked from it and inherit its cores) to
// MORLU_BENCH_SERVER_CORES and this process (with every program it starts) to
// MORLU_BENCH_CLIENT_CORES, else to the cores given.
void PinSides(pid_t server, Cores serverCores = {2, 1}, Cores clientCores = {4, 1});

// A vsftpd whose home `prepare` has filled, started, with the sides pinned as PinSides does;
// null, with the reason on standard error, when it cannot run.
std::unique_ptr<testpeers::VsftpdServer>
StartVsftpd(const std::function<bool(testpeers::VsftpdServer&)>& prepare, Cores serverCores = {2, 1},
            Cores clientCores = {4, 1});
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
// A tree of such folders below `root` in the server's home; every root ends in "tree", the name
// it takes in a local target folder.
struct TreeShape {
    QString root = QStringLiteral("tree");
    int folders = kTreeFolders;
    int Files() const { return folders * kTreeFilesPerFolder; }
    double Bytes() const { return double(Files()) * kTreeFileBytes; }
};
// Over FTPS, lftp and curl pause after each file (for tens and hundreds of ms): the tables there
// move this smaller tree, so that a run of every benchmark stays within about an hour.
inline TreeShape TlsTree() {
    return {QStringLiteral("tls/tree"), 2};
}
inline TreeShape TreeFor(bool tls) {
    return tls ? TlsTree() : TreeShape();
}
bool FillTree(const testpeers::ServerHarness& server, const TreeShape& shape = {});
// Whether `files` files of `bytes` bytes in all are below `root`; false with what is there in `why`.
bool HasFiles(const QString& root, int files, qint64 bytes, std::string& why);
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

// The peak resident memory of this process, set back to what it holds now by ResetPeakMemory.
void ResetPeakMemory();
double PeakMemoryMiB();

double SecondsSince(std::chrono::steady_clock::time_point start);

// A contender that runs a program to its end (its CPU time is the program's): `prepare` before
// the clock, `check` after it.
Contender ProgramContender(const std::string& name, const QString& program, const QStringList& arguments,
                           std::function<void()> prepare, std::function<bool(std::string&)> check,
                           int limitMs = 1800000);
// curl run with `arguments` to move one file of `bytes` to the local or server path `target`,
// removed before the clock and checked after it.
Contender CurlFileContender(const QStringList& arguments, const QString& target, qint64 bytes);
// A table of one file of `bytes` moved per run, in MiB/s: "<what> of a <N> MiB file over <where>".
Table FileTable(const std::string& what, const std::string& where, qint64 bytes, std::string note);
// Whether the tree of small files arrived whole below `root`; false with what is there in `why`.
bool HasTree(const QString& root, std::string& why, const TreeShape& shape = {});
// The check that the tree arrived whole as `target`/tree.
std::function<bool(std::string&)> TreeCheck(const QString& target, const TreeShape& shape = {});
// Whether `path` holds `bytes` bytes; false with what it holds in `why`.
bool HasSize(const QString& path, qint64 bytes, std::string& why);

} // namespace benchpeers
