// The history log as the user meets it: a log-in and a download made from the window (through
// the transfer queue) reach Window > History within 6 s on the engine clock and are there again
// after a restart; a program killed outright keeps what it logged more than 5 s before; the
// window's search. vsftpd on loopback; "historyLog" turned on in the settings, as the
// preferences do.
#include "engine/core/EngineTypes.h"
#include "engine/records/HistoryLog.h"
#include "platform/ObjectStore.h"
#include "platform/UserDefaults.h"
#include "sites/history/NHistoryTableModel.h"
#include "sites/history/NNewHistoryLog.h"
#include "tests/support/FakeClock.h"
#include "tests/support/VsftpdServer.h"
#include "tests/window/WindowTestKit.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>

using testpeers::VsftpdServer;

namespace {

// The folder the killed child shares with its parent.
constexpr char kChildEnv[] = "MORLU_HISTORY_CHILD";

class HistoryWindowTest : public windowtest::WindowTest {
protected:
    void SetUp() override {
        for (const QString& file : ObjectStore::FilesOf(NNewHistoryLog::StorePath()))
            QFile::remove(file);
        UserDefaults::Standard().SetValue(QStringLiteral("historyLog"), true);
        UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), false);
    }

    // The right pane logged in at the server's home, the left one showing a local folder.
    void Connect(VsftpdServer& server, const QString& localFolder) {
        OpenWindow();
        ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(server.Port()), server.User(),
                                 server.Password()));
        ASSERT_TRUE(WaitRemote(Right(), QStringLiteral("/"), {QStringLiteral("a.txt")}));
        iDocument->SwitchToVisitedLocalFolder(localFolder, Left());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Left()->iCurrentPathString() == localFolder; }, 5000));
    }

    // a.txt copied into the local pane's folder through the copy sheet (and so the queue).
    void Download() {
        SelectRow(Right(), QStringLiteral("a.txt"));
        ASSERT_TRUE(Command(QStringLiteral("CopyCommand:"), 21));
        QDialog* copy = Sheet(QStringLiteral("CopyMove"));
        ASSERT_NE(copy, nullptr);
        QAbstractButton* ok = uitest::ButtonTitled(copy, Localization::Text(QStringLiteral("BtnOK")));
        ASSERT_NE(ok, nullptr);
        uitest::Click(ok);
        NMTMRow::Ptr request;
        ASSERT_TRUE(WaitQueue(&request));
        ASSERT_EQ(request->State(), NMTMRow::kFinished) << request->TraceText().toStdString();
    }

    // Window > History, as the user opens it.
    NNewHistoryLog* OpenHistory() {
        EXPECT_TRUE(Command(QStringLiteral("ShowHL:")));
        NNewHistoryLog* log = NNewHistoryLog::Shared();
        EXPECT_TRUE(log && log->Window() && log->Window()->isVisible());
        return log;
    }

    // The rows the window lists as "COMMAND item status".
    static QStringList Rows(NNewHistoryLog* log) {
        QStringList rows;
        QAbstractItemModel* model = log->tableView()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column : {NHistoryTableModel::kCommand, NHistoryTableModel::kName, NHistoryTableModel::kStatus})
                cells << model->index(row, column).data().toString();
            rows << cells.join(QLatin1Char(' '));
        }
        return rows;
    }

    static bool HasRow(NNewHistoryLog* log, const QString& row) { return Rows(log).contains(row); }
    // The log-in's record carries the last reply of the log-in (the folder's 257).
    static bool HasLogIn(NNewHistoryLog* log) {
        return !Rows(log).filter(QRegularExpression(QStringLiteral("^LOGIN - \\d+$"))).isEmpty();
    }
};

} // namespace

TEST_F(HistoryWindowTest, ALogInAndAQueuedDownloadShowWithinSixSecondsAndSurviveARestart) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile(QStringLiteral("a.txt"), "history"));
    MORLU_START_PEER_OR_SKIP(server);
    QTemporaryDir local;
    testutil::FakeClock clock(static_cast<double>(QDateTime::currentSecsSinceEpoch()));
    ASSERT_NO_FATAL_FAILURE(Connect(server, local.path()));
    ASSERT_NO_FATAL_FAILURE(Download());
    const double finished = clock.Now();

    NNewHistoryLog* log = OpenHistory();
    ASSERT_NE(log, nullptr);
    while (!HasRow(log, QStringLiteral("GET a.txt 226")) && clock.Now() - finished <= 6.0) {
        testutil::ProcessEventsFor(std::chrono::milliseconds(2 * NNewHistoryLog::kPollMs));
        clock.Advance(0.5);
    }
    EXPECT_TRUE(HasRow(log, QStringLiteral("GET a.txt 226"))) << Rows(log).join(" | ").toStdString();
    EXPECT_LE(clock.Now() - finished, 6.0);
    EXPECT_TRUE(HasLogIn(log)) << Rows(log).join(" | ").toStdString();
    const QString serverKey = log->serversPopUpButton()->currentText();
    EXPECT_EQ(serverKey, QStringLiteral("%1@127.0.0.1").arg(server.User()));

    // A delete and a move on the same server, as the clients log them.
    const QByteArray user = server.User().toUtf8();
    LogHistoryEventCStrings("127.0.0.1", user.constData(), "/gone.txt", YNMR_CMD_DELETE, 250, "DELE ok");
    LogHistoryEventCStrings("127.0.0.1", user.constData(), "/a --> /b", YNMR_CMD_MOVE, 200, "Moved");
    ASSERT_TRUE(log->Save());
    // The search field, by kind: the word "move" finds both; "226" the download; any text in any
    // case the item or result holding it.
    const struct {
        int kind;
        const char* typed;
        QStringList rows;
    } searches[] = {
        {NNewHistoryLog::kSearchCommand, "move", {"MOVE a 200", "REMOVE gone.txt 250"}},
        {NNewHistoryLog::kSearchAll, "move", {"MOVE a 200", "REMOVE gone.txt 250"}},
        {NNewHistoryLog::kSearchStatus, "226", {"GET a.txt 226"}},
        {NNewHistoryLog::kSearchAll, "226", {"GET a.txt 226"}},
        {NNewHistoryLog::kSearchAll, "A.TXT", {"GET a.txt 226"}},
        {NNewHistoryLog::kSearchAll, "dele OK", {"REMOVE gone.txt 250"}},
        {NNewHistoryLog::kSearchAll, "' or 1=1 --", {}},
    };
    for (const auto& search : searches) {
        log->SearchKindPopUp()->setCurrentIndex(log->SearchKindPopUp()->findData(search.kind));
        log->SearchField()->clear();
        QTest::keyClicks(log->SearchField(), QString::fromLatin1(search.typed));
        QStringList rows = Rows(log);
        rows.sort();
        EXPECT_EQ(rows, search.rows) << search.kind << " " << search.typed;
    }
    log->SearchField()->clear();

    iDocument = nullptr;
    iWindow = nullptr;
    QuitApp();
    OpenWindow();
    log = OpenHistory();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->serversPopUpButton()->currentText(), serverKey);
    EXPECT_TRUE(HasRow(log, QStringLiteral("GET a.txt 226"))) << Rows(log).join(" | ").toStdString();
    EXPECT_TRUE(HasLogIn(log));
    EXPECT_EQ(Rows(log).size(), 4);
}

// Run by the test below as a program of its own, on the parent's folders: logs in (written), lets
// 6 s pass, downloads (waiting for its flush), says so, and waits to be killed.
TEST_F(HistoryWindowTest, DISABLED_ChildLogsAndWaitsToBeKilled) {
    const QString shared = qEnvironmentVariable(kChildEnv);
    if (shared.isEmpty()) GTEST_SKIP() << "run by KilledProgramLosesAtMostItsLastFiveSeconds";
    // The data folder (and with it the history store) is the parent's.
    qputenv("XDG_DATA_HOME", (shared + QStringLiteral("/data")).toLocal8Bit());
    testutil::FakeClock clock(static_cast<double>(QDateTime::currentSecsSinceEpoch()));
    OpenWindow();
    const QStringList peer = qEnvironmentVariable("MORLU_HISTORY_PEER").split(QLatin1Char(' '));
    ASSERT_EQ(peer.size(), 3);
    ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(peer[0]), peer[1], peer[2]));
    ASSERT_TRUE(WaitRemote(Right(), QStringLiteral("/"), {QStringLiteral("a.txt")}));
    clock.Advance(6);
    ASSERT_TRUE(QTest::qWaitFor([] { return NNewHistoryLog::Shared()->WaitingEvents() == 0; }, 5000));
    iDocument->SwitchToVisitedLocalFolder(shared, Left());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Left()->iCurrentPathString() == shared; }, 5000));
    ASSERT_NO_FATAL_FAILURE(Download());
    QFile marker(shared + QStringLiteral("/logged"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    QTest::qWait(60000);
}

TEST_F(HistoryWindowTest, KilledProgramLosesAtMostItsLastFiveSeconds) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile(QStringLiteral("a.txt"), "history"));
    MORLU_START_PEER_OR_SKIP(server);
    QTemporaryDir shared;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildEnv), shared.path());
    environment.insert(QStringLiteral("MORLU_HISTORY_PEER"),
                       QStringLiteral("%1 %2 %3").arg(server.Port()).arg(server.User(), server.Password()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=HistoryWindowTest.DISABLED_ChildLogsAndWaitsToBeKilled")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool logged = QTest::qWaitFor(
        [&] { return QFile::exists(shared.path() + QStringLiteral("/logged")) || child.state() == QProcess::NotRunning; },
        90000);
    const bool ready = logged && QFile::exists(shared.path() + QStringLiteral("/logged"));
    child.kill(); // SIGKILL: nothing of the program's own runs after it.
    child.waitForFinished(10000);
    ASSERT_TRUE(ready) << child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // This program on the killed one's data folder.
    qputenv("XDG_DATA_HOME", (shared.path() + QStringLiteral("/data")).toLocal8Bit());
    OpenWindow();
    NNewHistoryLog* log = OpenHistory();
    ASSERT_NE(log, nullptr);
    // Logged more than 5 s before the kill: kept.
    EXPECT_TRUE(HasLogIn(log)) << Rows(log).join(" | ").toStdString();
}
