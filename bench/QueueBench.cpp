// Transfers through the transfer queue (NMTM) with its default parallel limit, from vsftpd on
// loopback: 2,000 files of 10 KiB chosen in one folder (the queue groups them into rows), the
// same files as a tree of 20 folders of 100 handed to the queue as folders (when the engine
// has the queued folder commands), and one file of 1 GiB; beside `lftp -e "mirror --parallel=N"`
// and `curl --parallel --parallel-max N` fetching the same in the same run, N being the queue's
// limit; over plain FTP and over FTPS.
//
// Run by hand (root, after `make test` has made the test account):
//     build/bench/QueueBench [--benchmark_filter=...]
// MORLU_BENCH_MIB sets the size of the big file (1024 unless said otherwise).
#include "bench/support/PeerBench.h"
#include "common/prefs/NPrefs.h"
#include "engine/records/CUserAnswers.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdServer.h"
#include "transfers/NMTM.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <random>
#include <sched.h>
#include <vector>

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;
constexpr int kFileBytes = 10 * 1024;
qint64 gBigBytes = qint64(1024) << 20;

std::unique_ptr<testpeers::VsftpdServer> gServer;

QString Scratch(const QString& name) {
    return gServer->Dir() + QLatin1Char('/') + name;
}

QString FolderName(int folder) {
    return QStringLiteral("d%1").arg(folder, 2, 10, QLatin1Char('0'));
}

QString FileName(int file) {
    return QStringLiteral("f%1").arg(file, 4, 10, QLatin1Char('0'));
}

bool WriteBigFile(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    std::mt19937 random(5);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (char& byte : block)
        byte = static_cast<char>(random());
    for (qint64 done = 0; done < bytes; done += block.size())
        if (file.write(block.constData(), std::min<qint64>(block.size(), bytes - done)) < 0) return false;
    return true;
}

bool Fill(testpeers::VsftpdServer& server) {
    // Parallel sessions open data connections faster than a few fixed ports come free again.
    server.SetOption(QStringLiteral("pasv_min_port"), QStringLiteral("0"));
    server.SetOption(QStringLiteral("pasv_max_port"), QStringLiteral("0"));
    std::mt19937 random(11);
    for (int folder = 0; folder < kFolders; ++folder)
        for (int file = 0; file < kFilesPerFolder; ++file) {
            QByteArray bytes(kFileBytes, Qt::Uninitialized);
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            const QString name = FileName(folder * kFilesPerFolder + file);
            if (!server.PutFile(QStringLiteral("flat/") + name, bytes)) return false;
            if (!server.PutFile(QStringLiteral("tree/") + FolderName(folder) + QLatin1Char('/') + name,
                                bytes))
                return false;
        }
    return server.PutFile(QStringLiteral("big/big.bin"), QByteArray()) &&
           WriteBigFile(server.HomeDir() + QStringLiteral("/big/big.bin"), gBigBytes);
}

void PinToCores(pid_t pid, int first, int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core = first; core < first + count; ++core)
        CPU_SET(core, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

void Fresh(const QString& folder) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
}

bool CheckFiles(benchmark::State& state, const QString& root, int expectedFiles, qint64 expectedBytes) {
    int files = 0;
    qint64 bytes = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
        bytes += it.fileInfo().size();
    }
    if (files == expectedFiles && bytes == expectedBytes) return true;
    state.SkipWithError(
        ("not everything came down: " + std::to_string(files) + " files, " + std::to_string(bytes) + " bytes")
            .c_str());
    return false;
}

CServerInfo Site(bool tls) {
    CServerInfo site;
    site.iAddr = XString(("localhost:" + QByteArray::number(gServer->Port())).constData());
    site.iUser = XString(gServer->User().toUtf8().constData());
    site.iPass = XString(gServer->Password().toUtf8().constData());
    site.iProtocol = tls ? 2 : 0;
    return site;
}

enum class What { Flat, Tree, Big };

// One request to the queue, as a window hands it over, and the event loop until it has ended.
void Morlu(benchmark::State& state, bool tls, What what) {
    const QString target = Scratch(QStringLiteral("morlu"));
    for (auto _ : state) {
        Fresh(target);
        CUserAnswers::Global().ClearAll();
        NMTM queue;
        queue.Init();
        auto list = std::make_unique<CFileInfoList>();
        FileInfoClass* header = list->AddNew();
        const char* remote = what == What::Flat ? "/flat" : what == What::Tree ? "/" : "/big";
        header->iName = XString(remote);
        header->SetPathCFString(target);
        header->iSize = 2; // binary
        header->iAttributes = kFileFolder;
        const auto add = [&](const QString& name, uint64_t size, bool folder) {
            FileInfoClass* entry = list->AddNew();
            entry->iName = XString(name.toUtf8().constData());
            entry->iDisplayName.AssignCFString(name);
            entry->iSize = size;
            entry->iAttributes = folder ? uint32_t(kFileFolder) : 0u;
        };
        if (what == What::Flat)
            for (int file = 0; file < kFolders * kFilesPerFolder; ++file)
                add(FileName(file), kFileBytes, false);
        else if (what == What::Tree)
            add(QStringLiteral("tree"), 0, true);
        else
            add(QStringLiteral("big.bin"), static_cast<uint64_t>(gBigBytes), false);
        const CServerInfo site = Site(tls);

        const auto start = std::chrono::steady_clock::now();
        const auto rows = queue.AddTasks(0, list.get(), &site, QString::fromLatin1(remote), target, nullptr);
        if (!rows || rows->empty()) {
            state.SkipWithError("nothing was queued");
            return;
        }
        queue.StartAddedTasks(*rows);
        const NMTMRow::Ptr top = queue.iNodes().front();
        while (top->State() < NMTMRow::kFinished || top->State() == NMTMRow::kCancelling)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (top->State() != NMTMRow::kFinished) {
            state.SkipWithError(("the queue ended in state " + std::to_string(top->State())).c_str());
            return;
        }
        if (what == What::Big) {
            if (!CheckFiles(state, target, 1, gBigBytes)) return;
        } else if (!CheckFiles(state, target, kFolders * kFilesPerFolder,
                               qint64(kFolders) * kFilesPerFolder * kFileBytes)) {
            return;
        }
    }
}

bool RunTool(const QString& program, const QStringList& arguments, std::string& why) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(1800000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        why = program.toStdString() + " failed: " + process.readAll().left(2000).toStdString();
        return false;
    }
    return true;
}

void Lftp(benchmark::State& state, bool tls, What what) {
    const QString target = Scratch(QStringLiteral("lftp"));
    const QString settings = tls ? QStringLiteral("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                                                  "set ssl:ca-file %1; ")
                                       .arg(testpeers::TestCertificates::Get().TrustFile())
                                 : QStringLiteral("set ftp:ssl-allow false; ");
    const QString source = what == What::Flat   ? QStringLiteral("flat")
                           : what == What::Tree ? QStringLiteral("tree")
                                                : QStringLiteral("big");
    for (auto _ : state) {
        Fresh(target);
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        const QString script = settings + QStringLiteral("mirror --parallel=%1 %2 %3/%2; quit")
                                              .arg(NMTM::kDefaultMaxTasks)
                                              .arg(source, target);
        if (!RunTool(QStringLiteral("lftp"),
                     {QStringLiteral("-u"), gServer->User() + QLatin1Char(',') + gServer->Password(),
                      QStringLiteral("-e"), script,
                      QStringLiteral("ftp://localhost:%1").arg(gServer->Port())},
                     why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (what == What::Big ? !CheckFiles(state, target, 1, gBigBytes)
                              : !CheckFiles(state, target, kFolders * kFilesPerFolder,
                                            qint64(kFolders) * kFilesPerFolder * kFileBytes))
            return;
    }
}

void Curl(benchmark::State& state, bool tls, What what) {
    const QString target = Scratch(QStringLiteral("curl"));
    for (auto _ : state) {
        Fresh(target);
        QStringList arguments = {QStringLiteral("-sS"),
                                 QStringLiteral("-q"),
                                 QStringLiteral("--parallel"),
                                 QStringLiteral("--parallel-max"),
                                 QString::number(NMTM::kDefaultMaxTasks),
                                 QStringLiteral("--user"),
                                 gServer->User() + QLatin1Char(':') + gServer->Password(),
                                 QStringLiteral("--create-dirs"),
                                 QStringLiteral("-o")};
        const QString base = QStringLiteral("ftp://localhost:%1").arg(gServer->Port());
        if (what == What::Flat) {
            arguments << target + QStringLiteral("/f#1") << base + QStringLiteral("/flat/f[0000-1999]");
        } else {
            arguments << target + QStringLiteral("/big.bin") << base + QStringLiteral("/big/big.bin");
        }
        if (tls)
            arguments << QStringLiteral("--ssl-reqd") << QStringLiteral("--cacert")
                      << testpeers::TestCertificates::Get().TrustFile();
        const auto start = std::chrono::steady_clock::now();
        std::string why;
        if (!RunTool(QStringLiteral("curl"), arguments, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (what == What::Big ? !CheckFiles(state, target, 1, gBigBytes)
                              : !CheckFiles(state, target, kFolders * kFilesPerFolder,
                                            qint64(kFolders) * kFilesPerFolder * kFileBytes))
            return;
    }
}

void Register() {
    const auto add = [](const std::string& name, auto function, bool tls, What what) {
        benchmark::RegisterBenchmark(name.c_str(), function, tls, what)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(what == What::Big || tls ? 1 : 3);
    };
    for (const bool tls : {false, true}) {
        const std::string protocol = tls ? "FTPS" : "FTP";
        for (const auto& [label, what] :
             {std::pair{"Files2000", What::Flat}, std::pair{"Tree2000", What::Tree},
              std::pair{"Big1GiB", What::Big}}) {
            const std::string prefix = std::string(label) + "/" + protocol + "/";
            add(prefix + "morlu-queue", Morlu, tls, what);
            add(prefix + "lftp-mirror", Lftp, tls, what);
            // curl names the tree's files by pattern; it fetches the flat folder and the big file.
            if (what != What::Tree) add(prefix + "curl-parallel", Curl, tls, what);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchpeers::MakeScratch();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir::tempPath() + QStringLiteral("/morlu-bench-config")));
    const char* mib = std::getenv("MORLU_BENCH_MIB");
    gBigBytes = qint64(mib ? std::atoi(mib) : 1024) << 20;
    NPrefs::RegisterDefaults(UserDefaults::Standard());
    NPrefs prefs(UserDefaults::Standard());
    gServer = benchpeers::StartVsftpd(Fill);
    if (!gServer) return 1;
    // Parallel sessions: the server's share four cores, ours and the tools' four others.
    PinToCores(gServer->Pid(), 2, 4);
    PinToCores(0, 6, 4);
    testpeers::TestCertificates::Get().TrustInThisProcess();
    // Every contender reads the big file from the page cache, the first one included.
    QFile warm(gServer->HomeDir() + QStringLiteral("/big/big.bin"));
    if (warm.open(QIODevice::ReadOnly))
        while (!warm.read(1 << 20).isEmpty()) {
        }
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gServer.reset();
    return 0;
}
