/*
 * Checks that history events passed to the logging calls reach whatever sink is installed, with
 * their texts, codes and dates intact. The fixture installs a sink that copies each event into a
 * vector under a mutex, and tests read that vector back through a locked copy. Two tests go
 * further and replace or remove the sink while worker threads are logging. The sink is global to
 * the process, so TearDown clears it after each test.
 */
#include "engine/records/HistoryLog.h"

#include "engine/core/EngineTypes.h"
#include "tests/support/TestUtil.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class HistoryLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetHistoryLogSink([this](const HistoryEvent& event) {
            const std::lock_guard<std::mutex> lock(fMutex);
            fEvents.push_back(event);
        });
    }
    // The installed sink holds a pointer to this fixture, so it has to go before the fixture is
    // destroyed; an event logged later would write to a dead vector.
    void TearDown() override { SetHistoryLogSink(nullptr); }

    // Returns a copy taken under the lock, so the caller can index it without holding the mutex.
    std::vector<HistoryEvent> Events() {
        const std::lock_guard<std::mutex> lock(fMutex);
        return fEvents;
    }

    std::mutex fMutex;
    std::vector<HistoryEvent> fEvents;
};

} // namespace

TEST_F(HistoryLogTest, EventsReachTheSinkWithTheirValues) {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    const QDateTime end = QDateTime::fromSecsSinceEpoch(1'600'000'060);
    // The user name is one UTF-8 text written as two literals: without the break, the hex escape
    // would take the following letter b as a further hex digit.
    LogHistoryEvent(QStringLiteral("ftp.example.org"),
                    "b\xc3\xb6"
                    "b",
                    QStringLiteral("/pub/a.txt"), YNMR_CMD_GET, 226, QStringLiteral("Transfer complete"),
                    start, end);
    LogHistoryEventCStrings("h", "u", "/x/caf\xc3\xa9", YNMR_CMD_DELETE, 250, "ok", start, end);
    LogHistoryEventForServer("h2", "u2", QStringLiteral("/y"), YNMR_CMD_MKD, 257);

    const auto events = Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].host, QStringLiteral("ftp.example.org"));
    EXPECT_EQ(events[0].user, QString::fromUtf8("b\xc3\xb6"
                                                "b"));
    EXPECT_EQ(events[0].item, QStringLiteral("/pub/a.txt"));
    EXPECT_EQ(events[0].code, YNMR_CMD_GET);
    EXPECT_EQ(events[0].status, 226);
    EXPECT_EQ(events[0].description, QStringLiteral("Transfer complete"));
    EXPECT_EQ(events[0].start, start);
    EXPECT_EQ(events[0].end, end);

    EXPECT_EQ(events[1].item, QString::fromUtf8("/x/caf\xc3\xa9"));
    EXPECT_EQ(events[1].description, QStringLiteral("ok"));
    EXPECT_EQ(events[1].code, YNMR_CMD_DELETE);

    // No description and no dates: "" and the time of the call.
    EXPECT_EQ(events[2].host, QStringLiteral("h2"));
    EXPECT_FALSE(events[2].description.isNull());
    EXPECT_TRUE(events[2].description.isEmpty());
    EXPECT_TRUE(events[2].start.isValid());
    // The exact moment of the call is unknown here, so the default end time may differ from the
    // clock by up to 60 seconds either way.
    EXPECT_LE(qAbs(events[2].end.secsTo(QDateTime::currentDateTime())), 60);
}

TEST_F(HistoryLogTest, MissingHostUserOrItemLogsNothing) {
    // Depending on the parameter, a missing text is a null QString or a null pointer, so both
    // kinds are tried in each calling form.
    LogHistoryEvent(QString(), "u", QStringLiteral("i"), 10, 0);
    LogHistoryEvent(QStringLiteral("h"), nullptr, QStringLiteral("i"), 10, 0);
    LogHistoryEvent(QStringLiteral("h"), "u", QString(), 10, 0);
    LogHistoryEventCStrings(nullptr, "u", "i", 10, 0);
    LogHistoryEventCStrings("h", "u", nullptr, 10, 0);
    LogHistoryEventForServer("h", nullptr, QStringLiteral("i"), 10, 0);
    EXPECT_TRUE(Events().empty());

    // Empty texts are present texts.
    LogHistoryEventCStrings("", "", "", 3, 230);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_TRUE(Events()[0].host.isEmpty());
}

TEST_F(HistoryLogTest, NothingHappensWithoutASink) {
    EXPECT_TRUE(HistoryLogActive());
    SetHistoryLogSink(nullptr);
    EXPECT_FALSE(HistoryLogActive());
    LogHistoryEvent(QStringLiteral("h"), "u", QStringLiteral("i"), 10, 0);
    LogHistoryEventCStrings("h", "u", "i", 10, 0);
    EXPECT_TRUE(Events().empty());
}

TEST_F(HistoryLogTest, WorkersLogConcurrently) {
    std::vector<std::thread> workers;
    // The thread number is captured by value, because the loop variable goes on changing while the
    // threads run.
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                LogHistoryEventCStrings("h", "u", "i", 10 + t % 2, i);
        });
    // The sink may be replaced while workers log; every call goes to one of the two.
    std::atomic<int> second{0};
    // Both sinks append to the same vector under the same mutex, so the total is 8 * 200 = 1600
    // wherever the swap falls. The counter is atomic because it is raised outside the lock.
    SetHistoryLogSink([this, &second](const HistoryEvent& event) {
        ++second;
        const std::lock_guard<std::mutex> lock(fMutex);
        fEvents.push_back(event);
    });
    // Joining comes before the count, which is final only when no worker runs. It also keeps the
    // local counter alive for as long as a worker may call the sink that refers to it.
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(Events().size(), 8u * 200u);
}

// Guards against a deadlock: the worker is blocked inside the sink while the main thread calls
// SetHistoryLogSink. If logging held a lock that SetHistoryLogSink also needs, neither thread
// could go on and done would stay false.
TEST_F(HistoryLogTest, ASinkThatWaitsForTheMainThreadMayBeRemovedThere) {
    std::atomic<bool> done{false};
    QString taken;
    // The store's way: hand the event to the main thread and wait until it is taken there.
    SetHistoryLogSink([&taken](const HistoryEvent& event) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&taken, event] {
                taken = event.item;
                SetHistoryLogSink(nullptr); // from the main thread, while the worker waits
            },
            Qt::BlockingQueuedConnection);
    });
    // A blocking queued call made from the receiver's own thread would deadlock, so the event has
    // to be logged from another thread.
    std::thread worker([&done] {
        LogHistoryEventCStrings("h", "u", "/item", YNMR_CMD_PUT, 226);
        done = true;
    });
    // The queued lambda runs only when the main thread handles events, so the wait comes before
    // the join. Joining first would leave the two threads waiting for each other.
    EXPECT_TRUE(testutil::WaitFor([&done] { return done.load(); }));
    worker.join();
    EXPECT_EQ(taken, QStringLiteral("/item"));
    EXPECT_FALSE(HistoryLogActive());
}
