// Rows dragged between panes and items dropped from outside, cut, copied and pasted, as the
// user does it: the mouse on the rows (the pane writes its own data), the drop delivered to
// the widget under the release point with the keys held, Edit > Cut, Copy and Paste and the
// context menu's Copy triggered as menu items; the outcome checked on the disk and on the
// servers' files (vsftpd on loopback).
#include "engine/records/CUserAnswers.h"
#include "platform/UserDefaults.h"
#include "tests/support/VsftpdServer.h"
#include "tests/window/DragKit.h"
#include "tests/window/WindowTestKit.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>
#include <sys/stat.h>

using testpeers::VsftpdServer;
using windowtest::DragLoop;
using windowtest::ReadFile;
using windowtest::WindowTest;
using windowtest::WriteFile;

namespace {

// Each test fills temporary folders or a loopback server with files, points the panes at them,
// acts through the mouse, keys or menus, and compares the bytes that arrive. A drag takes two
// steps: iLoop is given the release point and keys, then a press and move on the source row sets
// it off. Copies and transfers end some time after the drop, so a test waits for the file, the
// pane or the queue before it reads a result.
class DragDropTest : public WindowTest {
protected:
    void SetUp() override {
        // A fatal failure here makes googletest pass over the test body but still run TearDown.
        ASSERT_TRUE(iLeftDir.isValid() && iRightDir.isValid());
        CUserAnswers::Global().ClearAll();
        UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), false);
        // The clipboard belongs to the application, not to the fixture, so what one test copied
        // would still be there for the next one to paste.
        QApplication::clipboard()->clear();
    }
    void TearDown() override {
        CUserAnswers::Global().ClearAll();
        WindowTest::TearDown();
    }

    // An ASSERT in a void helper leaves only that helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void ShowLocal(NFileBrowser* pane, const QString& path) {
        iDocument->SwitchToVisitedLocalFolder(path, pane);
        ASSERT_TRUE(WaitLocal(pane, path));
    }
    // True once the pane has settled on the folder: local type, same path, idle, and the same
    // names as on the disk. The path is compared as text, so it has to be spelled as the pane
    // spells it.
    bool WaitLocal(NFileBrowser* pane, const QString& path) {
        return QTest::qWaitFor(
            [&] {
                // Read anew at every poll, so a file that is still arriving or leaving is
                // followed. Without the Hidden and System filters QDir leaves out dot files and
                // pipes.
                QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
                QStringList shown = Shown(pane);
                // Both lists are sorted because the pane's order need not be QDir's; only the set
                // of names counts.
                names.sort();
                shown.sort();
                return pane->Type() == 2 && pane->iCurrentPathString() == path && Idle(pane) && shown == names;
            },
            10000);
    }
    // This also holds before a copy has begun, so callers first wait for the target file to exist
    // and use this for the end of the work.
    bool WaitCopied(NFileBrowser* pane) {
        return QTest::qWaitFor([&] { return !pane->iLocalCopyInProgress && !pane->Locked(); }, 20000);
    }

    // Presses on the rows (selected first) and moves the mouse; the drag is released over the
    // target pane's list, in its empty part below the rows, or on the named row.
    void Drag(NFileBrowser* from, const QStringList& rows, NFileBrowser* to, Qt::KeyboardModifiers keys,
              const QString& onRow = QString()) {
        ASSERT_NO_FATAL_FAILURE(SelectRows(from, rows));
        QWidget* target = to->Browser()->viewport();
        // Five pixels above the bottom edge is empty only while the rows do not fill the viewport,
        // so the folders in these tests are kept small.
        const QPoint at = onRow.isEmpty() ? QPoint(target->width() / 2, target->height() - 5) : RowPoint(to, onRow);
        // Set before the press, because the drag has already run when PressAndMove returns.
        iLoop.ReleaseAt(target, at, keys);
        // The count runs on through the whole test, so only the difference shows that this press
        // started a drag.
        const int before = iLoop.iDrags;
        DragLoop::PressAndMove(from->Browser()->viewport(), RowPoint(from, rows.first()));
        ASSERT_EQ(iLoop.iDrags, before + 1) << "no drag started";
    }

    // The context menu opened on the row by a right click, and one of its items triggered.
    void ContextCommand(NFileBrowser* pane, const QString& row, const QString& action) {
        QMenu* menu = iWindow->CtxMenu();
        // A right click: the press, and the context-menu event the window system makes of it.
        QWidget* viewport = pane->Browser()->viewport();
        const QPoint at = RowPoint(pane, row);
        QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, at);
        // QTest's click sends just the press and the release, so the context-menu event is built
        // by hand at the same point, in viewport and in screen coordinates.
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &click);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 3000));
        QAction* item = nullptr;
        // The item is found by its action property, not its text, so the wording of the menu does
        // not matter.
        for (QAction* candidate : menu->actions())
            if (candidate->property("action").toString() == action) item = candidate;
        ASSERT_NE(item, nullptr);
        // Triggering a disabled QAction does nothing, so without this check the failure would only
        // show later as a missing file.
        ASSERT_TRUE(item->isEnabled());
        item->trigger();
        // Triggering the action from code does not close the popup, which would otherwise stay
        // over the window for the next step.
        menu->hide();
        QTest::qWait(1);
    }

    // The server must already be running, since its port goes into the address. The rows are the
    // names expected in its root folder.
    void ConnectRight(VsftpdServer& server, const QStringList& rows) {
        ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(server.Port()), server.User(),
                                 server.Password()));
        ASSERT_TRUE(WaitRemote(Right(), "/", rows));
    }

    // Deleted with their contents when the fixture is destroyed, which is after TearDown.
    QTemporaryDir iLeftDir, iRightDir;
    DragLoop iLoop;
};

TEST_F(DragDropTest, LocalRowsDroppedOnALocalPaneAreCopiedMovedOrLinkedByTheKeysHeld) {
    struct Case {
        const char* file;
        Qt::KeyboardModifiers keys;
        bool sourceStays;
        bool link;
    };
    // Each file holds its own name as its content. Shift takes moved.txt out of the left folder;
    // Ctrl+Shift leaves linked.txt there and puts a symbolic link to it on the right.
    const Case cases[] = {{"copied.txt", Qt::NoModifier, true, false},
                          {"moved.txt", Qt::ShiftModifier, false, false},
                          {"linked.txt", Qt::ControlModifier | Qt::ShiftModifier, true, true}};
    for (const Case& c : cases)
        ASSERT_TRUE(WriteFile(iLeftDir.filePath(c.file), QByteArray(c.file)));
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Left(), iLeftDir.path()));
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Right(), iRightDir.path()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NO_FATAL_FAILURE(Drag(Left(), {c.file}, Right(), c.keys));
        // QFileInfo::exists follows links, so a link to a missing target would not pass here.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(iRightDir.filePath(c.file)); }, 10000));
        ASSERT_TRUE(WaitCopied(Right()));
        const QFileInfo arrived(iRightDir.filePath(c.file));
        EXPECT_EQ(arrived.isSymLink(), c.link);
        if (c.link) {
            EXPECT_EQ(arrived.symLinkTarget(), iLeftDir.filePath(c.file));
        }
        // For the link this reads through to the source file, so one comparison serves all three
        // cases.
        EXPECT_EQ(ReadFile(arrived.filePath()), QByteArray(c.file));
        EXPECT_EQ(QFileInfo::exists(iLeftDir.filePath(c.file)), c.sourceStays);
        // After the move the left pane has to drop its row before the next pass selects one.
        ASSERT_TRUE(WaitLocal(Left(), iLeftDir.path()));
    }
    // Rows dropped on their own pane's folder go nowhere.
    ASSERT_NO_FATAL_FAILURE(Drag(Left(), {"copied.txt"}, Left(), Qt::NoModifier));
    // Either the drop is turned away on entry or it is taken and starts no copy; only both
    // together would be a failure.
    EXPECT_FALSE(iLoop.iEntered && Left()->iLocalCopyInProgress);
    // Three files less the moved one leaves copied.txt and linked.txt; a duplicate made by the
    // drop would give three.
    EXPECT_EQ(QDir(iLeftDir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(DragDropTest, EditCutAndPasteMoveAndTheFileManagersClipboardIsWritten) {
    ASSERT_TRUE(WriteFile(iLeftDir.filePath("cut.txt"), "cut me"));
    ASSERT_TRUE(WriteFile(iLeftDir.filePath("copy.txt"), "copy me"));
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Left(), iLeftDir.path()));
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Right(), iRightDir.path()));

    ClickRow(Left(), "cut.txt");
    ASSERT_TRUE(Command("cut:", 5));
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(iLeftDir.filePath("cut.txt"))});
    // The exact bytes matter: the verb, one newline, then the encoded address with no newline
    // after it.
    EXPECT_EQ(data->data("x-special/gnome-copied-files"),
              "cut\n" + QUrl::fromLocalFile(iLeftDir.filePath("cut.txt")).toEncoded());
    // The other pane takes them.
    Focus(Right());
    // Paste goes to the focused pane, so the focus has to change first.
    ASSERT_TRUE(Command("paste:", 7));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(iRightDir.filePath("cut.txt")); }, 10000));
    ASSERT_TRUE(WaitCopied(Right()));
    // The source goes at the paste, which makes cut and paste a move.
    EXPECT_FALSE(QFileInfo::exists(iLeftDir.filePath("cut.txt")));
    EXPECT_EQ(ReadFile(iRightDir.filePath("cut.txt")), "cut me");

    // The keys do the same: Ctrl+C in the list, Ctrl+V in the other.
    ASSERT_TRUE(WaitLocal(Left(), iLeftDir.path()));
    ClickRow(Left(), "copy.txt");
    Key(Left(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(QApplication::clipboard()->mimeData()->hasUrls());
    ASSERT_TRUE(WaitLocal(Right(), iRightDir.path()));
    // The click moves the focus to the right pane; cut.txt is the row left there by the first
    // paste.
    ClickRow(Right(), "cut.txt");
    Key(Right(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(iRightDir.filePath("copy.txt")); }, 10000));
    ASSERT_TRUE(WaitCopied(Right()));
    EXPECT_EQ(ReadFile(iLeftDir.filePath("copy.txt")), "copy me");

    // The context menu opens from the keyboard too, on the row the list is at.
    for (auto [key, keys] : {std::pair{Qt::Key_F10, Qt::ShiftModifier}, std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
        ClickRow(Left(), "copy.txt");
        Key(Left(), key, keys);
        ASSERT_TRUE(QTest::qWaitFor([&] { return iWindow->CtxMenu()->isVisible(); }, 3000));
        // Left open, the menu would satisfy the wait of the second pass before its key had done
        // anything.
        iWindow->CtxMenu()->hide();
        QTest::qWait(1);
    }
}

TEST_F(DragDropTest, OnlyLocalFilesAndFoldersAreTakenFromOutside) {
    ASSERT_TRUE(WriteFile(iLeftDir.filePath("plain.txt"), "plain"));
    // A pipe is made because reading one can block until somebody writes to it; mkfifo needs the
    // name in the file system's own encoding.
    ASSERT_EQ(::mkfifo(QFile::encodeName(iLeftDir.filePath("pipe")).constData(), 0600), 0);
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Right(), iRightDir.path()));
    QWidget* target = Right()->Browser()->viewport();
    // Set once; every Deliver below uses this same release point.
    iLoop.ReleaseAt(target, QPoint(target->width() / 2, target->height() - 5));
    struct Case {
        const char* what;
        QList<QUrl> urls;
    };
    // The last case pairs a good file with a device: one unfit item refuses the whole list, so
    // plain.txt is not copied either.
    const Case refused[] = {
        {"a web address", {QUrl("https://127.0.0.1/file.txt")}},
        {"a pipe", {QUrl::fromLocalFile(iLeftDir.filePath("pipe"))}},
        {"a device", {QUrl::fromLocalFile("/dev/zero")}},
        {"a file beside a device", {QUrl::fromLocalFile(iLeftDir.filePath("plain.txt")), QUrl::fromLocalFile("/dev/zero")}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        QMimeData data;
        data.setUrls(c.urls);
        EXPECT_EQ(iLoop.Deliver(&data, Qt::CopyAction | Qt::MoveAction), Qt::IgnoreAction);
        // The refusal comes as the drag enters, before there is a drop to handle.
        EXPECT_FALSE(iLoop.iEntered);
        EXPECT_FALSE(Right()->iLocalCopyInProgress);
    }
    // A percent-encoded file name is a file.
    ASSERT_TRUE(WriteFile(iLeftDir.filePath("with space%.txt"), "encoded"));
    QMimeData data;
    // Written as raw bytes, as another program would send them: the name becomes
    // with%20space%25.txt, and the line ends in CR LF as this type asks.
    data.setData("text/uri-list", QUrl::fromLocalFile(iLeftDir.filePath("with space%.txt")).toEncoded() + "\r\n");
    EXPECT_EQ(iLoop.Deliver(&data, Qt::CopyAction), Qt::CopyAction);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(iRightDir.filePath("with space%.txt")); }, 10000));
    ASSERT_TRUE(WaitCopied(Right()));
    // The one name in the folder also shows that none of the refused lists left anything behind,
    // plain.txt included.
    EXPECT_EQ(QDir(iRightDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"with space%.txt"});
}

TEST_F(DragDropTest, RowsGoUpAndComeDownBetweenALocalAndARemotePane) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("remote.txt", "from the server"));
    ASSERT_TRUE(server.PutFile("copied.txt", "copied from the server"));
    MORLU_START_PEER_OR_SKIP(server);
    ASSERT_TRUE(WriteFile(iLeftDir.filePath("local.txt"), "from here"));
    ASSERT_TRUE(WriteFile(iRightDir.filePath("outside.txt"), "from the file manager"));
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(ShowLocal(Left(), iLeftDir.path()));
    ASSERT_NO_FATAL_FAILURE(ConnectRight(server, {"copied.txt", "remote.txt"}));
    NMTMRow::Ptr request;

    // Local rows onto the remote pane: queued uploads.
    ASSERT_NO_FATAL_FAILURE(Drag(Left(), {"local.txt"}, Right(), Qt::NoModifier));
    ASSERT_TRUE(WaitQueue(&request));
    EXPECT_EQ(ReadFile(server.HomeDir() + "/local.txt"), "from here");

    // Remote rows onto the local pane: a queued download.
    ASSERT_TRUE(WaitRemote(Right(), "/", {"copied.txt", "local.txt", "remote.txt"}));
    ASSERT_NO_FATAL_FAILURE(Drag(Right(), {"remote.txt"}, Left(), Qt::NoModifier));
    ASSERT_TRUE(WaitQueue(&request));
    EXPECT_EQ(ReadFile(iLeftDir.filePath("remote.txt")), "from the server");

    // A file manager's list dropped on the remote pane: uploaded.
    QMimeData outside;
    // No pane shows the right-hand folder in this test, so its file stands for one from another
    // program.
    outside.setUrls({QUrl::fromLocalFile(iRightDir.filePath("outside.txt"))});
    QWidget* target = Right()->Browser()->viewport();
    iLoop.ReleaseAt(target, QPoint(target->width() / 2, target->height() - 5));
    // Copy and move are both offered, and the pane answers copy.
    EXPECT_EQ(iLoop.Deliver(&outside, Qt::CopyAction | Qt::MoveAction), Qt::CopyAction);
    ASSERT_TRUE(WaitQueue(&request));
    EXPECT_EQ(ReadFile(server.HomeDir() + "/outside.txt"), "from the file manager");

    // The context menu's Copy on a remote row, then Edit > Paste in the local pane: a download.
    ASSERT_TRUE(WaitRemote(Right(), "/", {"copied.txt", "local.txt", "outside.txt", "remote.txt"}));
    ASSERT_NO_FATAL_FAILURE(ContextCommand(Right(), "copied.txt", "copy:"));
    // Not back into the pane it came from.
    Focus(Right());
    // The menu's enabled states are brought up to date before one is read.
    iWindow->ValidateMenus();
    EXPECT_FALSE(MenuItem("paste:")->isEnabled());
    // The click makes the local pane the one that Paste acts on.
    ClickRow(Left(), "local.txt");
    ASSERT_TRUE(Command("paste:", 7));
    ASSERT_TRUE(WaitQueue(&request));
    EXPECT_EQ(ReadFile(iLeftDir.filePath("copied.txt")), "copied from the server");
}

TEST_F(DragDropTest, RemoteRowsDroppedOnAnotherServersPaneAreRelayed) {
    VsftpdServer first, second;
    ASSERT_TRUE(first.PutFile("relayed.bin", QByteArray(50000, 'r')));
    // The folder gives the left pane a row to wait for. The drop lands below that row, so the file
    // goes to the root and not into it.
    ASSERT_TRUE(second.MakeFolder("in"));
    MORLU_START_PEER_OR_SKIP(first);
    MORLU_START_PEER_OR_SKIP(second);
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(ConnectRight(first, {"relayed.bin"}));
    ASSERT_TRUE(QuickConnect(Left(), QStringLiteral("127.0.0.1:%1").arg(second.Port()), second.User(),
                             second.Password()));
    ASSERT_TRUE(WaitRemote(Left(), "/", {"in"}));
    ASSERT_NO_FATAL_FAILURE(Drag(Right(), {"relayed.bin"}, Left(), Qt::NoModifier));
    // The size is awaited, not mere existence, because the file can be there before all its bytes
    // are. A new QFileInfo at each poll avoids a cached size.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo(second.HomeDir() + "/relayed.bin").size() == 50000 && Idle(Left()); }, 30000));
    EXPECT_EQ(ReadFile(second.HomeDir() + "/relayed.bin"), QByteArray(50000, 'r'));
    // The first server keeps its file: without keys held, the relay is a copy.
    EXPECT_EQ(ReadFile(first.HomeDir() + "/relayed.bin"), QByteArray(50000, 'r'));
}

} // namespace
