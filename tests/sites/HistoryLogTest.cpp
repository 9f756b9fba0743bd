// The history log without a server: its writer's batching on the engine clock, what it stores
// of an event, its server records across a restart, the searches and status colours of its
// window, clearing, and events handed over from worker threads.
#include "engine/core/EngineTypes.h"
#include "platform/Localization.h"
#include "platform/ObjectStore.h"
#include "platform/UserDefaults.h"
#include "sites/history/HistoryLogModel.h"
#include "sites/history/NCommandTransformer.h"
#include "sites/history/NFileNameTransformer.h"
#include "sites/history/NHistoryTableModel.h"
#include "sites/history/NMultiTransformer.h"
#include "sites/history/NNewHistoryLog.h"
#include "sites/history/NStatusTransformer.h"
#include "tests/interface/UiTestKit.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Gives a test an empty store with logging switched on, and a way to read back what has reached
// the disk.
class HistoryLogTest : public ::testing::Test {
protected:
    // The store path and the historyLog setting are shared by these tests, so leftovers go before
    // a log is made, which lets it start empty.
    void SetUp() override {
        for (const QString& file : ObjectStore::FilesOf(NNewHistoryLog::StorePath()))
            QFile::remove(file);
        UserDefaults::Standard().SetValue(QStringLiteral("historyLog"), true);
    }
    // The log follows the historyLog setting while it lives, so it goes first; left to the
    // fixture's destructor, it would still be there when the setting is removed.
    void TearDown() override {
        iLog.reset();
        UserDefaults::Standard().Remove(QStringLiteral("historyLog"));
    }

    // Made on the first call, so a test can install its FakeClock or switch the setting before the
    // log exists. After iLog.reset() the next call opens the same store again, which stands for a
    // restart.
    NNewHistoryLog* Log() {
        if (!iLog) iLog = std::make_unique<NNewHistoryLog>();
        return iLog.get();
    }

    // What the file holds now: a second store opened on it, its entries as "user@server item".
    static QStringList Saved() {
        // Reads the disk and not iLog, so a test sees what a write has really left there. A store
        // that doesn't open gives one "unreadable" entry, which can't be mistaken for an empty
        // store.
        ObjectStore store(HistoryLogModel::Model());
        if (!store.Open(NNewHistoryLog::StorePath()).Ok()) return {QStringLiteral("unreadable")};
        QStringList entries;
        for (StoredObject* log : store.Fetch(QStringLiteral("Log")))
            entries << (log->Parent() ? log->Parent()->Value(QStringLiteral("serwer")).toString()
                                      : QStringLiteral("(none)")) +
                           QLatin1Char(' ') + log->Value(QStringLiteral("name")).toString();
        store.Close();
        return entries;
    }

    static HistoryEvent Event(const QString& item, int code = YNMR_CMD_GET, int status = 226,
                              const QString& description = QStringLiteral("Transfer complete"),
                              const QString& host = QStringLiteral("ftp.example.org")) {
        HistoryEvent event;
        event.host = host;
        event.user = QStringLiteral("bob");
        event.item = item;
        event.code = code;
        event.status = status;
        event.description = description;
        event.start = QDateTime::currentDateTimeUtc();
        event.end = event.start;
        return event;
    }

    // Waits (in real time) until the log's flush ran on the virtual clock.
    bool WaitFlushed() {
        // Advance the virtual clock before calling this: qWaitFor turns the real event loop so
        // that the log can poll, but the five seconds pass on the test's clock.
        return QTest::qWaitFor([this] { return Log()->WaitingEvents() == 0; }, 3000);
    }

    std::unique_ptr<NNewHistoryLog> iLog;
};

} // namespace

TEST_F(HistoryLogTest, EventsSoonAfterAWriteWaitForTheFlushFiveSecondsLaterAndEachFlushReachesTheFile) {
    testutil::FakeClock clock;
    NNewHistoryLog* log = Log();
    // Without these 10 s the first event would wait as well: in SaveWritesTheWaitingEvents two
    // events on an unmoved clock are both queued.
    clock.Advance(10);
    log->AddHistoryEvent(Event(QStringLiteral("/first")));
    EXPECT_EQ(log->WaitingEvents(), 0);
    EXPECT_EQ(Saved(), QStringList{QStringLiteral("bob@ftp.example.org /first")});

    clock.Advance(1);
    log->AddHistoryEvent(Event(QStringLiteral("/second")));
    EXPECT_EQ(log->WaitingEvents(), 1);
    // Counted from the log's start, /first was written at 10 s and /second queued at 11 s. This
    // step leads to 14.9 s, short of five seconds by either count; the 1.2 s below lead to 16.1 s,
    // past it by both.
    clock.Advance(3.9);
    // Real time for several polls, so that a flush coming too early has its chance to show.
    QTest::qWait(3 * NNewHistoryLog::kPollMs);
    EXPECT_EQ(log->WaitingEvents(), 1) << "flushed before 5 s";
    clock.Advance(1.2);
    ASSERT_TRUE(WaitFlushed());
    EXPECT_EQ(Saved().size(), 2);

    // 1 s after the flush: queued again, and a new flush follows.
    clock.Advance(1);
    log->AddHistoryEvent(Event(QStringLiteral("/third")));
    EXPECT_EQ(log->WaitingEvents(), 1);
    clock.Advance(5.1);
    ASSERT_TRUE(WaitFlushed());
    EXPECT_EQ(Saved().size(), 3);

    // An event after a quiet spell takes the waiting ones along at once, in order.
    clock.Advance(4);
    // Now 4 s have passed since the last flush, against 1 s for the events that were queued, and
    // the entry is in the file with no wait and no Save.
    log->AddHistoryEvent(Event(QStringLiteral("/fourth")));
    const QStringList saved = Saved();
    ASSERT_EQ(saved.size(), 4);
    EXPECT_EQ(saved.last(), QStringLiteral("bob@ftp.example.org /fourth"));
}

TEST_F(HistoryLogTest, SaveWritesTheWaitingEvents) {
    testutil::FakeClock clock;
    NNewHistoryLog* log = Log();
    // The clock has not moved since the log was made, so both events wait, and Save writes them
    // without the five seconds passing.
    log->AddHistoryEvent(Event(QStringLiteral("/a")));
    log->AddHistoryEvent(Event(QStringLiteral("/b")));
    ASSERT_EQ(log->WaitingEvents(), 2);
    ASSERT_TRUE(log->Save());
    EXPECT_EQ(log->WaitingEvents(), 0);
    EXPECT_EQ(Saved().size(), 2);
}

TEST_F(HistoryLogTest, AnEntryKeepsItsValuesAndItsServerRecordAlsoAfterARestart) {
    NNewHistoryLog* log = Log();
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // The empty description and the invalid end time are filled in: the entry read back below has
    // "OK" and the start time instead. The status 257 is kept as given.
    ASSERT_TRUE(log->addHistoryEvent(QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("/x"), YNMR_CMD_MKD,
                                     257, QString(), start, QDateTime()));
    ASSERT_TRUE(log->Save());
    iLog.reset();

    log = Log();
    ObjectStore* store = log->ManagedObjectContext();
    ASSERT_NE(store, nullptr);
    const QList<StoredObject*> entries = store->Fetch(QStringLiteral("Log"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0]->Value(QStringLiteral("cmd_description")).toString(), QStringLiteral("OK"));
    EXPECT_EQ(entries[0]->Value(QStringLiteral("date_e")).toDateTime(), start);
    EXPECT_EQ(entries[0]->Value(QStringLiteral("status")).toInt(), 257);

    // The same pair after the restart joins its record; another pair makes its own.
    ASSERT_TRUE(log->addHistoryEvent(QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("/y"), YNMR_CMD_CWD,
                                     250, QStringLiteral("ok"), start, start));
    // A server record stands for user and host together, so a second user on host h gets "v@h"
    // beside "u@h".
    ASSERT_TRUE(log->addHistoryEvent(QStringLiteral("h"), QStringLiteral("v"), QStringLiteral("/z"), YNMR_CMD_CWD,
                                     250, QStringLiteral("ok"), start, start));
    // No Save is needed before this fetch: the new entries and records are in the log's own store
    // once addHistoryEvent has returned. "u@h" then has /x from before the restart and /y from
    // after it.
    const QList<StoredObject*> servers = store->Fetch(QStringLiteral("Server_ID"));
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers[0]->Value(QStringLiteral("serwer")).toString(), QStringLiteral("u@h"));
    EXPECT_EQ(servers[0]->Children().size(), 2);
    EXPECT_EQ(servers[1]->Value(QStringLiteral("serwer")).toString(), QStringLiteral("v@h"));
}

TEST_F(HistoryLogTest, WhileLoggingIsOffNothingIsTakenAndTheWindowSaysSo) {
    UserDefaults::Standard().SetValue(QStringLiteral("historyLog"), false);
    NNewHistoryLog* log = Log();
    LogHistoryEvent(QStringLiteral("h"), "u", QStringLiteral("/x"), YNMR_CMD_GET, 226);
    EXPECT_FALSE(log->addHistoryEvent(QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("/x"), 10, 226,
                                      QString(), QDateTime::currentDateTimeUtc(), QDateTime()));
    log->Show(true);
    ASSERT_NE(log->OffNotice(), nullptr);
    EXPECT_TRUE(log->OffNotice()->isVisible());
    EXPECT_EQ(log->WaitingEvents(), 0);
    EXPECT_EQ(log->logsArray()->rowCount(), 0);

    // Turned on through the settings: taken from then on, and the notice goes.
    UserDefaults::Standard().SetValue(QStringLiteral("historyLog"), true);
    // No turn of the event loop comes between, so the log has to react within SetValue itself.
    EXPECT_FALSE(log->OffNotice()->isVisible());
    LogHistoryEvent(QStringLiteral("h"), "u", QStringLiteral("/x"), YNMR_CMD_GET, 226);
    ASSERT_TRUE(log->Save());
    // One entry, the one logged after the switch: those offered while logging was off were
    // dropped, not held back for later.
    EXPECT_EQ(Saved().size(), 1);
    log->Show(false);
}

TEST_F(HistoryLogTest, EventsOfAWorkerArriveInTheirOrderWithoutTheWorkerWaitingForTheMainThread) {
    NNewHistoryLog* log = Log();
    std::atomic<bool> done{false};
    // The main thread does not turn its loop while the worker logs: a worker that waited for it
    // would never finish.
    std::thread worker([&] {
        // The number's bytes live in a temporary that dies at the end of this statement, while the
        // main thread takes the event in later. The text must therefore be copied before the call
        // returns.
        for (int i = 0; i < 50; ++i)
            LogHistoryEventCStrings("h", "u", QByteArray::number(i).constData(), YNMR_CMD_DELETE, 250, "ok");
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // EXPECT and not ASSERT, because leaving here would destroy a thread not yet joined, which
    // ends the whole program.
    EXPECT_TRUE(done);
    worker.join();
    // The main thread takes in the handed-over events while its loop runs, so the loop gets a turn
    // before Save.
    testutil::ProcessEventsFor(std::chrono::milliseconds(50));
    ASSERT_TRUE(log->Save());
    QStringList expected;
    for (int i = 0; i < 50; ++i)
        expected << QStringLiteral("u@h %1").arg(i);
    EXPECT_EQ(Saved(), expected);
}

TEST(HistoryTransformers, CommandNamesStatusTextsAndItemNames) {
    // Codes with no command name, 0 and negative ones among them, give an empty string rather than
    // the bare number.
    const std::pair<int, const char*> names[] = {{1, "CONNECT"}, {2, "RECONNECT"}, {3, "LOGIN"}, {4, ""},
                                                 {5, ""},        {6, ""},          {7, "CWD"},   {8, ""},
                                                 {9, ""},        {10, "GET"},      {11, "PUT"},  {12, "MKDIR"},
                                                 {13, "REMOVE"}, {14, "RENAME"},   {15, "MOVE"}, {16, ""},
                                                 {0, ""},        {-3, ""}};
    for (const auto& [code, name] : names)
        EXPECT_EQ(NCommandTransformer::transformedValue(code), QString::fromLatin1(name)) << code;
    EXPECT_EQ(NCommandTransformer::transformedValue(QStringLiteral("10")), QString());

    // Status 0 shows as a dash, while a value that is not a number gives an empty text.
    EXPECT_EQ(NStatusTransformer::transformedValue(0), QStringLiteral("-"));
    EXPECT_EQ(NStatusTransformer::transformedValue(226), QStringLiteral("226"));
    EXPECT_EQ(NStatusTransformer::transformedValue(QStringLiteral("x")), QString());

    EXPECT_EQ(NFileNameTransformer::transformedValue(QStringLiteral("/pub/a.txt")), QStringLiteral("a.txt"));
    // For a rename or move the item holds both paths around an arrow, and the name shown is that
    // of the first path.
    EXPECT_EQ(NFileNameTransformer::transformedValue(QStringLiteral("/pub/old.txt --> /pub/new.txt")),
              QStringLiteral("old.txt"));
    EXPECT_EQ(NFileNameTransformer::transformedValue(QStringLiteral("-")), QStringLiteral("-"));
    EXPECT_EQ(NFileNameTransformer::transformedValue(42), QString());
}

TEST(HistoryTransformers, StatusLooks) {
    using L = NStatusTransformer::Look;
    // The status sets the look, but the description can overrule a good one: 226 with "Sent 100 B
    // of 200 B." is a failure because fewer bytes went out than the total.
    const struct {
        int status;
        const char* description;
        L look;
    } cases[] = {
        {226, "Transfer complete. Sent 100 B of 200 B.", L::Failure},
        {226, "Transfer complete. Sent 200 B of 200 B.", L::Success},
        // A number earlier in the text does not count for the bytes sent.
        {226, "226 File 1 sent. Sent 100 B of 100 B.", L::Success},
        {226, "Transfer complete", L::Success},
        {250, "ok", L::Success},
        {1, "", L::Success},
        {299, "", L::Success},
        {350, "", L::Redirect},
        {0, "OK", L::Plain},
        {400, "", L::Failure},
        {550, "", L::Failure},
        {-1, "", L::Failure},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NStatusTransformer::LookOf(c.status, QString::fromLatin1(c.description)), c.look)
            << c.status << " " << c.description;
}

TEST(HistoryTransformers, Searches) {
    struct Entry {
        int cmd;
        int status;
        const char* name;
        const char* description;
    };
    const Entry entries[] = {
        {13, 250, "/pub/old", "DELE ok"},      // 0 REMOVE
        {15, 200, "/a --> /b", "moved"},       // 1 MOVE
        {10, 226, "/pub/Report.PDF", "done"},  // 2 GET
        {11, 226, "/up/put-me.txt", "stored"}, // 3 PUT
        {3, 230, "-", "Login successful"},     // 4 LOGIN
        {7, 250, "/x", "Directory changed"},   // 5 CWD
        {10, 550, "/' OR 1=1 --", "failed"},   // 6 GET
    };
    auto found = [&](const HistoryFilter& filter) {
        QList<int> rows;
        for (int i = 0; i < int(std::size(entries)); ++i)
            if (filter.Matches(entries[i].cmd, entries[i].status, QString::fromLatin1(entries[i].name),
                               QString::fromLatin1(entries[i].description)))
                rows << i;
        return rows;
    };
    // A command search looks for the typed text inside the command names, in either letter case,
    // so "move" finds REMOVE in row 0 and MOVE in row 1. The general search tries command, status,
    // name and description. An empty text matches the whole table in both.
    const struct {
        int kind; // 0 all, 1 command, 2 status
        const char* typed;
        QList<int> rows;
    } cases[] = {
        {1, "move", {0, 1}},
        {1, "MOVE", {0, 1}},
        {1, "zzz", {}},
        {1, "", {0, 1, 2, 3, 4, 5, 6}},
        {2, "226", {2, 3}},
        {2, "abc", {}},
        {0, "226", {2, 3}},
        {0, "move", {0, 1}},
        {0, "put", {3}},
        {0, "report.pdf", {2}},
        {0, "LOGIN", {4}},
        {0, "changed", {5}},
        // Quotes and operators are only text to look for.
        {0, "' OR 1=1 --", {6}},
        {0, "%", {}},
        {0, "", {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        const QString typed = QString::fromLatin1(c.typed);
        const HistoryFilter filter = c.kind == 1   ? NCommandTransformer::reverseTransformedValue(typed)
                                     : c.kind == 2 ? NStatusTransformer::reverseTransformedValue(typed)
                                                   : NMultiTransformer::reverseTransformedValue(typed);
        EXPECT_EQ(found(filter), c.rows) << c.kind << " " << c.typed;
    }
}

TEST_F(HistoryLogTest, ClearingThroughTheSheetRemovesTheSelectedServersPeriodOrEverything) {
    // The virtual clock starts at the present time because the entries are dated back from the
    // real now, so the two agree on what the last day is.
    testutil::FakeClock clock(static_cast<double>(QDateTime::currentSecsSinceEpoch()));
    NNewHistoryLog* log = Log();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto add = [&](const QString& user, const QString& item, qint64 hoursAgo) {
        ASSERT_TRUE(log->addHistoryEvent(QStringLiteral("srv"), user, item, YNMR_CMD_GET, 226, QString(),
                                         now.addSecs(-hoursAgo * 3600), QDateTime()));
    };
    // The last argument is the age in hours: for user a, 2 falls inside the last day and 30
    // outside it, so clearing that period must separate the two.
    add(QStringLiteral("a"), QStringLiteral("/recent"), 2);
    add(QStringLiteral("a"), QStringLiteral("/old"), 30);
    add(QStringLiteral("b"), QStringLiteral("/recent-b"), 2);
    add(QStringLiteral("c"), QStringLiteral("/only-recent"), 1);
    ASSERT_TRUE(log->Save());
    log->Show(true);
    QComboBox* servers = log->serversPopUpButton();
    ASSERT_EQ(servers->count(), 3);

    // Works through the window as a user does: the clear button, the sheet it opens, then the
    // sheet's button titled with the localized text of the key.
    auto clearWith = [&](const QString& key) {
        uitest::Click(log->Window()->findChild<QPushButton*>(QStringLiteral("HistoryClear")));
        QWidget* sheet = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w->objectName() == QStringLiteral("HistoryClearSheet")) sheet = w;
                return sheet != nullptr;
            },
            3000));
        if (!sheet) return;
        // Return presses nothing.
        for (QPushButton* b : sheet->findChildren<QPushButton*>())
            EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
        uitest::Click(uitest::ButtonTitled(sheet, Localization::Text(key)));
    };

    // The last day of "a@srv": its old entry stays, the other servers keep theirs.
    servers->setCurrentText(QStringLiteral("a@srv"));
    clearWith(QStringLiteral("hlClear1"));
    // The entry /recent-b is 2 hours old too and stays, because the clear concerns the selected
    // server alone.
    EXPECT_EQ(Saved(), (QStringList{QStringLiteral("a@srv /old"), QStringLiteral("b@srv /recent-b"),
                                    QStringLiteral("c@srv /only-recent")}));
    EXPECT_EQ(log->logsArray()->rowCount(), 1);

    // All of "c@srv" was within the day: the server leaves the pop-up too.
    servers->setCurrentText(QStringLiteral("c@srv"));
    clearWith(QStringLiteral("hlClear1"));
    EXPECT_EQ(servers->findText(QStringLiteral("c@srv")), -1);
    EXPECT_EQ(Saved().size(), 2);

    // Every server, after the question; cancelling it keeps everything.
    for (const char* answer : {"BtnCancel", "BtnOK"}) {
        clearWith(QStringLiteral("hlClear5"));
        QWidget* question = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w->objectName() == QStringLiteral("HistoryClearAll")) question = w;
                return question != nullptr;
            },
            3000));
        bool asked = false;
        for (QLabel* label : question->findChildren<QLabel*>())
            asked |= label->text() == Localization::Text(QStringLiteral("hlClearAll"));
        EXPECT_TRUE(asked);
        uitest::Click(uitest::ButtonTitled(question, Localization::Text(QString::fromLatin1(answer))));
        // Lets the click take effect before the file is read; after Cancel there is no change to
        // wait for.
        testutil::ProcessEventsFor(std::chrono::milliseconds(20));
        // Cancel runs first and must leave the two remaining entries; OK then takes the count to
        // 0.
        EXPECT_EQ(Saved().size(), QByteArray(answer) == "BtnOK" ? 0 : 2) << answer;
    }
    EXPECT_EQ(servers->count(), 0);
    log->Show(false);
}
