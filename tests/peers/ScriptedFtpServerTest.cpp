// The scripted FTP server plays what real servers do not show on demand, records what it got,
// and moves data on passive and active connections, in the clear and through TLS.
#include "tests/support/ScriptedFtpServer.h"

#include "tests/peers/PeerTools.h"
#include "tests/peers/RawFtpSocket.h"
#include "tests/support/TestCertificates.h"

#include <QStringList>
#include <gtest/gtest.h>

using testpeers::ScriptedFtpServer;
using testpeers::TestCertificates;

namespace {

// Plays scripts to a client and compares what both sides saw. A test gives the server its rules,
// starts it, and then asks for its port. The raw socket tests read the greeting before they send a
// command, or it would pass for the first answer; the curl tests share a fixture that holds the
// log-in rules and add their own before the start. Replies are checked at the client, while
// received lines, data connections and errors are read back from the server. The helper here takes
// the port from a passive reply, or gives 0 when there are not six numbers.
quint16 PassivePort(const QByteArray& reply) {
    const qsizetype open = reply.indexOf('(');
    // Without parentheses both searches give -1, so this becomes mid(0, -1), the whole reply, and
    // the count below decides.
    const QList<QByteArray> numbers = reply.mid(open + 1, reply.indexOf(')') - open - 1).split(',');
    if (numbers.size() != 6) return 0;
    // The port comes as high byte and low byte: 19,137 gives 19 * 256 + 137 = 5001.
    return static_cast<quint16>(numbers[4].toInt() * 256 + numbers[5].toInt());
}

TEST(ScriptedFtpServerTest, PlaysScriptAndRecordsEveryLine) {
    ScriptedFtpServer server;
    server.On("USER alice").Reply("331 Password required.");
    server.On("PASS secret").Reply("230 Logged in.");
    server.On("FEAT").Reply({"211-Features:", " MDTM", " SIZE", "211 End"});
    server.On("QUIT").Reply("221 Goodbye.").Close();
    ASSERT_TRUE(server.Start());

    RawFtpSocket client;
    ASSERT_TRUE(client.Connect(server.Port()));
    EXPECT_EQ(client.ReadReply(), QByteArrayList{"220 Scripted FTP server ready."});
    client.SendLine("USER alice");
    EXPECT_EQ(client.ReadReply(), QByteArrayList{"331 Password required."});
    client.SendLine("PASS secret");
    EXPECT_EQ(client.ReadReply(), QByteArrayList{"230 Logged in."});
    client.SendLine("FEAT");
    // The reply comes back as one list: "211-" opens it and "211 " ends it, so the lines between
    // need no code.
    EXPECT_EQ(client.ReadReply(), (QByteArrayList{"211-Features:", " MDTM", " SIZE", "211 End"}));
    // No rule covers SYST. The server answers 500 by itself and keeps the connection open, which
    // the QUIT after it shows.
    client.SendLine("SYST");
    EXPECT_EQ(client.ReadReply(), QByteArrayList{"500 Unknown command."});
    client.SendLine("QUIT");
    EXPECT_EQ(client.ReadReply(), QByteArrayList{"221 Goodbye."});
    // The end of the connection is noticed by reading, so one more read must come before AtEnd.
    client.ReadLine();
    EXPECT_TRUE(client.AtEnd());

    // SYST is in the record although no rule matched it, and the check below shows that it does
    // not count as an error.
    EXPECT_EQ(server.ReceivedLines(), (QByteArrayList{"USER alice", "PASS secret", "FEAT", "SYST", "QUIT"}));
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_TRUE(server.Errors().isEmpty()) << server.Errors().join(QLatin1Char(' ')).toStdString();
}

// One exchange of a script: a line sent, then the reply lines expected (empty: nothing more
// comes and the connection ends).
struct Exchange {
    QByteArray send;
    // Counted in lines, not replies: lines left unread here are met by the next exchange.
    QByteArrayList expect;
};

// One row of the parameter table. The script gets a new server that is not started yet, and the
// exchanges run in order over a single connection.
struct ScriptCase {
    const char* name;
    std::function<void(ScriptedFtpServer&)> script;
    std::vector<Exchange> exchanges;
};

const ScriptCase kScripts[] = {
    {"ClosesAfterAnyCommandWith421",
     [](ScriptedFtpServer& s) {
         s.On("USER a").Reply("331 Password.");
         // USER still gets its own answer from the rule above; CWD has none and falls to this one,
         // which then closes, so NOOP finds the connection ended.
         s.OnAny().Reply("421 Service not available, closing control connection.").Close();
     },
     {{"USER a", {"331 Password."}},
      {"CWD /dir", {"421 Service not available, closing control connection."}},
      {"NOOP", {}}}},
    {"StaleRepliesAfterAbortCountOnce",
     [](ScriptedFtpServer& s) {
         // One command, two replies. The exchange reads just the 426, so the 226 is still waiting
         // when CWD is sent and arrives ahead of its 250.
         s.On("ABOR").Reply({"426 Connection closed; transfer aborted.", "226 Abort successful."});
         // Both this rule and the next match "CWD /docs". This one answers once and is then used
         // up, so the second CWD gets the 550.
         s.OnRegex(QStringLiteral("CWD /[a-z]+")).Reply("250 Directory changed.").Times(1);
         s.OnPrefix("CWD").Reply("550 No second time.");
     },
     {{"\xff\xf4\xff\xf2"
       "ABOR",
       {"426 Connection closed; transfer aborted."}},
      {"CWD /docs", {"226 Abort successful.", "250 Directory changed."}},
      {"CWD /docs", {"550 No second time."}}}},
    {"RefusesAuthTlsAndProtP",
     [](ScriptedFtpServer& s) {
         s.On("AUTH TLS").Reply("500 AUTH TLS not understood.");
         s.On("PROT P").Reply("534 Request denied for policy reasons.");
         s.On("PROT C").Reply("200 Protection level set to Clear.");
     },
     {{"AUTH TLS", {"500 AUTH TLS not understood."}},
      {"PROT P", {"534 Request denied for policy reasons."}},
      {"PROT C", {"200 Protection level set to Clear."}}}},
    {"ReplyWithExactBytes",
     [](ScriptedFtpServer& s) {
         // The bytes go out as written: the first line ends in LF alone, the second in CR LF. The
         // NOOP after it shows that nothing is left over.
         s.On("STAT").SendRaw("211-Status\n211 Bare line feeds\r\n");
         s.On("NOOP").Reply("200 OK.");
     },
     {{"STAT", {"211-Status", "211 Bare line feeds"}}, {"NOOP", {"200 OK."}}}},
};

// GoogleTest finds this by argument type and prints the name; otherwise it would dump the bytes of
// the struct in failure messages.
void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptTest, AnswersAsScripted) {
    ScriptedFtpServer server;
    GetParam().script(server);
    ASSERT_TRUE(server.Start());
    RawFtpSocket client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_EQ(client.ReadReply().value(0), QByteArray("220 Scripted FTP server ready."));
    QByteArrayList sent;
    for (const Exchange& exchange : GetParam().exchanges) {
        // A send may fail once the server has closed; the reads below tell.
        client.SendLine(exchange.send);
        sent.append(exchange.send);
        QByteArrayList got;
        // Reads as many lines as are expected and no more. For ABOR that is one, so got holds the
        // 426; the next exchange wants two and gets the 226 and the 250.
        while (got.size() < exchange.expect.size()) {
            const QByteArray line = client.ReadLine();
            if (client.AtEnd()) break;
            got.append(line);
        }
        EXPECT_EQ(got, exchange.expect) << "after " << exchange.send.toStdString();
        // With nothing expected the loop above reads nothing, so the end has to be looked for
        // here.
        if (exchange.expect.isEmpty()) {
            client.ReadLine();
            EXPECT_TRUE(client.AtEnd()) << "after " << exchange.send.toStdString();
        }
    }
    // The last line may be lost when the server closed first.
    const QByteArrayList received = server.ReceivedLines();
    // Compares the record with the start of what was sent. In the 421 case three lines are sent
    // and two or three recorded; both pass, but a changed or reordered line does not.
    EXPECT_EQ(received, sent.mid(0, received.size()));
    EXPECT_GE(received.size(), sent.size() - 1);
}

// The last argument turns the case name into part of the test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTest, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<ScriptCase>& p) { return p.param.name; });

TEST(ScriptedFtpServerTest, TelnetBytesBeforeAbortAreRecordedButIgnoredForMatching) {
    ScriptedFtpServer server;
    server.On("ABOR").Reply("226 Nothing to abort.");
    ASSERT_TRUE(server.Start());
    RawFtpSocket client;
    ASSERT_TRUE(client.Connect(server.Port()));
    client.ReadReply();
    // IAC as urgent data, IP, IAC as urgent data, DM: the sequence a client sends before ABOR.
    ASSERT_TRUE(client.SendUrgent('\xff'));
    ASSERT_TRUE(client.Send("\xf4"));
    ASSERT_TRUE(client.SendUrgent('\xff'));
    // The literal is split because a hex escape takes in all hex digits that follow: in "\xf2ABOR"
    // the A and B would become part of the number.
    ASSERT_TRUE(client.Send("\xf2"
                            "ABOR\r\n"));
    EXPECT_EQ(client.ReadReply(), QByteArrayList{"226 Nothing to abort."});
    // The record keeps the four telnet bytes in front, although they came in separate sends and
    // the rule names plain "ABOR".
    EXPECT_EQ(server.ReceivedLines(), QByteArrayList{"\xff\xf4\xff\xf2"
                                                     "ABOR"});
}

TEST(ScriptedFtpServerTest, SilentRuleAnswersNothing) {
    ScriptedFtpServer server;
    server.On("NOOP").Silent();
    server.On("PWD").Reply("257 \"/\" is the current directory.");
    ASSERT_TRUE(server.Start());
    RawFtpSocket client;
    ASSERT_TRUE(client.Connect(server.Port()));
    client.ReadReply();
    // Both commands go out without a read between them, as a wait for an answer to NOOP would be
    // in vain.
    client.SendLine("NOOP");
    client.SendLine("PWD");
    // The first thing to arrive answers the second command.
    EXPECT_EQ(client.ReadReply(), QByteArrayList{"257 \"/\" is the current directory."});
    EXPECT_TRUE(server.WaitForLines(2));
}

TEST(ScriptedFtpServerTest, SendsLineLongerThanControlBuffer) {
    ScriptedFtpServer server;
    // The length is that of the whole line with its prefix: 4 characters of "214 " and 19996 times
    // 'h' make 20000.
    server.On("HELP").ReplyLongLine("214 ", 20000, 'h');
    ASSERT_TRUE(server.Start());
    RawFtpSocket client;
    ASSERT_TRUE(client.Connect(server.Port()));
    client.ReadReply();
    client.SendLine("HELP");
    const QByteArray line = client.ReadLine();
    ASSERT_EQ(line.size(), 20000);
    EXPECT_TRUE(line.startsWith("214 hhh"));
    EXPECT_EQ(line.count('h'), 19996);
}

TEST(ScriptedFtpServerTest, PassiveReplyMayNameAnotherAddressWhileListeningOnLoopback) {
    ScriptedFtpServer server;
    server.On("PASV").Passive("192,168,1,10");
    // The steps of a rule run in order: the 150, the data, then the 226.
    server.On("RETR f").Reply("150 Opening.").SendData("file bytes").Reply("226 Done.");
    ASSERT_TRUE(server.Start());
    RawFtpSocket client;
    ASSERT_TRUE(client.Connect(server.Port()));
    client.ReadReply();
    client.SendLine("PASV");
    const QByteArray reply = client.ReadReply().value(0);
    ASSERT_TRUE(reply.startsWith("227 Entering Passive Mode (192,168,1,10,")) << reply.toStdString();
    const quint16 port = PassivePort(reply);
    ASSERT_NE(port, 0);
    // Only the port is taken from the reply: the data connection stays on loopback.
    RawFtpSocket data;
    // The client connects before it sends RETR, so the connection is there when the rule reaches
    // its data step.
    ASSERT_TRUE(data.Connect(port));
    client.SendLine("RETR f");
    EXPECT_EQ(client.ReadReply(), QByteArrayList{"150 Opening."});
    // The data has no line end; the read returns what came before the close, which is why AtEnd
    // holds right after it.
    EXPECT_EQ(data.ReadLine(), QByteArray("file bytes"));
    EXPECT_TRUE(data.AtEnd());
    EXPECT_EQ(client.ReadReply(), QByteArrayList{"226 Done."});
    EXPECT_EQ(server.DataConnections(), 1);
}

TEST(ScriptedFtpServerTest, PortToAnotherAddressIsNeverConnected) {
    ScriptedFtpServer server;
    server.OnPrefix("PORT").Active().Reply("200 PORT command successful.");
    // There is no connection for the data, yet the script goes on to its next reply, so the client
    // sees the 425 rather than waiting.
    server.On("LIST").Reply("150 Here.").SendData("x").Reply("425 No data connection.");
    ASSERT_TRUE(server.Start());
    RawFtpSocket client;
    ASSERT_TRUE(client.Connect(server.Port()));
    client.ReadReply();
    // Names port 19 * 256 + 137 = 5001 on a host that is not loopback. The server still answers
    // 200; the refusal shows in its errors and in the count of data connections.
    client.SendLine("PORT 192,168,1,10,19,137");
    EXPECT_EQ(client.ReadReply(), QByteArrayList{"200 PORT command successful."});
    client.SendLine("LIST");
    EXPECT_EQ(client.ReadReply(), QByteArrayList{"150 Here."});
    EXPECT_EQ(client.ReadReply(), QByteArrayList{"425 No data connection."});
    EXPECT_EQ(server.DataConnections(), 0);
    EXPECT_TRUE(server.Errors().join(QLatin1Char(' ')).contains(QStringLiteral("other than 127.0.0.1")));
}

TEST(ScriptedFtpServerTest, ImplicitTlsGreetsInsideTls) {
    ScriptedFtpServer server;
    server.SetImplicitTls(true);
    ASSERT_TRUE(server.Start());
    RawFtpSocket client;
    ASSERT_TRUE(client.Connect(server.Port()));
    // The handshake must come before the first read, because the greeting is sent only inside TLS.
    ASSERT_TRUE(client.StartTls(TestCertificates::Get().TrustFile(), QStringLiteral("localhost")))
        << client.TlsError().toStdString();
    EXPECT_EQ(client.ReadReply(), QByteArrayList{"220 Scripted FTP server ready."});
}

// curl as a real client: explicit TLS after a refused AUTH, a protected passive listing that
// resumes the control connection's session, and an active-mode listing in the clear.
class ScriptedWithCurlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!peertools::HaveCurl()) GTEST_SKIP() << "curl is not installed";
        ASSERT_TRUE(TestCertificates::Get().IsValid()) << TestCertificates::Get().Error().toStdString();
        // The log-in and session commands that both tests need. The server is not started here, so
        // that each test can add its rules first.
        server.On("USER alice").Reply("331 Password required.");
        server.On("PASS secret").Reply("230 Logged in.");
        server.On("PBSZ 0").Reply("200 PBSZ=0");
        server.On("PWD").Reply("257 \"/\"");
        server.OnPrefix("TYPE").Reply("200 Type set.");
        server.On("QUIT").Reply("221 Goodbye.").Close();
    }
    // Valid only after the start, when the port is known; the same holds for Common.
    QString Url() const { return QStringLiteral("ftp://localhost:%1/").arg(server.Port()); }
    QStringList Common() const {
        // The account must match the USER and PASS rules. -sS hides the progress meter but keeps
        // error text for the failure message.
        return {QStringLiteral("-sS"),       QStringLiteral("--list-only"),
                QStringLiteral("--user"),    QStringLiteral("alice:secret"),
                QStringLiteral("--resolve"), QStringLiteral("localhost:%1:127.0.0.1").arg(server.Port())};
    }
    ScriptedFtpServer server;
};

TEST_F(ScriptedWithCurlTest, ProtectedPassiveListingAfterRefusedAuth) {
    // curl asks for AUTH SSL first; the refusal makes it go on to AUTH TLS.
    server.On("AUTH SSL").Reply("504 AUTH SSL not supported.");
    // The 234 goes out in the clear and the handshake follows, so the order of these two steps
    // matters.
    server.On("AUTH TLS").Reply("234 Proceed with negotiation.").StartTls();
    server.On("PROT P").Reply("200 Protection level set to Private.").ProtectData(true);
    server.On("PASV").Passive();
    server.On("NLST").Reply("150 Here comes the listing.").SendData("a.txt\r\nb.txt\r\n").Reply("226 Done.");
    ASSERT_TRUE(server.Start());

    // Two listings in one curl process, which lets TLS sessions be reused. Options before --next
    // do not carry over to the second transfer, so they are given twice.
    const auto result =
        peertools::RunCurl(Common() +
                           QStringList{QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"),
                                       TestCertificates::Get().TrustFile(), Url(), QStringLiteral("--next")} +
                           Common() +
                           QStringList{QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"),
                                       TestCertificates::Get().TrustFile(), Url()});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString() << " / "
                                  << server.Errors().join(QLatin1Char(' ')).toStdString();
    // curl lists in ASCII mode and turns CR LF into LF.
    EXPECT_EQ(result.out, QByteArray("a.txt\nb.txt\na.txt\nb.txt\n"));
    const QByteArrayList lines = server.ReceivedLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.mid(0, 2), (QByteArrayList{"AUTH SSL", "AUTH TLS"}));
    EXPECT_TRUE(lines.contains("PROT P"));
    EXPECT_EQ(lines.count("PASV"), 2);
    EXPECT_EQ(server.DataConnections(), 2);
    // A lower bound: one resumed data connection out of the two is enough.
    EXPECT_GE(server.ResumedDataSessions(), 1);
}

TEST_F(ScriptedWithCurlTest, ActiveListingConnectsBackOnLoopback) {
    // The comma after the last 1 ends the address, so the rule takes any port but no other host.
    server.OnPrefix("PORT 127,0,0,1,").Active().Reply("200 PORT command successful.");
    server.On("NLST").Reply("150 Here comes the listing.").SendData("only.txt\r\n").Reply("226 Done.");
    ASSERT_TRUE(server.Start());

    // --disable-eprt makes curl send PORT at once instead of trying EPRT, for which there is no
    // rule.
    const auto result =
        peertools::RunCurl(Common() + QStringList{QStringLiteral("--ftp-port"), QStringLiteral("127.0.0.1"),
                                                  QStringLiteral("--disable-eprt"), Url()});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString() << " / "
                                  << server.Errors().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(result.out, QByteArray("only.txt\n"));
    EXPECT_EQ(server.DataConnections(), 1);
}

} // namespace
