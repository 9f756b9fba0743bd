// Panes show what is there now. A local pane follows its folder on disk without Refresh: files
// a download or a shell adds, a folder removed in a shell, the folder shown removed itself; the
// status line's item count follows the rows. A remote pane shows a folder's cached rows at once
// but lists it from the server as well on its first visit of a new session (after a disconnect
// and a new connection, or after a reconnection), against vsftpd on loopback.
#include "panes/NBrowserView.h"
#include "tests/support/VsftpdServer.h"
#include "tests/window/WindowTestKit.h"
#include "transfers/window/NCopyMoveWindow.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <csignal>

using testpeers::ServerHarness;
using testpeers::VsftpdServer;
using windowtest::WindowTest;

namespace {

bool Write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class FreshListingsTest : public WindowTest {
protected:
    QString Placard(NFileBrowser* pane) const {
        auto* label = pane->BrowserTab()->findChild<QLabel*>(QStringLiteral("PanePlacard"));
        return label ? label->text() : QString();
    }

    // The rows and the count of the status line agree with `rows`.
    bool WaitRows(NFileBrowser* pane, const QStringList& rows) {
        // One row is "1 item", never "1 items".
        const QString count = rows.size() == 1 ? QStringLiteral("1 item")
                                               : Localization::Text("PlacardItems").arg(rows.size());
        const bool ok = QTest::qWaitFor(
            [&] { return Shown(pane) == rows && Placard(pane) == count && Idle(pane); }, 10000);
        if (!ok)
            ADD_FAILURE() << "rows " << Shown(pane).join(",").toStdString() << ", placard "
                          << Placard(pane).toStdString() << " (expected " << rows.join(",").toStdString()
                          << ")";
        return ok;
    }
};

TEST_F(FreshListingsTest, ALocalPaneFollowsItsFolderOnDiskWithoutRefresh) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath("shown");
    ASSERT_TRUE(Write(folder + "/a.txt", "a"));
    ASSERT_TRUE(Write(folder + "/sub/inner.txt", "i"));
    ASSERT_TRUE(Write(folder + "/sub/deeper/x.txt", "x"));
    OpenWindow();
    NFileBrowser* pane = Left();
    iDocument->SwitchToVisitedLocalFolder(folder, pane);
    ASSERT_TRUE(WaitRows(pane, {"sub", "a.txt"}));

    struct Step {
        const char* what;
        std::function<bool()> change;
        QStringList rows;
    };
    const Step steps[] = {
        {"a file written", [&] { return Write(folder + "/b.txt", "b"); }, {"sub", "a.txt", "b.txt"}},
        {"a folder removed with its contents", [&] { return QDir(folder + "/sub").removeRecursively(); },
         {"a.txt", "b.txt"}},
        {"a folder made", [&] { return QDir().mkdir(folder + "/new"); }, {"new", "a.txt", "b.txt"}},
        {"a file renamed", [&] { return QFile::rename(folder + "/a.txt", folder + "/c.txt"); },
         {"new", "b.txt", "c.txt"}},
        {"the files removed but one folder",
         [&] { return QFile::remove(folder + "/b.txt") && QFile::remove(folder + "/c.txt"); }, {"new"}},
        {"the last folder removed", [&] { return QDir().rmdir(folder + "/new"); }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.change());
        WaitRows(pane, step.rows);
    }
    // The folder shown is removed itself: the pane leaves it for a folder that is there.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->iCurrentPathString() != folder; }, 10000))
        << pane->iCurrentPathString().toStdString();
    EXPECT_TRUE(pane->iCurrentPathString().isEmpty() || QFileInfo(pane->iCurrentPathString()).isDir())
        << pane->iCurrentPathString().toStdString();
}

class FreshRemoteTest : public FreshListingsTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(iLocal.isValid());
        ASSERT_TRUE(iServer.PutFile("docs/old.txt", "old"));
        ASSERT_TRUE(iServer.PutFile("top.txt", "top"));
    }

    void Connect() {
        ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(iServer.Port()), iServer.User(),
                                 iServer.Password()));
        ASSERT_TRUE(WaitRemote(Right(), "/", {"docs", "top.txt"}));
    }

    void Disconnect() {
        Focus(Right());
        ASSERT_TRUE(Command("DisconnectFtp:"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Right()->Type() == 2; }, 5000));
    }

    void EnterDocs(const QStringList& rows) {
        DoubleClickRow(Right(), "docs");
        ASSERT_TRUE(WaitRemote(Right(), "/docs", rows));
    }

    void Up() {
        Focus(Right());
        ASSERT_TRUE(Command("GoToFolder:", 1));
        ASSERT_TRUE(WaitRemote(Right(), "/", {"docs", "top.txt"}));
    }

    QTemporaryDir iLocal;
    VsftpdServer iServer;
};

TEST_F(FreshRemoteTest, ADownloadIntoTheShownLocalFolderShowsThereWithoutRefresh) {
    MORLU_START_PEER_OR_SKIP(iServer);
    OpenWindow();
    iDocument->SwitchToVisitedLocalFolder(iLocal.path(), Left());
    ASSERT_TRUE(WaitRows(Left(), {}));
    Connect();
    // A file, then a folder with its file, each through the copy sheet.
    struct Download {
        const char* row;
        const char* arrives;
        QStringList shown;
    };
    for (const Download& d : {Download{"top.txt", "top.txt", {"top.txt"}},
                              Download{"docs", "docs/old.txt", {"docs", "top.txt"}}}) {
        SCOPED_TRACE(d.row);
        ClickRow(Right(), d.row);
        ASSERT_TRUE(Command("CopyCommand:", 21));
        QDialog* sheet = Sheet("CopyMove");
        ASSERT_NE(sheet, nullptr);
        uitest::Click(ButtonTagged(sheet, 1) ? ButtonTagged(sheet, 1) : uitest::ButtonTitled(sheet, "OK"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(iLocal.filePath(d.arrives)).size() == 3; }, 15000));
        WaitRows(Left(), d.shown);
    }
}

TEST_F(FreshRemoteTest, TheFirstVisitOfAFolderInANewSessionListsItFromTheServer) {
    MORLU_START_PEER_OR_SKIP(iServer);
    OpenWindow();
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "after a reconnection" : "after a new connection");
        ASSERT_TRUE(iServer.PutFile("docs/old.txt", "old"));
        QFile::remove(iServer.HomeDir() + "/docs/new.txt");
        if (Right()->Type() == 1) Disconnect();
        Connect();
        if (HasFatalFailure()) return;
        // Listed and so cached in this session.
        EnterDocs({"old.txt"});
        Up();
        if (HasFatalFailure()) return;
        if (reconnect) {
            // The session ends, and a command meets the closed connection before the pane saw
            // it end: the pane connects again at once.
            Focus(Right());
            for (pid_t pid : ServerHarness::Descendants(iServer.Pid()))
                ::kill(pid, SIGKILL);
            ASSERT_TRUE(Command("Refresh:"));
            ASSERT_TRUE(WaitRemote(Right(), "/", {"docs", "top.txt"}));
        } else {
            Disconnect();
            Connect();
            if (HasFatalFailure()) return;
        }
        // Meanwhile the folder changed on the server.
        ASSERT_TRUE(QFile::remove(iServer.HomeDir() + "/docs/old.txt"));
        ASSERT_TRUE(iServer.PutFile("docs/new.txt", "new"));
        const size_t from = iFinished.size();
        EnterDocs({"new.txt"});
        if (HasFatalFailure()) return;
        // Shown from the cache first, then listed from the server.
        const std::vector<int> commands = FinishedSince(from, Right());
        const auto list = std::find(commands.begin(), commands.end(), YNMR_CMD_LIST);
        EXPECT_NE(list, commands.end());
        EXPECT_NE(std::find(list, commands.end(), YNMR_CMD_RELIST), commands.end());
        EXPECT_EQ(Listings(commands), 2);
        // A second visit in the same session takes the cache alone.
        Up();
        const size_t again = iFinished.size();
        EnterDocs({"new.txt"});
        EXPECT_EQ(Listings(FinishedSince(again, Right())), 1);
        Up();
        if (HasFatalFailure()) return;
    }
}

} // namespace
