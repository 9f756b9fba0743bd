// The SFTP client against a scripted server that plays what real servers do only now and then:
// short reads in the middle of a file, replies out of order, silence half way, refused writes and
// replies that break the protocol. Files come down whole and in order, every wait ends, and what
// breaks the protocol ends in a clear error, never in a crash.
#include "clients/sftp/SshKnownHosts.h"
#include "engine/records/CUserAnswers.h"
#include "tests/clients/sftp/ScriptedSftpServer.h"
#include "tests/clients/sftp/SftpTestSupport.h"
#include "tests/ftp/DownloadTestSupport.h"
#include "tests/ftp/UploadTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestUtil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

using sftptest::ScriptedSftpServer;
using sftptest::SftpOwner;

namespace {

// Each test gets a fresh server, client owner and local folder. The tests share one pattern: put
// files on the server, set a script, run a command, then compare the outcome, the local file and
// the number of sessions the server counted.
class SftpScriptedServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The known-hosts file and the global answers outlive a single test. They are cleared so
        // that a host key or an answer kept by one test cannot decide a question in the next.
        QFile::remove(SshKnownHosts::FilePath());
        CUserAnswers::Global().ClearAll();
        QString why;
        ASSERT_TRUE(iServer.Start(&why)) << why.toStdString();
        Prepare(iOwner);
    }

    // Host keys and the announcements of a transfer are answered yes, any other question stop.
    static void Prepare(SftpOwner& owner) {
        // Static, so that tests can set up owners of their own in the same way. AcceptHostKeys
        // answers the host key question itself and passes on the others. A stop for an unexpected
        // question ends a command instead of leaving it waiting.
        owner.SetDataReader(downloadtest::ReadDownloadQuestion);
        owner.AcceptHostKeys([](const clienttest::Question& question) {
            const bool go = question.code == FtpSetSize || question.code == FtpSetSizeOpposite ||
                            question.code == FtpOverwriteCheck;
            return testutil::RecordingReceiver::Reply{go ? kAnswerYes : kAnswerStop, {}};
        });
    }

    // An ASSERT in here only leaves this helper. Callers therefore wrap it in
    // ASSERT_NO_FATAL_FAILURE, or they would go on with a session that was never logged in.
    void LogIn() {
        ASSERT_EQ(iOwner.Connect(iServer.Port()), FtpNoErr) << iOwner.ErrorReport();
        ASSERT_EQ(iOwner.Login(ScriptedSftpServer::User(), ScriptedSftpServer::Password()), FtpNoErr)
            << iOwner.ErrorReport();
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("/"))), FtpNoErr)
            << iOwner.ErrorReport();
    }

    // The caller owns the list. Commands get it as a bare pointer, so it stays in a variable until
    // the command has ended.
    std::unique_ptr<CFileInfoList> DownloadOf(const char* name, std::uint64_t size) {
        return downloadtest::DownloadList(iLocal.path(), downloadtest::kTypeBinary,
                                          {downloadtest::Item{name, false, size}});
    }
    // Blocks until the command has ended and returns its outcome. The file keeps its server name
    // in the local folder, where Local() finds it.
    int Download(const char* name, std::uint64_t size) {
        auto list = DownloadOf(name, size);
        return iOwner.Run(YNMR_CMD_GET, CommandParameter::Items(list.get()));
    }
    // The marker keeps a file that never came apart from one that came empty, which the empty-file
    // case depends on.
    QByteArray Local(const char* name) const {
        QFile file(iLocal.path() + QLatin1Char('/') + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Members are destroyed in reverse order, so the client goes before the server it talks to.
    ScriptedSftpServer iServer;
    SftpOwner iOwner;
    QTemporaryDir iLocal;
};

TEST_F(SftpScriptedServerTest, ShortAndOutOfOrderReadsStillGiveTheWholeFileInOrder) {
    struct Case {
        const char* name;
        std::size_t maxRead;
        bool reverse;
        int size;
    };
    // The first case caps each reply at 10,000 bytes, so a 700 KiB file needs at least 72 replies.
    // The 17 bytes over 5 MiB give an odd size, which no even read size divides. The empty file
    // has no bytes to wait for and must still be created.
    const Case cases[] = {
        {"short reads", 10000, false, 700 * 1024},
        {"reversed replies", 0, true, 5 * 1024 * 1024 + 17},
        {"short and reversed", 50000, true, 3 * 1024 * 1024},
        {"an empty file", 0, true, 0},
    };
    ASSERT_NO_FATAL_FAILURE(LogIn());
    // Each round has its own seed, so bytes left from an earlier round cannot pass for the new
    // file.
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = downloadtest::Bytes(c.size, seed++);
        iServer.PutFile("file.bin", bytes);
        ScriptedSftpServer::Script script;
        script.maxRead = c.maxRead;
        script.reverseReads = c.reverse;
        iServer.SetScript(script);
        // The file of the round before would raise the item-exists question, which Prepare answers
        // with stop.
        QFile::remove(iLocal.path() + QStringLiteral("/file.bin"));
        // The server's record of reads runs on through all rounds. This count marks where the
        // round's own reads begin.
        const std::size_t readsBefore = iServer.Reads().size();
        ASSERT_EQ(Download("file.bin", static_cast<std::uint64_t>(bytes.size())), FtpNoErr)
            << iOwner.ErrorReport();
        EXPECT_EQ(Local("file.bin"), bytes);
        if (c.maxRead > 0) {
            // What a short read left out was asked for again, from where it stopped.
            bool askedAgain = false;
            const auto reads = iServer.Reads();
            // Planned reads start at multiples of kReadSize. When a read at 0 brings only 10,000
            // bytes, the rest is asked for from 10,000, and that odd offset is the trace looked
            // for here.
            for (std::size_t i = readsBefore; i < reads.size(); ++i)
                askedAgain = askedAgain || reads[i].first % SCFtpClient::kReadSize != 0;
            EXPECT_TRUE(askedAgain);
        }
    }
    // One session throughout.
    EXPECT_EQ(iServer.Sessions(), 1);
}

TEST_F(SftpScriptedServerTest, AServerSilentHalfWayIsGivenUpAtTheIdleLimitOrAtOnceOnAStop) {
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const QByteArray bytes = downloadtest::Bytes(8 * 1024 * 1024, 5);
    iServer.PutFile("file.bin", bytes);
    ScriptedSftpServer::Script script;
    // The limit of 1 MiB lies well inside the 8 MiB file, so the transfer is under way but cannot
    // be complete when the server falls silent.
    script.silentAfter = 1024 * 1024;
    iServer.SetScript(script);

    // The user's stop ends the wait at once.
    auto list = DownloadOf("file.bin", static_cast<std::uint64_t>(bytes.size()));
    // The login has already ended commands, so the count is not zero. The tests wait for one more
    // than the count taken just before Start.
    int finished = iOwner.Finished();
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_GET, CommandParameter::Items(list.get())));
    // Start returns at once. More than 16 recorded reads show that the transfer is running, and
    // the pause after them lets replies still on their way arrive.
    ASSERT_TRUE(testutil::WaitFor([&] { return iServer.Reads().size() > 16; }, std::chrono::seconds(10)));
    testutil::ProcessEventsFor(std::chrono::milliseconds(300));
    // The command must still be waiting here, or the stop below would have nothing to end.
    ASSERT_EQ(iOwner.Finished(), finished);
    QElapsedTimer timer;
    timer.start();
    iOwner.Client().StopCommand();
    ASSERT_TRUE(iOwner.WaitFinished(finished + 1, std::chrono::seconds(5)));
    // The wait above allows five seconds, so a slow stop fails here with its measured time and not
    // as a bare timeout.
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleNotice, "GET aborted."));

    // Without a stop, the transfer's idle limit gives the server up.
    iOwner.Client().Disconnect(false);
    // The first worker has to be gone before the second half starts, because both clients' reads
    // go into the same server record.
    ASSERT_TRUE(testutil::WaitFor([&] { return !iOwner.Client().WorkerActive(); }, std::chrono::seconds(5)));
    CUserAnswers::Global().ClearAll();
    QFile::remove(iLocal.path() + QStringLiteral("/file.bin"));
    // Made only now, so the first half runs on real time. It stands before the second owner, so
    // that client logs in under the fake clock and is destroyed before it.
    testutil::FakeClock clock;
    SftpOwner other;
    Prepare(other);
    ASSERT_EQ(other.Connect(iServer.Port()), FtpNoErr);
    ASSERT_EQ(other.Login(ScriptedSftpServer::User(), ScriptedSftpServer::Password()), FtpNoErr);
    auto again = DownloadOf("file.bin", static_cast<std::uint64_t>(bytes.size()));
    finished = other.Finished();
    // The server still remembers the first client's reads, so the wait below counts from here.
    const std::size_t reads = iServer.Reads().size();
    ASSERT_TRUE(other.Start(YNMR_CMD_GET, CommandParameter::Items(again.get())));
    ASSERT_TRUE(
        testutil::WaitFor([&] { return iServer.Reads().size() > reads + 16; }, std::chrono::seconds(10)))
        << other.ErrorReport() << iServer.Reads().size() - reads;
    testutil::ProcessEventsFor(std::chrono::milliseconds(300));
    ASSERT_EQ(other.Finished(), finished);
    // One step past the limit replaces the real wait. It comes only after the reads have begun, so
    // that the time passes inside the transfer and not before it.
    clock.Advance(SCFtpClient::kTransferIdleSeconds + 1);
    ASSERT_TRUE(other.WaitFinished(finished + 1, std::chrono::seconds(5)));
    EXPECT_NE(std::string(other.Client().iReply.GetText()).find("did not answer in time"), std::string::npos)
        << other.ErrorReport();
}

TEST_F(SftpScriptedServerTest, ARefusedWriteEndsTheUploadWithTheServersWordsAndTheSessionGoesOn) {
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const QString source = iLocal.path() + QStringLiteral("/up.bin");
    {
        // The inner block closes the file, which writes out its buffered bytes before the upload
        // reads them.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(downloadtest::Bytes(2 * 1024 * 1024, 9));
    }
    ScriptedSftpServer::Script script;
    // The first writes go through, so the refusal meets an upload already under way and not the
    // opening of the file.
    script.refuseWritesFrom = 3;
    iServer.SetScript(script);
    auto list = uploadtest::UploadList("", downloadtest::kTypeBinary, {uploadtest::Local{source}});
    EXPECT_EQ(iOwner.Run(YNMR_CMD_PUT, CommandParameter::Items(list.get())), FtpReplyErr);
    // The server's own words have to reach the user in a question, not just end up in the outcome
    // code.
    bool told = false;
    for (const clienttest::Question& question : iOwner.Questions())
        told = told || question.text.contains("No space left on device");
    EXPECT_TRUE(told) << iOwner.ErrorReport();

    // A default script lifts the refusal. The listing then shows that the same session still works
    // and that the refused upload left its entry on the server.
    iServer.SetScript({});
    EXPECT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr)
        << iOwner.ErrorReport();
    EXPECT_NE(iOwner.Client().iListing.FindByName("up.bin"), nullptr);
    EXPECT_EQ(iServer.Sessions(), 1);
}

// Replies that reach the client in pieces cut anywhere, their lengths too, still make a listing
// and a file whole.
TEST_F(SftpScriptedServerTest, RepliesCutIntoSmallPiecesStillComeWhole) {
    const QByteArray bytes = downloadtest::Bytes(200 * 1024 + 3, 11);
    iServer.PutFile("file.bin", bytes);
    ASSERT_NO_FATAL_FAILURE(LogIn());
    // An SFTP message starts with a length of four bytes. Pieces of 1 cut it into four, pieces of
    // 3 cut it after its third byte, and 4093 moves the cuts to ever different places in longer
    // replies.
    for (const std::size_t pieces : {std::size_t(1), std::size_t(3), std::size_t(4093)}) {
        SCOPED_TRACE(pieces);
        ScriptedSftpServer::Script script;
        script.pieces = pieces;
        // Set after the login, so each round tests the cutting on a listing and a download alone.
        iServer.SetScript(script);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr)
            << iOwner.ErrorReport();
        EXPECT_NE(iOwner.Client().iListing.FindByName("file.bin"), nullptr);
        QFile::remove(iLocal.path() + QStringLiteral("/file.bin"));
        ASSERT_EQ(Download("file.bin", static_cast<std::uint64_t>(bytes.size())), FtpNoErr)
            << iOwner.ErrorReport();
        EXPECT_EQ(Local("file.bin"), bytes);
    }
    EXPECT_EQ(iServer.Sessions(), 1);
}

// A folder's names in one reply far longer than a file's read: the reply comes whole, and the
// replies after it are read in step.
TEST_F(SftpScriptedServerTest, AListingInOneVeryLongReplyComesWholeAndTheSessionGoesOn) {
    constexpr int kFiles = 3000;
    // Gives "0000-" to "2999-", each followed by 200 letters. At 205 characters a name, 3000 names
    // alone take 615,000 bytes.
    auto name = [](int i) {
        return QStringLiteral("%1-").arg(i, 4, 10, QLatin1Char('0')) + QString(200, QLatin1Char('n'));
    };
    for (int i = 0; i < kFiles; ++i)
        iServer.PutFile(name(i).toStdString(), QByteArray::number(i));
    const QByteArray bytes = downloadtest::Bytes(300 * 1024, 7);
    iServer.PutFile("file.bin", bytes);
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr)
        << iOwner.ErrorReport();
    // The one extra entry is file.bin. The first and last long names show that both ends of the
    // reply were read.
    EXPECT_EQ(iOwner.Client().iListing.GetCount(), kFiles + 1);
    EXPECT_NE(iOwner.Client().iListing.FindByName(name(0).toUtf8().constData()), nullptr);
    EXPECT_NE(iOwner.Client().iListing.FindByName(name(kFiles - 1).toUtf8().constData()), nullptr);
    // Bytes of the listing left unread would be taken for the length of the next reply, so a clean
    // download shows that the stream is still in step.
    ASSERT_EQ(Download("file.bin", static_cast<std::uint64_t>(bytes.size())), FtpNoErr)
        << iOwner.ErrorReport();
    EXPECT_EQ(Local("file.bin"), bytes);
    EXPECT_EQ(iServer.Sessions(), 1);
}

// A server that stops reading halfway through an upload: the stop still ends the command within a
// second.
TEST_F(SftpScriptedServerTest, AStopEndsAnUploadTheServerStoppedReading) {
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const QString source = iLocal.path() + QStringLiteral("/stalled.bin");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing gives 1 GiB without writing it. The size is far beyond what the connection can
        // buffer, so the upload cannot finish into the buffers after the server stops reading.
        ASSERT_TRUE(file.resize(1LL << 30));
    }
    ScriptedSftpServer::Script script;
    script.stallAfterWrites = 20;
    iServer.SetScript(script);
    auto list = uploadtest::UploadList("", downloadtest::kTypeBinary, {uploadtest::Local{source}});
    const int finished = iOwner.Finished();
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_PUT, CommandParameter::Items(list.get())));
    // This wait depends on the stall above: the writes the server takes before it stalls must add
    // up to more than 1 MiB, or the wait runs out.
    ASSERT_TRUE(testutil::WaitFor([&] { return iServer.FileBytes("stalled.bin").size() > 1024 * 1024; },
                                  std::chrono::seconds(10)));
    // Long enough for the writes in flight to fill what the connection holds.
    testutil::ProcessEventsFor(std::chrono::milliseconds(500));
    ASSERT_EQ(iOwner.Finished(), finished);
    QElapsedTimer timer;
    timer.start();
    iOwner.Client().StopCommand();
    ASSERT_TRUE(iOwner.WaitFinished(finished + 1, std::chrono::seconds(5)));
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleNotice, "PUT aborted.")) << iOwner.ErrorReport();
}

// The keep-alive reaches the server even while the folder is known, so a session that is gone
// shows at the next keep-alive.
TEST_F(SftpScriptedServerTest, AKeepAliveFindsASessionTheServerEnded) {
    ASSERT_NO_FATAL_FAILURE(LogIn());
    // Makes the folder known first, the state in which a keep-alive could be answered without
    // asking the server.
    ASSERT_EQ(iOwner.Run(YNMR_CMD_PWD), FtpNoErr);
    // The keep-alive has to succeed while the session lives, or its failure below would prove
    // nothing. The listing after it shows that its reply was consumed.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_NOOP), FtpNoErr) << iOwner.ErrorReport();
    EXPECT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr)
        << iOwner.ErrorReport();
    iServer.DropSession();
    // Repeated, because the client may not have noticed the end of the session by the first
    // keep-alive.
    EXPECT_TRUE(
        testutil::WaitFor([&] { return iOwner.Run(YNMR_CMD_NOOP) != FtpNoErr; }, std::chrono::seconds(5)));
}

TEST_F(SftpScriptedServerTest, RepliesThatBreakTheProtocolEndInAClearError) {
    // `script` turns on one fault, `path` is a file for the download and a folder otherwise, and
    // `words` must appear in what the user is told.
    struct Case {
        const char* name;
        void (*script)(ScriptedSftpServer::Script&);
        ECommands command;
        const char* path;
        const char* words;
    };
    // The number in the last case is 1024 * 1024 * 1024, so the message has to name the length the
    // server claimed.
    const Case cases[] = {
        {"more bytes than a read asked for", [](ScriptedSftpServer::Script& s) { s.oversizedData = true; },
         YNMR_CMD_GET, "file.bin", "more bytes than it asked for"},
        {"two thousand million names", [](ScriptedSftpServer::Script& s) { s.hugeNameCount = true; },
         YNMR_CMD_LIST, "", "cannot be read"},
        {"a message of a gigabyte", [](ScriptedSftpServer::Script& s) { s.hugeMessage = true; }, YNMR_CMD_CWD,
         "/hostile", "1073741824 bytes"},
    };
    iServer.PutFile("file.bin", downloadtest::Bytes(300 * 1024, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSftpServer::Script script;
        c.script(script);
        iServer.SetScript(script);
        // Each case has its own client and session, so a connection broken by one case cannot
        // spoil the next. The script is already set, so login must succeed in spite of it.
        SftpOwner owner;
        Prepare(owner);
        ASSERT_EQ(owner.Connect(iServer.Port()), FtpNoErr);
        ASSERT_EQ(owner.Login(ScriptedSftpServer::User(), ScriptedSftpServer::Password()), FtpNoErr);
        int outcome;
        if (c.command == YNMR_CMD_GET) {
            // The list lives only in this block, which is enough because Run returns after the
            // command has ended.
            auto list = DownloadOf(c.path, 300 * 1024);
            outcome = owner.Run(c.command, CommandParameter::Items(list.get()));
        } else {
            outcome = owner.Run(c.command, CommandParameter::Path(XString(c.path)));
        }
        EXPECT_NE(outcome, FtpNoErr);
        // The words may come in the final reply or in a question. The reply text is checked for
        // null before it is searched.
        bool told = owner.Client().iReply.GetText() && std::strstr(owner.Client().iReply.GetText(), c.words);
        for (const clienttest::Question& question : owner.Questions())
            told = told || question.text.contains(c.words);
        EXPECT_TRUE(told) << owner.ErrorReport() << owner.Client().iReply.GetText();
        owner.Client().Disconnect(false);
        // The worker must have ended before the owner is destroyed at the end of the round.
        ASSERT_TRUE(
            testutil::WaitFor([&] { return !owner.Client().WorkerActive(); }, std::chrono::seconds(5)));
    }
}

} // namespace
