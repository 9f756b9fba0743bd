// A folder of 1,000,000 entries listed from vsftpd on loopback, as a whole session (connect, log
// in, into the folder, list, disconnect), beside curl and lftp listing the same folder in the
// same rounds. Ours runs the client's folder and listing commands as a window drives them: the
// data connection, the chunks, the parser, the file list; once as it is, once with the copy
// into the offline cache. Each of our runs also reports the peak resident memory of this process
// while it ran (VmHWM, reset before each one).
//
// What the peers do not: curl writes the listing's bytes to /dev/null and parses nothing; lftp's
// `cls` parses each line and writes the names to /dev/null; ours parses each line into an entry
// of a file list that it keeps in memory.
//
// Run by hand (root, after the test peers are set up), or all benchmarks with `make bench`:
//     build/bench/RemoteListingBench
// Settings: MORLU_BENCH_ENTRIES (1,000,000), MORLU_BENCH_ROUNDS (at least 5), MORLU_BENCH_ONLY
// (tables whose title holds it), MORLU_BENCH_SERVER_CORES and MORLU_BENCH_CLIENT_CORES ("2",
// "4-7"; 2 and 4 by default).
#include "bench/support/BenchOwner.h"
#include "bench/support/InterleavedRounds.h"
#include "bench/support/PeerBench.h"
#include "engine/cache/DBOfflineBrowser.h"
#include "tests/support/VsftpdServer.h"

#include <QCoreApplication>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<testpeers::VsftpdServer> gServer;
int gEntries = 1000000;

// Ours: one session that lists the folder, with or without the copy into the offline cache.
benchpeers::Contender Morlu(bool cache) {
    benchpeers::Contender contender;
    contender.name = cache ? "morlu, copied into the offline cache" : "morlu";
    contender.prepare = [] { benchpeers::ResetPeakMemory(); };
    contender.run = [cache](std::string& why) {
        benchpeers::BenchOwner owner;
        if (cache) owner.Client().SetOfflineCache(std::make_unique<DBOfflineBrowser>(true));
        if (!owner.LogIn(gServer->Port(), gServer->User(), gServer->Password(), false, why) ||
            !owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("/big")), "into the folder", why) ||
            !owner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString("")), "the listing", why))
            return false;
        // The parent's entry comes first.
        const int listed = owner.Client().iListing.GetCount();
        if (listed < gEntries || listed > gEntries + 1) {
            why = "listed " + std::to_string(listed) + " entries";
            return false;
        }
        owner.Client().Disconnect(false);
        return true;
    };
    contender.figures = [] { return std::vector<benchpeers::Figure>{{"peak resident MiB", benchpeers::PeakMemoryMiB()}}; };
    return contender;
}

benchpeers::Table Listing() {
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/big/").arg(gServer->Port());
    benchpeers::Table table;
    table.title = "Listing of a folder of " + std::to_string(gEntries) + " entries over FTP, as a whole session";
    table.note = "curl writes the bytes to /dev/null unparsed; lftp's cls parses them and writes the names there; "
                 "ours parses them into a file list in memory.";
    table.contenders.push_back(benchpeers::ProgramContender(
        "curl", QStringLiteral("curl"),
        {QStringLiteral("-sS"), QStringLiteral("-q"), QStringLiteral("--user"),
         gServer->User() + QLatin1Char(':') + gServer->Password(), QStringLiteral("-o"), QStringLiteral("/dev/null"), url},
        {}, {}));
    table.contenders.push_back(benchpeers::ProgramContender(
        "lftp cls", QStringLiteral("lftp"),
        benchpeers::LftpArguments(*gServer, false, QStringLiteral("cls -1 big > /dev/null; quit")), {}, {}));
    table.contenders.push_back(Morlu(false));
    table.contenders.push_back(Morlu(true));
    table.unit = "entries/s";
    table.units = gEntries;
    return table;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchpeers::MakeScratch();
    if (const char* entries = std::getenv("MORLU_BENCH_ENTRIES")) gEntries = std::max(1, std::atoi(entries));
    gServer = benchpeers::StartVsftpd([](testpeers::VsftpdServer& server) {
        return server.MakeEmptyFiles(QStringLiteral("big"), gEntries, QStringLiteral("entry-"));
    });
    if (!gServer) return 1;
    std::vector<benchpeers::Table> tables = {Listing()};
    const int status = benchpeers::RunTables(tables);
    gServer.reset();
    return status;
}
