// A folder of 200,000 entries shown in a file pane: a local folder, a folder of 25,000 beside
// QFileSystemModel in a QTreeView on the same folder in the same rounds (it takes a minute and
// more on 200,000), and 200,000 entries listed from vsftpd on loopback into a remote pane (its document runs
// the folder and listing commands on the pane's client, as a window does). Each run makes a new view and
// times it until every row is there; what counts most is the longest stall of the main thread meanwhile,
// measured as the longest gap between the ticks of a 1 ms timer, in wall time and in the main thread's CPU
// time (the CPU time tells the work apart from the waits of a busy machine).
//
// Then the parts of what the end of a fill costs the main thread, each timed on a filled pane:
// a sort of the rows already in order (what a fill's end spent before it took a listing read in
// the pane's order as it came), the model's layout change with the rows' positions, the
// view's layout after it, and the outline's index of rows; and the re-sorts by name and by size
// (on a worker) with the longest stall meanwhile.
//
// What QFileSystemModel does not: it shows no folder sizes, kinds or icons per type, and fetches
// its rows lazily in batches; the pane reads and orders the whole folder on a worker first.
//
// Run by hand (offscreen; root, after the test peers are set up), or all with `make bench`:
//     build/bench/PaneFillBench
// Settings: MORLU_BENCH_ENTRIES (200,000), MORLU_BENCH_PEER_ENTRIES (25,000), MORLU_BENCH_ROUNDS (at least
// 5), MORLU_BENCH_ONLY (tables whose title holds it), MORLU_BENCH_SERVER_CORES and MORLU_BENCH_CLIENT_CORES
// ("2", "4-7"; 2 and 4-7 by default).
#include "bench/support/InterleavedRounds.h"
#include "bench/support/PeerBench.h"
#include "common/prefs/NPrefs.h"
#include "engine/ftp/CFtpClient.h"
#include "panes/NBrowserView.h"
#include "panes/NFileBrowser.h"
#include "panes/NPaneDocument.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VsftpdServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

int gEntries = 200000;
QString gFolder;
// QFileSystemModel takes a minute and more on a folder of 200,000 files: it is measured beside
// the pane on a smaller one.
int gPeerEntries = 25000;
QString gPeerFolder;
std::unique_ptr<testpeers::VsftpdServer> gServer;

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest gap between ticks of a 1 ms timer while `done` is false (or until the limit), in
// wall time and in this thread's CPU time.
struct StallMeter {
    double longest = 0;
    double longestCpu = 0;

    bool Run(const std::function<void()>& start, const std::function<bool()>& done, int limitMs = 300000) {
        QElapsedTimer clock;
        QElapsedTimer sinceTick;
        double cpuAtTick = 0;
        const auto tick = [&] {
            longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            const double cpu = ThreadCpuMs();
            longestCpu = std::max(longestCpu, cpu - cpuAtTick);
            sinceTick.restart();
            cpuAtTick = cpu;
        };
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, tick);
        ticker.start();
        clock.start();
        sinceTick.start();
        cpuAtTick = ThreadCpuMs();
        start();
        tick();
        while (!done() && clock.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        tick();
        return done();
    }

    std::vector<benchpeers::Figure> Figures() const {
        return {{"longest stall ms", longest}, {"longest stall, main thread CPU ms", longestCpu}};
    }
};

void MakeFolder(const QString& folder, int count) {
    for (int i = 0; i < count; ++i) {
        const QByteArray path = QFile::encodeName(folder) + "/file" + QByteArray::number(i) + ".dat";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) continue;
        // Sizes of every kind; the files stay sparse.
        if (ftruncate(fd, off_t((i * 7919) % 1000003)) != 0) std::perror("ftruncate");
        ::close(fd);
    }
}

std::unique_ptr<QWidget> Window() {
    auto window = std::make_unique<QWidget>();
    window->resize(900, 700);
    return window;
}

// A pane in a window, local on the folder or remote (no folder yet).
struct PaneWindow {
    std::unique_ptr<QWidget> window = Window();
    std::unique_ptr<NBrowserView> view;

    int entries;

    explicit PaneWindow(bool local, const QString& folder = gFolder, int count = gEntries) : entries(count) {
        view.reset(new NBrowserView(nullptr, nullptr, 1, local, local ? folder : QString(), 1, nullptr,
                                    nullptr, window.get()));
        view->resize(900, 700);
        window->show();
    }
    ~PaneWindow() {
        view.reset();
        QCoreApplication::processEvents();
    }
    NFileBrowser* Pane() const { return view->iFBrowser(); }
    bool Filled() const { return view->Browser()->NumberOfRows() == entries && !Pane()->Filling(); }
};

// Runs one command through the pane's document and waits for its end; its outcome, or -1.
int RunCommand(PaneWindow& shown, ECommands command, const CommandParameter& parameter) {
    NPaneDocument* document = shown.view->Document();
    NFileBrowser* pane = shown.Pane();
    int outcome = -1;
    bool ended = false;
    document->iCommandEnded = [&](NFileBrowser*, int code, int error) {
        if (code == command) {
            outcome = error;
            ended = true;
        }
    };
    if (!document->BeginAsyncCommand(command, parameter, pane)) return -1;
    QElapsedTimer clock;
    clock.start();
    while (!ended && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    document->iCommandEnded = nullptr;
    return outcome;
}

// A remote pane logged in to the server, in its home folder.
std::unique_ptr<PaneWindow> RemotePane(std::string& why) {
    auto shown = std::make_unique<PaneWindow>(false);
    CServerInfo site;
    site.iAddr = XString(("127.0.0.1:" + QByteArray::number(gServer->Port())).constData());
    site.iUser = XString(gServer->User().toUtf8().constData());
    site.iPass = XString(gServer->Password().toUtf8().constData());
    shown->view->Document()->ConnectClient(shown->Pane(), CThread::Create<CFtpClient>(), site);
    if (RunCommand(*shown, YNMR_CMD_CONNECT, CommandParameter::Strings({site.iAddr, XString("")})) != 0 ||
        RunCommand(*shown, YNMR_CMD_LOGIN,
                   CommandParameter::Strings({site.iUser, site.iPass, XString("")})) != 0) {
        why = "the remote pane could not log in";
        return nullptr;
    }
    return shown;
}

benchpeers::Contender Peer(const QString& folder, int entries) {
    auto meter = std::make_shared<StallMeter>();
    benchpeers::Contender contender;
    contender.name = "QFileSystemModel in a QTreeView";
    contender.peer = true;
    contender.prepare = [meter] { *meter = {}; };
    contender.run = [meter, folder, entries](std::string& why) {
        auto window = Window();
        auto* model = new QFileSystemModel(window.get());
        auto* tree = new QTreeView(window.get());
        tree->setUniformRowHeights(true);
        tree->resize(900, 700);
        QModelIndex root;
        const bool filled = meter->Run(
            [&] {
                tree->setModel(model);
                root = model->setRootPath(folder);
                tree->setRootIndex(root);
                window->show();
            },
            [&] {
                if (model->canFetchMore(root)) model->fetchMore(root);
                return model->rowCount(root) == entries;
            });
        if (!filled) why = "the view showed " + std::to_string(model->rowCount(root)) + " rows";
        return filled;
    };
    contender.figures = [meter] { return meter->Figures(); };
    return contender;
}

benchpeers::Contender LocalPane(const QString& folder, int entries) {
    auto meter = std::make_shared<StallMeter>();
    benchpeers::Contender contender;
    contender.name = "morlu pane";
    contender.prepare = [meter] { *meter = {}; };
    contender.run = [meter, folder, entries](std::string& why) {
        std::unique_ptr<PaneWindow> shown;
        const bool filled = meter->Run([&] { shown = std::make_unique<PaneWindow>(true, folder, entries); },
                                       [&] { return shown && shown->Filled(); });
        if (!filled)
            why = "the pane showed " + std::to_string(shown->view->Browser()->NumberOfRows()) + " rows";
        return filled;
    };
    contender.figures = [meter] { return meter->Figures(); };
    return contender;
}

benchpeers::Contender RemotePaneContender() {
    auto meter = std::make_shared<StallMeter>();
    auto shown = std::make_shared<std::unique_ptr<PaneWindow>>();
    benchpeers::Contender contender;
    contender.name = "morlu remote pane";
    contender.prepare = [meter, shown] {
        *meter = {};
        std::string why;
        *shown = RemotePane(why);
        if (!*shown) std::fprintf(stderr, "%s\n", why.c_str());
        // The home folder's listing ends before the clock.
        while (*shown && (*shown)->Pane()->iAsyncCommand != 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    };
    contender.run = [meter, shown](std::string& why) {
        if (!*shown) {
            why = "no remote pane";
            return false;
        }
        PaneWindow& pane = **shown;
        const bool filled = meter->Run(
            [&] { pane.view->Document()->ChangeRemoteFolder(pane.Pane(), QByteArrayLiteral("/big"), false); },
            [&] { return pane.Filled() && pane.Pane()->iAsyncCommand == 0; });
        if (!filled)
            why = "the pane showed " + std::to_string(pane.view->Browser()->NumberOfRows()) + " rows";
        return filled;
    };
    contender.figures = [meter, shown] {
        shown->reset();
        return meter->Figures();
    };
    return contender;
}

// --- The parts of the end of a fill ---------------------------------------------------------------

struct Part {
    const char* name;
    std::vector<double> wall;
    std::vector<double> cpu;
};

void Time(Part& part, const std::function<void()>& work) {
    QElapsedTimer clock;
    clock.start();
    const double cpu = ThreadCpuMs();
    work();
    part.cpu.push_back(ThreadCpuMs() - cpu);
    part.wall.push_back(double(clock.nsecsElapsed()) / 1e6);
}

// Each part timed `rounds` times on the filled pane.
void PrintParts(const char* title, PaneWindow& shown, int rounds) {
    NFileBrowser* pane = shown.Pane();
    NTypeHeadOutline* outline = shown.view->Browser();
    // What the end of a fill spent before it showed rows that came in order as they are.
    Part order{"re-sort of ordered rows (no longer done)", {}, {}};
    Part reload{"model layout change with row positions", {}, {}};
    Part layout{"view layout after it", {}, {}};
    Part index{"outline's index of rows", {}, {}};
    Part byName{"re-sort by name (worker), whole", {}, {}};
    Part bySize{"re-sort by size (worker), whole", {}, {}};
    Part sortStall{"longest stall during a re-sort", {}, {}};
    for (int round = 0; round < rounds; ++round) {
        QCoreApplication::processEvents();
        Time(order, [&] { pane->SortArray(pane->Nodes()); });
        Time(reload, [&] { pane->ReloadOutline(); });
        Time(layout, [&] { QCoreApplication::processEvents(); });
        Time(index, [&] {
            outline->InvalidateRows();
            outline->NumberOfRows();
        });
        for (const auto& [column, descending, into] :
             {std::tuple{int64_t(2), false, &bySize}, std::tuple{int64_t(1), false, &byName}}) {
            StallMeter meter;
            Time(*into, [&] {
                meter.Run([&] { pane->SortByColumnId(column, descending); },
                          [&] { return !pane->Sorting(); });
            });
            sortStall.wall.push_back(meter.longest);
            sortStall.cpu.push_back(meter.longestCpu);
        }
    }
    std::printf("\n%s: the parts, each on the filled pane (%d times; load average %.1f)\n", title, rounds,
                benchpeers::LoadAverage());
    std::printf("  %-44s %14s %14s %20s\n", "part", "median ms", "highest ms", "main thread CPU ms");
    for (const Part* part : {&order, &reload, &layout, &index, &byName, &bySize, &sortStall})
        std::printf("  %-44s %14.1f %14.1f %20.1f\n", part->name, benchpeers::Median(part->wall),
                    *std::max_element(part->wall.begin(), part->wall.end()), benchpeers::Median(part->cpu));
    std::fflush(stdout);
}

bool Selected(const char* title) {
    const char* only = std::getenv("MORLU_BENCH_ONLY");
    return !only || !*only || std::string(title).find(only) != std::string::npos;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchpeers::MakeScratch();
    if (const char* entries = std::getenv("MORLU_BENCH_ENTRIES")) gEntries = std::max(1, std::atoi(entries));
    if (const char* entries = std::getenv("MORLU_BENCH_PEER_ENTRIES"))
        gPeerEntries = std::max(1, std::atoi(entries));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(testutil::ScratchDir() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(testutil::ScratchDir() + QStringLiteral("/data")));
    NPrefs::RegisterDefaults(UserDefaults::Standard());
    NPrefs prefs(UserDefaults::Standard());

    gFolder = testutil::ScratchDir() + QStringLiteral("/files");
    QDir().mkpath(gFolder);
    MakeFolder(gFolder, gEntries);
    gPeerFolder = testutil::ScratchDir() + QStringLiteral("/peer-files");
    QDir().mkpath(gPeerFolder);
    MakeFolder(gPeerFolder, gPeerEntries);
    // The panes read, order and count on workers beside the main thread: four cores for this side.
    gServer = benchpeers::StartVsftpd(
        [](testpeers::VsftpdServer& server) {
            return server.MakeEmptyFiles(QStringLiteral("big"), gEntries, QStringLiteral("entry-"));
        },
        {2, 1}, {4, 4});
    if (!gServer) return 1;

    const std::string count = std::to_string(gEntries);
    std::vector<benchpeers::Table> tables(3);
    tables[0].title = "Pane: a local folder of " + count + " files";
    tables[0].note = "Until every row is shown, with the longest stall of the main thread meanwhile.";
    tables[0].contenders = {LocalPane(gFolder, gEntries)};
    tables[1].title =
        "Pane: a local folder of " + std::to_string(gPeerEntries) + " files beside QFileSystemModel";
    tables[1].note =
        "Until every row is shown; QFileSystemModel fetches lazily and shows no sizes of folders.";
    tables[1].contenders = {Peer(gPeerFolder, gPeerEntries), LocalPane(gPeerFolder, gPeerEntries)};
    tables[2].title = "Pane: a remote folder of " + count + " entries from vsftpd";
    tables[2].note = "From the folder command to every row shown, listing included.";
    tables[2].contenders = {RemotePaneContender()};
    for (benchpeers::Table& table : tables) {
        table.unit = "rows/s";
        table.units = &table == &tables[1] ? gPeerEntries : gEntries;
    }
    int status = benchpeers::RunTables(tables);

    const int rounds = benchpeers::RoundsFromEnvironment();
    if (Selected("Pane: the parts of a local fill")) {
        PaneWindow shown(true);
        QElapsedTimer clock;
        clock.start();
        while (!shown.Filled() && clock.elapsed() < 300000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        PrintParts("Pane: the parts of a local fill", shown, rounds);
    }
    if (Selected("Pane: the parts of a remote fill")) {
        std::string why;
        auto shown = RemotePane(why);
        if (shown &&
            shown->view->Document()->ChangeRemoteFolder(shown->Pane(), QByteArrayLiteral("/big"), false)) {
            QElapsedTimer clock;
            clock.start();
            while (!(shown->Filled() && shown->Pane()->iAsyncCommand == 0) && clock.elapsed() < 300000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            PrintParts("Pane: the parts of a remote fill", *shown, rounds);
        } else {
            std::fprintf(stderr, "the remote pane failed: %s\n", why.c_str());
            status = 1;
        }
    }
    gServer.reset();
    return status;
}
