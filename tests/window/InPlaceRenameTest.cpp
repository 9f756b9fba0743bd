// In-place renaming in the window's panes as the mouse starts it: a slow second click on a
// selected row opens the name field, and leaving it by changing folder leaves the pane answering
// Enter, F2, Tab and F7's name field; a double-click on a selected folder opens the folder and
// starts no rename; a click on one row of a wider selection selects that row alone. Local folders
// and vsftpd on loopback.
#include "panes/NBackFwd.h"
#include "tests/support/VsftpdServer.h"
#include "tests/window/WindowTestKit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>

using testpeers::VsftpdServer;
using windowtest::WindowTest;

namespace {

enum class Side { Local, Remote };
enum class Leave { UpButton, BackButton, PathPopUp };

const char* Name(Leave leave) {
    switch (leave) {
    case Leave::UpButton:
        return "the up button";
    case Leave::BackButton:
        return "the back button";
    case Leave::PathPopUp:
        return "the path pop-up";
    }
    return "";
}

class InPlaceRenameTest : public WindowTest, public ::testing::WithParamInterface<Side> {
protected:
    void SetUp() override { ASSERT_TRUE(iLocal.isValid()); }

    // The pane under test shows `top`: folders "docs" and "pub" (each with "inner.txt") and the
    // file "top.txt"; `top` is a fresh folder below the starting place of each case.
    void Open() {
        OpenWindow();
        if (GetParam() == Side::Remote) {
            iServer = std::make_unique<VsftpdServer>();
            MORLU_START_PEER_OR_SKIP(*iServer);
            ASSERT_TRUE(QuickConnect(Right(), QStringLiteral("127.0.0.1:%1").arg(iServer->Port()),
                                     iServer->User(), iServer->Password()));
            ASSERT_TRUE(WaitRemote(Right(), "/", {}));
            iPane = Right();
        } else {
            iPane = Left();
        }
    }

    // A fresh folder for one case, shown in the pane.
    void ShowFresh(int number) {
        const QString name = QStringLiteral("case%1").arg(number);
        const QString root = GetParam() == Side::Remote ? iServer->HomeDir() : iLocal.path();
        for (const QString& file : {name + "/docs/inner.txt", name + "/pub/inner.txt", name + "/top.txt"}) {
            if (iServer) {
                ASSERT_TRUE(iServer->PutFile(file, "x"));
                continue;
            }
            QDir().mkpath(QFileInfo(root + "/" + file).absolutePath());
            QFile out(root + "/" + file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("x");
        }
        iCase = root + "/" + name;
        if (GetParam() == Side::Remote) {
            Focus(iPane);
            iDocument->SwitchToVisitedRemoteFolder(("/" + name).toUtf8(), iPane);
            ASSERT_TRUE(WaitRemote(iPane, "/" + name, {"docs", "pub", "top.txt"}));
        } else {
            iDocument->SwitchToVisitedLocalFolder(iCase, iPane);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return Shown(iPane) == QStringList{"docs", "pub", "top.txt"} && Idle(iPane); }, 5000))
                << Shown(iPane).join(",").toStdString();
        }
        Focus(iPane);
    }

    bool Exists(const QString& relative) const { return QFileInfo::exists(iCase + "/" + relative); }

    QString Folder() const {
        return iPane->Type() == 1 ? iPane->RemotePath() : iPane->iCurrentPathString();
    }

    bool WaitShown(const QStringList& rows) {
        const bool ok = QTest::qWaitFor([&] { return Shown(iPane) == rows && Idle(iPane); }, 10000);
        if (!ok) ADD_FAILURE() << Shown(iPane).join(",").toStdString();
        return ok;
    }

    // A click, then after the double-click time a second click on the selected row: the slow
    // second click that starts a rename once that time has passed again.
    void SlowSecondClick(const QString& name) {
        ClickRow(iPane, name);
        QTest::qWait(QApplication::doubleClickInterval() + 150);
        ClickRow(iPane, name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return NameField(iPane) != nullptr; },
                                    QApplication::doubleClickInterval() + 2000))
            << "the slow second click opened no name field";
    }

    // Enter, F2, F7's name field and Tab, one after the other.
    void TheKeysStillWork() {
        // F2 opens the name field on the selected row.
        ClickRow(iPane, "top.txt");
        Key(iPane, Qt::Key_F2);
        QLineEdit* field = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (field = NameField(iPane)) != nullptr; }, 3000)) << "F2";
        EXPECT_EQ(field->text(), "top.txt");
        QTest::keyClick(field, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return NameField(iPane) == nullptr; }, 3000));

        // F7 makes a folder whose name field takes the name.
        Key(iPane, Qt::Key_F7);
        ASSERT_TRUE(QTest::qWaitFor([&] { return (field = NameField(iPane)) != nullptr; }, 3000)) << "F7";
        field->selectAll();
        QTest::keyClicks(field, "made");
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Exists("made") && Shown(iPane).contains("made") && Idle(iPane); },
                                    10000))
            << "F7's name field: " << Shown(iPane).join(",").toStdString();

        // Tab goes to the other side and back.
        NFileBrowser* other = iPane == Left() ? Right() : Left();
        Key(iPane, Qt::Key_Tab);
        EXPECT_EQ(iDocument->SelectedBrowser(), other) << "Tab";
        EXPECT_TRUE(other->Browser()->hasFocus());
        Key(other, Qt::Key_Tab);
        EXPECT_EQ(iDocument->SelectedBrowser(), iPane) << "Tab back";

        // Enter opens the selected folder.
        const QString before = Folder();
        ClickRow(iPane, "pub");
        Key(iPane, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Folder() == before + "/pub" && Idle(iPane); }, 10000))
            << "Enter: " << Folder().toStdString();
    }

    QTemporaryDir iLocal;
    std::unique_ptr<VsftpdServer> iServer;
    NFileBrowser* iPane = nullptr;
    QString iCase;
};

TEST_P(InPlaceRenameTest, LeavingARenameByChangingFolderKeepsThePaneAnsweringItsKeys) {
    Open();
    if (HasFatalFailure() || IsSkipped()) return;
    int number = 0;
    for (Leave leave : {Leave::UpButton, Leave::BackButton, Leave::PathPopUp}) {
        SCOPED_TRACE(testing::Message() << "left by " << Name(leave));
        ShowFresh(number++);
        if (HasFatalFailure()) return;
        const QString here = Folder();
        // Into "docs" and back, so that there is a place to go back to.
        if (leave == Leave::BackButton) {
            DoubleClickRow(iPane, "docs");
            ASSERT_TRUE(QTest::qWaitFor([&] { return Folder() == here + "/docs" && Idle(iPane); }, 10000));
            ASSERT_TRUE(iPane->BackFwd() && iPane->BackFwd()->CanGoBack());
            uitest::Click(iPane->BackFwd()->iBackButton());
            ASSERT_TRUE(QTest::qWaitFor([&] { return Folder() == here && Idle(iPane); }, 10000));
            DoubleClickRow(iPane, "docs");
            ASSERT_TRUE(QTest::qWaitFor([&] { return Folder() == here + "/docs" && Idle(iPane); }, 10000));
        } else {
            DoubleClickRow(iPane, "docs");
            ASSERT_TRUE(QTest::qWaitFor([&] { return Folder() == here + "/docs" && Idle(iPane); }, 10000));
        }
        ASSERT_TRUE(WaitShown({"inner.txt"}));
        SlowSecondClick("inner.txt");
        if (HasFatalFailure()) return;
        switch (leave) {
        case Leave::UpButton:
            uitest::Click(iPane->BrowserTab()->UpButton());
            break;
        case Leave::BackButton:
            uitest::Click(iPane->BackFwd()->iBackButton());
            break;
        case Leave::PathPopUp: {
            QComboBox* combo = iPane->iPathSelector;
            ASSERT_GE(combo->count(), 2);
            combo->setCurrentIndex(1);
            Q_EMIT combo->activated(1);
            break;
        }
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return Folder() == here && Idle(iPane); }, 10000))
            << Folder().toStdString();
        ASSERT_TRUE(WaitShown({"docs", "pub", "top.txt"}));
        // The field went with the folder; the view is no longer editing.
        EXPECT_EQ(NameField(iPane), nullptr);
        EXPECT_FALSE(iPane->Browser()->IsEditing());
        TheKeysStillWork();
        if (HasFatalFailure()) return;
    }
}

TEST_P(InPlaceRenameTest, ADoubleClickOnASelectedFolderOpensItAndStartsNoRename) {
    Open();
    if (HasFatalFailure() || IsSkipped()) return;
    ShowFresh(0);
    if (HasFatalFailure()) return;
    const QString here = Folder();
    ClickRow(iPane, "docs");
    QTest::qWait(QApplication::doubleClickInterval() + 150);
    DoubleClickRow(iPane, "docs");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Folder() == here + "/docs" && Idle(iPane); }, 10000))
        << Folder().toStdString();
    ASSERT_TRUE(WaitShown({"inner.txt"}));
    // Past the time a delayed rename would start.
    QTest::qWait(QApplication::doubleClickInterval() + 300);
    EXPECT_EQ(NameField(iPane), nullptr);
    EXPECT_FALSE(iPane->Browser()->IsEditing());
    EXPECT_EQ(Folder(), here + "/docs");
    // Up again by the button and on with the keys.
    uitest::Click(iPane->BrowserTab()->UpButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Folder() == here && Idle(iPane); }, 10000));
    ASSERT_TRUE(WaitShown({"docs", "pub", "top.txt"}));
    TheKeysStillWork();
}

TEST_P(InPlaceRenameTest, AClickOnOneRowOfAWiderSelectionSelectsThatRowAlone) {
    Open();
    if (HasFatalFailure() || IsSkipped()) return;
    ShowFresh(0);
    if (HasFatalFailure()) return;
    ClickRow(iPane, "docs");
    ClickRow(iPane, "top.txt", Qt::ControlModifier);
    ASSERT_EQ(SelectedNames(iPane), (QStringList{"docs", "top.txt"}));
    ClickRow(iPane, "top.txt");
    ASSERT_TRUE(QTest::qWaitFor([&] { return SelectedNames(iPane) == QStringList{"top.txt"}; }, 2000))
        << SelectedNames(iPane).join(",").toStdString();
    // Past the double-click time: still that row alone, and no rename started by that click.
    QTest::qWait(QApplication::doubleClickInterval() + 300);
    EXPECT_EQ(SelectedNames(iPane), QStringList{"top.txt"});
    EXPECT_EQ(NameField(iPane), nullptr);
    // Shift widens again; the plain click narrows again.
    ClickRow(iPane, "docs", Qt::ShiftModifier);
    ASSERT_EQ(SelectedNames(iPane), (QStringList{"docs", "pub", "top.txt"}));
    ClickRow(iPane, "pub");
    ASSERT_TRUE(QTest::qWaitFor([&] { return SelectedNames(iPane) == QStringList{"pub"}; }, 2000))
        << SelectedNames(iPane).join(",").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Panes, InPlaceRenameTest, ::testing::Values(Side::Local, Side::Remote),
                         [](const ::testing::TestParamInfo<Side>& side) {
                             return side.param == Side::Local ? std::string("Local") : std::string("Remote");
                         });

} // namespace
