// The commands the engine composes of several operations, against vsftpd and pure-ftpd on
// loopback, plain and over TLS: folder sizes in their text form with the partial and failed
// marks, sizes of a list, remote find over a fixture tree, raw commands (a line break inside one
// never makes two commands), permissions by masks, and the queued folder steps.
#include "engine/records/CUserAnswers.h"
#include "tests/ftp/UploadTestSupport.h"
#include "tests/support/PureFtpdServer.h"
#include "tests/support/VsftpdServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using clienttest::ClientOwner;
using clienttest::Question;
using testutil::RecordingReceiver;

using clienttest::MakePureFtpd;
using clienttest::MakeVsftpd;

namespace {

struct PeerCase {
    const char* name;
    std::function<std::unique_ptr<testpeers::ServerHarness>()> make;
    bool tls;
};

void PrintTo(const PeerCase& c, std::ostream* out) {
    *out << c.name;
}

// Reads the data of the find's reports and of the folder steps' lists.
void ReadQuestion(Question& question, const void* data) {
    switch (question.code) {
    case FtpFileFound: {
        const auto* entry = static_cast<const FileInfoClass*>(data);
        question.text = entry->iName.CStr() + QByteArray("|") + entry->iDisplayName.Value().toUtf8();
        break;
    }
    case FtpListReport: {
        auto* list = static_cast<CFileInfoList*>(const_cast<void*>(data));
        FileInfoClass* entry = nullptr;
        for (int index = 0; list->GetNext(entry, index);)
            if (entry) question.items.append(QByteArray(entry->iName.CStr()));
        break;
    }
    default:
        downloadtest::ReadDownloadQuestion(question, data);
        break;
    }
}

class FtpCompositeCommandTest : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override {
        iServer = GetParam().make();
        CUserAnswers::Global().ClearAll();
        iOwner.SetDataReader(ReadQuestion);
        iOwner.SetAnswer(clienttest::AnswerAll(kAnswerYes));
    }
    void ConnectAndLogIn() {
        const QByteArray address = "localhost:" + QByteArray::number(iServer->Port());
        // The site record: the queued steps make sure of the connection with it.
        CServerInfo site;
        site.iAddr = XString(address.constData());
        site.iUser = XString(iServer->User().toUtf8().constData());
        site.iPass = XString(iServer->Password().toUtf8().constData());
        site.iProtocol = GetParam().tls ? 2 : 0;
        Client().SetServerInfo(&site);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, clienttest::PeerConnect(*iServer, GetParam().tls)), FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, clienttest::PeerCredentials(*iServer)), FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr);
        iHome = Client().iCurrentPath;
    }
    int Run(ECommands code, const char* path) {
        return iOwner.Run(code, CommandParameter::Path(XString(path)));
    }
    std::string Result() { return Client().iResult.CStr(); }
    std::string Message() { return iOwner.ErrorReport(2000); }
    int ModeOf(const QString& relative) const {
        struct stat st {};
        const QByteArray path = QFile::encodeName(iServer->HomeDir() + QLatin1Char('/') + relative);
        return ::stat(path.constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    CFtpClient& Client() { return iOwner.Client(); }

    std::unique_ptr<testpeers::ServerHarness> iServer;
    ClientOwner iOwner;
    XString iHome;
};

TEST_P(FtpCompositeCommandTest, FolderSizesComeInTheirTextFormWithPartialAndFailedMarks) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("sized/a.bin"), QByteArray(100, 'a')));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("sized/b/c.bin"), QByteArray(200, 'c')));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("sized/b/d/e.bin"), QByteArray(300, 'e')));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("sized/.hidden"), QByteArray(7, 'h')));
    ASSERT_TRUE(iServer->MakeFolder(QStringLiteral("sized/empty")));
    ASSERT_TRUE(iServer->MakeFolder(QStringLiteral("nothing")));
    MORLU_START_PEER_OR_SKIP(*iServer);
    ConnectAndLogIn();

    // Bytes, files, folders, and 'D': every size known.
    EXPECT_EQ(Run(YNMR_CMD_FOLDERSIZE, "sized"), FtpNoErr) << Message();
    EXPECT_EQ(Result(), "607 4 3 D");
    EXPECT_TRUE(Client().iCurrentPath == iHome);
    EXPECT_TRUE(iOwner.TranscriptHas(6, "completed\r"));
    EXPECT_EQ(Run(YNMR_CMD_FOLDERSIZE, "nothing"), FtpNoErr);
    EXPECT_EQ(Result(), "0 0 0 D");

    // A folder inside that cannot be entered: what is known, marked 'd'.
    ASSERT_TRUE(iServer->MakeFolder(QStringLiteral("sized/locked")));
    ASSERT_EQ(::chmod(QFile::encodeName(iServer->HomeDir() + QStringLiteral("/sized/locked")).constData(), 0),
              0);
    EXPECT_EQ(Run(YNMR_CMD_FOLDERSIZE, "sized"), FtpNoErr) << Message();
    EXPECT_EQ(Result(), "607 4 4 d");

    // A folder that is not there: the failed form.
    Run(YNMR_CMD_FOLDERSIZE, "missing");
    EXPECT_EQ(Result(), "!0 0 0 d");
    EXPECT_TRUE(iOwner.TranscriptHas(6, "failed\r"));

    // Sizes of a list: every entry entered; one that cannot be fails the whole.
    auto list = clienttest::Items({"sized", "sized/b"});
    EXPECT_EQ(iOwner.Run(YNMR_CMD_SIZES, CommandParameter::Items(list.get())), FtpNoErr) << Message();
    EXPECT_EQ(Result(), "0 0 0 D");
    list = clienttest::Items({"sized", "missing", "nothing"});
    iOwner.Run(YNMR_CMD_SIZES, CommandParameter::Items(list.get()));
    EXPECT_EQ(Result(), "!0 0 0 d");
    EXPECT_TRUE(Client().iCurrentPath == iHome || !Client().iCurrentPathKnown);
    ::chmod(QFile::encodeName(iServer->HomeDir() + QStringLiteral("/sized/locked")).constData(), 0755);
}

TEST_P(FtpCompositeCommandTest, FindFindsTheNamesOfAFixtureTree) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("x1.txt"), "1"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("other.bin"), "o"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("sub/x2.txt"), "2"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("sub/deeper/X3.TXT"), "3"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("sub/deeper/plain.bin"), "p"));
    ASSERT_TRUE(iServer->MakeFolder(QStringLiteral("sub/xfolder")));
    MORLU_START_PEER_OR_SKIP(*iServer);
    ConnectAndLogIn();

    // Recursive, collected into the found items: each with the folder it is in as its name.
    ASSERT_EQ(
        iOwner.Run(YNMR_CMD_FIND, CommandParameter::Strings({XString("x*"), XString(""), XString("Y")})),
        FtpNoErr)
        << Message();
    EXPECT_EQ(Result(), "3 1");
    std::vector<std::string> found;
    FileInfoClass* entry = nullptr;
    for (int index = 0; Client().iFoundItems.GetNext(entry, index);) {
        XString folder = entry->iName;
        found.push_back(folder.LastPathComponent().IsEmpty()
                            ? "/" + entry->iDisplayName.Value().toStdString()
                            : std::string(folder.LastPathComponent().CStr()) + "/" +
                                  entry->iDisplayName.Value().toStdString());
    }
    std::sort(found.begin(), found.end());
    const XString homeName = XString(iHome).LastPathComponent();
    const std::string top = homeName.IsEmpty() ? "/" : std::string(homeName.CStr()) + "/";
    std::vector<std::string> expected = {top + "x1.txt", "deeper/X3.TXT", "sub/x2.txt", "sub/xfolder"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(Client().iCurrentPath == iHome);
    EXPECT_TRUE(iOwner.TranscriptHas(6, "completed\r"));

    // Lower case: each match reported at once (41); not recursive: the start folder alone.
    ASSERT_EQ(iOwner.Run(YNMR_CMD_FIND,
                         CommandParameter::Strings({XString("*.txt"), XString("sub"), XString("n")})),
              FtpNoErr);
    EXPECT_EQ(Result(), "1 0");
    std::vector<QByteArray> reported;
    for (const Question& q : iOwner.Questions())
        if (q.code == FtpFileFound) reported.push_back(q.text);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].endsWith("sub|x2.txt")) << reported[0].constData();
    EXPECT_EQ(Client().iFoundItems.GetCount(), 0);
}

TEST_P(FtpCompositeCommandTest, RawCommandsGoAsTypedAndALineBreakNeverMakesTwo) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("keep.txt"), "k"));
    ASSERT_TRUE(iServer->MakeFolder(QStringLiteral("sub")));
    MORLU_START_PEER_OR_SKIP(*iServer);
    ConnectAndLogIn();

    EXPECT_EQ(Run(YNMR_CMD_RAW, "  NOOP  "), FtpNoErr) << Message();
    EXPECT_EQ(Client().iReply.iClass, 2);
    EXPECT_TRUE(iOwner.TranscriptHas(4, "NOOP\r"));
    EXPECT_EQ(Run(YNMR_CMD_RAW, "LIST -la"), FtpNoErr) << Message();
    EXPECT_TRUE(iOwner.TranscriptText().contains("keep.txt"));
    EXPECT_EQ(Run(YNMR_CMD_RAW2, "cwd sub"), FtpNoErr) << Message();
    EXPECT_TRUE(Client().iCurrentPath.View().ends_with("sub"));
    EXPECT_EQ(Run(YNMR_CMD_RAW, "CDUP"), FtpNoErr);
    EXPECT_EQ(Run(YNMR_CMD_RAW, "XYZZY"), FtpReplyErr);
    EXPECT_EQ(Client().iReply.iClass, 5);

    // A line break inside: refused as it stands, nothing of it sent.
    EXPECT_EQ(Run(YNMR_CMD_RAW, "NOOP\r\nDELE keep.txt"), FtpReplyErr);
    EXPECT_TRUE(QFile::exists(iServer->HomeDir() + QStringLiteral("/keep.txt")));
    EXPECT_EQ(iOwner.CountInTranscript("DELE"), 0);
    EXPECT_EQ(Run(YNMR_CMD_RAW, "SITE CHMOD 600 keep.txt\nDELE keep.txt"), FtpReplyErr);
    EXPECT_TRUE(QFile::exists(iServer->HomeDir() + QStringLiteral("/keep.txt")));
    // The connection is still in step.
    EXPECT_EQ(Run(YNMR_CMD_RAW, "NOOP"), FtpNoErr) << Message();
}

TEST_P(FtpCompositeCommandTest, PermissionsByMasksChangeWhatTheMasksSay) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("perm/a.sh"), "a"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("perm/inner/b.sh"), "b"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("c.sh"), "c"));
    MORLU_START_PEER_OR_SKIP(*iServer);
    for (const char* path : {"perm/a.sh", "perm/inner/b.sh", "c.sh"})
        ASSERT_EQ(
            ::chmod(
                QFile::encodeName(iServer->HomeDir() + QLatin1Char('/') + QLatin1String(path)).constData(),
                0644),
            0);
    ConnectAndLogIn();

    // Set the owner's execute bit, keep everything but the others' read bit; recursive.
    CFileInfoList items;
    FileInfoClass* control = items.AddNew();
    control->iSize = (0100u << 16) | 0773u;
    control->iAttributes = kFileFolder;
    FileInfoClass* entry = nullptr;
    for (int index = 0; Client().iListing.GetNext(entry, index);)
        if (entry->iName.IsEqual("perm") || entry->iName.IsEqual("c.sh")) items.AddCopy(*entry);
    ASSERT_EQ(items.GetCount(), 3);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_PERMMASK, CommandParameter::Items(&items)), FtpNoErr) << Message();
    EXPECT_EQ(ModeOf(QStringLiteral("c.sh")), 0740);
    EXPECT_EQ(ModeOf(QStringLiteral("perm/a.sh")), 0740);
    EXPECT_EQ(ModeOf(QStringLiteral("perm/inner/b.sh")), 0740);
    EXPECT_TRUE(Client().iCurrentPath == iHome);
}

TEST_P(FtpCompositeCommandTest, QueuedFolderStepsListMakeAndEnterFolders) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("queue/one.bin"), "1"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("queue/two.bin"), "22"));
    ASSERT_TRUE(iServer->MakeFolder(QStringLiteral("up/exists")));
    MORLU_START_PEER_OR_SKIP(*iServer);
    ConnectAndLogIn();
    const QByteArray home(iHome.CStr());
    auto joined = [&](const char* name) {
        return XString(((home.endsWith('/') ? home : home + '/') + name).constData());
    };

    // 48: the folder's listing for a queued delete.
    ASSERT_EQ(iOwner.Run(YNMR_CMD_QDELDIR, CommandParameter::Strings({joined("queue")})), FtpNoErr)
        << Message();
    EXPECT_NE(Client().iListing.FindByName("one.bin"), nullptr);
    EXPECT_NE(Client().iListing.FindByName("two.bin"), nullptr);

    // 46 marked: the local folder is made, the entries and then the size go to the receiver.
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QByteArray target = QFile::encodeName(local.path()) + "/queue";
    XString marked("*#sta3#poz#*");
    marked.Append(joined("queue"));
    ASSERT_EQ(iOwner.Run(YNMR_CMD_QGETDIR, CommandParameter::Strings({marked, XString(target.constData())})),
              FtpNoErr)
        << Message();
    EXPECT_TRUE(QDir(QString::fromUtf8(target)).exists());
    std::vector<Question> steps;
    for (const Question& q : iOwner.Questions())
        if (q.code == FtpListReport || q.code == FtpSetSize) steps.push_back(q);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].code, FtpListReport);
    EXPECT_TRUE(steps[0].items.contains("one.bin"));
    EXPECT_EQ(steps[1].code, FtpSetSize);
    EXPECT_EQ(Client().iTotalBytes, 3.0);
    EXPECT_EQ(Client().iListing.GetCount(), 0);

    // 47: the remote twin is made and entered; marked, an existing one is asked about, and a new
    // name given in the answer is made and sent back as the result.
    ASSERT_EQ(iOwner.Run(YNMR_CMD_QPUTDIR,
                         CommandParameter::Strings({joined("up"), XString("/tmp/made"), XString("made")})),
              FtpNoErr)
        << Message();
    EXPECT_TRUE(QDir(iServer->HomeDir() + QStringLiteral("/up/made")).exists());
    EXPECT_TRUE(Client().iCurrentPath.View().ends_with("up/made"));

    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpDirExistErr) return {kAnswerNewName, "renamed"};
        return {kAnswerYes, {}};
    });
    XString markedUp("*#sta3#poz#*");
    markedUp.Append(joined("up"));
    ASSERT_EQ(iOwner.Run(YNMR_CMD_QPUTDIR,
                         CommandParameter::Strings({markedUp, XString("/tmp/exists"), XString("exists")})),
              FtpNoErr)
        << Message();
    EXPECT_EQ(Result(), "renamed");
    EXPECT_TRUE(QDir(iServer->HomeDir() + QStringLiteral("/up/renamed")).exists());
    EXPECT_TRUE(Client().iCurrentPath.View().ends_with("up/renamed"));

    // Skipped: error 55, the queue passes over the folder.
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpDirExistErr) return {kAnswerSkip, {}};
        return {kAnswerYes, {}};
    });
    EXPECT_EQ(iOwner.Run(YNMR_CMD_QPUTDIR,
                         CommandParameter::Strings({markedUp, XString("/tmp/exists"), XString("exists")})),
              FtpAbortErr);
}

INSTANTIATE_TEST_SUITE_P(Peers, FtpCompositeCommandTest,
                         ::testing::Values(PeerCase{"VsftpdPlain", MakeVsftpd, false},
                                           PeerCase{"VsftpdTls", MakeVsftpd, true},
                                           PeerCase{"PureFtpdPlain", MakePureFtpd, false},
                                           PeerCase{"PureFtpdTls", MakePureFtpd, true}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
