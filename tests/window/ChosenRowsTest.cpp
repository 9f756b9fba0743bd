// Commands from the main menu and from keys act on the rows shown selected, whatever row the
// mouse pressed last: after a new folder (F7), a removal, a rename, a Refresh and a re-sort
// from the header, Delete, F2 and Copy each take the selected row, in a local pane and in a pane
// connected to vsftpd on loopback.
#include "tests/support/VsftpdServer.h"
#include "tests/window/WindowTestKit.h"
#include "transfers/window/NCopyMoveWindow.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QTemporaryDir>

using testpeers::VsftpdServer;
using windowtest::WindowTest;

namespace {

// RunTable lists these values by hand, so a new one must be added there as well as in Name and
// Prepare.
enum class Before { NewFolder, Removal, Rename, Refresh, Resort };
enum class Then { Delete, RenameKey, Copy };

const char* Name(Before before) {
    switch (before) {
    case Before::NewFolder:
        return "a new folder";
    case Before::Removal:
        return "a removal";
    case Before::Rename:
        return "a rename";
    case Before::Refresh:
        return "a refresh";
    case Before::Resort:
        return "a re-sort";
    }
    // Reached only for a value outside the enumeration. With no default case, a compiler can warn
    // about an enumerator the switch leaves out.
    return "";
}

const char* Name(Then then) {
    switch (then) {
    case Then::Delete:
        return "Delete";
    case Then::RenameKey:
        return "F2";
    case Then::Copy:
        return "Copy";
    }
    return "";
}

// In ascending order, because the panes' rows are compared with this list as a whole. The rows
// worked out below count from 0, so d.txt is row 3.
const QStringList kFiles = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};

// What the folder shows: a local folder or the server's home.
class Place {
public:
    virtual ~Place() = default;
    // These act on the folder without using the pane, which has to find out about a change by
    // itself or through a Refresh.
    virtual bool Put(const QString& name) = 0;
    virtual bool Remove(const QString& name) = 0;
    virtual bool Exists(const QString& name) const = 0;
};

class ChosenRowsTest : public WindowTest {
protected:
    // The pane shows kFiles; the row clicked first is `clicked`; then `before` happens as the
    // user or the disk makes it happen. Answers the row that is selected afterwards.
    QString Prepare(NFileBrowser* pane, Place& place, Before before) {
        switch (before) {
        case Before::NewFolder: {
            ClickRow(pane, "d.txt");
            Key(pane, Qt::Key_F7);
            QLineEdit* field = nullptr;
            // The lambda keeps the field it finds in `field`, so the wait ends with a pointer
            // ready to type into.
            if (!QTest::qWaitFor([&] { return (field = NameField(pane)) != nullptr; }, 5000)) {
                iWindow->ValidateMenus();
                ADD_FAILURE() << "no name field after F7; command " << pane->iAsyncCommand << " locked " << pane->Locked()
                              << " enabled " << MenuItem("NewFolder:")->isEnabled() << " selected pane "
                              << (iDocument->SelectedBrowser() == pane) << " focus "
                              << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
                return {};
            }
            // Typing must replace the name offered, not add to it.
            field->selectAll();
            QTest::keyClicks(field, "made");
            QTest::keyClick(field, Qt::Key_Return);
            // The row alone is not enough: the pane must be idle too, or the next command could
            // meet one still running.
            if (!QTest::qWaitFor([&] { return Shown(pane).contains("made") && Idle(pane); }, 10000))
                ADD_FAILURE() << Shown(pane).join(",").toStdString();
            // The new folder is selected although the mouse last pressed d.txt, so a command that
            // follows the mouse would take d.txt.
            return "made";
        }
        case Before::Removal:
            // d.txt moves from row 3 to row 2 when a.txt goes, and row 3 then holds e.txt.
            ClickRow(pane, "d.txt");
            EXPECT_TRUE(place.Remove("a.txt"));
            // Type 1 is a connected pane, which is told to list again. A local pane gets no
            // command here and must notice the removal on disk.
            if (pane->Type() == 1) {
                EXPECT_TRUE(Command("Refresh:"));
            }
            if (!QTest::qWaitFor([&] { return !Shown(pane).contains("a.txt") && Idle(pane); }, 10000))
                ADD_FAILURE() << Shown(pane).join(",").toStdString();
            return "d.txt";
        case Before::Rename: {
            ClickRow(pane, "b.txt");
            Key(pane, Qt::Key_F2);
            QLineEdit* field = nullptr;
            if (!QTest::qWaitFor([&] { return (field = NameField(pane)) != nullptr; }, 5000)) {
                ADD_FAILURE() << "no name field after F2";
                return {};
            }
            field->selectAll();
            // This name sorts last, so the item moves from row 1 to row 4 and c.txt takes row 1.
            QTest::keyClicks(field, "zz.txt");
            QTest::keyClick(field, Qt::Key_Return);
            if (!QTest::qWaitFor([&] { return Shown(pane).contains("zz.txt") && Idle(pane); }, 10000))
                ADD_FAILURE() << Shown(pane).join(",").toStdString();
            return "zz.txt";
        }
        case Before::Refresh:
            ClickRow(pane, "d.txt");
            // 0.txt sorts before a.txt and pushes d.txt from row 3 to row 4, leaving c.txt in row
            // 3.
            EXPECT_TRUE(place.Put("0.txt"));
            EXPECT_TRUE(Command("Refresh:"));
            if (!QTest::qWaitFor([&] { return Shown(pane).contains("0.txt") && Idle(pane); }, 10000))
                ADD_FAILURE() << Shown(pane).join(",").toStdString();
            return "d.txt";
        case Before::Resort: {
            ClickRow(pane, "b.txt");
            ClickNameHeader(pane);
            // Descending order is e, d, c, b, a: b.txt goes from row 1 to row 3, and d.txt takes
            // its old place.
            if (!QTest::qWaitFor([&] { return Shown(pane).indexOf("b.txt") == 3; }, 5000))
                ADD_FAILURE() << Shown(pane).join(",").toStdString();
            return "b.txt";
        }
        }
        return {};
    }

    static void ClickNameHeader(NFileBrowser* pane) {
        QHeaderView* header = pane->Browser()->header();
        // The middle of the first section, since a press near a section's edge could start a
        // resize instead of a sort.
        const int x = header->sectionViewportPosition(0) + header->sectionSize(0) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
    }

    // The command acts on `expected` and on nothing else.
    void Check(NFileBrowser* pane, Place& place, Then then, const QString& expected) {
        // Taken before the command, because a deleted item may have left the pane by the time the
        // names are compared.
        const QStringList shown = Shown(pane);
        switch (then) {
        case Then::Delete: {
            Key(pane, Qt::Key_Delete);
            if (pane->Type() == 1) {
                // The question names the item; nothing is removed before the answer.
                QDialog* sheet = Sheet();
                iWindow->ValidateMenus();
                ASSERT_NE(sheet, nullptr) << "command " << pane->iAsyncCommand << " locked " << pane->Locked()
                              << " enabled " << MenuItem("DeleteItem:")->isEnabled() << " selected pane "
                              << (iDocument->SelectedBrowser() == pane) << " active " << iWindow->isActiveWindow() << " editing " << pane->Browser()->IsEditing() << " focus "
                              << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
                QString text;
                for (QLabel* label : sheet->findChildren<QLabel*>())
                    text += label->text() + "\n";
                EXPECT_TRUE(text.contains(expected)) << text.toStdString();
                // A plain search of the text is enough because no name used in these cases is part
                // of another.
                for (const QString& other : shown) {
                    if (other == expected) continue;
                    EXPECT_FALSE(text.contains(other)) << text.toStdString();
                }
                // Escape leaves the question without confirming. The sheet must be gone before the
                // next case sends keys to the window.
                QTest::keyClick(sheet, Qt::Key_Escape);
                ASSERT_TRUE(QTest::qWaitFor([&] { return uitest::SheetsOn(iWindow).isEmpty(); }, 5000));
                return;
            }
            // Locally to the Trash without a question.
            const auto gone = [&] {
                // Collects every missing name, not just the expected one, so a wrong or an extra
                // removal appears in the comparison.
                QStringList names;
                for (const QString& name : shown)
                    if (!place.Exists(name)) names << name;
                return names;
            };
            // Waits for any item to vanish. If the wrong one goes, the comparison below names it
            // instead of the wait timing out.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !gone().isEmpty(); }, 5000)) << "nothing removed";
            EXPECT_EQ(gone(), QStringList{expected});
            return;
        }
        case Then::RenameKey: {
            Key(pane, Qt::Key_F2);
            QLineEdit* field = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] { return (field = NameField(pane)) != nullptr; }, 5000));
            EXPECT_EQ(field->text(), expected);
            QTest::keyClick(field, Qt::Key_Escape);
            // Escape leaves the item as it was, a folder made just before included.
            ASSERT_TRUE(QTest::qWaitFor([&] { return NameField(pane) == nullptr; }, 3000));
            // Gives a late removal or rename time to take effect before the item is looked for.
            QTest::qWait(200);
            EXPECT_TRUE(place.Exists(expected));
            EXPECT_TRUE(Shown(pane).contains(expected)) << Shown(pane).join(",").toStdString();
            return;
        }
        case Then::Copy: {
            // The tag is needed because two menu items share this action, 21 and 22.
            ASSERT_TRUE(Command("CopyCommand:", 21));
            auto* sheet = qobject_cast<NCopyMoveWindow*>(Sheet("CopyMove"));
            ASSERT_NE(sheet, nullptr);
            // The items are read from the open sheet, which is then cancelled, so the case ends
            // without a copy being started.
            QStringList names;
            for (const auto& row : sheet->iItems())
                names << row->iName;
            EXPECT_EQ(names, QStringList{expected});
            QTest::keyClick(sheet, Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor([&] { return uitest::SheetsOn(iWindow).isEmpty(); }, 5000));
            return;
        }
        }
    }

    // Runs 5 x 3 = 15 cases and hands `fresh` the numbers 0 to 14. Each case gets its own folder,
    // so what one deletes or renames cannot affect the next.
    void RunTable(NFileBrowser* pane, const std::function<std::unique_ptr<Place>(int)>& fresh) {
        int number = 0;
        for (Before before : {Before::NewFolder, Before::Removal, Before::Rename, Before::Refresh, Before::Resort})
            for (Then then : {Then::Delete, Then::RenameKey, Then::Copy}) {
                // Adds the case to each failure message inside the loop, for example "F2 after a
                // removal".
                SCOPED_TRACE(testing::Message() << Name(then) << " after " << Name(before));
                std::unique_ptr<Place> place = fresh(number++);
                if (HasFatalFailure() || !place) return;
                Focus(pane);
                const QString expected = Prepare(pane, *place, before);
                // Checks first that exactly the expected row is selected; a later failure then
                // points to the command and not to the selection.
                ASSERT_EQ(SelectedNames(pane), QStringList{expected}) << Shown(pane).join(",").toStdString();
                Check(pane, *place, then, expected);
                if (HasFatalFailure()) return;
                // The order back to names ascending for the next case.
                if (before == Before::Resort) ClickNameHeader(pane);
            }
    }
};

class LocalFolder : public Place {
public:
    explicit LocalFolder(const QString& path) : iPath(path) {
        QDir().mkpath(path);
        // Results of Put are not checked here. A file that could not be written shows up when the
        // caller waits for all of kFiles.
        for (const QString& name : kFiles)
            Put(name);
    }
    bool Put(const QString& name) override {
        QFile file(iPath + "/" + name);
        // The file's contents are its own name, so a successful write of a non-empty name gives
        // more than 0 bytes.
        return file.open(QIODevice::WriteOnly) && file.write(name.toUtf8()) > 0;
    }
    bool Remove(const QString& name) override { return QFile::remove(iPath + "/" + name); }
    bool Exists(const QString& name) const override { return QFileInfo::exists(iPath + "/" + name); }
    QString iPath;
};

TEST_F(ChosenRowsTest, KeysAndMenuCommandsInALocalPaneActOnTheSelectedRow) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    OpenWindow();
    NFileBrowser* pane = Left();
    // Copy is offered toward a folder the other side shows.
    QDir().mkpath(root.filePath("other"));
    iDocument->SwitchToVisitedLocalFolder(root.filePath("other"), Right());
    RunTable(pane, [&](int number) -> std::unique_ptr<Place> {
        auto folder = std::make_unique<LocalFolder>(root.filePath(QString::number(number)));
        iDocument->SwitchToVisitedLocalFolder(folder->iPath, pane);
        // The path may change before the rows do, so both are awaited. The rows must also be
        // ascending, which relies on RunTable clicking the header again after a re-sort.
        if (!QTest::qWaitFor([&] { return pane->iCurrentPathString() == folder->iPath && Shown(pane) == kFiles; },
                             5000)) {
            ADD_FAILURE() << Shown(pane).join(",").toStdString();
            return nullptr;
        }
        return folder;
    });
}

class ServerHome : public Place {
public:
    explicit ServerHome(VsftpdServer& server, const QString& folder) : iServer(server), iFolder(folder) {
        // The files are put in place before the pane goes to the folder, so its first listing
        // already has them.
        for (const QString& name : kFiles)
            Put(name);
    }
    bool Put(const QString& name) override { return iServer.PutFile(iFolder + "/" + name, name.toUtf8()); }
    bool Remove(const QString& name) override {
        // Deletes straight from the server's disk, outside the pane's connection, so the pane
        // needs a new listing to see it.
        return QFile::remove(iServer.HomeDir() + "/" + iFolder + "/" + name);
    }
    bool Exists(const QString& name) const override {
        return QFileInfo::exists(iServer.HomeDir() + "/" + iFolder + "/" + name);
    }
    // Only a reference: the server must outlive each ServerHome, which lasts for one case.
    VsftpdServer& iServer;
    QString iFolder;
};

TEST_F(ChosenRowsTest, KeysAndMenuCommandsInARemotePaneActOnTheSelectedRow) {
    VsftpdServer server;
    // Gives the home folder one known row, so the wait after connecting can tell that the first
    // listing has arrived.
    ASSERT_TRUE(server.MakeFolder("start"));
    MORLU_START_PEER_OR_SKIP(server);
    OpenWindow();
    NFileBrowser* pane = Right();
    ASSERT_TRUE(QuickConnect(pane, QStringLiteral("127.0.0.1:%1").arg(server.Port()), server.User(),
                             server.Password()));
    ASSERT_TRUE(WaitRemote(pane, "/", {"start"}));
    RunTable(pane, [&](int number) -> std::unique_ptr<Place> {
        // Case 0 uses /0 on the server, case 1 uses /1, and so on, beside the "start" folder.
        const QString folder = QString::number(number);
        auto home = std::make_unique<ServerHome>(server, folder);
        Focus(pane);
        const QByteArray path = ("/" + folder).toUtf8();
        iDocument->SwitchToVisitedRemoteFolder(path, pane);
        if (!WaitRemote(pane, "/" + folder, kFiles)) return nullptr;
        return home;
    });
}

} // namespace
