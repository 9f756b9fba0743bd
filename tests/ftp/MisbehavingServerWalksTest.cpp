// A misbehaving server against the listings and the walks: listings without end (too many
// entries, a line that never ends, empty lines without end) end at their limits with a clear
// error and leave the connection usable; hostile names in a walk's listing ("../x",
// "/etc/passwd", "../..", "a/b") are passed over, told in the transcript and in the walk's
// result, and no command ever names a path outside the walked tree.
#include "engine/core/PrefsAccessors.h"
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QByteArrayList>
#include <gtest/gtest.h>
#include <memory>

using clienttest::ClientOwner;
using clienttest::HookedClient;
using clienttest::RunOnWorker;
using testpeers::ScriptedFtpServer;

namespace {

// Scripts a fake FTP server, drives a real client against it over loopback, and compares the
// commands the server received with what a careful client would send. A fixture installs small
// listing limits, logs in and marks where the test's own traffic begins, so later checks see only
// commands sent after the log-in. One test feeds over-long listings; two feed a shared hostile
// listing to a delete walk and to both permission walks. The last needs no server and checks
// directly which listed names count as plain under each path form.
QByteArray Lines(const QByteArrayList& lines) {
    // Joining puts a line end only between entries, so the last line gets its own here.
    return lines.join("\r\n") + "\r\n";
}

// Small limits, so that an over-long listing is a few megabytes.
class SmallListingLimits final : public PrefsDefaults {
public:
    // Both limits reappear as numbers in the expected error texts (1000 entries, and 256 * 1024 =
    // 262144 bytes), so change them together.
    int64_t ListingMaxEntries() const override { return 1000; }
    int64_t ListingMaxBytes() const override { return 256 * 1024; }
};

class MisbehavingServerTest : public ::testing::Test {
protected:
    void SetUp() override { InstallPrefsProvider(std::make_shared<SmallListingLimits>()); }
    // The provider is installed globally, so it is taken out again to keep the small limits from
    // later tests.
    void TearDown() override { InstallPrefsProvider(nullptr); }

    // Call this once per test, before any command. A failed assertion inside leaves only this
    // helper, not the calling test.
    void LogIn() {
        iServer.On("USER joe").Reply("331 Password required.");
        iServer.On("PASS secret").Reply("230 Logged in.");
        iServer.On("SYST").Reply("215 UNIX Type: L8");
        iServer.On("PWD").Reply("257 \"/home/joe\" is current.");
        iServer.On("QUIT").Reply("221 Goodbye.");
        iServer.On("PASV").Passive();
        iServer.On("NOOP").Reply("200 NOOP ok.");
        iServer.On("CWD /home/joe").Reply("250 Directory changed.");
        ASSERT_TRUE(iServer.Start());
        const QByteArray address = "127.0.0.1:" + QByteArray::number(iServer.Port());
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT,
                             CommandParameter::Strings({XString(address.constData()), XString("")})),
                  FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN,
                             CommandParameter::Strings({XString("joe"), XString("secret"), XString("")})),
                  FtpNoErr);
        // Everything received up to here belongs to the log-in. Commands() skips that many lines,
        // and a test may move the mark forward to judge a second walk alone.
        iBase = iServer.ReceivedLines().size();
        // The tests script and count a bare LIST, so this is switched off before the first
        // listing.
        Client().iListLaAllowed = false;
    }
    void Listing(const QByteArray& command, const QByteArray& data) {
        iServer.On(command)
            .Reply("150 Here comes the directory listing.")
            .SendData(data)
            .Reply("226 Directory send OK.");
    }
    // What was sent, without the data connections' PASV and the one FEAT.
    QByteArrayList Commands() {
        QByteArrayList lines;
        // The match is on the whole line, so the order of all other commands is kept and exact
        // sequences can be compared.
        for (const QByteArray& line : iServer.ReceivedLines().mid(iBase))
            if (line != "PASV" && line != "FEAT") lines.append(line);
        return lines;
    }
    QString Message() {
        CString message;
        Client().GetErrorMessage(message);
        return message.Value();
    }
    CFtpClient& Client() { return iOwner.Client(); }

    // Declared before the client's owner, so it is destroyed after it and the client never
    // outlives its peer.
    ScriptedFtpServer iServer;
    ClientOwner iOwner{CThread::Create<HookedClient>()};
    qsizetype iBase = 0;
};

// ===== Listings without end =========================================================================

TEST_F(MisbehavingServerTest, AListingPastItsLimitEndsWithAClearErrorAndTheConnectionGoesOn) {
    QByteArray manyEntries;
    // The entry limit must strike before the byte limit: a line has 42 to 46 bytes, so the first
    // 1001 take about 44 KB, well below 262144.
    for (int i = 0; i < 20000; ++i)
        manyEntries += "-rw-r--r-- 1 joe users 1 Jan  5 10:00 f" + QByteArray::number(i) + "\r\n";
    struct Case {
        const char* what;
        QByteArray data;
        const char* message; // a piece of the error text
    } cases[] = {
        {"too many entries", manyEntries, "more than 1000 entries"},
        // More than any socket buffer holds: the server is still writing when the client has had enough.
        {"a line that never ends", QByteArray(32 << 20, 'x'), "longer than 262144 bytes"},
        {"empty lines without end", QByteArray(1 << 20, '\n'), "longer than 262144 bytes"},
        {"unparsable lines without end", QByteArray(100000, 'x').append("\r\n").repeated(10),
         "longer than 262144 bytes"},
    };
    // Each script serves a single LIST, in the order the second loop runs the cases. A repeated
    // LIST would use up the next case's script.
    for (const auto& c : cases)
        iServer.On("LIST")
            .Times(1)
            .Reply("150 Here comes the directory listing.")
            .SendData(c.data)
            .Reply("426 Failure writing network stream.");
    iServer.On("ABOR").Reply("226 ABOR successful.");
    LogIn();
    // Commands() covers the whole test, so the expected count grows by one per case: the third
    // case expects three LISTs, and a retry would show as a fourth.
    int listings = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpReplyErr);
        EXPECT_TRUE(Message().contains(QString::fromUtf8(c.message))) << Message().toStdString();
        EXPECT_TRUE(iOwner.TranscriptHas(kStyleWarning, Message().toUtf8()));
        EXPECT_EQ(Client().iListing.GetCount(), 0) << "nothing of a listing cut short is kept";
        EXPECT_EQ(Commands().count("LIST"), listings) << "an over-long listing is not asked again";
        // The replies stay in step: the next command reads its own.
        EXPECT_EQ(iOwner.Run(YNMR_CMD_NOOP), FtpNoErr);
        ++listings;
    }
}

// ===== Hostile names in walks ======================================================================

const QByteArray kHostileListing = Lines({
    "-rw-r--r-- 1 joe users 1 Jan  5 10:00 ../outside.txt",
    "-rw-r--r-- 1 joe users 1 Jan  5 10:00 /etc/passwd",
    "drwxr-xr-x 2 joe users 4096 Jan  5 10:00 ../..",
    "-rw-r--r-- 1 joe users 1 Jan  5 10:00 a/b",
    "-rw-r--r-- 1 joe users 1 Jan  5 10:00 ..",
    "-rw-r--r-- 1 joe users 1 Jan  5 10:00 fine.txt",
});
// Six lines less ".." and fine.txt leave four; adjust this when the listing changes, as both walk
// tests build their expected message from it.
constexpr int kHostileNames = 4; // the parser itself leaves out the ".." line

// Every path a walk's command names lies in the walked tree (or is the folder it started from).
void ExpectNothingOutside(const QByteArrayList& commands, const QByteArray& tree) {
    for (const QByteArray& line : commands) {
        QByteArray argument;
        // A command with none of these verbs leaves the argument empty and so passes every check
        // below.
        for (const char* verb : {"DELE ", "RMD ", "CWD ", "SITE CHMOD "})
            if (line.startsWith(verb)) argument = line.mid(qsizetype(strlen(verb)));
        // Drops the mode: "SITE CHMOD 700 fine.txt" gives "700 fine.txt" above and "fine.txt"
        // here.
        if (line.startsWith("SITE CHMOD ")) argument = argument.mid(argument.indexOf(' ') + 1);
        EXPECT_FALSE(argument.contains("..")) << line.constData();
        EXPECT_FALSE(argument.contains("passwd") || argument.contains("outside") || argument.contains("a/b"))
            << line.constData();
        if (argument.startsWith('/')) {
            // The start folder is allowed because a walk changes back to it before acting on the
            // walked folder itself.
            EXPECT_TRUE(argument == "/home/joe" || argument.startsWith(tree)) << line.constData();
        }
    }
}

TEST_F(MisbehavingServerTest, ADeleteWalkPassesOverNamesThatAreNoNamesOfTheFolder) {
    LogIn();
    iServer.On("CWD /home/joe/sub").Reply("250 Directory changed.");
    Listing("LIST", kHostileListing);
    iServer.On("DELE fine.txt").Reply("250 Delete operation successful.");
    iServer.On("RMD sub").Reply("250 Remove directory operation successful.");
    // These accept any name, so a wrongly sent hostile command would succeed and show up in the
    // recorded sequence.
    iServer.OnPrefix("DELE ").Reply("250 Delete operation successful.");
    iServer.OnPrefix("CWD ").Reply("250 Directory changed.");

    auto items = clienttest::Items({"sub"});
    FileInfoClass* sub = nullptr;
    int index = 0;
    items->GetNext(sub, index);
    // Marks the item as a folder, which makes the walk enter it and list its contents.
    sub->iAttributes = kFileFolder;
    // Every command succeeds, yet the walk reports an error, because the passed-over names leave
    // it incomplete.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_DELETE, CommandParameter::Items(items.get())), FtpReplyErr);
    // The contents go first, then the walk returns to the parent, since "RMD sub" is relative to
    // it.
    EXPECT_EQ(Commands(),
              (QByteArrayList{"CWD /home/joe/sub", "LIST", "DELE fine.txt", "CWD /home/joe", "RMD sub"}));
    ExpectNothingOutside(Commands(), "/home/joe/sub");
    for (const char* name : {"../outside.txt", "/etc/passwd", "../..", "a/b"})
        EXPECT_TRUE(iOwner.TranscriptHas(kStyleWarning, QByteArray("Passed over the listed name \"") + name))
            << name;
    EXPECT_TRUE(Message().contains(QStringLiteral("%1 listed names were passed over").arg(kHostileNames)))
        << Message().toStdString();
}

TEST_F(MisbehavingServerTest, PermissionWalksPassOverNamesThatAreNoNamesOfTheFolder) {
    LogIn();
    iServer.OnPrefix("CWD ").Reply("250 Directory changed.");
    Listing("LIST", kHostileListing);
    iServer.OnPrefix("SITE CHMOD ").Reply("200 SITE CHMOD command ok.");

    // The recursive mode of a folder (command 18 with "Y").
    EXPECT_EQ(iOwner.Run(YNMR_CMD_CHMOD, CommandParameter::Strings(
                                             {XString("tree"), XString("700"), XString("Y"), XString("")})),
              FtpReplyErr);
    EXPECT_TRUE(Commands().contains("SITE CHMOD 700 fine.txt"));
    ExpectNothingOutside(Commands(), "/home/joe/tree");
    EXPECT_TRUE(Message().contains(QStringLiteral("%1 listed names were passed over").arg(kHostileNames)))
        << Message().toStdString();

    // The walk of a permission change by masks: every item not changed is told.
    iBase = iServer.ReceivedLines().size();
    // The high half keeps bits and the low half adds them: fine.txt goes 0644 & 0755 | 0100 =
    // 0744, and sub goes 0777 & 0755 | 0100 = 0755.
    Client().iPermMasks = (0755u << 16) | 0100u;
    auto items = clienttest::Items({"sub"});
    FileInfoClass* sub = nullptr;
    int index = 0;
    items->GetNext(sub, index);
    sub->iAttributes = kFileFolder;
    // This item comes from no listing, so its starting mode is given here for the masks to work
    // on.
    sub->iPermissions = XString("drwxrwxrwx");
    // Starts true, so that false afterwards proves the walk reported the skipped names, although
    // its return code is FtpNoErr.
    bool all = true;
    ASSERT_EQ(RunOnWorker(iOwner,
                          [&](HookedClient& self) {
                              return self.SetPermissionsRecursive(items.get(), true, 0, &all);
                          }),
              FtpNoErr);
    EXPECT_FALSE(all);
    EXPECT_EQ(Commands(), (QByteArrayList{"CWD sub", "LIST", "SITE CHMOD 744 fine.txt", "CWD /home/joe",
                                          "SITE CHMOD 755 sub"}));
    ExpectNothingOutside(Commands(), "/home/joe/sub");
}

// The same text can be plain in one form and a path in another: "a\b" is one name on Unix but two
// parts on DOS. Only "." and ".." as whole names are refused, so "..." and "..x" pass.
TEST(FtpClientNames, PlainListedNamesByPathForm) {
    struct Case {
        const char* name;
        PathType type;
        bool plain;
    } cases[] = {
        {"report.txt", kPathUnix, true},  {"a b", kPathUnix, true},        {"", kPathUnix, false},
        {".", kPathUnix, false},          {"..", kPathUnix, false},        {"...", kPathUnix, true},
        {"..x", kPathUnix, true},         {"../x", kPathUnix, false},      {"/etc/passwd", kPathUnix, false},
        {"a/b", kPathUnix, false},        {"a\\b", kPathUnix, true},       {"a\\b", kPathDos, false},
        {"..\\..\\x", kPathGuess, false}, {"C:x", kPathDos, false},        {"[-]X.DIR;1", kPathVms, false},
        {"A.TXT;1", kPathVms, true},      {"DISK:A.TXT", kPathVms, false}, {"a\rb", kPathUnix, false},
        {"a\nb", kPathUnix, false},       {"a:b", kPathUnix, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFtpClient::IsPlainListedName(XString(c.name), c.type), c.plain) << c.name << " " << c.type;
    // The length is passed explicitly, because a C string would end at the zero byte and leave the
    // plain name "a".
    EXPECT_FALSE(CFtpClient::IsPlainListedName(XString::FromBytes("a\0b", 3), kPathUnix));
}

} // namespace
