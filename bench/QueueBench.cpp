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
#include <QFile>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <random>

namespace {

using benchpeers::kTreeFileBytes;
using benchpeers::kTreeFiles;
using benchpeers::kTreeFilesPerFolder;
using benchpeers::kTreeFolders;
qint64 gBigBytes = qint64(1024) << 20;

std::unique_ptr<testpeers::VsftpdServer> gServer;

QString Scratch(const QString& name) {
    return gServer->Dir() + QLatin1Char('/') + name;
}

// The flat folder's files are numbered through, so that curl can name them by one pattern; the
// tree's carry the same numbers.
QString FileName(int file) {
    return QStringLiteral("f%1").arg(file, 4, 10, QLatin1Char('0'));
}

bool Fill(testpeers::VsftpdServer& server) {
    // Parallel sessions open data connections faster than a few fixed ports come free again.
    server.SetOption(QStringLiteral("pasv_min_port"), QStringLiteral("0"));
    server.SetOption(QStringLiteral("pasv_max_port"), QStringLiteral("0"));
    std::mt19937 random(11);
    for (int folder = 0; folder < kTreeFolders; ++folder)
        for (int file = 0; file < kTreeFilesPerFolder; ++file) {
            QByteArray bytes(kTreeFileBytes, Qt::Uninitialized);
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            const QString name = FileName(folder * kTreeFilesPerFolder + file);
            if (!server.PutFile(QStringLiteral("flat/") + name, bytes)) return false;
            if (!server.PutFile(QStringLiteral("tree/") + benchpeers::TreeFolderName(folder) +
                                    QLatin1Char('/') + name,
                                bytes))
                return false;
        }
    return server.PutFile(QStringLiteral("big/big.bin"), QByteArray()) &&
           benchpeers::WriteBigFile(server.HomeDir() + QStringLiteral("/big/big.bin"), gBigBytes);
}

enum class What { Flat, Tree, Big };

// Whether all that `what` names came down below `target`; the round is skipped with an error otherwise.
bool CheckArrived(benchmark::State& state, const QString& target, What what) {
    return what == What::Big
               ? benchpeers::CheckFiles(state, target, 1, gBigBytes)
               : benchpeers::CheckFiles(state, target, kTreeFiles, qint64(kTreeFiles) * kTreeFileBytes);
}

// Rounds of a program that fetches `what` into a fresh `target`, timed, then checked.
void ProgramRounds(benchmark::State& state, const QString& target, What what, const QString& program,
                   const QStringList& arguments) {
    const auto run = [&](std::string& why) {
        return benchpeers::RunProgram(program, arguments, why, 1800000);
    };
    for (auto _ : state) {
        benchpeers::Fresh(target);
        if (!benchpeers::TimedRun(state, run) || !CheckArrived(state, target, what)) return;
    }
}

CServerInfo Site(bool tls) {
    CServerInfo site;
    site.iAddr = XString(("localhost:" + QByteArray::number(gServer->Port())).constData());
    site.iUser = XString(gServer->User().toUtf8().constData());
    site.iPass = XString(gServer->Password().toUtf8().constData());
    site.iProtocol = tls ? 2 : 0;
    return site;
}

// One request to the queue, as a window hands it over, and the event loop until it has ended.
void Morlu(benchmark::State& state, bool tls, What what) {
    const QString target = Scratch(QStringLiteral("morlu"));
    for (auto _ : state) {
        benchpeers::Fresh(target);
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
            for (int file = 0; file < kTreeFiles; ++file)
                add(FileName(file), kTreeFileBytes, false);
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
        state.SetIterationTime(benchpeers::SecondsSince(start));
        if (top->State() != NMTMRow::kFinished) {
            state.SkipWithError(("the queue ended in state " + std::to_string(top->State())).c_str());
            return;
        }
        if (!CheckArrived(state, target, what)) return;
    }
}

void Lftp(benchmark::State& state, bool tls, What what) {
    const QString target = Scratch(QStringLiteral("lftp"));
    const QString source = what == What::Flat   ? QStringLiteral("flat")
                           : what == What::Tree ? QStringLiteral("tree")
                                                : QStringLiteral("big");
    const QString mirror =
        QStringLiteral("mirror --parallel=%1 %2 %3/%2; quit").arg(NMTM::kDefaultMaxTasks).arg(source, target);
    ProgramRounds(state, target, what, QStringLiteral("lftp"),
                  benchpeers::LftpArguments(*gServer, tls, mirror));
}

void Curl(benchmark::State& state, bool tls, What what) {
    const QString target = Scratch(QStringLiteral("curl"));
    QStringList arguments = benchpeers::CurlFtpArguments(*gServer, tls);
    arguments << QStringLiteral("--parallel") << QStringLiteral("--parallel-max")
              << QString::number(NMTM::kDefaultMaxTasks) << QStringLiteral("--create-dirs")
              << QStringLiteral("-o");
    const QString base = QStringLiteral("ftp://localhost:%1").arg(gServer->Port());
    if (what == What::Flat)
        arguments << target + QStringLiteral("/f#1") << base + QStringLiteral("/flat/f[0000-1999]");
    else
        arguments << target + QStringLiteral("/big.bin") << base + QStringLiteral("/big/big.bin");
    ProgramRounds(state, target, what, QStringLiteral("curl"), arguments);
}

void Register() {
    const auto add = [](const std::string& name, auto function, bool tls, What what) {
        benchpeers::Add(name, what == What::Big || tls ? 1 : 3, function, tls, what);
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
    gBigBytes = benchpeers::BigFileBytes();
    NPrefs::RegisterDefaults(UserDefaults::Standard());
    NPrefs prefs(UserDefaults::Standard());
    gServer = benchpeers::StartVsftpd(Fill);
    if (!gServer) return 1;
    // Parallel sessions: the server's share four cores, ours and the tools' four others.
    benchpeers::PinToCores(gServer->Pid(), 2, 4);
    benchpeers::PinToCores(0, 6, 4);
    testpeers::TestCertificates::Get().TrustInThisProcess();
    benchpeers::WarmPageCache({gServer->HomeDir() + QStringLiteral("/big/big.bin")});
    Register();
    benchpeers::RunRegistered();
    gServer.reset();
    return 0;
}
