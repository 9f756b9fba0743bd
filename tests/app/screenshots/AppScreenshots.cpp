// `make screenshots`: the browser window with its two sides, with drawers open, and each menu of
// the main menu, in a light and a dark palette.
#include "app/NInitializer.h"
#include "app/NMain.h"
#include "app/NStatusIcon.h"
#include "common/widgets/MDBorderlessWindow.h"
#include "tests/interface/UiTestKit.h"
#include "tests/interface/screenshots/ScreenshotKit.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTemporaryDir>

namespace {

using shots::Wait;

void Save(QWidget* widget, const QString& folder, const QString& name) {
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The window with its menu opened below the menu's title, as one picture.
void SaveMenu(WndController* window, QMenu* menu, const QString& folder, const QString& name) {
    QAction* title = menu->menuAction();
    const QRect at = window->menuBar()->actionGeometry(title);
    window->menuBar()->setActiveAction(title);
    Wait(150);
    const QPixmap frame = window->grab();
    const QPixmap items = menu->grab();
    QPixmap picture(frame.size());
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.drawPixmap(0, 0, frame);
    p.drawPixmap(at.left(), window->menuBar()->y() + at.bottom() + 1, items);
    p.end();
    picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    menu->hide();
    window->menuBar()->setActiveAction(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QTemporaryDir scratch;
    // A home with the usual folders, so that the panes show something a user would have.
    const QString home = shots::MakeScratchHome(scratch.path(), {"Desktop", "Documents", "Downloads", "Music",
                                                                 "Pictures", "Projects/site", "Videos"});
    // A large file (sparse: its size is told, the disk holds nothing), for the widest sizes.
    if (QFile big(home + QStringLiteral("/backup-2026.img")); big.open(QIODevice::WriteOnly)) big.resize(128'456'789'012);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    uitest::PrepareApplication();
    QDir().mkpath(out);
    NInitializer::InitializeMain(argc, argv);
    NMain* main = NMain::Shared();
    main->SetQuitHandler([] {});
    Wait(300);
    WndController* window = main->Documents().isEmpty() ? nullptr : main->Documents().first()->WC();
    if (!window) return 1;
    // The first window as it opens on the screen (both panes on the home), alone and with the
    // preview drawer beside it.
    for (bool dark : {false, true}) {
        QApplication::setPalette(dark ? uitest::DarkPalette() : uitest::LightPalette());
        Wait(200);
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        Save(window, out, QStringLiteral("first-window") + suffix);
        window->ToggleDrawer(WndController::kPreviewDrawer);
        Wait(300);
        Save(window, out, QStringLiteral("first-window-preview") + suffix);
        window->ToggleDrawer(WndController::kPreviewDrawer);
        Wait(200);
    }
    window->resize(1100, 680);
    window->LTab()->AddTab(QStringLiteral("Projects"), true, home + QStringLiteral("/Projects"));
    window->RTab()->AddTab(QStringLiteral("Home"), true, home);
    window->SetDividerPosition(540);
    Wait(400);

    for (bool dark : {false, true}) {
        QApplication::setPalette(dark ? uitest::DarkPalette() : uitest::LightPalette());
        Wait(200);
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        Save(window, out, QStringLiteral("browser-window") + suffix);
        window->ToggleDrawer(WndController::kPreviewDrawer);
        window->ToggleDrawer(WndController::kTransferDrawer);
        Wait(300);
        Save(window, out, QStringLiteral("browser-window-drawers") + suffix);
        window->ToggleDrawer(WndController::kPreviewDrawer);
        window->ToggleDrawer(WndController::kTransferDrawer);
        Wait(200);
        window->ValidateMenus();
        int index = 0;
        for (QAction* top : window->menuBar()->actions()) {
            if (!top->menu()) continue;
            Q_EMIT top->menu()->aboutToShow();
            SaveMenu(window, top->menu(), out,
                     QStringLiteral("menu-%1-%2").arg(++index).arg(top->text().remove(QLatin1Char(' '))) +
                         suffix);
        }
    }
    // The status item: its progress panel during a run and its menu.
    if (NStatusIcon* item = main->iSI()) {
        item->ShowWithState(2);
        item->StatusIconClicked();
        NMTM::Counters counters{};
        counters[NMTM::kPendingItems] = 12;
        counters[NMTM::kAllItems] = 40;
        counters[NMTM::kProgressBytes] = 734003200;
        counters[NMTM::kTotalBytes] = 1288490188;
        item->SetIleCzego(counters);
        if (auto* rate = item->iPanel()->findChild<QLabel*>(QStringLiteral("iRateLeft")))
            rate->setText(QStringLiteral("4.2 MB/s - 2:14 min"));
        for (bool dark : {false, true}) {
            QApplication::setPalette(dark ? uitest::DarkPalette() : uitest::LightPalette());
            const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
            Wait(200);
            Save(item->iPanel(), out, QStringLiteral("status-panel") + suffix);
            item->menuWillOpen();
            item->iMenu()->popup(QPoint(200, 200));
            Wait(200);
            Save(item->iMenu(), out, QStringLiteral("status-menu") + suffix);
            item->iMenu()->hide();
        }
        item->CloseWindow();
    }
    delete main;
    return 0;
}
