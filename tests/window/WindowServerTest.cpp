// The connected window against servers that misbehave on purpose: a scripted server that closes
// the connection in the middle of a listing (the pane reconnects at once and lists the folder it
// showed), one that holds a listing (stop ends the command with its message 4 and the pane is
// free again), and vsftpd asking through the worker whether a rename may replace an item (the
// question is a sheet on the window and the answer chosen there is what the worker does); closing
// the tab of a pane whose command still runs asks first.
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/VsftpdServer.h"
#include "tests/window/WindowTestKit.h"
#include "window/chrome/NTabs.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <atomic>

using testpeers::ScriptedFtpServer;
using testpeers::VsftpdServer;
using windowtest::ScriptLogIn;
using windowtest::WindowTest;

namespace {

const QByteArray kListing = "-rw-r--r-- 1 joe joe 5 Jan 01 2024 one.txt\r\n"
                            "drwxr-xr-x 2 joe joe 4096 Jan 01 2024 sub\r\n";

QString Address(const ScriptedFtpServer& server) {
    return QStringLiteral("127.0.0.1:%1").arg(server.Port());
}

class WindowServerTest : public WindowTest {};

TEST_F(WindowServerTest, AServerThatClosesTheConnectionLeadsToAReconnectionIntoTheSameFolder) {
    ScriptedFtpServer server;
    ScriptLogIn(server);
    // The first listing comes; the next one loses the connection; later ones come again.
    server.OnPrefix("LIST").Times(1).Reply("150 Here it comes.").SendData(kListing).Reply("226 Done.");
    server.OnPrefix("LIST").Times(1).Close();
    server.OnPrefix("LIST")
        .Reply("150 Here it comes.")
        .SendData(kListing + "-rw-r--r-- 1 joe joe 1 Jan 01 2024 two.txt\r\n")
        .Reply("226 Done.");
    ASSERT_TRUE(server.Start());
    OpenWindow();
    ASSERT_TRUE(QuickConnect(Right(), Address(server), "joe", "secret"));
    ASSERT_TRUE(WaitRemote(Right(), "/", {"sub", "one.txt"}));
    EXPECT_EQ(server.Connections(), 1);

    // A refresh meets the closed connection: no question, the pane connects again at once, and
    // the row selected before is selected after.
    Focus(Right());
    ClickRow(Right(), "one.txt");
    ASSERT_TRUE(Command("Refresh:"));
    ASSERT_TRUE(WaitRemote(Right(), "/", {"sub", "one.txt", "two.txt"}));
    EXPECT_EQ(SelectedNames(Right()), QStringList{"one.txt"});
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(Right()->Type(), 1);
    // No sheet was raised on the window.
    EXPECT_TRUE(uitest::SheetsOn(iWindow).isEmpty());
    // The second session logged in again and went to the folder the pane showed.
    const QByteArrayList second = server.ReceivedLines(1);
    EXPECT_TRUE(second.contains("PASS secret"));
    EXPECT_TRUE(second.contains("LIST -la") || second.contains("LIST")) << second.join(' ').toStdString();
}

TEST_F(WindowServerTest, StopEndsARunningListingWithItsEndMessageAndThePaneIsFreeAgain) {
    ScriptedFtpServer server;
    ScriptLogIn(server);
    std::atomic<bool> release{false};
    // The second listing announces its data and sends none until the client gives up.
    windowtest::ScriptHeldListing(server, kListing, release);
    ASSERT_TRUE(server.Start());
    OpenWindow();
    ASSERT_TRUE(QuickConnect(Right(), Address(server), "joe", "secret"));
    ASSERT_TRUE(WaitRemote(Right(), "/", {"sub", "one.txt"}));

    Focus(Right());
    ASSERT_TRUE(Command("Refresh:"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Right()->iAsyncCommand == YNMR_CMD_RELIST; }, 5000));
    ASSERT_TRUE(server.WaitForLines(static_cast<int>(server.ReceivedLines().size())));
    QTest::qWait(200);
    const size_t from = iFinished.size();
    Focus(Right());
    ASSERT_TRUE(Command("StopFtp:"));
    release = true;
    // The worker ends the command and its message 4 finishes it in the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FinishedSince(from, Right()).empty(); }, 5000))
        << "command " << Right()->iAsyncCommand << " idle " << Right()->Client()->IsIdle() << " worker "
        << Right()->Client()->WorkerActive() << " stop " << Right()->Client()->StopRequested() << " lines "
        << server.ReceivedLines().join(' ').toStdString();
    EXPECT_EQ(FinishedSince(from, Right()).front(), YNMR_CMD_RELIST);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(Right()); }, 5000));
    // The connection stays: the pane lists again on request.
    EXPECT_EQ(Right()->Type(), 1);
}

TEST_F(WindowServerTest, ClosingTheTabOfABusyRemotePaneAsksFirst) {
    ScriptedFtpServer server;
    ScriptLogIn(server);
    std::atomic<bool> release{false};
    windowtest::ScriptHeldListing(server, kListing, release);
    ASSERT_TRUE(server.Start());
    OpenWindow();
    NTabs* tabs = iWindow->RTab();
    NFileBrowser* kept = Right();
    NFileBrowser* busy = tabs->AddTab(QStringLiteral("second"), true, QDir::homePath());
    ASSERT_NE(busy, nullptr);
    ASSERT_EQ(Right(), busy);
    ASSERT_TRUE(QuickConnect(busy, Address(server), "joe", "secret"));
    ASSERT_TRUE(WaitRemote(busy, "/", {"sub", "one.txt"}));
    Focus(busy);
    ASSERT_TRUE(Command("Refresh:"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return busy->iAsyncCommand == YNMR_CMD_RELIST; }, 5000));

    const auto closeAndAnswer = [&](const QString& button) {
        Focus(busy);
        ASSERT_TRUE(Command("CloseTab"));
        QDialog* sheet = Sheet();
        ASSERT_NE(sheet, nullptr);
        // The question's text, which the sheet may set in two lines.
        QStringList shown;
        for (QLabel* label : sheet->findChildren<QLabel*>())
            if (!label->text().isEmpty()) shown << label->text();
        EXPECT_EQ(shown.join(QLatin1Char(' ')), Localization::Text("MsgQuit"));
        QAbstractButton* answer = uitest::ButtonTitled(sheet, Localization::Text(button));
        ASSERT_NE(answer, nullptr);
        uitest::Click(answer);
        ASSERT_TRUE(QTest::qWaitFor([&] { return uitest::SheetsOn(iWindow).isEmpty(); }, 5000));
    };
    // No keeps the tab and its running command.
    closeAndAnswer(QStringLiteral("BtnNo"));
    EXPECT_EQ(tabs->Count(), 2);
    EXPECT_EQ(Right(), busy);
    EXPECT_EQ(busy->iAsyncCommand, YNMR_CMD_RELIST);
    // Yes closes it: the other tab shows and the server sees its connection go.
    const int connections = server.Connections();
    closeAndAnswer(QStringLiteral("BtnYes"));
    release = true;
    EXPECT_EQ(tabs->Count(), 1);
    EXPECT_EQ(Right(), kept);
    // Closed, not connected again.
    QTest::qWait(200);
    EXPECT_EQ(server.Connections(), connections);
}

TEST_F(WindowServerTest, AWorkersOverwriteQuestionIsASheetAndItsAnswerReachesTheWorker) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("a.txt", "from a"));
    ASSERT_TRUE(server.PutFile("b.txt", "b"));
    MORLU_START_PEER_OR_SKIP(server);
    OpenWindow();
    ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(server.Port()), server.User(),
                             server.Password()));
    ASSERT_TRUE(WaitRemote(Right(), "/", {"a.txt", "b.txt"}));
    NFileBrowser* pane = Right();
    const QDir home(server.HomeDir());

    auto renameAOverB = [&] {
        SelectRow(pane, "a.txt");
        ASSERT_TRUE(Command("RenameItem:"));
        QLineEdit* editor = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (editor = pane->Browser()->findChild<QLineEdit*>()) && editor->isVisible(); },
            3000));
        editor->setText("b.txt");
        QTest::keyClick(editor, Qt::Key_Return);
    };

    // The worker asks; Cancel in the sheet answers no: nothing is renamed.
    renameAOverB();
    QDialog* sheet = Sheet();
    ASSERT_NE(sheet, nullptr);
    QAbstractButton* cancel = uitest::ButtonTitled(sheet, Localization::Text("BtnCancel"));
    ASSERT_NE(cancel, nullptr);
    uitest::Click(cancel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(pane) && uitest::SheetsOn(iWindow).isEmpty(); }, 10000));
    QTest::qWait(300);
    EXPECT_TRUE(home.exists("a.txt"));
    QFile b(home.filePath("b.txt"));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), "b");
    b.close();

    // Asked again, OK: the worker renames over the item.
    ASSERT_TRUE(WaitRemote(pane, "/", {"a.txt", "b.txt"}));
    renameAOverB();
    sheet = Sheet();
    ASSERT_NE(sheet, nullptr);
    QAbstractButton* replace = uitest::ButtonTitled(sheet, Localization::Text("BtnOK"));
    ASSERT_NE(replace, nullptr);
    uitest::Click(replace);
    ASSERT_TRUE(WaitRemote(pane, "/", {"b.txt"})) << Shown(pane).join(",").toStdString();
    EXPECT_FALSE(home.exists("a.txt"));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), "from a");
}

} // namespace

namespace {

// A server-to-server copy started on the receiving pane: its worker asks for its partner, the
// window starts the sending side on the pane the items came from and answers with that client's
// handle; the file arrives whole on the other server.
TEST_F(WindowServerTest, TheCopyPartnerQuestionIsAnsweredWithTheSendingPanesHandle) {
    VsftpdServer source;
    ASSERT_TRUE(source.PutFile("a.bin", QByteArray(300000, 'a')));
    ASSERT_TRUE(source.MakeFolder("target"));
    VsftpdServer target;
    target.SetServedFolder(source.HomeDir() + QStringLiteral("/target"));
    MORLU_START_PEER_OR_SKIP(source);
    MORLU_START_PEER_OR_SKIP(target);
    OpenWindow();
    ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(source.Port()), source.User(),
                             source.Password()));
    ASSERT_TRUE(WaitRemote(Right(), "/", {"target", "a.bin"}));
    ASSERT_TRUE(QuickConnect(Left(), QStringLiteral("127.0.0.1:%1").arg(target.Port()), target.User(),
                             target.Password()));
    ASSERT_TRUE(WaitRemote(Left(), "/", {}));

    iDocument->iSrcPromiseBrowser = Right();
    CFileInfoList items;
    FileInfoClass* entry = items.AddNew();
    entry->iName = XString("a.bin");
    entry->iDisplayName.AssignCFString(QStringLiteral("a.bin"));
    entry->iSize = 2;
    // As the copy's hand-off does: the receiving pane lists again when the copy ends.
    Left()->iNeedRefresh = true;
    ASSERT_TRUE(iDocument->BeginAsyncCommand(YNMR_CMD_RELAY, CommandParameter::Items(&items), Left()));
    ASSERT_TRUE(WaitRemote(Left(), "/", {"a.bin"}, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(Right()); }, 10000));
    QFile copied(source.HomeDir() + QStringLiteral("/target/a.bin"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray(300000, 'a'));
    EXPECT_TRUE(uitest::SheetsOn(iWindow).isEmpty());
}

} // namespace
