// What the connected-window tests share: the application started as the program does, its front
// window, the panes of both sides, the sheets on the window, and commands run through the
// window's menu items.
#pragma once

#include "app/NMain.h"
#include "common/util/NAppHelpUi.h"
#include "engine/ftp/CFtpClient.h"
#include "panes/NBrowserView.h"
#include "panes/NFileBrowser.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/Localization.h"
#include "tests/app/AppTestKit.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/interface/UiTestKit.h"
#include "transfers/NMTM.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <vector>

namespace windowtest {

// A file written with its folders made as needed, and a file's bytes ("<missing>" without one).
inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A scripted server's log-in of "joe" with "secret" into "/", as a Unix server without features.
inline void ScriptLogIn(testpeers::ScriptedFtpServer& server) {
    server.On("USER joe").Reply("331 Password required.");
    server.On("PASS secret").Reply("230 Logged in.");
    server.On("SYST").Reply("215 UNIX Type: L8");
    server.On("PWD").Reply("257 \"/\" is current.");
    server.On("CWD /").Reply("250 Changed.");
    server.On("TYPE A").Reply("200 ok");
    server.On("TYPE I").Reply("200 ok");
    server.On("FEAT").Reply("211 no features");
    server.On("QUIT").Reply("221 Goodbye.");
    server.On("PASV").Passive();
}

// The first listing gives `listing`; every later one announces its data and holds on until
// `release` (the connection stays busy), and an abort is answered as servers do (the listing's
// own reply, then the abort's).
inline void ScriptHeldListing(testpeers::ScriptedFtpServer& server, const QByteArray& listing,
                              std::atomic<bool>& release) {
    server.OnPrefix("LIST").Times(1).Reply("150 Here it comes.").SendData(listing).Reply("226 Done.");
    server.OnPrefix("LIST").Reply("150 Here it comes.").WaitUntil([&release] { return release.load(); });
    server.On("ABOR").Reply("426 Transfer aborted.").Reply("226 ABOR successful.");
}

class WindowTest : public AppTest {
protected:
    void OpenWindow() {
        StartApp();
        iWindow = FrontWindow();
        ASSERT_NE(iWindow, nullptr);
        iWindow->resize(1100, 700);
        iWindow->show();
        iDocument = iWindow->Document();
        ASSERT_NE(iDocument, nullptr);
        iDocument->iCommandFinished = [this](NFileBrowser* pane, int command, int error) {
            iFinished.push_back({pane, command, error});
        };
    }

    void TearDown() override {
        if (iDocument) iDocument->iCommandFinished = nullptr;
        AppTest::TearDown();
        // A sheet lets go of itself half a second after it ended (also when its window went):
        // the test ends after that, so that nothing it made is left behind.
        testutil::ProcessEventsFor(std::chrono::milliseconds(600));
    }

    NFileBrowser* Left() const { return iDocument->LeftBrowser(); }
    NFileBrowser* Right() const { return iDocument->RightBrowser(); }

    // The window's menu item of a command (with that tag when given).
    QAction* MenuItem(const QString& action, int tag = -1) const {
        for (QAction* top : iWindow->menuBar()->actions()) {
            if (!top->menu()) continue;
            for (QAction* item : top->menu()->actions())
                if (item->property("action").toString() == action &&
                    (tag < 0 || NAppHelpUi::Tag(item) == tag))
                    return item;
        }
        return nullptr;
    }

    // Runs a menu command as the user does: the item enabled, then triggered.
    bool Command(const QString& action, int tag = -1) {
        QAction* item = MenuItem(action, tag);
        if (!item) return false;
        iWindow->ValidateMenus();
        if (!item->isEnabled()) return false;
        item->trigger();
        return true;
    }

    void Focus(NFileBrowser* pane) {
        // As a click into the window does: it becomes the active one (a sheet that closed may
        // have left none), and the keys go to the pane's list.
        if (!iWindow->isActiveWindow()) {
            iWindow->activateWindow();
            (void)QTest::qWaitForWindowActive(iWindow, 2000);
        }
        pane->Browser()->setFocus();
        QTest::qWait(1);
        iDocument->setILastResponder(pane);
    }

    QDialog* Sheet(const QString& name = QString(), int ms = 5000) const {
        QDialog* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QDialog* d : uitest::SheetsOn(iWindow))
                    if (name.isEmpty() || d->objectName() == name) found = d;
                return found != nullptr;
            },
            ms);
        return found;
    }

    static void SetField(QDialog* sheet, const QString& name, const QString& text) {
        if (auto* field = sheet->findChild<QLineEdit*>(name)) field->setText(text);
    }

    // The button of a sheet that ends it with this tag (our own sheets) or has this title.
    static QAbstractButton* ButtonTagged(QDialog* sheet, int tag) {
        for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->property("tag").toInt() == tag) return b;
        return nullptr;
    }

    // Quick connect from the menu for the pane, as typed in the sheet.
    bool QuickConnect(NFileBrowser* pane, const QString& host, const QString& user, const QString& password,
                      int protocol = 0) {
        Focus(pane);
        if (!Command(QStringLiteral("QuickConnect:"))) return false;
        QDialog* sheet = Sheet(QStringLiteral("QConnect"));
        if (!sheet) return false;
        if (auto* combo = sheet->findChild<QComboBox*>(QStringLiteral("QCProtocol")))
            combo->setCurrentIndex(combo->findData(protocol));
        SetField(sheet, QStringLiteral("QCHost"), host);
        SetField(sheet, QStringLiteral("QCUser"), user);
        SetField(sheet, QStringLiteral("QCPassword"), password);
        QAbstractButton* ok = ButtonTagged(sheet, 1);
        if (!ok) return false;
        uitest::Click(ok);
        return true;
    }

    QStringList Shown(NFileBrowser* pane) const {
        QStringList names;
        NTypeHeadOutline* outline = pane->Browser();
        for (int i = 0; i < outline->NumberOfRows(); ++i)
            names << outline->ItemAtRow(i)->iName;
        return names;
    }

    static bool Idle(NFileBrowser* pane) {
        return pane->iAsyncCommand == 0 && !pane->Locked() && pane->WaitingListCount() == 0;
    }

    bool WaitRemote(NFileBrowser* pane, const QString& path, const QStringList& rows, int ms = 15000) {
        const bool ok = QTest::qWaitFor(
            [&] {
                return pane->Type() == 1 && Idle(pane) && pane->RemotePath() == path && Shown(pane) == rows;
            },
            ms);
        if (!ok)
            ADD_FAILURE() << "pane type " << pane->Type() << ", command " << pane->iAsyncCommand
                          << ", locked " << pane->Locked() << ", waiting " << pane->WaitingListCount()
                          << ", path " << pane->RemotePath().toStdString() << ", rows "
                          << Shown(pane).join(",").toStdString();
        return ok;
    }

    // Accepts the first-contact question of an SFTP server when it comes.
    void AcceptHostKeyWhenAsked() {
        QTimer::singleShot(0, [this] {
            QDialog* question = Sheet(QString(), 15000);
            if (!question) return;
            if (QAbstractButton* ok = uitest::ButtonTitled(question, Localization::Text(QStringLiteral("BtnOK"))))
                uitest::Click(ok);
        });
    }

    // Double-clicks the row as the user does.
    void DoubleClickRow(NFileBrowser* pane, const QString& name) {
        NTypeHeadOutline* outline = pane->Browser();
        const int row = int(Shown(pane).indexOf(name));
        ASSERT_GE(row, 0) << name.toStdString();
        const QModelIndex index = outline->model()->index(row, 0);
        const QRect rect = outline->visualRect(index);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QTest::mouseDClick(outline->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    // Where a click on the row's name lands: right of the icon, inside the name column.
    QPoint RowPoint(NFileBrowser* pane, const QString& name) const {
        NTypeHeadOutline* outline = pane->Browser();
        const int row = int(Shown(pane).indexOf(name));
        if (row < 0) return {-1, -1};
        const QRect rect = outline->visualRect(outline->IndexAtRow(row, 0));
        return {rect.left() + std::min(60, rect.width() - 4), rect.center().y()};
    }

    // A mouse click on the row, as the user does (with Ctrl or Shift to widen the selection).
    void ClickRow(NFileBrowser* pane, const QString& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QPoint at = RowPoint(pane, name);
        ASSERT_GE(at.y(), 0) << name.toStdString() << " in " << Shown(pane).join(",").toStdString();
        QTest::mouseClick(pane->Browser()->viewport(), Qt::LeftButton, modifiers, at);
    }

    // A key pressed while the pane's list has the focus.
    void Key(NFileBrowser* pane, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(pane->Browser(), Qt::Key(key), modifiers);
    }

    // The names of the rows shown selected, from the top.
    QStringList SelectedNames(NFileBrowser* pane) const {
        QStringList names;
        for (int index : pane->Browser()->SelectedRowIndexes())
            names << pane->Browser()->ItemAtRow(index)->iName;
        return names;
    }

    // The pane's in-place name field while one is open.
    static QLineEdit* NameField(NFileBrowser* pane) {
        for (QLineEdit* field : pane->Browser()->findChildren<QLineEdit*>())
            if (field->isVisible()) return field;
        return nullptr;
    }

    void SelectRow(NFileBrowser* pane, const QString& name) {
        const int row = int(Shown(pane).indexOf(name));
        ASSERT_GE(row, 0) << name.toStdString();
        pane->Browser()->SelectRow(row, false);
        Focus(pane);
    }

    void SelectRows(NFileBrowser* pane, const QStringList& names) {
        bool extend = false;
        for (const QString& name : names) {
            const int row = int(Shown(pane).indexOf(name));
            ASSERT_GE(row, 0) << name.toStdString();
            pane->Browser()->SelectRow(row, extend);
            extend = true;
        }
        Focus(pane);
    }

    // The newest request of the transfer queue ended; false when it did not within the time.
    bool WaitQueue(NMTMRow::Ptr* ended, int ms = 60000) {
        NMTM* mtm = NMTM::Shared();
        const bool ok = QTest::qWaitFor(
            [&] {
                if (!mtm || mtm->iNodes().empty() || mtm->iNodes().front().get() == iSeenRequest)
                    return false;
                const NMTMRow::Ptr& row = mtm->iNodes().front();
                return row->State() >= NMTMRow::kFinished && row->State() != NMTMRow::kCancelling;
            },
            ms);
        if (ok) {
            *ended = mtm->iNodes().front();
            iSeenRequest = ended->get();
        }
        return ok;
    }

    // Commands finished on the pane since `from`.
    std::vector<int> FinishedSince(size_t from, NFileBrowser* pane) const {
        std::vector<int> commands;
        for (size_t i = from; i < iFinished.size(); ++i)
            if (iFinished[i].pane == pane) commands.push_back(iFinished[i].command);
        return commands;
    }

    // The listings among them (4 list, 5 list a folder row, 6 list again).
    static int Listings(const std::vector<int>& commands) {
        int count = 0;
        for (int command : commands)
            count += command == YNMR_CMD_LIST || command == YNMR_CMD_LISTDIR || command == YNMR_CMD_RELIST;
        return count;
    }

    struct Ended {
        NFileBrowser* pane;
        int command;
        int error;
    };
    // Guarded: a test may quit the application (and so close the window) before it ends.
    QPointer<WndController> iWindow;
    QPointer<NDocument> iDocument;
    std::vector<Ended> iFinished;
    NMTMRow* iSeenRequest = nullptr;
};

} // namespace windowtest
