// The folder watcher tells its owner when the first folder itself goes: deleted (empty or with
// its contents) or moved away, though it holds the folder open to follow it; the deletion of
// another folder beside it tells nothing.
#include "platform/FileWatcher.h"
#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// One emission of EventOccurred, stored as it came, so that the checks can run after the event
// loop has turned.
struct Event {
    QString path;
    uint32_t flags;
};

TEST(FileWatcher, TheFirstFolderGoingAwayIsToldWhateverTookIt) {
    struct Case {
        const char* what;
        std::function<bool(const QString& folder)> take;
        bool reported;
    };
    const Case cases[] = {
        {"deleted while empty", [](const QString& folder) { return QDir().rmdir(folder); }, true},
        {"deleted with its contents",
         [](const QString& folder) {
             QFile file(folder + "/inner.txt");
             // The comma expression closes the file and yields true, so the test holds no handle
             // of its own when the folder and its contents are removed.
             return file.open(QIODevice::WriteOnly) && file.write("x") == 1 && (file.close(), true) &&
                    QDir(folder).removeRecursively();
         },
         true},
        {"moved away", [](const QString& folder) { return QDir().rename(folder, folder + "-moved"); }, true},
        {"a folder beside it deleted", [](const QString& folder) { return QDir().rmdir(folder + "-beside"); },
         false},
    };
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own numbered folder, so the "2-moved" left by the third case cannot
        // touch the fourth, which uses "3".
        const QString folder = root.filePath(QString::number(number++));
        ASSERT_TRUE(QDir().mkpath(folder));
        // The neighbour's name starts with the folder's own ("3" and "3-beside"), so matching by
        // path prefix would fail the last case.
        ASSERT_TRUE(QDir().mkpath(folder + "-beside"));
        FileWatcher watcher;
        std::vector<Event> events;
        QObject::connect(&watcher, &FileWatcher::EventOccurred,
                         [&](const QString& path, uint32_t flags) { events.push_back({path, flags}); });
        ASSERT_TRUE(watcher.StartWatchingPath(folder));
        ASSERT_TRUE(c.take(folder));
        // Only the exact path together with the kRootChanged bit counts; other bits may be set
        // beside it, and events for inner files are passed over.
        const auto told = [&] {
            for (const Event& e : events)
                if (e.path == folder && (e.flags & FileWatcher::kRootChanged)) return true;
            return false;
        };
        if (c.reported) {
            EXPECT_TRUE(QTest::qWaitFor(told, 5000));
        } else {
            // Silence cannot be waited for, so this case spends a fixed 300 ms, while the others
            // end as soon as the event comes.
            testutil::ProcessEventsFor(std::chrono::milliseconds(300));
            EXPECT_FALSE(told());
            // A watcher that had stopped would be silent too, so these two lines show that it
            // still follows the folder.
            EXPECT_TRUE(watcher.IsWatchingPaths());
            EXPECT_EQ(watcher.CurrentPathOfFirst(), folder);
        }
    }
}

} // namespace
