// The WebDAV client against a scripted HTTP server of our own, for what no real peer shows on
// demand: a full disk (507), connections cut in the middle of a body, hostile listings, a Basic
// challenge over plain http, a server that never answers and a stop.
#include "tests/clients/webdav/WebDavTestSupport.h"
#include "tests/ftp/UploadTestSupport.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/TransferTestData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using clienttest::ClientOwner;
using davtest::Address;
using davtest::Credentials;
using davtest::ErrorText;
using davtest::TestDav;
using testpeers::ScriptedHttpServer;

namespace {

using Reply = ScriptedHttpServer::Reply;

const QByteArray kAuthorized = "Basic " + QByteArray("joe:secret").toBase64();

QByteArray Multistatus(const QByteArray& responses) {
    return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + responses + "</D:multistatus>";
}

QByteArray Item(const QByteArray& href, bool folder, const QByteArray& length = "0") {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:getcontentlength>" + length +
           "</D:getcontentlength><D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>"
           "<D:resourcetype>" +
           (folder ? QByteArray("<D:collection/>") : QByteArray()) +
           "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

Reply MultistatusReply(const QByteArray& body) {
    return {ScriptedHttpServer::Response(207, "Multi-Status", body, "Content-Type: application/xml\r\n")};
}

// A server that wants Basic credentials on every request and hands each authorised one to `next`.
ScriptedHttpServer::Handler BasicServer(std::function<Reply(const ScriptedHttpServer::Request&)> next) {
    return [next](const ScriptedHttpServer::Request& request) -> Reply {
        if (request.Header("Authorization") != kAuthorized)
            return {ScriptedHttpServer::Response(401, "Unauthorized", "no",
                                                 "WWW-Authenticate: Basic realm=\"x\"\r\n")};
        if (request.method == "OPTIONS") return {ScriptedHttpServer::Response(200, "OK", {}, "DAV: 1\r\n")};
        if (request.method == "PROPFIND" && request.Header("Depth") == "0")
            return MultistatusReply(Multistatus(Item(request.target, true)));
        return next(request);
    };
}

class WebDavScriptedTest : public ::testing::Test {
protected:
    void Serve(ScriptedHttpServer::Handler handler) {
        iServer = std::make_unique<ScriptedHttpServer>(std::move(handler));
        ASSERT_TRUE(iServer->Start());
    }
    int LogIn(ClientOwner& owner, const QByteArray& url = {}) {
        const int connected = owner.Run(YNMR_CMD_CONNECT, Address(url.isEmpty() ? iServer->Url() : url));
        if (connected != FtpNoErr) return connected;
        return owner.Run(YNMR_CMD_LOGIN, Credentials(QStringLiteral("joe"), QStringLiteral("secret")));
    }
    std::unique_ptr<ScriptedHttpServer> iServer;
};

// An upload of a.bin, the folder dir (with b.bin) and c.bin where the PUT of dir/b.bin fails:
// the upload asks nothing of its own about it. A refusal is passed over, the rest goes up and the
// command ends with the refusal; a full disk (asked once, as every 507) and a server that sends no
// answer at all end the list there. A folder whose file failed is not marked done.
TEST_F(WebDavScriptedTest, AFailedFileIsPassedOverUnlessTheServerIsFullOrGone) {
    struct Case {
        const char* name;
        Reply failure;
        int outcome;
        QByteArrayList sent; // the files whose PUT came, in order
        QStringList done;    // the items marked done
        QList<int> asked;
    };
    const Case cases[] = {
        {"refused",
         {ScriptedHttpServer::Response(403, "Forbidden")},
         FtpReplyErr,
         {"/a.bin", "/dir/b.bin", "/c.bin"},
         {QStringLiteral("a.bin"), QStringLiteral("c.bin")},
         {}},
        {"full",
         {ScriptedHttpServer::Response(507, "Insufficient Storage")},
         FtpDiskFullErr,
         {"/a.bin", "/dir/b.bin"},
         {QStringLiteral("a.bin")},
         {FtpDiskFullErr}},
        {"no answer",
         {QByteArray(), true},
         FtpReplyErr,
         {"/a.bin", "/dir/b.bin"},
         {QStringLiteral("a.bin")},
         {}},
    };
    const QString local = testutil::ScratchDir() + QStringLiteral("/passed-over");
    QDir(local).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(local + QStringLiteral("/dir")));
    for (const char* name : {"a.bin", "dir/b.bin", "c.bin"}) {
        QFile out(local + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(5000, name[0]));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(BasicServer([&c](const ScriptedHttpServer::Request& request) -> Reply {
            if (request.method == "PROPFIND")
                return MultistatusReply(Multistatus(Item(request.target, true)));
            if (request.method == "MKCOL")
                return {request.target.startsWith("/dir")
                            ? ScriptedHttpServer::Response(201, "Created")
                            : ScriptedHttpServer::Response(507, "Insufficient Storage")};
            if (request.method == "PUT")
                return request.target == "/dir/b.bin" ? c.failure
                                                      : Reply{ScriptedHttpServer::Response(201, "Created")};
            return {ScriptedHttpServer::Response(500, "Unexpected")};
        }));
        ClientOwner owner(davtest::MakeClient());
        auto& client = owner.As<TestDav>();
        owner.SetAnswer(clienttest::AnswerAll(kAnswerYes));
        ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
        ASSERT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr) << ErrorText(client).toStdString();

        auto list = uploadtest::UploadList("", downloadtest::kTypeBinary,
                                           {{local + QStringLiteral("/a.bin")},
                                            {local + QStringLiteral("/dir")},
                                            {local + QStringLiteral("/c.bin")}});
        EXPECT_EQ(owner.Run(YNMR_CMD_PUT, CommandParameter::Items(list.get())), c.outcome);
        if (c.outcome == FtpReplyErr && c.failure.bytes.startsWith("HTTP")) {
            EXPECT_TRUE(ErrorText(client).contains(QStringLiteral("403"))) << ErrorText(client).toStdString();
        }

        QByteArrayList sent;
        for (const auto& request : iServer->Requests())
            if (request.method == "PUT" && request.Header("Authorization") == kAuthorized) {
                // The body went whole, also to the server that refused it.
                if (!request.body.isEmpty()) {
                    EXPECT_EQ(request.body.size(), 5000) << request.target.constData();
                }
                if (!sent.contains(request.target)) sent << request.target;
            }
        EXPECT_EQ(sent, c.sent);
        QStringList done;
        FileInfoClass* entry = nullptr;
        for (int index = 1; client.iCmdItems && client.iCmdItems->GetNext(entry, index);)
            if (entry->iAttributes & kFileVolumeOrTop) done << entry->iDisplayName.Value();
        EXPECT_EQ(done, c.done);
        QList<int> asked;
        for (const auto& question : owner.Questions())
            if (question.code != FtpSetSizeOpposite) asked << question.code;
        EXPECT_EQ(asked, c.asked);
        if (c.outcome == FtpDiskFullErr) {
            EXPECT_EQ(owner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString("x"))), FtpDiskFullErr);
        }
    }
}

TEST_F(WebDavScriptedTest, CutConnectionsFailTheCommand) {
    Serve(BasicServer([](const ScriptedHttpServer::Request& request) -> Reply {
        if (request.method == "PROPFIND") {
            const QByteArray body = Multistatus(Item("/", true) + Item("/a.txt", false, "5"));
            // The length promises the whole listing; half of it comes.
            return {"HTTP/1.1 207 Multi-Status\r\nContent-Length: " + QByteArray::number(body.size()) +
                        "\r\n\r\n" + body.left(body.size() / 2),
                    true};
        }
        if (request.method == "GET")
            return {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(1000, 'g'), true};
        return {ScriptedHttpServer::Response(500, "Unexpected")};
    }));
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
    EXPECT_NE(owner.Run(YNMR_CMD_LIST), FtpNoErr);
    EXPECT_TRUE(ErrorText(client).contains(QStringLiteral("connection"), Qt::CaseInsensitive))
        << ErrorText(client).toStdString();
    EXPECT_TRUE(client.iListing.IsEmpty());

    const QString folder = testutil::ScratchDir() + QStringLiteral("/cut");
    QDir().mkpath(folder);
    const int outcome = davtest::RunOnWorker(owner, [&](TestDav& c) {
        return c.GetFile(XString("big.bin"), QStringLiteral("big.bin"), folder, false, 100000, UTCDateTime());
    });
    EXPECT_NE(outcome, FtpNoErr);
    // Whatever is left is no complete file.
    EXPECT_LT(QFileInfo(folder + QStringLiteral("/big.bin")).size(), 100000);
}

// A download that does not bring the server's file leaves the local one as it was: a body without
// a length that ends early, and a resumed file whose last bytes the server no longer has (its
// file changed, or got shorter than the local part). A resume of the same file completes it.
TEST_F(WebDavScriptedTest, ADownloadThatIsNotTheServersFileLeavesTheLocalOneAsItWas) {
    const QByteArray remote = testutil::RandomBytes(5000, 3);
    QByteArray changed = remote;
    for (int i = 1900; i < 2100; ++i)
        changed[i] = char(~changed[i]);
    struct Case {
        const char* name;
        QByteArray local;  // the local file before
        int answer;        // to the question about it
        QByteArray served; // the server's file now
        bool cut;          // the body goes without a length and stops at 3000 bytes
        int outcome;
        QByteArray after; // the local file after
        QByteArray range; // the range asked for
    };
    const Case cases[] = {
        {"cut body", "the old file", kAnswerYes, remote, true, FtpFileIncompl, "the old file", {}},
        {"changed since", changed.left(2000), kAnswerResume, remote, false, FtpResumeDiffErr,
         changed.left(2000), "bytes=1936-"},
        {"shorter now", remote.left(2000), kAnswerResume, remote.left(1990), false, FtpResumeDiffErr,
         remote.left(2000), "bytes=1936-"},
        {"same file", remote.left(2000), kAnswerResume, remote, false, FtpNoErr, remote, "bytes=1936-"},
    };
    const QString folder = testutil::ScratchDir() + QStringLiteral("/not-the-file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        {
            QFile out(folder + QStringLiteral("/f.bin"));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.local);
        }
        Serve(BasicServer([&c](const ScriptedHttpServer::Request& request) -> Reply {
            if (request.method != "GET") return {ScriptedHttpServer::Response(500, "Unexpected")};
            if (c.cut) return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + c.served.left(3000), true};
            const QByteArray range = request.Header("Range");
            if (!range.startsWith("bytes=")) return {ScriptedHttpServer::Response(200, "OK", c.served)};
            const qsizetype from = range.mid(6, range.indexOf('-') - 6).toLongLong();
            if (from >= c.served.size()) return {ScriptedHttpServer::Response(416, "Range Not Satisfiable")};
            return {ScriptedHttpServer::Response(206, "Partial Content", c.served.mid(from),
                                                 "Content-Range: bytes " + QByteArray::number(from) + '-' +
                                                     QByteArray::number(c.served.size() - 1) + '/' +
                                                     QByteArray::number(c.served.size()) + "\r\n")};
        }));
        ClientOwner owner(davtest::MakeClient());
        auto& client = owner.As<TestDav>();
        owner.SetAnswer(clienttest::AnswerAll(c.answer));
        ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
        const int outcome = davtest::RunOnWorker(owner, [&](TestDav& dav) {
            // Listed at the size the file had.
            return dav.GetFile(XString("f.bin"), QStringLiteral("f.bin"), folder, false, 5000, UTCDateTime());
        });
        EXPECT_EQ(outcome, c.outcome) << ErrorText(client).toStdString();
        QFile in(folder + QStringLiteral("/f.bin"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_TRUE(in.readAll() == c.after);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1)
            << "no partial file left beside it";
        QByteArray asked;
        for (const auto& request : iServer->Requests())
            if (request.method == "GET" && request.Header("Authorization") == kAuthorized)
                asked = request.Header("Range");
        EXPECT_EQ(asked, c.range);
    }
}

// A local item in the way of a download goes only once the new one is complete: a file once it
// came whole, a folder once its walk ended without failure. A 404 or a body cut short brings the
// old item back as it was, and nothing is left under a hidden name.
TEST_F(WebDavScriptedTest, ALocalItemInTheWayGoesOnlyOnceTheNewOneIsComplete) {
    struct Case {
        const char* name;
        bool standingFolder; // the user has a folder "item" (else a file)
        bool remoteFolder;   // the folder "item" holding the file "x" comes (else the file "item")
        int status;          // the file's reply; 0: its body is cut short
    };
    const Case cases[] = {
        {"FolderByFileNotFound", true, false, 404},
        {"FolderByFileCutShort", true, false, 0},
        {"FolderByFile", true, false, 200},
        {"FileByFolderWhoseFileIsNotFound", false, true, 404},
        {"FileByFolder", false, true, 200},
        {"FolderByFolderWhoseFileIsCutShort", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = c.remoteFolder ? "/item/x" : "/item";
        Serve(BasicServer([&c, file](const ScriptedHttpServer::Request& request) -> Reply {
            if (request.method == "PROPFIND" && request.target == "/item/")
                return MultistatusReply(Multistatus(Item("/item/", true) + Item("/item/x", false, "5")));
            if (request.method == "PROPFIND") return MultistatusReply(Multistatus(Item(request.target, true)));
            if (request.method != "GET" || request.target != file)
                return {ScriptedHttpServer::Response(500, "Unexpected")};
            if (c.status == 0) return {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfr", true};
            if (c.status == 404) return {ScriptedHttpServer::Response(404, "Not Found")};
            return {ScriptedHttpServer::Response(200, "OK", "fresh")};
        }));
        const QString folder = testutil::ScratchDir() + QStringLiteral("/in-the-way");
        QDir(folder).removeRecursively();
        ASSERT_TRUE(downloadtest::PutItemInTheWay(folder, c.standingFolder));
        ClientOwner owner(davtest::MakeClient());
        auto& client = owner.As<TestDav>();
        owner.SetDataReader(downloadtest::ReadDownloadQuestion);
        owner.SetAnswer([](const clienttest::Question& q) -> testutil::RecordingReceiver::Reply {
            if (q.code == FtpFileExistErr || q.code == FtpDirExistErr) return {kAnswerYes, {}};
            return clienttest::GoOnWithTransfer(q);
        });
        ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
        auto list = downloadtest::DownloadList(folder, downloadtest::kTypeBinary,
                                               {downloadtest::Item("item", c.remoteFolder, 5)});
        const int outcome = owner.Run(YNMR_CMD_GET, CommandParameter::Items(list.get()));
        const bool replaced = c.status == 200;
        EXPECT_EQ(outcome == FtpNoErr, replaced) << ErrorText(client).toStdString();
        // Hidden names too: no temporary file and no item set aside is left.
        EXPECT_EQ(downloadtest::TreeOf(folder),
                  downloadtest::TreeAfterItemInTheWay(c.standingFolder, c.remoteFolder, replaced));
    }
}

TEST_F(WebDavScriptedTest, HostileListingKeepsOnlyItemsOfTheFolder) {
    Serve(BasicServer([](const ScriptedHttpServer::Request& request) -> Reply {
        if (request.method != "PROPFIND") return {ScriptedHttpServer::Response(500, "Unexpected")};
        return MultistatusReply(
            Multistatus(Item("/docs/", true) + Item("/docs/good.txt", false, "3000000000") +
                        Item("/docs/Reports%20Q1/", true) + Item("/other/evil.txt", false) +
                        Item("/docs/deep/below.txt", false) + Item("/docs/..", false) +
                        Item("/docs/%2e%2e", false) + Item("/docs/a%2fb", false) +
                        Item("/docs/nul%00x", false) + Item("http://elsewhere.example/docs/abs.txt", false) +
                        Item("rel.txt", false) + Item("/docs/", true)));
    }));
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
    ASSERT_EQ(owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("/docs"))), FtpNoErr);
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr) << ErrorText(client).toStdString();
    QStringList names;
    FileInfoClass* entry = nullptr;
    for (int index = 0; client.iListing.GetNext(entry, index);)
        names << QString::fromUtf8(entry->iName.CStr());
    EXPECT_EQ(names, (QStringList{"..", "good.txt", "Reports Q1", "abs.txt", "rel.txt"}));
    EXPECT_EQ(client.iListing.FindByName("good.txt")->iSize, 3000000000u);
    EXPECT_TRUE(client.iListing.FindByName("Reports Q1")->IsFolder());
}

// An address without a scheme tries https first (this server speaks none). Plain http follows only
// when the user says yes to question FtpPlainHttp; then the transcript says so and the log-in goes
// as the user agreed. A no leaves the TLS failure as the error and sends nothing in the clear.
// Without "http://" nor a yes, Basic never goes over plain http.
TEST_F(WebDavScriptedTest, PlainHttpOnlyWhereTheUserWroteItOrSaidYes) {
    Serve(BasicServer([](const ScriptedHttpServer::Request&) -> Reply {
        return {ScriptedHttpServer::Response(500, "Unexpected")};
    }));
    const QByteArray address = "127.0.0.1:" + QByteArray::number(iServer->Port());
    auto requests = [&] {
        int count = 0;
        for (const auto& request : iServer->Requests())
            count += request.method == "OPTIONS" || request.method == "PROPFIND";
        return count;
    };
    {
        ClientOwner owner(davtest::MakeClient());
        auto& client = owner.As<TestDav>();
        EXPECT_NE(LogIn(owner, address), FtpNoErr);
        ASSERT_EQ(owner.Questions().size(), 1u);
        EXPECT_EQ(owner.Questions()[0].code, FtpPlainHttp);
        EXPECT_EQ(owner.Questions()[0].text, "http://" + address);
        EXPECT_EQ(requests(), 0);
        // The reason https failed stands.
        EXPECT_TRUE(ErrorText(client).contains(QStringLiteral("connection"), Qt::CaseInsensitive))
            << ErrorText(client).toStdString();
    }
    {
        ClientOwner owner(davtest::MakeClient());
        auto& client = owner.As<TestDav>();
        owner.SetAnswer(clienttest::AnswerAll(kAnswerYes));
        EXPECT_EQ(LogIn(owner, address), FtpNoErr) << ErrorText(client).toStdString();
        EXPECT_EQ(owner.Questions().size(), 1u);
        EXPECT_TRUE(client.iBaseUrl.startsWith("http://")) << client.iBaseUrl.constData();
        EXPECT_TRUE(owner.TranscriptText().contains("plain http")) << owner.TranscriptText().constData();
        EXPECT_EQ(iServer->Requests().back().Header("Authorization"), kAuthorized);
    }
    {
        // The site the user said yes for in this session: its later connections ask no more.
        ClientOwner owner(davtest::MakeClient());
        auto& client = owner.As<TestDav>();
        CServerInfo site;
        site.iProtocol = 4;
        site.iPlainHttpAccepted = true;
        client.SetServerInfo(&site);
        EXPECT_EQ(LogIn(owner, address), FtpNoErr) << ErrorText(client).toStdString();
        EXPECT_TRUE(owner.Questions().empty());
        EXPECT_TRUE(owner.TranscriptText().contains("plain http"));
    }
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    EXPECT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
    EXPECT_TRUE(owner.Questions().empty());
    EXPECT_EQ(iServer->Requests().back().Header("Authorization"), kAuthorized);
}

TEST_F(WebDavScriptedTest, StopEndsAWaitForASilentServer) {
    Serve(BasicServer([](const ScriptedHttpServer::Request&) -> Reply {
        return {MultistatusReply(Multistatus(Item("/", true))).bytes, false, 20000};
    }));
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
    ASSERT_TRUE(owner.Start(YNMR_CMD_LIST));
    testutil::ProcessEventsFor(std::chrono::milliseconds(300));
    // Still waiting on the server when the stop comes.
    ASSERT_EQ(owner.Finished(), 2);
    QElapsedTimer timer;
    timer.start();
    client.StopCommand();
    ASSERT_TRUE(owner.WaitFinished(3, std::chrono::seconds(5)));
    EXPECT_LT(timer.elapsed(), 1500);
}

TEST_F(WebDavScriptedTest, SessionCookieGoesWithEveryRequest) {
    int options = 0;
    Serve([&options](const ScriptedHttpServer::Request& request) -> Reply {
        if (request.method == "OPTIONS")
            return {ScriptedHttpServer::Response(
                200, "OK", {},
                ++options == 1 ? QByteArray() : QByteArray("Set-Cookie: session=abc; Path=/\r\n"))};
        return MultistatusReply(Multistatus(Item("/", true) + Item("/x.txt", false, "1")));
    });
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
    EXPECT_EQ(client.iCookie, QByteArray("session=abc"));
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr);
    EXPECT_EQ(iServer->Requests().back().Header("Cookie"), QByteArray("session=abc"));
    EXPECT_EQ(iServer->Requests().back().Header("Depth"), QByteArray("1"));
    EXPECT_NE(client.iListing.FindByName("x.txt"), nullptr);

    // The keep-alive of a pane sends nothing and never reads as a lost connection; permission
    // commands do nothing, and the size command answers 0.
    const size_t sent = iServer->Requests().size();
    EXPECT_EQ(owner.Run(YNMR_CMD_NOOP), FtpNoErr);
    EXPECT_EQ(owner.Run(YNMR_CMD_SIZE, CommandParameter::Path(XString("x.txt"))), FtpNoErr);
    EXPECT_STREQ(client.iResult.CStr(), "0");
    EXPECT_EQ(iServer->Requests().size(), sent);
}

TEST_F(WebDavScriptedTest, HostAloneFindsTheTreeUnderDav) {
    Serve(BasicServer([](const ScriptedHttpServer::Request& request) -> Reply {
        if (request.method == "PROPFIND" && request.target.startsWith("/dav/"))
            return MultistatusReply(Multistatus(Item("/dav/", true) + Item("/dav/in-dav.txt", false, "7")));
        if (request.method == "MKCOL") return {ScriptedHttpServer::Response(201, "Created")};
        return {ScriptedHttpServer::Response(403, "Forbidden")};
    }));
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr) << ErrorText(client).toStdString();
    EXPECT_NE(client.iListing.FindByName("in-dav.txt"), nullptr);
    EXPECT_TRUE(client.iBaseUrl.endsWith("/dav")) << client.iBaseUrl.constData();
    // From now on every request goes below /dav, names escaped.
    ASSERT_EQ(owner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString("new f\xC3\xBCr"))), FtpNoErr);
    EXPECT_EQ(iServer->Requests().back().target, QByteArray("/dav/new%20f%C3%BCr"));
}

TEST_F(WebDavScriptedTest, RedirectsAreFollowedOnTheSameServerOnly) {
    Serve(BasicServer([](const ScriptedHttpServer::Request& request) -> Reply {
        if (request.target == "/moved/")
            return {ScriptedHttpServer::Response(302, "Found", {}, "Location: /files/\r\n")};
        if (request.target == "/files/")
            return MultistatusReply(Multistatus(Item("/files/", true) + Item("/files/f.txt", false, "1")));
        if (request.target == "/away/")
            return {
                ScriptedHttpServer::Response(302, "Found", {}, "Location: http://elsewhere.example/x/\r\n")};
        return {ScriptedHttpServer::Response(404, "Not Found")};
    }));
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
    ASSERT_EQ(owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("/moved"))), FtpNoErr);
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr) << ErrorText(client).toStdString();
    EXPECT_STREQ(client.iDavPath.CStr(), "/files/");
    EXPECT_NE(client.iListing.FindByName("f.txt"), nullptr);

    ASSERT_EQ(owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("/away"))), FtpNoErr);
    EXPECT_EQ(owner.Run(YNMR_CMD_LIST), FtpReplyErr);
    for (const auto& request : iServer->Requests())
        EXPECT_FALSE(request.target.contains("elsewhere")) << request.target.constData();
}

TEST_F(WebDavScriptedTest, ListingsAreKeptForOfflineBrowsing) {
    Serve(BasicServer([](const ScriptedHttpServer::Request& request) -> Reply {
        if (request.method == "PROPFIND")
            return MultistatusReply(Multistatus(Item("/", true) + Item("/kept.txt", false, "4")));
        return {ScriptedHttpServer::Response(201, "Created")};
    }));
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    ASSERT_TRUE(client.SetOfflineCache(std::make_unique<DBOfflineBrowser>(true)));
    ASSERT_EQ(LogIn(owner), FtpNoErr) << ErrorText(client).toStdString();
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr);
    const size_t afterFirst = iServer->Requests().size();
    // "O": a kept listing stands in for the server's.
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString("O"))), FtpNoErr);
    EXPECT_EQ(iServer->Requests().size(), afterFirst);
    ASSERT_NE(client.iListing.FindByName("kept.txt"), nullptr);
    EXPECT_EQ(client.iListing.FindByName("kept.txt")->iSize, 4u);
    // A change in the folder drops it.
    ASSERT_EQ(owner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString("n"))), FtpNoErr);
    const size_t afterChange = iServer->Requests().size();
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString("O"))), FtpNoErr);
    EXPECT_EQ(iServer->Requests().size(), afterChange + 1);
}

} // namespace
