// The window's small rules without a server: the texts of times, rates and transfer totals, the
// address corrections of WebDAV sites, the path pop-up's entries for every path form, the
// redundant rows of a delete, the equality of delayed refreshes, the transcript's trace file
// records and replay, and the quick-connect sheet with its recent entries.
#include "engine/ftp/CFtpClient.h"
#include "engine/records/CServerInfo.h"
#include "panes/NFileBrowser.h"
#include "platform/UserDefaults.h"
#include "sites/NNewAddrBook.h"
#include "sites/NQuickConn.h"
#include "sites/store/NGroupNode.h"
#include "sites/store/NServerNode.h"
#include "tests/sites/SitesTestKit.h"
#include "tests/support/FakeClock.h"
#include "tests/window/WindowTestKit.h"
#include "viewers/NTrace.h"
#include "window/document/NServerPath.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using windowtest::WindowTest;

namespace {

TEST(WindowTexts, TimesRatesAndTotalsReadAsTheStatusLineShowsThem) {
    struct TimeCase {
        uint16_t seconds;
        const char* text;
    };
    for (const TimeCase& c : {TimeCase{59, "59 sec"}, TimeCase{60, "1:00 min"}, TimeCase{3599, "59:59 min"},
                              TimeCase{3600, "1:00:00"}, TimeCase{0, "0 sec"}})
        EXPECT_EQ(NDocument::ConvertTimeLeft(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
    struct RateCase {
        uint32_t rate;
        const char* text;
    };
    for (const RateCase& c :
         {RateCase{511, "511.0 B/s"}, RateCase{512, "0.5 kB/s"}, RateCase{524288, "0.5 MB/s"}})
        EXPECT_EQ(NDocument::ConvertTransRate(c.rate), QString::fromUtf8(c.text)) << c.rate;
    EXPECT_EQ(NDocument::ConvertTransRate(4294967294u), Localization::Text("LinkingStr"));

    NDocument::TransferTotals totals;
    totals.itemsAll = 5;
    totals.itemsLeft = 3;
    EXPECT_EQ(NDocument::ConvertBytesStatus(totals, QString(), true), "2/5: ");
    totals.itemsLeft = -2;
    EXPECT_EQ(NDocument::ConvertBytesStatus(totals, QString(), true), "5/5: ");
    totals.itemsLeft = 1;
    totals.errors = 2;
    EXPECT_EQ(NDocument::ConvertBytesStatus(totals, QString(), true), "4/5 (2): ");
}

// The queued-items notice is as wide as its count needs.
TEST(WindowTexts, TheQueuedNoticeGrowsWithItsCount) {
    const std::pair<qint64, int> cases[] = {{1, 151},      {99, 151},     {100, 160},     {999, 160},
                                            {1000, 185},   {10000, 210},  {99999, 210},   {100000, 230},
                                            {999999, 230}, {1000000, 260}, {50000000, 260}};
    for (const auto& [count, width] : cases)
        EXPECT_EQ(WndController::NoticeWidth(count), width) << count;
}

TEST(WindowAddresses, WebDavAddressesGetTheirFolderOrUserOnlyWhenTheyNameNoPath) {
    struct Case {
        const char* address;
        const char* remote;
        const char* expected;
    };
    for (const Case& c :
         {Case{"dav.example.org", "files", "dav.example.org/files"},
          Case{"dav.example.org/dav/more", "files", "dav.example.org/dav/more"},
          Case{"dav.example.org/", "files", "dav.example.org/files"}, Case{"", "files", "files"}}) {
        CServerInfo record;
        record.iAddr = XString(c.address);
        record.iRemote.AssignCFString(QString::fromLatin1(c.remote));
        NDocument::CorrectWebDavAddress(&record);
        EXPECT_STREQ(record.iAddr.CStr(), c.expected) << c.address;
    }
    CServerInfo preset;
    preset.iAddr = XString("cloud.example.org");
    preset.iUser = XString("joe");
    NDocument::CorrectiDiskAddress(&preset);
    EXPECT_STREQ(preset.iAddr.CStr(), "cloud.example.org/joe");
}

TEST(WindowRequests, DelayedRefreshesAreEqualBySiteUserAndFolder) {
    CServerInfo a;
    a.iAddr = XString("h:21");
    a.iUser = XString("u");
    CServerInfo b = a;
    b.iName.AssignCFString("another name");
    EXPECT_TRUE(NServerPath(a, "/x").isEqual(NServerPath(b, "/x")));
    EXPECT_FALSE(NServerPath(a, "/x").isEqual(NServerPath(a, "/x/y")));
    b.iUser = XString("v");
    EXPECT_FALSE(NServerPath(a, "/x").isEqual(NServerPath(b, "/x")));
    EXPECT_TRUE(NDocument::PathIsSuperPathFor({"a"}, {"a", "b"}));
    EXPECT_FALSE(NDocument::PathIsSuperPathFor({"a", "b"}, {"a"}));
    EXPECT_FALSE(NDocument::PathIsSuperPathFor({"b"}, {"a", "b"}));
}

class WindowPartsTest : public WindowTest {};

TEST_F(WindowPartsTest, ThePathPopUpListsTheFoldersOfEveryPathForm) {
    OpenWindow();
    NFileBrowser* pane = Right();
    QComboBox* combo = pane->iPathSelector;
    ASSERT_NE(combo, nullptr);
    auto titles = [&] {
        QStringList list;
        for (int i = 0; i < combo->count(); ++i)
            list << combo->itemText(i);
        return list;
    };
    // Local: the trailing separator changes nothing; the computer is last.
    WndController::SetLocalCombo(combo, "/usr/share/");
    const QStringList local = titles();
    WndController::SetLocalCombo(combo, "/usr/share");
    EXPECT_EQ(titles(), local);
    ASSERT_EQ(local.size(), 4);
    EXPECT_EQ(local.mid(0, 3), (QStringList{"share", "usr", "/"}));
    EXPECT_EQ(combo->itemData(1).toString(), "/usr");
    WndController::SetLocalCombo(combo, "/");
    EXPECT_EQ(titles().size(), 2);

    // Remote forms, as the pane's client knows them.
    struct Case {
        PathType form;
        const char* path;
        QStringList titles;
        const char* firstData;
    };
    pane->SetType(1);
    pane->SetClient(CThread::Create<CFtpClient>());
    for (const Case& c : {Case{kPathUnix, "/pub/docs", {"docs", "pub", "/"}, "/pub/docs"},
                          Case{kPathDos, "C:\\data\\x", {"x", "data", "C:\\"}, "C:\\data\\x"},
                          Case{kPathDos, "\\share\\x", {"x", "share", "/"}, "share\\x"},
                          Case{kPathVms, "DISK:[USER.DIR]", {"DIR", "USER"}, "DISK:[USER.DIR]"},
                          Case{kPathGuess, "/a/b", {"b", "a", "/"}, "/a/b"}}) {
        pane->Client()->iPathType = c.form;
        pane->SetRemotePath(QString::fromLatin1(c.path));
        WndController::SetRemoteComboPath(pane, false);
        EXPECT_EQ(titles(), c.titles) << c.path;
        EXPECT_EQ(combo->itemData(0).toString(), QString::fromLatin1(c.firstData)) << c.path;
    }
    // A VMS path without its bracket leaves the pop-up empty.
    pane->Client()->iPathType = kPathVms;
    pane->SetRemotePath("DISK:[USER");
    WndController::SetRemoteComboPath(pane, false);
    EXPECT_EQ(combo->count(), 0);
    pane->Client()->iPathType = kPathUnix;

    // Reading back: the entry one level up and the folder left.
    pane->SetRemotePath("/pub/docs");
    WndController::SetRemoteComboPath(pane, false);
    QString title;
    EXPECT_EQ(WndController::GetUpFolderFromCombo(combo, &title).toString(), "/pub");
    EXPECT_EQ(title, "docs");
    combo->setCurrentIndex(2);
    int levels = 0;
    EXPECT_EQ(WndController::GetSelectedFolderFromCombo(combo, &title, &levels).toString(), "/");
    EXPECT_EQ(levels, 2);
    EXPECT_EQ(title, "pub");
    WndController::SetRootItemInCombo(combo);
    EXPECT_FALSE(WndController::GetUpFolderFromCombo(combo, &title).isValid());
    EXPECT_TRUE(title.isEmpty());
}

TEST_F(WindowPartsTest, TheQuickConnectSheetKeepsRecentEntriesWithoutTheirPasswords) {
    OpenWindow();
    UserDefaults::Standard().Remove("QuickConnectSites");
    UserDefaults::Standard().Remove("QuickSelection");
    NNewAddrBook* book = NNewAddrBook::Shared();
    ASSERT_NE(book, nullptr);
    const auto open = [&] {
        Focus(Left());
        EXPECT_TRUE(Command("QuickConnect:"));
        return Sheet("QConnect");
    };
    // OK with an empty host keeps the sheet open.
    QDialog* sheet = open();
    ASSERT_NE(sheet, nullptr);
    SetField(sheet, "QCHost", "");
    uitest::Click(ButtonTagged(sheet, 1));
    EXPECT_TRUE(sheet->isVisible());
    uitest::Click(ButtonTagged(sheet, 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return uitest::SheetsOn(iWindow).isEmpty(); }, 2000));

    // An FTPS site over implicit TLS, then a second one.
    for (const char* host : {"127.0.0.1:1", "127.0.0.1:2"}) {
        sheet = open();
        ASSERT_NE(sheet, nullptr);
        auto* protocol = sheet->findChild<QComboBox*>("QCProtocol");
        protocol->setCurrentIndex(protocol->findData(2));
        auto* implicit = sheet->findChild<QCheckBox*>("QCImplicit");
        ASSERT_TRUE(implicit->isVisibleTo(sheet));
        implicit->setChecked(true);
        SetField(sheet, "QCHost", host);
        SetField(sheet, "QCUser", "joe");
        SetField(sheet, "QCPassword", "secret");
        uitest::Click(ButtonTagged(sheet, 1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return uitest::SheetsOn(iWindow).isEmpty(); }, 2000));
        // The pane tries to connect; nothing listens there: the connection error offers to try again.
        QDialog* error = Sheet(QString(), 10000);
        ASSERT_NE(error, nullptr);
        // It names the port tried and why it failed.
        QString said;
        for (QLabel* label : error->findChildren<QLabel*>()) said += label->text() + QLatin1Char('\n');
        const QString port = QString::fromLatin1(host).section(QLatin1Char(':'), 1);
        EXPECT_TRUE(said.contains(QStringLiteral("port ") + port + QLatin1Char(':'))) << said.toStdString();
        EXPECT_TRUE(said.contains(Localization::Text("ConnRefused"))) << said.toStdString();
        QAbstractButton* cancel = uitest::ButtonTitled(error, Localization::Text("BtnCancel"));
        ASSERT_NE(cancel, nullptr);
        uitest::Click(cancel);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Left()->Type() == 2 && uitest::SheetsOn(iWindow).isEmpty(); }, 5000));
    }
    const QList<NNewAddrBook::QuickSite> sites = book->QuickConnections();
    ASSERT_EQ(sites.size(), 2);
    EXPECT_STREQ(sites.last().record.iAddr.CStr(), "127.0.0.1:2");
    EXPECT_EQ(sites.last().record.iProtocol, 2);
    EXPECT_EQ(sites.last().record.iOSType, 10);
    // A kept password is a reference into the secret store, never the text.
    EXPECT_TRUE(sites.last().record.iPass.IsEmpty() ||
                CFtpClient::IsSecretReference(sites.last().record.iPass));
    EXPECT_FALSE(sitestest::StoreBytes("SpecGroups").contains("secret"));

    // The sheet opens with the entry chosen last; its menu lists the newest first.
    sheet = open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLineEdit*>("QCHost")->text(), "127.0.0.1:2");
    EXPECT_TRUE(sheet->findChild<QLineEdit*>("QCPassword")->text().isEmpty());
    uitest::Click(ButtonTagged(sheet, 2));

    // The sites menu of a pane lists the user's sites; the quick connections stay with the sheet.
    NGroupNode* group = book->Groups().first();
    auto* site = qobject_cast<NServerNode*>(book->ManagedObjectContext()->Insert("Server"));
    site->SetParent(group);
    site->setAddress("mine.example.org");
    std::unique_ptr<QMenu> sitesMenu(iDocument->GetMenuFor(3));
    ASSERT_NE(sitesMenu, nullptr);
    QStringList entries;
    for (QAction* item : sitesMenu->actions())
        if (!item->isSeparator()) entries << item->text();
    EXPECT_TRUE(entries.contains("mine.example.org"));
    EXPECT_FALSE(entries.contains("127.0.0.1:1"));
}

// A connection that cannot be made says on which port and why: no server has that name, or the
// server never answers. Names are looked up by the test's own resolver (none is known), and the
// silent server is a loopback listener whose queue is full.
TEST_F(WindowPartsTest, TheConnectionErrorSaysWhyTheServerWasNotReached) {
    testutil::FakeClock clock;
    OpenWindow();
    CFtpConnection::SetNameResolver([](const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; });
    const auto resolver = qScopeGuard([] { CFtpConnection::SetNameResolver(nullptr); });

    sockaddr_in address{};
    const int listener = testutil::ListenOnLoopback(0, &address);
    ASSERT_GE(listener, 0);
    std::vector<int> fillers;
    const auto closeAll = qScopeGuard([&] {
        for (int fd : fillers) ::close(fd);
        ::close(listener);
    });
    // Connections nobody accepts until one more is left unanswered.
    for (bool answered = true; answered && fillers.size() < 8;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd entry{fd, POLLOUT, 0};
        answered = ::poll(&entry, 1, 300) > 0;
    }
    const QString silent = QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port));

    const struct {
        const char* what;
        QString host;
        QString port;
        const char* reason;
    } rows[] = {
        {"no server of that name", QStringLiteral("files.example.invalid:2121"), QStringLiteral("2121"),
         "ConnNameNotFound"},
        {"no answer", silent, silent.section(QLatin1Char(':'), 1), "ConnTimedOut"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(QuickConnect(Left(), row.host, QStringLiteral("joe"), QStringLiteral("secret")));
        QDialog* error = nullptr;
        // The time the server is given passes on the engine's clock.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QList<QDialog*> sheets = uitest::SheetsOn(iWindow);
                error = sheets.isEmpty() ? nullptr : sheets.last();
                if (!error) clock.Advance(5);
                return error != nullptr;
            },
            20000));
        QString said;
        for (QLabel* label : error->findChildren<QLabel*>())
            said += label->text() + QLatin1Char('\n');
        EXPECT_TRUE(said.contains(QStringLiteral("port ") + row.port + QLatin1Char(':'))) << said.toStdString();
        EXPECT_TRUE(said.contains(Localization::Text(QLatin1String(row.reason)))) << said.toStdString();
        // Let go (the server that was not found offers no new try).
        QAbstractButton* done = uitest::ButtonTitled(error, Localization::Text("BtnCancel"));
        if (!done) done = uitest::ButtonTitled(error, Localization::Text("BtnOK"));
        ASSERT_NE(done, nullptr);
        uitest::Click(done);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Left()->Type() == 2 && uitest::SheetsOn(iWindow).isEmpty(); }, 5000));
    }
}

// The server field's example and the account labels follow the protocol chosen.
TEST_F(WindowPartsTest, TheQuickConnectSheetSpeaksOfTheChosenProtocol) {
    OpenWindow();
    Focus(Left());
    ASSERT_TRUE(Command("QuickConnect:"));
    QDialog* sheet = Sheet("QConnect");
    ASSERT_NE(sheet, nullptr);
    auto* protocol = sheet->findChild<QComboBox*>("QCProtocol");
    auto* host = sheet->findChild<QLineEdit*>("QCHost");
    const struct {
        int protocol;
        const char* example; // in the hint; nullptr: no scheme at all
        const char* user;
        const char* password;
    } rows[] = {
        {0, "ftp://", "UserLabel", "PasswordLabel"},      {2, "ftp://", "UserLabel", "PasswordLabel"},
        {1, "sftp://", "UserLabel", "PasswordLabel"},     {4, nullptr, "UserLabel", "PasswordLabel"},
        {11, nullptr, "UserS3Label", "PasswordS3Label"},  {0, "ftp://", "UserLabel", "PasswordLabel"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.protocol);
        // Chosen from the pop-up as the user does, with the keys.
        protocol->setFocus();
        const int target = protocol->findData(row.protocol);
        ASSERT_GE(target, 0);
        while (protocol->currentIndex() != target)
            QTest::keyClick(protocol, protocol->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
        const QString hint = host->placeholderText();
        if (row.example)
            EXPECT_TRUE(hint.contains(QLatin1String(row.example))) << hint.toStdString();
        else
            EXPECT_FALSE(hint.contains(QLatin1String("://"))) << hint.toStdString();
        QStringList shown;
        for (QLabel* label : sheet->findChildren<QLabel*>())
            if (label->isVisibleTo(sheet)) shown << label->text();
        EXPECT_TRUE(shown.contains(Localization::Text(QLatin1String(row.user)))) << shown.join('|').toStdString();
        EXPECT_TRUE(shown.contains(Localization::Text(QLatin1String(row.password))))
            << shown.join('|').toStdString();
    }
    uitest::Click(ButtonTagged(sheet, 2));
}

// The transcript and transfer windows open over the front window, wholly on its screen, wherever
// it stands; never at the screen's corner.
TEST_F(WindowPartsTest, TheTranscriptAndTransferWindowsOpenOverTheFrontWindowOnItsScreen) {
    OpenWindow();
    const QRect room = iWindow->screen()->availableGeometry();
    const struct {
        const char* command;
        QRect front;
    } rows[] = {
        {"ShowTrace:", QRect(room.center() - QPoint(300, 200), QSize(600, 400))},
        {"ShowTM:", QRect(room.center() - QPoint(300, 200), QSize(600, 400))},
        {"ShowTrace:", QRect(room.right() - 500, room.bottom() - 300, 600, 400)},
        {"ShowTM:", QRect(room.right() - 500, room.bottom() - 300, 600, 400)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        iWindow->setGeometry(row.front);
        iWindow->activateWindow();
        (void)QTest::qWaitForWindowActive(iWindow, 2000);
        ASSERT_TRUE(Command(QLatin1String(row.command)));
        QWidget* opened = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top != iWindow && top->isVisible() && !top->inherits("QMenu") && top->isWindow() &&
                        !qobject_cast<QDialog*>(top))
                        opened = top;
                return opened != nullptr;
            },
            3000));
        const QRect frame = opened->geometry();
        EXPECT_TRUE(room.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height();
        EXPECT_NE(frame.topLeft(), room.topLeft());
        // Over the front window, as far as the screen lets it.
        EXPECT_TRUE(frame.intersects(iWindow->geometry()));
        opened->close();
        QTest::qWait(1);
    }
}

TEST(Transcript, LinesAreStoredAsRecordsAndReplayedIntoAView) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    NTrace::SetTraceFolderForTesting(folder.path());
    {
        NTrace trace;
        // Nothing is shown, everything is stored.
        trace.AppendText(QByteArray("\x03"
                                    "220",
                                    4));
        trace.AppendText(QByteArray("x"));
        trace.AppendText(QByteArray("connecting"), NTrace::kStyleConnection);
        trace.AppendText(QByteArray("odd"), 120);
        trace.AppendText(QByteArray(3000, 'a'), NTrace::kStyleReply);
        const QString path = trace.TracePath();
        ASSERT_FALSE(path.isEmpty());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        QFile raw(path);
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        EXPECT_TRUE(raw.readAll().startsWith("030003220"));
        const auto records = NTrace::ReadRecords(path);
        // 220; the stamp and the line; style 120 kept as 1; 3,000 bytes as two records.
        ASSERT_EQ(records.size(), 6);
        EXPECT_EQ(records[0], qMakePair(3, QByteArray("220")));
        EXPECT_EQ(records[1].first, NTrace::kStyleConnection);
        EXPECT_EQ(records[2], qMakePair(int(NTrace::kStyleConnection), QByteArray("connecting")));
        EXPECT_EQ(records[3], qMakePair(1, QByteArray("odd")));
        EXPECT_EQ(records[4].second.size(), NTrace::kRecordLimit);
        EXPECT_EQ(records[5].second.size(), 3000 - NTrace::kRecordLimit);

        // A record cut short ends the replay; the ones before it are shown.
        trace.CloseTraceFile();
        QFile append(path);
        ASSERT_TRUE(append.open(QIODevice::Append));
        append.write("030010abc");
        append.close();
        EXPECT_EQ(NTrace::ReadRecords(path).size(), 6);
        QPlainTextEdit view;
        trace.SetTextField(&view);
        EXPECT_TRUE(view.toPlainText().contains("220"));
        EXPECT_TRUE(view.toPlainText().contains("connecting"));
        EXPECT_FALSE(view.toPlainText().contains("abc"));
        // Clearing keeps the file; attaching again shows all that was stored.
        trace.ClearTrace();
        EXPECT_FALSE(view.toPlainText().contains("220"));
        trace.SetTextField(&view);
        EXPECT_TRUE(view.toPlainText().contains("220"));
        // Released: the file goes.
        trace.Release();
        EXPECT_FALSE(QFile::exists(path));
    }
    NTrace::SetTraceFolderForTesting(QString());
}

} // namespace
