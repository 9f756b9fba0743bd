// `make screenshots`: the browser window with its right pane connected to vsftpd on loopback
// (the transcript open below), the quick-connect sheet, the log-in sheet after a refused
// password and the pane's context menu on a selected row, in a light and a dark palette.
#include "app/NInitializer.h"
#include "app/NMain.h"
#include "panes/NFileBrowser.h"
#include "panes/NTypeHeadOutline.h"
#include "tests/interface/UiTestKit.h"
#include "tests/interface/screenshots/ScreenshotKit.h"
#include "tests/support/VsftpdServer.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTemporaryDir>
#include <functional>

namespace testutil {
// The peers' harness keeps its files here.
QString ScratchDir() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/morlu-window-shots-XXXXXX"));
    return dir.path();
}
} // namespace testutil

namespace {

using shots::Wait;
using shots::WaitFor;

QDialog* SheetNamed(QWidget* window, const QString& name) {
    QDialog* found = nullptr;
    WaitFor([&] {
        for (QDialog* d : uitest::SheetsOn(window))
            if (d->objectName() == name) found = d;
        return found != nullptr;
    });
    return found;
}

// The window with the sheet drawn over its top middle, as a sheet shows on the desktop.
QPixmap WithSheet(QWidget* window, QWidget* sheet) {
    QPixmap picture = window->grab();
    if (sheet) {
        QPainter p(&picture);
        const QPixmap face = sheet->grab();
        p.fillRect(QRect(0, 0, picture.width(), picture.height()), QColor(0, 0, 0, 40));
        p.drawPixmap((picture.width() - face.width()) / 2, 30, face);
    }
    return picture;
}

void Shoot(QWidget* window, QWidget* sheet, const QString& out, const QString& name) {
    shots::ShootInBothPalettes(out, name, 200, [&] { return WithSheet(window, sheet); });
    Wait(100);
}

void QuickConnectSheet(WndController* window, NFileBrowser* pane) {
    pane->Browser()->setFocus();
    window->Document()->setILastResponder(pane);
    window->ValidateMenus();
    if (QAction* item = shots::MenuItem(window, QStringLiteral("QuickConnect:"))) item->trigger();
}

// The pane's context menu as the menu key opens it at the current row, drawn where it pops up.
void ContextMenuShot(WndController* window, NFileBrowser* pane, const QString& out) {
    pane->Browser()->setFocus();
    window->Document()->setILastResponder(pane);
    window->ValidateMenus();
    if (QAction* item = shots::MenuItem(window, QStringLiteral("ShowContextMenu:"))) item->trigger();
    QMenu* menu = window->CtxMenu();
    if (!WaitFor([&] { return menu && menu->isVisible(); })) return;
    Wait(200);
    shots::ShootInBothPalettes(out, QStringLiteral("context-menu"), 200, [&] {
        QPixmap picture = window->grab();
        QPainter p(&picture);
        p.drawPixmap(window->mapFromGlobal(menu->pos()), menu->grab());
        return picture;
    });
    menu->hide();
    Wait(100);
}

} // namespace

int main(int argc, char** argv) {
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QTemporaryDir scratch;
    const QString home = shots::MakeScratchHome(
        scratch.path(), {"Desktop", "Documents", "Downloads", "Pictures", "Projects/site"});

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    uitest::PrepareApplication();
    QDir().mkpath(out);

    testpeers::VsftpdServer server;
    if (!server.MissingRequirement().isEmpty()) {
        std::fprintf(stderr, "connected window skipped: %s\n", qPrintable(server.MissingRequirement()));
        return 0;
    }
    shots::PutSampleSite(server);
    if (!server.Start()) {
        std::fprintf(stderr, "connected window skipped: %s\n", qPrintable(server.Error()));
        return 0;
    }
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.Port());

    NInitializer::InitializeMain(argc, argv);
    NMain* main = NMain::Shared();
    main->SetQuitHandler([] {});
    Wait(300);
    WndController* window = main->Documents().isEmpty() ? nullptr : main->Documents().first()->WC();
    if (!window) return 1;
    window->resize(1100, 720);
    window->show();
    window->LTab()->AddTab(QStringLiteral("Projects"), true, home + QStringLiteral("/Projects"));
    window->SetDividerPosition(560);
    Wait(300);
    NDocument* document = window->Document();
    NFileBrowser* right = document->RightBrowser();

    // The quick-connect sheet, filled in.
    QuickConnectSheet(window, right);
    QDialog* sheet = SheetNamed(window, QStringLiteral("QConnect"));
    if (!sheet) return 1;
    sheet->findChild<QLineEdit*>(QStringLiteral("QCHost"))->setText(address);
    sheet->findChild<QLineEdit*>(QStringLiteral("QCUser"))->setText(server.User());
    sheet->findChild<QLineEdit*>(QStringLiteral("QCPassword"))->setText(QStringLiteral("wrong password"));
    Wait(100);
    Shoot(window, sheet, out, QStringLiteral("quick-connect"));

    // A refused password: the log-in sheet.
    for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>())
        if (b->property("tag").toInt() == 1) b->click();
    QDialog* login = SheetNamed(window, QStringLiteral("LoginFailed"));
    if (!login) return 1;
    Wait(200);
    Shoot(window, login, out, QStringLiteral("login-failed"));
    login->findChild<QLineEdit*>(QStringLiteral("LFPassword"))->setText(server.Password());
    for (QAbstractButton* b : login->findChildren<QAbstractButton*>())
        if (b->property("tag").toInt() == 1) b->click();

    // Connected, inside a folder, with the transcript below.
    WaitFor([&] {
        return right->Type() == 1 && right->iAsyncCommand == 0 && right->Browser()->NumberOfRows() >= 4;
    });
    window->ToggleDrawer(WndController::kTransferDrawer);
    Wait(300);
    window->SetDividerPosition(560);
    Wait(3500);
    right->Browser()->SelectRow(0, false);
    right->Browser()->setFocus();
    Wait(200);
    Shoot(window, nullptr, out, QStringLiteral("connected-window"));
    ContextMenuShot(window, right, out);

    // A pane command while the transfer queue holds the pane's connection (marked lent here, as
    // it is while a queued transfer runs on it): the question whether to connect anew.
    right->iStolenFtpWithPath = right->RemotePath();
    window->ValidateMenus();
    if (QAction* item = shots::MenuItem(window, QStringLiteral("Refresh:"))) item->trigger();
    if (QDialog* ask = SheetNamed(window, QStringLiteral("OneLimitMsg1"))) {
        Wait(200);
        Shoot(window, ask, out, QStringLiteral("lent-connection"));
        ask->reject();
    }
    right->iStolenFtpWithPath.clear();
    delete main;
    return 0;
}
