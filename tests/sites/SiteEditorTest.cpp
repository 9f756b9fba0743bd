// The site editor driven through its controls: what each protocol enables, hides and fills in,
// the address presets of the services, the refusal of a user name or password with a line break,
// the proxy and anonymous sheets, and the reachability indicator.
#include "clients/sftp/NSshKeyTransformer.h"
#include "clients/sftp/NSshKeys.h"
#include "common/base/NAppHelp.h"
#include "common/widgets/NButtonInCombo.h"
#include "common/base/NServiceHosts.h"
#include "common/prefs/NPrefs.h"
#include "common/util/NPasswordTransformer.h"
#include "platform/IcmpEcho.h"
#include "sites/store/NPathNode.h"
#include "tests/sites/SiteManagerTestKit.h"

#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QTabBar>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

namespace {

class SiteEditorTest : public sitestest::SiteManagerTest {
protected:
    // A site of the first group, selected and opened in the editor.
    NServerNode* EditNewSite(const QString& address) {
        NServerNode* site = AddSite(UserGroup(), QStringLiteral("Edited"), address);
        EXPECT_TRUE(OpenSiteManager());
        ClickGroup(UserGroup()->name());
        ClickSite(QStringLiteral("Edited"));
        EXPECT_TRUE(OpenEditor());
        return site;
    }

    // The protocol chosen from the pop-up's list, as with the mouse.
    void ChooseProtocol(int protocol) {
        auto* combo = Part<QComboBox>("ABProtocol");
        ASSERT_NE(combo, nullptr);
        const int index = combo->findData(protocol);
        ASSERT_GE(index, 0) << protocol;
        combo->showPopup();
        QAbstractItemView* list = combo->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 2000));
        const QRect rect = list->visualRect(list->model()->index(index, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 2000));
        ASSERT_EQ(combo->currentData().toInt(), protocol);
    }

    // The editor's control with the tag (Done and Cancel carry their answers as tags too).
    QWidget* Tagged(int tag) const {
        const auto controls = Part<QWidget>("ABDetails")->findChildren<QWidget*>();
        for (QWidget* control : controls) {
            if (!control->property("tag").isValid() ||
                control->objectName().startsWith(QLatin1String("ABEdit")))
                continue;
            const QVariant editorTag = control->property("editorTag");
            if ((editorTag.isValid() ? editorTag.toInt() : control->property("tag").toInt()) == tag)
                return control;
        }
        return nullptr;
    }

    // Pasted into the field as the user pastes (the clipboard and Ctrl+V), then the field is left.
    void Paste(const char* field, const QString& text) {
        auto* edit = Part<QLineEdit>(field);
        QApplication::clipboard()->setText(text);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Tab);
    }
};

TEST_F(SiteEditorTest, EachProtocolSetsTheTaggedControls) {
    NServerNode* site = EditNewSite(QStringLiteral("files.example.net"));
    // With the keep-alive switch on, its interval follows the protocol's rule alone.
    uitest::Click(Part<QCheckBox>("ABKeepAlive"));
    ASSERT_TRUE(site->keepAlive());
    const QString password = Localization::Text(QStringLiteral("PasswordLabel"));
    const QString secret = Localization::Text(QStringLiteral("PasswordS3Label"));
    const QString folder = Localization::Text(QStringLiteral("RemoteS3Label"));
    const QString bucket = Localization::Text(QStringLiteral("BucketS3Label"));
    // Tags 1-7, 9-15 enabled (8, the permissions sheet, waits for the local operations); the
    // permission text and button shown; the SFTP key hint shown; implicit TLS shown; user,
    // password and address enabled; remote folder enabled; the password and folder labels.
    const struct {
        int protocol;
        const char* enabled; // tags 1..15, '1' enabled
        bool permShown, hintShown, implicitShown, userEnabled, remoteEnabled;
        QString passwordLabel, remoteLabel;
    } rows[] = {
        {0, "110111100110111", true, false, false, true, true, password, folder},
        {1, "010111101111111", true, true, false, true, true, password, folder},
        {2, "111111100110111", true, false, true, true, true, password, folder},
        {4, "000000000100100", true, false, false, true, true, password, folder},
        {10, "000000000100100", true, false, false, true, true, password, folder},
        {11, "000100100100100", false, false, false, true, true, secret, bucket},
        {12, "000000000000000", true, false, false, false, false, password, folder},
        {13, "000000000000000", true, false, false, false, true, password, folder},
        {14, "000000000000000", true, false, false, false, true, password, folder},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.protocol);
        ChooseProtocol(row.protocol);
        EXPECT_EQ(site->protocol(), row.protocol);
        // The permission switch is on for FTP and FTPS only when its text is to be typed.
        for (int tag = 1; tag <= 15; ++tag) {
            QWidget* control = Tagged(tag);
            ASSERT_NE(control, nullptr) << "tag " << tag;
            bool expected = row.enabled[tag - 1] == '1';
            if (tag == 15 && (row.protocol == 0 || row.protocol == 2)) expected = false; // switch off
            EXPECT_EQ(control->isEnabled(), expected) << "tag " << tag;
        }
        // (8 and 15 are on the second tab: hidden, not merely out of sight.)
        EXPECT_EQ(!Tagged(8)->isHidden(), row.permShown);
        EXPECT_EQ(!Tagged(15)->isHidden(), row.permShown);
        EXPECT_EQ(Tagged(9)->isVisible(), row.hintShown);
        EXPECT_EQ(Tagged(12)->isVisible(), row.protocol == 1);
        EXPECT_EQ(Part<QCheckBox>("ABImplicit")->isVisible(), row.implicitShown);
        EXPECT_EQ(Part<QLineEdit>("ABUser")->isEnabled(), row.userEnabled);
        EXPECT_EQ(Part<QLineEdit>("ABPassword")->isEnabled(), row.userEnabled);
        EXPECT_EQ(Part<QLineEdit>("ABAddress")->isEnabled(), row.userEnabled);
        EXPECT_EQ(Part<QLineEdit>("ABRemote")->isEnabled(), row.remoteEnabled);
        // The remote folder chooser waits for its folder browser.
        EXPECT_FALSE(Part<QToolButton>("ABRemoteBtn")->isEnabled());
        // S3 names its keys as its endpoints do.
        const QString userLabel =
            Localization::Text(row.protocol == 11 ? QStringLiteral("UserS3Label") : QStringLiteral("UserLabel"));
        bool passwordLabelShown = false, remoteLabelShown = false, userLabelShown = false;
        for (QLabel* label : Book()->iView1()->findChildren<QLabel*>()) {
            passwordLabelShown =
                passwordLabelShown || (label->isVisible() && label->text() == row.passwordLabel);
            remoteLabelShown = remoteLabelShown || (label->isVisible() && label->text() == row.remoteLabel);
            userLabelShown = userLabelShown || (label->isVisible() && label->text() == userLabel);
        }
        EXPECT_TRUE(passwordLabelShown);
        EXPECT_TRUE(remoteLabelShown);
        EXPECT_TRUE(userLabelShown);
        // The upload-permission switch names S3's public uploads for S3.
        EXPECT_EQ(static_cast<QCheckBox*>(Tagged(7))->text(),
                  Localization::Text(row.protocol == 11 ? QStringLiteral("ABS3UpPerm")
                                                        : QStringLiteral("ABUpPerm")));
        // The services name their files in UTF-8; "percent" is off for the web protocols.
        if (row.protocol >= 12) {
            EXPECT_EQ(site->encoding(), 0x08000100u);
        }
        if (QList<int>{4, 10, 12, 13, 14}.contains(row.protocol)) {
            EXPECT_FALSE(site->convertNN());
        }
    }

    // Turning the upload-permission switch on for FTP lets the text be typed; 644 is kept as 420.
    ChooseProtocol(0);
    uitest::Click(static_cast<QCheckBox*>(Tagged(7)));
    ASSERT_TRUE(Tagged(15)->isEnabled());
    auto* perm = static_cast<QLineEdit*>(Tagged(15));
    perm->setFocus();
    perm->selectAll();
    QTest::keyClicks(perm, QStringLiteral("644"));
    QTest::keyClick(perm, Qt::Key_Tab);
    EXPECT_EQ(site->chmodVal(), 420);
    // Keep-alive off: no interval.
    uitest::Click(Part<QCheckBox>("ABKeepAlive"));
    EXPECT_FALSE(Part<QSpinBox>("ABKeepAliveVal")->isEnabled());
    // Implicit TLS for FTPS keeps its system kind 10.
    ChooseProtocol(2);
    uitest::Click(Part<QCheckBox>("ABImplicit"));
    EXPECT_EQ(site->osType(), 10);
    uitest::Click(Part<QCheckBox>("ABImplicit"));
    EXPECT_EQ(site->osType(), 1);
}

TEST_F(SiteEditorTest, TheServicesFillInTheirAddressesAndGiveTheTypedOneBack) {
    const QString typed = QStringLiteral("files.example.net");
    NServerNode* site = EditNewSite(typed);
    Type("ABUser", QStringLiteral("alex"));
    ASSERT_EQ(site->user(), QStringLiteral("alex"));
    const struct {
        int protocol;
        QString address; // after the choice
        QString lastAddress;
    } steps[] = {
        // Google Drive keeps the typed address; FTP brings it back.
        {13, NServiceHosts::Host(13), typed},
        {0, typed, typed},
        // Dropbox's host is not given back.
        {14, NServiceHosts::Host(14), typed},
        {0, NServiceHosts::Host(14), typed},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.protocol);
        ChooseProtocol(step.protocol);
        EXPECT_EQ(site->address(), step.address);
        EXPECT_EQ(Part<QLineEdit>("ABAddress")->text(), step.address);
        EXPECT_EQ(Book()->iLastAddress(), step.lastAddress);
    }
    // The services sign in themselves: user and password emptied, their base address kept.
    ChooseProtocol(13);
    EXPECT_EQ(site->user(), QString());
    EXPECT_EQ(Part<QLineEdit>("ABPassword")->text(), QString());
    EXPECT_EQ(site->http(), NServiceHosts::BaseAddress(13));
    // YouTube after Google Drive keeps Google Drive's host, which FTP then brings back; YouTube
    // has no start folder.
    site->setRfolder(QStringLiteral("/videos"));
    ChooseProtocol(12);
    EXPECT_EQ(Book()->iLastAddress(), NServiceHosts::Host(13));
    EXPECT_EQ(site->rfolder(), QString());
    ChooseProtocol(0);
    EXPECT_EQ(site->address(), NServiceHosts::Host(13));
    // The WebDAV preset, and back to WebDAV.
    Type("ABAddress", typed);
    ChooseProtocol(10);
    EXPECT_EQ(site->address(), NServiceHosts::Host(10));
    ChooseProtocol(4);
    EXPECT_EQ(site->address(), typed);
    // S3 for a site without an address: the default host, and "http" from it.
    Type("ABAddress", QString());
    ASSERT_EQ(site->address(), QString());
    ChooseProtocol(11);
    EXPECT_EQ(site->address(), NAppHelp::GetS3HostName());
    EXPECT_EQ(site->http(), QStringLiteral("https://") + NAppHelp::GetS3HostName());
    EXPECT_EQ(Part<QLineEdit>("ABHttp")->text(), site->http());
    // A new site selection forgets the address kept.
    PressEditorButton("ABEditCancel");
    ASSERT_TRUE(WaitEditor(false));
    AddSite(UserGroup(), QStringLiteral("Other"));
    ClickSite(QStringLiteral("Other"));
    EXPECT_EQ(Book()->iLastAddress(), QString());
}

TEST_F(SiteEditorTest, AUserNameOrPasswordWithALineBreakIsRefused) {
    NServerNode* site = EditNewSite(QStringLiteral("127.0.0.1"));
    site->setUser(QStringLiteral("alex"));
    Paste("ABUser", QStringLiteral("alex\r\nDELE x"));
    QDialog* sheet = SheetOnWindow(QStringLiteral("ABCredentialSheet"));
    ASSERT_NE(sheet, nullptr);
    uitest::Click(uitest::ButtonTitled(sheet, Localization::Text(QStringLiteral("BtnOK"))));
    EXPECT_EQ(site->user(), QStringLiteral("alex"));

    Part<QLineEdit>("ABUser")->setText(QStringLiteral("alex"));
    Paste("ABPassword", QString::fromUtf8("pw\0QUIT", 7));
    PressEditorButton("ABEditDone");
    sheet = SheetOnWindow(QStringLiteral("ABCredentialSheet"));
    ASSERT_NE(sheet, nullptr);
    uitest::Click(uitest::ButtonTitled(sheet, Localization::Text(QStringLiteral("BtnOK"))));
    // The editor stays for the password to be typed again; nothing went to the secret store.
    EXPECT_TRUE(Book()->iDetails());
    EXPECT_TRUE(vault.iSecrets.isEmpty());
    Part<QLineEdit>("ABPassword")->setText(QStringLiteral("clean password"));
    PressEditorButton("ABEditDone");
    ASSERT_TRUE(WaitEditor(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return NPasswordTransformer::IsReference(site->password()); }, 3000));
    EXPECT_EQ(vault.iSecrets.value(NPasswordTransformer::AccountOf(site->password())), "clean password");
    EXPECT_FALSE(site->Store()->HasChanges());
}

TEST_F(SiteEditorTest, TheProxySheetKeepsTheMethodWithItsLogIn) {
    NServerNode* site = EditNewSite(QStringLiteral("127.0.0.1"));
    Part<QTabWidget>("ABEditorTabs")->setCurrentIndex(1);
    uitest::Click(Part<QCheckBox>("ABProxySwitch"));
    EXPECT_TRUE(site->proxySet());
    QDialog* sheet = SheetOnWindow(QStringLiteral("Proxy"));
    ASSERT_NE(sheet, nullptr);
    SetField(sheet, QStringLiteral("ProxyHost"), QStringLiteral("gate.lan"));
    auto* method = sheet->findChild<QComboBox*>(QStringLiteral("ProxyMethod"));
    auto* logIn = sheet->findChild<QCheckBox*>(QStringLiteral("ProxyLogIn"));
    method->setCurrentIndex(method->findData(4));
    Q_EMIT method->activated(method->currentIndex());
    EXPECT_FALSE(sheet->findChild<QLineEdit*>(QStringLiteral("ProxyUser"))->isEnabled());
    uitest::Click(logIn);
    EXPECT_TRUE(sheet->findChild<QLineEdit*>(QStringLiteral("ProxyUser"))->isEnabled());
    SetField(sheet, QStringLiteral("ProxyUser"), QStringLiteral("gateuser"));
    SetField(sheet, QStringLiteral("ProxyPassword"), QStringLiteral("gatepass"));
    uitest::Click(ButtonTagged(sheet, 1));
    EXPECT_EQ(site->proxy(), 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return NPasswordTransformer::IsReference(site->proxyVal()); }, 3000));
    EXPECT_EQ(vault.iSecrets.value(NPasswordTransformer::AccountOf(site->proxyVal())),
              "gate.lan@gateuser:gatepass");

    // Opened again: method 5 shows as 4 with the log-in box on, and OK unchanged keeps 5.
    uitest::Click(Part<QPushButton>("ABProxyEdit"));
    sheet = SheetOnWindow(QStringLiteral("Proxy"));
    ASSERT_NE(sheet, nullptr);
    method = sheet->findChild<QComboBox*>(QStringLiteral("ProxyMethod"));
    logIn = sheet->findChild<QCheckBox*>(QStringLiteral("ProxyLogIn"));
    EXPECT_EQ(method->currentData().toInt(), 4);
    EXPECT_TRUE(logIn->isChecked());
    EXPECT_EQ(sheet->findChild<QLineEdit*>(QStringLiteral("ProxyHost"))->text(), QStringLiteral("gate.lan"));
    EXPECT_EQ(sheet->findChild<QLineEdit*>(QStringLiteral("ProxyPassword"))->text(),
              QStringLiteral("gatepass"));
    uitest::Click(ButtonTagged(sheet, 1));
    EXPECT_EQ(site->proxy(), 5);
    // With the box off, OK gives the base method.
    uitest::Click(Part<QPushButton>("ABProxyEdit"));
    sheet = SheetOnWindow(QStringLiteral("Proxy"));
    ASSERT_NE(sheet, nullptr);
    uitest::Click(sheet->findChild<QCheckBox*>(QStringLiteral("ProxyLogIn")));
    uitest::Click(ButtonTagged(sheet, 1));
    EXPECT_EQ(site->proxy(), 4);
    PressEditorButton("ABEditDone");
    ASSERT_TRUE(WaitEditor(false));
    EXPECT_FALSE(site->Store()->HasChanges());
}

TEST_F(SiteEditorTest, TheAnonymousSheetSetsUserAndPassword) {
    NServerNode* site = EditNewSite(QStringLiteral("127.0.0.1"));
    uitest::Click(Part<QPushButton>("ABAnonymousBtn"));
    QDialog* sheet = SheetOnWindow(QStringLiteral("Anonymous"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLineEdit*>(QStringLiteral("AnonPassword"))->text(),
              NPrefs::Shared()->AnonPass());
    SetField(sheet, QStringLiteral("AnonPassword"), QStringLiteral("guest@example.org"));
    uitest::Click(ButtonTagged(sheet, 1));
    EXPECT_EQ(NPrefs::Shared()->AnonPass(), QStringLiteral("guest@example.org"));
    EXPECT_EQ(site->user(), QStringLiteral("anonymous"));
    EXPECT_EQ(Part<QLineEdit>("ABPassword")->text(), QStringLiteral("guest@example.org"));
    PressEditorButton("ABEditDone");
    ASSERT_TRUE(QTest::qWaitFor([&] { return NPasswordTransformer::IsReference(site->password()); }, 3000));
    EXPECT_EQ(vault.iSecrets.value(NPasswordTransformer::AccountOf(site->password())), "guest@example.org");
}

TEST_F(SiteEditorTest, SavedFoldersAndTheLocalFolderStayWithTheSite) {
    NServerNode* site = EditNewSite(QStringLiteral("127.0.0.1"));
    auto* tabs = Part<QTabWidget>("ABEditorTabs");
    ASSERT_NE(tabs, nullptr);
    auto clickTab = [&](int index) {
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier, tabs->tabBar()->tabRect(index).center());
    };

    // The saved folders: one added with the button, then removed with the other; each is kept at once.
    clickTab(2);
    ASSERT_EQ(tabs->currentIndex(), 2);
    uitest::Click(Part<QToolButton>("ABAddPath"));
    ASSERT_EQ(Book()->GetPathsOf(site).size(), 1);
    EXPECT_EQ(Book()->GetPathsOf(site).first()->name(), QStringLiteral("Folder"));
    EXPECT_FALSE(site->Store()->HasChanges());
    auto* paths = Part<NABTableView>("ABPaths");
    EXPECT_EQ(paths->SelectedRows(), QList<int>{0});
    uitest::Click(Part<QToolButton>("ABRemovePath"));
    EXPECT_TRUE(Book()->GetPathsOf(site).isEmpty());
    EXPECT_FALSE(site->Store()->HasChanges());

    // The local folder chosen in the folder chooser.
    clickTab(0);
    const QString folder = QDir(testutil::ScratchDir()).filePath(QStringLiteral("local-of-site"));
    ASSERT_TRUE(QDir().mkpath(folder));
    uitest::Click(Part<QToolButton>("ABLocalBtn"));
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->objectName() == QStringLiteral("ABLocalChooser"))
                    chooser = qobject_cast<QFileDialog*>(top);
            return chooser != nullptr;
        },
        3000));
    // The folder typed into the chooser's name field and taken with Return.
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(folder);
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Part<QLineEdit>("ABLocal")->text() == folder; }, 3000));
    PressEditorButton("ABEditDone");
    ASSERT_TRUE(WaitEditor(false));
    EXPECT_EQ(site->lfolder(), folder);
    EXPECT_FALSE(site->Store()->HasChanges());

    // A batch group's site has no local folder of its own and no saved folders.
    NGroupNode* batch = Book()->NewBatchWithName(QStringLiteral("Nightly"));
    AddSite(batch, QStringLiteral("Batched"));
    ClickGroup(QStringLiteral("Nightly"));
    ClickSite(QStringLiteral("Batched"));
    ASSERT_TRUE(OpenEditor());
    EXPECT_FALSE(Part<QLineEdit>("ABLocal")->isEnabled());
    EXPECT_FALSE(Part<QToolButton>("ABLocalBtn")->isEnabled());
    clickTab(2);
    EXPECT_EQ(tabs->currentIndex(), 0);
    PressEditorButton("ABEditCancel");
    ASSERT_TRUE(WaitEditor(false));
}

TEST_F(SiteEditorTest, AKeyThatIsGoneGivesWayToAnEmptyPassword) {
    NServerNode* site = AddSite(UserGroup(), QStringLiteral("Keyless"), QStringLiteral("127.0.0.1:22"), 1);
    // A key id the key store does not hold (the key was deleted since).
    qint64 gone = 1;
    while (!NSshKeys::NameForId(gone).isNull())
        ++gone;
    bool kept = false;
    site->SetPass(NSshKeyTransformer::SshKeyWithId(gone), [&](const NSecretVault::Result&) { kept = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept; }, 2000));
    ASSERT_TRUE(Book()->QuickSave().isEmpty());

    ASSERT_TRUE(OpenSiteManager());
    ClickGroup(UserGroup()->name());
    ClickSite(QStringLiteral("Keyless"));
    ASSERT_TRUE(OpenEditor());
    QTest::qWait(100);
    EXPECT_TRUE(Part<QLineEdit>("ABPassword")->isVisible());
    EXPECT_TRUE(Part<QLineEdit>("ABPassword")->text().isEmpty());
    EXPECT_FALSE(Part<QLineEdit>("ABSshKey")->isVisible());
    EXPECT_FALSE(Part<NButtonInCombo>("ABSshKeyBtn")->isChecked());
    PressEditorButton("ABEditDone");
    ASSERT_TRUE(WaitEditor(false));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray stored = vault.iSecrets.value(NPasswordTransformer::AccountOf(site->password()));
            return !NSshKeyTransformer::PasswordIsSshKey(QString::fromUtf8(stored));
        },
        3000));
}

TEST_F(SiteEditorTest, TheReachabilityIndicatorPingsTheHostAlone) {
    const struct {
        QString address;
        QString host;
    } rows[] = {
        {QStringLiteral("ftp://alex@files.example.net:2121/pub"), QStringLiteral("files.example.net")},
        {QStringLiteral("files.example.net/pub"), QStringLiteral("files.example.net")},
        {QStringLiteral("[::1]:2121"), QStringLiteral("::1")},
        {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1")},
        {QString(), QString()}};
    for (const auto& row : rows)
        EXPECT_EQ(NNewAddrBook::ReachabilityHost(row.address), row.host) << row.address.toStdString();

    EditNewSite(QStringLiteral("127.0.0.1"));
    auto* indicator = Part<QLabel>("ABConnStat");
    if (IcmpEcho::Available()) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !indicator->pixmap().isNull(); }, 5000));
        EXPECT_EQ(indicator->toolTip(), Localization::Text(QStringLiteral("AccSrvOK")));
    } else {
        // Refused by the system: the indicator stays empty.
        QTest::qWait(500);
        EXPECT_TRUE(indicator->pixmap().isNull());
        EXPECT_TRUE(indicator->toolTip().isEmpty());
    }
    // An empty address clears it at once.
    auto* address = Part<QLineEdit>("ABAddress");
    address->setFocus();
    address->selectAll();
    QTest::keyClick(address, Qt::Key_Delete);
    Book()->TestReachability(address);
    EXPECT_TRUE(indicator->pixmap().isNull());
}

} // namespace
