// The site manager's stores and records without a window: the special groups, the connection
// record of a site, passwords in the secret store and nowhere else, copies with secrets of their
// own, recent entries that follow their site, the quick connections of older versions.
#include "common/util/NPasswordTransformer.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/text/SecretScrambler.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "sites/store/NGroupNode.h"
#include "sites/store/NPathNode.h"
#include "sites/store/NServerNode.h"
#include "sites/store/NServerNode1.h"
#include "tests/interface/UiTestKit.h"
#include "tests/sites/SitesTestKit.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

using sitestest::FakeVault;
using sitestest::StoreBytes;

class SiteStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        sitestest::RemoveStores();
        UserDefaults::Standard().Remove(QStringLiteral("QuickConnectSites"));
        Reopen();
    }
    void TearDown() override { book.reset(); }

    void Reopen() {
        book.reset();
        book = std::make_unique<NNewAddrBook>();
        ASSERT_TRUE(book->Open());
    }

    NGroupNode* Group(int sortIndex) const {
        ObjectStore* store = sortIndex >= NGroupNode::kUserGroup ? book->ManagedObjectContext()
                                                                 : book->SpecManagedObjectContext();
        return book->GetEntryFromTable(QStringLiteral("Group"), sortIndex, store);
    }

    NServerNode* NewSite(NGroupNode* group, const QString& address) {
        auto* site = qobject_cast<NServerNode*>(group->Store()->Insert(QStringLiteral("Server")));
        site->SetParent(group);
        site->setAddress(address);
        return site;
    }

    // Sets the password and waits until the site refers to it.
    NSecretVault::Result SetPass(NServerNode* site, const QString& password) {
        std::optional<NSecretVault::Result> result;
        site->SetPass(password, [&](const NSecretVault::Result& r) { result = r; });
        EXPECT_TRUE(testutil::WaitFor([&] { return result.has_value(); }));
        return result.value_or(NSecretVault::Result{});
    }

    static QString Account(const NServerNode* site) {
        return NPasswordTransformer::AccountOf(site->password());
    }

    FakeVault vault;
    std::unique_ptr<NNewAddrBook> book;
};

TEST_F(SiteStoreTest, NewStoresGetTheSpecialGroupsAndOneGroupOfTheUser) {
    const struct {
        int index;
        QString name;
        bool special;
    } expected[] = {{20, QStringLiteral("Bonjour"), true},
                    {30, Localization::Text(QStringLiteral("RecentConn")), false},
                    {33, Localization::Text(QStringLiteral("MBtnQCon")), false},
                    {34, Localization::Text(QStringLiteral("LocalFavors")), true},
                    {35, QStringLiteral("-ynmr-sep-"), true}};
    const QList<NGroupNode*> specials = book->SpecialGroups();
    ASSERT_EQ(specials.size(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].index);
        EXPECT_EQ(specials[i]->sortIndex(), expected[i].index);
        EXPECT_EQ(specials[i]->name(), expected[i].name);
        EXPECT_EQ(specials[i]->isSpecialGroup(), expected[i].special);
        EXPECT_FALSE(specials[i]->isEditable());
        EXPECT_FALSE(specials[i]->canDelete());
    }
    ASSERT_EQ(book->Groups().size(), 1);
    NGroupNode* mine = book->Groups().first();
    EXPECT_EQ(mine->name(), Localization::Text(QStringLiteral("MyServers")));
    EXPECT_EQ(mine->sortIndex(), 40);
    EXPECT_TRUE(mine->isEditable());
    EXPECT_TRUE(mine->canDelete());
    EXPECT_TRUE(mine->childrenRemovable());

    // Opening again makes nothing twice; a lost SpecGroups comes back with its groups, and the
    // user's groups stay as they are (no second first group).
    NServerNode* site = NewSite(mine, QStringLiteral("ftp.example.org"));
    NewSite(Group(33), QStringLiteral("quick.example.org"));
    ASSERT_TRUE(book->QuickSave().isEmpty());
    const QUrl siteUri = site->URI();
    Reopen();
    EXPECT_EQ(book->SpecialGroups().size(), 5);
    EXPECT_EQ(book->Groups().size(), 1);
    book.reset();
    for (const QString& file : ObjectStore::FilesOf(NNewAddrBook::StorePath(QStringLiteral("SpecGroups"))))
        QFile::remove(file);
    Reopen();
    EXPECT_EQ(book->SpecialGroups().size(), 5);
    EXPECT_TRUE(book->GetServersFromGroup(Group(33)).isEmpty()) << "the quick connections went with the file";
    EXPECT_EQ(book->Groups().size(), 1);
    EXPECT_TRUE(book->GetEntryForObjectURL(siteUri));
}

TEST_F(SiteStoreTest, ANewSiteHasTheDefaultsAndItsConnectionRecordHoldsWhatTheSiteHolds) {
    NServerNode* site = NewSite(Group(40), QStringLiteral("ftp.example.org:2121"));
    EXPECT_EQ(site->protocol(), 0);
    EXPECT_TRUE(site->passive());
    EXPECT_FALSE(site->keepAlive());
    EXPECT_EQ(site->keepAliveVal(), 90);
    EXPECT_EQ(site->chmodVal(), 0755);
    EXPECT_EQ(site->osType(), 1);
    EXPECT_EQ(site->encoding(), CServerInfo::kDefaultEncoding);
    EXPECT_FALSE(site->proxySet());
    EXPECT_TRUE(site->date().isValid());

    // No name: the address stands for it, in the title, the record and a copy.
    EXPECT_EQ(site->name(), QStringLiteral("ftp.example.org:2121"));
    site->setRfolder(QStringLiteral("/pub"));
    site->setLfolder(QStringLiteral("/tmp"));
    site->setProxy(3);
    site->setUser(QStringLiteral("jürgen"));
    CServerInfo record = site->CServerInfo();
    EXPECT_EQ(record.iName.Value(), QStringLiteral("ftp.example.org:2121"));
    EXPECT_EQ(record.iShortName.Value(), QStringLiteral("ftp.example.org:2121"));
    EXPECT_STREQ(record.iAddr.CStr(), "ftp.example.org:2121");
    EXPECT_STREQ(record.iUser.CStr(), "j\xc3\xbcrgen") << "a user name beyond ASCII stays, as UTF-8";
    EXPECT_EQ(record.iRemote.Value(), QStringLiteral("/pub"));
    EXPECT_STREQ(record.iLocal.CStr(), "/tmp");
    EXPECT_TRUE(record.iLocalSet);
    EXPECT_EQ(record.iFire, 0) << "a method without the proxy switch sends none";
    EXPECT_EQ(NServerNode::URIOfABObject(record.GetABObject()), site->URI());
    EXPECT_EQ(site->AddressLine(), QStringLiteral("ftp.example.org:2121 -> /pub"));

    // An international host goes in its ASCII form; the address's port and path stay.
    const struct {
        const char* typed;
        const char* sent;
    } hosts[] = {{"bücher.example:21", "xn--bcher-kva.example:21"},
                 {"ftp://bücher.example/pub", "ftp://xn--bcher-kva.example/pub"},
                 {"[::1]:2121", "[::1]:2121"},
                 {"plain.example", "plain.example"}};
    for (const auto& host : hosts) {
        site->setAddress(QString::fromUtf8(host.typed));
        EXPECT_STREQ(site->CServerInfo().iAddr.CStr(), host.sent) << host.typed;
    }
    site->setProxySet(true);
    EXPECT_EQ(site->CServerInfo().iFire, 3);
}

TEST_F(SiteStoreTest, APasswordIsKeptInTheSecretStoreAndTheSiteHoldsOnlyItsReference) {
    NServerNode* site = NewSite(Group(40), QStringLiteral("ftp.example.org"));
    ASSERT_TRUE(SetPass(site, QStringLiteral("pässwörd")).Ok());
    const QString account = Account(site);
    ASSERT_FALSE(account.isEmpty());
    EXPECT_EQ(vault.iSecrets.value(account), QByteArray("pässwörd")) << "kept as UTF-8";
    ASSERT_TRUE(book->QuickSave().isEmpty());

    // The record carries the reference; the client reads the secret on its worker.
    const CServerInfo record = site->CServerInfo();
    EXPECT_TRUE(CFtpClient::IsSecretReference(record.iPass));
    EXPECT_EQ(QByteArray(record.iPass.CStr() + 1), account.toLatin1());

    QString read;
    bool told = false;
    site->Password([&](const QString& text, const NSecretVault::Result&) {
        read = text;
        told = true;
    });
    ASSERT_TRUE(testutil::WaitFor([&] { return told; }));
    EXPECT_EQ(read, QStringLiteral("pässwörd"));

    // Line breaks and zero characters are refused, and a secret store that refuses the write
    // leaves the password as it was.
    for (const QString& bad : {QStringLiteral("a\nb"), QStringLiteral("a\rb"), QString(QChar(0))}) {
        EXPECT_EQ(SetPass(site, bad).status, NSecretVault::Status::Failed);
        EXPECT_EQ(Account(site), account);
    }
    EXPECT_FALSE(site->setUser(QStringLiteral("joe\r\nPASS x")));
    vault.fail = true;
    EXPECT_EQ(SetPass(site, QStringLiteral("other")).status, NSecretVault::Status::Unavailable);
    EXPECT_EQ(Account(site), account);
    vault.fail = false;

    // A new password replaces the secret; the old one goes from the secret store once saved.
    ASSERT_TRUE(SetPass(site, QStringLiteral("newer")).Ok());
    ASSERT_TRUE(book->QuickSave().isEmpty());
    EXPECT_TRUE(testutil::WaitFor([&] { return !vault.iSecrets.contains(account); }));
    EXPECT_EQ(vault.iSecrets.value(Account(site)), QByteArray("newer"));

    book.reset();
    for (const char* password : {"pässwörd", "newer"}) {
        const QByteArray text(password);
        XString scrambled(password);
        ScrambleSecret(scrambled);
        for (const char* store : {"CloudBookmarks", "SpecGroups"}) {
            const QByteArray bytes = StoreBytes(QString::fromLatin1(store));
            EXPECT_FALSE(bytes.contains(text)) << store;
            EXPECT_FALSE(bytes.contains(QByteArray(scrambled.CStr()))) << store;
        }
    }
}

TEST_F(SiteStoreTest, ACopyGetsItsOwnSecretAndOutlivesItsOriginal) {
    NServerNode* site = NewSite(Group(40), QStringLiteral("ftp.example.org"));
    site->setName(QString());
    ASSERT_TRUE(SetPass(site, QStringLiteral("shared")).Ok());
    ASSERT_TRUE(book->AddPath(QStringLiteral("/pub"), QStringLiteral("pub"), QStringLiteral("D"), site));
    NGroupNode* other = book->NewGroupWithName(QStringLiteral("Other"));
    NServerNode* copy = site->InsertCopyWithParent(other);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->StoredName(), QStringLiteral("ftp.example.org")) << "a copy is named by its address";
    ASSERT_EQ(copy->Paths().size(), 1);
    EXPECT_EQ(copy->Paths().first()->path(), QStringLiteral("/pub"));
    // Until the secret store has copied it, the copy uses the original's secret.
    ASSERT_TRUE(testutil::WaitFor([&] { return Account(copy) != Account(site); }));
    EXPECT_EQ(vault.iSecrets.value(Account(copy)), QByteArray("shared"));
    ASSERT_TRUE(book->QuickSave().isEmpty());

    const QString copyAccount = Account(copy);
    const QString originalAccount = Account(site);
    site->Store()->Delete(site);
    ASSERT_TRUE(book->QuickSave().isEmpty());
    ASSERT_TRUE(testutil::WaitFor([&] { return !vault.iSecrets.contains(originalAccount); }));
    EXPECT_EQ(vault.iSecrets.value(copyAccount), QByteArray("shared"));

    // Two records that share a reference (a copy the secret store has not split yet): removing one
    // leaves the secret to the other.
    NServerNode* twin = NewSite(other, QStringLiteral("twin.example.org"));
    twin->SetValue(QStringLiteral("password"), copy->password());
    ASSERT_TRUE(book->QuickSave().isEmpty());
    copy->Store()->Delete(copy);
    ASSERT_TRUE(book->QuickSave().isEmpty());
    QTest::qWait(50);
    EXPECT_EQ(vault.iSecrets.value(copyAccount), QByteArray("shared"));
    twin->Store()->Delete(twin);
    ASSERT_TRUE(book->QuickSave().isEmpty());
    EXPECT_TRUE(testutil::WaitFor([&] { return !vault.iSecrets.contains(copyAccount); }));
}

TEST_F(SiteStoreTest, ARecentEntryFollowsTheSiteItWasCopiedFrom) {
    NServerNode* site = NewSite(Group(40), QStringLiteral("ftp.example.org"));
    site->setName(QStringLiteral("Work"));
    site->setUser(QStringLiteral("joe"));
    ASSERT_TRUE(SetPass(site, QStringLiteral("first")).Ok());
    ASSERT_TRUE(book->QuickSave().isEmpty());
    const QUrl uri = site->URI();

    book->StoreRecentConnection(site->CServerInfo());
    NGroupNode* recent = Group(30);
    ASSERT_EQ(book->GetServersFromGroup(recent).size(), 1);
    NServerNode* entry = book->GetServersFromGroup(recent).first();
    EXPECT_EQ(entry->original(), uri);
    const QDateTime first = entry->date();
    QTest::qWait(20);
    book->StoreRecentConnection(site->CServerInfo());
    book->StoreRecentConnection(entry->URI());
    ASSERT_EQ(book->GetServersFromGroup(recent).size(), 1) << "connecting again refreshes the one entry";
    EXPECT_GT(entry->date(), first);
    EXPECT_EQ(book->GetOryginalOf(entry), site);

    // A changed password and folder reach the recent entry's connections.
    ASSERT_TRUE(SetPass(site, QStringLiteral("second")).Ok());
    site->setRfolder(QStringLiteral("/new"));
    ASSERT_TRUE(book->QuickSave().isEmpty());
    CServerInfo record = book->CServerInfoOfOryginal(entry);
    EXPECT_EQ(record.iRemote.Value(), QStringLiteral("/new"));
    EXPECT_EQ(QByteArray(record.iPass.CStr() + 1), Account(site).toLatin1());
    EXPECT_EQ(NServerNode::URIOfABObject(record.GetABObject()), uri);

    // Across a restart the entry still finds it.
    Reopen();
    entry = book->GetServersFromGroup(Group(30)).first();
    EXPECT_EQ(book->GetOryginalOf(entry)->URI(), uri);

    // Without its site the entry connects with what it copied.
    auto* original = qobject_cast<NServerNode*>(book->GetEntryForObjectURL(uri));
    original->Store()->Delete(original);
    ASSERT_TRUE(book->QuickSave().isEmpty());
    EXPECT_EQ(book->GetOryginalOf(entry), nullptr);
    record = book->CServerInfoOfOryginal(entry);
    EXPECT_EQ(record.iName.Value(), QStringLiteral("Work"));
    EXPECT_TRUE(CFtpClient::IsSecretReference(record.iPass));
    EXPECT_EQ(NServerNode::URIOfABObject(record.GetABObject()), entry->URI());

    // A recent entry of a quick connection whose name changed finds it by address and user.
    NServerNode* quick = NewSite(Group(33), QStringLiteral("quick.example.org"));
    quick->setUser(QStringLiteral("ann"));
    book->StoreRecentConnection(quick->CServerInfo());
    NServerNode* quickEntry = book->GetServer(quick, Group(30));
    ASSERT_TRUE(quickEntry);
    quickEntry->setOriginal(QUrl());
    quick->setName(QStringLiteral("renamed"));
    EXPECT_EQ(book->GetOryginalOf(quickEntry), quick);
}

TEST_F(SiteStoreTest, ScrambledPasswordsOfAnImportedStoreMoveToTheSecretStore) {
    XString scrambled("legacy-secret");
    ScrambleSecret(scrambled);
    // The stored form: the scrambler's marker, the raw scrambled bytes, a zero byte.
    QByteArray raw = QByteArray::fromBase64(QByteArray(scrambled.CStr() + 1));
    const QByteArray stored = QByteArray(1, scrambled.CStr()[0]) + raw + '\0';
    ASSERT_EQ(NPasswordTransformer::DecodedLegacyPassword(stored).value_or(QByteArray()),
              QByteArray("legacy-secret"));
    NServerNode* site = NewSite(Group(40), QStringLiteral("old.example.org"));
    site->SetValue(QStringLiteral("password"), stored);
    site->SetValue(QStringLiteral("proxyVal"), stored);
    ASSERT_TRUE(book->QuickSave().isEmpty());
    // Until it has moved, the record reads the old form.
    EXPECT_STREQ(site->CServerInfo().iPass.CStr(), "legacy-secret");
    const QUrl uri = site->URI();
    Reopen();
    site = qobject_cast<NServerNode*>(book->GetEntryForObjectURL(uri));
    ASSERT_TRUE(testutil::WaitFor([&] {
        return NPasswordTransformer::IsReference(site->password()) &&
               NPasswordTransformer::IsReference(site->proxyVal());
    }));
    EXPECT_FALSE(site->Store()->HasChanges());
    EXPECT_EQ(vault.iSecrets.value(Account(site)), QByteArray("legacy-secret"));
    book.reset();
    for (const char* store : {"CloudBookmarks", "SpecGroups"}) {
        const QByteArray bytes = StoreBytes(QString::fromLatin1(store));
        EXPECT_FALSE(bytes.contains(raw)) << store;
        EXPECT_FALSE(bytes.contains("legacy-secret")) << store;
    }
}

TEST_F(SiteStoreTest, QuickConnectionsOfOlderVersionsMoveOnceIntoTheirGroup) {
    book.reset();
    sitestest::RemoveStores();
    QVariantList old;
    for (int i = 0; i < 3; ++i)
        old << QVariantMap{{QStringLiteral("name"), QStringLiteral("site %1").arg(i)},
                           {QStringLiteral("address"), QStringLiteral("host%1.example.org").arg(i)},
                           {QStringLiteral("protocol"), i == 2 ? 2 : 0},
                           {QStringLiteral("user"), QStringLiteral("joe")},
                           {QStringLiteral("rfolder"), QStringLiteral("/pub")},
                           {QStringLiteral("passive"), i != 1},
                           {QStringLiteral("osType"), i == 2 ? 10 : 1},
                           {QStringLiteral("trustedCert"), i == 2 ? QStringLiteral("AB:CD") : QString()},
                           {QStringLiteral("date"), QDateTime::currentDateTimeUtc().addDays(i - 10)}};
    old << QVariantMap{{QStringLiteral("name"), QStringLiteral("no address")}};
    UserDefaults::Standard().SetValue(QStringLiteral("QuickConnectSites"), old);
    Reopen();
    EXPECT_FALSE(UserDefaults::Standard().HasStoredValue(QStringLiteral("QuickConnectSites")));
    const QList<NNewAddrBook::QuickSite> sites = book->QuickConnections();
    ASSERT_EQ(sites.size(), 3);
    EXPECT_STREQ(sites[0].record.iAddr.CStr(), "host0.example.org") << "oldest first";
    EXPECT_FALSE(sites[1].record.iPassive);
    EXPECT_EQ(sites[2].record.iProtocol, 2);
    EXPECT_EQ(sites[2].record.iOSType, 10);
    EXPECT_STREQ(sites[2].record.iTrustedCert.CStr(), "AB:CD");
    EXPECT_TRUE(sites[2].record.GetABObject());
    Reopen();
    EXPECT_EQ(book->QuickConnections().size(), 3) << "taken over once";

    // A certificate trusted later is kept by the stored site.
    CServerInfo record = sites[0].record;
    record.iTrustedCert = XString("12:34");
    book->RememberTrustedCertificate(record);
    Reopen();
    EXPECT_STREQ(book->QuickConnections()[0].record.iTrustedCert.CStr(), "12:34");

    // At most twenty are kept, the oldest go; a typed password goes to the secret store.
    for (int i = 0; i < 25; ++i) {
        CServerInfo typed;
        typed.iAddr = XString(QStringLiteral("new%1.example.org").arg(i).toUtf8().constData());
        typed.iPass = XString("typed");
        book->StoreQuickConnection(typed);
    }
    ASSERT_TRUE(testutil::WaitFor([&] {
        const auto all = book->QuickConnections();
        return all.size() == NNewAddrBook::kMaxQuickSites &&
               CFtpClient::IsSecretReference(all.last().record.iPass);
    }));
    EXPECT_STREQ(book->QuickConnections().last().record.iAddr.CStr(), "new24.example.org");
    EXPECT_FALSE(StoreBytes(QStringLiteral("SpecGroups")).contains("typed"));
}

// Older versions kept a password typed into the address in it: taken over, the address keeps the
// user alone and the password goes to the secret store, as a typed one does.
TEST_F(SiteStoreTest, APasswordInTheAddressOfAnOldQuickConnectionMovesToTheSecretStore) {
    struct Case {
        QString address;
        const char* kept;    // the address the site keeps
        QByteArray password; // what the secret store gets; empty: no password at all
    };
    const Case cases[] = {
        {QStringLiteral("ftp://joe:old-secret@host.example.org/pub"), "ftp://joe@host.example.org/pub",
         "old-secret"},
        {QStringLiteral("sftp://ann:p%40ss@10.0.0.2:2222"), "sftp://ann@10.0.0.2:2222", "p@ss"},
        {QStringLiteral("bob@plain.example.org"), "bob@plain.example.org", ""},
    };
    book.reset();
    sitestest::RemoveStores();
    QVariantList old;
    // Named by its address, as a connection without a name of its own was.
    for (const Case& c : cases)
        old << QVariantMap{
            {QStringLiteral("name"), c.address},
            {QStringLiteral("address"), c.address},
            {QStringLiteral("date"), QDateTime::currentDateTimeUtc().addDays(-10 + old.size())}};
    UserDefaults::Standard().SetValue(QStringLiteral("QuickConnectSites"), old);
    Reopen();
    EXPECT_FALSE(UserDefaults::Standard().HasStoredValue(QStringLiteral("QuickConnectSites")));
    ASSERT_TRUE(testutil::WaitFor([&] {
        const auto sites = book->QuickConnections();
        return sites.size() == 3 && CFtpClient::IsSecretReference(sites[0].record.iPass) &&
               CFtpClient::IsSecretReference(sites[1].record.iPass);
    }));
    const QList<NNewAddrBook::QuickSite> sites = book->QuickConnections();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].kept);
        EXPECT_STREQ(sites[i].record.iAddr.CStr(), cases[i].kept);
        EXPECT_EQ(sites[i].record.iName.Value(), QString::fromUtf8(cases[i].kept));
        if (cases[i].password.isEmpty()) {
            EXPECT_TRUE(sites[i].record.iPass.IsEmpty());
            continue;
        }
        const auto* site = qobject_cast<NServerNode*>(
            book->GetEntryForObjectURL(NServerNode::URIOfABObject(sites[i].record.GetABObject())));
        ASSERT_TRUE(site);
        EXPECT_EQ(vault.iSecrets.value(Account(site)), cases[i].password);
    }
    book.reset();
    const QByteArray bytes = StoreBytes(QStringLiteral("SpecGroups"));
    EXPECT_FALSE(bytes.contains("old-secret"));
    EXPECT_FALSE(bytes.contains("p%40ss"));
}

TEST_F(SiteStoreTest, EditingASiteRetiresItsPooledConnections) {
    struct Update {
        QString key;
        bool windows;
    };
    QList<Update> updates;
    book->SetUpdateHook([&](const CServerInfo& site, const QVariant&, const QString& key, bool windows) {
        EXPECT_STREQ(site.iAddr.CStr(), "ftp.example.org");
        updates << Update{key, windows};
    });
    NServerNode* site = NewSite(Group(40), QStringLiteral("ftp.example.org"));
    updates.clear();
    site->setPassive(false);
    site->setChmod(true);
    site->setRfolder(QStringLiteral("/elsewhere"));
    site->setProtC(true);
    site->setHttp(QStringLiteral("http://example.org"));
    ASSERT_TRUE(SetPass(site, QStringLiteral("x")).Ok());
    QStringList keys;
    for (const Update& u : updates)
        keys << u.key + (u.windows ? QStringLiteral("+windows") : QString());
    EXPECT_EQ(keys, (QStringList{QStringLiteral("passive+windows"), QStringLiteral("chmod"),
                                 QStringLiteral("protC"), QStringLiteral("password+windows")}));
}

// A store written by a newer version is refused with a message that says so, and left as it is:
// the user quits, or goes on without those sites.
TEST_F(SiteStoreTest, AStoreOfANewerVersionIsRefusedAndLeftAsItIs) {
    book.reset();
    sitestest::RemoveStores();
    const QString path = NNewAddrBook::StorePath(QStringLiteral("CloudBookmarks"));
    {
        ObjectStore newer(std::make_shared<ObjectModel>(QStringLiteral("AddressBook"), 99));
        ASSERT_TRUE(newer.Open(path).Ok());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    for (const char* button : {"BtnQuit", "BtnContinue"}) {
        SCOPED_TRACE(button);
        sitestest::StoreAlertAnswer answer(Localization::Text(QString::fromLatin1(button)));
        int quits = 0;
        book = std::make_unique<NNewAddrBook>();
        book->SetQuitHandler([&] { ++quits; });
        const bool opened = book->Open();
        QTest::qWait(20);
        EXPECT_TRUE(answer.Text().contains(QStringLiteral("newer"))) << answer.Text().toStdString();
        if (QLatin1String(button) == QLatin1String("BtnQuit")) {
            EXPECT_FALSE(opened);
            EXPECT_EQ(quits, 1);
        } else {
            EXPECT_TRUE(opened);
            EXPECT_EQ(quits, 0);
            EXPECT_EQ(book->ManagedObjectContext(), nullptr);
            EXPECT_TRUE(book->SpecManagedObjectContext());
            EXPECT_TRUE(book->Groups().isEmpty());
        }
        book.reset();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        file.close();
        EXPECT_TRUE(
            QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("*.damaged-*")}).isEmpty());
    }
}

TEST(SiteRecord, APlainRecordComparesByNameAndBecomesAStoredSiteWithoutChildren) {
    NServerNode1 a, b;
    a.setName(QStringLiteral("host"));
    a.setAddress(QStringLiteral("10.0.0.1"));
    b.setName(QStringLiteral("host"));
    b.setAddress(QStringLiteral("10.0.0.2"));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(qHash(a), qHash(b));
    QSet<NServerNode1> set{a, b};
    EXPECT_EQ(set.size(), 1);
    a.setProtocol(1);
    const NServerNode1 back = NServerNode1::FromMap(a.ToMap());
    EXPECT_EQ(back.address(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(back.protocol(), 1);
    EXPECT_EQ(a.ToMap().keys().size(), 3);
    EXPECT_TRUE(a.CServerInfo().GetABObject() == nullptr);
}

} // namespace
