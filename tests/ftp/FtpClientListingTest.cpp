// Listings through the client against the scripted server: Unix, DOS and VMS servers (path
// forms detected, VMS folder changes), the "-la" retries, the "P" option, lines the parser
// cannot take (unparsable, overlong, without a line end), a final reply that reports a failure,
// the fall-back to a clear data channel only where the site allows it, link resolution, and
// the offline cache: a listing read back from it without a LIST, the same entries, a damaged
// index that is set aside while the listing still comes from the server.
#include "engine/cache/DBOfflineBrowser.h"
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestUtil.h"

#include <QByteArrayList>
#include <QFile>
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

using clienttest::ClientOwner;
using clienttest::HookedClient;
using clienttest::RunOnWorker;
using testpeers::ScriptedFtpServer;

namespace {

// The part of a list entry that the tests compare. The name is a copy of the bytes, so an Entry
// stays usable after the list it came from is filled again.
struct Entry {
    QByteArray name;
    uint32_t attributes;
    uint64_t size;
    // Compares member by member, so two vectors of entries are equal just when names, attributes,
    // sizes and also the order agree.
    bool operator==(const Entry& other) const = default;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print entries in a
// failed comparison. It must stay in the namespace of Entry, or the output falls back to raw
// bytes.
void PrintTo(const Entry& e, std::ostream* out) {
    *out << e.name.constData() << " attributes " << e.attributes << " size " << e.size;
}

// Copies the list into plain values in list order. GetNext hands out the next entry and moves the
// index on; its false result at the end stops the loop, which is why the loop has no step of its
// own.
std::vector<Entry> Entries(CFileInfoList& list) {
    std::vector<Entry> entries;
    FileInfoClass* entry = nullptr;
    for (int index = 0; list.GetNext(entry, index);)
        entries.push_back({QByteArray(entry->iName.CStr()), entry->iAttributes, entry->iSize});
    return entries;
}

FileInfoClass* Find(CFileInfoList& list, const char* name) {
    return list.FindByName(name);
}

// Puts CR LF between the lines and one more after the last, so {"a", "b"} becomes "a\r\nb\r\n". A
// test that wants a last line without its end appends the bytes itself, after the result.
QByteArray Lines(const QByteArrayList& lines) {
    return lines.join("\r\n") + "\r\n";
}

// Six lines that yield three entries: the total line and the two dot folders are not counted.
// Tests that expect a count of 3 rely on docs, a.txt and .hidden here.
const QByteArray kUnixListing = Lines({
    "total 12",
    "drwxr-xr-x 3 joe users 4096 Jan  5 10:00 .",
    "drwxr-xr-x 9 joe users 4096 Jan  5 10:00 ..",
    "drwxr-xr-x 2 joe users 4096 Jan  5 10:00 docs",
    "-rw-r--r-- 1 joe users 1234 Mar  3  2021 a.txt",
    "-rw------- 1 joe users   42 Mar  3  2021 .hidden",
});

// Fixture with one scripted server and one client. A test first adds its rules, then calls LogIn,
// which starts the server, and afterwards looks at what was sent since the log-in.
class FtpClientListingTest : public ::testing::Test {
protected:
    // The defaults describe a Unix server. The DOS and VMS tests pass their own system reply and
    // PWD reply, since those are what the expected path form follows from.
    void ScriptLogin(const QByteArray& system = "215 UNIX Type: L8",
                     const QByteArray& pwd = "257 \"/home/joe\" is current.") {
        iServer.On("USER joe").Reply("331 Password required.");
        iServer.On("PASS secret").Reply("230 Logged in.");
        iServer.On("SYST").Reply(system);
        iServer.On("PWD").Reply(pwd);
        iServer.On("QUIT").Reply("221 Goodbye.");
        // Listings need a data connection, and the reply to PASV has to name the port of that
        // connection. It therefore cannot be a fixed text like the other replies.
        iServer.On("PASV").Passive();
    }
    // A listing command answered with the bytes and a final reply.
    void Listing(const QByteArray& command, const QByteArray& data, int times = -1,
                 const QByteArray& final = "226 Directory send OK.") {
        // Held by reference so that the limit and the replies below are added to the server's own
        // rule and not to a copy.
        auto& rule = iServer.On(command);
        // The default of -1 sets no limit, so the same listing is given as often as it is asked
        // for.
        if (times > 0) rule.Times(times);
        // The order is that of the protocol: the opening reply, the bytes on the data connection,
        // then the final reply that decides whether the listing counts.
        rule.Reply("150 Here comes the directory listing.").SendData(data).Reply(final);
    }
    // Starts the server, connects and logs in. An ASSERT that fails in here marks the test as
    // failed but leaves just this function, so the test body still goes on.
    void LogIn() {
        ASSERT_TRUE(iServer.Start());
        // The port is read after Start, so the address cannot be put together earlier.
        const QByteArray address = "127.0.0.1:" + QByteArray::number(iServer.Port());
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT,
                             CommandParameter::Strings({XString(address.constData()), XString("")})),
                  FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN,
                             CommandParameter::Strings({XString("joe"), XString("secret"), XString("")})),
                  FtpNoErr);
        // Remembers how many lines the log-in took. Sent and its helpers skip them, so a PWD of
        // the log-in is not mistaken for one that a listing caused.
        iBase = iServer.ReceivedLines().size();
    }
    // Runs the listing command with its option letters and returns its outcome. The entries
    // themselves land in the client's iListing, not in the result.
    int List(const char* option = "") {
        return iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(option)));
    }
    QByteArrayList Sent() { return iServer.ReceivedLines().mid(iBase); }
    // Compares whole lines, so counting "LIST" leaves out "LIST -la". The tests of the retries
    // depend on that difference.
    int CountSent(const QByteArray& line) { return static_cast<int>(Sent().count(line)); }
    // Matches by the start of the line and keeps the order of sending: "LIST" finds both forms of
    // the command, and "CWD" finds each change of folder with its argument.
    QByteArrayList SentStarting(const QByteArray& prefix) {
        QByteArrayList lines;
        for (const QByteArray& line : Sent())
            if (line.startsWith(prefix)) lines.append(line);
        return lines;
    }
    CFtpClient& Client() { return iOwner.Client(); }
    // The cast is valid because iOwner is built with a HookedClient below. Change both together.
    HookedClient& Hooked() { return iOwner.As<HookedClient>(); }

    // Declared before iOwner and so destroyed after it: the server still exists while the client
    // is taken down.
    ScriptedFtpServer iServer;
    ClientOwner iOwner{CThread::Create<HookedClient>()};
    // Stays 0 until LogIn has run; before that, Sent would give the lines from the very first one.
    qsizetype iBase = 0;
};

TEST_F(FtpClientListingTest, AUnixListingFillsTheOwnListAndNamesTheListedFolder) {
    ScriptLogin();
    // The last line comes without its line end.
    Listing("LIST -la", kUnixListing + "-rw-r--r-- 1 joe users 5 Mar  3  2021 last.txt");
    LogIn();
    ASSERT_EQ(List(), FtpNoErr);
    // The total line and the dot folders are gone, docs has size 0 although its line says 4096,
    // the leading dot makes .hidden a hidden file, and last.txt counts although its line end is
    // missing.
    EXPECT_EQ(
        Entries(Client().iListing),
        (std::vector<Entry>{
            {"docs", kFileFolder, 0}, {"a.txt", 0, 1234}, {".hidden", kFileHidden, 42}, {"last.txt", 0, 5}}));
    EXPECT_STREQ(Client().iListedPath.CStr(), "/home/joe");
    EXPECT_EQ(Client().iPathType, kPathUnix);
    // The folder is known from the log-in: no PWD, the features once, one data connection.
    EXPECT_EQ(Sent(), (QByteArrayList{"FEAT", "PASV", "LIST -la"}));
    // Four entries, so the number shown to the user agrees with the list compared above.
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleReply, "4 items."));
}

TEST_F(FtpClientListingTest, OptionPListsTheListedFolderWithoutAskingTheServer) {
    ScriptLogin();
    Listing("LIST -la", kUnixListing);
    iServer.On("PWD").Reply("257 \"/elsewhere\" is current.");
    LogIn();
    ASSERT_EQ(List(), FtpNoErr);
    // Now the client no longer knows its current folder and would have a reason to ask for it.
    // With "P" it takes the folder of the last listing instead, which the missing PWD and the
    // restored /home/joe show.
    Client().ForgetCurrentFolder();
    ASSERT_EQ(List("P"), FtpNoErr);
    EXPECT_EQ(CountSent("PWD"), 0);
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/home/joe");
    EXPECT_EQ(Client().iListing.GetCount(), 3);
}

TEST_F(FtpClientListingTest, ADosServerSetsTheDosPathFormUntilAUnixPathIsSeen) {
    ScriptLogin("215 Windows_NT", "257 \"C:\\web\" is current directory.");
    // The DOS form puts the date and time first, then either a size or <DIR>. The site line has no
    // size, so its entry gets 0.
    Listing("LIST -la", Lines({"12-31-99  11:59PM                 1024 old.txt",
                               "01-02-23  12:15PM       <DIR>          site",
                               "01-02-23  02:30PM                    7 .profile"}));
    // This reply names no folder, so the path after the change has to come from the argument of
    // the command.
    iServer.On("CWD /pub").Reply("250 CWD command successful.");
    LogIn();
    ASSERT_EQ(List(), FtpNoErr);
    EXPECT_EQ(Client().iPathType, kPathDos);
    EXPECT_EQ(Entries(Client().iListing), (std::vector<Entry>{{"old.txt", 0, 1024},
                                                              {"site", kFileFolder, 0},
                                                              // No hidden-name rule for DOS lines.
                                                              {".profile", 0, 7}}));
    // A Unix path on the same connection turns the form back.
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("/pub"))), FtpNoErr);
    ASSERT_EQ(List(), FtpNoErr);
    // The system reply still says Windows_NT. The form therefore follows the path in use and is
    // not fixed once for the whole connection.
    EXPECT_EQ(Client().iPathType, kPathUnix);
}

TEST_F(FtpClientListingTest, AVmsServerIsListedAndItsFoldersAreChangedInVmsForm) {
    ScriptLogin("215 VMS OpenVMS V8.4 on node ALPHA", "257 \"DISK$USER:[JOE]\" is current directory.");
    // Nine lines for three entries. The blank lines, the heading and the total are no entries, and
    // the long name stands alone on its line with its size, date and rights on the next, so two
    // lines must be joined into one entry.
    Listing("LIST -la",
            Lines({"", "Directory DISK$USER:[JOE]", "",
                   "SUB.DIR;1            1/3     23-JAN-2023 10:15:32  [GROUP,JOE]  (RWE,RWE,RE,E)",
                   "README.TXT;2         9/12    23-JAN-2023 10:15:32  [GROUP,JOE]  (RWED,RWED,RE,)",
                   "A_VERY_LONG_FILE_NAME_THAT_DOES_NOT_FIT_ON_ITS_LINE.TXT;1",
                   "                     2/3      1-FEB-2023 09:00:00  [GROUP,JOE]  (RWED,RWED,RE,)", "",
                   "Total of 3 files, 12/18 blocks."}));
    // The server answers with the full VMS path, in which the subfolder stands inside the brackets
    // after a dot. The current path must take that form and not a slash form.
    iServer.On("CWD SUB").Reply("250 set default to DISK$USER:[JOE.SUB]");
    iServer.On("CWD [-]").Reply("250 set default to DISK$USER:[JOE]");
    LogIn();
    ASSERT_EQ(List(), FtpNoErr);
    EXPECT_EQ(Client().iPathType, kPathVms);
    // The first number of a pair counts 512-byte blocks in use: 9/12 gives 9 * 512 = 4608 and 2/3
    // gives 1024. The folder has 0 in spite of its 1/3. The version after the semicolon remains
    // part of the name.
    EXPECT_EQ(
        Entries(Client().iListing),
        (std::vector<Entry>{{"SUB.DIR;1", kFileFolder, 0},
                            {"README.TXT;2", 0, 9 * 512},
                            {"A_VERY_LONG_FILE_NAME_THAT_DOES_NOT_FIT_ON_ITS_LINE.TXT;1", 0, 2 * 512}}));
    // The first three groups of (RWED,RWED,RE,) become the three triples: RWED gives rwx twice and
    // RE gives r-x. The empty fourth group does not show up in the result.
    EXPECT_STREQ(Find(Client().iListing, "README.TXT;2")->iPermissions.CStr(), "-rwxrwxr-x");

    ASSERT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("SUB"))), FtpNoErr);
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "DISK$USER:[JOE.SUB]");
    EXPECT_TRUE(Client().iCurrentPathKnown);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("[-]"))), FtpNoErr);
    // After a step up with [-] the client counts its current folder as unknown, whereas the change
    // to SUB left it known.
    EXPECT_FALSE(Client().iCurrentPathKnown);
}

// ===== "-la" =======================================================================================

TEST_F(FtpClientListingTest, ARefusedLaListingIsTriedOnceWithoutItAndNotUsedAgain) {
    ScriptLogin();
    // The refusal comes in place of the opening reply, so no data is sent before the client turns
    // to the plain form.
    iServer.On("LIST -la").Reply("501 Unknown option.");
    Listing("LIST", kUnixListing);
    LogIn();
    ASSERT_EQ(List(), FtpNoErr);
    EXPECT_EQ(Client().iListing.GetCount(), 3);
    // The second listing shows that the refusal was remembered: over both runs there is one "LIST
    // -la" and two plain "LIST", the retry and the direct one.
    ASSERT_EQ(List(), FtpNoErr);
    EXPECT_EQ(CountSent("LIST -la"), 1);
    EXPECT_EQ(CountSent("LIST"), 2);
    EXPECT_FALSE(Client().iListLaAllowed);
}

TEST_F(FtpClientListingTest, AnEmptyLaListingIsListedAgainWithoutIt) {
    ScriptLogin();
    // A success reply with no bytes at all. It could mean an empty folder or a server that misread
    // the option, so the client asks once more without it.
    Listing("LIST -la", "");
    Listing("LIST", kUnixListing);
    LogIn();
    ASSERT_EQ(List(), FtpNoErr);
    EXPECT_EQ(Client().iListing.GetCount(), 3);
    ASSERT_EQ(List(), FtpNoErr);
    // The first run sends both forms, the second goes straight to the plain one: once the plain
    // form has brought entries, the option is dropped for this connection.
    EXPECT_EQ(SentStarting("LIST"), (QByteArrayList{"LIST -la", "LIST", "LIST"}));
}

TEST_F(FtpClientListingTest, AnEmptyFolderThatShowsItsOwnLinesKeepsLa) {
    ScriptLogin();
    // No entry results, but the lines for the dot folders prove that the server understood the
    // option. This is what tells a truly empty folder from the empty answer in the test before.
    Listing("LIST -la", Lines({"total 0", "drwxr-xr-x 2 joe users 4096 Jan  5 10:00 .",
                               "drwxr-xr-x 9 joe users 4096 Jan  5 10:00 .."}));
    LogIn();
    ASSERT_EQ(List(), FtpNoErr);
    EXPECT_EQ(Client().iListing.GetCount(), 0);
    ASSERT_EQ(List(), FtpNoErr);
    // One command per run: no retry took place, and the option is still used the second time.
    EXPECT_EQ(SentStarting("LIST"), (QByteArrayList{"LIST -la", "LIST -la"}));
    EXPECT_TRUE(Client().iListLaAllowed);
}

TEST_F(FtpClientListingTest, AListingOfUnparsableLinesSucceedsEmptyWhenTheServerSaysSo) {
    ScriptLogin();
    // None of the three lines gives an entry. The success of the listing rests on the server's
    // final reply, not on whether something could be parsed.
    Listing("LIST", Lines({"total 0", "!!! nothing to see", "#"}));
    LogIn();
    // Starts with the plain command, the single form scripted here. The tests below that switch
    // the option off do so for the same reason, which keeps the "-la" retries out of what they
    // check.
    Client().iListLaAllowed = false;
    ASSERT_EQ(List(), FtpNoErr);
    EXPECT_EQ(Client().iListing.GetCount(), 0);
}

TEST_F(FtpClientListingTest, AFinalReplyThatReportsAFailureFailsTheListing) {
    ScriptLogin();
    // All lines arrive complete; just the final reply reports the failure. Entries that were
    // received must not turn this into a success.
    Listing("LIST", kUnixListing, -1, "451 Local error in processing.");
    LogIn();
    Client().iListLaAllowed = false;
    // The cache has to be in place, or the empty file name checked below would prove nothing about
    // the failed listing.
    Client().SetOfflineCache(std::make_unique<DBOfflineBrowser>(true));
    EXPECT_EQ(List(), FtpReplyErr);
    // Nothing of it was kept as the folder's listing.
    EXPECT_TRUE(Client().CachedListingFile(XString("/home/joe")).IsEmpty());
}

TEST_F(FtpClientListingTest, AnOverlongLineIsPassedOverAndTheLinesAfterItCount) {
    ScriptLogin();
    QByteArray huge = "-rw-r--r-- 1 joe users 1 Mar  3  2021 ";
    // 200000 bytes are well above the limit of 64 KiB, which is 65536 bytes. The line would be a
    // valid entry if it were shorter, so its length alone is the reason for leaving it out.
    huge.append(200000, 'n');
    // Both overlong lines stand between good ones. The entries "after" and the last one show that
    // reading picks up again at the next line start, for a line of text as well as for 70000
    // control bytes.
    Listing("LIST", Lines({"-rw-r--r-- 1 joe users 1 Mar  3  2021 before", huge,
                           "-rw-r--r-- 1 joe users 2 Mar  3  2021 after", QByteArray(70000, '\x01'),
                           "-rw-r--r-- 1 joe users 3 Mar  3  2021 \x1b[31mred\x7f"}));
    LogIn();
    Client().iListLaAllowed = false;
    ASSERT_EQ(List(), FtpNoErr);
    EXPECT_EQ(Entries(Client().iListing), (std::vector<Entry>{{"before", 0, 1},
                                                              {"after", 0, 2},
                                                              // Names are kept as listed.
                                                              {"\x1b[31mred\x7f", 0, 3}}));
    // The user is told that something was left out, as the shortened list alone would not show it.
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleWarning, "64 KiB"));
}

// ===== The data channel's protection ================================================================

struct ClearDataCase {
    // Becomes the last part of the test's name, so it may hold just letters, digits and
    // underscores and must differ between the cases.
    const char* name;
    // Copied into the site's iProtC; nothing else differs between the two runs.
    bool siteAllowsClear;
};

// Has no server or client of its own: the test needs a TLS server and a site record, which the
// listing fixture does not provide.
class FtpClientClearDataTest : public ::testing::TestWithParam<ClearDataCase> {};

TEST_P(FtpClientClearDataTest, AFailedProtectedListingFallsBackToClearDataOnlyWhereTheSiteAllowsIt) {
    const ClearDataCase& c = GetParam();
    ScriptedFtpServer server;
    // The 234 still goes out in clear text and the handshake follows it. The rules below are then
    // answered on the encrypted control connection.
    server.On("AUTH TLS").Reply("234 Proceed.").StartTls();
    server.On("PBSZ 0").Reply("200 PBSZ=0");
    // Accepted, but the server's data connections stay clear: every protected one fails.
    server.On("PROT P").Reply("200 Protection set to Private.");
    server.On("PROT C").Reply("200 Protection set to Clear.");
    server.On("USER joe").Reply("331 Password required.");
    server.On("PASS secret").Reply("230 Logged in.");
    server.On("SYST").Reply("215 UNIX Type: L8");
    server.On("PWD").Reply("257 \"/home/joe\" is current.");
    server.On("QUIT").Reply("221 Goodbye.");
    server.On("PASV").Passive();
    // Matches by prefix, so the listing is answered with or without "-la" and the outcome depends
    // on the data connection alone.
    server.OnPrefix("LIST").Reply("150 Here it comes.").SendData(kUnixListing).Reply("226 Done.");
    ASSERT_TRUE(server.Start());

    ClientOwner owner;
    CServerInfo site;
    // Permission for clear data comes from the site record and has to reach the client before it
    // connects.
    site.iProtC = c.siteAllowsClear;
    owner.Client().SetServerInfo(&site);
    const QByteArray address = "localhost:" + QByteArray::number(server.Port());
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT,
                        CommandParameter::Strings({XString(address.constData()), XString("SSL")})),
              FtpNoErr);
    ASSERT_EQ(owner.Run(YNMR_CMD_LOGIN,
                        CommandParameter::Strings({XString("joe"), XString("secret"), XString("")})),
              FtpNoErr);
    // Before the listing the data channel still counts as protected. A change of the flag further
    // down is therefore the work of the failed listing.
    ASSERT_FALSE(owner.Client().iClearData);

    const int outcome = owner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString("")));
    const QByteArrayList lines = server.ReceivedLines();
    // With permission the client sends PROT C once, lists again and gets the three entries, and it
    // keeps the clear setting afterwards.
    if (c.siteAllowsClear) {
        EXPECT_EQ(outcome, FtpNoErr);
        EXPECT_TRUE(owner.Client().iClearData);
        EXPECT_EQ(owner.Client().iListing.GetCount(), 3);
        EXPECT_EQ(lines.count("PROT C"), 1);
    } else {
        // Without permission the listing fails. The missing PROT C shows that the client did not
        // even ask for clear data.
        EXPECT_EQ(outcome, FtpReplyErr);
        EXPECT_FALSE(owner.Client().iClearData);
        EXPECT_EQ(lines.count("PROT C"), 0);
        // The listing's own failure is told.
        CString message;
        owner.Client().GetErrorMessage(message);
        EXPECT_FALSE(message.Value().isEmpty());
    }
    // After the failed data connections the replies stayed in step: the log-out is answered.
    EXPECT_EQ(owner.Run(YNMR_CMD_NOOP), FtpReplyErr) << "NOOP is not scripted and gets 500";
    // If a final reply of a failed transfer had been left unread, NOOP would have picked up that
    // one, a 226 for example, instead of the 500.
    EXPECT_EQ(owner.Client().iReply.iCode, 500);
}

INSTANTIATE_TEST_SUITE_P(Sites, FtpClientClearDataTest,
                         ::testing::Values(ClearDataCase{"SiteAllowsClearData", true},
                                           ClearDataCase{"SiteKeepsDataProtected", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// ===== Links ======================================================================================

const QByteArray kLinkListing = Lines({
    "lrwxrwxrwx 1 joe users 4 Jan  5 10:00 foo -> /bar",
    "lrwxrwxrwx 1 joe users 4 Jan  5 10:00 file -> target.txt",
    "lrwxrwxrwx 1 joe users 4 Jan  5 10:00 baz- -> x",
    "lrwxrwxrwx 1 joe users 4 Jan  5 10:00 noarrow",
    "-rw-r--r-- 1 joe users 9 Jan  5 10:00 plain",
});

TEST_F(FtpClientListingTest, LinksToFoldersBecomeFoldersWhenResolutionIsOn) {
    ScriptLogin();
    Listing("LIST", kLinkListing);
    // Folder or file is decided by trying to enter the target: a 250 makes the link a folder, a
    // 550 leaves it a plain link. Each target in the listing needs its own answer here.
    iServer.On("CWD /bar").Reply("250 Directory changed.");
    iServer.On("CWD /home/joe").Reply("250 Directory changed.");
    iServer.On("CWD target.txt").Reply("550 Not a directory.");
    iServer.On("CWD x").Reply("550 No such directory.");
    LogIn();
    Client().iListLaAllowed = false;
    CFileInfoList resolved;
    ASSERT_EQ(RunOnWorker(iOwner,
                          [&](HookedClient& self) {
                              // Read together with the calls in the next tests, the third argument
                              // says whether links are listed, the fourth whether their targets
                              // are tried, and the last whether the cache may answer.
                              return self.ListCurrentDirRetrying(&resolved, -1, 1, 1, nullptr, false);
                          }),
              FtpNoErr);
    // Names are cut before the arrow, and "baz-" loses its dash as well. A link without an arrow
    // has no target to try and is marked bad. A link that turned out to be a folder keeps the size
    // 4 of its line, unlike a real folder.
    EXPECT_EQ(Entries(resolved), (std::vector<Entry>{{"foo", kFileLink | kFileFolder, 4},
                                                     {"file", kFileLink, 4},
                                                     {"baz", kFileLink, 4},
                                                     {"noarrow", kFileLink | kFileBadLink, 4},
                                                     {"plain", 0, 9}}));
    // Each folder found is left again for the folder the listing was made in.
    EXPECT_EQ(SentStarting("CWD").mid(0, 4),
              (QByteArrayList{"CWD /bar", "CWD /home/joe", "CWD target.txt", "CWD x"}));
    // The tries at target.txt and x were refused, so the return from /bar was the last real move
    // and the client stands where it began.
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/home/joe");
}

TEST_F(FtpClientListingTest, WithResolutionOffLinksKeepTheirNamesAndNothingIsEntered) {
    ScriptLogin();
    Listing("LIST", kLinkListing);
    LogIn();
    Client().iListLaAllowed = false;
    CFileInfoList listed;
    ASSERT_EQ(RunOnWorker(iOwner,
                          [&](HookedClient& self) {
                              return self.ListCurrentDirRetrying(&listed, -1, 1, 0, nullptr, false);
                          }),
              FtpNoErr);
    // The name is cut at the arrow even though the target is not looked at; just the folder
    // attribute is missing compared with the resolved listing.
    EXPECT_EQ(Entries(listed)[0], (Entry{"foo", kFileLink, 4}));
    EXPECT_EQ(Entries(listed)[2], (Entry{"baz", kFileLink, 4}));
    EXPECT_TRUE(SentStarting("CWD").isEmpty());
    // With links hidden there are no link entries at all.
    ASSERT_EQ(RunOnWorker(iOwner,
                          [&](HookedClient& self) {
                              return self.ListCurrentDirRetrying(&listed, -1, 0, 0, nullptr, false);
                          }),
              FtpNoErr);
    // The same list object held five entries from the call above. Getting one back shows that a
    // listing replaces what was in the list and does not add to it.
    EXPECT_EQ(Entries(listed), (std::vector<Entry>{{"plain", 0, 9}}));
}

TEST_F(FtpClientListingTest, ANamedFolderIsListedFromTheListedFolderAndLeftAgain) {
    ScriptLogin();
    Listing("LIST -la", kUnixListing);
    iServer.On("CWD /home/joe/docs").Reply("250 Directory changed.");
    iServer.On("CWD /home/joe").Reply("250 Directory changed.");
    iServer.On("CWD /home/joe/gone").Reply("550 Failed to change directory.");
    LogIn();
    Client().SetOfflineCache(std::make_unique<DBOfflineBrowser>(true));
    ASSERT_EQ(List(), FtpNoErr);
    // Sets the folder and lists it in one go on the worker. The lambda inside captures by value,
    // so it takes copies of the pointers and of the flag with it.
    auto listNamed = [&](const char* folder, bool useCache, CFileInfoList* into) {
        return RunOnWorker(iOwner, [=](HookedClient& self) {
            self.iCmdPath = XString(folder);
            return self.ListDir(into, useCache);
        });
    };
    CFileInfoList docs;
    ASSERT_EQ(listNamed("docs", false, &docs), FtpNoErr);
    // The server gives the same listing for every folder, so the count shows just that the listing
    // arrived. That docs was really entered is shown by the commands compared next.
    EXPECT_EQ(docs.GetCount(), 3);
    // The relative name was put behind the listed folder, and the way back is sent with its full
    // path too.
    EXPECT_EQ(SentStarting("CWD"), (QByteArrayList{"CWD /home/joe/docs", "CWD /home/joe"}));
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/home/joe");
    // The own listing still shows the listed folder.
    EXPECT_STREQ(Client().iListedPath.CStr(), "/home/joe");

    // From the cache nothing is sent.
    const int sent = static_cast<int>(Sent().size());
    // Asked for by its full path this time, although it was listed as "docs". It is found because
    // the cache goes by the complete path and not by the name given.
    CFileInfoList cached;
    ASSERT_EQ(listNamed("/home/joe/docs", true, &cached), FtpNoErr);
    EXPECT_EQ(Entries(cached), Entries(docs));
    EXPECT_EQ(static_cast<int>(Sent().size()), sent);

    CFileInfoList none;
    EXPECT_EQ(listNamed("gone", false, &none), FtpReplyErr);
    // After the refused change nothing else goes out: no LIST, which would show the wrong folder,
    // and no way back, since the folder was not left.
    EXPECT_EQ(Sent().mid(sent), (QByteArrayList{"CWD /home/joe/gone"}));
}

TEST_F(FtpClientListingTest, TheExchangeFileCarriesAListingThroughTheClient) {
    CFileInfoList listing;
    // The byte E9 is an e with an acute accent in Latin-1. On its own it is not valid UTF-8, so
    // the name would be damaged if the file went through that encoding.
    for (const char* name : {"caf\xe9.txt", "folder", "plain"}) {
        auto entry = std::make_unique<FileInfoClass>();
        entry->iName = XString(name);
        entry->iSize = 4096;
        entry->iAttributes = QByteArray(name) == "folder" ? uint32_t{kFileFolder} : 0u;
        entry->iTime.highSeconds = 0;
        // Larger than 2147483647, the highest signed 32-bit value. The time comes back intact only
        // if the field is written and read as unsigned.
        entry->iTime.lowSeconds = 3700000000u;
        entry->iTime.fraction = 0x1234;
        listing.Add(std::move(entry));
    }
    // A temporary file without a name, which the C library removes when it is closed.
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(Client().WriteListingFile(listing, file));
    // Needed before reading what was just written: C demands a repositioning between output and
    // input on one stream, and reading has to begin at the start.
    std::rewind(file);
    CFileInfoList back;
    ASSERT_TRUE(Client().ReadListingFile(back, file));
    std::fclose(file);
    EXPECT_EQ(Entries(back), Entries(listing));
    FileInfoClass* a = nullptr;
    FileInfoClass* b = nullptr;
    int i = 0, j = 0;
    // Walks both lists in step and stops at the end of the shorter. A difference in length has
    // already been caught by the comparison of the entries above.
    while (listing.GetNext(a, i) && back.GetNext(b, j)) {
        EXPECT_EQ(a->iTime.lowSeconds, b->iTime.lowSeconds);
        EXPECT_EQ(a->iTime.fraction, b->iTime.fraction);
    }
    // Without a converter of its own the client reads names as ISO Latin-1.
    EXPECT_EQ(back.FindByName("caf\xe9.txt")->iDisplayName.Value(), QStringLiteral("caf\u00e9.txt"));
    // Not connected: no cached listing to name.
    EXPECT_TRUE(Client().CachedListingFile(XString("/")).IsEmpty());
}

// ===== The offline cache ===========================================================================

TEST_F(FtpClientListingTest, AnOfflineListingSendsNoListAndGivesTheSameEntries) {
    ScriptLogin();
    // Three plain entries and five link lines in one listing, eight entries in all, so both the
    // entries and the decisions about links must survive the cache.
    Listing("LIST -la", kUnixListing + kLinkListing);
    iServer.On("CWD /bar").Reply("250 Directory changed.");
    iServer.On("CWD /home/joe").Reply("250 Directory changed.");
    // Catches the remaining link targets. It is added after the two exact rules so that those
    // answer first for /bar and /home/joe.
    iServer.OnPrefix("CWD ").Reply("550 No such directory.");
    LogIn();
    Client().SetOfflineCache(std::make_unique<DBOfflineBrowser>(true));
    ASSERT_NE(Client().OfflineCache(), nullptr);

    CFileInfoList fromServer;
    ASSERT_EQ(RunOnWorker(iOwner,
                          [&](HookedClient& self) {
                              return self.ListCurrentDirRetrying(&fromServer, -1, 1, 1, nullptr, false);
                          }),
              FtpNoErr);
    EXPECT_FALSE(Client().CachedListingFile(XString("/home/joe")).IsEmpty());
    // Both counts are taken between the two listings, so that any command sent by the second would
    // show as a difference.
    const int lists = CountSent("LIST -la");
    const int changes = static_cast<int>(SentStarting("CWD").size());

    CFileInfoList fromCache;
    ASSERT_EQ(RunOnWorker(iOwner,
                          [&](HookedClient& self) {
                              return self.ListCurrentDirRetrying(&fromCache, -1, 1, 1, nullptr, true);
                          }),
              FtpNoErr);
    EXPECT_EQ(CountSent("LIST -la"), lists);
    // The links are decided from the cached link file: no folder is entered either.
    EXPECT_EQ(static_cast<int>(SentStarting("CWD").size()), changes);
    // The attributes are part of this comparison, so a link to a folder must be a folder again
    // when it comes from the cache.
    EXPECT_EQ(Entries(fromCache), Entries(fromServer));
    FileInfoClass* a = nullptr;
    FileInfoClass* b = nullptr;
    int i = 0, j = 0;
    // Entry leaves out times, rights and display names, so these are compared here one by one.
    while (fromServer.GetNext(a, i) && fromCache.GetNext(b, j)) {
        EXPECT_EQ(a->iTime.lowSeconds, b->iTime.lowSeconds) << a->iName.CStr();
        EXPECT_STREQ(a->iPermissions.CStr(), b->iPermissions.CStr());
        EXPECT_EQ(a->iDisplayName.Value(), b->iDisplayName.Value());
    }

    // Command 4 with "O" shows the cached listing too; without it the server is asked again.
    ASSERT_EQ(List("O"), FtpNoErr);
    EXPECT_EQ(CountSent("LIST -la"), lists);
    EXPECT_EQ(Client().iListing.GetCount(), fromServer.GetCount());
    ASSERT_EQ(List(), FtpNoErr);
    // Exactly one more LIST: a cached listing that is present does not keep a normal listing from
    // asking the server.
    EXPECT_EQ(CountSent("LIST -la"), lists + 1);
}

TEST_F(FtpClientListingTest, ADamagedCacheIsSetAsideAndTheListingStillComesFromTheServer) {
    ScriptLogin();
    Listing("LIST -la", kUnixListing);
    LogIn();
    Client().SetOfflineCache(std::make_unique<DBOfflineBrowser>(true));
    ASSERT_EQ(List(), FtpNoErr);
    // The folder and the index name are joined without a separator, which means the cache folder's
    // text already ends in one.
    const QString index = QString::fromUtf8(Client().OfflineCache()->CacheFolder().CStr()) +
                          QString::fromLatin1(DBOfflineBrowser::kIndexName);
    {
        // The inner block closes the file before the client is used again, so the damaged bytes
        // are on disk by then.
        QFile file(index);
        // Opened without cutting the file off: the first 4096 bytes are overwritten and anything
        // behind them stays, so the index is present but broken, not missing.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.write(QByteArray(4096, '\x5a')) == 4096);
    }
    ASSERT_EQ(List("O"), FtpNoErr);
    // The first command came from the listing that filled the cache, the second from this one: "O"
    // fell back to the server because the index could not be read.
    EXPECT_EQ(CountSent("LIST -la"), 2);
    EXPECT_EQ(Client().iListing.GetCount(), 3);
    // The new index works: the next offline listing comes from it.
    ASSERT_EQ(List("O"), FtpNoErr);
    EXPECT_EQ(CountSent("LIST -la"), 2);
    EXPECT_EQ(Client().iListing.GetCount(), 3);
}

} // namespace
