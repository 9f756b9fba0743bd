#include "bench/support/PeerBench.h"

#include "tests/support/ServerHarness.h"
#include "tests/support/TestCertificates.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sched.h>
#include <vector>

namespace {
std::unique_ptr<QTemporaryDir> gScratch;
}

// The harness asks the test main for its scratch folder; the benchmarks have their own.
namespace testutil {
QString ScratchDir() {
    return gScratch->path();
}
} // namespace testutil

namespace benchpeers {

void MakeScratch() {
    gScratch = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/morlu-bench-XXXXXX"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(gScratch->path() + QStringLiteral("/cache")));
}

Cores CoresFromEnvironment(const char* variable, int first, int count) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return {first, count};
    char* end = nullptr;
    const long from = std::strtol(text, &end, 10);
    long to = from;
    if (end && *end == '-') to = std::strtol(end + 1, nullptr, 10);
    if (from < 0 || to < from) return {first, count};
    return {int(from), int(to - from + 1)};
}

void PinToCores(pid_t pid, const Cores& cores) {
    PinToCores(pid, cores.first, cores.count);
}

void Pin(pid_t pid, int core) {
    PinToCores(pid, core, 1);
}

void PinToCores(pid_t pid, int first, int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core = first; core < first + count; ++core)
        CPU_SET(core, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

std::unique_ptr<testpeers::VsftpdServer>
StartVsftpd(const std::function<bool(testpeers::VsftpdServer&)>& prepare) {
    auto server = std::make_unique<testpeers::VsftpdServer>();
    if (!StartServer(*server, "vsftpd", [&] { return prepare(*server); })) return nullptr;
    // Session processes are forked from the listener and inherit its core; curl inherits ours.
    Pin(server->Pid(), kServerCore);
    Pin(0, kClientCore);
    return server;
}

bool StartServer(testpeers::ServerHarness& server, const char* name, const std::function<bool()>& prepare) {
    const QString missing = server.MissingRequirement();
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(missing));
        return false;
    }
    if (prepare && !prepare()) {
        std::fprintf(stderr, "cannot fill the server's folder\n");
        return false;
    }
    if (!server.Start()) {
        std::fprintf(stderr, "%s did not start: %s\n", name, qPrintable(server.Error()));
        return false;
    }
    return true;
}

qint64 BigFileBytes() {
    const char* mib = std::getenv("MORLU_BENCH_MIB");
    return qint64(mib ? std::atoi(mib) : 1024) << 20;
}

bool WriteBigFile(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    std::mt19937_64 random(42);
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    for (qint64 done = 0; done < bytes; done += 1 << 20) {
        for (auto& word : block)
            word = random();
        if (file.write(reinterpret_cast<const char*>(block.data()), 1 << 20) != (1 << 20)) return false;
    }
    return true;
}

void WarmPageCache(const QStringList& paths) {
    for (const QString& path : paths) {
        QFile warm(path);
        if (warm.open(QIODevice::ReadOnly))
            while (!warm.read(1 << 20).isEmpty()) {
            }
    }
}

QString TreeFolderName(int folder) {
    return QStringLiteral("d%1").arg(folder, 2, 10, QLatin1Char('0'));
}

QString TreeFileName(int file) {
    return QStringLiteral("f%1").arg(file, 3, 10, QLatin1Char('0'));
}

bool FillTree(const testpeers::ServerHarness& server) {
    std::mt19937 random(11);
    for (int folder = 0; folder < kTreeFolders; ++folder) {
        for (int file = 0; file < kTreeFilesPerFolder; ++file) {
            QByteArray bytes(kTreeFileBytes, Qt::Uninitialized);
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            if (!server.PutFile(QStringLiteral("tree/") + TreeFolderName(folder) + QLatin1Char('/') +
                                    TreeFileName(file),
                                bytes))
                return false;
        }
    }
    return true;
}

bool HasFiles(const QString& root, int expectedFiles, qint64 expectedBytes, std::string& why) {
    int files = 0;
    qint64 bytes = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
        bytes += it.fileInfo().size();
    }
    if (files == expectedFiles && bytes == expectedBytes) return true;
    why = "not everything came: " + std::to_string(files) + " files, " + std::to_string(bytes) + " bytes";
    return false;
}

bool CheckFiles(benchmark::State& state, const QString& root, int expectedFiles, qint64 expectedBytes) {
    std::string why;
    if (HasFiles(root, expectedFiles, expectedBytes, why)) return true;
    state.SkipWithError(why.c_str());
    return false;
}

bool CheckTree(benchmark::State& state, const QString& root) {
    return CheckFiles(state, root, kTreeFiles, qint64(kTreeFiles) * kTreeFileBytes);
}

void Fresh(const QString& folder) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
}

bool RunProgram(const QString& program, const QStringList& arguments, std::string& why, int limitMs,
                const QProcessEnvironment* environment) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (environment) process.setProcessEnvironment(*environment);
    process.start(program, arguments);
    if (!process.waitForFinished(limitMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        why = program.toStdString() + " failed: " + process.readAll().left(2000).toStdString();
        return false;
    }
    return true;
}

QStringList LftpArguments(const testpeers::VsftpdServer& server, bool tls, const QString& commands) {
    const QString settings = tls ? QStringLiteral("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                                                  "set ssl:ca-file %1; ")
                                       .arg(testpeers::TestCertificates::Get().TrustFile())
                                 : QStringLiteral("set ftp:ssl-allow false; ");
    return {QStringLiteral("-u"), server.User() + QLatin1Char(',') + server.Password(), QStringLiteral("-e"),
            settings + commands, QStringLiteral("ftp://localhost:%1").arg(server.Port())};
}

QStringList CurlFtpArguments(const testpeers::VsftpdServer& server, bool tls) {
    QStringList arguments = {QStringLiteral("-sS"), QStringLiteral("-q"), QStringLiteral("--user"),
                             server.User() + QLatin1Char(':') + server.Password()};
    if (tls)
        arguments << QStringLiteral("--ssl-reqd") << QStringLiteral("--cacert")
                  << testpeers::TestCertificates::Get().TrustFile();
    return arguments;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool TimedRun(benchmark::State& state, const std::function<bool(std::string&)>& run) {
    const auto start = std::chrono::steady_clock::now();
    std::string why;
    if (!run(why)) {
        state.SkipWithError(why.c_str());
        return false;
    }
    state.SetIterationTime(SecondsSince(start));
    return true;
}

void TimeRounds(benchmark::State& state, qint64 bytes, const std::function<bool(std::string&)>& run,
                const std::function<void()>& prepare) {
    for (auto _ : state) {
        if (prepare) prepare();
        if (!TimedRun(state, run)) return;
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void TreeRounds(benchmark::State& state, const QString& target,
                const std::function<bool(std::string&)>& run) {
    for (auto _ : state) {
        Fresh(target);
        if (!TimedRun(state, run) || !CheckTree(state, target + QStringLiteral("/tree"))) return;
    }
    state.SetItemsProcessed(state.iterations() * kTreeFiles);
}

void AddContenders(
    const char* direction, const char* plain, const char* secure,
    std::initializer_list<std::pair<const char*, void (*)(benchmark::State&, bool)>> contenders) {
    for (const bool tls : {false, true})
        for (const auto& [name, function] : contenders)
            Add(std::string(direction) + '/' + (tls ? secure : plain) + '/' + name, 2, function, tls);
}

void RunRegistered() {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

} // namespace benchpeers
