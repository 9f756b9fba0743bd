// Data connections against the scripted server: PASV replies that name other hosts, PRET,
// REST, the fall-back from PASV to PORT, active mode that lets only the server in, the data
// idle limit, and the buffer's bounds.
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestUtil.h"

#include <QByteArrayList>
#include <QFile>
#include <arpa/inet.h>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using ftptest::ConnectionPtr;
using ftptest::MakeConnection;
using ftptest::Transcript;
using testpeers::ScriptedFtpServer;

namespace {

using namespace std::chrono_literals;

// Tests script iServer first, then connect, then drive iConnection and compare what both ends saw:
// iServer keeps the received lines and data, iTranscript the client's messages. The script has to
// stand before Connect(), because the server answers from it as soon as commands arrive.
class FtpDataTest : public ftptest::ScriptedConnectionTest {
protected:
    void Connect() { ConnectAndGreet(); }

    // Drains the data connection until ReceiveData returns 0 or less. An end and an error look
    // alike here, so the callers compare the bytes and read the final reply afterwards.
    QByteArray ReceiveAll() {
        QByteArray received;
        // Offset 0 puts each chunk at the start of iDataBuffer, over the previous one, so it has
        // to be appended before the next call.
        for (long n; (n = iConnection->ReceiveData(0)) > 0;)
            received.append(iConnection->iDataBuffer, n);
        iConnection->CloseDataConnection();
        return received;
    }

    // The lines the server got, without the greeting's nothing and the Telnet bytes.
    QByteArrayList Lines() { return iServer.ReceivedLines(); }
};

// A loopback port that nobody listens on.
quint16 ClosedPort() {
    // The socket is bound but never listens, so once it is closed a connect to its port is refused
    // at once instead of timing out.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port is still 0 from the initialisation, which lets the kernel choose a free port;
    // getsockname then tells which one.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(FtpDataTest, PassiveReplyNamingAnotherHostConnectsToTheControlPeer) {
    // 100000 bytes do not fit into the 65536-byte data buffer, so ReceiveAll needs at least two
    // rounds here.
    const QByteArray payload = ftptest::RandomBytes(100000, 3);
    iServer.On("PASV").Passive("192,168,1,10"); // really listens on 127.0.0.1
    iServer.On("RETR f").Reply("150 Here.").SendData(payload).Reply("226 Done.");
    Connect();
    ASSERT_TRUE(iConnection->OpenDataConnection("RETR", "f", false, 0)) << iConnection->iLastError;
    EXPECT_EQ(ReceiveAll(), payload);
    ASSERT_GT(ftptest::ReadTransferReply(*iConnection), 0);
    EXPECT_EQ(iConnection->iReply.iCode, 226);
    EXPECT_TRUE(iTranscript->Has(kStyleWarning, "Server address for PASV mode has been changed!\n"))
        << iTranscript->All().toStdString();
    // The count shows that the client reached the scripted listener, not merely that it logged the
    // warning.
    EXPECT_EQ(iServer.DataConnections(), 1);
    EXPECT_TRUE(iServer.Errors().isEmpty()) << iServer.Errors().join(QLatin1Char('\n')).toStdString();
}

TEST_F(FtpDataTest, PassiveReplyNamingThePeerIsTakenQuietly) {
    // The last number has leading zeros: it has to be compared as the number 1, since a comparison
    // of texts would take 001 for another host and warn.
    iServer.On("PASV").Passive("127,0,0,001");
    iServer.On("LIST").Reply("150 Here.").SendData("a\r\n").Reply("226 Done.");
    Connect();
    ASSERT_TRUE(iConnection->OpenDataConnection("LIST", nullptr, false, 0));
    EXPECT_EQ(ReceiveAll(), QByteArray("a\r\n"));
    EXPECT_FALSE(iTranscript->All().contains("PASV mode has been changed"));
}

// One row of the opening table. The script runs before the connection is made; withPret and offset
// are handed to OpenDataConnection, and the other fields are what must hold afterwards.
struct OpeningCase {
    const char* name;
    std::function<void(ScriptedFtpServer&)> script;
    bool withPret;
    uint64_t offset;
    bool opens;
    // Checked for openings that succeed too: a refused REST leaves its error behind although the
    // transfer goes on.
    int error;
    QList<QByteArray> linePrefixes; // what the server received, in order
    bool passiveAfter;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const OpeningCase& c, std::ostream* out) {
    *out << c.name;
}

// WithParamInterface adds only GetParam(); TestWithParam would bring in ::testing::Test a second
// time beside the fixture's own.
class FtpOpeningTest : public FtpDataTest, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(FtpOpeningTest, SendsTheRightCommandsInOrder) {
    const OpeningCase& c = GetParam();
    c.script(iServer);
    Connect();
    EXPECT_EQ(iConnection->OpenDataConnection("RETR", "f", c.withPret, c.offset), c.opens);
    EXPECT_EQ(iConnection->iLastError, c.error);
    if (c.opens) {
        EXPECT_EQ(ReceiveAll(), QByteArray("payload"));
        ASSERT_GT(ftptest::ReadTransferReply(*iConnection), 0);
        EXPECT_EQ(iConnection->iReply.iCode, 226);
    }
    // Where the opening succeeded, ReceiveAll has closed the connection already, so this call also
    // requires that closing twice does no harm.
    iConnection->CloseDataConnection();
    const QByteArrayList lines = Lines();
    // This has to be fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), c.linePrefixes.size()) << lines.join('|').toStdString();
    // Prefixes are enough and necessary: the last two numbers of a PORT command depend on the port
    // the client was given at run time.
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(c.linePrefixes[i])) << lines[i].toStdString();
    EXPECT_EQ(iConnection->iPassive, c.passiveAfter);
    EXPECT_TRUE(iServer.Errors().isEmpty()) << iServer.Errors().join(QLatin1Char('\n')).toStdString();
}

void Retr(ScriptedFtpServer& server) {
    server.On("RETR f").Reply("150 Here.").SendData("payload").Reply("226 Done.");
}

INSTANTIATE_TEST_SUITE_P(
    Openings, FtpOpeningTest,
    ::testing::Values(OpeningCase{"PretBeforePasv",
                                  [](ScriptedFtpServer& s) {
                                      s.On("PRET RETR f").Reply("200 Ready.");
                                      s.On("PASV").Passive();
                                      Retr(s);
                                  },
                                  true,
                                  0,
                                  true,
                                  FtpNoErr,
                                  {"PRET RETR f", "PASV", "RETR f"},
                                  true},
                      OpeningCase{"PretRefusedDoesNotMatter",
                                  [](ScriptedFtpServer& s) {
                                      // PRET is left out of the script on purpose for this case,
                                      // yet the client must go on to PASV and still finish with no
                                      // error.
                                      s.On("PASV").Passive();
                                      Retr(s);
                                  },
                                  true,
                                  0,
                                  true,
                                  FtpNoErr,
                                  {"PRET RETR f", "PASV", "RETR f"},
                                  true},
                      OpeningCase{"RestAccepted",
                                  [](ScriptedFtpServer& s) {
                                      s.On("PASV").Passive();
                                      // REST has to come after PASV and directly before RETR,
                                      // since it applies to the transfer command that follows it.
                                      s.On("REST 100").Reply("350 Restarting at 100.");
                                      Retr(s);
                                  },
                                  false,
                                  100,
                                  true,
                                  FtpNoErr,
                                  {"PASV", "REST 100", "RETR f"},
                                  true},
                      OpeningCase{"RestRefusedStillSendsTheCommand",
                                  [](ScriptedFtpServer& s) {
                                      s.On("PASV").Passive();
                                      // 4294967296 is 2 to the power of 32, so an offset squeezed
                                      // into 32 bits would become 0 and the expected line would
                                      // not appear. The opening still succeeds; only iLastError
                                      // tells the caller that the offset was not taken.
                                      s.On("REST 4294967296").Reply("502 REST not implemented.");
                                      Retr(s);
                                  },
                                  false,
                                  4294967296ULL,
                                  true,
                                  FtpRESTNotSupp,
                                  {"PASV", "REST 4294967296", "RETR f"},
                                  true},
                      OpeningCase{"PasvRefusedFallsBackToPort",
                                  [](ScriptedFtpServer& s) {
                                      // A 500 reply makes the client turn to PORT within the same
                                      // call and clears iPassive, which is why passiveAfter is
                                      // false here.
                                      s.On("PASV").Reply("500 PASV not understood.");
                                      s.OnPrefix("PORT ").Active().Reply("200 PORT command successful.");
                                      Retr(s);
                                  },
                                  false,
                                  0,
                                  true,
                                  FtpNoErr,
                                  {"PASV", "PORT 127,0,0,1,", "RETR f"},
                                  false},
                      OpeningCase{"PasvWithoutPortIsUnreadable",
                                  [](ScriptedFtpServer& s) {
                                      // Only the four address numbers are there and the two port
                                      // bytes are missing. A malformed 227 ends the opening: no
                                      // PORT is tried, no RETR is sent, and passive mode stays on.
                                      s.On("PASV").Reply("227 Entering Passive Mode (127,0,0,1).");
                                  },
                                  false,
                                  0,
                                  false,
                                  FtpInitErr,
                                  {"PASV"},
                                  true},
                      OpeningCase{"PasvPortOutOfRangeIsUnreadable",
                                  [](ScriptedFtpServer& s) {
                                      // Each number stands for one byte, so 300 is out of range;
                                      // taken anyway it would give 300 * 256 + 1 = 76801, which is
                                      // no port.
                                      s.On("PASV").Reply("227 Entering Passive Mode (127,0,0,1,300,1).");
                                  },
                                  false,
                                  0,
                                  false,
                                  FtpInitErr,
                                  {"PASV"},
                                  true},
                      OpeningCase{"PasvBusyIsAReplyError",
                                  [](ScriptedFtpServer& s) {
                                      // Unlike the 500 above, a 425 does not lead to PORT and does
                                      // not switch passive mode off; it is reported as a reply
                                      // error.
                                      s.On("PASV").Reply("425 Cannot open passive connection.");
                                  },
                                  false,
                                  0,
                                  false,
                                  FtpReplyErr,
                                  {"PASV"},
                                  true},
                      OpeningCase{"CommandRefused",
                                  [](ScriptedFtpServer& s) {
                                      // PASV succeeds here, so the failure comes only from the
                                      // reply to RETR.
                                      s.On("PASV").Passive();
                                      s.On("RETR f").Reply("550 No such file.");
                                  },
                                  false,
                                  0,
                                  false,
                                  FtpReplyErr,
                                  {"PASV", "RETR f"},
                                  true}),
    [](const ::testing::TestParamInfo<OpeningCase>& param) { return std::string(param.param.name); });

// The reply to PASV is well formed but leads to a port that refuses, so the client asks again.
// RETR is missing from the lines because it is sent only after the data connection stands.
TEST_F(FtpDataTest, PassiveConnectThatKeepsFailingUsesFourPasvCommands) {
    const quint16 port = ClosedPort();
    // The port travels as its high and low byte: 50000 would be sent as 195,80, since 195 * 256 +
    // 80 = 50000.
    iServer.On("PASV").Reply("227 Entering Passive Mode (127,0,0,1," + QByteArray::number(port >> 8) + "," +
                             QByteArray::number(port & 0xFF) + ").");
    Connect();
    EXPECT_FALSE(iConnection->OpenDataConnection("RETR", "f", false, 0));
    EXPECT_EQ(iConnection->iLastError, FtpConnErr);
    EXPECT_EQ(Lines(), (QByteArrayList{"PASV", "PASV", "PASV", "PASV"}));
    EXPECT_EQ(iConnection->iDataSocket, -1);
}

TEST_F(FtpDataTest, PassiveModeStaysOffOncePasvWasRefused) {
    iServer.On("PASV").Reply("502 No passive mode here.");
    iServer.OnPrefix("PORT ").Active().Reply("200 PORT command successful.");
    iServer.On("LIST").Reply("150 Here.").SendData("x").Reply("226 Done.");
    Connect();
    // Two transfers on one control connection, because the remembered refusal shows only in the
    // second. The final reply of the first has to be read, or the second opening would take the
    // 226 for its own answer.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(iConnection->OpenDataConnection("LIST", nullptr, false, 0)) << iConnection->iLastError;
        EXPECT_EQ(ReceiveAll(), QByteArray("x"));
        ASSERT_GT(ftptest::ReadTransferReply(*iConnection), 0);
    }
    const QByteArrayList lines = Lines();
    // PASV, PORT, LIST for the first round and PORT, LIST for the second; a second PASV would make
    // six.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "PASV");
    EXPECT_TRUE(lines[3].startsWith("PORT ")); // the second listing goes straight to PORT
    EXPECT_FALSE(iConnection->iPassive);
}

TEST_F(FtpDataTest, ActiveModeAcceptsTheServerAndUploads) {
    // More than four buffers of 65536 bytes, so the upload has to refill its buffer and keep the
    // order of the chunks.
    const QByteArray payload = ftptest::RandomBytes(300000, 11);
    iServer.OnPrefix("PORT ").Active().Reply("200 PORT command successful.");
    iServer.On("TYPE I").Reply("200 Binary.");
    iServer.On("STOR up").Reply("150 Go ahead.").ReceiveData().Reply("226 Stored.");
    Connect();
    // Set by hand so that the first data command is PORT; no reply to PASV is scripted.
    iConnection->iPassive = false;
    ASSERT_TRUE(ftptest::Upload(*iConnection, "up", payload));
    ASSERT_EQ(iServer.ReceivedData().size(), 1);
    EXPECT_EQ(iServer.ReceivedData().first(), payload);
}

TEST_F(FtpDataTest, ActiveModeAnsweredWith425AcceptsNothing) {
    // There is no Active() here, so no connection will ever come. The client has to give up on the
    // 425 itself, not wait in accept for a connection.
    iServer.OnPrefix("PORT ").Reply("200 PORT command successful.");
    iServer.On("RETR f").Reply("425 Can't open data connection.");
    Connect();
    iConnection->iPassive = false;
    EXPECT_FALSE(iConnection->OpenDataConnection("RETR", "f", false, 0));
    EXPECT_EQ(iConnection->iLastError, FtpReplyErr);
    EXPECT_EQ(iConnection->iDataSocket, -1);
}

// OpenDataConnection is taken apart into its steps here, so that a foreign connection can be
// slipped in between listening and RETR.
TEST_F(FtpDataTest, ActiveModeTurnsAwayEveryoneButTheServer) {
    iServer.OnPrefix("PORT ").Active().Reply("200 PORT command successful.");
    iServer.On("RETR f").Reply("150 Here.").SendData("from the server").Reply("226 Done.");
    Connect();
    iConnection->iPassive = false;
    ASSERT_TRUE(iConnection->EnterActiveMode());
    // iDataPort is held in network byte order, hence ntohs here and htons when the address is
    // built below.
    const quint16 port = ntohs(iConnection->iDataPort);

    // Another host's connection arrives first: it comes from 127.0.0.2 to our loopback port.
    const int intruder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(intruder, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    if (::bind(intruder, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(intruder);
        GTEST_SKIP() << "this machine's loopback has no 127.0.0.2";
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // The kernel completes this connect through the listen queue, so it succeeds although nobody
    // has called accept yet.
    ASSERT_EQ(::connect(intruder, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

    ASSERT_GT(iConnection->SendCommand("RETR", "f"), 0);
    ASSERT_GT(iConnection->ReadReplyLines(0), 0);
    EXPECT_EQ(iConnection->iReply.iCode, 150);
    // One call has to drop the foreign peer and go on waiting until the server's connection is
    // there.
    ASSERT_TRUE(iConnection->AcceptDataConnection()) << iConnection->iLastError;
    EXPECT_EQ(ReceiveAll(), QByteArray("from the server"));
    EXPECT_TRUE(iTranscript->Has(kStyleWarning, "Refused a data connection from 127.0.0.2"))
        << iTranscript->All().toStdString();
    // The intruder was closed without a byte.
    pollfd entry{intruder, POLLIN, 0};
    // poll reports a closed or reset connection as an event too, so 1 is expected although no data
    // comes. The time limit keeps a connection left open from hanging the test.
    ASSERT_EQ(::poll(&entry, 1, 2000), 1);
    char byte = 0;
    // 0 is an orderly close and -1 a reset; either way no byte of the transfer reached this
    // socket.
    EXPECT_LE(::recv(intruder, &byte, 1, 0), 0);
    ::close(intruder);
}

TEST_F(FtpDataTest, ActiveWaitEndsWithoutAConnection) {
    iServer.OnPrefix("PORT ").Reply("200 PORT command successful."); // never connects
    iServer.On("RETR f").Reply("150 Here.");
    Connect();
    testutil::FakeClock clock;
    iConnection->iPassive = false;
    // The call blocks until its time limit, so it runs on a thread of its own while this one moves
    // the clock.
    auto opening = std::async(std::launch::async,
                              [&] { return iConnection->OpenDataConnection("RETR", "f", false, 0); });
    // Waits for PORT and RETR. Moving the clock earlier could make an earlier wait run out instead
    // of the one for the data connection.
    ASSERT_TRUE(iServer.WaitForLines(2));
    // An advance that lands before the other thread notes its starting time does not count, so it
    // is repeated, with up to 1.5 real seconds each time for the thread to notice. Five rounds
    // bound the test if the limit never strikes.
    for (int i = 0; i < 5 && opening.wait_for(0s) != std::future_status::ready; ++i) {
        clock.Advance(61);
        opening.wait_for(1500ms);
    }
    ASSERT_EQ(opening.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(opening.get());
    EXPECT_EQ(iConnection->iLastError, FtpInitErr);
}

TEST_F(FtpDataTest, SilentDataConnectionEndsAtTheTransferIdleLimit) {
    iServer.On("PASV").Passive();
    iServer.On("RETR f").Reply("150 Here.").SendData("", true); // opens, sends nothing, stays open
    Connect();
    ASSERT_TRUE(iConnection->OpenDataConnection("RETR", "f", false, 0));
    testutil::FakeClock clock;
    auto receiving = std::async(std::launch::async, [&] { return iConnection->ReceiveData(0); });
    // Lets the thread get into ReceiveData and note its starting time, so that the 120 seconds
    // below count as silence.
    std::this_thread::sleep_for(100ms);
    // A minute is nothing for a transfer...
    clock.Advance(120);
    // A timeout is the good outcome here: after 120 seconds on the fake clock the receive is still
    // waiting.
    EXPECT_EQ(receiving.wait_for(1500ms), std::future_status::timeout);
    // ...a quarter of an hour is too much.
    for (int i = 0; i < 5 && receiving.wait_for(0s) != std::future_status::ready; ++i) {
        clock.Advance(800);
        receiving.wait_for(1500ms);
    }
    ASSERT_EQ(receiving.wait_for(0s), std::future_status::ready);
    // The idle limit has a return value of its own, apart from 0 for the end of data and -1 for
    // the other failures tested here.
    EXPECT_EQ(receiving.get(), CFtpConnection::kIoIdleLimit);
    EXPECT_EQ(iConnection->iLastError, FtpClosedErr);
    // The clock has moved 120 + 800 = 920 seconds when the limit strikes, so the number in the
    // notice begins with 9; matching only that digit leaves room for a few seconds either way.
    EXPECT_TRUE(iTranscript->Has(kStyleNotice, "No data received in last 9"));
}

// A one-shot server on ::1: greets, answers one EPSV with a port it listens on over IPv6, sends
// a few bytes on the data connection and says 226; then answers one EPRT and keeps its line.
class Ipv6PassiveServer {
public:
    // The thread starts only after the socket listens, so Port() is valid and a client may connect
    // as soon as this returns true. False means that no listener could be made, and the test is
    // skipped.
    bool Start() {
        iListen = Listen(&iPort);
        if (iListen < 0) return false;
        iThread = std::thread([this] { Serve(); });
        return true;
    }
    // The thread has to be joined before iListen is closed because it accepts on that socket, and
    // destroying a joinable std::thread would terminate the program.
    ~Ipv6PassiveServer() {
        if (iThread.joinable()) iThread.join();
        if (iListen >= 0) ::close(iListen);
    }
    quint16 Port() const { return iPort; }
    // The lines the server read, once it has ended.
    QByteArrayList Lines() {
        // iLines has no lock: joining first is what makes it readable here. The client should have
        // ended its connection by then, or this waits until the server's 10-second poll runs out.
        if (iThread.joinable()) iThread.join();
        return iLines;
    }

private:
    // Listens on a port the kernel chooses and hands the descriptor to the caller, who closes it.
    // On failure it returns -1 and leaves *port as it was.
    static int Listen(quint16* port) {
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            return -1;
        }
        *port = ntohs(address.sin6_port);
        return fd;
    }
    static int AcceptWithin(int fd) {
        pollfd entry{fd, POLLIN, 0};
        // The limit keeps the server thread, and with it the join in the destructor, from waiting
        // forever for a client that never comes.
        return ::poll(&entry, 1, 10000) == 1 ? ::accept(fd, nullptr, nullptr) : -1;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the whole test program.
    static void Send(int fd, const QByteArray& bytes) {
        ::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
    }
    // One command line; empty when the client went away or said nothing for 10 s.
    QByteArray ReadLine(int fd) {
        QByteArray line;
        char byte = 0;
        for (;;) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 10000) != 1 || ::recv(fd, &byte, 1, 0) != 1) return {};
            if (byte == '\n') break;
            if (byte != '\r') line.append(byte);
        }
        iLines.append(line);
        return line;
    }
    // The replies follow a fixed order, not the text of each command: apart from EPSV and EPRT,
    // whatever line arrives counts as the expected one.
    void Serve() {
        const int control = AcceptWithin(iListen);
        if (control < 0) return;
        Send(control, "220 v6 ready\r\n");
        if (ReadLine(control) == "EPSV") {
            quint16 dataPort = 0;
            // The data listener has to exist before the 229 names its port, because the client
            // connects as soon as it has read the reply.
            const int data = Listen(&dataPort);
            Send(control,
                 "229 Entering Extended Passive Mode (|||" + QByteArray::number(dataPort) + "|)\r\n");
            ReadLine(control); // "RETR f"
            Send(control, "150 Here.\r\n");
            // The client may have connected before RETR already; its connection waits in the
            // listen queue until this accept.
            const int connection = data >= 0 ? AcceptWithin(data) : -1;
            if (connection >= 0) {
                Send(connection, "over IPv6");
                ::close(connection);
            }
            if (data >= 0) ::close(data);
            Send(control, "226 Done.\r\n");
            // Only the command's text matters for the test, so the server accepts EPRT without
            // ever connecting to the address it names.
            if (ReadLine(control).startsWith("EPRT ")) Send(control, "200 EPRT command successful.\r\n");
            // Holds the control connection open until the client sends another line or leaves;
            // closing earlier could disturb the client's Quit.
            ReadLine(control); // waits for the client to finish
        }
        ::close(control);
    }

    int iListen = -1;
    quint16 iPort = 0;
    std::thread iThread;
    QByteArrayList iLines;
};

// Over IPv6, PASV and PORT cannot name an address: EPSV and EPRT (RFC 2428) take their place,
// and the data connection still goes only to the control connection's peer.
TEST_F(FtpDataTest, Ipv6ControlConnectionUsesEpsvAndEprt) {
    Ipv6PassiveServer server;
    if (!server.Start()) GTEST_SKIP() << "no IPv6 loopback here";
    // The brackets keep the colons of the IPv6 address apart from the one before the port. The
    // port is in the text, so the separate port argument is 0.
    const std::string address = "[::1]:" + std::to_string(server.Port());
    ASSERT_TRUE(iConnection->ConnectSocket(address.c_str(), nullptr, 0)) << iConnection->iLastError;
    EXPECT_STREQ(iConnection->iAddressText, "::1");
    ASSERT_TRUE(iConnection->ReadCommandReply());
    ASSERT_TRUE(iConnection->OpenDataConnection("RETR", "f", false, 0)) << iConnection->iLastError;
    EXPECT_EQ(ReceiveAll(), QByteArray("over IPv6"));
    ASSERT_GT(ftptest::ReadTransferReply(*iConnection), 0);
    EXPECT_EQ(iConnection->iReply.iCode, 226);
    // Active mode names our own end of the control connection.
    EXPECT_TRUE(iConnection->EnterActiveMode()) << iConnection->iLastError;
    // Noted before Quit, while the active listener is still set up, for the comparison with the
    // EPRT line below.
    const quint16 listening = ntohs(iConnection->iDataPort);
    // Ending the client's side releases the server from its last read, so Lines() can join without
    // waiting for the poll limit.
    iConnection->Quit(false);
    const QByteArrayList lines = server.Lines();
    // At least three, because a further line from Quit may have been recorded after the EPRT.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "EPSV");
    EXPECT_EQ(lines[1], "RETR f");
    // In EPRT, 2 stands for IPv6 and the port is one decimal number, not two bytes as in PORT.
    EXPECT_EQ(lines[2], "EPRT |2|::1|" + QByteArray::number(listening) + "|");
}

// EPSV replies over IPv6, from the scripted server on ::1.
struct ExtendedPassiveCase {
    const char* name;
    QByteArray reply; // "{port}" becomes the port of a real listener
    bool opens;
};

void PrintTo(const ExtendedPassiveCase& c, std::ostream* out) {
    *out << c.name;
}

// Starts its server in the test body instead of through Connect(), because the server has to be
// switched to IPv6 first.
class ExtendedPassiveReplyTest : public FtpDataTest,
                                 public ::testing::WithParamInterface<ExtendedPassiveCase> {};

TEST_P(ExtendedPassiveReplyTest, IsReadStrictlyAndLeadsOnlyToThePeer) {
    const ExtendedPassiveCase& c = GetParam();
    iServer.UseIpv6(true);
    // With the placeholder the server opens a real listener, even for malformed replies, so that a
    // client which accepted one would show up in DataConnections().
    if (c.reply.contains("{port}"))
        iServer.On("EPSV").ExtendedPassive(c.reply);
    else
        iServer.On("EPSV").Reply(c.reply);
    iServer.On("LIST").Reply("150 Here.").SendData("v6\r\n").Reply("226 Done.");
    if (!iServer.Start()) GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_TRUE(iConnection->ConnectSocket("[::1]", nullptr, iServer.Port())) << iConnection->iLastError;
    ASSERT_GT(iConnection->ReadReply(0), 0);
    EXPECT_EQ(iConnection->OpenDataConnection("LIST", nullptr, false, 0), c.opens) << iConnection->iLastError;
    // The warning is due exactly when the reply names ::2; the empty address fields of the other
    // rows must not raise it.
    EXPECT_EQ(iTranscript->Has(kStyleWarning, "Server address for EPSV mode has been changed!"),
              c.reply.contains("::2"));
    if (c.opens) {
        EXPECT_EQ(ReceiveAll(), QByteArray("v6\r\n"));
        ASSERT_GT(ftptest::ReadTransferReply(*iConnection), 0);
        EXPECT_EQ(iConnection->iReply.iCode, 226);
    } else {
        EXPECT_EQ(iConnection->iLastError, FtpInitErr);
        EXPECT_TRUE(iTranscript->Has(kStyleWarning, "EPSV reply names no valid port"))
            << iTranscript->All().toStdString();
        EXPECT_EQ(iServer.DataConnections(), 0);
    }
    // value(0) gives an empty array when no line arrived, so the check fails without reading past
    // the list.
    EXPECT_EQ(Lines().value(0), "EPSV");
    // No fall-back to PASV is allowed after a bad EPSV reply either, since PASV can name only IPv4
    // addresses.
    EXPECT_FALSE(Lines().contains("PASV"));
}

// The delimiter may be another character as long as it is used throughout. 65536 and 0 lie just
// outside the valid ports 1 to 65535, and the last row lacks both the final delimiter and the
// bracket.
INSTANTIATE_TEST_SUITE_P(
    Replies, ExtendedPassiveReplyTest,
    ::testing::Values(
        ExtendedPassiveCase{"Plain", "229 Entering Extended Passive Mode (|||{port}|)", true},
        ExtendedPassiveCase{"OtherDelimiter", "229 Extended Passive Mode OK (!!!{port}!)", true},
        // An address in the reply is not followed: the peer is.
        ExtendedPassiveCase{"NamesAnAddress", "229 Entering Extended Passive Mode (|2|::2|{port}|)", true},
        ExtendedPassiveCase{"TooFewFields", "229 Entering Extended Passive Mode (||{port}|)", false},
        ExtendedPassiveCase{"PortTooLarge", "229 Entering Extended Passive Mode (|||65536|)", false},
        ExtendedPassiveCase{"PortZero", "229 Entering Extended Passive Mode (|||0|)", false},
        ExtendedPassiveCase{"NoPort", "229 Entering Extended Passive Mode (||||)", false},
        ExtendedPassiveCase{"Unclosed", "229 Entering Extended Passive Mode (|||{port}", false}),
    [](const auto& param) { return std::string(param.param.name); });

// Nothing is connected here, so FtpMemErr also shows that the bounds are checked before the socket
// is. The argument of ReceiveData is an offset, and at 65536 no room is left in the buffer;
// SendData takes a length, and 65537 is one too many.
TEST_F(FtpDataTest, BufferBoundsAreKept) {
    EXPECT_EQ(iConnection->ReceiveData(65536), -1);
    EXPECT_EQ(iConnection->iLastError, FtpMemErr);
    EXPECT_EQ(iConnection->SendData(65537), -1);
    EXPECT_EQ(iConnection->iLastError, FtpMemErr);
    EXPECT_EQ(iConnection->SendBufferData(10), -1); // no upload buffer made
    EXPECT_EQ(iConnection->iLastError, FtpMemErr);
    // Without a data connection, a receive fails as a data error.
    EXPECT_EQ(iConnection->ReceiveData(0), -1);
    EXPECT_EQ(iConnection->iLastError, FtpRecvDataErr);
}

// 70000 bytes are more than one buffer holds, so the file takes two reads, the second going on
// where the first left the descriptor.
TEST_F(FtpDataTest, FileChunksAreReadAtTheOffset) {
    const QString path = testutil::ScratchDir() + QStringLiteral("/chunk.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(70000, 'z'));
    file.close();
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The chunk fills the buffer from offset 100 to its end: 65536 - 100 = 65436 bytes.
    EXPECT_EQ(iConnection->ReadFileChunk(fd, 100), 65436);
    EXPECT_EQ(iConnection->iDataBuffer[100], 'z');
    // The terminating zero comes after the last data byte, at index 65536, so the buffer needs one
    // byte more than its 65536 of data.
    EXPECT_EQ(iConnection->iDataBuffer[65536], '\0');
    // The remaining 4564 bytes go to the start of the buffer. The zero checked at index 4564
    // replaces a 'z' of the first chunk, so old data cannot be taken for part of the new.
    EXPECT_EQ(iConnection->ReadFileChunk(fd, 0), 70000 - 65436);
    EXPECT_EQ(iConnection->iDataBuffer[70000 - 65436], '\0');
    ::close(fd);
}

} // namespace
