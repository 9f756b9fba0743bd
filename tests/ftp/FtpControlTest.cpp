// The control connection against the scripted server: address forms, replies of every shape,
// stale replies, overlong lines, refused command lines, the masked password, transcript
// pieces, idle limits through the engine clock, and stops.
#include "platform/Localization.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestUtil.h"

#include <QByteArrayList>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using ftptest::ConnectionPtr;
using ftptest::MakeConnection;
using ftptest::Transcript;
using testpeers::ScriptedFtpServer;

namespace {

using namespace std::chrono_literals;

class FtpControlTest : public ftptest::ScriptedConnectionTest {
protected:
    void Connect() {
        ConnectAndGreet();
        ASSERT_EQ(iConnection->iReply.iCode, 220);
    }

    // A round trip that proves which lines reached the server before it.
    QByteArrayList LinesAfterNoop() {
        EXPECT_GT(iConnection->SendCommand("NOOP"), 0);
        EXPECT_GT(iConnection->ReadReply(0), 0);
        return iServer.ReceivedLines();
    }
};

struct AddressCase {
    const char* name;
    std::string (*address)(quint16 port);
    quint16 (*givenPort)(quint16 port);
    const char* user;
    const char* password;
    const char* path;
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << c.name;
}

class FtpAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(FtpAddressTest, SplitsTheAddressAndConnectsToItsPort) {
    const AddressCase& c = GetParam();
    ScriptedFtpServer server;
    ASSERT_TRUE(server.Start());
    ConnectionPtr connection = MakeConnection();
    Transcript transcript(*connection);
    const std::string address = c.address(server.Port());
    ASSERT_TRUE(connection->ConnectSocket(address.c_str(), nullptr, c.givenPort(server.Port())))
        << connection->iLastError;
    EXPECT_TRUE(connection->iConnected.Get());
    EXPECT_STREQ(connection->iHost.CStr(), "127.0.0.1");
    EXPECT_STREQ(connection->iUser.CStr(), c.user);
    EXPECT_STREQ(connection->iPassword.CStr(), c.password);
    EXPECT_STREQ(connection->iInitialPath.CStr(), c.path);
    EXPECT_STREQ(connection->iAddressText, "127.0.0.1");
    ASSERT_GT(connection->ReadReply(0), 0);
    EXPECT_EQ(connection->iReply.iCode, 220);
    const QByteArray connecting =
        "Connecting 127.0.0.1 (127.0.0.1:" + QByteArray::number(server.Port()) + ")\r";
    EXPECT_TRUE(transcript.Has(kStyleConnecting, connecting)) << transcript.All().toStdString();
    // The password of the address never shows.
    if (*c.password) {
        EXPECT_FALSE(transcript.All().contains(c.password));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FtpAddressTest,
    ::testing::Values(
        AddressCase{"UrlWithEverything",
                    [](quint16 p) { return "ftp://joe:s3cret@127.0.0.1:" + std::to_string(p) + "/dir"; },
                    [](quint16) -> quint16 { return 0; }, "joe", "s3cret", "dir"},
        AddressCase{"HostAndPort", [](quint16 p) { return "127.0.0.1:" + std::to_string(p); },
                    [](quint16) -> quint16 { return 21; }, "", "", ""},
        AddressCase{"BareHostTakesTheGivenPort", [](quint16) { return std::string("  127.0.0.1  "); },
                    [](quint16 p) { return p; }, "", "", ""},
        AddressCase{"PortZeroFallsBack", [](quint16) { return std::string("127.0.0.1:0"); },
                    [](quint16 p) { return p; }, "", "", ""},
        AddressCase{"Port65535FallsBack", [](quint16) { return std::string("127.0.0.1:65535/x"); },
                    [](quint16 p) { return p; }, "", "", "x"}),
    [](const ::testing::TestParamInfo<AddressCase>& param) { return std::string(param.param.name); });

TEST_F(FtpControlTest, UserAndPasswordFromTheAddressDoNotReplaceGivenOnes) {
    ASSERT_TRUE(iServer.Start());
    iConnection->iUser = XString("kept");
    const std::string address = "ftp://other:pw@127.0.0.1:" + std::to_string(iServer.Port());
    ASSERT_TRUE(iConnection->ConnectSocket(address.c_str(), nullptr, 0));
    EXPECT_STREQ(iConnection->iUser.CStr(), "kept");
    EXPECT_STREQ(iConnection->iPassword.CStr(), "pw");
    EXPECT_STREQ(iConnection->iPortText.CStr(), std::to_string(iServer.Port()).c_str());
}

TEST_F(FtpControlTest, DefaultPortIs21Or22ForSftp) {
    struct {
        const char* address;
        bool sftp;
        const char* port;
    } cases[] = {
        {"127.0.0.1", false, ":21)"}, {"127.0.0.1", true, ":22)"}, {"sftp://127.0.0.1", false, ":22)"}};
    for (const auto& c : cases) {
        ConnectionPtr connection = MakeConnection();
        Transcript transcript(*connection);
        connection->ConnectSocket(c.address, nullptr, 0, -1, nullptr, c.sftp);
        connection->Quit(false);
        EXPECT_TRUE(transcript.Has(kStyleConnecting, QByteArray("Connecting 127.0.0.1 (127.0.0.1") + c.port))
            << c.address << " " << transcript.All().toStdString();
    }
}

TEST_F(FtpControlTest, RefusedConnectionGivesConnErr) {
    // A port nobody listens on: the scripted server's, after it stopped.
    ASSERT_TRUE(iServer.Start());
    const quint16 port = iServer.Port();
    iServer.Stop();
    EXPECT_FALSE(iConnection->ConnectSocket("127.0.0.1", nullptr, port));
    EXPECT_EQ(iConnection->iLastError, FtpConnErr);
    EXPECT_EQ(iConnection->iControlSocket, -1);
    EXPECT_FALSE(iConnection->iConnected.Get());
    EXPECT_FALSE(iConnection->ConnectSocket("", nullptr, port));
    EXPECT_EQ(iConnection->iLastError, FtpSrvErr);
}

TEST_F(FtpControlTest, MultiLineReplyBecomesOneReply) {
    iServer.On("STAT").Reply(
        {"211-Status of server:", " Connected to 127.0.0.1", " 211 not the end", "211 End"});
    Connect();
    ASSERT_GT(iConnection->SendCommand("STAT"), 0);
    ASSERT_GT(iConnection->ReadReplyLines(0), 0);
    EXPECT_EQ(iConnection->iReply.iCode, 211);
    EXPECT_EQ(iConnection->iReply.iClass, 2);
    EXPECT_STREQ(iConnection->iReply.GetText(),
                 "Status of server:\n Connected to 127.0.0.1\n 211 not the end\nEnd");
    EXPECT_TRUE(iTranscript->Has(kStyleReply, "211 Status of server:\n")) << iTranscript->All().toStdString();
    // Nothing of it is left over for the next command.
    EXPECT_EQ(LinesAfterNoop().last(), "NOOP");
    EXPECT_EQ(iConnection->iReply.iCode, 500);
    EXPECT_TRUE(iTranscript->Has(kStyleWarning, "500 Unknown command."));
}

TEST_F(FtpControlTest, Reply421ClosesWhateverTheCommand) {
    iServer.On("CWD /x").Reply("421 Service not available, closing control connection.").Close();
    Connect();
    ASSERT_GT(iConnection->SendCommand("CWD", "/x"), 0);
    EXPECT_FALSE(iConnection->ReadCommandReply());
    EXPECT_EQ(iConnection->iLastError, FtpClosedErr);
    EXPECT_EQ(iConnection->iReply.iCode, 421);
    EXPECT_TRUE(iTranscript->Has(kStyleReply, "421 Service not available"))
        << iTranscript->All().toStdString();
}

TEST_F(FtpControlTest, ServerClosingGivesClosedErr) {
    iServer.On("NOOP").Close();
    Connect();
    ASSERT_GT(iConnection->SendCommand("NOOP"), 0);
    EXPECT_EQ(iConnection->ReadReplyLines(0), 0);
    EXPECT_EQ(iConnection->iLastError, FtpClosedErr);
}

TEST_F(FtpControlTest, StaleRepliesOfAnAbortAreReadBeforeTheCommandsOwn) {
    iServer.On("PASV").Passive();
    iServer.On("RETR big").Reply("150 Opening data connection.").SendData(QByteArray(4096, 'd'), true);
    iServer.On("ABOR")
        .CloseData()
        .Reply("426 Connection closed; transfer aborted.")
        .Reply("226 Abort successful.");
    iServer.On("CWD /next").Reply("250 Directory changed.");
    Connect();
    ASSERT_TRUE(iConnection->OpenDataConnection("RETR", "big", false, 0));
    ASSERT_GT(iConnection->ReceiveData(0), 0);
    ASSERT_GT(iConnection->SendAbort(), 0);
    iConnection->CloseDataConnection();
    ASSERT_GT(iConnection->SendCommand("CWD", "/next"), 0);
    EXPECT_TRUE(iConnection->ReadCommandReply()) << iConnection->iReply.GetText();
    EXPECT_EQ(iConnection->iReply.iCode, 250);
    const QByteArray all = iTranscript->All();
    EXPECT_LT(all.indexOf("426 Connection closed"), all.indexOf("226 Abort successful"));
    EXPECT_LT(all.indexOf("226 Abort successful"), all.indexOf("250 Directory changed"));

    // The Telnet interrupt went ahead of ABOR on the plain connection.
    QByteArray abort;
    for (const QByteArray& line : iServer.ReceivedLines())
        if (line.endsWith("ABOR")) abort = line;
    EXPECT_EQ(abort, QByteArray("\xff\xf4\xff\xf2"
                                "ABOR"));
}

TEST_F(FtpControlTest, OverlongLineKeepsItsStartAndEndsAtItsLineFeed) {
    iServer.On("HELP").ReplyLongLine("214 ", 20000, 'h').Reply("200 next");
    Connect();
    ASSERT_GT(iConnection->SendCommand("HELP"), 0);
    const int length = iConnection->ReadControlLine(0);
    ASSERT_GT(length, 0);
    const QByteArray line(iConnection->iLineBuffer);
    EXPECT_EQ(line.size(), length);
    EXPECT_LE(line.size(), 16384);
    EXPECT_TRUE(line.startsWith("214 hhhh"));
    EXPECT_EQ(line.left(CFtpConnection::kLineKeep),
              QByteArray("214 ") + QByteArray(CFtpConnection::kLineKeep - 4, 'h'));
    EXPECT_TRUE(line.endsWith("h\r\n"));
    // What followed the overlong line is read as the next line.
    ASSERT_GT(iConnection->ReadReplyLines(0), 0);
    EXPECT_EQ(iConnection->iReply.iCode, 200);
    EXPECT_STREQ(iConnection->iReply.GetText(), "next");
}

TEST_F(FtpControlTest, OverlongReplyIsCutInItsText) {
    iServer.On("HELP").ReplyLongLine("214 ", 40000, 'x');
    Connect();
    ASSERT_GT(iConnection->SendCommand("HELP"), 0);
    ASSERT_GT(iConnection->ReadReplyLines(0), 0);
    EXPECT_EQ(iConnection->iReply.iCode, 214);
    EXPECT_LE(std::strlen(iConnection->iReply.GetText()), FtpReply::kMaxParsedText);
}

struct BadCommand {
    const char* name;
    QByteArray argument;
};

TEST_F(FtpControlTest, LineBreaksAndNulBytesAreNeverSent) {
    Connect();
    const BadCommand cases[] = {
        {"CWD", QByteArray("a\r\nDELE x")},
        {"CWD", QByteArray("a\nb")},
        {"RETR", QByteArray("a\0b", 3)},
        {"DELE\r\nRMD", QByteArray("x")},
    };
    for (const BadCommand& c : cases) {
        const XString argument =
            XString::FromBytes(c.argument.constData(), static_cast<size_t>(c.argument.size()));
        EXPECT_EQ(iConnection->SendCommand(c.name, argument), 0) << c.name;
        EXPECT_EQ(iConnection->iLastError, FtpReplyErr);
        CString message;
        iConnection->GetErrorMessage(message);
        EXPECT_TRUE(message.Value().contains(QStringLiteral("line break"))) << message.Value().toStdString();
    }
    EXPECT_EQ(LinesAfterNoop(), QByteArrayList{"NOOP"});
    EXPECT_FALSE(iTranscript->All().contains("DELE"));
}

TEST_F(FtpControlTest, TooLongCommandIsNotSent) {
    Connect();
    const std::string argument(1021, 'a'); // "CWD" + 1,021 = 1,024: still sent
    EXPECT_GT(iConnection->SendCommand("CWD", argument.c_str()), 0);
    const std::string longer(1022, 'a');
    EXPECT_EQ(iConnection->SendCommand("CWD", longer.c_str()), 0);
    EXPECT_EQ(iConnection->iLastError, FtpCmdTooLong);
    const std::string longName(1025, 'N');
    EXPECT_EQ(iConnection->SendCommand(longName.c_str()), 0);
    EXPECT_EQ(iConnection->iLastError, FtpCmdTooLong);
    ASSERT_GT(iConnection->ReadReply(0), 0); // the reply to the first CWD
    const QByteArrayList lines = LinesAfterNoop();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].size(), 1025);
}

TEST_F(FtpControlTest, PasswordNeverReachesTheTranscript) {
    iServer.On("USER joe").Reply("331 Password required.");
    iServer.OnPrefix("PASS").Reply("230 Logged in.");
    Connect();
    ASSERT_TRUE(ftptest::Login(*iConnection, QStringLiteral("joe"), QStringLiteral("t0p-s3cret")));
    ASSERT_GT(iConnection->SendCommand("PASS", ""), 0);
    ASSERT_GT(iConnection->SendCommand("pass", "lower-s3cret"), 0);
    ASSERT_GT(iConnection->SendCommand("PASS again-s3cret"), 0); // a raw line
    iServer.WaitForLines(5);
    const QByteArrayList lines = iServer.ReceivedLines();
    EXPECT_EQ(lines.value(1), "PASS t0p-s3cret");
    EXPECT_EQ(lines.value(2), "PASS "); // an empty password still has its blank
    const QByteArray all = iTranscript->All();
    EXPECT_FALSE(all.contains("s3cret")) << all.toStdString();
    int masked = 0;
    for (const auto& piece : iTranscript->Pieces())
        if (piece.style == kStyleCommand && piece.text.endsWith("PASS ********\r")) ++masked;
    EXPECT_EQ(masked, 4);
}

TEST_F(FtpControlTest, TranscriptLinesComeInPiecesWithTheirStyle) {
    const std::string text(3000, 't');
    iConnection->Log(text.c_str(), kStyleNotice);
    const auto pieces = iTranscript->Pieces();
    ASSERT_EQ(pieces.size(), 3u);
    QByteArray joined;
    for (const auto& piece : pieces) {
        EXPECT_EQ(piece.style, kStyleNotice);
        EXPECT_LE(piece.text.size(), 1022);
        joined += piece.text;
    }
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "[%02X] ", iConnection->iSerial);
    EXPECT_EQ(joined, QByteArray(prefix) + QByteArray::fromStdString(text));

    iConnection->SetTraceLevel(0);
    iConnection->Log("quiet", kStyleNotice);
    iConnection->LogFormat(kStyleNotice, "%s", "quiet");
    EXPECT_EQ(iTranscript->Pieces().size(), 3u);
}

TEST_F(FtpControlTest, ErrorMessages) {
    iConnection->iHost = XString("ftp.example.org");
    CString message;
    iConnection->iLastError = 70;
    iConnection->GetErrorMessage(message);
    EXPECT_EQ(message.Value(), Localization::Text(QStringLiteral("FtpUnknownErr")));
    iConnection->iLastError = FtpClosedErr;
    iConnection->GetErrorMessage(message);
    EXPECT_EQ(message.Value(), QStringLiteral("The server ftp.example.org closed the connection."));
    iConnection->iLastError = FtpReplyErr;
    iConnection->iReply.Parse("550 Permission denied.\r\n");
    iConnection->GetErrorMessage(message);
    EXPECT_EQ(message.Value(), QStringLiteral("Permission denied."));
}

TEST_F(FtpControlTest, SilenceEndsAtTheIdleLimitOfTheEngineClock) {
    iServer.On("NOOP").Silent();
    Connect();
    testutil::FakeClock clock;
    ASSERT_GT(iConnection->SendCommand("NOOP"), 0);
    auto reading = std::async(std::launch::async, [&] { return iConnection->ReadReplyLines(0); });
    // Virtual time jumps past the limit while the reply is awaited; nothing sleeps a minute.
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 5 && reading.wait_for(0s) != std::future_status::ready; ++i) {
        clock.Advance(61);
        reading.wait_for(1s);
    }
    ASSERT_EQ(reading.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(reading.get(), CFtpConnection::kIoIdleLimit);
    EXPECT_EQ(iConnection->iLastError, FtpClosedErr);
    bool logged = false;
    for (const auto& piece : iTranscript->Pieces()) {
        if (piece.style != kStyleNotice || !piece.text.contains("No data received in last ")) continue;
        logged = true;
        const int seconds = piece.text.mid(piece.text.indexOf("last ") + 5).split(' ').value(0).toInt();
        EXPECT_GT(seconds, 60);
        EXPECT_LE(seconds, 122);
        EXPECT_TRUE(piece.text.endsWith(" seconds. Morlu FTP is disconnecting.\r"));
    }
    EXPECT_TRUE(logged) << iTranscript->All().toStdString();
}

TEST_F(FtpControlTest, UserStopEndsAWaitWithinASlice) {
    iServer.On("NOOP").Silent();
    Connect();
    ASSERT_GT(iConnection->SendCommand("NOOP"), 0);
    auto reading = std::async(std::launch::async, [&] { return iConnection->ReadReplyLines(0); });
    std::this_thread::sleep_for(100ms);
    iConnection->iAbort.Set(true);
    ASSERT_EQ(reading.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(reading.get(), CFtpConnection::kIoUserStop);
    EXPECT_EQ(iConnection->iLastError, FtpDiscErr);
}

// A thread stop (the window's stop) ends a wait for a reply whatever command waits, connect
// and log-in or an ordinary one; only the short reads of an abort's replies go on through it.
TEST_F(FtpControlTest, ThreadStopEndsControlWaitsUnlessReadingThroughIt) {
    iServer.On("NOOP").Silent();
    Connect();
    std::atomic<int> result{1};
    for (const bool connecting : {false, true}) {
        SCOPED_TRACE(connecting ? "connecting" : "ordinary command");
        iConnection->iWork = [&](ftptest::TestConnection& c) {
            c.SendCommand("NOOP");
            result = c.ReadReplyLines(0);
        };
        iConnection->iConnecting = connecting;
        ASSERT_TRUE(iConnection->Start());
        ASSERT_TRUE(iServer.WaitForLines(connecting ? 2 : 1));
        std::this_thread::sleep_for(200ms);
        iConnection->RequestStop();
        ASSERT_TRUE(testutil::WaitFor([&] { return !iConnection->IsRunning(); }, 3s));
        iConnection->WaitUntilFinished();
        EXPECT_EQ(result.load(), CFtpConnection::kIoThreadStop);
        EXPECT_EQ(iConnection->iLastError, FtpUserErr);
        // The reply the stop gave up on is still owed: the next command waits for it first.
        EXPECT_EQ(iConnection->iRepliesOwed, 1);
        iConnection->iRepliesOwed = 0;
    }

    // Reading through the stop: the read goes on past a slice, until the user's stop.
    iConnection->iConnecting = false;
    iConnection->iWork = [&](ftptest::TestConnection& c) {
        c.RequestStop();
        const CFtpConnection::ReadThroughStop through(c);
        result = c.ReadReplyLines(0);
    };
    ASSERT_TRUE(iConnection->Start());
    std::this_thread::sleep_for(1200ms); // longer than a 0.8 s slice
    EXPECT_TRUE(iConnection->IsRunning());
    iConnection->iAbort.Set(true);
    iConnection->WaitUntilFinished();
    EXPECT_EQ(result.load(), CFtpConnection::kIoUserStop);
}

TEST_F(FtpControlTest, SleepWithStopChecksRunsOnTheEngineClock) {
    testutil::FakeClock clock;
    const double start = clock.Now();
    EXPECT_EQ(iConnection->SleepWithStopChecks(30), 0);
    EXPECT_GE(clock.Now() - start, 30);
    iConnection->iAbort.Set(true);
    EXPECT_EQ(iConnection->SleepWithStopChecks(30), -3);
    EXPECT_EQ(iConnection->iLastError, FtpDiscErr);
}

TEST_F(FtpControlTest, QuitSaysGoodbyeAndClosesEverything) {
    iServer.On("QUIT").Reply("221 Goodbye.").Close();
    Connect();
    EXPECT_TRUE(iConnection->Quit(true));
    EXPECT_EQ(iConnection->iControlSocket, -1);
    EXPECT_FALSE(iConnection->iConnected.Get());
    EXPECT_STREQ(iConnection->iAddressText, "");
    EXPECT_EQ(iConnection->iReply.iCode, 221);
    EXPECT_TRUE(iTranscript->Has(kStyleCommand, "QUIT\r"));
    EXPECT_TRUE(iTranscript->Has(kStyleNotice, "Disconnected\r"));
    EXPECT_EQ(iServer.ReceivedLines().last(), "QUIT");
    // A second Quit has nothing left to do.
    EXPECT_TRUE(iConnection->Quit(true));
}

TEST_F(FtpControlTest, CommandOnAClosedConnectionFails) {
    EXPECT_LE(iConnection->SendCommand("NOOP"), 0);
    EXPECT_EQ(iConnection->iLastError, FtpSendErr);
    EXPECT_LE(iConnection->ReadReplyLines(0), 0);
}

} // namespace
