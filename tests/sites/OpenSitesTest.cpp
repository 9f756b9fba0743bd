// Stored sites opened from the running program as the user opens them: File > Connect To and the
// pane's site button, after the program quit and started again on the same folders; each time the
// pane logs in to vsftpd (or sshd) with the password the secret store keeps (gnome-keyring on the
// tests' own session bus). Also: a corrected password kept through the login-failed sheet, a copy
// that outlives its original, remote tabs that come back connected, no password in any file, and a
// damaged store set aside through its alert.
#include "clients/sftp/NSshKeyTransformer.h"
#include "clients/sftp/NSshKeys.h"
#include "common/util/NPasswordTransformer.h"
#include "common/widgets/NMenuButton.h"
#include "engine/text/SecretScrambler.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"
#include "sites/store/NGroupNode.h"
#include "sites/store/NServerNode.h"
#include "tests/platform/SecretService.h"
#include "tests/sites/SitesTestKit.h"
#include "tests/support/SshdServer.h"
#include "tests/support/VsftpdServer.h"
#include "tests/window/WindowTestKit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

using testpeers::SshdServer;
using testpeers::VsftpdServer;

namespace {

// Shared steps for tests that start the program, store a site, quit and start again on the same
// folders. MakeSite writes the site and its password, ConnectTo or the pane's site button opens
// it, WaitRemote waits for the listing, and ExpectStoredPassword then checks where the password
// came from. Nodes taken from Book() belong to one run: after Quit() a test finds its site by name
// instead of keeping the pointer.
class OpenSitesTest : public testutil::WithSecretService<windowtest::WindowTest> {
protected:
    // A skip here returns before the stores are removed, and googletest then leaves out the test
    // body as well. Otherwise the stores go before the test's first OpenWindow, so no site of an
    // earlier test can be found by name.
    void SetUp() override {
        if (!skipReason_.isEmpty()) GTEST_SKIP() << "No Secret Service: " << skipReason_.toStdString();
        sitestest::RemoveStores();
    }

    static NNewAddrBook* Book() { return NNewAddrBook::Shared(); }

    // The program's quit path; the window and its document go with it.
    void Quit() {
        // Cleared before the quit, so that neither member is left pointing at an object that goes
        // with it. OpenWindow has to come before the panes are used again.
        iDocument = nullptr;
        iWindow = nullptr;
        QuitApp();
    }

    // A site in the user's first group, its password kept in the secret store.
    NServerNode* MakeSite(const QString& name, const QString& address, const QString& user,
                          const QString& password, int protocol = 0, const QString& folder = QString()) {
        // Needs an open program whose store has at least one group, since first() may not be
        // called on an empty list. A new store brings one, as the damaged-store test checks.
        NGroupNode* group = Book()->Groups().first();
        auto* site =
            qobject_cast<NServerNode*>(Book()->ManagedObjectContext()->Insert(QStringLiteral("Server")));
        site->SetParent(group);
        site->setName(name);
        site->setAddress(address);
        site->setUser(user);
        site->setProtocol(protocol);
        site->setRfolder(folder);
        // The vault answers through the callback, possibly after SetPass has returned. The
        // callback writes to this local, and the wait below holds the save back until the answer
        // has arrived.
        bool done = false;
        site->SetPass(password, [&](const NSecretVault::Result& result) {
            EXPECT_TRUE(result.Ok()) << result.error.toStdString();
            done = true;
        });
        EXPECT_TRUE(testutil::WaitFor([&] { return done; }));
        EXPECT_TRUE(Book()->QuickSave().isEmpty());
        return site;
    }

    // File > Connect To, the site chosen in its submenu.
    bool ConnectTo(const QString& name) {
        QAction* connectTo = MenuItem(QStringLiteral("ConnectTo:"));
        if (!connectTo || !connectTo->menu()) return false;
        // The menu holding Connect To is shown and hidden once, so that whatever refreshes its
        // items on aboutToShow has run before isEnabled() is read below.
        for (QAction* top : iWindow->menuBar()->actions())
            if (top->menu() && top->menu()->actions().contains(connectTo)) {
                top->menu()->popup(iWindow->mapToGlobal(QPoint(10, 10)));
                top->menu()->hide();
            }
        if (!connectTo->isEnabled()) return false;
        QMenu* sites = connectTo->menu();
        // The submenu too has to be shown before it is searched, as its items may be filled in on
        // showing. popup() returns at once, unlike exec(), so the item can be triggered from here.
        sites->popup(iWindow->mapToGlobal(QPoint(20, 20)));
        QAction* item = sitestest::ItemTitled(sites, name);
        if (item) item->trigger();
        sites->hide();
        // True means that the item was found and triggered, not that the log-in worked; callers
        // follow with WaitRemote.
        return item != nullptr;
    }

    // The command carries no pane, so the focus has to be moved first. A failed ASSERT leaves this
    // helper but not the calling test.
    void Disconnect(NFileBrowser* pane) {
        Focus(pane);
        ASSERT_TRUE(Command(QStringLiteral("DisconnectFtp:")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->Type() == 2; }, 10000));
    }

    // The pane logged in with the stored reference, not a password typed in this run.
    static void ExpectStoredPassword(NFileBrowser* pane) {
        ASSERT_TRUE(pane->ConnectInfo());
        EXPECT_TRUE(CFtpClient::IsSecretReference(pane->ConnectInfo()->iPass));
    }

    // Every file that must never hold the password: both stores with their journals, the settings.
    static void ExpectNoPasswordInFiles(const QString& password) {
        // Looks for the password in three forms: as typed, as the scrambled text without its first
        // character, and as the bytes which that text gives when read as base64. The password may
        // not be empty, because contains() finds an empty needle in any text.
        XString scrambled(password.toUtf8().constData());
        ScrambleSecret(scrambled);
        const QByteArray base64(scrambled.CStr() + 1);
        const QByteArray raw = QByteArray::fromBase64(base64);
        QByteArray defaults;
        QFile file(UserDefaults::StandardFilePath());
        if (file.open(QIODevice::ReadOnly)) defaults = file.readAll();
        // A settings file that is missing or could not be read would pass every search below, so
        // it has to have content.
        ASSERT_FALSE(defaults.isEmpty());
        const std::pair<const char*, QByteArray> files[] = {
            {"CloudBookmarks", sitestest::StoreBytes("CloudBookmarks")},
            {"SpecGroups", sitestest::StoreBytes("SpecGroups")},
            {"settings", defaults}};
        for (const auto& [name, bytes] : files) {
            EXPECT_FALSE(bytes.contains(password.toUtf8())) << name;
            EXPECT_FALSE(bytes.contains(base64)) << name;
            EXPECT_FALSE(bytes.contains(raw)) << name;
        }
    }
};

// One stored site is opened twice after a restart, from the menu into the left pane and from the
// site button into the right one. Both must land in /pub, the folder stored with the site, and not
// in the server's root.
TEST_F(OpenSitesTest, AStoredSiteOpensAfterARestartFromConnectToAndThePaneButton) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("pub/a.txt", "a"));
    MORLU_START_PEER_OR_SKIP(server);
    OpenWindow();
    MakeSite(QStringLiteral("Loopback"), QStringLiteral("127.0.0.1:%1").arg(server.Port()), server.User(),
             server.Password(), 0, QStringLiteral("/pub"));
    Quit();

    OpenWindow();
    ASSERT_TRUE(ConnectTo(QStringLiteral("Loopback")));
    NFileBrowser* pane = Left();
    ASSERT_TRUE(WaitRemote(pane, QStringLiteral("/pub"), {QStringLiteral("a.txt")}));
    ExpectStoredPassword(pane);
    Disconnect(pane);

    ASSERT_TRUE(sitestest::ChooseFromSiteButton(Right(), QStringLiteral("Loopback")));
    ASSERT_TRUE(WaitRemote(Right(), QStringLiteral("/pub"), {QStringLiteral("a.txt")}));
    ExpectStoredPassword(Right());
    // Connecting made a recent entry of the site.
    NGroupNode* recent = Book()->GetEntryFromTable(QStringLiteral("Group"), NGroupNode::kRecent);
    // Two connections were made to the same site, yet one entry is expected: opening it again must
    // not add a duplicate.
    EXPECT_EQ(Book()->GetServersFromGroup(recent).size(), 1);
    Quit();
    // Searched after the quit, so that what the program writes on its way out is covered too.
    ExpectNoPasswordInFiles(server.Password());
}

// The key takes the place of a password: SshKeyWithId turns its id into a string that goes through
// SetPass like any other secret, so the pane must end up with a reference here as well.
TEST_F(OpenSitesTest, AnSftpSiteLogsInWithAKeyFromTheKeyStore) {
    SshdServer server;
    ASSERT_TRUE(server.PutFile("keyed.txt", "k"));
    // The key is imported as the preferences do, before the program starts.
    const qint64 keyId = sitestest::AuthorizedImportedKey(
        server, testutil::ScratchDir() + QStringLiteral("/site_key"), QStringLiteral("test key"));
    MORLU_START_PEER_OR_SKIP(server);
    // Checked after the server's start, so that a run where the server cannot start is skipped and
    // does not fail on the key.
    ASSERT_NE(keyId, 0);
    OpenWindow();
    MakeSite(QStringLiteral("Keyed"), QStringLiteral("127.0.0.1:%1").arg(server.Port()), server.User(),
             NSshKeyTransformer::SshKeyWithId(keyId), 1, server.HomeDir());
    // Set up before connecting, because the host key question comes while the log-in is under way.
    AcceptHostKeyWhenAsked();
    ASSERT_TRUE(ConnectTo(QStringLiteral("Keyed")));
    ASSERT_TRUE(WaitRemote(Left(), server.HomeDir(), {QStringLiteral("keyed.txt")}, 20000));
    ExpectStoredPassword(Left());
}

TEST_F(OpenSitesTest, AWrongStoredPasswordCorrectedWithRememberIsUsedNextTime) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("top.txt", "top"));
    MORLU_START_PEER_OR_SKIP(server);
    OpenWindow();
    NServerNode* site = MakeSite(QStringLiteral("Typo"), QStringLiteral("127.0.0.1:%1").arg(server.Port()),
                                 server.User(), QStringLiteral("not the password"));
    // The site's password field holds a reference, and this is the account it names. A remembered
    // correction is kept under another account, so a changed account shows that the site has been
    // updated.
    const QString oldAccount = NPasswordTransformer::AccountOf(site->password());
    ASSERT_TRUE(ConnectTo(QStringLiteral("Typo")));
    QDialog* sheet = Sheet(QStringLiteral("LoginFailed"), 15000);
    ASSERT_NE(sheet, nullptr);
    // The sheet shows the password the server refused, never the reference that named it.
    EXPECT_EQ(sheet->findChild<QLineEdit*>("LFPassword")->text(), QStringLiteral("not the password"));
    auto* remember = sheet->findChild<QCheckBox*>("LFRemember");
    ASSERT_TRUE(remember && remember->isEnabled());
    remember->setChecked(true);
    SetField(sheet, "LFPassword", server.Password());
    uitest::Click(ButtonTagged(sheet, 1));
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/"), {QStringLiteral("top.txt")}));
    // The listing can appear before the secret store has taken the new password, so the change of
    // account is waited for separately.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return NPasswordTransformer::AccountOf(site->password()) != oldAccount; }, 5000));
    // The new reference must already be saved at this point, not left for the quit to write.
    EXPECT_FALSE(site->Store()->HasChanges());
    Disconnect(Left());
    Quit();

    OpenWindow();
    ASSERT_TRUE(ConnectTo(QStringLiteral("Typo")));
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/"), {QStringLiteral("top.txt")}));
    // No sheet means that the stored password was accepted at the first try.
    EXPECT_TRUE(uitest::SheetsOn(iWindow).isEmpty());
    ExpectStoredPassword(Left());
}

// Original and copy start from the same secret. Deleting the original must not take away the
// password the copy needs.
TEST_F(OpenSitesTest, ACopiedSiteStillConnectsAfterItsOriginalIsRemoved) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("top.txt", "top"));
    MORLU_START_PEER_OR_SKIP(server);
    OpenWindow();
    NServerNode* site =
        MakeSite(QStringLiteral("Original"), QStringLiteral("127.0.0.1:%1").arg(server.Port()), server.User(),
                 server.Password());
    NServerNode* copy = site->InsertCopyWithParent(site->Group());
    ASSERT_TRUE(copy);
    copy->setName(QStringLiteral("Copy"));
    ASSERT_TRUE(Book()->QuickSave().isEmpty());
    site->Store()->Delete(site);
    ASSERT_TRUE(Book()->QuickSave().isEmpty());
    // Leaves time for any removal of the original's secret to finish, so that a copy depending on
    // it would fail below.
    QTest::qWait(300);
    ASSERT_TRUE(ConnectTo(QStringLiteral("Copy")));
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/"), {QStringLiteral("top.txt")}));
    ExpectStoredPassword(Left());
}

TEST_F(OpenSitesTest, AClosedWindowsRemoteTabComesBackConnectedWhenAWindowIsAskedForAndAfterARestart) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("pub/deep/x.txt", "x"));
    MORLU_START_PEER_OR_SKIP(server);
    // Set before the window opens, so that the setting holds for the whole run.
    UserDefaults::Standard().SetValue(QStringLiteral("saveConn"), true);
    OpenWindow();
    // The program's one-instance service, as the program entry offers it.
    SingleInstance instance(
        SingleInstance::ServiceNameFor(QFileInfo(UserDefaults::StandardFilePath()).absolutePath()));
    // The name must be owned by this process, or the call sent further down would reach another
    // one.
    ASSERT_EQ(instance.Register(), SingleInstance::Claim::kOwner);
    NMain::Shared()->ServeSecondStarts(instance);
    MakeSite(QStringLiteral("Tabbed"), QStringLiteral("127.0.0.1:%1").arg(server.Port()), server.User(),
             server.Password());
    ASSERT_TRUE(ConnectTo(QStringLiteral("Tabbed")));
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/"), {QStringLiteral("pub")}));
    // The site has no folder of its own and opens at the root. Moving to /pub makes the later
    // checks show that the folder came from the saved tab and not from the site.
    DoubleClickRow(Left(), QStringLiteral("pub"));
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/pub"), {QStringLiteral("deep")}));

    // The window closed, the program runs on without one; starting it again asks it (over the
    // session bus) for a window, which opens with the closed window's tabs ("LastWindowTemp").
    iWindow->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return NMain::Shared()->NumberOfMainWindows() == 0; }, 5000));
    iWindow = nullptr;
    iDocument = nullptr;
    // An empty array gives an empty list, so a missing tab fails the size check below, where
    // calling first() on it would not be allowed.
    const QStringList stored = UserDefaults::Standard().Array(QStringLiteral("LastWindowTemp")).isEmpty()
                                   ? QStringList()
                                   : QStringList{UserDefaults::Standard()
                                                     .Array(QStringLiteral("LastWindowTemp"))
                                                     .first()
                                                     .toMap()
                                                     .value(QStringLiteral("NABServer"))
                                                     .toString()};
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored.first().startsWith(QStringLiteral("x-morlu-store://")));
    // A connection under its own name stands in for the second process.
    QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                        QStringLiteral("second-start"));
    QDBusMessage open = QDBusMessage::createMethodCall(
        instance.ServiceName(), QString::fromLatin1(SingleInstance::kObjectPath),
        QString::fromLatin1(SingleInstance::kInterface), QStringLiteral("OpenMorlu"));
    // The receiver lives in this same thread, so a blocking call would wait for an answer that
    // cannot be given. The asynchronous one is served by the event loop inside the wait below.
    bus.asyncCall(open);
    ASSERT_TRUE(QTest::qWaitFor([&] { return NMain::Shared()->NumberOfMainWindows() == 1; }, 10000));
    // This window was opened by the program and not by OpenWindow, so the members are set by hand
    // before Left() is used.
    iWindow = FrontWindow();
    iDocument = iWindow->Document();
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/pub"), {QStringLiteral("deep")}));
    ExpectStoredPassword(Left());
    QDBusConnection::disconnectFromBus(QStringLiteral("second-start"));

    // Quit with it open, start again: the window's own tabs ("TabL1") come back connected.
    Quit();
    OpenWindow();
    ASSERT_TRUE(WaitRemote(Left(), QStringLiteral("/pub"), {QStringLiteral("deep")}));
    ExpectStoredPassword(Left());
}

// Puts one item in each place: a site in CloudBookmarks, a quick connection in SpecGroups and a
// mark in the settings. Just the first file is damaged, so the site must be gone afterwards and
// the other two still there.
TEST_F(OpenSitesTest, ADamagedStoreIsSetAsideThroughItsAlert) {
    OpenWindow();
    MakeSite(QStringLiteral("Lost"), QStringLiteral("lost.example.org"), QStringLiteral("joe"),
             QStringLiteral("pw"));
    CServerInfo quick;
    quick.iAddr = XString("quick.example.org");
    Book()->StoreQuickConnection(quick);
    UserDefaults::Standard().SetValue(QStringLiteral("MarkOfTheTest"), QStringLiteral("kept"));
    Quit();

    const QString path = NNewAddrBook::StorePath(QStringLiteral("CloudBookmarks"));
    QFile damaged(path);
    // WriteOnly truncates, so nothing of the real store remains: the file is 12 characters of text
    // and 5000 filler bytes, 5012 in all.
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    const QByteArray garbage = QByteArray("not a store ") + QByteArray(5000, '\x13');
    damaged.write(garbage);
    damaged.close();
    QFile specFile(NNewAddrBook::StorePath(QStringLiteral("SpecGroups")));
    ASSERT_TRUE(specFile.open(QIODevice::ReadOnly));
    // Read between the quit and the next start, while the program is not writing to the file.
    const QByteArray specBefore = specFile.readAll();
    specFile.close();

    // Has to exist before OpenWindow, since the alert comes up during the start and is answered
    // there.
    sitestest::StoreAlertAnswer answer(Localization::Text(QStringLiteral("BtnRemove")));
    OpenWindow();
    EXPECT_TRUE(answer.Text().contains(Localization::Text(QStringLiteral("ABNotAccessible"))))
        << answer.Text().toStdString();
    EXPECT_TRUE(answer.Text().contains(QFileInfo(path).absolutePath()))
        << "the text says where the file goes";

    const QStringList aside =
        QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("CloudBookmarks.damaged-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile moved(QFileInfo(path).absolutePath() + QLatin1Char('/') + aside.first());
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    // The damaged file is moved with its content intact, byte for byte, although the button
    // pressed is the one for removing.
    EXPECT_EQ(moved.readAll(), garbage);
    // A new store with its first group; the special groups and the settings as they were.
    ASSERT_EQ(Book()->Groups().size(), 1);
    EXPECT_TRUE(Book()->GetServersFromGroup(Book()->Groups().first()).isEmpty());
    EXPECT_EQ(Book()->QuickConnections().size(), 1);
    EXPECT_EQ(UserDefaults::Standard().String(QStringLiteral("MarkOfTheTest")), QStringLiteral("kept"));
    ASSERT_TRUE(specFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(specFile.readAll(), specBefore);
}

} // namespace
