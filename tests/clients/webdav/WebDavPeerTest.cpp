// The WebDAV client against real servers on loopback: lighttpd's mod_webdav with Basic and
// Digest log-in over HTTP and HTTPS, and rclone's WebDAV server. Log-in, listings with dates and
// sizes, folders and files made, renamed, moved and deleted, a wrong password, a missing folder,
// and a tree of a few hundred files sent up through the upload command (twice: the second time
// into the folder that is there) and fetched back through the download command byte for byte.
#include "tests/clients/webdav/WebDavTestSupport.h"
#include "tests/ftp/UploadTestSupport.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/LighttpdServer.h"
#include "tests/support/RcloneWebDavServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using clienttest::ClientOwner;
using davtest::Address;
using davtest::Credentials;
using davtest::ErrorText;
using davtest::TestDav;
using testpeers::LighttpdServer;
using testpeers::RcloneWebDavServer;
using testpeers::ServerHarness;

namespace {

// Runs the same tests against six server set-ups, each test with a server of its own. SetUp builds
// the server object and takes its log-in; a test may then put files into its home, and StartServer
// launches it and fetches the final URL. After that ClientOwner runs one command at a time on the
// client, starting with connect and log-in. Results are checked on two sides: the client's own
// listing, path and error text, and the files found on disk in the server's home.
enum class Peer { LighttpdBasic, LighttpdDigest, Rclone };

// The name becomes the last part of the test's name, so it has to be unique and may hold only
// letters, digits and underscores.
struct PeerCase {
    const char* name;
    Peer peer;
    bool tls;
};

// GoogleTest finds this by its name and argument type and uses it in failure messages; without it
// the parameter would be shown as raw bytes.
void PrintTo(const PeerCase& c, std::ostream* out) {
    *out << c.name;
}

class WebDavPeerTest : public ::testing::TestWithParam<PeerCase> {
protected:
    // Only prepares the server and does not start it, so that a test can first fill the home
    // folder. The log-in names are known at this point, but the URL is final only after the start.
    void SetUp() override {
        const PeerCase& c = GetParam();
        // The HTTPS cases need this before the client's first connect, or the check of the test
        // server's certificate would fail.
        testpeers::TestCertificates::Get().TrustInThisProcess();
        if (c.peer == Peer::Rclone) {
            auto server = std::make_unique<RcloneWebDavServer>(c.tls);
            iUrl = server->Url();
            iUser = RcloneWebDavServer::WebUser();
            iPassword = RcloneWebDavServer::WebPassword();
            iServer = std::move(server);
        } else {
            auto server = std::make_unique<LighttpdServer>(
                c.peer == Peer::LighttpdDigest ? LighttpdServer::Auth::Digest : LighttpdServer::Auth::Basic,
                c.tls);
            iUser = LighttpdServer::WebUser();
            iPassword = LighttpdServer::WebPassword();
            iServer = std::move(server);
        }
    }

    // Starts the server; the URL knows its port only then.
    QString StartServer() {
        // The answer has three meanings: a plain text names something this machine lacks and leads
        // to a skip, a text starting with "FAILED: " means the server did not start and fails the
        // test, and an empty string means it is running.
        const QString missing = iServer->MissingRequirement();
        if (!missing.isEmpty()) return missing;
        if (!iServer->Start()) return QStringLiteral("FAILED: ") + iServer->Error();
        // The harness is held through its base type, so the URL is fetched through the concrete
        // type. Just one of the two casts succeeds, and it replaces whatever SetUp stored.
        if (auto* light = dynamic_cast<LighttpdServer*>(iServer.get())) iUrl = light->Url();
        if (auto* rclone = dynamic_cast<RcloneWebDavServer*>(iServer.get())) iUrl = rclone->Url();
        return {};
    }

    // Returns the code of the first step that fails, so a refused connect is not hidden behind a
    // log-in error. Tests that need another password or a stored one run the two commands
    // themselves.
    int LogIn(ClientOwner& owner) {
        const int connected = owner.Run(YNMR_CMD_CONNECT, Address(iUrl));
        if (connected != FtpNoErr) return connected;
        return owner.Run(YNMR_CMD_LOGIN, Credentials(iUser, iPassword));
    }

    // Owned by the fixture, which GoogleTest builds anew for each test, so files left by one test
    // are not seen by the next.
    std::unique_ptr<ServerHarness> iServer;
    QByteArray iUrl;
    QString iUser;
    QString iPassword;
};

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in;
// inside a helper they would end just the helper and the test would go on. The "FAILED: " text is
// looked at first since it is not empty either and would otherwise count as a skip.
#define START_OR_SKIP()                                                                                      \
    do {                                                                                                     \
        const QString problem_ = StartServer();                                                              \
        if (problem_.startsWith(QStringLiteral("FAILED: "))) FAIL() << problem_.toStdString();               \
        if (!problem_.isEmpty()) GTEST_SKIP() << problem_.toStdString();                                     \
    } while (false)

const FileInfoClass* Find(const CFileInfoList& list, const char* name) {
    return list.FindByName(name);
}

// Builds the item list for a command, in the order given; the bool marks a folder. The order has
// meaning: rename reads a pair of old and new name, and move takes its target folder first. The
// commands get the raw pointer, so callers keep the list in a local until Run has returned.
std::unique_ptr<CFileInfoList> Entries(std::initializer_list<std::pair<const char*, bool>> items) {
    auto list = std::make_unique<CFileInfoList>();
    for (const auto& [name, folder] : items) {
        FileInfoClass* entry = list->AddNew();
        entry->InitWithFields(name, 0, folder ? uint32_t(kFileFolder) : 0u, nullptr, nullptr, nullptr,
                              nullptr);
    }
    return list;
}

// The steps build on each other: what one makes or renames is what the next one moves or deletes.
// The disk is looked at after the changes, so a client that merely believes it succeeded is
// caught.
TEST_P(WebDavPeerTest, LogsInListsAndChangesFoldersAndFiles) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("docs/a.txt"), "hello"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("docs/b.bin"), QByteArray(3000, 'b')));
    ASSERT_TRUE(iServer->MakeFolder(QStringLiteral("docs/sub")));
    START_OR_SKIP();

    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
    EXPECT_TRUE(client.iLoggedIn.Get());
    EXPECT_STREQ(client.iCurrentPath.CStr(), "/");

    ASSERT_EQ(owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("docs"))), FtpNoErr);
    EXPECT_STREQ(client.iCurrentPath.CStr(), "/docs/");
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr) << ErrorText(client).toStdString();
    // The four are "..", a.txt, b.bin and sub. The entry for the folder itself has become "..", so
    // docs is not listed inside docs.
    EXPECT_EQ(client.iListing.GetCount(), 4);
    const FileInfoClass* parent = Find(client.iListing, "..");
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->IsFolder());
    const FileInfoClass* a = Find(client.iListing, "a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->iSize, 5u);
    EXPECT_FALSE(a->IsFolder());
    // The date the server gives is the file's, in UTC.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The file was written moments ago, and 300 seconds leave room for a slow start. A time taken
    // in the wrong zone would miss by far more, for example 3600 seconds for one hour.
    EXPECT_NEAR(static_cast<double>(a->iTime.UnixSeconds()), static_cast<double>(now), 300.0);
    ASSERT_NE(Find(client.iListing, "b.bin"), nullptr);
    EXPECT_EQ(Find(client.iListing, "b.bin")->iSize, 3000u);
    ASSERT_NE(Find(client.iListing, "sub"), nullptr);
    EXPECT_TRUE(Find(client.iListing, "sub")->IsFolder());

    const QString home = iServer->HomeDir();
    // A folder with a blank and a non-ASCII letter in its name.
    const char* folder = "new f\xC3\xBCr";
    ASSERT_EQ(owner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString(folder))), FtpNoErr)
        << ErrorText(client).toStdString();
    EXPECT_TRUE(QFileInfo(home + QStringLiteral("/docs/new f\u00fcr")).isDir());
    // Making it again: lighttpd says it exists (rclone takes it as done).
    if (GetParam().peer != Peer::Rclone) {
        EXPECT_EQ(owner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString(folder))), FtpDirExistErr);
    }

    auto rename = Entries({{"a.txt", false}, {"renamed.txt", false}});
    ASSERT_EQ(owner.Run(YNMR_CMD_RENAME, CommandParameter::Items(rename.get())), FtpNoErr)
        << ErrorText(client).toStdString();
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/docs/a.txt")));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/docs/renamed.txt")));

    // The new name carries no folder flag although the result is a folder; the flag on the old
    // name is enough.
    auto renameFolder = Entries({{"sub", true}, {"sub2", false}});
    ASSERT_EQ(owner.Run(YNMR_CMD_RENAME, CommandParameter::Items(renameFolder.get())), FtpNoErr)
        << ErrorText(client).toStdString();
    EXPECT_TRUE(QFileInfo(home + QStringLiteral("/docs/sub2")).isDir());

    // The first item is the target and the other two go into it. Both have the names the renames
    // above gave them, and one is a file while the other is a folder.
    auto move = Entries({{folder, true}, {"renamed.txt", false}, {"sub2", true}});
    ASSERT_EQ(owner.Run(YNMR_CMD_MOVE, CommandParameter::Items(move.get())), FtpNoErr)
        << ErrorText(client).toStdString();
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/docs/new f\u00fcr/renamed.txt")));
    EXPECT_TRUE(QFileInfo(home + QStringLiteral("/docs/new f\u00fcr/sub2")).isDir());

    ASSERT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr);
    EXPECT_EQ(client.iListing.GetCount(), 3) << "docs holds .., b.bin and the new folder";

    // The folder is not empty by now: it holds renamed.txt and sub2 from the move. Deleting it
    // therefore has to take its contents along.
    auto remove = Entries({{"b.bin", false}, {folder, true}});
    ASSERT_EQ(owner.Run(YNMR_CMD_DELETE, CommandParameter::Items(remove.get())), FtpNoErr)
        << ErrorText(client).toStdString();
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/docs/b.bin")));
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/docs/new f\u00fcr")));

    ASSERT_EQ(owner.Run(YNMR_CMD_CDUP), FtpNoErr);
    EXPECT_STREQ(client.iCurrentPath.CStr(), "/");
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr);
    // Only docs is left to count: at the top there is no ".." as there was inside docs.
    EXPECT_EQ(client.iListing.GetCount(), 1) << "the top folder lists no entry of its own";
}

TEST_P(WebDavPeerTest, WrongPasswordFailsTheLogIn) {
    START_OR_SKIP();
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    // The connect must succeed even here: the password plays no part until the log-in, and that is
    // the step that has to report the error.
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, Address(iUrl)), FtpNoErr) << ErrorText(client).toStdString();
    EXPECT_EQ(owner.Run(YNMR_CMD_LOGIN, Credentials(iUser, QStringLiteral("not the password"))),
              FtpLogin5Err);
    EXPECT_FALSE(client.iLoggedIn.Get());
}

// A stored site's password is a reference into the secret store, read by the worker at log-in.
TEST_P(WebDavPeerTest, AStoredPasswordIsReadFromTheSecretStore) {
    START_OR_SKIP();
    testutil::FakeSecretStore secrets;
    secrets.Put(QStringLiteral("site-password/dav"), iPassword);
    CFtpClient::SetSecretStore(&secrets);
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, Address(iUrl)), FtpNoErr) << ErrorText(client).toStdString();
    // The marker byte in front is what tells a reference from a password typed in; the rest is the
    // key under which the store holds the real one. The string is built with an explicit length
    // from these bytes.
    const QByteArray reference =
        QByteArray(1, char(CFtpClient::kSecretReferenceMarker)) + "site-password/dav";
    const XString stored = XString::FromBytes(reference.constData(), size_t(reference.size()));
    EXPECT_EQ(owner.Run(YNMR_CMD_LOGIN, CommandParameter::Strings(
                                            {XString(iUser.toUtf8().constData()), stored, XString("")})),
              FtpNoErr)
        << ErrorText(client).toStdString();
    EXPECT_TRUE(client.iLoggedIn.Get());
    // The list holds the key once, so connect and log-in together looked it up a single time and
    // asked for nothing else.
    EXPECT_EQ(secrets.Asked(), QStringList{QStringLiteral("site-password/dav")});
    // The store is set for the class and not for this one client, so it is taken out again before
    // the local object goes away.
    CFtpClient::SetSecretStore(nullptr);
}

TEST_P(WebDavPeerTest, MissingFolderAndFileAreReported) {
    START_OR_SKIP();
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
    // Changing the folder succeeds even though it does not exist, because the command does not ask
    // the server about it. The 404 comes with the listing that follows.
    ASSERT_EQ(owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("missing"))), FtpNoErr);
    EXPECT_EQ(owner.Run(YNMR_CMD_LIST), FtpReplyErr);
    EXPECT_TRUE(ErrorText(client).contains(QStringLiteral("404"))) << ErrorText(client).toStdString();
    EXPECT_STREQ(client.iDavPath.CStr(), "/") << "back in the folder the listing came from";

    // Relies on the path being back at the top: the name is looked for there, and the 404 is then
    // about the file and not about the missing folder.
    auto remove = Entries({{"nothing.txt", false}});
    EXPECT_EQ(owner.Run(YNMR_CMD_DELETE, CommandParameter::Items(remove.get())), FtpReplyErr);
    EXPECT_TRUE(ErrorText(client).contains(QStringLiteral("404"))) << ErrorText(client).toStdString();
}

TEST_P(WebDavPeerTest, FolderTreeGoesUpAndComesBackByteIdentical) {
    START_OR_SKIP();
    const QString local = testutil::ScratchDir() + QStringLiteral("/tree-up");
    // The scratch folder may still hold a tree from an earlier run, and left-over files would
    // upset the count of 300.
    QDir(local).removeRecursively();
    ASSERT_TRUE(davtest::MakeTree(local + QStringLiteral("/tree"), 300));
    // Read from the folder above the tree, so that the paths include "tree" itself. The same read
    // of the server's home and of the download folder can then be compared with it directly. A
    // size of 300 also shows that no two files share a path.
    const QMap<QString, QByteArray> sent = davtest::ReadTree(local);
    ASSERT_EQ(sent.size(), 300);

    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    owner.SetDataReader(downloadtest::ReadDownloadQuestion);
    // A site in UTF-8, as the connection pool sets it from the site's record.
    client.iSiteToUnicode = CTextConverter::Make(kStringEncodingUTF8, CTextConverter::Direction::Decode);
    client.iUnicodeToSite = CTextConverter::Make(kStringEncodingUTF8, CTextConverter::Direction::Encode);
    // The sizes are taken, and a folder that is there is entered; anything else stops.
    owner.SetAnswer([](const clienttest::Question& question) -> testutil::RecordingReceiver::Reply {
        const bool go = question.code == FtpSetSize || question.code == FtpSetSizeOpposite ||
                        question.code == FtpOverwriteCheck || question.code == FtpDirExistErr;
        return {go ? kAnswerYes : kAnswerStop, {}};
    });
    ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr);
    auto up = uploadtest::UploadList("", downloadtest::kTypeBinary, {{local + QStringLiteral("/tree")}});
    ASSERT_EQ(owner.Run(YNMR_CMD_PUT, CommandParameter::Items(up.get())), FtpNoErr)
        << ErrorText(client).toStdString();
    // The comparison covers the server's whole home, so a file too many fails it just as a missing
    // or altered one does.
    EXPECT_EQ(davtest::ReadTree(iServer->HomeDir()), sent);
    FileInfoClass* done = nullptr;
    // Starting at 1 passes over the entry at index 0 and fetches the one after it, which must
    // carry the kFileVolumeOrTop flag once the upload is done.
    int index = 1;
    ASSERT_TRUE(client.iCmdItems && client.iCmdItems->GetNext(done, index));
    EXPECT_TRUE(done->iAttributes & kFileVolumeOrTop);
    EXPECT_STREQ(client.iDavPath.CStr(), "/") << "back in the listed folder";

    // Again: the folder is there and is entered, its files replaced without a question.
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr);
    up = uploadtest::UploadList("", downloadtest::kTypeBinary, {{local + QStringLiteral("/tree")}});
    ASSERT_EQ(owner.Run(YNMR_CMD_PUT, CommandParameter::Items(up.get())), FtpNoErr)
        << ErrorText(client).toStdString();
    // The map must be the same as after the first upload. Had the second one put its copy inside
    // the existing folder, as tree/tree, there would be more than 300 paths.
    EXPECT_EQ(davtest::ReadTree(iServer->HomeDir()), sent);

    const QString back = testutil::ScratchDir() + QStringLiteral("/tree-back");
    // Emptied and made again, so that whatever is found there afterwards came from this download.
    QDir(back).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(back));
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr);
    ASSERT_NE(client.iListing.FindByName("tree"), nullptr);
    // The item is named as it stands in the listing, with true for a folder, so the whole tree
    // below it is fetched by one command.
    auto down =
        downloadtest::DownloadList(back, downloadtest::kTypeBinary, {downloadtest::Item{"tree", true}});
    ASSERT_EQ(owner.Run(YNMR_CMD_GET, CommandParameter::Items(down.get())), FtpNoErr)
        << ErrorText(client).toStdString();
    EXPECT_EQ(davtest::ReadTree(back), sent);
}

// The queue's folder step reconnects before it lists: the folder is made at the target the
// command names, never anywhere the log-in's strings would point (the password is no path), and
// a target that is not absolute is refused.
TEST_P(WebDavPeerTest, TheQueuedFolderStepMakesItsFolderAtTheTargetAcrossTheReconnect) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("queue/one.bin"), "1"));
    const QString missing = StartServer();
    if (missing.startsWith(QStringLiteral("FAILED"))) FAIL() << missing.toStdString();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    owner.SetAnswer(clienttest::AnswerAll(kAnswerYes));
    // The same address and log-in that LogIn uses, given to the client as its site. The strings of
    // the folder command are a remote and a local path, so a reconnect in the middle of it cannot
    // take its log-in from them.
    CServerInfo site;
    site.iProtocol = 4;
    site.iAddr = XString(iUrl.constData());
    site.iUser = XString(iUser.toUtf8().constData());
    site.iPass = XString(iPassword.toUtf8().constData());
    client.SetServerInfo(&site);
    ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
    // Remembered before the command runs: if the root already has a folder of that name, finding
    // it later proves nothing, and it must not be removed either.
    const bool hadPasswordFolder = QFileInfo::exists(QStringLiteral("/") + iPassword);

    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    // The first target is an absolute path in the temporary folder and has to be made. The second
    // is the bare name "queue", which would depend on the working directory, and is refused with
    // FtpDirOpenErr.
    const struct {
        QByteArray target;
        int outcome;
    } cases[] = {
        {QFile::encodeName(local.path()) + "/queue", FtpNoErr},
        {"queue", FtpDirOpenErr},
    };
    // Both cases run on the same client and session, so the refusal is also tested after a folder
    // step that succeeded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.constData());
        XString marked("*#sta3#poz#*");
        marked.Append("/queue");
        // The remote folder comes first, with its marker text in front, and the local target
        // second.
        EXPECT_EQ(
            owner.Run(YNMR_CMD_QGETDIR, CommandParameter::Strings({marked, XString(c.target.constData())})),
            c.outcome)
            << ErrorText(client).toStdString();
    }
    EXPECT_TRUE(QDir(local.path() + QStringLiteral("/queue")).exists());
    // Exactly one entry: a folder made beside the target under some other name would show up here,
    // which the check for the target alone would miss.
    EXPECT_EQ(QDir(local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"queue"});
    // Fails only if the folder was absent before and is there now.
    EXPECT_FALSE(!hadPasswordFolder && QFileInfo::exists(QStringLiteral("/") + iPassword));
    // Clears away a folder that a failing run would leave in the root. rmdir removes empty folders
    // only, and does nothing if there is none.
    if (!hadPasswordFolder) QDir().rmdir(QStringLiteral("/") + iPassword);
}

// After the session ended (the server's idle limit, a dropped connection) the engine restores it
// before it goes on: the new log-in is the site's user with its password, never the address or
// the TLS mode the restore hands to the connect, and the folder is the one that was open.
TEST_P(WebDavPeerTest, ARestoredConnectionLogsInAgainAsTheUserItHad) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("kept/one.txt"), "one"));
    START_OR_SKIP();
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
    ASSERT_EQ(owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("kept"))), FtpNoErr);
    // Kept as a value of its own, so that the comparison after the restore is with the earlier
    // path and not of the client's field with itself.
    const XString folder = client.iCurrentPath;
    // The command being run holds strings of its own; the restore must leave them as they were.
    bool restored = false;
    // Two results come out of this: restored holds what the restore itself returned, while the
    // lambda's value speaks only for the two command strings. The strings are neither a user nor a
    // password, so a log-in that took them by mistake would be refused by the server.
    ASSERT_EQ(davtest::RunOnWorker(owner,
                                   [&](TestDav& dav) {
                                       dav.iCmdPath = XString("/local/path");
                                       dav.iCmdArg2 = XString("local name");
                                       restored = dav.RestoreConnection(&folder);
                                       return dav.iCmdPath.IsEqual("/local/path") &&
                                              dav.iCmdArg2.IsEqual("local name");
                                   }),
              FtpNoErr);
    ASSERT_TRUE(restored) << ErrorText(client).toStdString() << owner.TranscriptText().constData();
    // A successful restore alone would not show whose name the client now holds, so the user is
    // compared with the one from the first log-in.
    EXPECT_EQ(QString::fromUtf8(client.iUser.CStr()), iUser);
    EXPECT_TRUE(client.iCurrentPath.IsEqual(folder.CStr())) << client.iCurrentPath.CStr();
    // The server takes the new log-in: the folder lists.
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr) << ErrorText(client).toStdString();
    // one.txt was put only into kept, so finding it shows that the listing is of the restored
    // folder and not of the top.
    EXPECT_NE(Find(client.iListing, "one.txt"), nullptr);
}

// Lighttpd runs with both log-in schemes, each over HTTP and HTTPS, which makes four cases; rclone
// adds one for each transport. A test that has to treat a server differently asks GetParam for its
// peer.
INSTANTIATE_TEST_SUITE_P(Peers, WebDavPeerTest,
                         ::testing::Values(PeerCase{"LighttpdBasicHttp", Peer::LighttpdBasic, false},
                                           PeerCase{"LighttpdDigestHttp", Peer::LighttpdDigest, false},
                                           PeerCase{"LighttpdBasicHttps", Peer::LighttpdBasic, true},
                                           PeerCase{"LighttpdDigestHttps", Peer::LighttpdDigest, true},
                                           PeerCase{"RcloneHttp", Peer::Rclone, false},
                                           PeerCase{"RcloneHttps", Peer::Rclone, true}),
                         [](const ::testing::TestParamInfo<PeerCase>& p) {
                             // Used in place of a running number, so a failure names the server
                             // and transport, as in LighttpdDigestHttps.
                             return std::string(p.param.name);
                         });

} // namespace
