// A remote pane against vsftpd on loopback: the pane is handed a client, which its document
// connects and logs in; the pane lists the home folder, expands a sub-folder, goes into another
// and back, and merges a fresh listing after a change on the server without losing the expanded
// folder or the selection.
#include "engine/ftp/CFtpClient.h"
#include "panes/NBackFwd.h"
#include "panes/NFileBrowserModel.h"
#include "tests/panes/PaneTestKit.h"
#include "tests/support/VsftpdServer.h"

using panetest::PaneTest;
using testpeers::VsftpdServer;

namespace {

class RemotePaneTest : public PaneTest {
protected:
    // Runs one command through the pane's document and waits for its end; its outcome, or -1.
    int Run(ECommands command, const CommandParameter& parameter) {
        int outcome = -1;
        bool ended = false;
        iDocument->iCommandEnded = [&](NFileBrowser*, int code, int error) {
            if (code == command) {
                outcome = error;
                ended = true;
            }
        };
        if (!iDocument->BeginAsyncCommand(command, parameter, iPane)) return -1;
        if (!QTest::qWaitFor([&] { return ended; }, 30000)) return -1;
        iDocument->iCommandEnded = nullptr;
        return outcome;
    }

    // A remote tab whose pane is logged in to the server.
    void Connect(VsftpdServer& server) {
        OpenTab(QString(), false);
        CServerInfo site;
        site.iAddr = XString(("127.0.0.1:" + QByteArray::number(server.Port())).constData());
        site.iUser = XString(server.User().toUtf8().constData());
        site.iPass = XString(server.Password().toUtf8().constData());
        iDocument->ConnectClient(iPane, CThread::Create<CFtpClient>(), site);
        ASSERT_EQ(iPane->Type(), 1);
        ASSERT_EQ(Run(YNMR_CMD_CONNECT, CommandParameter::Strings({site.iAddr, XString("")})), 0);
        ASSERT_EQ(Run(YNMR_CMD_LOGIN, CommandParameter::Strings({site.iUser, site.iPass, XString("")})), 0);
        ASSERT_TRUE(iDocument->ListRemoteFolder(iPane, false));
    }

    bool Idle() const {
        return iPane->iAsyncCommand == 0 && iPane->WaitingListCount() == 0 && !iPane->Locked();
    }
};

TEST_F(RemotePaneTest, ListsHomeAndSubfolderAndMergesAFreshListingKeepingExpansionAndSelection) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("docs/a.txt", "aaaa"));
    ASSERT_TRUE(server.PutFile("docs/z.txt", "z"));
    ASSERT_TRUE(server.PutFile("top.txt", "top"));
    ASSERT_TRUE(server.MakeFolder("pub"));
    MORLU_START_PEER_OR_SKIP(server);
    Connect(server);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().size() == 3 && Idle(); }, 10000))
        << Shown().join(",").toStdString();
    EXPECT_EQ(Shown(), (QStringList{"docs", "pub", "top.txt"}));
    EXPECT_EQ(iPane->RemotePath(), "/");
    EXPECT_EQ(iPane->ObjectValue(iOutline->ItemAtRow(2), 2).toString(), NBrowser::ConvertSize(3));

    // Expanding a folder lists it through the client and merges it into the row.
    NFileBrowserRow* docs = iOutline->ItemAtRow(0);
    iOutline->expand(iPane->Model()->IndexForRow(docs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().contains("a.txt") && Idle(); }, 10000));
    EXPECT_EQ(Shown(), (QStringList{"docs", "a.txt", "z.txt", "pub", "top.txt"}));
    EXPECT_EQ(docs->iSize, NBrowser::ConvertSize(5));
    iOutline->SelectRow(RowNamed("a.txt"), false);

    // A change on the server, then a fresh listing merged in.
    ASSERT_TRUE(server.PutFile("docs/b.txt", "bb"));
    ASSERT_TRUE(server.PutFile("new.txt", "n"));
    ASSERT_TRUE(QFile::remove(server.HomeDir() + "/top.txt"));
    iDocument->RefreshBrowser(iPane);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Shown().contains("b.txt") && Shown().contains("new.txt") && Idle(); }, 10000))
        << Shown().join(",").toStdString();
    EXPECT_EQ(Shown(), (QStringList{"docs", "a.txt", "b.txt", "z.txt", "pub", "new.txt"}));
    EXPECT_TRUE(docs->iExpanded);
    EXPECT_EQ(iOutline->ItemAtRow(0), docs);
    EXPECT_EQ(SelectedNames(), QStringList{"a.txt"});
}

TEST_F(RemotePaneTest, GoesIntoAFolderAndBack) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("pub/inside.txt", "i"));
    ASSERT_TRUE(server.PutFile("top.txt", "t"));
    MORLU_START_PEER_OR_SKIP(server);
    Connect(server);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown().size() == 2 && Idle(); }, 10000));
    iOutline->SelectRow(RowNamed("pub"), false);
    iPane->DoubleClick(false, -1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return iPane->RemotePath() == "/pub" && Shown() == QStringList{"inside.txt"} && Idle(); },
        10000))
        << iPane->RemotePath().toStdString();
    ASSERT_TRUE(iView->BackFwd()->CanGoBack());
    ASSERT_TRUE(iDocument->GoBack(iPane));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return iPane->RemotePath() == "/" && Shown().contains("top.txt") && Idle(); }, 10000));
    ASSERT_TRUE(iDocument->GoForward(iPane));
    ASSERT_TRUE(QTest::qWaitFor([&] { return iPane->RemotePath() == "/pub" && Idle(); }, 10000));
}

} // namespace
