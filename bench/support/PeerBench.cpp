/*
 * Sets up what the peer benchmarks run on and builds the contenders and checks they share.
 * MakeScratch has to come first, because the server harness asks ScratchDir for its folder. A
 * server is then checked for its requirements, filled, started and only then pinned, since pinning
 * needs its process id. The test data comes from fixed seeds, and the checks compare file counts
 * and sizes, not contents.
 */
#include "bench/support/PeerBench.h"

#include "tests/support/ServerHarness.h"
#include "tests/support/TestCertificates.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace {
// Empty until MakeScratch runs. The folder is removed when this object is destroyed at the normal
// end of the process.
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
    // Set in this process's environment, so programs started later without an environment of their
    // own inherit it.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(gScratch->path() + QStringLiteral("/cache")));
}

// "4" gives one core from 4 and "4-7" gives four. Text without a leading number, a negative or
// reversed range such as "7-4", or a core beyond what cpu_set_t can hold gives the fallback as a
// whole.
Cores CoresFromEnvironment(const char* variable, Cores fallback) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long from = std::strtol(text, &end, 10);
    long to = from;
    if (end && *end == '-') to = std::strtol(end + 1, nullptr, 10);
    // end stays at the start of the text when no digits were read, which tells "abc" from a real
    // 0. The upper bound keeps CPU_SET within the set.
    if (end == text || from < 0 || to < from || to >= CPU_SETSIZE) return fallback;
    return {int(from), int(to - from + 1)};
}

void PinToCores(pid_t pid, const Cores& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core = cores.first; core < cores.first + cores.count; ++core)
        CPU_SET(core, &set);
    // A pid of 0 means the calling thread. Threads and programs it starts afterwards inherit the
    // cores, while threads already running keep theirs, so pin before starting workers.
    sched_setaffinity(pid, sizeof set, &set);
}

void PinSides(pid_t server, Cores serverCores, Cores clientCores) {
    const Cores serverSide = CoresFromEnvironment("MORLU_BENCH_SERVER_CORES", serverCores);
    const Cores clientSide = CoresFromEnvironment("MORLU_BENCH_CLIENT_CORES", clientCores);
    PinToCores(server, serverSide);
    PinToCores(0, clientSide);
    std::fprintf(stderr, "server on cores %d-%d, client on cores %d-%d\n", serverSide.first,
                 serverSide.first + serverSide.count - 1, clientSide.first,
                 clientSide.first + clientSide.count - 1);
}

std::unique_ptr<testpeers::VsftpdServer>
StartVsftpd(const std::function<bool(testpeers::VsftpdServer&)>& prepare, Cores serverCores,
            Cores clientCores) {
    auto server = std::make_unique<testpeers::VsftpdServer>();
    if (!StartServer(*server, "vsftpd", [&] { return prepare(*server); })) return nullptr;
    PinSides(server->Pid(), serverCores, clientCores);
    return server;
}

bool StartServer(testpeers::ServerHarness& server, const char* name, const std::function<bool()>& prepare) {
    // Asked before anything is filled, so a machine that lacks the server fails early with the
    // reason.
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
    // Widened before the shift, since 2048 MiB and more would not fit in an int. The default of
    // 1024 gives 1073741824 bytes.
    return qint64(mib ? std::atoi(mib) : 1024) << 20;
}

bool WriteBigFile(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    std::mt19937_64 random(42);
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    // Writes whole blocks, so a size between two MiB is rounded up: 1.5 MiB asked for leaves a 2
    // MiB file, which a later HasSize for 1.5 MiB would refuse.
    for (qint64 done = 0; done < bytes; done += 1 << 20) {
        for (auto& word : block)
            word = random();
        if (file.write(reinterpret_cast<const char*>(block.data()), 1 << 20) != (1 << 20)) return false;
    }
    return true;
}

// The data read is thrown away; reading to the end is what brings it into the cache. Files that
// cannot be opened are passed over.
void WarmPageCache(const QStringList& paths) {
    for (const QString& path : paths) {
        QFile warm(path);
        if (warm.open(QIODevice::ReadOnly))
            while (!warm.read(1 << 20).isEmpty()) {
            }
    }
}

// Padded to two digits, so folder 7 is "d07". FillTree and the download rows both build their
// paths from these names, so the two sides have to change together.
QString TreeFolderName(int folder) {
    return QStringLiteral("d%1").arg(folder, 2, 10, QLatin1Char('0'));
}

QString TreeFileName(int file) {
    return QStringLiteral("f%1").arg(file, 3, 10, QLatin1Char('0'));
}

bool FillTree(const testpeers::ServerHarness& server, const TreeShape& shape) {
    // One generator runs on through the whole tree, so the files differ from each other but are
    // the same in every run.
    std::mt19937 random(11);
    for (int folder = 0; folder < shape.folders; ++folder) {
        for (int file = 0; file < kTreeFilesPerFolder; ++file) {
            QByteArray bytes(kTreeFileBytes, Qt::Uninitialized);
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            if (!server.PutFile(shape.root + QLatin1Char('/') + TreeFolderName(folder) + QLatin1Char('/') +
                                    TreeFileName(file),
                                bytes))
                return false;
        }
    }
    return true;
}

// Compares totals only: a missing file shows in the count and a cut one in the bytes, but wrong
// names or contents do not.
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

void Fresh(const QString& folder) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
}

bool RunProgram(const QString& program, const QStringList& arguments, std::string& why, int limitMs,
                const QProcessEnvironment* environment) {
    QProcess process;
    // Error output is merged in, so the reason below can quote what the program wrote there.
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (environment) process.setProcessEnvironment(*environment);
    process.start(program, arguments);
    // False also when the program did not start or ran past the limit. One still running is killed
    // when the QProcess is destroyed on return.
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
    // The settings go ahead of the commands so that they hold before the first transfer. lftp
    // stays open after -e, so the commands have to end it themselves.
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

void ResetPeakMemory() {
    // "5" resets the peak resident set size the kernel keeps for the process.
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    // If the file cannot be opened the old peak stays, and PeakMemoryMiB then covers the time
    // before this call too.
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, "5", 1);
        ::close(fd);
    }
}

double PeakMemoryMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    // The kernel gives the value in kB after the label: a line with 204800 kB becomes 200.0. An
    // unreadable file or a missing line gives 0.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Contender ProgramContender(const std::string& name, const QString& program, const QStringList& arguments,
                           std::function<void()> prepare, std::function<bool(std::string&)> check,
                           int limitMs) {
    Contender contender;
    contender.name = name;
    contender.prepare = std::move(prepare);
    // The lambda keeps its own copies, since it runs long after this call has returned.
    contender.run = [program, arguments, limitMs](std::string& why) {
        return RunProgram(program, arguments, why, limitMs);
    };
    contender.check = std::move(check);
    // Makes the rounds read the CPU time of child processes, and puts the contender on the peers'
    // side of the pairs.
    contender.external = true;
    return contender;
}

Contender CurlFileContender(const QStringList& arguments, const QString& target, qint64 bytes) {
    // The target is removed before each run, so a file left by an earlier one cannot pass the size
    // check. It has to be a path this process can reach, even for an upload.
    return ProgramContender(
        "curl", QStringLiteral("curl"), arguments, [target] { QFile::remove(target); },
        [target, bytes](std::string& why) { return HasSize(target, bytes, why); });
}

Table FileTable(const std::string& what, const std::string& where, qint64 bytes, std::string note) {
    Table table;
    table.title = what + " of a " + std::to_string(bytes >> 20) + " MiB file over " + where;
    table.note = std::move(note);
    table.bytes = double(bytes);
    // Matches the default unit of MiB/s: 1073741824 bytes make 1024 units.
    table.units = table.bytes / (1 << 20);
    return table;
}

bool HasTree(const QString& root, std::string& why, const TreeShape& shape) {
    // The default shape expects 2000 files and 20480000 bytes; the smaller TLS one expects 200
    // files and 2048000 bytes.
    return HasFiles(root, shape.Files(), qint64(shape.Bytes()), why);
}

std::function<bool(std::string&)> TreeCheck(const QString& target, const TreeShape& shape) {
    return
        [target, shape](std::string& why) { return HasTree(target + QStringLiteral("/tree"), why, shape); };
}

bool HasSize(const QString& path, qint64 bytes, std::string& why) {
    const qint64 size = QFileInfo(path).size();
    // A missing file also reports size 0, so its existence is asked separately; otherwise it would
    // pass when 0 bytes are expected.
    if (QFileInfo::exists(path) && size == bytes) return true;
    why = path.toStdString() + " has " + std::to_string(size) + " bytes, not " + std::to_string(bytes);
    return false;
}

} // namespace benchpeers
