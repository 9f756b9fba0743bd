// The control connection against a server that misbehaves: lines without a reply code, refusals
// that look like leftovers of a transfer, replies shifted by an abort or by a line break inside
// a folder name, endless and trickled replies, malformed PASV replies, overlong PWD replies,
// and waits a user stops. Nothing crashes, nothing waits past its bound, and no refusal is
// taken for success. Limits of minutes pass through the engine clock, not in real time.
#include "engine/ftp/FtpSocket.h"
#include "platform/Localization.h"
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestUtil.h"

#include <QByteArrayList>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using clienttest::ClientOwner;
using clienttest::ConnectTo;
using clienttest::Credentials;
using clienttest::HookedClient;
using testpeers::ScriptedFtpServer;

namespace {

using namespace std::chrono_literals;

// Runs the engine clock on while a test waits in real time: after a second of grace, in which
// whatever the scripted server sends has long arrived even on a loaded machine, a second every
// 20 ms, so that a limit of minutes passes in a few seconds.
class ClockPump {
public:
    ClockPump() : iThread([this] { Run(); }) {}
    // The flag is set before the join, and Run() looks at it once per slice, so the destructor
    // waits little more than one sleep of 20 ms. Destroying a std::thread that is still joinable
    // would end the whole test program.
    ~ClockPump() {
        iStop = true;
        iThread.join();
    }
    ClockPump(const ClockPump&) = delete;
    ClockPump& operator=(const ClockPump&) = delete;

private:
    void Run() {
        for (int slice = 0; !iStop; ++slice) {
            // Slices 0 to 49 only sleep, 50 times 20 ms, which is the second of grace. From slice
            // 50 on each turn adds one engine second, at most about 50 per real second, so a limit
            // of 300 s passes in roughly 6 s of real time.
            if (slice >= 50) iClock.Advance(1);
            std::this_thread::sleep_for(20ms);
        }
    }

    testutil::FakeClock iClock;
    std::atomic<bool> iStop{false};
    // Declared last on purpose: members are built in order of declaration, and Run() uses the
    // clock and the flag as soon as the thread starts.
    std::thread iThread;
};

// The localized text of a key with its one argument.
QString Text(const char* key, const QString& detail = {}) {
    QString text = Localization::Text(QString::fromLatin1(key));
    // A text without the placeholder comes back unchanged whatever `detail` holds, so callers may
    // pass an argument for every key. With the default detail a placeholder simply disappears.
    text.replace(QStringLiteral("%@"), detail);
    return text;
}

QString ErrorMessage(const CFtpConnection& connection) {
    CString message;
    connection.GetErrorMessage(message);
    return message.Value();
}

// "NAME ARG" into name and argument.
std::pair<QByteArray, QByteArray> Split(const QByteArray& command) {
    // Only the first blank separates, so "SITE IDLE 60" becomes "SITE" and "IDLE 60". A command
    // without a blank gets an empty argument, which Command() passes on as a null pointer.
    const qsizetype blank = command.indexOf(' ');
    if (blank < 0) return {command, {}};
    return {command.left(blank), command.mid(blank + 1)};
}

// ===== The transport alone ========================================================================

class ReplyStepTest : public ftptest::ScriptedConnectionTest {
protected:
    // Runs `work` on another thread and gives it `limit` of real time; past that the test
    // fails and a user stop ends the wait, so that a hang never outlives the test.
    template <typename Work>
    auto Bounded(Work work, std::chrono::milliseconds limit = 15s) {
        // The callers' lambdas capture locals by reference. That holds because get() below waits
        // for the thread before this function returns, even after a timeout.
        auto future = std::async(std::launch::async, work);
        if (future.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "still waiting after " << limit.count() << " ms";
            // ADD_FAILURE does not leave the function, so the stop has to free the worker. Without
            // it get() would block for as long as the reply stays away.
            iConnection->iAbort.Set(true);
        }
        return future.get();
    }
    bool Command(const QByteArray& line) {
        const auto [name, argument] = Split(line);
        // The send runs on the test's own thread, outside the time bound. A test that expects
        // SendCommand itself to wait, for a reply still owed, calls it through Bounded() instead.
        // A false result here can mean a failed send as well as a refusal, so tests check
        // iLastError too.
        if (iConnection->SendCommand(name.constData(), argument.isEmpty() ? nullptr : argument.constData()) <=
            0)
            return false;
        return Bounded([&] { return iConnection->ReadCommandReply(); });
    }
    // The NOOP after a case is answered with its own reply: the replies are in step.
    void ExpectInStep() {
        // NOOP has no script in the tests that call this, so the server gives its stock answer of
        // 500 "Unknown command.". A reply left over from the case before would be read here in its
        // place. Both code and text are compared, because one of the cases uses a 500 of its own.
        ASSERT_GT(iConnection->SendCommand("NOOP"), 0);
        ASSERT_GT(Bounded([&] { return iConnection->ReadReply(0); }), 0);
        EXPECT_EQ(iConnection->iReply.iCode, 500);
        EXPECT_STREQ(iConnection->iReply.GetText(), "Unknown command.");
        EXPECT_EQ(iConnection->iRepliesOwed, 0);
    }
    // The connection was ended with the text of `key`.
    void ExpectAbandoned(const char* key, const QString& detail = {}) {
        EXPECT_EQ(iConnection->iLastError, FtpReplyErr);
        EXPECT_EQ(ErrorMessage(*iConnection), Text(key, detail));
        EXPECT_EQ(iConnection->iControlSocket, -1);
        EXPECT_FALSE(iConnection->iConnected.Get());
        EXPECT_TRUE(iTranscript->Has(kStyleWarning, Text(key, detail).toUtf8()))
            << iTranscript->All().toStdString();
    }
};

// Lines that carry no reply code answer nothing: the real reply after them decides.
struct NotAReplyCase {
    const char* name;
    QByteArray line;
};

class NotAReplyTest : public ReplyStepTest, public ::testing::WithParamInterface<NotAReplyCase> {};

TEST_P(NotAReplyTest, IsTranscriptTextAndTheRefusalAfterItCounts) {
    const NotAReplyCase& c = GetParam();
    // Both lines answer the one MKD. If the first were taken for a reply, the 550 would stay
    // unread and turn up as the answer to the NOOP at the end.
    iServer.On("MKD a").Reply({c.line, "550 Not made."});
    ConnectAndGreet();
    EXPECT_FALSE(Command("MKD a"));
    EXPECT_EQ(iConnection->iLastError, FtpReplyErr);
    EXPECT_EQ(iConnection->iReply.iCode, 550);
    EXPECT_EQ(ErrorMessage(*iConnection), QStringLiteral("Not made."));
    // The transcript keeps the carriage return of the line, so the expected text has to carry it
    // too.
    EXPECT_TRUE(iTranscript->Has(kStyleReply, c.line + '\r')) << iTranscript->All().toStdString();
    ExpectInStep();
}

// A reply line needs exactly three digits from its first column, a first digit from 1 to 5, and a
// blank or hyphen after them. The cases miss this in different ways: a sign in front, a class of 0
// or 6, too few or too many digits, an indent, a letter straight after the code.
INSTANTIATE_TEST_SUITE_P(Lines, NotAReplyTest,
                         ::testing::Values(NotAReplyCase{"NegativeCode", "-550 Permission denied."},
                                           NotAReplyCase{"ClassZero", "0 Done."},
                                           NotAReplyCase{"NoCodeAtAll", "Done."},
                                           NotAReplyCase{"TwoDigits", "27 Entering Passive Mode."},
                                           NotAReplyCase{"FourDigits", "2000 Done."},
                                           NotAReplyCase{"ClassSix", "631 c2VjcmV0"},
                                           NotAReplyCase{"Indented", " 200 Done."},
                                           NotAReplyCase{"DigitsThenLetter", "200x Done."}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ReplyStepTest, TextWithoutAReplyIsNoSuccessWhenNothingFollows) {
    iServer.On("DELE f").Reply("-550 Permission denied."); // and nothing else
    ConnectAndGreet();
    // The pump starts only after the greeting, so the engine time it adds falls into the wait for
    // the DELE reply and cannot make the connecting time out.
    ClockPump pump;
    ASSERT_GT(iConnection->SendCommand("DELE", "f"), 0);
    EXPECT_FALSE(Bounded([&] { return iConnection->ReadCommandReply(); }));
    // Silence ends as a closed connection, not as FtpReplyErr, since no refusal was ever received.
    // The notice below is matched without its number of seconds.
    EXPECT_EQ(iConnection->iLastError, FtpClosedErr);
    EXPECT_TRUE(iTranscript->Has(kStyleNotice, "No data received in last"));
}

// A single reply whose code an old transfer or abort could also have sent is the command's own
// when nothing is owed: it is judged at once, its text kept.
struct LoneReplyCase {
    const char* name;
    QByteArray command;
    QByteArray reply;
    bool ok;
};

class LoneReplyTest : public ReplyStepTest, public ::testing::WithParamInterface<LoneReplyCase> {};

TEST_P(LoneReplyTest, AnswersItsCommandAtOnce) {
    const LoneReplyCase& c = GetParam();
    iServer.On(c.command).Reply(c.reply);
    ConnectAndGreet();
    EXPECT_EQ(Command(c.command), c.ok);
    // The expected code and text come from parsing the same raw line with FtpReply, so the table
    // need not repeat them: "426 Connection closed; transfer aborted." gives 426 and the words
    // after it.
    const FtpReply expected(c.reply.constData());
    EXPECT_EQ(iConnection->iReply.iCode, expected.iCode);
    if (!c.ok) {
        EXPECT_EQ(iConnection->iLastError, FtpReplyErr);
        EXPECT_EQ(ErrorMessage(*iConnection), QString::fromLatin1(expected.GetText()));
    }
    ExpectInStep();
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LoneReplyTest,
    ::testing::Values(LoneReplyCase{"Refusal451", "MKD a",
                                    "451 Requested action aborted: local error in processing.", false},
                      LoneReplyCase{"Refusal426", "CWD b", "426 Connection closed; transfer aborted.", false},
                      LoneReplyCase{"Refusal500", "DELE c", "500 There is no command to abort.", false},
                      LoneReplyCase{"Success226", "STAT", "226 Closing data connection.", true},
                      LoneReplyCase{"Success221", "SITE IDLE 60", "221 Fine.", true},
                      LoneReplyCase{"Success225", "RMD d", "225 ABOR command successful.", true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ReplyStepTest, AStoppedTransferLeavesItsFinalReplyForTheNextCommandToReadFirst) {
    iServer.On("PASV").Passive();
    iServer.On("LIST").Reply("150 Here.").SendData("a\r\n").Reply("226 Transfer complete.");
    iServer.On("CWD /x").Reply("250 Changed.");
    ConnectAndGreet();
    ASSERT_TRUE(iConnection->OpenDataConnection("LIST", nullptr, false, 0)) << iConnection->iLastError;
    // OpenDataConnection has read the 150 but not the 226. This count is what tells the next
    // SendCommand to read one more reply before its own line goes out. If it were lost, the 226
    // would pass for the answer to CWD.
    EXPECT_EQ(iConnection->iRepliesOwed, 1);
    iConnection->CloseDataConnection(); // the reader went away before the end
    ASSERT_TRUE(Command("CWD /x"));
    EXPECT_EQ(iConnection->iReply.iCode, 250);
    const QByteArray all = iTranscript->All();
    EXPECT_LT(all.indexOf("226 Transfer complete."), all.indexOf("CWD /x"));
    ExpectInStep();
}

TEST_F(ReplyStepTest, AnOwedReplyThatNeverComesEndsTheConnection) {
    iServer.On("PASV").Passive();
    iServer.On("LIST").Reply("150 Here.").SendData("a\r\n"); // and no final reply
    ConnectAndGreet();
    ASSERT_TRUE(iConnection->OpenDataConnection("LIST", nullptr, false, 0)) << iConnection->iLastError;
    iConnection->CloseDataConnection();
    ClockPump pump;
    // SendCommand runs under the time bound because the wait happens inside it: it reads the owed
    // reply before it writes. When that reply stays away the connection is given up and CWD is not
    // sent, as a late 226 could otherwise be taken for its success.
    EXPECT_LE(Bounded([&] { return iConnection->SendCommand("CWD", "/x"); }), 0);
    ExpectAbandoned(MLOC("FtpReplyOwed"));
    EXPECT_FALSE(iServer.ReceivedLines().contains("CWD /x"));
}

TEST_F(ReplyStepTest, TextThatCameUnaskedIsPassedOverBeforeTheNextCommand) {
    // The blank after the first 211 completes the reply, despite what its text says; a multi-line
    // reply would start with "211-". The second line therefore belongs to no command and waits in
    // the stream until the next send.
    iServer.On("STAT").Reply({"211 One line, then more:", "211 and a second reply to nothing."});
    iServer.On("MKD new").Reply("257 \"new\" created.");
    ConnectAndGreet();
    ASSERT_TRUE(Command("STAT"));
    ASSERT_TRUE(Command("MKD new"));
    EXPECT_EQ(iConnection->iReply.iCode, 257);
    EXPECT_TRUE(iTranscript->Has(
        kStyleWarning,
        Text(MLOC("FtpUnaskedText"), QStringLiteral("211 and a second reply to nothing.")).toUtf8()))
        << iTranscript->All().toStdString();
}

TEST_F(ReplyStepTest, AnUnasked421FailsTheNextCommandAsClosed) {
    // The 421 arrives behind the complete 200 and is not read by the NOOP. The next SendCommand
    // finds it first. Unlike other unasked text it may not be passed over, because 421 announces
    // that the server is closing the connection.
    iServer.On("NOOP").Reply({"200 Fine.", "421 Timeout, closing."});
    ConnectAndGreet();
    ASSERT_TRUE(Command("NOOP"));
    EXPECT_LE(iConnection->SendCommand("CWD", "/x"), 0);
    EXPECT_EQ(iConnection->iLastError, FtpClosedErr);
    EXPECT_EQ(iConnection->iReply.iCode, 421);
}

// A peer that takes a few hundred bytes at a time never lets a send wait; a stop still ends
// the send of a large block between its pieces.
TEST_F(ReplyStepTest, AStopEndsASendToAPeerThatReadsSlowly) {
    const int small = 4096;
    sockaddr_in address{};
    const int listener = testutil::ListenOnLoopback(1, &address, small);
    ASSERT_GE(listener, 0);
    // Not used
    const int sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_EQ(::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int reader = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(reader, 0);
    ftpsocket::SetSocketTimeouts(sender, ftpsocket::kSocketTimeoutMs);
    std::atomic<bool> done{false};
    // From here on the test uses only EXPECT, not ASSERT: an early return with this thread still
    // joinable would end the program.
    std::thread slow([&] {
        // At 512 bytes every 10 ms the block of 1 MiB needs 2048 reads, over 20 s, so the send
        // cannot finish by itself within the 5 s allowed after the stop. MSG_DONTWAIT keeps this
        // thread from hanging in recv once nothing arrives, so it can still see `done`.
        char piece[512];
        while (!done) {
            ::recv(reader, piece, sizeof piece, MSG_DONTWAIT);
            std::this_thread::sleep_for(10ms);
        }
    });
    const QByteArray block(1 << 20, 'd');
    auto sending = std::async(std::launch::async, [&] {
        return iConnection->SendAll(sender, block.constData(), static_cast<size_t>(block.size()));
    });
    // Gives the send time to fill the small buffers and get into its loop, so that the stop meets
    // it midway and not before its first piece.
    std::this_thread::sleep_for(200ms);
    iConnection->iAbort.Set(true);
    const bool ended = sending.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the send went on after the stop";
    // If the stop was ignored, shutting the socket down makes the pending send fail, so that get()
    // returns and the test reports a failure instead of hanging.
    if (!ended) ::shutdown(sender, SHUT_RDWR);
    EXPECT_EQ(sending.get(), CFtpConnection::kIoUserStop);
    // Cleared away in this order: the send has ended, then the reader thread is stopped and
    // joined, and only then are the sockets closed. Closing earlier could leave recv working on a
    // closed or reused descriptor.
    done = true;
    slow.join();
    ::close(reader);
    ::close(sender);
    ::close(listener);
}

// ===== Replies without end ========================================================================

struct EndlessCase {
    const char* name;
    std::function<void(ScriptedFtpServer&)> greeting;
    // True for the cases that end by a time limit; those that end by a count of lines, bytes or
    // replies need no clock.
    bool pumpClock;
    const char* key;
    // The limit that is expected to appear as the number in the error text.
    long long bound;
};

// GoogleTest prints a parameter it does not know as raw bytes. With this overload, found through
// the type's namespace, a failure shows the case by name.
void PrintTo(const EndlessCase& c, std::ostream* out) {
    *out << c.name;
}

class EndlessReplyTest : public ReplyStepTest, public ::testing::WithParamInterface<EndlessCase> {};

TEST_P(EndlessReplyTest, EndsAtItsBoundWithAClearError) {
    const EndlessCase& c = GetParam();
    c.greeting(iServer);
    // Only connects, without reading a greeting, since the greeting is itself the reply without
    // end.
    Connect();
    std::unique_ptr<ClockPump> pump;
    if (c.pumpClock) pump = std::make_unique<ClockPump>();
    // In 30 real seconds the pump can pass at most 1450 engine seconds: one second of grace, then
    // 29 times 50.
    EXPECT_EQ(Bounded([&] { return iConnection->ReadReply(0); }, 30s), CFtpConnection::kIoIdleLimit);
    ExpectAbandoned(c.key, QString::number(c.bound));
    EXPECT_EQ(iConnection->SendCommand("NOOP"), -1);
}

// The first four streams have no pause, so a count or size is reached before time matters. The
// last two send something every 50 or 20 ms: a limit on silence would start afresh with each
// arrival and never end them, so the time for the whole reply has to be limited.
INSTANTIATE_TEST_SUITE_P(
    Streams, EndlessReplyTest,
    ::testing::Values(
        EndlessCase{
            "MultiLineWithoutEnd",
            [](ScriptedFtpServer& s) { s.OnConnect().Reply("220-Welcome").Repeat("220-and more\r\n", 0ms); },
            false, MLOC("FtpReplyTooManyLines"), CFtpConnection::kMaxReplyLines},
        EndlessCase{"TextLinesWithoutAReply",
                    [](ScriptedFtpServer& s) { s.OnConnect().Repeat("Hello there!\r\n", 0ms); }, false,
                    MLOC("FtpReplyTooManyLines"), CFtpConnection::kMaxReplyLines},
        EndlessCase{"LineWithoutEnd",
                    [](ScriptedFtpServer& s) { s.OnConnect().Repeat(QByteArray(4096, 'x'), 0ms); }, false,
                    MLOC("FtpReplyTooLong"), static_cast<long long>(CFtpConnection::kMaxReplyBytes)},
        EndlessCase{"PreliminaryRepliesWithoutEnd",
                    [](ScriptedFtpServer& s) { s.OnConnect().Repeat("120 Ready in a moment.\r\n", 0ms); },
                    false, MLOC("FtpReplyTooManyPreliminary"), CFtpConnection::kMaxPreliminaryReplies},
        EndlessCase{
            "MultiLineALineAtATime",
            [](ScriptedFtpServer& s) { s.OnConnect().Reply("220-Welcome").Repeat("220-and more\r\n", 50ms); },
            true, MLOC("FtpReplyTooSlow"), CFtpConnection::kMaxReplySeconds},
        EndlessCase{"TrickledAByteAtATime",
                    [](ScriptedFtpServer& s) { s.OnConnect().SendRaw("220 W").Repeat("e", 20ms); }, true,
                    MLOC("FtpReplyTooSlow"), CFtpConnection::kMaxReplySeconds}),
    [](const auto& param) { return std::string(param.param.name); });

// ===== Malformed PASV replies =====================================================================

struct PassiveCase {
    const char* name;
    QByteArray reply;   // with "{address}" and "{port}", answered by a real listener
    QByteArray address; // what "{address}" becomes
    bool opens;
};

void PrintTo(const PassiveCase& c, std::ostream* out) {
    *out << c.name;
}

class PassiveReplyTest : public ReplyStepTest, public ::testing::WithParamInterface<PassiveCase> {};

TEST_P(PassiveReplyTest, IsReadStrictly) {
    const PassiveCase& c = GetParam();
    // A reply with placeholders is sent by Passive(), which fills in a listener that really
    // accepts. The others go out literally and have no listener behind them, so the client must
    // refuse them from the text alone.
    if (c.reply.contains("{port}"))
        iServer.On("PASV").Passive(c.address, c.reply);
    else
        iServer.On("PASV").Reply(c.reply);
    iServer.On("LIST").Reply("150 Here.").SendData("a\r\n").Reply("226 Done.");
    ConnectAndGreet();
    EXPECT_EQ(iConnection->OpenDataConnection("LIST", nullptr, false, 0), c.opens) << iConnection->iLastError;
    if (c.opens) {
        // Three bytes are the whole listing: the letter and the line end.
        EXPECT_EQ(iConnection->ReceiveData(0), 3);
        EXPECT_EQ(QByteArray(iConnection->iDataBuffer, 3), QByteArray("a\r\n"));
        iConnection->CloseDataConnection();
        // The 226 is still owed after the data connection is closed. Reading it here brings the
        // count back to 0, which ExpectInStep checks.
        ASSERT_GT(ftptest::ReadTransferReply(*iConnection), 0);
        EXPECT_EQ(iConnection->iReply.iCode, 226);
    } else {
        EXPECT_EQ(iConnection->iLastError, FtpInitErr);
        EXPECT_TRUE(iTranscript->Has(kStyleWarning, "PASV reply names no valid address and port"))
            << iTranscript->All().toStdString();
        EXPECT_EQ(iServer.DataConnections(), 0);
        // The refusal must come before LIST is sent. Otherwise the server's replies to LIST would
        // be left over for the NOOP below.
        EXPECT_FALSE(iServer.ReceivedLines().contains("LIST"));
    }
    ExpectInStep();
}

// The refused replies include some that careless arithmetic would accept. Cut to eight bits, 1216
// and 256 become 192 and 0, which looks like an address, and the port bytes 4 and 256 add up to 4
// * 256 + 256 = 1280. The bytes 0 and 0 give port 0, to which nothing can connect. Zeros in front
// are allowed and do not mean octal.
INSTANTIATE_TEST_SUITE_P(
    Replies, PassiveReplyTest,
    ::testing::Values(
        PassiveCase{"LeadingZeros", "227 Entering Passive Mode ({address},{port}).", "127,000,000,001", true},
        PassiveCase{"DotsInTheText", "227 Passive mode. OK. {address},{port}", "127,0,0,1", true},
        PassiveCase{"NumbersOver255", "227 Entering Passive Mode (1216,256,2,127,127,127).", "", false},
        PassiveCase{"PortByteOver255", "227 Entering Passive Mode (127,0,0,1,4,256).", "", false},
        PassiveCase{"FiveNumbers", "227 Entering Passive Mode (127,0,0,1,4).", "", false},
        PassiveCase{"SevenNumbers", "227 Entering Passive Mode (127,0,0,1,4,5,6).", "", false},
        PassiveCase{"PortZero", "227 Entering Passive Mode (127,0,0,1,0,0).", "", false},
        PassiveCase{"NoNumbers", "227 Entering Passive Mode.", "", false}),
    [](const auto& param) { return std::string(param.param.name); });

// ===== The client ==================================================================================

void ScriptLogin(ScriptedFtpServer& server) {
    server.On("USER joe").Reply("331 Password required.");
    server.On("PASS secret").Reply("230 Logged in.");
    server.On("SYST").Reply("215 UNIX Type: L8");
    // Limited to one use, which the login takes up, so that a test can script a different answer
    // for a later PWD.
    server.On("PWD").Times(1).Reply("257 \"/home/joe\" is current.");
    server.On("QUIT").Reply("221 Goodbye.");
}

class MisbehavingClientTest : public ::testing::Test {
protected:
    void LogIn() {
        ScriptLogin(iServer);
        ASSERT_TRUE(iServer.Start());
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, ConnectTo(iServer)), FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, Credentials()), FtpNoErr);
        // Remembers how many lines the login took, so that LinesSinceLogIn() shows only what the
        // test itself caused. Before LogIn() the base is 0 and it returns everything.
        iBase = iServer.ReceivedLines().size();
    }
    QByteArrayList LinesSinceLogIn() { return iServer.ReceivedLines().mid(iBase); }
    CFtpClient& Client() { return iOwner.Client(); }
    HookedClient& Hooked() { return iOwner.As<HookedClient>(); }
    QString Message() { return ErrorMessage(Client()); }
    // Starts a command, waits for the server to get `line`, stops as a window does, and says
    // whether message 4 came within `limit`.
    bool StoppedWithin(ECommands code, const CommandParameter& parameter, const QByteArray& line,
                       std::chrono::milliseconds limit) {
        // Counted before the start, so that a command that finishes very quickly is still noticed.
        const int before = iOwner.Finished();
        if (!iOwner.Start(code, parameter)) return false;
        // The stop has to meet a command already under way. Without this wait it could come before
        // the line was sent, and the case would test no wait at all.
        if (!testutil::WaitFor([&] { return iServer.ReceivedLines().contains(line); }, 10s)) return false;
        std::this_thread::sleep_for(200ms); // well inside the wait
        Client().DisconnectNow();
        return iOwner.WaitFinished(before + 1, limit);
    }

    ScriptedFtpServer iServer;
    // Declared after the server and therefore destroyed before it: the client goes first, while
    // its peer still exists.
    ClientOwner iOwner{CThread::Create<HookedClient>()};
    qsizetype iBase = 0;
};

struct CommandCase {
    const char* name;
    QByteArray line;
    // Runs on the client's worker thread and returns whether the command succeeded; RunOnWorker
    // turns that into the error code the tests compare.
    std::function<bool(HookedClient&)> step;
};

void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusalAfterTextTest : public MisbehavingClientTest,
                             public ::testing::WithParamInterface<CommandCase> {};

// A line such as "-550 Permission denied." once passed for a success of MKD, DELE, RMD, CDUP,
// SIZE and NOOP, and SIZE kept its text as the size.
TEST_P(RefusalAfterTextTest, IsReportedAsTheRefusal) {
    const CommandCase& c = GetParam();
    LogIn();
    iServer.On(c.line).Reply({"-550 Permission denied.", "550 Permission denied."});
    EXPECT_EQ(clienttest::RunOnWorker(iOwner, c.step), FtpReplyErr);
    EXPECT_EQ(Message(), QStringLiteral("Permission denied."));
    // Exactly one line was sent, so the refusal led neither to a second try nor to a follow-up
    // command.
    EXPECT_EQ(LinesSinceLogIn(), QByteArrayList{c.line});
    if (c.line.startsWith("SIZE")) {
        EXPECT_STREQ(Client().iResult.CStr(), "0");
    }
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleReply, "-550 Permission denied.\r"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RefusalAfterTextTest,
    ::testing::Values(
        CommandCase{"MakeDir", "MKD new",
                    [](HookedClient& c) {
                        const XString name("new");
                        return c.MakeDir(&name);
                    }},
        CommandCase{"DeleteFile", "DELE f", [](HookedClient& c) { return c.DeleteFile(XString("f")); }},
        CommandCase{"RemoveDir", "RMD d", [](HookedClient& c) { return c.RemoveDir(XString("d")); }},
        CommandCase{"ChangeDirUp", "CDUP", [](HookedClient& c) { return c.ChangeDirUp(); }},
        CommandCase{"FileSize", "SIZE f",
                    [](HookedClient& c) {
                        // GetFileSize takes no argument and reads its path from this member. The
                        // qualified call below runs the version of CFtpClient itself, even if
                        // HookedClient has its own.
                        c.iCmdPath = XString("f");
                        return c.CFtpClient::GetFileSize();
                    }},
        CommandCase{"KeepAlive", "NOOP", [](HookedClient& c) { return c.KeepAlive(); }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(MisbehavingClientTest, AnAbortWithAnUnexpectedFirstReplyLeavesTheRepliesInStep) {
    iServer.On("PASV").Passive();
    iServer.On("LIST").Reply("150 Here.").SendData("a\r\n"); // the data breaks off; no final reply yet
    // Two replies arrive for one ABOR: the 451 ends the LIST, the 226 answers the abort. If the
    // client stopped after the 451, the CWD below would read the 226 and pass for a success, and
    // the MKD would then get the 550 meant for CWD.
    iServer.On("ABOR").Reply({"451 Transfer aborted: local error.", "226 ABOR command successful."});
    iServer.On("CWD /gone").Reply("550 No such folder.");
    iServer.On("MKD new").Reply("257 \"new\" created.");
    LogIn();
    const int outcome = clienttest::RunOnWorker(iOwner, [](HookedClient& c) {
        if (!c.OpenDataConnection("LIST", nullptr, false, 0)) return false;
        while (c.ReceiveData(0) > 0) {
        }
        // Set by hand, as a broken transfer would leave it. The step returns true only if
        // FinishDataTransfer succeeds and still keeps this error, so the FtpNoErr expected below
        // means that the cleanup worked, not that the transfer did.
        c.iLastError = FtpRecvDataErr;
        if (!c.FinishDataTransfer(true, 0, true)) return false;
        return c.iLastError == FtpRecvDataErr;
    });
    EXPECT_EQ(outcome, FtpNoErr) << Message().toStdString();
    // Each later command reads its own reply: CWD fails, MKD succeeds.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("/gone"))), FtpReplyErr);
    EXPECT_EQ(Message(), QStringLiteral("No such folder."));
    EXPECT_EQ(iOwner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString("new"))), FtpNoErr)
        << Message().toStdString();
    EXPECT_EQ(Client().iReply.iCode, 257);
}

TEST_F(MisbehavingClientTest, AFolderNameWithALineBreakDoesNotShiftTheReplies) {
    LogIn();
    // On the wire this is two lines: `257 "/a`, a complete reply whose quote never closes, and
    // `550 b" is the current folder.`, which looks like a refusal. The first must fail as a path,
    // and the second must not become the answer to MKD.
    iServer.On("PWD").Reply("257 \"/a\r\n550 b\" is the current folder.");
    iServer.On("MKD new").Reply("257 \"new\" created.");
    // The login has already learnt a folder. Forgetting it and emptying the PWD text makes
    // GetCurrentDir ask the server again, and so meet the scripted reply.
    Client().ForgetCurrentFolder();
    Client().iPwdText = XString("");
    EXPECT_EQ(clienttest::RunOnWorker(iOwner, [](HookedClient& c) { return c.GetCurrentDir(nullptr); }),
              FtpReplyErr);
    EXPECT_EQ(iOwner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString("new"))), FtpNoErr)
        << Message().toStdString();
    EXPECT_EQ(Client().iReply.iCode, 257);
    EXPECT_TRUE(iOwner.TranscriptHas(
        kStyleWarning,
        Text(MLOC("FtpUnaskedText"), QStringLiteral("550 b\" is the current folder.")).toUtf8()))
        << iOwner.TranscriptText().toStdString();
}

struct PwdCase {
    const char* name;
    // Counts the leading slash: the path is built from '/' and pathLength - 1 letters.
    int pathLength;
    int error;
    const char* key; // the message of a refusal
    bool staysConnected;
};

void PrintTo(const PwdCase& c, std::ostream* out) {
    *out << c.name;
}

class OverlongPwdTest : public MisbehavingClientTest, public ::testing::WithParamInterface<PwdCase> {};

TEST_P(OverlongPwdTest, IsNeverTakenAsThePath) {
    const PwdCase& c = GetParam();
    const QByteArray path = '/' + QByteArray(c.pathLength - 1, 'p');
    LogIn();
    iServer.On("PWD").Reply("257 \"" + path + "\" is the current folder.");
    Client().ForgetCurrentFolder();
    Client().iPwdText = XString("");
    XString found;
    EXPECT_EQ(clienttest::RunOnWorker(iOwner, [&](HookedClient& h) { return h.GetCurrentDir(&found); }),
              c.error);
    if (c.error == FtpNoErr) {
        EXPECT_EQ(QByteArray(found.CStr()), path);
    } else {
        EXPECT_STREQ(found.CStr(), "");
        EXPECT_EQ(Message(), Text(c.key, QString::number(CFtpConnection::kMaxReplyBytes)));
        // ForgetCurrentFolder leaves this member as the login set it, and a refused reply must not
        // overwrite it with a part of the long path.
        EXPECT_STREQ(Client().iCurrentPath.CStr(), "/home/joe");
    }
    EXPECT_EQ(Client().iConnected.Get(), c.staysConnected);
}

// Three sizes, three outcomes. A path of 10000 bytes is taken whole. One of 100000 is read to its
// end but is too long to keep, so only the command fails. With 20 << 20, or 20971520 bytes, the
// reply passes the limit on its size, and the connection ends because the rest of the line is
// still on its way.
INSTANTIATE_TEST_SUITE_P(
    Lengths, OverlongPwdTest,
    ::testing::Values(PwdCase{"LongButWhole", 10000, FtpNoErr, nullptr, true},
                      PwdCase{"CutToFit", 100000, FtpReplyErr, MLOC("FtpPwdTooLong"), true},
                      PwdCase{"TensOfMegabytes", 20 << 20, FtpReplyErr, MLOC("FtpReplyTooLong"), false}),
    [](const auto& param) { return std::string(param.param.name); });

// ===== Stops and long waits =======================================================================

struct WaitCase {
    const char* name;
    std::function<void(ScriptedFtpServer&)> script;
    ECommands code;
    QByteArray line; // what the server gets before the wait
};

void PrintTo(const WaitCase& c, std::ostream* out) {
    *out << c.name;
}

class StoppedWaitTest : public MisbehavingClientTest, public ::testing::WithParamInterface<WaitCase> {};

// However the server holds a command, the user's stop ends it: message 4 comes, the stop reads
// as no error, and the worker ends.
TEST_P(StoppedWaitTest, EndsWithinASecondOrSo) {
    const WaitCase& c = GetParam();
    LogIn();
    // Scripted after the login, so that the login's own PWD is not caught by the answer that never
    // completes.
    c.script(iServer);
    iServer.On("PASV").Passive();
    if (c.code == YNMR_CMD_PWD) {
        Client().ForgetCurrentFolder();
        Client().iPwdText = XString("");
    }
    EXPECT_TRUE(StoppedWithin(c.code, CommandParameter::Path(XString("")), c.line, 5s));
    EXPECT_EQ(Client().iLastError, FtpNoErr);
    EXPECT_TRUE(testutil::WaitFor([&] { return !Client().IsRunning(); }, 5s));
}

// The command is held at different points: after a 150, which only announces a further reply, on a
// data connection that stays open and empty, after the data when the final reply is missing, and
// inside a reply that keeps growing. In the last two something always arrives, so the stop has to
// be noticed between receives and not just on silence.
INSTANTIATE_TEST_SUITE_P(
    Waits, StoppedWaitTest,
    ::testing::Values(
        WaitCase{"PwdAnswered150", [](ScriptedFtpServer& s) { s.On("PWD").Reply("150 One moment."); },
                 YNMR_CMD_PWD, "PWD"},
        WaitCase{"SilentDataConnection",
                 [](ScriptedFtpServer& s) { s.On("LIST").Reply("150 Here.").SendData("", true); },
                 YNMR_CMD_LIST, "LIST"},
        WaitCase{"NoFinalReply",
                 [](ScriptedFtpServer& s) { s.On("LIST").Reply("150 Here.").SendData("a\r\n"); },
                 YNMR_CMD_LIST, "LIST"},
        WaitCase{
            "EndlessMultiLineReply",
            [](ScriptedFtpServer& s) { s.On("NOOP").Reply("200-Still here").Repeat("200-still\r\n", 20ms); },
            YNMR_CMD_NOOP, "NOOP"},
        WaitCase{"TrickledReply",
                 [](ScriptedFtpServer& s) { s.On("NOOP").SendRaw("200 ").Repeat("x", 20ms); }, YNMR_CMD_NOOP,
                 "NOOP"}),
    [](const auto& param) { return std::string(param.param.name); });

// "150" and then silence: the data idle limit (15 minutes) ends the listing, and with it the
// connection, without another minute's wait for a reply that will not come.
TEST_F(MisbehavingClientTest, TheDataIdleLimitEndsTheConnectionWithoutFurtherWaits) {
    iServer.On("PASV").Passive();
    iServer.On("LIST").Reply("150 Here.").SendData("", true);
    iServer.On("ABOR").Silent();
    LogIn();
    // A single clock moved by hand instead of a ClockPump, so that exactly one limit can pass and
    // any second wait shows up as a hang.
    testutil::FakeClock clock;
    const int before = iOwner.Finished();
    ASSERT_TRUE(iOwner.Start(YNMR_CMD_LIST, CommandParameter::Path(XString(""))));
    ASSERT_TRUE(testutil::WaitFor([&] { return iServer.ReceivedLines().contains("LIST"); }, 10s));
    // Lets the client get from sending LIST into the wait for data, so that the jump of the clock
    // counts against that wait.
    std::this_thread::sleep_for(200ms);
    // The limit is 900 s, and 2 more put the clock clearly past it. The notice checked below is
    // matched up to its first digit, so 900, 901 and 902 all fit.
    clock.Advance(CFtpConnection::kTransferIdleSeconds + 2);
    // Virtual time stands still from here: any further limit would never pass.
    ASSERT_TRUE(iOwner.WaitFinished(before + 1, 10s)) << iOwner.TranscriptText().toStdString();
    EXPECT_EQ(Client().iLastError, FtpClosedErr);
    EXPECT_FALSE(Client().iConnected.Get());
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleNotice, "No data received in last 9"));
    EXPECT_FALSE(iServer.ReceivedLines().contains("ABOR"));
}

} // namespace
