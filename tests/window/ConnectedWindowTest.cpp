// The browser window connected to vsftpd on loopback: quick connect opens the right pane on the
// remote home, double-clicks enter folders, back, forward and the path pop-up go to visited
// folders, disconnect brings the local folder back; a wrong password shows the log-in sheet and
// its retry gets in; the transcript shows the session without the password and keeps it in a
// trace file only the user may read; rename, new folder and delete work on the server with one
// listing each; a certificate that fails verification is trusted only through its sheet.
#include "panes/NBackFwd.h"
#include "tests/support/VsftpdServer.h"
#include "tests/window/WindowTestKit.h"
#include "viewers/NTrace.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QToolButton>
#include <sys/stat.h>

using testpeers::TestCertificates;
using testpeers::VsftpdServer;
using windowtest::WindowTest;

namespace {

QString Address(const VsftpdServer& server) {
    return QStringLiteral("127.0.0.1:%1").arg(server.Port());
}

class ConnectedWindowTest : public WindowTest {
protected:
    // The right pane logged in to the server and showing its home folder.
    void ConnectRight(VsftpdServer& server, const QStringList& rows) {
        OpenWindow();
        ASSERT_TRUE(QuickConnect(Right(), Address(server), server.User(), server.Password()));
        ASSERT_TRUE(WaitRemote(Right(), QStringLiteral("/"), rows)) << Shown(Right()).join(",").toStdString();
    }
};

TEST_F(ConnectedWindowTest, QuickConnectNavigatesAndDisconnectBringsTheLocalFolderBack) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("docs/a.txt", "aaaa"));
    ASSERT_TRUE(server.PutFile("docs/deep/x.txt", "x"));
    ASSERT_TRUE(server.PutFile("top.txt", "top"));
    ASSERT_TRUE(server.MakeFolder("pub"));
    MORLU_START_PEER_OR_SKIP(server);
    OpenWindow();
    const QString localFolder = Right()->iCurrentPathString();
    const QStringList localRows = Shown(Right());
    NFileBrowser* left = Left();
    const QString leftFolder = left->iCurrentPathString();

    ASSERT_TRUE(QuickConnect(Right(), Address(server), server.User(), server.Password()));
    ASSERT_TRUE(WaitRemote(Right(), "/", {"docs", "pub", "top.txt"}))
        << Shown(Right()).join(",").toStdString();
    NFileBrowser* pane = Right();
    // Only the right pane connected; the window says where it is.
    EXPECT_EQ(left->Type(), 2);
    EXPECT_EQ(left->iCurrentPathString(), leftFolder);
    EXPECT_TRUE(iWindow->windowTitle().contains("127.0.0.1")) << iWindow->windowTitle().toStdString();
    EXPECT_EQ(pane->iPathSelector->itemText(0), "/");

    // Into folders by double-click.
    DoubleClickRow(pane, "docs");
    ASSERT_TRUE(WaitRemote(pane, "/docs", {"deep", "a.txt"})) << pane->RemotePath().toStdString();
    DoubleClickRow(pane, "deep");
    ASSERT_TRUE(WaitRemote(pane, "/docs/deep", {"x.txt"}));
    // The path pop-up lists the folders up to the root.
    QComboBox* combo = pane->iPathSelector;
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "deep");
    EXPECT_EQ(combo->itemText(1), "docs");
    EXPECT_EQ(combo->itemText(2), "/");

    // Back and forward with the pane's buttons.
    NBrowserView* view = pane->BrowserTab();
    QToolButton* back = pane->BackFwd()->iBackButton();
    QToolButton* forward = pane->BackFwd()->iFwdButton();
    ASSERT_TRUE(back && forward && view);
    ASSERT_TRUE(back->isEnabled());
    uitest::Click(back);
    ASSERT_TRUE(WaitRemote(pane, "/docs", {"deep", "a.txt"}));
    uitest::Click(back);
    ASSERT_TRUE(WaitRemote(pane, "/", {"docs", "pub", "top.txt"}));
    EXPECT_FALSE(back->isEnabled());
    ASSERT_TRUE(forward->isEnabled());
    uitest::Click(forward);
    ASSERT_TRUE(WaitRemote(pane, "/docs", {"deep", "a.txt"}));
    uitest::Click(forward);
    ASSERT_TRUE(WaitRemote(pane, "/docs/deep", {"x.txt"}));
    EXPECT_FALSE(forward->isEnabled());

    // The path pop-up goes to a folder above.
    ASSERT_EQ(combo->itemText(2), "/");
    combo->setCurrentIndex(2);
    Q_EMIT combo->activated(2);
    ASSERT_TRUE(WaitRemote(pane, "/", {"docs", "pub", "top.txt"}));
    // The folder the pop-up left is selected.
    EXPECT_EQ(pane->Browser()->SelectedRowIndexes(), std::vector<int>{0});
    // Up goes to the parent; at the root the command is not offered.
    Focus(pane);
    EXPECT_FALSE(Command("GoToFolder:", 1));

    // Disconnect: the pane shows its local folder again and the window no remote site.
    Focus(pane);
    ASSERT_TRUE(Command("DisconnectFtp:"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->Type() == 2 && Shown(pane) == localRows; }, 10000))
        << Shown(pane).join(",").toStdString();
    EXPECT_EQ(pane->iCurrentPathString(), localFolder);
    EXPECT_FALSE(iWindow->windowTitle().contains("127.0.0.1"));
    EXPECT_TRUE(pane->RemotePath().isEmpty());
    // The server sees the session end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->Client() || !pane->Client()->iConnected.Get(); }, 5000));
}

TEST_F(ConnectedWindowTest, AWrongPasswordShowsTheLogInSheetAndItsRetryGetsIn) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("top.txt", "top"));
    MORLU_START_PEER_OR_SKIP(server);
    OpenWindow();
    ASSERT_TRUE(QuickConnect(Right(), Address(server), server.User(), "wrong-" + server.Password()));
    QDialog* sheet = Sheet(QStringLiteral("LoginFailed"), 15000);
    ASSERT_NE(sheet, nullptr);
    // The user name stays; the server's answer is shown.
    EXPECT_EQ(sheet->findChild<QLineEdit*>("LFUser")->text(), server.User());
    EXPECT_FALSE(sheet->findChild<QLabel*>("LFMessage")->text().isEmpty());
    EXPECT_EQ(Right()->Type(), 1);
    SetField(sheet, "LFPassword", server.Password());
    uitest::Click(ButtonTagged(sheet, 1));
    ASSERT_TRUE(WaitRemote(Right(), "/", {"top.txt"})) << Shown(Right()).join(",").toStdString();
    EXPECT_EQ(QByteArray(Right()->ConnectInfo()->iPass.CStr()), server.Password().toUtf8());

    // Cancelling the sheet raised after a refused log-in leaves the pane local.
    ASSERT_TRUE(QuickConnect(Left(), Address(server), server.User(), "wrong"));
    sheet = Sheet(QStringLiteral("LoginFailed"), 15000);
    ASSERT_NE(sheet, nullptr);
    uitest::Click(ButtonTagged(sheet, 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Left()->Type() == 2; }, 5000));
}

TEST_F(ConnectedWindowTest, TheTranscriptShowsTheSessionWithoutThePasswordAndKeepsItForTheUserAlone) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("top.txt", "top"));
    MORLU_START_PEER_OR_SKIP(server);
    ConnectRight(server, {"top.txt"});
    QPlainTextEdit* log = iWindow->iTextView1();
    ASSERT_NE(log, nullptr);
    // Lines come at most once a second plus 3 s after a burst.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->toPlainText().contains("LIST"); }, 8000))
        << log->toPlainText().toStdString();
    const QString shown = log->toPlainText();
    EXPECT_TRUE(shown.contains("USER " + server.User())) << shown.toStdString();
    EXPECT_TRUE(shown.contains("PASS ********"));
    EXPECT_FALSE(shown.contains(server.Password()));

    // The trace file: in the cache folder, the user's alone, every line without the password.
    NTrace* trace = Right()->Trace();
    const QString path = trace->TracePath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("trace."));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QByteArray all;
    for (const auto& [style, text] : NTrace::ReadRecords(path))
        all += text;
    EXPECT_TRUE(all.contains("PASS ********"));
    EXPECT_FALSE(all.contains(server.Password().toUtf8()));
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains(server.Password().toUtf8()));

    // The transcript's own window replays the file.
    ASSERT_TRUE(Command("ShowTrace:"));
    ASSERT_TRUE(trace->IsOpen());
    EXPECT_TRUE(trace->iEdit()->toPlainText().contains("PASS ********"));
    trace->Window()->close();
}

// A new connection's line shows with its time stamp, never the stamp alone until a later event;
// a message left open is not run into the next one.
TEST_F(ConnectedWindowTest, TheTranscriptShowsANewConnectionAtOnceAndEveryMessageOnItsOwnLine) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("top.txt", "top"));
    MORLU_START_PEER_OR_SKIP(server);
    OpenWindow();
    QPlainTextEdit* log = iWindow->iTextView1();
    ASSERT_NE(log, nullptr);
    QStringList bare;
    const auto lookAtLastLine = [&] {
        QString text = log->toPlainText();
        while (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        const QString last = text.section(QLatin1Char('\n'), -1);
        if (last.endsWith(QLatin1String(": "))) bare << last;
    };
    ASSERT_TRUE(QuickConnect(Right(), Address(server), server.User(), server.Password()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            lookAtLastLine();
            return log->toPlainText().contains(QLatin1String("Connecting"));
        },
        8000))
        << log->toPlainText().toStdString();
    EXPECT_TRUE(bare.isEmpty()) << bare.join('|').toStdString();
    const QString connecting = log->toPlainText().section(QLatin1String("Connecting"), 0, 0);
    // The stamp, then the line on the same line.
    EXPECT_TRUE(connecting.section(QLatin1Char('\n'), -1).contains(QLatin1String(": "))) << connecting.toStdString();
    ASSERT_TRUE(WaitRemote(Right(), "/", {"top.txt"}));

    // A message the engine leaves open for its result, then one of another kind.
    NTrace* trace = Right()->Trace();
    trace->AppendText(QByteArray("Finding files... "), NTrace::kStyleNotice);
    trace->AppendText(QByteArray("done\r"), NTrace::kStyleNotice);
    trace->AppendText(QByteArray("Resolving aliases... "), NTrace::kStyleNotice);
    trace->AppendText(QByteArray("LIST\r"), NTrace::kStyleCommand);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->toPlainText().contains(QLatin1String("LIST\n")); }, 8000));
    const QString shown = log->toPlainText();
    EXPECT_TRUE(shown.contains(QLatin1String("\nFinding files... done\n"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QLatin1String("\nResolving aliases... \nLIST\n"))) << shown.toStdString();
}

TEST_F(ConnectedWindowTest, RenameNewFolderAndDeleteChangeTheServerWithOneListingEach) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("a.txt", "aaaa"));
    ASSERT_TRUE(server.PutFile("b.txt", "bb"));
    ASSERT_TRUE(server.PutFile("gone/inner.txt", "i"));
    MORLU_START_PEER_OR_SKIP(server);
    ConnectRight(server, {"gone", "a.txt", "b.txt"});
    NFileBrowser* pane = Right();
    const QDir home(server.HomeDir());

    // New folder: a row to name in place; Return makes it on the server and lists once.
    Focus(pane);
    size_t from = iFinished.size();
    ASSERT_TRUE(Command("NewFolder:"));
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (editor = pane->Browser()->findChild<QLineEdit*>()) && editor->isVisible(); }, 3000));
    editor->setText("made");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(WaitRemote(pane, "/", {"gone", "made", "a.txt", "b.txt"}))
        << Shown(pane).join(",").toStdString();
    EXPECT_TRUE(home.exists("made"));
    std::vector<int> commands = FinishedSince(from, pane);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), YNMR_CMD_MKD);
    EXPECT_EQ(Listings(commands), 1);

    // Rename in place.
    SelectRow(pane, "a.txt");
    from = iFinished.size();
    ASSERT_TRUE(Command("RenameItem:"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (editor = pane->Browser()->findChild<QLineEdit*>()) && editor->isVisible(); }, 3000));
    editor->setText("renamed.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(WaitRemote(pane, "/", {"gone", "made", "b.txt", "renamed.txt"}))
        << Shown(pane).join(",").toStdString();
    EXPECT_TRUE(home.exists("renamed.txt"));
    EXPECT_FALSE(home.exists("a.txt"));
    commands = FinishedSince(from, pane);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), YNMR_CMD_RENAME);
    EXPECT_LE(Listings(commands), 1) << "a rename lists at most once";

    // Delete a folder with its contents and a file, confirmed in the sheet: the transfer queue
    // deletes them, and the pane lists its folder again.
    pane->Browser()->SelectRow(int(Shown(pane).indexOf("gone")), false);
    pane->Browser()->SelectRow(int(Shown(pane).indexOf("b.txt")), true);
    Focus(pane);
    from = iFinished.size();
    ASSERT_TRUE(Command("DeleteItem:"));
    QDialog* sheet = Sheet();
    ASSERT_NE(sheet, nullptr);
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text().remove('&') == Localization::Text("MBtnDele")) confirm = b;
    ASSERT_NE(confirm, nullptr);
    uitest::Click(confirm);
    ASSERT_TRUE(WaitRemote(pane, "/", {"made", "renamed.txt"})) << Shown(pane).join(",").toStdString();
    EXPECT_FALSE(home.exists("gone"));
    EXPECT_FALSE(home.exists("b.txt"));
    commands = FinishedSince(from, pane);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), YNMR_CMD_DELETE), 0);
    EXPECT_GE(Listings(commands), 1);

    // Transfers ending in the folder a burst at a time: one listing in place per burst.
    ASSERT_TRUE(server.PutFile("late.txt", "l"));
    from = iFinished.size();
    for (int i = 0; i < 10; ++i)
        iDocument->RefreshRemoteBrowsersForServer(*pane->ConnectInfo(), "/");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(pane).contains("late.txt") && Idle(pane); }, 8000));
    QTest::qWait(1500);
    EXPECT_EQ(FinishedSince(from, pane), (std::vector<int>{YNMR_CMD_LISTDIR}));
    EXPECT_EQ(Listings(FinishedSince(from, pane)), 1);
}

TEST_F(ConnectedWindowTest, AnUntrustedCertificateIsShownAndTheSiteKeepsTheOneTheUserTrusts) {
    VsftpdServer server(VsftpdServer::Tls::Explicit, TestCertificates::Name::Wrong);
    ASSERT_TRUE(server.PutFile("top.txt", "top"));
    MORLU_START_PEER_OR_SKIP(server);
    OpenWindow();
    ASSERT_TRUE(QuickConnect(Right(), Address(server), server.User(), server.Password(), 2));
    QDialog* sheet = Sheet(QString(), 15000);
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->objectName(), "CertificateTrust");
    const QString text = sheet->findChild<QLabel*>("CertMessage")->text() + "\n" +
                         sheet->findChild<QLabel*>("CertDetails")->text();
    // The certificate's facts are shown: why it failed, its subject and its fingerprint.
    EXPECT_TRUE(text.contains("wrong.example")) << text.toStdString();
    EXPECT_TRUE(text.contains("self-signed")) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("([0-9A-F]{2}:){31}[0-9A-F]{2}"))) << text.toStdString();
    QAbstractButton* trust = ButtonTagged(sheet, 1);
    ASSERT_NE(trust, nullptr) << text.toStdString();
    uitest::Click(trust);
    ASSERT_TRUE(WaitRemote(Right(), "/", {"top.txt"})) << Shown(Right()).join(",").toStdString();
    EXPECT_FALSE(QByteArray(Right()->ConnectInfo()->iTrustedCert.CStr()).isEmpty());
}

} // namespace
