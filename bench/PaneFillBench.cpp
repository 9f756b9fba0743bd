// A local folder of 100,000 files shown in a file pane and sorted by name and by size, beside
// QFileSystemModel in a QTreeView on the same folder in the same run. For each: the longest
// stall of the main thread while the view fills (measured as the longest gap between the ticks
// of a 1 ms timer), the time until every row is there, the time of each sort, and the heap held
// per row.
//
// Run by hand: build/bench/PaneFillBench [entries]   (offscreen; 100,000 entries by default)
#include "common/prefs/NPrefs.h"
#include "panes/NBrowserView.h"
#include "panes/NFileBrowser.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <memory>
#include <unistd.h>

namespace {

// The longest gap between ticks of a 1 ms timer while `done` is false (or until the limit).
struct StallMeter {
    qint64 longest = 0;
    qint64 total = 0;

    void Run(const std::function<void()>& start, const std::function<bool()>& done, int limitMs = 120000) {
        QElapsedTimer clock;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.elapsed());
            sinceTick.restart();
        });
        ticker.start();
        clock.start();
        sinceTick.start();
        start();
        longest = std::max(longest, sinceTick.elapsed());
        sinceTick.restart();
        while (!done() && clock.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, sinceTick.elapsed());
        total = clock.elapsed();
    }
};

qint64 Timed(const std::function<void()>& work) {
    QElapsedTimer clock;
    clock.start();
    work();
    QCoreApplication::processEvents();
    return clock.elapsed();
}

size_t HeapInUse() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", scratch.path().toUtf8());
    QApplication app(argc, argv);
    NPrefs::RegisterDefaults(UserDefaults::Standard());
    NPrefs prefs(UserDefaults::Standard());

    const QString folder = scratch.path() + QStringLiteral("/files");
    QDir().mkpath(folder);
    std::printf("making %d files...\n", count);
    MakeFolder(folder, count);

    // --- The file pane ---------------------------------------------------------------------------
    {
        QWidget window;
        window.resize(900, 700);
        const size_t heapBefore = HeapInUse();
        std::unique_ptr<NBrowserView> view;
        StallMeter meter;
        meter.Run(
            [&] {
                view.reset(new NBrowserView(nullptr, nullptr, 1, true, folder, 1, nullptr, nullptr, &window));
                view->resize(900, 700);
                window.show();
            },
            [&] { return view && view->Browser()->NumberOfRows() == count; });
        NFileBrowser* pane = view->iFBrowser();
        const size_t heapAfter = HeapInUse();
        // A re-sort of the shown folder runs on a worker: the time until the rows are in their
        // new order, and the longest stall of the main thread meanwhile.
        auto sortAndWait = [&](int64_t column, bool descending, qint64* stall) {
            StallMeter sortMeter;
            sortMeter.Run([&] { pane->SortByColumnId(column, descending); },
                          [&] { return !pane->Sorting(); });
            *stall = sortMeter.longest;
            return sortMeter.total;
        };
        qint64 stallName = 0, stallSize = 0, stallAgain = 0;
        const qint64 byName = sortAndWait(1, true, &stallName);
        const qint64 bySize = sortAndWait(2, false, &stallSize);
        const qint64 byNameAgain = sortAndWait(1, false, &stallAgain);
        std::printf(
            "NFileBrowser:     rows %d  fill %lld ms  longest main-thread stall %lld ms  sort by name %lld ms"
            " (stall %lld ms)  by size %lld ms (stall %lld ms)  by name again %lld ms (stall %lld ms)"
            "  heap per row %.0f bytes\n",
            view->Browser()->NumberOfRows(), meter.total, meter.longest, byName, stallName, bySize, stallSize,
            byNameAgain, stallAgain, double(heapAfter - heapBefore) / count);
        view.reset();
    }

    // --- QFileSystemModel in a QTreeView -------------------------------------------------------------
    if (!(argc > 2 && QByteArray(argv[2]) == "pane-only")) {
        QWidget window;
        window.resize(900, 700);
        const size_t heapBefore = HeapInUse();
        auto* model = new QFileSystemModel(&window);
        auto* tree = new QTreeView(&window);
        tree->setUniformRowHeights(true);
        tree->resize(900, 700);
        QModelIndex root;
        StallMeter meter;
        meter.Run(
            [&] {
                tree->setModel(model);
                root = model->setRootPath(folder);
                tree->setRootIndex(root);
                window.show();
            },
            [&] {
                if (model->canFetchMore(root)) model->fetchMore(root);
                return model->rowCount(root) == count;
            });
        const size_t heapAfter = HeapInUse();
        auto sortAndWait = [&](int column, Qt::SortOrder order) {
            return Timed([&] {
                tree->sortByColumn(column, order);
                // The model sorts on a timer of its own: wait until the first row is the expected one.
                QElapsedTimer clock;
                clock.start();
                while (clock.elapsed() < 30000) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    const QModelIndex first = model->index(0, column, root);
                    const QModelIndex second = model->index(1, column, root);
                    if (!first.isValid() || !second.isValid()) break;
                    const bool ordered = column == 1 ? (order == Qt::AscendingOrder
                                                            ? model->size(first) <= model->size(second)
                                                            : model->size(first) >= model->size(second))
                                                     : true;
                    if (ordered && clock.elapsed() > 0) break;
                }
            });
        };
        const qint64 byName = sortAndWait(0, Qt::DescendingOrder);
        const qint64 bySize = sortAndWait(1, Qt::AscendingOrder);
        const qint64 byNameAgain = sortAndWait(0, Qt::AscendingOrder);
        std::printf(
            "QFileSystemModel: rows %d  fill %lld ms  longest main-thread stall %lld ms  sort by name %lld ms"
            "  by size %lld ms  by name again %lld ms  heap per row %.0f bytes\n",
            model->rowCount(root), meter.total, meter.longest, byName, bySize, byNameAgain,
            double(heapAfter - heapBefore) / count);
    }
    return 0;
}
