// Start-up: the services in their order, the first window, the window restored at the next start,
// settings of older versions brought up to date, the data folders, signals and the file limit.
#include "common/base/NAppHelp.h"
#include "common/base/NServiceLog.h"
#include "engine/pool/NClient.h"
#include "engine/records/CServerInfo.h"
#include "panes/PaneSeam.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "tests/app/AppTestKit.h"
#include "window/chrome/NDragSwitchButton.h"
#include "window/chrome/NMainSplitView.h"
#include "window/chrome/NTabs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <csignal>
#include <sqlite3.h>
#include <sys/resource.h>

namespace {

// The one process-wide settings object, shared with the code under test. What a test stores here
// is still there for the next test in the same process, so tests that depend on absent keys must
// remove them first.
UserDefaults& Defaults() {
    return UserDefaults::Standard();
}

} // namespace

TEST_F(AppTest, StartCreatesTheGlobalServicesInOrderAndOpensTheBrowserWindow) {
    // The log belongs to the process, so it is emptied just before the start; otherwise names from
    // an earlier start could precede this one's. The comparison below is of the whole list, so a
    // missing, extra or reordered service fails it.
    NServiceLog::Clear();
    StartApp();
    EXPECT_EQ(NServiceLog::Names(),
              (QStringList{"NPrefs", "TextConverters", "NExtEditor", "NSideBar", "NStatusIcon", "NMTM",
                           "NObservedFolders", "DBOfflineBrowser", "NClientManager", "NSshKeys",
                           "NNewAddrBook", "NNewHistoryLog", "NQLPreviewMRLU"}));
    WndController* window = FrontWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->LTab()->Count(), 1);
    EXPECT_EQ(window->RTab()->Count(), 1);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Morlu FTP (1)"));
    // A first start: the right side of window 1 shows the computer, the left the home folder.
    EXPECT_EQ(PaneSeam::CurrentPath(window->Document()->RightBrowser()), QString());
    EXPECT_EQ(PaneSeam::CurrentPath(window->Document()->LeftBrowser()), QDir::homePath());
    // The version is stored as text and not as a number. The path checked next is the argv[0] that
    // StartApp() passes to InitializeMain(), not the path of the test binary.
    EXPECT_EQ(Defaults().String("Version"), QStringLiteral("60200"));
    EXPECT_EQ(Defaults().String("LastStartPath"), QStringLiteral("/usr/bin/morlu-ftp"));
}

TEST_F(AppTest, ThePoolMakesTheClientOfEachRemoteProtocolAndServesItsSiteAgain) {
    StartApp();
    // Pairs a stored protocol number with the client type expected for it. Two numbers may share a
    // type: 4 and 10 both give kClientWebDav, so the five rows cover four client types.
    const struct {
        int protocol;
        int type;
    } cases[] = {{0, kClientFtp}, {1, kClientSftp}, {4, kClientWebDav}, {10, kClientWebDav}, {11, kClientS3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        CServerInfo site;
        site.iProtocol = static_cast<int16_t>(c.protocol);
        site.iAddr = XString("http://127.0.0.1:9000");
        site.iUser = XString("key");
        NClient client;
        // Fatal, because iFtp() is dereferenced just below. The client is built anew in each
        // round, so no row can pass on the type left by the row before.
        ASSERT_TRUE(client.InitWithServerInfo(site));
        ASSERT_NE(client.iFtp(), nullptr);
        EXPECT_EQ(client.iFtp()->GetClientType(), c.type);
        EXPECT_TRUE(client.UsesServer(site));
        // Another account on the same server is another connection.
        CServerInfo other = site;
        // The copy differs from the site in its user alone, so a false answer from UsesServer()
        // must come from comparing the account. Address and protocol still match.
        other.iUser = XString("other key");
        EXPECT_FALSE(client.UsesServer(other));
    }
}

TEST_F(AppTest, QuitAndStartAgainRestoresFrameSplitDrawersAndTabs) {
    StartApp();
    WndController* window = FrontWindow();
    ASSERT_NE(window, nullptr);
    // Everything up to the quit gives the window a state that differs from a first start: its
    // size, two open drawers, a moved divider and two more left tabs. A restart that ignored the
    // stored state would then show up below.
    window->resize(1180, 720);
    testutil::ProcessEventsFor(std::chrono::milliseconds(50));
    window->ToggleDrawer(WndController::kPreviewDrawer);
    window->ToggleDrawer(WndController::kTransferDrawer);
    window->SetDividerPosition(430);
    // Lives until the end of the test, so the folder still exists when the second start reopens
    // the tab that shows it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The left side began with one tab, so this one gets index 1 and the next one index 2.
    // Pressing index 1 afterwards selects the middle tab, which a restart falling back to the
    // first or last tab would miss.
    ASSERT_NE(window->LTab()->AddTab(QStringLiteral("x"), true, folder.path()), nullptr);
    window->LTab()->AddTab(QStringLiteral("y"), true, QDir::homePath());
    window->LTab()->TabPressed(window->LTab()->TabButtonAtIndex(1));
    testutil::ProcessEventsFor(std::chrono::milliseconds(50));
    // Size and divider are read back after the events have run, and these values are compared
    // later instead of 1180 by 720 and 430. Layout may have adjusted what was asked for.
    const QSize size = window->size();
    const int divider = window->DividerPosition();
    // Ends the first run completely, including the delegate. The window pointer belongs to that
    // run and has to be fetched again after the next StartApp().
    QuitApp();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(Defaults().Integer("OpenedWindows"), 1);

    StartApp();
    window = FrontWindow();
    ASSERT_NE(window, nullptr);
    testutil::ProcessEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(window->size(), size);
    // The drawer state is a bit set: both flags joined by "or" must be equal to it, so a further
    // open drawer would fail as well as a missing one.
    EXPECT_EQ(window->iWndDrawerState(), WndController::kPreviewDrawer | WndController::kTransferDrawer);
    EXPECT_EQ(window->DividerPosition(), divider);
    ASSERT_EQ(window->LTab()->Count(), 3);
    EXPECT_EQ(window->LTab()->SelectedTabIndex(), 1);
    // The tab was added with the title "x", but after the restart it is expected to carry the last
    // component of its folder's path.
    EXPECT_EQ(window->LTab()->TitleAt(1), QFileInfo(folder.path()).fileName());
    EXPECT_EQ(PaneSeam::CurrentPath(window->Document()->LeftBrowser()), folder.path());
    ASSERT_EQ(window->RTab()->Count(), 1);
    EXPECT_EQ(PaneSeam::CurrentPath(window->Document()->RightBrowser()), QString());
}

TEST_F(AppTest, AStartWithSettingsOfAnOlderVersionMigratesThem) {
    // The settings file of an older version, as it stands on disk before the start.
    QVariantMap old{
        {"Version", QStringLiteral("33000")},
        {"mtmGroupSize", 100},
        {"geoCache", QVariantMap{{"1.2.3.4", "XX"}}},
        {"Prefs", QVariantMap{{"DownAsTxt", QStringLiteral("foo.abc, txt;xyz")}}},
        {"TMBrowser", QVariantMap{{"XCol0Id", "a"}, {"XCol1Id", "b"}, {"XCol2Id", "a"}, {"XCol8Id", "i"}}}};
    const PropertyList::WriteResult written = PropertyList::Write(old, PropertyList::Format::Xml);
    // The settings folder may not exist yet at this point, and QFile::open() does not create
    // parent folders.
    QDir().mkpath(QFileInfo(UserDefaults::StandardFilePath()).path());
    QFile file(UserDefaults::StandardFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(written.bytes);
    file.close();
    // Brings the file just written into the shared settings object before the application starts,
    // and proves that it can be parsed.
    ASSERT_TRUE(Defaults().Load());

    StartApp();
    EXPECT_EQ(Defaults().Integer("PrevVersion"), 33000);
    EXPECT_EQ(Defaults().String("Version"), QStringLiteral("60200"));
    EXPECT_EQ(Defaults().Integer("mtmGroupSize"), 1);
    EXPECT_FALSE(Defaults().HasStoredValue("geoCache"));
    // Traces "foo.abc, txt;xyz": both comma and semicolon separate entries, "foo.abc" is reduced
    // to "abc", and "txt" is not appended because the list already has it. The tail is therefore
    // "abc, xyz", and "txt," occurs once.
    const QString list = Defaults().Dictionary("Prefs").value("DownAsTxt34").toString();
    EXPECT_TRUE(list.endsWith(QStringLiteral("webapp, abc, xyz"))) << list.toStdString();
    EXPECT_EQ(list.count(QStringLiteral("txt,")), 1);
    // The column layout with a repeated column is set aside, not lost.
    EXPECT_FALSE(Defaults().HasStoredValue("TMBrowser"));
    EXPECT_EQ(Defaults().Dictionary("TMBrowser.set-aside").value("XCol2Id").toString(), QStringLiteral("a"));
    ASSERT_NE(FrontWindow(), nullptr);
}

TEST_F(AppTest, AProxyPasswordTheSecretStoreCannotTakeIsToldToTheUser) {
    const QVariantMap old{{"Prefs", QVariantMap{{"PxHost", QStringLiteral("proxy.example")},
                                                {"PxPass", QStringLiteral("proxypw")}}}};
    QDir().mkpath(QFileInfo(UserDefaults::StandardFilePath()).path());
    QFile file(UserDefaults::StandardFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(PropertyList::Write(old, PropertyList::Format::Xml).bytes);
    file.close();
    ASSERT_TRUE(Defaults().Load());
    // No session bus: the secret store answers that it cannot keep anything.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Must be set before StartApp(), so that the start already meets an address where no bus
    // listens.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morlu-test-bus");

    StartApp();
    QMessageBox* notice = nullptr;
    // The notice appears some time after the start, so events are run and the top-level widgets
    // searched again until it is visible or ten seconds have passed. It is recognised by its
    // object name, which does not depend on the wording or language.
    EXPECT_TRUE(testutil::WaitFor(
        [&] {
            testutil::ProcessEventsFor(std::chrono::milliseconds(20));
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == QStringLiteral("SecretNotice") && widget->isVisible())
                    notice = qobject_cast<QMessageBox*>(widget);
            return notice != nullptr;
        },
        std::chrono::seconds(10)));
    // The environment is put back before the fatal check below, so a missing notice does not leave
    // later tests with the dead address. A null value means the variable was not set at all, and
    // it is then removed instead of being set to an empty string.
    if (bus.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->text().isEmpty());
    // The notice has to tell of the problem without showing the password itself, in the main text
    // or in the additional one.
    EXPECT_FALSE(notice->text().contains(QStringLiteral("proxypw")));
    EXPECT_FALSE(notice->informativeText().contains(QStringLiteral("proxypw")));
    notice->close();
}

// Which migrations run for a stored version.
TEST(Migrations, RunByTheStoredVersion) {
    // One stored version with the migrations expected for it; prev is the number that must end up
    // in PrevVersion. An invalid QVariant stands for settings without a version.
    struct Case {
        QVariant version;
        bool converts, fixesGroupSize, dropsGeoCache;
        qint64 prev;
    };
    // The rows lie on both sides of each limit: the list is converted at 33000 but not at 40000,
    // the group size is corrected at 40000 but not at 50000, and geoCache is dropped at 50000 but
    // kept at 60120. Version 999 behaves like a missing version except that its number is
    // recorded.
    const Case cases[] = {{QVariant(), false, false, true, 0},
                          {QStringLiteral("33000"), true, true, true, 33000},
                          {QStringLiteral("40000"), false, true, true, 40000},
                          {QStringLiteral("50000"), false, false, true, 50000},
                          {QStringLiteral("60120"), false, false, false, 60120},
                          {QStringLiteral("999"), false, false, true, 999}};
    for (const Case& c : cases) {
        UserDefaults& d = Defaults();
        // Results of the previous row, such as DownAsTxt34 or PrevVersion, would otherwise satisfy
        // or spoil this one. keys() returns a list of its own, so removing entries during the loop
        // does not disturb it.
        for (const QString& key : d.StoredValues().keys())
            d.Remove(key);
        if (c.version.isValid()) d.SetValue("Version", c.version);
        // Zero is a value the correction turns into 1, so the result tells whether it ran: 1 if it
        // did, 0 if not.
        d.SetValue("mtmGroupSize", 0);
        d.SetValue("geoCache", 1);
        d.SetValue("Prefs", QVariantMap{{"DownAsTxt", "zzz"}});
        NInitializer::MigrateSettings();
        const std::string label = c.version.toString().toStdString();
        EXPECT_EQ(d.Integer("PrevVersion"), c.prev) << label;
        EXPECT_EQ(d.Dictionary("Prefs").contains("DownAsTxt34"), c.converts) << label;
        EXPECT_EQ(d.Integer("mtmGroupSize"), c.fixesGroupSize ? 1 : 0) << label;
        EXPECT_EQ(!d.HasStoredValue("geoCache"), c.dropsGeoCache) << label;
    }
    // A group size that is no number is left alone; 5 stays 5.
    Defaults().SetValue("Version", "30000");
    // Text must survive as it is. Converting it to a number would give 0, which the correction
    // would then replace by 1.
    Defaults().SetValue("mtmGroupSize", "big");
    NInitializer::MigrateSettings();
    EXPECT_EQ(Defaults().String("mtmGroupSize"), QStringLiteral("big"));
    Defaults().SetValue("mtmGroupSize", 5);
    NInitializer::MigrateSettings();
    EXPECT_EQ(Defaults().Integer("mtmGroupSize"), 5);
}

TEST(Migrations, TransferColumnsAreKeptOnlyWhenWhole) {
    QVariantMap whole;
    // A whole layout has the nine keys XCol0Id to XCol8Id, here with distinct values. Taking away
    // the last one leaves eight, which is enough for the layout to be moved to the set-aside key
    // with its contents unchanged.
    for (int i = 0; i <= 8; ++i)
        whole[QStringLiteral("XCol%1Id").arg(i)] = i;
    Defaults().SetValue("TMBrowser", whole);
    NInitializer::CheckTransferColumns();
    EXPECT_TRUE(Defaults().HasStoredValue("TMBrowser"));
    whole.remove("XCol8Id");
    Defaults().SetValue("TMBrowser", whole);
    NInitializer::CheckTransferColumns();
    EXPECT_FALSE(Defaults().HasStoredValue("TMBrowser"));
    EXPECT_EQ(Defaults().Dictionary("TMBrowser.set-aside"), whole);
}

namespace {

// Writes a small SQLite store with one ZGROUP row per sort index. It returns void because the
// ASSERT macros of GoogleTest need that; a failure ends this helper but not the test that called
// it.
void MakeOldStore(const QString& path, const QList<int>& sortIndexes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE ZGROUP (Z_PK INTEGER PRIMARY KEY, ZSORTINDEX INTEGER, ZNAME TEXT)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (int index : sortIndexes) {
        // One arg() call replaces both places marked %1, so index 5 gives the values (5, 'g5').
        const QByteArray sql =
            QStringLiteral("INSERT INTO ZGROUP (ZSORTINDEX, ZNAME) VALUES (%1, 'g%1')").arg(index).toUtf8();
        ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(db);
}

QList<int> SortIndexes(const QString& path) {
    QList<int> found;
    sqlite3* db = nullptr;
    // Opened read-only so that a missing store is not created by looking at it. A store that
    // cannot be opened gives an empty list, the same as one without rows.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return {};
    // SQLite calls the function once per row and passes &found as its first argument; a lambda
    // without captures is needed to convert to the C callback type. Returning 0 asks for the next
    // row.
    sqlite3_exec(
        db, "SELECT ZSORTINDEX FROM ZGROUP ORDER BY ZSORTINDEX",
        [](void* out, int, char** values, char**) {
            static_cast<QList<int>*>(out)->append(atoi(values[0]));
            return 0;
        },
        &found, nullptr);
    sqlite3_close(db);
    return found;
}

} // namespace

TEST(DataFolder, AnOlderFolderIsCopiedAndItsSiteStoreSplit) {
    const QString support = NAppHelp::ApplicationSupportFolder();
    // The copy is made just when the current folder does not exist, so anything left by earlier
    // tests has to go first.
    QDir(support).removeRecursively();
    const QString older = QFileInfo(support).dir().filePath("Morlu FTP");
    QDir().mkpath(older + "/sub");
    QFile note(older + "/sub/note.txt");
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("kept");
    note.close();
    // The indexes are chosen to show the split: 40 and 55 go to CloudBookmarks, 5 and 20 to
    // SpecGroups, and 10 to neither of them.
    MakeOldStore(older + "/Bookmarks", {5, 10, 20, 40, 55});

    NInitializer::CopyOlderDataFolder();
    EXPECT_TRUE(QFileInfo(support + "/sub/note.txt").isFile());
    EXPECT_EQ(SortIndexes(support + "/CloudBookmarks"), (QList<int>{40, 55}));
    EXPECT_EQ(SortIndexes(support + "/SpecGroups"), (QList<int>{5, 20}));
    EXPECT_TRUE(QFileInfo(support + "/Bookmarks").isFile());
    EXPECT_TRUE(Defaults().Bool("db61converted"));

    // An existing folder is never replaced by the older one.
    QFile::remove(support + "/sub/note.txt");
    // The removed note serves as a marker: the older folder still has it, so it would reappear if
    // this second call copied again.
    NInitializer::CopyOlderDataFolder();
    EXPECT_FALSE(QFileInfo::exists(support + "/sub/note.txt"));

    // A store that cannot be split leaves no half copy, and the older folder as it was.
    QDir(support).removeRecursively();
    QFile::remove(older + "/Bookmarks");
    QFile broken(older + "/Bookmarks");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Plain text has no SQLite header, so the store fails when it is read. The copy made up to
    // then must be removed again, which the missing support folder shows.
    broken.write("not a store");
    broken.close();
    NInitializer::CopyOlderDataFolder();
    EXPECT_FALSE(QFileInfo::exists(support));
    EXPECT_TRUE(QFileInfo(older + "/sub/note.txt").isFile());
}

TEST(DataFolder, APlainFileInTheWayIsSetAsideAndTheFoldersMade) {
    const QString cache = NAppHelp::MainCacheFolder();
    QDir(cache).removeRecursively();
    // The parent has to exist so that a plain file can be put exactly where the cache folder
    // belongs. No folder can be created under that name until the file is moved away.
    QDir().mkpath(QFileInfo(cache).path());
    QFile plain(cache);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("something of the user's");
    plain.close();
    NInitializer::CreareBDFolder();
    EXPECT_TRUE(QFileInfo(cache + "/KELDRADB").isDir());
    EXPECT_TRUE(QFileInfo(NAppHelp::ApplicationSupportFolder()).isDir());
    // Reading the contents back shows that the file was renamed with its data, not replaced by an
    // empty one.
    QFile aside(cache + ".set-aside");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("something of the user's"));
}

TEST(Process, OnlyTheSoftFileLimitIsRaisedAndSignalsReachTheEventLoop) {
    struct rlimit before = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit lowered = before;
    // Starts from a low soft limit so that there is something to raise. It is capped by the hard
    // limit because setrlimit() refuses a soft limit above it.
    lowered.rlim_cur = std::min<rlim_t>(256, before.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_TRUE(NMain::RaiseOpenFileLimit(NMain::kOpenFileLimit));
    struct rlimit after = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
    // With a hard limit below the target, the hard limit is the most that can be reached, and the
    // call still counts as successful.
    EXPECT_EQ(after.rlim_cur, std::min<rlim_t>(NMain::kOpenFileLimit, before.rlim_max));
    // A higher soft limit is never lowered.
    struct rlimit high = before;
    high.rlim_cur = std::min<rlim_t>(4096, before.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &high), 0);
    EXPECT_TRUE(NMain::RaiseOpenFileLimit(NMain::kOpenFileLimit));
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, high.rlim_cur);
    // The limits apply to the whole process, so the original ones are restored for the tests that
    // follow.
    setrlimit(RLIMIT_NOFILE, &before);

    // Must come before the signals are raised: by default both SIGUSR1 and SIGPIPE end the
    // process.
    NInitializer::InstallSignalHandlers();
    const int requests = NInitializer::PeerStatusRequests();
    raise(SIGUSR1);
    raise(SIGPIPE); // ignored: the process goes on
    // The count is compared with its value before the signal, as it may not start at zero. It is
    // waited for because the request is handled in the event loop, not necessarily by the time
    // raise() returns.
    EXPECT_TRUE(testutil::WaitFor([&] { return NInitializer::PeerStatusRequests() == requests + 1; }));
}
