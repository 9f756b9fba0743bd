// Transfers cut short on our side (a stop, a failed read, a full disk, a stopped upload) against
// servers that go on writing on the data connection, or wait for more of an upload, and read
// their control connection only once the data connection has ended. The data connection goes
// first, then ABOR, and every reply the server owes is read: nothing waits out a limit, an upload
// cut short is no whole file to the server, and the next command reads its own reply. The
// scripted server plays such servers, including one that ends a transfer whose data connection
// was cut with one more preliminary line and no final reply (as pure-ftpd does); vsftpd and
// pure-ftpd show the same over plain FTP and TLS.
//
// Limits pass in virtual time: a pump runs the engine clock on once a second of real grace has
// let every reply arrive, and the virtual time that passed tells whether a limit was waited out.
#include "engine/local/LocalDownloadFile.h"
#include "engine/records/CUserAnswers.h"
#include "tests/ftp/DownloadTestSupport.h"
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/ftp/UploadTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/PureFtpdServer.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VsftpdServer.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <unistd.h>

using clienttest::ClientOwner;
using clienttest::HookedClient;
using clienttest::Question;
using downloadtest::FillingWrite;
using downloadtest::gRoomLeft;
using downloadtest::Item;
using testpeers::ScriptedFtpServer;
using testutil::RecordingReceiver;

using clienttest::MakePureFtpd;
using clienttest::MakeVsftpd;

namespace {

using namespace std::chrono_literals;

// Virtual seconds a case may take: far below every limit an old wait would run out (the
// 8 s of an ABOR's first reply, the 32 s of an owed one, the 60 s of a reply).
constexpr double kNoLimitWaited = 5.0;

// Runs the engine clock on while the test waits in real time: once armed (at once, or at the
// moment of a stop), after a second of grace, a second every 20 ms.
class ClockPump {
public:
    explicit ClockPump(bool armed = true) : iThread([this] { Run(); }) {
        if (armed) Arm();
    }
    ~ClockPump() {
        iStop = true;
        iThread.join();
    }
    ClockPump(const ClockPump&) = delete;
    ClockPump& operator=(const ClockPump&) = delete;
    double Now() const { return iClock.Now(); }
    // Any thread; the first call counts.
    void Arm() {
        if (iArmedAt.load() >= 0) return;
        iArmedAt = iClock.Now();
    }
    // Virtual seconds since armed.
    double SinceArmed() const { return iArmedAt.load() < 0 ? 0 : iClock.Now() - iArmedAt.load(); }

private:
    void Run() {
        for (int slice = 0; !iStop;) {
            if (iArmedAt.load() >= 0 && ++slice > 50) iClock.Advance(1);
            std::this_thread::sleep_for(20ms);
        }
    }

    testutil::FakeClock iClock;
    std::atomic<double> iArmedAt{-1};
    std::atomic<bool> iStop{false};
    std::thread iThread;
};

// A listing line, many times over: a listing or a file that never ends.
QByteArray EndlessChunk() {
    QByteArray chunk;
    for (int i = 0; chunk.size() < 60000; ++i)
        chunk += "-rw-r--r-- 1 joe users 1 Mar  3  2021 f" + QByteArray::number(i) + "\r\n";
    return chunk;
}

// What a server that reads its control connection only after the data connection says once the
// client ended it, and to the ABOR that follows.
const QByteArrayList kAbortedReply = {"426 Connection closed; transfer aborted."};
const QByteArrayList kAbortDone = {"226 Abort successful."};
// pure-ftpd's way: one more preliminary line, no final reply; ABOR is answered as nothing to abort.
const QByteArrayList kPreliminaryEnd = {"150 0.015 seconds (measured here), 252.99 Mbytes per second"};
const QByteArrayList kNothingToAbort = {"226 Since you see this ABOR must've succeeded"};
// pure-ftpd's way when the cut came before it noticed: ABOR alone is answered, the transfer never.
const QByteArrayList kNoEnd = {};

// ===== The end of a transfer cut short ============================================================

struct CutCase {
    const char* name;
    QByteArray command;
    bool upload;
    int errorBefore; // the transfer's error when it is finished
    int replyWait;   // what its caller gives FinishDataTransfer
    QByteArrayList afterCut;
    QByteArrayList aborReplies;
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class CutTransferTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTransferTest, EndsTheDataConnectionFirstAndReadsWhatTheServerOwes) {
    const CutCase& c = GetParam();
    ScriptedFtpServer server;
    server.On("PASV").Passive();
    if (c.upload) {
        server.On(c.command)
            .Reply("150 Ok to send data.")
            .ReceiveDataThen("226 Transfer complete.", "426 Failure reading network stream.");
    } else {
        server.On(c.command).Reply("150 Here it comes.").SendDataEndlessly(EndlessChunk()).Reply(c.afterCut);
    }
    server.On("ABOR").Reply(c.aborReplies);
    server.On("NOOP").Reply("200 NOOP ok.");
    ASSERT_TRUE(server.Start());

    ClientOwner owner;
    CFtpClient& client = owner.Client();
    ASSERT_TRUE(client.ConnectSocket("127.0.0.1", nullptr, server.Port()));
    ASSERT_GT(client.ReadReply(0), 0);
    const QByteArray name = c.command.left(4);
    const QByteArray argument = c.command.mid(5);
    ASSERT_TRUE(client.OpenDataConnection(name.constData(),
                                          argument.isEmpty() ? nullptr : argument.constData(), false, 0))
        << client.iLastError;
    // The transfer is under way: some of it has moved.
    for (int chunk = 0; chunk < 3; ++chunk) {
        if (c.upload) {
            std::memset(client.iDataBuffer, 'u', CFtpConnection::kDataBufferSize);
            ASSERT_GT(client.SendData(CFtpConnection::kDataBufferSize), 0);
        } else {
            ASSERT_GT(client.ReceiveData(0), 0);
        }
    }
    client.iLastError = c.errorBefore;

    double waited = 0;
    {
        ClockPump pump;
        const double start = pump.Now();
        auto finishing = std::async(std::launch::async,
                                    [&] { return client.FinishDataTransfer(true, c.replyWait, true); });
        ASSERT_EQ(finishing.wait_for(60s), std::future_status::ready);
        EXPECT_TRUE(finishing.get());
        waited = pump.Now() - start;
    }
    EXPECT_LT(waited, kNoLimitWaited) << "a limit was waited out";
    EXPECT_EQ(client.iLastError, c.errorBefore);
    EXPECT_EQ(client.iDataSocket, -1);
    EXPECT_EQ(client.iRepliesOwed, 0);
    // The server saw the data connection end before it read ABOR; an upload was cut, not ended.
    ASSERT_TRUE(testutil::WaitFor([&] { return !server.DataEnds().isEmpty(); }));
    EXPECT_EQ(server.DataEnds(), (QByteArrayList{c.upload ? "reset" : "cut"}));
    const QByteArrayList lines = server.ReceivedLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.back(), "ABOR") << "the abort goes as a plain line once the data connection is gone";

    // The next command reads its own reply.
    ASSERT_GT(client.SendCommand("NOOP"), 0);
    ASSERT_GT(client.ReadReply(0), 0);
    EXPECT_EQ(client.iReply.iCode, 200);
    EXPECT_STREQ(client.iReply.GetText(), "NOOP ok.");
    EXPECT_GE(client.iControlSocket, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutTransferTest,
    ::testing::Values(
        CutCase{"ListingStopped", "LIST", false, FtpUserErr, 10, kAbortedReply, kAbortDone},
        CutCase{"ListingReadFailed", "LIST", false, FtpRecvDataErr, 0, kAbortedReply, kAbortDone},
        CutCase{"DownloadStopped", "RETR big.bin", false, FtpUserErr, 10, kAbortedReply, kAbortDone},
        CutCase{"DownloadWriteFailed",
                "RETR big.bin",
                false,
                FtpDiskFullErr,
                10,
                kAbortedReply,
                {"225 No transfer to ABOR."}},
        CutCase{"DownloadEndedWithAPreliminaryLine", "RETR big.bin", false, FtpUserErr, 10, kPreliminaryEnd,
                kNothingToAbort},
        CutCase{"ListingEndedWithAPreliminaryLine", "LIST", false, FtpRecvDataErr, 0, kPreliminaryEnd,
                kNothingToAbort},
        CutCase{"UploadStopped", "STOR up.bin", true, FtpUserErr, 1, {}, {"225 No transfer to ABOR."}},
        CutCase{"UploadOfAFileThatChanged", "STOR up.bin", true, FtpNoErr, 1, {}, kNothingToAbort},
        CutCase{"DownloadStoppedWhoseEndIsNeverAnswered", "RETR big.bin", false, FtpUserErr, 10, kNoEnd,
                kNothingToAbort},
        CutCase{"ListingReadFailedWhoseEndIsNeverAnswered", "LIST", false, FtpRecvDataErr, 0, kNoEnd,
                kNothingToAbort}),
    [](const auto& param) { return std::string(param.param.name); });

// ===== Listings and downloads cut short through their commands ===================================

class CutCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(iLocal.isValid());
        CUserAnswers::Global().ClearAll();
        iOwner.SetDataReader(downloadtest::ReadDownloadQuestion);
        iOwner.SetAnswer(clienttest::GoOnWithTransfer);
        clienttest::ScriptTransferServer(iServer);
        iServer.On("NOOP").Reply("200 NOOP ok.");
    }
    void TearDown() override { LocalDownloadFile::SetWriteFunction(nullptr); }

    void LogIn() {
        ASSERT_TRUE(iServer.Start());
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, clienttest::ConnectTo(iServer)), FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, clienttest::Credentials()), FtpNoErr);
        iBase = iServer.ReceivedLines().size();
    }
    // Starts the command, stops it once its data flows (or lets it fail), and waits for its end;
    // the virtual seconds that passed.
    double RunCut(ECommands code, const CommandParameter& parameter, bool stop) {
        ClockPump pump;
        const double start = pump.Now();
        const int before = iOwner.Finished();
        EXPECT_TRUE(iOwner.Start(code, parameter));
        if (stop) {
            EXPECT_TRUE(testutil::WaitFor([&] { return iServer.DataConnections() > 0; }));
            // Some of the data has come.
            std::this_thread::sleep_for(50ms);
            Client().StopCommand();
        }
        EXPECT_TRUE(iOwner.WaitFinished(before + 1, 60s));
        return pump.Now() - start;
    }
    // The keep-alive after the cut reads its own reply on the same connection.
    void ExpectInStep() {
        const int connections = iServer.Connections();
        EXPECT_EQ(iOwner.Run(YNMR_CMD_NOOP), FtpNoErr) << iOwner.TranscriptText().right(2000).toStdString();
        EXPECT_EQ(iServer.Connections(), connections);
        EXPECT_TRUE(Client().iConnected.Get());
        EXPECT_EQ(Client().iRepliesOwed, 0);
        const QByteArrayList sent = Sent();
        ASSERT_GE(sent.size(), 2);
        EXPECT_EQ(sent.back(), "NOOP");
        EXPECT_TRUE(sent.contains("ABOR")) << sent.join(" | ").toStdString();
    }
    QByteArrayList Sent() { return iServer.ReceivedLines().mid(iBase); }
    std::unique_ptr<CFileInfoList> BigFile() {
        return downloadtest::DownloadList(iLocal.path(), downloadtest::kTypeBinary,
                                          {Item("big.bin", false, 100000000)});
    }
    CFtpClient& Client() { return iOwner.Client(); }

    QTemporaryDir iLocal;
    ScriptedFtpServer iServer;
    ClientOwner iOwner{CThread::Create<HookedClient>()};
    qsizetype iBase = 0;
};

TEST_F(CutCommandTest, AListingStoppedWhileTheServerKeepsWritingEndsAtOnce) {
    iServer.OnPrefix("LIST")
        .Reply("150 Here it comes.")
        .SendDataEndlessly(EndlessChunk())
        .Reply(kAbortedReply);
    iServer.On("ABOR").Reply(kAbortDone);
    LogIn();
    EXPECT_LT(RunCut(YNMR_CMD_LIST, CommandParameter::Path(XString("")), true), kNoLimitWaited);
    EXPECT_EQ(iServer.DataEnds(), (QByteArrayList{"cut"}));
    ExpectInStep();
}

// Stopped, and failing on a full disk, against a server that ends with a final reply and against
// one that ends with a preliminary line.
struct DownloadCutCase {
    const char* name;
    bool fullDisk;
    QByteArrayList afterCut;
    QByteArrayList aborReplies;
};

void PrintTo(const DownloadCutCase& c, std::ostream* out) {
    *out << c.name;
}

class CutDownloadTest : public CutCommandTest, public ::testing::WithParamInterface<DownloadCutCase> {};

TEST_P(CutDownloadTest, EndsAtOnceAndTheConnectionStaysInStep) {
    const DownloadCutCase& c = GetParam();
    iServer.On("SIZE big.bin").Reply("213 100000000");
    iServer.On("RETR big.bin")
        .Reply("150 Here it comes.")
        .SendDataEndlessly(EndlessChunk())
        .Reply(c.afterCut);
    iServer.On("ABOR").Reply(c.aborReplies);
    LogIn();
    if (c.fullDisk) {
        gRoomLeft = 300000;
        LocalDownloadFile::SetWriteFunction(FillingWrite);
    }
    auto list = BigFile();
    EXPECT_LT(RunCut(YNMR_CMD_GET, CommandParameter::Items(list.get()), !c.fullDisk), kNoLimitWaited);
    if (c.fullDisk) {
        // The full disk was the item's failure, asked about (and answered stop).
        ASSERT_FALSE(iOwner.Questions().empty());
        EXPECT_EQ(iOwner.Questions().back().code, FtpDiskFullErr);
    }
    EXPECT_EQ(iServer.DataEnds(), (QByteArrayList{"cut"}));
    ExpectInStep();
}

INSTANTIATE_TEST_SUITE_P(Cases, CutDownloadTest,
                         ::testing::Values(DownloadCutCase{"Stopped", false, kAbortedReply, kAbortDone},
                                           DownloadCutCase{"DiskFull", true, kAbortedReply, kAbortDone},
                                           DownloadCutCase{"StoppedEndedWithAPreliminaryLine", false,
                                                           kPreliminaryEnd, kNothingToAbort},
                                           DownloadCutCase{"DiskFullEndedWithAPreliminaryLine", true,
                                                           kPreliminaryEnd, kNothingToAbort},
                                           DownloadCutCase{"StoppedWhoseEndIsNeverAnswered", false, kNoEnd,
                                                           kNothingToAbort}),
                         [](const auto& param) { return std::string(param.param.name); });

// A server that answers neither the cut nor ABOR holds a stopped download less than a second;
// what it owes stays owed for the next command to read first.
TEST_F(CutCommandTest, AStopAgainstAServerThatAnswersNothingEndsWithinASecond) {
    iServer.On("SIZE big.bin").Reply("213 100000000");
    iServer.On("RETR big.bin").Reply("150 Here it comes.").SendDataEndlessly(EndlessChunk());
    iServer.On("ABOR").Silent();
    LogIn();
    auto list = BigFile();
    EXPECT_LT(RunCut(YNMR_CMD_GET, CommandParameter::Items(list.get()), true), 1.0);
    EXPECT_EQ(iServer.DataEnds(), (QByteArrayList{"cut"}));
    EXPECT_TRUE(Sent().contains("ABOR"));
    EXPECT_GT(Client().iRepliesOwed, 0);
    Client().DisconnectNow();
}

// ===== Against vsftpd and pure-ftpd ================================================================

// The download's stop comes from its own writes, once this many bytes have reached the disk: the
// transfer is under way, and the server still writing (a big file) or done (a small one).
constexpr long kStopAfter = 64 * 1024;
std::atomic<CFtpClient*> gStopping{nullptr};
std::atomic<ClockPump*> gPump{nullptr};
std::atomic<long> gWritten{0};

void StopNow() {
    if (ClockPump* pump = gPump.load()) pump->Arm();
    if (CFtpClient* client = gStopping.exchange(nullptr)) client->StopCommand();
}

ssize_t StoppingWrite(int fd, const void* bytes, size_t count) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written > 0 && (gWritten += written) >= kStopAfter) StopNow();
    return written;
}

enum class Cut { BigDownload, SmallDownload, Upload };

struct PeerCutCase {
    const char* name;
    std::function<std::unique_ptr<testpeers::ServerHarness>()> make;
    bool tls;
    Cut cut;
};

void PrintTo(const PeerCutCase& c, std::ostream* out) {
    *out << c.name;
}

class PeerCutTest : public ::testing::TestWithParam<PeerCutCase> {
protected:
    void SetUp() override {
        iServer = GetParam().make();
        ASSERT_TRUE(iLocal.isValid());
        CUserAnswers::Global().ClearAll();
        iOwner.SetDataReader(downloadtest::ReadDownloadQuestion);
        iOwner.SetAnswer(clienttest::GoOnWithTransfer);
        gWritten = 0;
    }
    void TearDown() override {
        LocalDownloadFile::SetWriteFunction(nullptr);
        gStopping = nullptr;
        gPump = nullptr;
    }
    std::string Message() { return iOwner.TranscriptText().right(3000).toStdString(); }
    CFtpClient& Client() { return iOwner.Client(); }

    std::unique_ptr<testpeers::ServerHarness> iServer;
    QTemporaryDir iLocal;
    ClientOwner iOwner{CThread::Create<uploadtest::WatchedClient>()};
};

// Before, a stopped download against pure-ftpd waited about 32 s for a final reply that server
// never sends, and an upload or a listing sent ABOR while the data connection still stood.
TEST_P(PeerCutTest, AStoppedTransferEndsAtOnceAndTheConnectionGoesOn) {
    const PeerCutCase& c = GetParam();
    const int size = c.cut == Cut::BigDownload     ? 32 * 1024 * 1024
                     : c.cut == Cut::SmallDownload ? 200 * 1024
                                                   : 16 * 1024 * 1024;
    const QByteArray bytes = downloadtest::Bytes(size, 7);
    const QString localFile = iLocal.path() + QStringLiteral("/up.bin");
    if (c.cut == Cut::Upload) {
        QFile file(localFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    } else {
        ASSERT_TRUE(iServer->PutFile(QStringLiteral("down.bin"), bytes));
    }
    MORLU_START_PEER_OR_SKIP(*iServer);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, clienttest::PeerConnect(*iServer, c.tls)), FtpNoErr) << Message();
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, clienttest::PeerCredentials(*iServer)), FtpNoErr) << Message();
    ASSERT_EQ(Client().iTlsOn, c.tls);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr) << Message();

    double waited = 0;
    {
        ClockPump pump(false);
        gPump = &pump;
        gStopping = &Client();
        std::unique_ptr<CFileInfoList> list;
        int sends = 0;
        if (c.cut == Cut::Upload) {
            // Stopped after a few blocks went out, while the server waits for more.
            iOwner.As<uploadtest::WatchedClient>().iBeforeSend = [&](size_t) {
                if (++sends == 4) StopNow();
            };
            list = uploadtest::UploadList("", downloadtest::kTypeBinary, {uploadtest::Local{localFile}});
        } else {
            LocalDownloadFile::SetWriteFunction(StoppingWrite);
            list = downloadtest::DownloadList(iLocal.path(), downloadtest::kTypeBinary,
                                              {Item("down.bin", false, static_cast<std::uint64_t>(size))});
        }
        const int before = iOwner.Finished();
        ASSERT_TRUE(iOwner.Start(c.cut == Cut::Upload ? YNMR_CMD_PUT : YNMR_CMD_GET,
                                 CommandParameter::Items(list.get())));
        ASSERT_TRUE(iOwner.WaitFinished(before + 1, 60s)) << Message();
        waited = pump.SinceArmed();
        gPump = nullptr;
        iOwner.As<uploadtest::WatchedClient>().iBeforeSend = nullptr;
    }
    EXPECT_EQ(gStopping.load(), nullptr) << "the transfer ended before its stop";
    EXPECT_LT(waited, kNoLimitWaited) << "a limit was waited out\n" << Message();
    EXPECT_TRUE(iOwner.TranscriptText().contains("ABOR")) << Message();
    if (c.cut == Cut::Upload) {
        // What arrived is no whole file.
        EXPECT_LT(QFileInfo(iServer->HomeDir() + QStringLiteral("/up.bin")).size(), size);
    }

    // The connection is still in step: the keep-alive reads its own reply.
    EXPECT_TRUE(Client().iConnected.Get()) << Message();
    ASSERT_EQ(iOwner.Run(YNMR_CMD_NOOP), FtpNoErr) << Message();
    EXPECT_EQ(Client().iReply.iClass, 2) << Message();
    EXPECT_EQ(Client().iRepliesOwed, 0);
    // And a listing after it (its own data connection, its own replies).
    EXPECT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr) << Message();
    EXPECT_TRUE(Client().iConnected.Get());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerCutTest,
    ::testing::Values(PeerCutCase{"VsftpdPlainBigDownload", MakeVsftpd, false, Cut::BigDownload},
                      PeerCutCase{"VsftpdTlsBigDownload", MakeVsftpd, true, Cut::BigDownload},
                      PeerCutCase{"VsftpdPlainSmallDownload", MakeVsftpd, false, Cut::SmallDownload},
                      PeerCutCase{"VsftpdTlsSmallDownload", MakeVsftpd, true, Cut::SmallDownload},
                      PeerCutCase{"VsftpdPlainUpload", MakeVsftpd, false, Cut::Upload},
                      PeerCutCase{"VsftpdTlsUpload", MakeVsftpd, true, Cut::Upload},
                      PeerCutCase{"PureFtpdPlainBigDownload", MakePureFtpd, false, Cut::BigDownload},
                      PeerCutCase{"PureFtpdTlsBigDownload", MakePureFtpd, true, Cut::BigDownload},
                      PeerCutCase{"PureFtpdPlainSmallDownload", MakePureFtpd, false, Cut::SmallDownload},
                      PeerCutCase{"PureFtpdTlsSmallDownload", MakePureFtpd, true, Cut::SmallDownload},
                      PeerCutCase{"PureFtpdPlainUpload", MakePureFtpd, false, Cut::Upload},
                      PeerCutCase{"PureFtpdTlsUpload", MakePureFtpd, true, Cut::Upload}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
