// Which menu commands the window offers, in a table over the states of the pane the user clicked
// into: a local pane beside a connected one, the connected pane idle and the same pane while its
// connection runs a listing; each with nothing, one row and two rows selected by mouse clicks.
// Commands whose work comes later stay disabled in every state.
#include "tests/window/WindowTestKit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <atomic>

using testpeers::ScriptedFtpServer;
using windowtest::ScriptLogIn;
using windowtest::WindowTest;

namespace {

const QByteArray kListing = "-rw-r--r-- 1 joe joe 5 Jan 01 2024 a.txt\r\n"
                            "-rw-r--r-- 1 joe joe 5 Jan 01 2024 b.txt\r\n"
                            "drwxr-xr-x 2 joe joe 4096 Jan 01 2024 sub\r\n";

enum Selection { kNone, kOne, kMany };

// One menu item and whether it is enabled in each state: three groups (the local pane, the
// connected pane idle, the connected pane busy) of three marks (nothing, one, many selected).
struct Rule {
    const char* action;
    int tag;
    const char* enabled; // "LLL RRR BBB", '+' enabled, '-' disabled
};

const Rule kRules[] = {
    {"cut:", 5, "-++ --- ---"},
    {"copy:", 6, "-++ -++ -++"},
    {"paste:", 7, "--- --- ---"},
    {"selectAll:", 1, "+++ +++ +++"},
    {"Refresh:", 11, "+++ +++ +++"},
    {"RenameItem:", 2, "-+- -+- ---"},
    {"MakeDuplicate:", 3, "-++ --- ---"},
    {"NewFolder:", 17, "+++ +++ ---"},
    {"DeleteItem:", 4, "-++ -++ ---"},
    {"UploadDownload:", 1, "-++ -++ -++"},
    {"CopyCommand:", 21, "-++ -++ -+-"},
    {"CopyCommand:", 22, "-++ -++ -++"},
    {"MakeAlias:", 2, "-++ --- ---"},
    {"GoToFolder:", 1, "+++ --- ---"},
    {"GoToFolder:", 7, "+++ --- ---"},
    {"GoToFolder:", 8, "--- --- ---"},
    {"QuickConnect:", 3, "+++ +++ +++"},
    {"StopFtp:", 18, "--- --- +++"},
    {"NewTab:", 2, "+++ +++ +++"},
    {"CloseTab", 14, "--- --- ---"},
    // Their work comes later: never offered.
    {"OpenFile:", 4, "--- --- ---"},
    {"GetInfo:", 9, "--- --- ---"},
    {"ViewFile:", 6, "--- --- ---"},
    {"FindFile:", 8, "--- --- ---"},
    {"CalcDirSize:", 7, "--- --- ---"},
    {"RawCommand:", 9, "--- --- ---"},
    {"Pack:", 10, "--- --- ---"},
    {"Unpack:", 11, "--- --- ---"},
    {"SynchroBrowse:", 10, "--- --- ---"},
    {"MakeVF:", 3, "--- --- ---"},
    {"CreateDroplet:", 13, "--- --- ---"},
};

class CommandRulesTest : public WindowTest {
protected:
    // Selects as the user does: a click below the rows for nothing, on a row, then Ctrl on a
    // second. The click also gives the pane the keys.
    void ClickSelection(NFileBrowser* pane, Selection selection) {
        NTypeHeadOutline* outline = pane->Browser();
        if (selection == kNone) {
            const QPoint below(40, outline->viewport()->height() - 4);
            ASSERT_FALSE(outline->indexAt(below).isValid());
            QTest::mouseClick(outline->viewport(), Qt::LeftButton, Qt::NoModifier, below);
        } else {
            ClickRow(pane, "a.txt");
            if (selection == kMany) ClickRow(pane, "b.txt", Qt::ControlModifier);
        }
        ASSERT_EQ(iDocument->SelectedBrowser(), pane);
        ASSERT_EQ(SelectedNames(pane).size(), selection == kNone ? 0 : selection == kOne ? 1 : 2);
    }

    // The menu's items as the menu shows them now against the table's group of states.
    void Check(NFileBrowser* pane, int group, const char* state) {
        for (Selection selection : {kNone, kOne, kMany}) {
            ClickSelection(pane, selection);
            if (HasFatalFailure()) return;
            iWindow->ValidateMenus();
            for (const Rule& rule : kRules) {
                QAction* item = MenuItem(rule.action, rule.tag);
                ASSERT_NE(item, nullptr) << rule.action << " " << rule.tag;
                const bool expected = rule.enabled[group * 4 + selection] == '+';
                EXPECT_EQ(item->isEnabled(), expected)
                    << rule.action << " tag " << rule.tag << ", " << state << ", "
                    << (selection == kNone  ? "nothing"
                        : selection == kOne ? "one row"
                                            : "two rows")
                    << " selected";
            }
        }
    }
};

TEST_F(CommandRulesTest, MenuCommandsFollowThePaneKindItsConnectionAndTheRowsClickedOn) {
    ScriptedFtpServer server;
    ScriptLogIn(server);
    std::atomic<bool> release{false};
    // The next listing holds on: the connection is busy.
    windowtest::ScriptHeldListing(server, kListing, release);
    ASSERT_TRUE(server.Start());

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(windowtest::WriteFile(root.filePath("folder/a.txt"), "a"));
    ASSERT_TRUE(windowtest::WriteFile(root.filePath("folder/b.txt"), "b"));
    ASSERT_TRUE(QDir().mkpath(root.filePath("folder/sub")));
    QGuiApplication::clipboard()->clear();

    OpenWindow();
    ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(server.Port()), "joe", "secret"));
    ASSERT_TRUE(WaitRemote(Right(), "/", {"sub", "a.txt", "b.txt"}));
    const QString folder = root.filePath("folder");
    iDocument->SwitchToVisitedLocalFolder(folder, Left());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Left()->iCurrentPathString() == folder && Shown(Left()).size() == 3; }, 5000));

    Check(Left(), 0, "local pane beside a connected one");
    if (HasFatalFailure()) return;
    Check(Right(), 1, "connected pane");
    if (HasFatalFailure()) return;

    Focus(Right());
    ASSERT_TRUE(Command("Refresh:"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Right()->iAsyncCommand == YNMR_CMD_RELIST; }, 5000));
    Check(Right(), 2, "connected pane while it lists");
    release = true;
}

} // namespace
