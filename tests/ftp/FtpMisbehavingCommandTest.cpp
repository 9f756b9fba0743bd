// Whole commands against a server that misbehaves in the middle of them: a preliminary reply,
// a line without a code or with a code below 100 and then silence, while the user stops; a
// final reply that comes without the data, or with the data connection left open; listed names
// a command cannot carry at the top of a download. Every wait ends within a second of a stop,
// a final reply ends the wait for data, and no name is sent cut or climbs out of its folder.
#include "engine/records/CUserAnswers.h"
#include "tests/ftp/DownloadTestSupport.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestUtil.h"

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <thread>

using clienttest::ClientOwner;
using clienttest::HookedClient;
using clienttest::Question;
using downloadtest::Item;
using testpeers::ScriptedFtpServer;
using testutil::RecordingReceiver;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

QByteArray Lines(const QByteArrayList& lines) {
    return lines.join("\r\n") + "\r\n";
}

QByteArray FileLine(const QByteArray& name, int size) {
    return "-rw-r--r-- 1 joe users " + QByteArray::number(size) + " Mar  3  2021 " + name;
}

class MisbehavingCommandTest;

struct MisbehaviourCase {
    const char* name;
    // What the server does besides a plain log-in and transfer set-up.
    std::function<void(ScriptedFtpServer&)> script;
    // Starts the command; false when it was refused.
    std::function<bool(MisbehavingCommandTest&)> start;
    // The line after which the user stops the command ("": no stop).
    QByteArray stopAfter;
    // The command's outcome as the owner reads it.
    int outcome;
    // What else must hold afterwards.
    std::function<void(MisbehavingCommandTest&)> check;
    // How long the command may take, from the stop or from its start: seconds, not minutes.
    std::chrono::seconds limit = std::chrono::seconds(5);
};

void PrintTo(const MisbehaviourCase& c, std::ostream* out) {
    *out << c.name;
}

class MisbehavingCommandTest : public ::testing::TestWithParam<MisbehaviourCase> {
public:
    void SetUp() override {
        ASSERT_TRUE(iRoot.isValid());
        ASSERT_TRUE(QDir().mkpath(Target()));
        CUserAnswers::Global().ClearAll();
        iOwner.SetDataReader(downloadtest::ReadDownloadQuestion);
        iOwner.SetAnswer([](const Question& q) -> RecordingReceiver::Reply {
            // Passed-over names are gone on with; any other question shows as a stray one.
            if (q.code == FtpReplyErr) return {kAnswerYes, {}};
            return clienttest::GoOnWithTransfer(q);
        });
    }

    bool Run(ECommands code, const CommandParameter& parameter) { return iOwner.Start(code, parameter); }
    bool Download(const std::vector<Item>& items) {
        iList = downloadtest::DownloadList(Target(), downloadtest::kTypeBinary, items);
        return Run(YNMR_CMD_GET, CommandParameter::Items(iList.get()));
    }
    QByteArrayList Sent() const { return iServer.ReceivedLines().mid(iBase); }
    QString Target() const { return iRoot.path() + QStringLiteral("/target"); }
    CFtpClient& Client() { return iOwner.Client(); }
    std::vector<Question> Asked() { return iOwner.QuestionsBesides({FtpSetSize, FtpOverwriteCheck}); }

    QTemporaryDir iRoot;
    ScriptedFtpServer iServer;
    ClientOwner iOwner{CThread::Create<HookedClient>()};
    std::unique_ptr<CFileInfoList> iList;
    qsizetype iBase = 0;
};

TEST_P(MisbehavingCommandTest, EndsPromptlyWithTheRightOutcome) {
    const MisbehaviourCase& c = GetParam();
    // Only the log-in's rules come before the case's own; the rest of a transfer's after them.
    iServer.On("USER joe").Reply("331 Password required.");
    iServer.On("PASS secret").Reply("230 Logged in.");
    iServer.On("SYST").Reply("215 UNIX Type: L8");
    iServer.On("PWD").Times(1).Reply("257 \"/home/joe\" is current.");
    ASSERT_TRUE(iServer.Start());
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT, clienttest::ConnectTo(iServer)), FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, clienttest::Credentials()), FtpNoErr);
    iBase = iServer.ReceivedLines().size();
    c.script(iServer);
    clienttest::ScriptTransferServer(iServer);
    // Folders are asked for anew, so that each case meets the server's own PWD.
    Client().ForgetCurrentFolder();
    Client().iPwdText = XString("");

    const int before = iOwner.Finished();
    ASSERT_TRUE(c.start(*this));
    Clock::time_point from = Clock::now();
    if (!c.stopAfter.isEmpty()) {
        ASSERT_TRUE(testutil::WaitFor([&] { return Sent().contains(c.stopAfter); }, 10s))
            << Sent().join('|').constData();
        std::this_thread::sleep_for(300ms); // well inside the wait
        from = Clock::now();
        Client().StopCommand(); // the window's stop
    }
    // A second or two, not a minute: the bound leaves room for a loaded machine.
    ASSERT_TRUE(iOwner.WaitFinished(before + 1, 30s)) << iOwner.ErrorReport();
    const auto took = Clock::now() - from;
    EXPECT_LT(took, c.limit) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n"
                             << iOwner.ErrorReport();
    EXPECT_EQ(Client().iLastError, c.outcome) << iOwner.ErrorReport();
    if (c.check) c.check(*this);
}

// The user's stop is the outcome: no error question and no new log-in come after it.
void StoppedQuietly(MisbehavingCommandTest& fx) {
    EXPECT_TRUE(fx.Asked().empty()) << fx.iOwner.ErrorReport();
    EXPECT_EQ(fx.iServer.Connections(), 1);
}

bool StartWith(MisbehavingCommandTest& fx, ECommands code, const char* path) {
    return fx.Run(code, CommandParameter::Path(XString(path)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MisbehavingCommandTest,
    ::testing::Values(
        // --- Stops while a reply is awaited ---
        MisbehaviourCase{"PwdPreliminaryThenSilence",
                         [](ScriptedFtpServer& s) { s.On("PWD").Times(1).Reply("150 One moment."); },
                         [](MisbehavingCommandTest& fx) { return StartWith(fx, YNMR_CMD_PWD, ""); }, "PWD",
                         FtpUserErr, StoppedQuietly},
        MisbehaviourCase{"CwdLineWithoutCodeThenSilence",
                         [](ScriptedFtpServer& s) { s.On("CWD /x").Reply("Please wait, looking."); },
                         [](MisbehavingCommandTest& fx) { return StartWith(fx, YNMR_CMD_CWD, "/x"); },
                         "CWD /x", FtpUserErr, StoppedQuietly},
        MisbehaviourCase{"MkdCodeBelow100ThenSilence",
                         [](ScriptedFtpServer& s) { s.On("MKD new").Reply("099 Working on it."); },
                         [](MisbehavingCommandTest& fx) { return StartWith(fx, YNMR_CMD_MKD, "new"); },
                         "MKD new", FtpUserErr, StoppedQuietly},
        MisbehaviourCase{"DelePreliminaryThenSilence",
                         [](ScriptedFtpServer& s) { s.On("DELE f").Reply("150 Deleting."); },
                         [](MisbehavingCommandTest& fx) {
                             fx.iList = clienttest::Items({"f"});
                             return fx.Run(YNMR_CMD_DELETE, CommandParameter::Items(fx.iList.get()));
                         },
                         "DELE f", FtpUserErr, StoppedQuietly},
        MisbehaviourCase{"SilenceWithoutAnything", [](ScriptedFtpServer& s) { s.On("CWD /y").Silent(); },
                         [](MisbehavingCommandTest& fx) { return StartWith(fx, YNMR_CMD_CWD, "/y"); },
                         "CWD /y", FtpUserErr, StoppedQuietly},
        // --- A stop while the data of a download is awaited ---
        MisbehaviourCase{"DataAwaitedAfter150",
                         [](ScriptedFtpServer& s) {
                             s.On("SIZE f").Reply("213 5");
                             s.On("RETR f").Reply("150 Here it comes.").SendData("", true);
                         },
                         [](MisbehavingCommandTest& fx) { return fx.Download({Item("f", false, 5)}); },
                         "RETR f", FtpUserErr,
                         [](MisbehavingCommandTest& fx) {
                             StoppedQuietly(fx);
                             EXPECT_FALSE(QFileInfo::exists(fx.Target() + QStringLiteral("/f")));
                         }},
        // --- A final reply without the data ---
        MisbehaviourCase{"ListingAnswered250WithoutData",
                         [](ScriptedFtpServer& s) { s.OnPrefix("LIST").Reply("250 Nothing to list."); },
                         [](MisbehavingCommandTest& fx) { return StartWith(fx, YNMR_CMD_LIST, ""); }, "",
                         FtpNoErr,
                         [](MisbehavingCommandTest& fx) {
                             EXPECT_EQ(fx.Client().iListing.GetCount(), 0);
                             EXPECT_EQ(fx.iServer.Connections(), 1);
                         },
                         // "LIST -la" that shows nothing is asked once more as "LIST".
                         10s},
        MisbehaviourCase{
            "AllBytesAnd226WithTheDataConnectionLeftOpen",
            [](ScriptedFtpServer& s) {
                s.On("SIZE f").Reply("213 5");
                s.On("RETR f")
                    .Reply("150 Here it comes.")
                    .SendData("hello", true)
                    .Reply("226 Transfer complete.");
                s.On("NOOP").Reply("200 Still here.");
            },
            [](MisbehavingCommandTest& fx) { return fx.Download({Item("f", false, 5)}); }, "", FtpNoErr,
            [](MisbehavingCommandTest& fx) {
                EXPECT_EQ(downloadtest::ReadFile(fx.Target() + QStringLiteral("/f")), QByteArray("hello"));
                EXPECT_TRUE(fx.Asked().empty()) << fx.iOwner.ErrorReport();
                // The same connection goes on.
                EXPECT_EQ(fx.iOwner.Run(YNMR_CMD_NOOP), FtpNoErr) << fx.iOwner.ErrorReport();
                EXPECT_EQ(fx.iServer.Connections(), 1);
                EXPECT_FALSE(fx.Sent().contains("ABOR"));
            }},
        // --- Names a command cannot carry, at the top of a download ---
        MisbehaviourCase{
            "TopLevelNamesThatCannotBeSent",
            [](ScriptedFtpServer& s) {
                s.On("SIZE a").Reply("213 3");
                s.On("RETR a").Reply("150 Here.").SendData("AAA").Reply("226 Done.");
                s.On("SIZE good").Reply("213 4");
                s.On("RETR good").Reply("150 Here.").SendData("good").Reply("226 Done.");
                s.OnPrefix("CWD ..").Reply("250 Up.");
                s.OnPrefix("LIST")
                    .Reply("150 Listing.")
                    .SendData(Lines({FileLine("secret", 6)}))
                    .Reply("226 Done.");
            },
            [](MisbehavingCommandTest& fx) {
                Item nul("a", false, 3, 0, QStringLiteral("a\u2400b"));
                nul.name = QByteArray("a\0b", 3);
                return fx.Download({nul, Item("a\rb", false, 3, 0, QStringLiteral("a\u240Db")),
                                    Item("../updir", true, 0, 0, QStringLiteral("updir")),
                                    Item("good", false, 4)});
            },
            "", FtpNoErr,
            [](MisbehavingCommandTest& fx) {
                for (const QByteArray& line : fx.Sent())
                    EXPECT_FALSE(line == "RETR a" || line == "SIZE a" || line.startsWith("CWD ..") ||
                                 line.contains('\r'))
                        << line.constData();
                EXPECT_EQ(downloadtest::ReadFile(fx.Target() + QStringLiteral("/good")), QByteArray("good"));
                const QStringList made =
                    QDir(fx.Target()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
                EXPECT_EQ(made, QStringList{QStringLiteral("good")});
                // Each name passed over was told.
                int told = 0;
                for (const Question& q : fx.Asked())
                    if (q.code == FtpReplyErr) ++told;
                EXPECT_EQ(told, 3) << fx.iOwner.ErrorReport();
            }}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
