// Uploads through the client against vsftpd and pure-ftpd on loopback, over plain FTP and explicit
// TLS, in passive and active mode: a tree of a few hundred files goes up and comes back down
// byte-identical; a partial remote file is resumed with REST and STOR; the conflict questions
// with their buttons and remembered answers, skip, a new name and stop; a remote folder that
// exists is entered; permissions after each file; a local file that changes while it is sent.
#include "engine/core/PrefsAccessors.h"
#include "engine/records/CUserAnswers.h"
#include "tests/ftp/UploadTestSupport.h"
#include "tests/support/PureFtpdServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VsftpdServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using clienttest::ClientOwner;
using clienttest::Question;
using testutil::RecordingReceiver;
using uploadtest::Local;

using clienttest::MakePureFtpd;
using clienttest::MakeVsftpd;
using clienttest::PeerCase;

namespace {

// Runs the upload command against a real server process for each peer case and checks the result
// on the server's disk, in the questions asked and in the transcript. A test first lays out local
// files and, where it needs them, remote ones, then starts the server, and only then connects,
// logs in and lists, because uploads go to the listed folder. Upload hands a list to the client,
// Asked reads back the questions it raised, and Served reads the outcome from the server's home
// folder. The client, its answer callback and its record of questions live in iOwner for the whole
// test, so later uploads in a test build on earlier ones. Remembered answers sit in a global
// object outside the fixture.
class FtpUploadPeerTest : public ::testing::TestWithParam<PeerCase> {
protected:
    // The server object is made here but not started, so that a test can still put files into its
    // home folder. The remembered answers are global and outlive a fixture; without ClearAll a
    // "yes to all" from one test could answer a question that the next one expects to see.
    void SetUp() override {
        iServer = GetParam().make();
        ASSERT_TRUE(iLocal.isValid());
        CUserAnswers::Global().ClearAll();
        iOwner.SetDataReader(downloadtest::ReadDownloadQuestion);
        // The default answer for tests that expect no conflict. Tests that install their own
        // callback handle the codes they care about and pass the rest on to this same function, so
        // that the size and overwrite-check messages still get their usual reply.
        iOwner.SetAnswer(clienttest::GoOnWithTransfer);
    }

    void ConnectAndLogIn() {
        CFtpClient& client = Client();
        client.iPassive = GetParam().passive;
        // Names cross the connection as UTF-8 in both directions. The trees are compared by path
        // on disk, so "ü.bin" must reach the server under that same name and be found again under
        // it on the way down.
        client.iSiteToUnicode = CTextConverter::Make(kStringEncodingUTF8, CTextConverter::Direction::Decode);
        client.iUnicodeToSite = CTextConverter::Make(kStringEncodingUTF8, CTextConverter::Direction::Encode);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, clienttest::PeerConnect(*iServer, GetParam().tls)), FtpNoErr)
            << Message();
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, clienttest::PeerCredentials(*iServer)), FtpNoErr) << Message();
        // Compares in both directions: a TLS case fails if the session stayed plain, and a plain
        // case fails if TLS came on.
        ASSERT_EQ(client.iTlsOn, GetParam().tls);
        // The listed folder is where uploads go and come back to.
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr) << Message();
    }
    // The parameter owns the list until Run has returned, while the command itself gets only the
    // raw pointer. The list must therefore not be used after this call; results are read from the
    // client's iCmdItems instead.
    int Upload(std::unique_ptr<CFileInfoList> list) {
        return iOwner.Run(YNMR_CMD_PUT, CommandParameter::Items(list.get()));
    }
    std::string Message() { return iOwner.ErrorReport(); }
    // Leaves out the size and overwrite-check messages, so what remains is what a user would have
    // to decide. The record grows over the whole test and is not reset between uploads, which is
    // why later steps compare against an earlier count.
    std::vector<Question> Asked() {
        return iOwner.QuestionsBesides({FtpSetSize, FtpSetSizeOpposite, FtpOverwriteCheck});
    }
    QString Path(const QString& relative) const { return iLocal.path() + QLatin1Char('/') + relative; }
    bool WriteLocal(const QString& relative, const QByteArray& bytes) const {
        return downloadtest::WriteFile(Path(relative), bytes);
    }
    // Reads the file straight from the server's home folder and not through FTP, so a fault in the
    // download path cannot hide or imitate one in the upload.
    QByteArray Served(const QString& relative) const {
        return downloadtest::ReadFile(iServer->HomeDir() + QLatin1Char('/') + relative);
    }
    CFtpClient& Client() { return iOwner.Client(); }

    std::unique_ptr<testpeers::ServerHarness> iServer;
    QTemporaryDir iLocal;
    // The client is created as a WatchedClient so that a test can later reach its iBeforeSend hook
    // through As.
    ClientOwner iOwner{CThread::Create<uploadtest::WatchedClient>()};
};

TEST_P(FtpUploadPeerTest, AFolderTreeGoesUpAndComesBackByteIdentical) {
    const int written = uploadtest::MakeTree(Path(QStringLiteral("tree")), 12, 25);
    // Makes sure that the tree is really large; a generator that wrote only a few files would let
    // the test pass without the long run of transfers it is meant to cover.
    ASSERT_GT(written, 250);
    ASSERT_TRUE(WriteLocal(QStringLiteral("single file.bin"), downloadtest::Bytes(300000, 99)));
    ASSERT_TRUE(WriteLocal(QStringLiteral("ü.bin"), downloadtest::Bytes(1000, 98)));
    MORLU_START_PEER_OR_SKIP(*iServer);
    ConnectAndLogIn();

    ASSERT_EQ(Upload(uploadtest::UploadList("", downloadtest::kTypeBinary,
                                            {Local{Path(QStringLiteral("tree"))},
                                             Local{Path(QStringLiteral("single file.bin"))},
                                             Local{Path(QStringLiteral("ü.bin"))}})),
              FtpNoErr)
        << Message();
    // The streamed part is evaluated only when the check fails, so front() is called only when
    // there is a question to show.
    EXPECT_TRUE(Asked().empty()) << Asked().front().code;
    // The sizes went to the opposite pane before anything moved.
    ASSERT_FALSE(iOwner.Questions().empty());
    EXPECT_EQ(iOwner.Questions().front().code, FtpSetSizeOpposite);
    FileInfoClass* entry = nullptr;
    int count = 0;
    // GetNext moves index on by itself, which leaves the loop step free for counting. Starting at
    // 1 passes over the first entry of the list, which is not one of the uploaded items.
    for (int index = 1; Client().iCmdItems->GetNext(entry, index); ++count)
        EXPECT_TRUE(entry->iAttributes & kFileVolumeOrTop) << entry->iDisplayName.Value().toStdString();
    // The loop above would also pass on an empty list, so the count matters. It is 3 and not
    // several hundred: the files inside the tree are not entries of their own here, and the
    // folder's single mark stands for them.
    EXPECT_EQ(count, 3);
    // The walk through the tree changes the server's current folder many times; the upload must
    // end where it began, or the next command with a relative name would act in the wrong place.
    EXPECT_EQ(Client().iListedPath, Client().iCurrentPath);

    const auto local = downloadtest::TreeOf(iLocal.path());
    const auto served = downloadtest::TreeOf(iServer->HomeDir());
    // Together with the lookup of each local path below, equal sizes mean that nothing additional
    // was left on the server.
    EXPECT_EQ(served.size(), local.size());
    for (const auto& [path, bytes] : local) {
        const auto found = served.find(path);
        // Fatal, because the next line dereferences the iterator.
        ASSERT_NE(found, served.end()) << path.toStdString();
        EXPECT_TRUE(found->second == bytes) << path.toStdString();
    }

    // And back down through the download path, into a folder of its own.
    QTemporaryDir back;
    ASSERT_TRUE(back.isValid());
    // The download list is a temporary that lives until the end of the full expression, so its raw
    // pointer stays valid while Run works. The flag on "tree" sets the folder apart from the two
    // plain files.
    ASSERT_EQ(iOwner.Run(YNMR_CMD_GET, CommandParameter::Items(
                                           downloadtest::DownloadList(back.path(), downloadtest::kTypeBinary,
                                                                      {downloadtest::Item{"tree", true},
                                                                       downloadtest::Item{"single file.bin"},
                                                                       downloadtest::Item{"ü.bin"}})
                                               .get())),
              FtpNoErr)
        << Message();
    EXPECT_TRUE(downloadtest::TreeOf(back.path()) == local);
}

TEST_P(FtpUploadPeerTest, APartialRemoteFileIsResumedWithRestAndStor) {
    const QByteArray whole = downloadtest::Bytes(200000, 5);
    // The server starts with the first 70000 of 200000 bytes, so a correct resume adds the
    // remaining 130000. Sending from any other offset would make the final comparison fail.
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("resume.bin"), whole.left(70000)));
    ASSERT_TRUE(WriteLocal(QStringLiteral("resume.bin"), whole));
    MORLU_START_PEER_OR_SKIP(*iServer);
    ConnectAndLogIn();

    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr) return {kAnswerResume, {}};
        return clienttest::GoOnWithTransfer(q);
    });
    ASSERT_EQ(Upload(uploadtest::UploadList("", downloadtest::kTypeBinary,
                                            {Local{Path(QStringLiteral("resume.bin"))}})),
              FtpNoErr)
        << Message();
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].code, FtpFileExistErr);
    // One item: overwrite, stop and skip, and resume since the remote file is smaller.
    EXPECT_EQ(Asked()[0].buttons, kAnswerYes | kAnswerStop | kAnswerSkip | kAnswerResume);
    EXPECT_EQ(Asked()[0].overwrite.value(0), QStringLiteral("resume.bin"));
    EXPECT_EQ(Asked()[0].overwrite.value(5), QStringLiteral("U"));
    // The content check alone could not tell a resume from a full second upload, since both end
    // with the same bytes. The offset in the command is the size of the remote part and proves
    // that the upload continued from there.
    EXPECT_TRUE(iOwner.TranscriptText().contains("REST 70000")) << Message();
    EXPECT_TRUE(Served(QStringLiteral("resume.bin")) == whole);
}

TEST_P(FtpUploadPeerTest, ConflictQuestionsOfferTheirButtonsAndTheirAnswersHold) {
    // Each name gets different text on the two sides, for example "old remote a.bin" against "new
    // a.bin", so the served content later shows which side won.
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}) {
        ASSERT_TRUE(iServer->PutFile(QString::fromLatin1(name), QByteArray("old remote ") + name));
        ASSERT_TRUE(WriteLocal(QString::fromLatin1(name), QByteArray("new ") + name));
    }
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("docs/old.txt"), "stays"));
    ASSERT_TRUE(WriteLocal(QStringLiteral("docs/new.txt"), "fresh"));
    ASSERT_TRUE(WriteLocal(QStringLiteral("docs/old.txt"), "replaced inside"));
    MORLU_START_PEER_OR_SKIP(*iServer);
    ConnectAndLogIn();

    // Each name takes a different path through the conflict handling. There is no branch for
    // e.bin: the "yes to all" given for d.bin has to cover it.
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr || q.code == FtpDirExistErr) {
            const QString name = q.overwrite.value(0);
            if (name == QStringLiteral("docs") || name == QStringLiteral("a.bin")) return {kAnswerYes, {}};
            if (name == QStringLiteral("b.bin")) return {kAnswerSkip, {}};
            if (name == QStringLiteral("c.bin")) return {kAnswerNewName, "c renamed.bin"};
            if (name == QStringLiteral("d.bin")) return {kAnswerYesAll, {}};
        }
        return clienttest::GoOnWithTransfer(q);
    });
    // The order counts. "Yes to all" reaches only items that come after it, so d.bin must stand
    // before e.bin, and the expected list of questions below follows this same order.
    std::vector<Local> items = {Local{Path(QStringLiteral("docs"))}};
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"})
        items.push_back(Local{Path(QString::fromLatin1(name))});
    ASSERT_EQ(Upload(uploadtest::UploadList("", downloadtest::kTypeBinary, items)), FtpNoErr) << Message();

    // Asked once each through message 1, before anything moved; e went under "yes to all".
    std::vector<QString> asked;
    for (const Question& q : Asked()) {
        asked.push_back(q.overwrite.value(0));
        // The folder and the files are offered the same buttons. The remote files are longer than
        // the local ones here, 16 bytes against 9 for a.bin, so none of them is a partial copy as
        // in the resume test.
        EXPECT_EQ(q.buttons, CFtpClient::kDefaultButtons) << q.overwrite.value(0).toStdString();
        EXPECT_EQ(q.overwrite.value(5), QStringLiteral("U"));
    }
    EXPECT_EQ(asked,
              (std::vector<QString>{QStringLiteral("docs"), QStringLiteral("a.bin"), QStringLiteral("b.bin"),
                                    QStringLiteral("c.bin"), QStringLiteral("d.bin")}));
    ASSERT_FALSE(Asked().empty());
    EXPECT_EQ(Asked()[0].code, FtpDirExistErr);
    EXPECT_EQ(Served(QStringLiteral("a.bin")), QByteArray("new a.bin"));
    EXPECT_EQ(Served(QStringLiteral("b.bin")), QByteArray("old remote b.bin"));
    EXPECT_EQ(Served(QStringLiteral("c.bin")), QByteArray("old remote c.bin"));
    EXPECT_EQ(Served(QStringLiteral("c renamed.bin")), QByteArray("new c.bin"));
    EXPECT_EQ(Served(QStringLiteral("d.bin")), QByteArray("new d.bin"));
    EXPECT_EQ(Served(QStringLiteral("e.bin")), QByteArray("new e.bin"));
    // The existing folder was entered, not made again; inside it files are replaced unasked.
    EXPECT_EQ(Served(QStringLiteral("docs/new.txt")), QByteArray("fresh"));
    EXPECT_EQ(Served(QStringLiteral("docs/old.txt")), QByteArray("replaced inside"));
    EXPECT_FALSE(iOwner.TranscriptText().contains("MKD docs"));

    // "Skip all" holds for the next upload to this server too; stop ends one before anything
    // moves.
    CUserAnswers::Global().ClearAll();
    // New text makes a wrong overwrite visible: if the skip were ignored, the server would hold
    // "newest a" and no longer "new a.bin".
    ASSERT_TRUE(WriteLocal(QStringLiteral("a.bin"), "newest a"));
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr) return {kAnswerSkipAll, {}};
        return clienttest::GoOnWithTransfer(q);
    });
    const size_t before = Asked().size();
    ASSERT_EQ(Upload(uploadtest::UploadList(
                  "", downloadtest::kTypeBinary,
                  {Local{Path(QStringLiteral("a.bin"))}, Local{Path(QStringLiteral("d.bin"))}})),
              FtpNoErr)
        << Message();
    // Two files conflict but only one question is added: a.bin is asked about, and the answer then
    // covers d.bin.
    EXPECT_EQ(Asked().size(), before + 1);
    EXPECT_EQ(Served(QStringLiteral("a.bin")), QByteArray("new a.bin"));
    ASSERT_EQ(
        Upload(uploadtest::UploadList("", downloadtest::kTypeBinary, {Local{Path(QStringLiteral("a.bin"))}})),
        FtpNoErr);
    // Still one more than before, although a further upload has run. The remembered answer settled
    // a.bin without a new question.
    EXPECT_EQ(Asked().size(), before + 1);
    EXPECT_EQ(Served(QStringLiteral("a.bin")), QByteArray("new a.bin"));

    // Without this the remembered "skip all" would answer first, and the stop below would never be
    // given.
    CUserAnswers::Global().ClearAll();
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr) return {kAnswerStop, {}};
        return clienttest::GoOnWithTransfer(q);
    });
    EXPECT_EQ(Upload(uploadtest::UploadList(
                  "", downloadtest::kTypeBinary,
                  {Local{Path(QStringLiteral("a.bin"))}, Local{Path(QStringLiteral("e.bin"))}})),
              FtpAbortErr);
    EXPECT_EQ(Served(QStringLiteral("a.bin")), QByteArray("new a.bin"));
}

TEST_P(FtpUploadPeerTest, PermissionsAreSetAfterEachFileAndAChangedFileFailsAlone) {
    ASSERT_TRUE(WriteLocal(QStringLiteral("mode.txt"), "private"));
    // 3 << 20 is 3145728 bytes, enough to need several sends, so that the file can change while it
    // is under way.
    const QByteArray big = downloadtest::Bytes(3 << 20, 11);
    ASSERT_TRUE(WriteLocal(QStringLiteral("changes.bin"), big));
    ASSERT_TRUE(WriteLocal(QStringLiteral("after.bin"), "comes anyway"));
    MORLU_START_PEER_OR_SKIP(*iServer);
    ConnectAndLogIn();

    Client().SetUploadPermissions(0600);
    ASSERT_EQ(Upload(uploadtest::UploadList("", downloadtest::kTypeBinary,
                                            {Local{Path(QStringLiteral("mode.txt"))}})),
              FtpNoErr)
        << Message();
    EXPECT_TRUE(iOwner.TranscriptText().contains("SITE CHMOD 600 mode.txt")) << Message();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(iServer->HomeDir() + QStringLiteral("/mode.txt")).constData(), &st),
              0);
    // The mask removes the file type bits from st_mode and leaves the permissions. This checks the
    // effect on disk, after the transcript has shown the command.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Client().SetUploadPermissions(-1);

    // The file is cut short after its first block went out: that file fails with
    // FtpFileReadErr, and the next one is still sent.
    auto& watched = iOwner.As<uploadtest::WatchedClient>();
    int sends = 0;
    const QString changing = Path(QStringLiteral("changes.bin"));
    // The counter lets the first send pass and cuts the file to 100000 bytes before the second.
    // The client began with 3145728 bytes in view, so its reads run out long before the expected
    // end.
    watched.iBeforeSend = [&](size_t) {
        if (++sends == 2) ::truncate(QFile::encodeName(changing).constData(), 100000);
    };
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileReadErr) return {kAnswerYes, {}};
        return clienttest::GoOnWithTransfer(q);
    });
    const int outcome = Upload(uploadtest::UploadList(
        "", downloadtest::kTypeBinary, {Local{changing}, Local{Path(QStringLiteral("after.bin"))}}));
    // The hook holds references to sends and changing, so it is taken off as soon as the upload it
    // was meant for is over.
    watched.iBeforeSend = nullptr;
    // The list went on, but the command did not do all it was asked.
    EXPECT_EQ(outcome, FtpFileReadErr) << Message();
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].code, FtpFileReadErr);
    EXPECT_EQ(Served(QStringLiteral("after.bin")), QByteArray("comes anyway"));
    FileInfoClass* entry = nullptr;
    int index = 1;
    // The first call returns changes.bin and moves index on, so the second call with the same
    // variable returns after.bin. Only the stored item carries the mark.
    ASSERT_TRUE(Client().iCmdItems->GetNext(entry, index));
    EXPECT_FALSE(entry->iAttributes & kFileVolumeOrTop);
    ASSERT_TRUE(Client().iCmdItems->GetNext(entry, index));
    EXPECT_TRUE(entry->iAttributes & kFileVolumeOrTop);
    // The connection is still in step.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr) << Message();
}

// The two flags are tls and then passive, so "false, true" is plain and passive. Two servers, each
// with and without TLS and in both modes, give eight cases. The lambda puts the case name into the
// test name, where gtest accepts only unique names of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, FtpUploadPeerTest,
                         ::testing::Values(PeerCase{"VsftpdPlainPassive", MakeVsftpd, false, true},
                                           PeerCase{"VsftpdPlainActive", MakeVsftpd, false, false},
                                           PeerCase{"VsftpdTlsPassive", MakeVsftpd, true, true},
                                           PeerCase{"VsftpdTlsActive", MakeVsftpd, true, false},
                                           PeerCase{"PureFtpdPlainPassive", MakePureFtpd, false, true},
                                           PeerCase{"PureFtpdPlainActive", MakePureFtpd, false, false},
                                           PeerCase{"PureFtpdTlsPassive", MakePureFtpd, true, true},
                                           PeerCase{"PureFtpdTlsActive", MakePureFtpd, true, false}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
