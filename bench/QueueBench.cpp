// Transfers through the transfer queue (NMTM) with its default parallel limit, from vsftpd on
// loopback: 2,000 files of 10 KiB chosen in one folder (the queue groups them into rows), the
// same files as a tree of 20 folders of 100 handed to the queue as one folder (over FTPS, where
// the peers pause after each file, 200 files and 2 folders), and one file of 1 GiB; beside `lftp -e "mirror --parallel=N"` and `curl --parallel --parallel-max N` fetching the
// same in the same rounds, N being the queue's limit; over plain FTP and over FTPS.
//
// Every contender connects and logs in inside its clock, and its target folder is emptied before
// it. The queue is handed the 2,000 names as a pane's selection hands them over, and lists the
// tree's folders itself; lftp lists every folder; curl's glob is handed the names and lists
// nothing (it fetches the flat folder and the big file only; over FTPS the big file only, as
// vsftpd refuses the TLS sessions its parallel transfers share between connections).
//
// Run by hand (root, after the test peers are set up), or all benchmarks with `make bench`:
//     build/bench/QueueBench
// Settings: MORLU_BENCH_MIB (the big file, 1024), MORLU_BENCH_ROUNDS (at least 5),
// MORLU_BENCH_ONLY (tables whose title holds it), MORLU_BENCH_SERVER_CORES and
// MORLU_BENCH_CLIENT_CORES (2-5 and 6-9 by default: parallel sessions).
#include "bench/support/InterleavedRounds.h"
#include "bench/support/PeerBench.h"
#include "common/prefs/NPrefs.h"
#include "engine/records/CUserAnswers.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VsftpdServer.h"
#include "transfers/NMTM.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <memory>
#include <random>

namespace {

using benchpeers::kTreeFileBytes;
using benchpeers::kTreeFilesPerFolder;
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

// Over FTPS, where lftp and curl pause after each file, the files are fewer and below "tls".
QString Root(bool tls) {
    return tls ? QStringLiteral("tls/") : QString();
}
int Folders(bool tls) {
    return benchpeers::TreeFor(tls).folders;
}
int Files(bool tls) {
    return benchpeers::TreeFor(tls).Files();
}

bool Fill(testpeers::VsftpdServer& server) {
    // Parallel sessions open data connections faster than a few fixed ports come free again.
    server.SetOption(QStringLiteral("pasv_min_port"), QStringLiteral("0"));
    server.SetOption(QStringLiteral("pasv_max_port"), QStringLiteral("0"));
    std::mt19937 random(11);
    for (const bool tls : {false, true})
        for (int folder = 0; folder < Folders(tls); ++folder)
            for (int file = 0; file < kTreeFilesPerFolder; ++file) {
                QByteArray bytes(kTreeFileBytes, Qt::Uninitialized);
                for (char& byte : bytes)
                    byte = static_cast<char>(random());
                const QString name = FileName(folder * kTreeFilesPerFolder + file);
                if (!server.PutFile(Root(tls) + QStringLiteral("flat/") + name, bytes) ||
                    !server.PutFile(Root(tls) + QStringLiteral("tree/") + benchpeers::TreeFolderName(folder) +
                                        QLatin1Char('/') + name,
                                    bytes))
                    return false;
            }
    return server.PutFile(QStringLiteral("big/big.bin"), QByteArray()) &&
           benchpeers::WriteBigFile(server.HomeDir() + QStringLiteral("/big/big.bin"), gBigBytes);
}

enum class What { Flat, Tree, Big };

std::function<bool(std::string&)> Arrived(const QString& target, What what, bool tls) {
    const int files = Files(tls);
    return [target, what, files](std::string& why) {
        return what == What::Big ? benchpeers::HasFiles(target, 1, gBigBytes, why)
                                 : benchpeers::HasFiles(target, files, qint64(files) * kTreeFileBytes, why);
    };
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
benchpeers::Contender Morlu(bool tls, What what) {
    const QString target = Scratch(QStringLiteral("morlu"));
    benchpeers::Contender contender;
    contender.name = "morlu queue";
    contender.prepare = [target] {
        benchpeers::Fresh(target);
        CUserAnswers::Global().ClearAll();
    };
    contender.run = [target, tls, what](std::string& why) {
        NMTM queue;
        queue.Init();
        auto list = std::make_unique<CFileInfoList>();
        FileInfoClass* header = list->AddNew();
        const QString remote = what == What::Flat   ? QLatin1Char('/') + Root(tls) + QStringLiteral("flat")
                               : what == What::Tree ? QLatin1Char('/') + Root(tls)
                                                    : QStringLiteral("/big");
        header->iName = XString(remote.toUtf8().constData());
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
            for (int file = 0; file < Files(tls); ++file)
                add(FileName(file), kTreeFileBytes, false);
        else if (what == What::Tree)
            add(QStringLiteral("tree"), 0, true);
        else
            add(QStringLiteral("big.bin"), static_cast<uint64_t>(gBigBytes), false);
        const CServerInfo site = Site(tls);
        const auto rows = queue.AddTasks(0, list.get(), &site, remote, target, nullptr);
        if (!rows || rows->empty()) {
            why = "nothing was queued";
            return false;
        }
        queue.StartAddedTasks(*rows);
        const NMTMRow::Ptr top = queue.iNodes().front();
        while (top->State() < NMTMRow::kFinished || top->State() == NMTMRow::kCancelling)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (top->State() != NMTMRow::kFinished) {
            why = "the queue ended in state " + std::to_string(top->State());
            return false;
        }
        return true;
    };
    contender.check = Arrived(target, what, tls);
    return contender;
}

benchpeers::Contender Lftp(bool tls, What what) {
    const QString target = Scratch(QStringLiteral("lftp"));
    const QString source = what == What::Flat   ? Root(tls) + QStringLiteral("flat")
                           : what == What::Tree ? Root(tls) + QStringLiteral("tree")
                                                : QStringLiteral("big");
    const QString mirror =
        QStringLiteral("mirror --parallel=%1 %2 %3/%2; quit").arg(NMTM::kDefaultMaxTasks).arg(source, target);
    return benchpeers::ProgramContender("lftp mirror --parallel=" + std::to_string(NMTM::kDefaultMaxTasks),
                                        QStringLiteral("lftp"), benchpeers::LftpArguments(*gServer, tls, mirror),
                                        [target] { benchpeers::Fresh(target); }, Arrived(target, what, tls));
}

benchpeers::Contender Curl(bool tls, What what) {
    const QString target = Scratch(QStringLiteral("curl"));
    QStringList arguments = benchpeers::CurlFtpArguments(*gServer, tls);
    arguments << QStringLiteral("--parallel") << QStringLiteral("--parallel-max")
              << QString::number(NMTM::kDefaultMaxTasks) << QStringLiteral("--create-dirs") << QStringLiteral("-o");
    const QString base = QStringLiteral("ftp://localhost:%1").arg(gServer->Port());
    if (what == What::Flat)
        arguments << target + QStringLiteral("/f#1")
                  << base + QStringLiteral("/%1flat/f[0000-%2]").arg(Root(tls)).arg(Files(tls) - 1, 4, 10, QLatin1Char('0'));
    else
        arguments << target + QStringLiteral("/big.bin") << base + QStringLiteral("/big/big.bin");
    return benchpeers::ProgramContender("curl --parallel", QStringLiteral("curl"), arguments,
                                        [target] { benchpeers::Fresh(target); }, Arrived(target, what, tls));
}

std::vector<benchpeers::Table> Tables() {
    std::vector<benchpeers::Table> tables;
    for (const What what : {What::Flat, What::Tree, What::Big}) {
        for (const bool tls : {false, true}) {
            benchpeers::Table table;
            const std::string protocol = tls ? " over FTPS" : " over FTP";
            const std::string parallel = std::to_string(NMTM::kDefaultMaxTasks);
            const std::string files = std::to_string(Files(tls));
            if (what == What::Flat) {
                table.title = "Queue: " + files + " files of 10 KiB chosen in one folder, " + parallel + " at a time" + protocol;
                table.note = "The queue and curl are handed the names; lftp lists the folder.";
                if (tls)
                    table.note = "The queue is handed the names; lftp lists the folder. curl --parallel is left "
                                 "out: vsftpd refuses the TLS sessions it shares between connections.";
            } else if (what == What::Tree) {
                table.title = "Queue: a tree of " + files + " files of 10 KiB in " + std::to_string(Folders(tls)) +
                              " folders, " + parallel + " at a time" + protocol;
                table.note = "The queue and lftp list each folder; curl cannot walk a tree and is not run.";
            } else {
                table.title = "Queue: one file of " + std::to_string(gBigBytes >> 20) + " MiB" + protocol;
                table.note = "One transfer each; lftp lists the folder it mirrors.";
            }
            table.contenders.push_back(Lftp(tls, what));
            if (what == What::Big || (what == What::Flat && !tls)) table.contenders.push_back(Curl(tls, what));
            table.contenders.push_back(Morlu(tls, what));
            table.bytes = what == What::Big ? double(gBigBytes) : double(Files(tls)) * kTreeFileBytes;
            table.unit = what == What::Big ? "MiB/s" : "files/s";
            table.units = what == What::Big ? table.bytes / (1 << 20) : double(Files(tls));
            tables.push_back(std::move(table));
        }
    }
    return tables;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchpeers::MakeScratch();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(testutil::ScratchDir() + QStringLiteral("/config")));
    gBigBytes = benchpeers::BigFileBytes();
    NPrefs::RegisterDefaults(UserDefaults::Standard());
    NPrefs prefs(UserDefaults::Standard());
    // Parallel sessions: the server's share four cores, ours and the tools' four others.
    gServer = benchpeers::StartVsftpd(Fill, {2, 4}, {6, 4});
    if (!gServer) return 1;
    testpeers::TestCertificates::Get().TrustInThisProcess();
    benchpeers::WarmPageCache({gServer->HomeDir() + QStringLiteral("/big/big.bin")});
    std::vector<benchpeers::Table> tables = Tables();
    const int status = benchpeers::RunTables(tables);
    gServer.reset();
    return status;
}
