// `make screenshots`: the site manager in a browser window's tab with groups, sites and recent
// connections, its editor for an FTP, an SFTP, a WebDAV and an S3 site, and the proxy and anonymous
// log-in sheets the editor opens, in a light and a dark palette.
#include "app/NInitializer.h"
#include "app/NMain.h"
#include "platform/ObjectStore.h"
#include "sites/NNewAddrBook.h"
#include "sites/store/NGroupNode.h"
#include "sites/store/NServerNode.h"
#include "sites/window/NABTableView.h"
#include "tests/interface/UiTestKit.h"
#include "tests/interface/screenshots/ScreenshotKit.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTabWidget>
#include <QDir>
#include <QIcon>
#include <QLineEdit>
#include <QMenuBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

namespace {

using shots::Wait;
using shots::WaitFor;

NServerNode* AddSite(NGroupNode* group, const QString& name, const QString& address, int protocol,
                     const QString& user, const QString& folder = QString()) {
    auto* site = qobject_cast<NServerNode*>(group->Store()->Insert(QStringLiteral("Server")));
    site->SetParent(group);
    site->setName(name);
    site->setAddress(address);
    site->setProtocol(protocol);
    site->setUser(user);
    site->setRfolder(folder);
    return site;
}

} // namespace

int main(int argc, char** argv) {
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QTemporaryDir scratch;
    shots::MakeScratchHome(scratch.path(), {"Desktop", "Documents", "Downloads", "Sites"});
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Without a desktop Qt looks for icon themes in its resources only; the picture shows the
    // theme a desktop would give.
    QStringList iconPaths = QIcon::themeSearchPaths();
    for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        iconPaths << base + QStringLiteral("/icons");
    QIcon::setThemeSearchPaths(iconPaths);
    uitest::PrepareApplication();
    QDir().mkpath(out);

    NInitializer::InitializeMain(argc, argv);
    NMain* main = NMain::Shared();
    main->SetQuitHandler([] {});
    Wait(300);
    WndController* window = main->Documents().isEmpty() ? nullptr : main->Documents().first()->WC();
    NNewAddrBook* book = NNewAddrBook::Shared();
    if (!window || !book) return 1;
    window->resize(1100, 720);
    window->show();
    window->SetDividerPosition(380);
    Wait(200);

    // Groups and sites as a user keeps them.
    NGroupNode* mine = book->Groups().value(0);
    NGroupNode* clients = book->NewGroupWithName(QStringLiteral("Clients"));
    book->NewBatchWithName(QStringLiteral("Nightly backup"));
    if (!mine || !clients) return 1;
    NServerNode* ftp = AddSite(mine, QStringLiteral("Company FTP"), QStringLiteral("ftp.example.com"), 0,
                               QStringLiteral("alex"), QStringLiteral("/pub"));
    NServerNode* sftp = AddSite(mine, QStringLiteral("Web server"), QStringLiteral("www.example.com:2222"), 1,
                                QStringLiteral("deploy"), QStringLiteral("/var/www"));
    NServerNode* dav =
        AddSite(mine, QStringLiteral("Team files"), QStringLiteral("https://dav.example.org/team"), 4,
                QStringLiteral("alex@example.org"));
    NServerNode* s3 = AddSite(mine, QStringLiteral("Backups on S3"), QStringLiteral("s3.amazonaws.com"), 11,
                              QStringLiteral("AKIAEXAMPLEKEY"), QStringLiteral("backups-2024"));
    AddSite(mine, QStringLiteral("Printer uploads"), QStringLiteral("192.168.1.20"), 2,
            QStringLiteral("scan"));
    AddSite(clients, QStringLiteral("Bakery shop"), QStringLiteral("ftp.bakery.example"), 0,
            QStringLiteral("web"));
    book->QuickSave();
    for (NServerNode* site : {ftp, sftp})
        book->StoreRecentConnection(site->URI());
    Wait(100);

    // Window > Sites opens the site manager in the window's tab.
    window->ValidateMenus();
    if (QAction* item = shots::MenuItem(window, QStringLiteral("ShowAddrBook:"))) item->trigger();
    if (!WaitFor([&] { return book->pNABOpenState() == NNewAddrBook::kInTab; })) return 1;
    Wait(500);
    book->SelectGroupNamed(mine->name());
    book->SelectServers({ftp});
    Wait(200);
    // The same sides in every picture, whenever the window's own restore of its sides ran.
    window->SetDividerPosition(380);
    Wait(100);
    shots::ShootInBothPalettes(out, QStringLiteral("site-manager"), 200, [&] { return window->grab(); });

    // The editor for each kind of site.
    const std::pair<NServerNode*, const char*> edited[] = {{ftp, "site-editor-ftp"},
                                                           {sftp, "site-editor-sftp"},
                                                           {dav, "site-editor-webdav"},
                                                           {s3, "site-editor-s3"}};
    for (const auto& [site, name] : edited) {
        book->SelectServers({site});
        book->EditServer(0);
        if (!WaitFor([&] { return book->iDetails(); })) return 1;
        Wait(600);
        if (auto* password = book->iView1()->findChild<QLineEdit*>(QStringLiteral("ABPassword")))
            password->setText(QStringLiteral("secret words"));
        Wait(100);
        shots::ShootInBothPalettes(out, QString::fromLatin1(name), 200, [&] { return window->grab(); });
        if (site == ftp) {
            // The sheets the editor opens: the proxy (its switch on the Advanced tab) and the
            // anonymous log-in.
            const std::pair<const char*, const char*> sheets[] = {{"ABProxySwitch", "site-proxy-sheet"},
                                                                  {"ABAnonymousBtn", "site-anonymous-sheet"}};
            for (const auto& [control, shot] : sheets) {
                auto* button = book->iView1()->findChild<QAbstractButton*>(QLatin1String(control));
                if (!button) return 1;
                if (auto* tabs = book->iView1()->findChild<QTabWidget*>(QStringLiteral("ABEditorTabs")))
                    tabs->setCurrentIndex(QLatin1String(control) == QLatin1String("ABProxySwitch") ? 1 : 0);
                Wait(100);
                button->click();
                QDialog* sheet = nullptr;
                WaitFor([&] { return (sheet = uitest::SheetsOn(window).value(0)) != nullptr; });
                if (!sheet) return 1;
                Wait(300);
                shots::ShootInBothPalettes(out, QString::fromLatin1(shot), 200, [&] { return sheet->grab(); });
                sheet->reject();
                Wait(200);
            }
            if (auto* tabs = book->iView1()->findChild<QTabWidget*>(QStringLiteral("ABEditorTabs")))
                tabs->setCurrentIndex(0);
        }
        book->EditServer(3);
        WaitFor([&] { return !book->iDetails(); });
        Wait(400);
    }
    delete main;
    return 0;
}
