// The S3 client against a server that answers as the test says: refusals no stand-in gives,
// listings that would never end or that name keys of other folders, a request that hangs.
#include "engine/core/EngineHelpers.h"
#include "engine/core/PrefsAccessors.h"
#include "platform/SecretStore.h"
#include "tests/clients/s3/S3TestSupport.h"
#include "tests/ftp/UploadTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScriptedS3Server.h"
#include "tests/support/TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace s3test;
using testpeers::ScriptedS3Server;

namespace {

QByteArray ListPage(const QByteArrayList& keys, const QByteArrayList& prefixes, bool truncated,
                    const QByteArray& nextMarker = {}) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>b</Name>"
                     "<IsTruncated>" +
                     QByteArray(truncated ? "true" : "false") + "</IsTruncated>";
    if (!nextMarker.isEmpty()) xml += "<NextMarker>" + nextMarker + "</NextMarker>";
    for (const QByteArray& key : keys)
        xml += "<Contents><Key>" + key +
               "</Key><LastModified>2024-01-02T03:04:05.000Z</LastModified><ETag>\"x\"</ETag><Size>1</Size>"
               "<StorageClass>STANDARD</StorageClass></Contents>";
    for (const QByteArray& prefix : prefixes)
        xml += "<CommonPrefixes><Prefix>" + prefix + "</Prefix></CommonPrefixes>";
    return xml + "</ListBucketResult>";
}

// An access list that lets all users read: the level "public".
QByteArray PublicAccessList() {
    return "<AccessControlPolicy><Owner><ID>owner-id</ID><DisplayName>Owner</DisplayName></"
           "Owner><AccessControlList>"
           "<Grant><Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"Group\">"
           "<URI>http://acs.amazonaws.com/groups/global/AllUsers</URI></Grantee><Permission>READ</"
           "Permission></"
           "Grant>"
           "</AccessControlList></AccessControlPolicy>";
}

class SmallListingLimits final : public PrefsDefaults {
public:
    explicit SmallListingLimits(int64_t entries = 500, int64_t pages = PrefsProvider::kListingMaxPages)
        : entries_(entries), pages_(pages) {}
    int64_t ListingMaxEntries() const override { return entries_; }
    int64_t ListingMaxPages() const override { return pages_; }

private:
    int64_t entries_;
    int64_t pages_;
};

class S3ScriptedTest : public ::testing::Test {
protected:
    void TearDown() override { InstallPrefsProvider(nullptr); }

    void Open(ScriptedS3Server& server) {
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(iSession.Open(server.Address(), "key", "secret"));
        ASSERT_EQ(iSession.Cwd("/bkt/f"), 0);
    }

    S3Session iSession;
};

TEST_F(S3ScriptedTest, AFailureIsReportedInTheServicesWordsAndLoggedByItsStatusName) {
    std::atomic<bool> explained{true};
    // The unexplained error still has a body: libs3 takes an error with no body at all for a
    // success now and then, which no client of it can tell apart.
    ScriptedS3Server server([&](const ScriptedS3Server::Request&) {
        return ScriptedS3Server::Response{
            403, explained
                     ? ScriptedS3Server::ErrorBody("AccessDenied", "Access Denied")
                     : QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied"
                                  "</Code><RequestId>1</RequestId></Error>")};
    });
    Open(server);
    EXPECT_EQ(iSession.List(), FtpReplyErr);
    EXPECT_EQ(iSession.Reply(), "Access Denied");
    // The transcript has the status name beside the service's words.
    EXPECT_TRUE(iSession.Owner().TranscriptHas(kStyleWarning, "LIST failed (ErrorAccessDenied)"));
    EXPECT_TRUE(iSession.Owner().TranscriptHas(kStyleWarning, "ErrorAccessDenied: Access Denied"));
    EXPECT_EQ(iSession.Mkd("x"), FtpReplyErr);
    EXPECT_EQ(iSession.Reply(), "Access Denied");
    // Without words of the service's, the status it gave is all there is to tell.
    explained = false;
    EXPECT_EQ(iSession.Mkd("y"), FtpReplyErr);
    EXPECT_EQ(iSession.Reply(), "ErrorAccessDenied");
}

TEST_F(S3ScriptedTest, ListingsThatWouldNotEndAreRefused) {
    // Every page truncated, each naming the same next marker.
    ScriptedS3Server same([](const ScriptedS3Server::Request&) {
        return ScriptedS3Server::Response{200, ListPage({"f/a", "f/b"}, {}, true, "f/b")};
    });
    Open(same);
    EXPECT_EQ(iSession.List(), FtpReplyErr);
    EXPECT_EQ(same.RequestCount(), 2);
    EXPECT_EQ(iSession.Reply(), LocalizedXString("S3ListingNoProgress").CStr());

    // Endless pages that do move on: the limit of entries ends them.
    InstallPrefsProvider(std::make_shared<SmallListingLimits>());
    std::atomic<int> page{0};
    ScriptedS3Server endless([&](const ScriptedS3Server::Request&) {
        QByteArrayList keys;
        const int n = page++;
        for (int i = 0; i < 100; ++i)
            keys << "f/" + QByteArray::number(n * 1000 + i).rightJustified(9, '0');
        return ScriptedS3Server::Response{200, ListPage(keys, {}, true)};
    });
    S3Session second;
    ASSERT_TRUE(endless.Start());
    ASSERT_TRUE(second.Open(endless.Address(), "key", "secret"));
    ASSERT_EQ(second.Cwd("/bkt/f"), 0);
    EXPECT_EQ(second.List(), FtpReplyErr);
    EXPECT_EQ(second.Reply(), LocalizedXString("S3ListingTooManyEntries").CStr());
    EXPECT_LE(endless.RequestCount(), 7);
}

// A walk below a folder (delete, rename, access lists) through pages of one new key each: the
// walk ends at the limit of pages, or of entries counted across its pages, not at the service's
// whim (this one would stop after 400 pages).
TEST_F(S3ScriptedTest, AWalkThroughEndlessPagesEndsAtItsLimits) {
    struct Case {
        const char* what;
        int64_t entries;
        int64_t pages;
        const char* problem;
        int gets; // listing requests at most
    };
    const Case cases[] = {
        {"the limit of pages", 100000, 40, "S3ListingTooManyPages", 40},
        {"the limit of entries across pages", 25, 100000, "S3ListingTooManyEntries", 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallPrefsProvider(std::make_shared<SmallListingLimits>(c.entries, c.pages));
        std::atomic<int> gets{0};
        ScriptedS3Server server([&](const ScriptedS3Server::Request& request) {
            if (request.method == "DELETE") return ScriptedS3Server::Response{204, {}};
            if (request.method != "GET" || !request.Query("delimiter").isNull())
                return ScriptedS3Server::Response{200, ListPage({}, {}, false)};
            const int page = ++gets;
            const QByteArray key = "f/sub/" + QByteArray::number(page).rightJustified(6, '0');
            return ScriptedS3Server::Response{200, ListPage({key}, {}, page < 400)};
        });
        S3Session session;
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(session.Open(server.Address(), "key", "secret"));
        ASSERT_EQ(session.Cwd("/bkt/f"), 0);
        EXPECT_NE(session.Delete({}, {"sub"}), 0);
        EXPECT_EQ(session.Reply(), LocalizedXString(c.problem).CStr());
        EXPECT_LE(gets.load(), c.gets);
    }
}

TEST_F(S3ScriptedTest, KeysOfOtherFoldersAreNeitherListedNorDeleted) {
    std::mutex lock;
    QByteArrayList deleted;
    ScriptedS3Server server([&](const ScriptedS3Server::Request& request) {
        if (request.method == "DELETE") {
            std::lock_guard guard(lock);
            deleted << request.Path();
            return ScriptedS3Server::Response{204, {}};
        }
        if (request.method == "GET" && request.Query("prefix") == "f/sub/")
            return ScriptedS3Server::Response{
                200, ListPage({"f/sub/", "f/sub/one", "other/secret", "f/subway/not-below", "f/sub/../../x"},
                              {}, false)};
        return ScriptedS3Server::Response{
            200, ListPage({"f/a", "f/..", "other/b", "f/c/d", "f/../up/x"}, {"f/e/", "g/"}, false)};
    });
    Open(server);
    ASSERT_EQ(iSession.List(), 0);
    // A key below a subfolder gives the subfolder; ".." is no folder of a name.
    EXPECT_EQ(iSession.Names(), (QByteArrayList{"../", "a", "c/", "e/"}));
    EXPECT_TRUE(iSession.Owner().TranscriptHas(kStyleWarning, "names passed over"));

    ASSERT_EQ(iSession.Delete({}, {"sub"}), 0);
    // Only keys below "f/sub/" go; "f/sub/../../x" would reach "x" once the dots are folded on
    // the way, and is passed over. The folder's own object goes after its contents.
    EXPECT_EQ(deleted, (QByteArrayList{"/bkt/f/sub/one", "/bkt/f/sub/"}));
    for (const QByteArray& path : deleted)
        EXPECT_TRUE(path.startsWith("/bkt/f/sub/")) << path.constData();
}

// An upload of a.bin, the folder dir (with b.bin), the folder bad (with x.bin) and c.bin, where
// the service refuses dir/b.bin and the folder object bad/. The refused file is passed over with
// no question of its own and keeps its folder from being marked done; the folder that could not
// be made is asked about and not entered, so c.bin lands beside it, not in it; the command ends
// with the refusal.
TEST_F(S3ScriptedTest, RefusedFilesAndFoldersArePassedOverAndTheRestGoesUp) {
    std::mutex lock;
    QByteArrayList puts;
    QMap<QByteArray, QByteArray> stored;
    ScriptedS3Server server([&](const ScriptedS3Server::Request& request) {
        std::lock_guard guard(lock);
        if (request.method == "PUT") {
            puts << request.Path();
            if (request.Path() == "/bkt/f/dir/b.bin" || request.Path() == "/bkt/f/bad/")
                return ScriptedS3Server::Response{
                    403, ScriptedS3Server::ErrorBody("AccessDenied", "Access Denied")};
            stored.insert(request.Path(), request.body);
            return ScriptedS3Server::Response{200, {}};
        }
        if (request.method == "HEAD" && stored.contains(request.Path()))
            return ScriptedS3Server::Response{200, stored.value(request.Path()), "application/octet-stream"};
        if (request.method == "HEAD") return ScriptedS3Server::Response{404, {}};
        return ScriptedS3Server::Response{200, ListPage({}, {}, false)};
    });
    Open(server);
    ASSERT_EQ(iSession.List(), 0);
    const QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    for (const char* name : {"a.bin", "dir/b.bin", "bad/x.bin", "c.bin"}) {
        QDir().mkpath(QFileInfo(local.filePath(QLatin1String(name))).path());
        QFile file(local.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, name[0]));
    }
    iSession.Owner().SetAnswer(clienttest::AnswerAll(kAnswerYes));
    auto list = uploadtest::UploadList("", downloadtest::kTypeBinary,
                                       {{local.filePath(QStringLiteral("a.bin"))},
                                        {local.filePath(QStringLiteral("dir"))},
                                        {local.filePath(QStringLiteral("bad"))},
                                        {local.filePath(QStringLiteral("c.bin"))}});
    EXPECT_EQ(iSession.Owner().Run(YNMR_CMD_PUT, CommandParameter::Items(list.get())), FtpReplyErr);
    EXPECT_EQ(iSession.Reply(), "Access Denied");
    EXPECT_EQ(puts, (QByteArrayList{"/bkt/f/a.bin", "/bkt/f/dir/", "/bkt/f/dir/b.bin", "/bkt/f/bad/",
                                    "/bkt/f/c.bin"}));
    QStringList done;
    FileInfoClass* entry = nullptr;
    for (int index = 1; iSession.Client().iCmdItems && iSession.Client().iCmdItems->GetNext(entry, index);)
        if (entry->iAttributes & kFileVolumeOrTop) done << entry->iDisplayName.Value();
    EXPECT_EQ(done, (QStringList{QStringLiteral("a.bin"), QStringLiteral("c.bin")}));
    QList<int> asked;
    for (const auto& question : iSession.Owner().Questions())
        if (question.code != FtpSetSizeOpposite) asked << question.code;
    EXPECT_EQ(asked, QList<int>{FtpCdMakeErr});
    EXPECT_EQ(QByteArray(iSession.Client().iCurrentPath.CStr()), "/bkt/f");
}

TEST_F(S3ScriptedTest, AStopEndsAHangingRequestAndTheNextOneRuns) {
    std::atomic<bool> hang{true};
    ScriptedS3Server server([&](const ScriptedS3Server::Request&) {
        for (int i = 0; i < 100 && hang; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ScriptedS3Server::Response{200, ListPage({"f/a"}, {}, false)};
    });
    Open(server);
    const int before = iSession.Owner().Finished();
    ASSERT_TRUE(iSession.Owner().Start(YNMR_CMD_LIST, CommandParameter::Path(XString(""))));
    ASSERT_TRUE(testutil::WaitFor([&] { return server.RequestCount() > 0; }, std::chrono::seconds(5)));
    // Still waiting on the server when the stop comes.
    ASSERT_EQ(iSession.Owner().Finished(), before);
    QElapsedTimer timer;
    timer.start();
    iSession.Client().iAbort.Set(true);
    ASSERT_TRUE(iSession.Owner().WaitFinished(before + 1, std::chrono::seconds(5)));
    EXPECT_LT(timer.elapsed(), 1000);
    // A user's stop is no error to report.
    EXPECT_EQ(iSession.Client().iLastError, 0);
    hang = false;
    iSession.Client().iAbort.Set(false);
    ASSERT_EQ(iSession.List(), 0) << iSession.Reply().constData()
                                  << iSession.Owner().TranscriptText().constData();
    EXPECT_EQ(iSession.Names(), (QByteArrayList{"../", "a"}));
}

TEST_F(S3ScriptedTest, AStoppedDownloadEndsAtOnceAndLeavesThePartialFile) {
    const QByteArray body(300000, 'z');
    ScriptedS3Server server([&](const ScriptedS3Server::Request&) {
        ScriptedS3Server::Response response{200, body, "application/octet-stream"};
        response.contentLength = 10'000'000;
        response.holdAfter = 100000;
        return response;
    });
    Open(server);
    QTemporaryDir local;
    CFileInfoList items;
    FileInfoClass* header = items.AddNew();
    header->iPath = XString(QFile::encodeName(local.path()).constData());
    header->iSize = 2;
    header->iAttributes = 0x400;
    FileInfoClass* item = items.AddNew();
    item->iName = XString("big.bin");
    item->iSize = 10'000'000;
    const int before = iSession.Owner().Finished();
    ASSERT_TRUE(iSession.Owner().Start(YNMR_CMD_GET, CommandParameter::Items(&items)));
    const QString path = local.filePath(QStringLiteral("big.bin"));
    // The bytes that came are on the disk before the stop.
    ASSERT_TRUE(testutil::WaitFor([&] { return QFileInfo(path).size() > 50000; }, std::chrono::seconds(10)));
    ASSERT_EQ(iSession.Owner().Finished(), before);
    QElapsedTimer timer;
    timer.start();
    iSession.Client().iAbort.Set(true);
    ASSERT_TRUE(iSession.Owner().WaitFinished(before + 1, std::chrono::seconds(5)));
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_LT(QFileInfo(path).size(), 10'000'000);
    EXPECT_TRUE(iSession.Owner().TranscriptHas(kStyleWarning, "Received"));
}

// A local item in the way of a download goes only once the new one is complete: a file once the
// object came whole, a folder once its walk ended without failure. A refusal, a missing object or
// a stop brings it back as it was, and nothing is left under a hidden name.
struct ReplacedItemCase {
    const char* name;
    bool standingFolder; // the user has a folder "item" (else a file)
    bool remoteFolder;   // the folder "item" holding the object "x" comes (else the object "item")
    int status;          // the object's reply; 0: its body is held until the user stops
};

TEST_F(S3ScriptedTest, ALocalItemInTheWayGoesOnlyOnceTheNewOneIsComplete) {
    const ReplacedItemCase cases[] = {
        {"FolderByObjectNotFound", true, false, 404}, {"FolderByObjectStopped", true, false, 0},
        {"FolderByObject", true, false, 200},         {"FileByFolderWhoseObjectIsRefused", false, true, 403},
        {"FileByFolder", false, true, 200},
    };
    for (const ReplacedItemCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray object = c.remoteFolder ? "/bkt/f/item/x" : "/bkt/f/item";
        std::atomic<bool> fetching{false};
        ScriptedS3Server server([&](const ScriptedS3Server::Request& request) {
            if (request.method == "GET" && request.Path() == object) {
                fetching = true;
                if (c.status == 0) {
                    ScriptedS3Server::Response held{200, "fre", "application/octet-stream"};
                    held.contentLength = 5;
                    held.holdAfter = 1000;
                    return held;
                }
                if (c.status != 200)
                    return ScriptedS3Server::Response{c.status,
                                                      ScriptedS3Server::ErrorBody("NoSuchKey", "No")};
                return ScriptedS3Server::Response{200, "fresh", "application/octet-stream"};
            }
            if (request.method == "GET" && request.Query("prefix") == "f/item/")
                return ScriptedS3Server::Response{200, ListPage({"f/item/x"}, {}, false)};
            if (request.method == "GET") return ScriptedS3Server::Response{200, ListPage({}, {}, false)};
            return ScriptedS3Server::Response{404, {}};
        });
        S3Session session;
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(session.Open(server.Address(), "key", "secret"));
        ASSERT_EQ(session.Cwd("/bkt/f"), 0);
        const QTemporaryDir local;
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(downloadtest::PutItemInTheWay(local.path(), c.standingFolder));
        session.Owner().SetAnswer([](const clienttest::Question& q) -> testutil::RecordingReceiver::Reply {
            if (q.code == FtpFileExistErr || q.code == FtpDirExistErr) return {kAnswerYes, {}};
            return clienttest::GoOnWithTransfer(q);
        });
        auto list = downloadtest::DownloadList(local.path(), downloadtest::kTypeBinary,
                                               {downloadtest::Item("item", c.remoteFolder, 5)});
        const int before = session.Owner().Finished();
        ASSERT_TRUE(session.Owner().Start(YNMR_CMD_GET, CommandParameter::Items(list.get())));
        if (c.status == 0) {
            ASSERT_TRUE(testutil::WaitFor([&] { return fetching.load(); }, std::chrono::seconds(10)));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            session.Client().iAbort.Set(true);
        }
        ASSERT_TRUE(session.Owner().WaitFinished(before + 1, std::chrono::seconds(20)));
        const bool replaced = c.status == 200;
        // A user's stop is no error to report; anything else must say whether the item came.
        if (c.status != 0) {
            EXPECT_EQ(session.Client().iLastError == FtpNoErr, replaced)
                << session.Owner().TranscriptText().constData();
        }
        // Hidden names too: no temporary file and no item set aside is left.
        EXPECT_EQ(downloadtest::TreeOf(local.path()),
                  downloadtest::TreeAfterItemInTheWay(c.standingFolder, c.remoteFolder, replaced));
    }
}

TEST_F(S3ScriptedTest, AccessLevelsAreReadAndWrittenAsAccessLists) {
    const QByteArray acl = PublicAccessList();
    std::mutex lock;
    QByteArrayList written;
    QMap<QByteArray, QByteArray> lists; // what was written, read back as it was
    ScriptedS3Server server([&](const ScriptedS3Server::Request& request) {
        std::lock_guard guard(lock);
        if (request.method == "PUT" && !request.Query("acl").isNull()) {
            written << request.Path() + " " + request.body;
            lists.insert(request.Path(), request.body);
            return ScriptedS3Server::Response{200, {}};
        }
        if (!request.Query("acl").isNull())
            return ScriptedS3Server::Response{200, lists.value(request.Path(), acl)};
        return ScriptedS3Server::Response{200, ListPage({"f/d/", "f/d/x"}, {}, false)};
    });
    Open(server);
    auto chmod = [&](const char* path, const char* level, const char* recursive = "") {
        return iSession.Owner().Run(
            YNMR_CMD_CHMOD,
            CommandParameter::Strings({XString(path), XString(level), XString(recursive), XString("")}));
    };
    // Readable by all users: public.
    ASSERT_EQ(chmod("/bkt/f/file.txt", ""), 0) << iSession.Reply().constData();
    EXPECT_EQ(QByteArray(iSession.Client().iResult.CStr()), "public");
    EXPECT_TRUE(written.isEmpty());

    // Private: the all-users grant goes, the owner keeps full control.
    ASSERT_EQ(chmod("/bkt/f/file.txt", "private"), 0) << iSession.Reply().constData();
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written[0].startsWith("/bkt/f/file.txt "));
    EXPECT_FALSE(written[0].contains("AllUsers"));
    EXPECT_TRUE(written[0].contains("owner-id"));
    EXPECT_TRUE(written[0].contains("FULL_CONTROL"));

    // A folder with recursion: every key below it gets the level.
    written.clear();
    ASSERT_EQ(chmod("/bkt/f/d/", "authenticated", "Y"), 0) << iSession.Reply().constData();
    std::sort(written.begin(), written.end());
    ASSERT_EQ(written.size(), 2);
    EXPECT_TRUE(written[0].startsWith("/bkt/f/d/ "));
    EXPECT_TRUE(written[1].startsWith("/bkt/f/d/x "));
    for (const QByteArray& body : written)
        EXPECT_TRUE(body.contains("AuthenticatedUsers")) << body.constData();
    EXPECT_EQ(chmod("/bkt/f/file.txt", "everyone"), FtpReplyErr);
}

// A secret store whose service is played by the test.
class FakeSecrets : public SecretStore {
public:
    FakeSecrets() : SecretStore(QStringLiteral("test"), std::chrono::seconds(5)) {}
    QString iAccount;

protected:
    void Run(Operation, const QString& account, const QString&, Finish finish) override {
        iAccount = account;
        Result result;
        if (account == QLatin1String("s3-site")) {
            result.status = Status::Ok;
            result.secret = QStringLiteral("the secret");
        } else {
            result.status = Status::NotFound;
            result.error = QStringLiteral("nothing stored");
        }
        finish(result);
    }
};

TEST_F(S3ScriptedTest, ASecretKeyReferenceIsReadFromTheSecretStore) {
    QByteArray authorization;
    std::mutex lock;
    ScriptedS3Server server([&](const ScriptedS3Server::Request&) {
        return ScriptedS3Server::Response{200, ListPage({"f/a"}, {}, false)};
    });
    ASSERT_TRUE(server.Start());
    FakeSecrets secrets;
    CAmazonS3::SetSecretStore(&secrets);
    ASSERT_EQ(iSession.Connect(server.Address()), 0);
    const QByteArray reference = QByteArray(1, char(0xB6)) + "s3-site" + QByteArray(1, '\0');
    // The reference travels as the password text: a byte string that holds the zero at its end.
    ASSERT_EQ(
        iSession.Owner().Run(
            YNMR_CMD_LOGIN,
            CommandParameter::Strings(
                {XString("key"), XString::FromBytes(reference.constData(), reference.size()), XString("")})),
        0);
    EXPECT_EQ(secrets.iAccount, QStringLiteral("s3-site"));
    EXPECT_EQ(QByteArray(iSession.Client().iPassword.CStr()), "the secret");
    EXPECT_FALSE(iSession.Owner().TranscriptText().contains("the secret"));

    const QByteArray missing = QByteArray(1, char(0xB6)) + "gone" + QByteArray(1, '\0');
    EXPECT_EQ(
        iSession.Owner().Run(
            YNMR_CMD_LOGIN,
            CommandParameter::Strings(
                {XString("key"), XString::FromBytes(missing.constData(), missing.size()), XString("")})),
        FtpReplyErr);
    EXPECT_TRUE(iSession.Reply().contains("nothing stored")) << iSession.Reply().constData();
    CAmazonS3::SetSecretStore(nullptr);
}

} // namespace

// An error answer without a body fails the command every time, whatever request got it. libs3
// takes the "100 Continue" a put gets first for the put's own status: such a refusal of an
// upload, a new folder or bucket, an access level, or of the copy a move begins with ended as a
// success, and the move then deleted its source. What a put leaves unsure a read-back settles.
TEST(S3BodilessErrors, EndTheCommandAsAFailureEveryTime) {
    struct Case {
        const char* what;
        QByteArray refused; // the method answered with the error, all else as a service would
        std::function<int(S3Session&, const QString& local)> run;
    };
    const Case cases[] = {
        {"List", "GET", [](S3Session& s, const QString&) { return s.List(); }},
        {"Download", "GET",
         [](S3Session& s, const QString& local) {
             auto list = downloadtest::DownloadList(local, downloadtest::kTypeBinary,
                                                    {downloadtest::Item("a", false, 5)});
             return s.Owner().Run(YNMR_CMD_GET, CommandParameter::Items(list.get()));
         }},
        {"Upload", "PUT",
         [](S3Session& s, const QString& local) {
             auto list = uploadtest::UploadList("", downloadtest::kTypeBinary, {{local + "/up.bin"}});
             return s.Owner().Run(YNMR_CMD_PUT, CommandParameter::Items(list.get()));
         }},
        {"NewFolder", "PUT", [](S3Session& s, const QString&) { return s.Mkd("x"); }},
        {"NewBucket", "PUT",
         [](S3Session& s, const QString&) {
             const int entered = s.Cwd("/");
             return entered != 0 ? entered : s.Mkd("newbucket");
         }},
        {"Delete", "DELETE", [](S3Session& s, const QString&) { return s.Delete({"a"}); }},
        {"Move", "PUT", [](S3Session& s, const QString&) { return s.Rename("a", "b"); }},
        {"AccessLevel", "PUT",
         [](S3Session& s, const QString&) {
             return s.Owner().Run(YNMR_CMD_CHMOD,
                                  CommandParameter::Strings(
                                      {XString("/bkt/f/a"), XString("private"), XString(""), XString("")}));
         }},
    };
    for (const int refusal : {403, 404, 500}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(refusal));
            std::atomic<bool> refusing{false};
            std::atomic<int> deletes{0};
            // One bucket "bkt", and in it one public object "f/a" of five bytes.
            ScriptedS3Server server([&](const ScriptedS3Server::Request& request) {
                const bool theObject = request.Path() == "/bkt/f/a";
                if (refusing && request.method == c.refused) return ScriptedS3Server::Response{refusal, {}};
                if (request.Path() != "/" && !request.Path().startsWith("/bkt"))
                    return ScriptedS3Server::Response{404, ScriptedS3Server::ErrorBody("NoSuchBucket", "No")};
                if (request.method == "HEAD")
                    return theObject ? ScriptedS3Server::Response{200, "hello", "application/octet-stream"}
                                     : ScriptedS3Server::Response{404, {}};
                if (request.method == "GET" && !request.Query("acl").isNull())
                    return ScriptedS3Server::Response{200, PublicAccessList()};
                if (request.method == "GET")
                    return theObject ? ScriptedS3Server::Response{200, "hello", "application/octet-stream"}
                                     : ScriptedS3Server::Response{200, ListPage({"f/a"}, {}, false)};
                if (request.method == "DELETE") {
                    ++deletes;
                    return ScriptedS3Server::Response{204, {}};
                }
                return ScriptedS3Server::Response{200, {}};
            });
            ASSERT_TRUE(server.Start());
            S3Session session;
            ASSERT_TRUE(session.Open(server.Address(), "key", "secret"));
            ASSERT_EQ(session.Cwd("/bkt/f"), 0);
            session.Owner().SetAnswer(clienttest::GoOnWithTransfer);
            const QTemporaryDir local;
            ASSERT_TRUE(local.isValid());
            ASSERT_TRUE(downloadtest::WriteFile(local.filePath(QStringLiteral("up.bin")), "12345"));
            refusing = true;
            // The read-back asks again for a few seconds: they pass at once here.
            const testutil::FakeClock clock;
            // The refusal comes at once: many rounds in a moment catch a success now and then.
            int successes = 0;
            for (int round = 0; round < 30; ++round) {
                if (c.run(session, local.path()) == 0)
                    ++successes;
                else
                    EXPECT_FALSE(session.Reply().isEmpty());
            }
            EXPECT_EQ(successes, 0);
            // Nothing came, and nothing was given up for it.
            EXPECT_FALSE(QFileInfo::exists(local.filePath(QStringLiteral("a"))));
            if (std::string(c.what) == "Move") {
                EXPECT_EQ(deletes, 0);
            }
        }
    }
}

// A service may show an item a moment after it took it: the read-back that settles a put libs3
// left unsure waits for it, and only an item that never shows counts as lost.
TEST(S3LateItems, AnItemThatShowsAMomentLaterCountsAsStored) {
    for (const int missingHeads : {1, 3, 10}) {
        SCOPED_TRACE(missingHeads);
        std::atomic<int> heads{0};
        ScriptedS3Server server([&](const ScriptedS3Server::Request& request) {
            if (request.method == "HEAD") {
                if (heads++ < missingHeads) return ScriptedS3Server::Response{404, {}};
                return ScriptedS3Server::Response{200, "12345", "application/octet-stream"};
            }
            if (request.method == "GET")
                return ScriptedS3Server::Response{200, ListPage({}, {}, false)};
            // Refused without a body after "100 Continue": libs3 calls it a success.
            if (request.method == "PUT") return ScriptedS3Server::Response{403, {}};
            return ScriptedS3Server::Response{200, {}};
        });
        ASSERT_TRUE(server.Start());
        S3Session session;
        ASSERT_TRUE(session.Open(server.Address(), "key", "secret"));
        ASSERT_EQ(session.Cwd("/bkt"), 0);
        session.Owner().SetAnswer(clienttest::GoOnWithTransfer);
        const QTemporaryDir local;
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(downloadtest::WriteFile(local.filePath(QStringLiteral("up.bin")), "12345"));
        const testutil::FakeClock clock;
        auto list = uploadtest::UploadList("", downloadtest::kTypeBinary, {{local.filePath("up.bin")}});
        const int result = session.Owner().Run(YNMR_CMD_PUT, CommandParameter::Items(list.get()));
        if (missingHeads < 5) {
            EXPECT_EQ(result, 0) << session.Reply().constData();
        } else {
            EXPECT_NE(result, 0);
            EXPECT_FALSE(session.Reply().isEmpty());
        }
    }
}
