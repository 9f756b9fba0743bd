// The window connected to WebDAV servers on loopback (lighttpd and rclone): a folder chosen in the
// remote pane comes down through the copy sheet and the queue whole into the local pane's folder
// and nowhere else; a password written in a quick-connect address (WebDAV and FTP) logs in but is
// found in no settings, data or cache file, no menu and no transcript; an address without a
// scheme whose server speaks no TLS goes over plain http only after the user's yes in a sheet.
#include "tests/support/LighttpdServer.h"
#include "tests/support/RcloneWebDavServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TransferTestData.h"
#include "tests/support/VsftpdServer.h"
#include "tests/transfers/TransferTestKit.h"
#include "tests/window/WindowTestKit.h"
#include "transfers/window/NCopyMoveWindow.h"
#include "window/chrome/NTabs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

using testpeers::LighttpdServer;
using testpeers::RcloneWebDavServer;
using testpeers::ScriptedHttpServer;
using testpeers::ServerHarness;
using testpeers::VsftpdServer;
using windowtest::WindowTest;

namespace {

// The protocol argument QuickConnect takes for a WebDAV connection; the FTP case further down
// passes 0 in the same place.
constexpr int kWebDav = 4;

enum class Peer { Lighttpd, Rclone };

// Owns one server through its base class, so a test can put files on it and start it without
// knowing which kind it has. Url() is the one thing here that depends on the kind, and it finds
// that out by a cast.
struct DavPeer {
    std::unique_ptr<ServerHarness> server;
    QString user;
    QString password;
    QString Url() const {
        if (auto* l = dynamic_cast<LighttpdServer*>(server.get())) return QString::fromUtf8(l->Url());
        // The cast is unchecked and relies on MakePeer building just the two kinds. A third kind
        // of server needs its own branch before this line.
        return QString::fromUtf8(static_cast<RcloneWebDavServer*>(server.get())->Url());
    }
};

// The server is only built here, not started: the test first puts its files on it and then starts
// it. The user and password are the ones the chosen server class reports for itself.
DavPeer MakePeer(Peer peer) {
    if (peer == Peer::Lighttpd)
        return {std::make_unique<LighttpdServer>(LighttpdServer::Auth::Digest), LighttpdServer::WebUser(),
                LighttpdServer::WebPassword()};
    return {std::make_unique<RcloneWebDavServer>(), RcloneWebDavServer::WebUser(),
            RcloneWebDavServer::WebPassword()};
}

// A file that cannot be opened reads as "<missing>" and not as empty bytes, so a comparison with
// the expected content fails even where that content is empty.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Hidden and system entries count too, so a dot file or a broken link left in the root is noticed.
// QDir sorts by name unless told otherwise, which lets two listings be compared directly.
QStringList RootEntries() {
    return QDir(QStringLiteral("/"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Every file below the test's settings, data, cache and state folders that holds the text.
QStringList FilesHolding(const QByteArray& text) {
    QStringList found;
    // A folder that does not exist simply yields no files. The search compares raw bytes, and the
    // text must not be empty, since every file contains the empty text.
    for (const char* name : {"xdg_config_home", "xdg_data_home", "xdg_cache_home", "xdg_state_home"}) {
        QDirIterator it(testutil::ScratchDir() + QLatin1Char('/') + QLatin1String(name),
                        QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (ReadFile(path).contains(text)) found << path;
        }
    }
    return found;
}

// Every title of the window's menus and their submenus.
QStringList MenuTitles(QWidget* window) {
    QStringList titles;
    // A std::function and not a plain auto lambda, because the body calls itself for submenus and
    // needs a name with a known type to do so.
    std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& actions) {
        for (QAction* action : actions) {
            titles << action->text();
            if (action->menu()) {
                // Menus may fill themselves only when about to open. Sending the signal by hand
                // before reading the actions brings such entries in without showing the menu.
                Q_EMIT action->menu()->aboutToShow();
                walk(action->menu()->actions());
            }
        }
    };
    // findChildren also goes down the object tree, so a submenu can be visited both here and
    // through its parent's action. The titles may therefore repeat, which does no harm to a caller
    // that only checks each one.
    for (QMenu* menu : window->findChildren<QMenu*>()) {
        Q_EMIT menu->aboutToShow();
        walk(menu->actions());
    }
    return titles;
}

class WebDavWindowTest : public WindowTest, public ::testing::WithParamInterface<Peer> {};

// Runs once for each server. The tree goes onto the server, is copied down through the window, and
// is then compared byte by byte, while a listing of the root folder before and after shows
// anything written outside the chosen folder.
TEST_P(WebDavWindowTest, AFolderDownloadArrivesWholeInTheChosenFolderAndNowhereElse) {
    DavPeer peer = MakePeer(GetParam());
    const testutil::FileTree tree = testutil::MakeFileTree(QStringLiteral("tree"), 3, 12, 5, 100, 5000);
    for (const auto& [path, bytes] : tree)
        ASSERT_TRUE(peer.server->PutFile(path, bytes));
    // Lies beside the chosen folder and is never selected, so its absence from the local folder at
    // the end shows that only the selection was copied.
    ASSERT_TRUE(peer.server->PutFile(QStringLiteral("loose.txt"), "not chosen"));
    MORLU_START_PEER_OR_SKIP(*peer.server);
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    // Taken before the window opens, so an entry that is new at the end appeared during the run.
    const QStringList rootBefore = RootEntries();
    const QString passwordFolder = QStringLiteral("/") + peer.password;
    // Remembered so that the cleanup at the end leaves alone a folder of that name which was there
    // before the test.
    const bool hadPasswordFolder = QFileInfo::exists(passwordFolder);

    OpenWindow();
    ASSERT_TRUE(QuickConnect(Right(), peer.Url(), peer.user, peer.password, kWebDav));
    NFileBrowser* remote = Right();
    // These tests take Type() 1 as the sign of a connected pane. The wait also asks for an idle
    // pane and the expected row, because the selection below needs the listing to be there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return remote->Type() == 1 && Idle(remote) && Shown(remote).contains(QStringLiteral("tree")); },
        15000))
        << Shown(remote).join(",").toStdString();
    // The tab is titled by the host, the window by the protocol spoken.
    EXPECT_EQ(iWindow->RTab()->TitleAt(0), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(iWindow->windowTitle().startsWith(QStringLiteral("WebDAV: ")))
        << iWindow->windowTitle().toStdString();
    // The local pane must have reached this folder before the copy command, since the copy sheet
    // is expected to offer it as the destination.
    iDocument->SwitchToVisitedLocalFolder(local.path(), Left());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Left()->iCurrentPathString() == local.path(); }, 5000));
    NMTM* mtm = NMTM::Shared();
    ASSERT_NE(mtm, nullptr);
    // Connected before the copy starts, so a question the queue raises on the way is handed to
    // ReplaceForAll at once and does not wait for a user.
    QObject::connect(mtm, &NMTM::QuestionShown, mtm,
                     [](QObject* sheet, NMTMRow*) { transfertest::ReplaceForAll(sheet); });

    // A fatal assertion inside a helper only returns from the helper. The wrapper makes it end
    // this test as well, before a copy runs on the wrong selection.
    ASSERT_NO_FATAL_FAILURE(SelectRows(remote, {QStringLiteral("tree")}));
    ASSERT_TRUE(Command("CopyCommand:", 21));
    auto* copy = qobject_cast<NCopyMoveWindow*>(Sheet(QStringLiteral("CopyMove")));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->PathField()->text(), local.path());
    QAbstractButton* ok = uitest::ButtonTitled(copy, Localization::Text("BtnOK"));
    ASSERT_NE(ok, nullptr);
    uitest::Click(ok);
    NMTMRow::Ptr request;
    ASSERT_TRUE(WaitQueue(&request));
    EXPECT_EQ(request->State(), NMTMRow::kFinished) << request->TraceText().toStdString();

    // The same relative path is used on the server and below the local folder, so a flattened or
    // shifted tree fails here, as does a missing file. Comparing inside EXPECT_TRUE makes a
    // failure print the path and not the bytes.
    for (const auto& [path, bytes] : tree)
        EXPECT_TRUE(ReadFile(local.path() + QLatin1Char('/') + path) == bytes) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(local.path() + QStringLiteral("/loose.txt")));
    const QStringList rootAfter = RootEntries();
    // The order matters: the listing above must still see a folder named after the password, and
    // only then is it removed. rmdir takes away an empty folder only, so one with content stays.
    if (!hadPasswordFolder && QFileInfo(passwordFolder).isDir()) QDir().rmdir(passwordFolder);
    EXPECT_EQ(rootAfter, rootBefore);
}

// The suffix makes names such as Peers/WebDavWindowTest.<test>/Lighttpd. GoogleTest wants these
// suffixes to be unique.
INSTANTIATE_TEST_SUITE_P(Peers, WebDavWindowTest, ::testing::Values(Peer::Lighttpd, Peer::Rclone),
                         [](const auto& test) {
                             // Any value other than Lighttpd is called Rclone, so a new Peer value
                             // needs its own name here or two tests would share one.
                             return test.param == Peer::Lighttpd ? "Lighttpd" : "Rclone";
                         });

class AddressPasswordTest : public WindowTest {};

// The password typed into the address, the password field left empty: the log-in takes it, and
// nothing the program keeps or shows holds it.
TEST_F(AddressPasswordTest, APasswordInTheAddressLogsInAndIsKeptNowhere) {
    VsftpdServer ftp;
    ASSERT_TRUE(ftp.PutFile(QStringLiteral("on-ftp.txt"), "f"));
    RcloneWebDavServer dav;
    ASSERT_TRUE(dav.PutFile(QStringLiteral("on-dav.txt"), "d"));
    MORLU_START_PEER_OR_SKIP(ftp);
    MORLU_START_PEER_OR_SKIP(dav);
    struct Case {
        const char* name;
        QString address;
        QString user;
        // Never handed to QuickConnect as a password; the test uses it only as the text to search
        // for.
        QString password;
        int protocol;
        QString row;
    };
    const QString davHost = QString::fromUtf8(dav.Url()).mid(int(qstrlen("http://")));
    const Case cases[] = {
        {"ftp", QStringLiteral("ftp://%1:%2@127.0.0.1:%3").arg(ftp.User(), ftp.Password()).arg(ftp.Port()),
         ftp.User(), ftp.Password(), 0, QStringLiteral("on-ftp.txt")},
        {"webdav",
         QStringLiteral("http://%1:%2@%3")
             .arg(RcloneWebDavServer::WebUser(), RcloneWebDavServer::WebPassword(), davHost),
         RcloneWebDavServer::WebUser(), RcloneWebDavServer::WebPassword(), kWebDav,
         QStringLiteral("on-dav.txt")},
    };
    OpenWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NFileBrowser* pane = Right();
        ASSERT_TRUE(QuickConnect(pane, c.address, c.user, QString(), c.protocol));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return pane->Type() == 1 && Idle(pane) && Shown(pane).contains(c.row); }, 15000))
            << Shown(pane).join(",").toStdString();
        // Lines reach the transcript at most once a second.
        QPlainTextEdit* log = iWindow->iTextView1();
        ASSERT_NE(log, nullptr);
        // Waiting for the user name first gives the next check its meaning: a transcript that is
        // still empty would hold no password either.
        EXPECT_TRUE(QTest::qWaitFor([&] { return log->toPlainText().contains(c.user); }, 8000))
            << log->toPlainText().toStdString();
        EXPECT_FALSE(log->toPlainText().contains(c.password)) << log->toPlainText().toStdString();
        for (const QString& title : MenuTitles(iWindow))
            EXPECT_FALSE(title.contains(c.password)) << title.toStdString();
        // The address is kept, as the user wrote it less the password.
        EXPECT_FALSE(FilesHolding(c.user.toUtf8() + "@127.0.0.1").isEmpty());
        // Both cases use the right pane of one window, so the first connection must be fully gone
        // before the next begins.
        ASSERT_TRUE(Command("DisconnectFtp:"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane->Type() != 1 && Idle(pane); }, 10000));
    }
    // Everything the program wrote, the offline cache's database and the trace files included.
    QTest::qWait(500);
    // Searched only after both connections have closed, so that files written late are covered.
    // The search for the user name in the loop had to find something, which shows that
    // FilesHolding looks where the program really writes.
    for (const Case& c : cases)
        EXPECT_EQ(FilesHolding(c.password.toUtf8()), QStringList()) << c.name;
}

class PlainHttpTest : public WindowTest {};

// An address without a scheme tries https first; this server speaks none. The window asks
// before anything goes over plain http: no sends nothing, yes logs in and the transcript says so.
TEST_F(PlainHttpTest, AnAddressWithoutSchemeGoesOverPlainHttpOnlyAfterTheUsersYes) {
    // Basic authentication sends the base64 form of user:password. The pair must match the one
    // given to QuickConnect below, or every request is answered with 401.
    const QByteArray authorized = "Basic " + QByteArray("joe:secret").toBase64();
    // The checks run in order: a request without the right credentials gets 401 whatever its
    // method, then OPTIONS and GET have their own replies, and everything else, PROPFIND included,
    // gets the listing. The handler holds the expected header by reference, so that variable is
    // declared before the server and outlives it.
    ScriptedHttpServer server([&](const ScriptedHttpServer::Request& request) -> ScriptedHttpServer::Reply {
        if (request.Header("Authorization") != authorized)
            return {ScriptedHttpServer::Response(401, "Unauthorized", "no",
                                                 "WWW-Authenticate: Basic realm=\"x\"\r\n")};
        if (request.method == "OPTIONS") return {ScriptedHttpServer::Response(200, "OK", {}, "DAV: 1\r\n")};
        if (request.method == "GET") return {ScriptedHttpServer::Response(200, "OK", "abc")};
        // Lists the root collection itself and one file. The stated length of 3 must agree with
        // the "abc" that GET returns.
        const QByteArray body =
            "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/</D:href>"
            "<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
            "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response><D:response>"
            "<D:href>/plain.txt</D:href><D:propstat><D:prop><D:getcontentlength>3"
            "</D:getcontentlength><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK"
            "</D:status></D:propstat></D:response></D:multistatus>";
        return {ScriptedHttpServer::Response(207, "Multi-Status", body, "Content-Type: application/xml\r\n")};
    });
    ASSERT_TRUE(server.Start());
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.Port());
    OpenWindow();
    NFileBrowser* pane = Right();
    // Counts the WebDAV requests that arrived readable over plain http. An attempt at TLS on the
    // same port carries neither method name in the clear and so adds nothing.
    auto plainRequests = [&] {
        int count = 0;
        for (const auto& request : server.Requests())
            count += request.method == "OPTIONS" || request.method == "PROPFIND";
        return count;
    };

    // No has to come before yes: the count is never reset, so the checks for zero hold only until
    // the user agrees. The second pass also shows that an earlier no does not stop the question
    // from being asked again.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        ASSERT_TRUE(QuickConnect(pane, address, QStringLiteral("joe"), QStringLiteral("secret"), kWebDav));
        QMessageBox* box = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Other sheets may be open as well, so only a message box is taken as the
                // question.
                for (QDialog* open : uitest::SheetsOn(iWindow))
                    if (auto* b = qobject_cast<QMessageBox*>(open)) box = b;
                return box != nullptr;
            },
            15000))
            << iWindow->iTextView1()->toPlainText().toStdString();
        const QString message = box->text() + box->informativeText();
        EXPECT_TRUE(message.contains(QStringLiteral("http://") + address)) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("unprotected"))) << message.toStdString();
        // The question is still open at this point, so nothing may have gone over plain http yet,
        // in either pass.
        EXPECT_EQ(plainRequests(), 0);
        QAbstractButton* button = nullptr;
        // The button is picked by its role and not its title, so the test does not depend on the
        // wording or the language.
        for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == (yes ? QMessageBox::YesRole : QMessageBox::NoRole)) button = b;
        ASSERT_NE(button, nullptr);
        uitest::Click(button);
        if (!yes) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(pane) && !pane->iConnecting; }, 15000));
            // Any error sheet about the failed connection goes away.
            for (QDialog* open : uitest::SheetsOn(iWindow))
                open->reject();
            // Leaves time for a late request to reach the server before the count is checked;
            // without the pause a wrongly sent one could be missed.
            QTest::qWait(300);
            EXPECT_NE(pane->Type(), 1);
            EXPECT_EQ(plainRequests(), 0);
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return pane->Type() == 1 && Idle(pane) && Shown(pane).contains(QStringLiteral("plain.txt"));
            },
            15000))
            << Shown(pane).join(",").toStdString();
        EXPECT_GT(plainRequests(), 0);
        QPlainTextEdit* log = iWindow->iTextView1();
        ASSERT_NE(log, nullptr);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return log->toPlainText().contains(QStringLiteral("plain http")); }, 8000))
            << log->toPlainText().toStdString();
    }

    // The queue's own connections to the site go on as the user agreed, without asking again.
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    iDocument->SwitchToVisitedLocalFolder(local.path(), Left());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Left()->iCurrentPathString() == local.path(); }, 5000));
    // Counts questions from the queue from here on. The yes given in the window must cover the
    // queue's connections too, so it has to stay at zero.
    int asked = 0;
    QObject::connect(NMTM::Shared(), &NMTM::QuestionShown, NMTM::Shared(),
                     [&](QObject*, NMTMRow*) { ++asked; });
    ASSERT_NO_FATAL_FAILURE(SelectRows(pane, {QStringLiteral("plain.txt")}));
    ASSERT_TRUE(Command("CopyCommand:", 21));
    QDialog* copy = Sheet(QStringLiteral("CopyMove"));
    ASSERT_NE(copy, nullptr);
    QAbstractButton* ok = uitest::ButtonTitled(copy, Localization::Text("BtnOK"));
    ASSERT_NE(ok, nullptr);
    uitest::Click(ok);
    NMTMRow::Ptr request;
    // The result is kept and asserted only further down, so that a queue that got stuck can first
    // report its open sheets and its first row.
    const bool ended = WaitQueue(&request, 30000);
    if (!ended) {
        QString open;
        for (QDialog* d : uitest::SheetsOn(iWindow))
            open += d->objectName() + QLatin1Char(' ');
        const auto& nodes = NMTM::Shared()->iNodes();
        // ADD_FAILURE records the failure and carries on. With no rows left the state is given as
        // -1, since there is no front row to ask.
        ADD_FAILURE() << "sheets: " << open.toStdString() << " rows " << nodes.size() << " "
                      << (nodes.empty() ? std::string() : nodes.front()->TraceText().toStdString())
                      << " state " << (nodes.empty() ? -1 : int(nodes.front()->State()));
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(request->State(), NMTMRow::kFinished) << request->TraceText().toStdString();
    // The bytes come from the scripted GET reply, so a match shows that the queue logged in and
    // fetched the file over the plain connection.
    EXPECT_EQ(ReadFile(local.path() + QStringLiteral("/plain.txt")), "abc");
    EXPECT_EQ(asked, 0);
}

} // namespace
