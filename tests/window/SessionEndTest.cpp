// A session that the server ends shows as ended (vsftpd plain and with TLS, and sshd, on
// loopback): after the server's idle timeout, with the session's processes killed or with the
// server stopped, the pane notices the end of its idle control
// connection at once and goes back to its local folder, and its status no longer says
// "Connected"; a keep-alive that meets a closed connection does the same. A command that meets
// a connection that ended under it reconnects, and the row selected before is selected after.
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdServer.h"
#include "tests/window/WindowTestKit.h"

#include <QLabel>
#include <csignal>

using testpeers::ScriptedFtpServer;
using testpeers::ServerHarness;
using testpeers::SshdServer;
using testpeers::TestCertificates;
using testpeers::VsftpdServer;
using windowtest::WindowTest;

namespace {

enum class Ending { IdleTimeout, SessionKilled, ServerStopped };
enum class Peer { Ftp, FtpTls, Sftp };

const char* Name(Ending ending) {
    switch (ending) {
    case Ending::IdleTimeout:
        return "the server's idle timeout";
    case Ending::SessionKilled:
        return "the session's processes killed";
    case Ending::ServerStopped:
        return "the server stopped";
    }
    return "";
}

const char* Name(Peer peer) {
    switch (peer) {
    case Peer::Ftp:
        return "vsftpd";
    case Peer::FtpTls:
        return "vsftpd with TLS";
    case Peer::Sftp:
        return "sshd";
    }
    return "";
}

// Ends every session of the server; the server goes on listening.
void KillSessions(const ServerHarness& server) {
    for (pid_t pid : ServerHarness::Descendants(server.Pid()))
        ::kill(pid, SIGKILL);
}

const QStringList kRows = {"a.txt", "b.txt", "c.txt"};

class SessionEndTest : public WindowTest {
protected:
    void SetUp() override { TestCertificates::Get().TrustInThisProcess(); }

    std::unique_ptr<ServerHarness> MakeServer(Peer peer, Ending ending) {
        std::unique_ptr<ServerHarness> server;
        if (peer == Peer::Sftp) {
            server = std::make_unique<SshdServer>();
        } else {
            auto vsftpd = std::make_unique<VsftpdServer>();
            if (ending == Ending::IdleTimeout) vsftpd->SetOption("idle_session_timeout", "2");
            server = std::move(vsftpd);
        }
        for (const QString& name : kRows)
            EXPECT_TRUE(server->PutFile(name, name.toUtf8()));
        return server;
    }

    void Connect(const ServerHarness& server, Peer peer = Peer::Ftp) {
        OpenWindow();
        iLocalFolder = Right()->iCurrentPathString();
        const int protocol = peer == Peer::Sftp ? 1 : peer == Peer::FtpTls ? 2 : 0;
        ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(server.Port()), server.User(),
                                 server.Password(), protocol));
        if (peer == Peer::Sftp) {
            // The server's key is new to this settings folder: the user takes it.
            QDialog* sheet = Sheet(QString(), 15000);
            ASSERT_NE(sheet, nullptr);
            QAbstractButton* accept = uitest::ButtonTitled(sheet, QStringLiteral("OK"));
            ASSERT_NE(accept, nullptr) << sheet->objectName().toStdString();
            uitest::Click(accept);
            // sshd starts at the file system's root: into the served folder.
            ASSERT_TRUE(QTest::qWaitFor([&] { return Right()->Type() == 1 && Idle(Right()); }, 15000));
            iDocument->SwitchToVisitedRemoteFolder(server.HomeDir().toUtf8(), Right());
            ASSERT_TRUE(WaitRemote(Right(), server.HomeDir(), kRows));
        } else {
            ASSERT_TRUE(WaitRemote(Right(), "/", kRows));
        }
        Focus(Right());
    }

    QString StatusShown(NFileBrowser* pane) const {
        auto* label = pane->BrowserTab()->findChild<QLabel*>(QStringLiteral("PaneStatus"));
        return label ? label->text() : QString();
    }

    // The pane shows the disconnected state: its local folder again, and no claim of a connection.
    void ExpectEnded(NFileBrowser* pane) {
        // (The folder's rows are whatever is there now: other programs may write into it.)
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return pane->Type() == 2 && pane->iCurrentPathString() == iLocalFolder && !Shown(pane).isEmpty() &&
                       !Shown(pane).contains("b.txt");
            },
            10000))
            << "type " << pane->Type() << " status " << StatusShown(pane).toStdString();
        const QString connected = Localization::Text("StatCON0");
        EXPECT_NE(StatusShown(pane), connected);
        EXPECT_NE(pane->StatusText(), connected);
        EXPECT_FALSE(iWindow->windowTitle().contains("127.0.0.1")) << iWindow->windowTitle().toStdString();
        EXPECT_TRUE(pane->RemotePath().isEmpty());
        // The menu offers no disconnect of a pane that is not connected.
        iWindow->ValidateMenus();
        EXPECT_FALSE(MenuItem("DisconnectFtp:")->isEnabled());
    }

    QString iLocalFolder;
};

TEST_F(SessionEndTest, ASessionTheServerEndedShowsAsEndedWithoutAnyClick) {
    struct Case {
        Peer peer;
        Ending ending;
    };
    const Case cases[] = {
        {Peer::Ftp, Ending::IdleTimeout},     {Peer::Ftp, Ending::SessionKilled},
        {Peer::Ftp, Ending::ServerStopped},   {Peer::FtpTls, Ending::IdleTimeout},
        {Peer::FtpTls, Ending::SessionKilled}, {Peer::Sftp, Ending::SessionKilled},
        {Peer::Sftp, Ending::ServerStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Name(c.peer) << ", " << Name(c.ending));
        std::unique_ptr<ServerHarness> server = MakeServer(c.peer, c.ending);
        MORLU_START_PEER_OR_SKIP(*server);
        Connect(*server, c.peer);
        if (HasFatalFailure()) return;
        ClickRow(Right(), "b.txt");
        switch (c.ending) {
        case Ending::IdleTimeout:
            break;
        case Ending::SessionKilled:
            KillSessions(*server);
            break;
        case Ending::ServerStopped:
            server->Stop();
            break;
        }
        ExpectEnded(Right());
        if (HasFatalFailure()) return;
        // The pane is a local pane again: keys and commands work on its folder.
        const QString first = Shown(Right()).value(0);
        ClickRow(Right(), first);
        EXPECT_EQ(SelectedNames(Right()), QStringList{first});
        delete NMain::Shared();
        iDocument = nullptr;
        iWindow = nullptr;
        iFinished.clear();
    }
}

TEST_F(SessionEndTest, AKeepAliveThatMeetsAClosedConnectionShowsThePaneAsEnded) {
    ScriptedFtpServer server;
    windowtest::ScriptLogIn(server);
    server.OnPrefix("LIST")
        .Reply("150 Here it comes.")
        .SendData("-rw-r--r-- 1 joe joe 5 Jan 01 2024 a.txt\r\n-rw-r--r-- 1 joe joe 5 Jan 01 2024 b.txt\r\n"
                  "-rw-r--r-- 1 joe joe 5 Jan 01 2024 c.txt\r\n")
        .Reply("226 Done.");
    // The server says nothing while idle; its session is over when the keep-alive comes.
    server.On("NOOP").Reply("421 Timeout.").Close();
    ASSERT_TRUE(server.Start());
    OpenWindow();
    iLocalFolder = Right()->iCurrentPathString();
    ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(server.Port()), "joe", "secret"));
    ASSERT_TRUE(WaitRemote(Right(), "/", {"a.txt", "b.txt", "c.txt"}));
    // The site keeps its connection alive every second (the site's setting); the next command's
    // end arms the keep-alive.
    Right()->ConnectInfo()->iKeepAlive = true;
    Right()->ConnectInfo()->iKeepSec = 1;
    Focus(Right());
    ASSERT_TRUE(Command("Refresh:"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.ReceivedLines().contains("NOOP"); }, 10000));
    ExpectEnded(Right());
    // Not connected again behind the user's back.
    QTest::qWait(1500);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(Right()->Type(), 2);
}

TEST_F(SessionEndTest, ACommandThatMeetsAKilledSessionReconnectsWithTheSelectedRowStillSelected) {
    VsftpdServer server;
    for (const QString& name : kRows)
        ASSERT_TRUE(server.PutFile(name, name.toUtf8()));
    MORLU_START_PEER_OR_SKIP(server);
    Connect(server);
    ClickRow(Right(), "b.txt");
    ASSERT_EQ(SelectedNames(Right()), QStringList{"b.txt"});
    ASSERT_TRUE(server.PutFile("d.txt", "d"));
    // The session ends, and before the window could see it the user asks for a refresh.
    KillSessions(server);
    ASSERT_TRUE(Command("Refresh:"));
    ASSERT_TRUE(WaitRemote(Right(), "/", {"a.txt", "b.txt", "c.txt", "d.txt"}));
    EXPECT_EQ(SelectedNames(Right()), QStringList{"b.txt"});
    EXPECT_EQ(Right()->StatusText(), Localization::Text("StatCON0"));
}

} // namespace
