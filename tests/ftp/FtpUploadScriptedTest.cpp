// Uploads against the scripted server, for what no real server does on demand: a refusal after
// all bytes went out (552), a refused REST, the wire bytes of a text upload, header names, the
// permissions after each file, hidden files and a local link that leads back into its folder,
// a folder that can be neither made nor entered, and what is offered for removal afterwards.
#include "engine/core/PrefsAccessors.h"
#include "engine/records/CUserAnswers.h"
#include "tests/ftp/UploadTestSupport.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using clienttest::ClientOwner;
using clienttest::Question;
using testpeers::ScriptedFtpServer;
using testutil::RecordingReceiver;
using uploadtest::Local;

namespace {

// Runs uploads against a server that answers from a script, and checks the order of commands on
// the wire, the bytes received and the questions raised. A test scripts the listing and the
// replies and writes its local files, then LogIn starts the server, connects, logs in, lists the
// folder and notes in iBase how many lines have arrived. Upload then runs the command, and Sent
// returns only the lines after that mark. Remembered answers and the preferences provider are
// global, so SetUp clears the former and TearDown resets the latter.
QByteArray Lines(const QByteArrayList& lines) {
    return lines.join("\r\n") + "\r\n";
}

// Builds one line of a Unix long listing. The size matters beyond the looks: the client compares
// it with the local file when it decides whether a resume can be offered.
QByteArray FileLine(const QByteArray& name, int size) {
    return "-rw-r--r-- 1 joe users " + QByteArray::number(size) + " Mar  3  2021 " + name;
}

// Changes a single preference and leaves the others at their defaults, so a test that installs it
// differs from the rest only in how hidden files are treated.
class HiddenOff : public PrefsDefaults {
public:
    bool ShowHidden() const override { return false; }
};

class FtpUploadScriptedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(iRoot.isValid());
        CUserAnswers::Global().ClearAll();
        iOwner.SetDataReader(downloadtest::ReadDownloadQuestion);
        iOwner.SetAnswer(clienttest::GoOnWithTransfer);
        clienttest::ScriptTransferServer(iServer);
        iServer.On("CDUP").Reply("250 OK.");
        iServer.On("ABOR").Reply("225 No transfer to abort.");
    }
    // The provider is global; without this reset, HiddenOff would stay in force for tests that run
    // later in the same process.
    void TearDown() override { InstallPrefsProvider(nullptr); }

    // The listing the upload checks against; the folder is /home/joe.
    void ServeListing(const QByteArrayList& lines) {
        // The pattern matches LIST with or without arguments. An empty list still sends one bare
        // line end, since Lines adds a closing CRLF even to nothing; this stands for an empty
        // folder, in which no upload can conflict.
        iServer.OnRegex(QStringLiteral("LIST.*"))
            .Reply("150 Listing.")
            .SendData(Lines(lines))
            .Reply("226 Done.");
    }
    void Accept(const QByteArray& name, const QByteArray& final = "226 Stored.") {
        // The final reply goes out only after the data has been received. A refusal passed as
        // final therefore reaches the client when all bytes are already sent.
        iServer.On("STOR " + name).Reply("150 Send it.").ReceiveData().Reply(final);
    }
    void LogIn() {
        ASSERT_TRUE(iServer.Start());
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, clienttest::ConnectTo(iServer)), FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, clienttest::Credentials()), FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr);
        // Taken last, so that the commands for connecting, logging in and listing stay out of
        // Sent.
        iBase = iServer.ReceivedLines().size();
    }
    int Upload(std::unique_ptr<CFileInfoList> list) {
        return iOwner.Run(YNMR_CMD_PUT, CommandParameter::Items(list.get()));
    }
    // A test with several uploads can move iBase forward to see the commands of the latest one
    // alone.
    QByteArrayList Sent() { return iServer.ReceivedLines().mid(iBase); }
    std::vector<Question> Asked() {
        return iOwner.QuestionsBesides({FtpSetSize, FtpSetSizeOpposite, FtpOverwriteCheck});
    }
    QString Path(const QString& relative) const { return iRoot.path() + QLatin1Char('/') + relative; }
    bool Write(const QString& relative, const QByteArray& bytes) const {
        return downloadtest::WriteFile(Path(relative), bytes);
    }
    std::string Message() { return iOwner.ErrorReport(2000); }
    // Returns the attributes of the item at a zero-based index. GetNext moves "at" on by itself:
    // the first entry, which is not an item, leaves it at 1 and the first item leaves it at 2,
    // hence the subtraction. An index beyond the list gives 0, which reads as an item without
    // marks.
    uint32_t Marks(int index) {
        FileInfoClass* entry = nullptr;
        for (int at = 0; Client().iCmdItems->GetNext(entry, at);)
            if (at - 2 == index) return entry->iAttributes;
        return 0;
    }
    CFtpClient& Client() { return iOwner.Client(); }

    QTemporaryDir iRoot;
    ScriptedFtpServer iServer;
    ClientOwner iOwner{CThread::Create<uploadtest::WatchedClient>()};
    qsizetype iBase = 0;
};

TEST_F(FtpUploadScriptedTest, ARefusalAfterTheBytesIsTheFilesFailureWithTheServersText) {
    ServeListing({});
    Accept("full.bin", "552 Quota exceeded.");
    Accept("fine.bin");
    ASSERT_TRUE(Write(QStringLiteral("full.bin"), QByteArray(5000, 'f')));
    ASSERT_TRUE(Write(QStringLiteral("fine.bin"), "fine"));
    LogIn();

    // The user lets the list go on: the other file is stored, but the command reports the
    // refusal, and nothing is offered for removal.
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpReplyErr) return {kAnswerYes, {}};
        return clienttest::GoOnWithTransfer(q);
    });
    const int outcome = Upload(uploadtest::UploadList(
        "", downloadtest::kTypeBinary,
        {Local{Path(QStringLiteral("full.bin"))}, Local{Path(QStringLiteral("fine.bin"))}}, 0x2));
    EXPECT_EQ(outcome, FtpReplyErr);
    // fine.bin ended with 226 after the refusal, so finding 552 here means that the reply of the
    // failed file was kept as the command's result and not replaced by the later success.
    EXPECT_EQ(Client().iReply.iCode, 552);
    EXPECT_TRUE(QByteArray(Client().iReply.GetText()).contains("Quota exceeded"))
        << Client().iReply.GetText();
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].code, FtpReplyErr);
    EXPECT_EQ(Asked()[0].buttons, 262);
    EXPECT_TRUE(Asked()[0].text.contains("Quota exceeded")) << Asked()[0].text.constData();
    // With several items under way the server's text alone would not tell which file it is about,
    // so the question ends with the name.
    EXPECT_TRUE(Asked()[0].text.endsWith("(full.bin).")) << Asked()[0].text.constData();
    EXPECT_FALSE(Marks(0) & kFileVolumeOrTop);
    EXPECT_TRUE(Marks(1) & kFileVolumeOrTop);
    // Both files arrived in full, the refused one too. Its missing mark above thus follows from
    // the reply and not from lost data.
    EXPECT_EQ(iServer.ReceivedData(), (QByteArrayList{QByteArray(5000, 'f'), "fine"}));
    // The upload was started with 0x2, as is the last one in this test, which does end with this
    // question. One failed item is enough to hold it back, even for the file that was stored.
    for (const Question& q : iOwner.Questions())
        EXPECT_NE(q.code, FtpRmvFiles);

    // One file answered with stop: the same failure, and the buttons of a single file.
    const size_t before = Asked().size();
    iOwner.SetAnswer(clienttest::GoOnWithTransfer);
    EXPECT_EQ(Upload(uploadtest::UploadList("", downloadtest::kTypeBinary,
                                            {Local{Path(QStringLiteral("full.bin"))}})),
              FtpReplyErr);
    ASSERT_EQ(Asked().size(), before + 1);
    // The value was 262 when a second file was waiting; the two differ by one bit, 4.
    EXPECT_EQ(Asked()[before].buttons, 258);
    EXPECT_EQ(Client().iReply.iCode, 552);

    // Stored items only, after a fully successful upload, are offered for removal.
    EXPECT_EQ(Upload(uploadtest::UploadList("", downloadtest::kTypeBinary,
                                            {Local{Path(QStringLiteral("fine.bin"))}}, 0x2)),
              FtpNoErr)
        << Message();
    // It is the last question, so the offer comes after the transfer has succeeded.
    EXPECT_EQ(iOwner.Questions().back().code, FtpRmvFiles);
}

TEST_F(FtpUploadScriptedTest, TextFilesGoWithNetworkLineEndsAlsoAcrossChunks) {
    ServeListing({});
    Accept("notes.txt");
    Accept("data.bin");
    // A CR ends the first 64 KiB chunk and its LF begins the next.
    QByteArray text(65535, 'a');
    // 65535 letters and the CR fill exactly 65536 bytes, which puts the LF at the start of the
    // next chunk. The rest adds a lone LF after x and a lone CR after y, so each form of line end
    // occurs once.
    text += "\r\nx\ny\rz";
    ASSERT_TRUE(Write(QStringLiteral("notes.txt"), text));
    ASSERT_TRUE(Write(QStringLiteral("data.bin"), "raw\nbytes\r"));
    LogIn();

    ASSERT_EQ(Upload(uploadtest::UploadList(
                  "", downloadtest::kTypeAuto,
                  {Local{Path(QStringLiteral("notes.txt"))}, Local{Path(QStringLiteral("data.bin"))}})),
              FtpNoErr)
        << Message();
    QByteArray expected(65535, 'a');
    // The split pair stays one line end, while the lone LF and the lone CR each grow to CRLF. That
    // makes 65544 bytes out of 65542; a converter that forgot the CR between chunks would send one
    // line end too many.
    expected += "\r\nx\r\ny\r\nz";
    const QByteArrayList data = iServer.ReceivedData();
    ASSERT_EQ(data.size(), 2);
    EXPECT_TRUE(data[0] == expected) << data[0].right(20).toHex().constData();
    EXPECT_EQ(data[1], QByteArray("raw\nbytes\r"));
    const QByteArrayList sent = Sent();
    EXPECT_LT(sent.indexOf("TYPE A"), sent.indexOf("STOR notes.txt"));
    EXPECT_LT(sent.indexOf("STOR notes.txt"), sent.indexOf("TYPE I"));
    EXPECT_LT(sent.indexOf("TYPE I"), sent.indexOf("STOR data.bin"));
}

TEST_F(FtpUploadScriptedTest, ARefusedRestSendsTheWholeFile) {
    // The listing claims 10 bytes and the local file has 100, so the remote file looks like a
    // partial copy and resuming is possible.
    ServeListing({FileLine("part.bin", 10)});
    iServer.On("REST 10").Reply("502 REST not implemented.");
    Accept("part.bin");
    const QByteArray whole = downloadtest::Bytes(100, 3);
    ASSERT_TRUE(Write(QStringLiteral("part.bin"), whole));
    LogIn();
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpFileExistErr) return {kAnswerResume, {}};
        return clienttest::GoOnWithTransfer(q);
    });
    ASSERT_EQ(Upload(uploadtest::UploadList("", downloadtest::kTypeBinary,
                                            {Local{Path(QStringLiteral("part.bin"))}})),
              FtpNoErr)
        << Message();
    EXPECT_TRUE(Sent().contains("REST 10"));
    // One transfer with all 100 bytes. Had the client kept its offset after the refusal, only the
    // last 90 would have arrived and the remote file would have lost its beginning.
    EXPECT_EQ(iServer.ReceivedData(), QByteArrayList{whole});
}

TEST_F(FtpUploadScriptedTest, HeaderNamesAndPermissionsAfterEachFile) {
    ServeListing({});
    Accept("renamed.bin");
    Accept("kept.bin");
    iServer.On("CWD /abs/target").Reply("250 OK.");
    iServer.OnPrefix("SITE CHMOD").Reply("200 Mode set.");
    ASSERT_TRUE(Write(QStringLiteral("local.bin"), "one"));
    ASSERT_TRUE(Write(QStringLiteral("kept.bin"), "two"));
    LogIn();

    // "folder/name" names the single item; a relative folder is not entered. No mode: no CHMOD.
    ASSERT_EQ(Upload(uploadtest::UploadList("sub/renamed.bin", downloadtest::kTypeBinary,
                                            {Local{Path(QStringLiteral("local.bin"))}})),
              FtpNoErr)
        << Message();
    EXPECT_TRUE(Sent().contains("STOR renamed.bin"));
    EXPECT_FALSE(Sent().contains("CWD sub"));
    for (const QByteArray& line : Sent())
        EXPECT_FALSE(line.startsWith("SITE CHMOD"));

    // With 0x100 the name is the target folder, entered when absolute; 0644 goes as "644".
    Client().SetUploadPermissions(0644);
    // Moves the mark so that the order checks below see only the commands of the second upload.
    iBase = iServer.ReceivedLines().size();
    ASSERT_EQ(Upload(uploadtest::UploadList("/abs/target", downloadtest::kTypeBinary,
                                            {Local{Path(QStringLiteral("kept.bin"))}}, 0x100)),
              FtpNoErr)
        << Message();
    const QByteArrayList sent = Sent();
    EXPECT_LT(sent.indexOf("CWD /abs/target"), sent.indexOf("STOR kept.bin"));
    // The mode can be set only once the file exists, so the command follows STOR. It uses the bare
    // name, which works because the target folder is still the current one.
    EXPECT_LT(sent.indexOf("STOR kept.bin"), sent.indexOf("SITE CHMOD 644 kept.bin"));
    // Back in the listed folder afterwards.
    EXPECT_EQ(sent.back(), QByteArray("CWD /home/joe"));
}

TEST_F(FtpUploadScriptedTest, HiddenFilesAndALinkBackIntoTheTreeStayHome) {
    // Must be in place before the upload reads the local folder, since that is when hidden names
    // are left out.
    InstallPrefsProvider(std::make_shared<HiddenOff>());
    ServeListing({});
    // The client enters the folder by the absolute path it now has, so the script answers CWD with
    // the full name and not with "folder".
    iServer.On("MKD folder").Reply("257 \"/home/joe/folder\" created.");
    iServer.On("CWD /home/joe/folder").Reply("250 OK.");
    Accept("visible.txt");
    ASSERT_TRUE(Write(QStringLiteral("folder/visible.txt"), "seen"));
    ASSERT_TRUE(Write(QStringLiteral("folder/.profile"), "hidden"));
    ASSERT_TRUE(Write(QStringLiteral("folder/.DS_Store"), "desktop"));
    // From inside the folder, ".." is the root that holds the folder itself. Following the link
    // would reach the folder again, and the link in it again, without end.
    ASSERT_EQ(::symlink("..", QFile::encodeName(Path(QStringLiteral("folder/up"))).constData()), 0);
    LogIn();

    ASSERT_EQ(Upload(uploadtest::UploadList("", downloadtest::kTypeBinary,
                                            {Local{Path(QStringLiteral("folder"))}})),
              FtpNoErr)
        << Message();
    const QByteArrayList sent = Sent();
    EXPECT_TRUE(sent.contains("MKD folder"));
    EXPECT_TRUE(sent.contains("CWD /home/joe/folder"));
    EXPECT_TRUE(sent.contains("STOR visible.txt"));
    for (const QByteArray& line : sent) {
        EXPECT_FALSE(line.contains("profile")) << line.constData();
        EXPECT_FALSE(line.contains("DS_Store")) << line.constData();
        // The leading space limits the match to an argument that begins with "up", such as "MKD
        // up" or "STOR up".
        EXPECT_FALSE(line.contains(" up")) << line.constData();
    }
    EXPECT_TRUE(iOwner.TranscriptText().contains("Passed over the link \"up\""));
    // Entries that were left out on purpose do not count as failures, so the folder is still
    // marked as done.
    EXPECT_TRUE(Marks(0) & kFileVolumeOrTop);
}

TEST_F(FtpUploadScriptedTest, AFolderThatCanNeitherBeMadeNorEnteredIsAskedAbout) {
    ServeListing({});
    // A refused MKD may only mean that the folder exists already, so the client goes on to try
    // CWD. Both have to be refused before the question is raised.
    iServer.On("MKD locked").Reply("550 Permission denied.");
    iServer.On("CWD locked").Reply("550 No such folder.");
    Accept("after.bin");
    ASSERT_TRUE(Write(QStringLiteral("locked/inside.bin"), "never"));
    ASSERT_TRUE(Write(QStringLiteral("after.bin"), "still"));
    LogIn();
    iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
        if (q.code == FtpCdMakeErr) return {kAnswerYes, {}};
        return clienttest::GoOnWithTransfer(q);
    });
    const int outcome = Upload(uploadtest::UploadList(
        "", downloadtest::kTypeBinary,
        {Local{Path(QStringLiteral("locked"))}, Local{Path(QStringLiteral("after.bin"))}}));
    // The list went on; the folder's failure stays the command's outcome.
    EXPECT_NE(outcome, FtpNoErr);
    ASSERT_EQ(Asked().size(), 1u);
    EXPECT_EQ(Asked()[0].code, FtpCdMakeErr);
    EXPECT_EQ(Asked()[0].buttons, kAnswerYes | kAnswerStop | kAnswerYesAll);
    EXPECT_TRUE(Asked()[0].text.contains("locked")) << Asked()[0].text.constData();
    // This is the text of the refused MKD. The later CWD was refused with "No such folder", which
    // would not tell the user why the folder could not be made.
    EXPECT_TRUE(Asked()[0].text.contains("Permission denied")) << Asked()[0].text.constData();
    EXPECT_TRUE(Sent().contains("STOR after.bin"));
    // The contents of a folder that was not entered must be passed over, or they would land in the
    // folder above it.
    EXPECT_FALSE(Sent().contains("STOR inside.bin"));
}

} // namespace
