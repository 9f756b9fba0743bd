// Folder and item operations against the scripted server: folder up and change-and-ask, new
// folders with their history records, sizes, permissions (single items, from masks, refused
// and unsupported SITE CHMOD, texts that are never sent), owner and group, renaming (the
// existing-name question, a refused RNFR), moving (the one-item fall-back, the reverse
// direction), and deleting (folders with their contents, the "-la" retry, a folder that turns
// out to be another, refused deletions asked one by one, links removed as links, a tree
// without end).
#include "engine/records/CUserAnswers.h"
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/records/HistoryLog.h"
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QByteArrayList>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using clienttest::ClientOwner;
using clienttest::HookedClient;
using clienttest::Question;
using clienttest::RunOnWorker;
using testpeers::ScriptedFtpServer;
using testutil::RecordingReceiver;

namespace {

// Shorthand for one entry of a command's item list. Only the name has to be given; a null
// permissions or path means the entry keeps whatever FileInfoClass starts with.
struct Item {
    const char* name;
    uint32_t attributes = 0;
    const char* permissions = nullptr;
    const char* path = nullptr;
};

// The returned list owns its entries, while CommandParameter::Items gets a bare pointer to it. A
// test therefore keeps the unique_ptr in a local variable until Run has returned.
std::unique_ptr<CFileInfoList> Items(std::initializer_list<Item> items) {
    auto list = std::make_unique<CFileInfoList>();
    for (const Item& item : items) {
        auto entry = std::make_unique<FileInfoClass>();
        entry->iName = XString(item.name);
        entry->iAttributes = item.attributes;
        if (item.permissions) entry->iPermissions = XString(item.permissions);
        if (item.path) entry->iPath = XString(item.path);
        list->Add(std::move(entry));
    }
    return list;
}

// The last line is ended with CR LF too, as a server ends each line of a listing. An empty folder
// is scripted with "" instead, since an empty list would still give one blank line here.
QByteArray Lines(const QByteArrayList& lines) {
    return lines.join("\r\n") + "\r\n";
}

// Records the history events of a test.
class HistoryRecorder {
public:
    // The sink is one global function that holds this object's address, so the destructor has to
    // take it out again. The lock lets events arrive on another thread while the test reads them.
    HistoryRecorder() {
        SetHistoryLogSink([this](const HistoryEvent& event) {
            std::lock_guard guard(iLock);
            iEvents.push_back(event);
        });
    }
    ~HistoryRecorder() { SetHistoryLogSink({}); }
    // Hands out a copy made under the lock, so that a test can index and loop over it without
    // holding the lock.
    std::vector<HistoryEvent> Events() {
        std::lock_guard guard(iLock);
        return iEvents;
    }
    // Goes through Events() and takes no lock of its own: std::mutex is not recursive, so locking
    // here as well would block on itself.
    std::vector<std::pair<int, QString>> CodesAndItems() {
        std::vector<std::pair<int, QString>> all;
        for (const HistoryEvent& event : Events())
            all.emplace_back(event.code, event.item);
        return all;
    }

private:
    std::mutex iLock;
    std::vector<HistoryEvent> iEvents;
};

class FtpClientFolderOpsTest : public ::testing::Test {
protected:
    // Scripts the server, then connects and logs in, which leaves the client in /home/joe. Tests
    // call it first and add their own rules to the running server afterwards. It returns void
    // because the ASSERT macros need that.
    void LogIn() {
        iServer.On("USER joe").Reply("331 Password required.");
        iServer.On("PASS secret").Reply("230 Logged in.");
        iServer.On("SYST").Reply("215 UNIX Type: L8");
        // Good for the log-in's own PWD alone. Once it is used up, a later PWD falls to the rule
        // that the test adds, which may name another folder.
        iServer.On("PWD").Times(1).Reply("257 \"/home/joe\" is current.");
        iServer.On("QUIT").Reply("221 Goodbye.");
        iServer.On("PASV").Passive();
        // Has no limit, because walks and deletes come back to this folder by its full path, some
        // tests more than once.
        iServer.On("CWD /home/joe").Reply("250 Directory changed.");
        // Must come before Port() is read for the address below.
        ASSERT_TRUE(iServer.Start());
        const QByteArray address = "127.0.0.1:" + QByteArray::number(iServer.Port());
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT,
                             CommandParameter::Strings({XString(address.constData()), XString("")})),
                  FtpNoErr);
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN,
                             CommandParameter::Strings({XString("joe"), XString("secret"), XString("")})),
                  FtpNoErr);
        // Marks where the log-in's lines end, so that Sent() and Commands() begin with the test's
        // own first command.
        iBase = iServer.ReceivedLines().size();
        // Walks list with "-la" only where a test asks for it.
        Client().iListLaAllowed = false;
    }
    // Scripts a whole listing exchange: the opening reply, the data, the closing reply. With times
    // left at -1 the rule answers without limit; with 1, two calls for the same command give two
    // folders their different contents in turn.
    void Listing(const QByteArray& command, const QByteArray& data, int times = -1) {
        auto& rule = iServer.On(command);
        if (times > 0) rule.Times(times);
        rule.Reply("150 Here comes the directory listing.").SendData(data).Reply("226 Directory send OK.");
    }
    QByteArrayList Sent() { return iServer.ReceivedLines().mid(iBase); }
    // What was sent, without the data connections' PASV and the one FEAT.
    QByteArrayList Commands() {
        QByteArrayList lines;
        for (const QByteArray& line : Sent())
            if (line != "PASV" && line != "FEAT") lines.append(line);
        return lines;
    }
    CFtpClient& Client() { return iOwner.Client(); }
    // Runs a delete to its end and returns its outcome. The list is a local, which is enough
    // because Run does not return before the outcome is known.
    int Delete(std::initializer_list<Item> items) {
        auto list = Items(items);
        return iOwner.Run(YNMR_CMD_DELETE, CommandParameter::Items(list.get()));
    }

    // Members are destroyed in reverse order: the history sink is removed first, then the client
    // goes, and the server last, so the client never outlives its peer.
    ScriptedFtpServer iServer;
    ClientOwner iOwner{CThread::Create<HookedClient>()};
    HistoryRecorder iHistory;
    qsizetype iBase = 0;
};

// ===== Folders and sizes ============================================================================

TEST_F(FtpClientFolderOpsTest, FolderUpForgetsTheFolderAndChangeAndAskReadsItBack) {
    LogIn();
    iServer.On("CDUP").Reply("250 Directory changed.");
    iServer.On("CWD docs").Reply("250 Directory changed.");
    iServer.On("PWD").Reply("257 \"/home/joe/docs\" is current.");
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CDUP), FtpNoErr);
    // CDUP's reply does not name the new folder, so the client marks its path as unknown instead
    // of working it out.
    EXPECT_FALSE(Client().iCurrentPathKnown);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CWDPWD, CommandParameter::Path(XString("docs"))), FtpNoErr);
    EXPECT_STREQ(Client().iResult.CStr(), "/home/joe/docs");
    EXPECT_TRUE(Client().iCurrentPathKnown);
    // No PWD follows CDUP by itself; the one here belongs to change-and-ask, whose answer makes
    // the path known again.
    EXPECT_EQ(Commands(), (QByteArrayList{"CDUP", "CWD docs", "PWD"}));
}

TEST_F(FtpClientFolderOpsTest, ANewFolderIsRecordedAndDropsTheCachedListingOfItsFolder) {
    LogIn();
    Listing("LIST", Lines({"-rw-r--r-- 1 joe users 1 Jan  5 10:00 a.txt"}));
    iServer.On("MKD new").Reply("257 \"/home/joe/new\" created.");
    iServer.On("MKD taken").Reply("550 Create directory operation failed.");
    Client().SetOfflineCache(std::make_unique<DBOfflineBrowser>(true));
    // An empty path lists the current folder, and the listing is then filed in the cache under
    // /home/joe.
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr);
    // Shows that there is a cached listing to lose; without this the check for an empty result
    // after MKD would prove nothing.
    ASSERT_FALSE(Client().CachedListingFile(XString("/home/joe")).IsEmpty());

    ASSERT_EQ(iOwner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString("new"))), FtpNoErr);
    EXPECT_TRUE(Client().CachedListingFile(XString("/home/joe")).IsEmpty());
    EXPECT_EQ(iOwner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString("taken"))), FtpReplyErr);
    CString message;
    Client().GetErrorMessage(message);
    // The message is the server's text without its reply code.
    EXPECT_EQ(message.Value(), QStringLiteral("Create directory operation failed."));

    const auto events = iHistory.Events();
    ASSERT_EQ(events.size(), 3u); // the log-in and both attempts
    EXPECT_EQ(events[1].code, YNMR_CMD_MKD);
    // MKD was sent with the bare name, but the record holds the full path, put together from the
    // current folder and that name.
    EXPECT_EQ(events[1].item, QStringLiteral("/home/joe/new"));
    EXPECT_EQ(events[1].status, 257);
    EXPECT_EQ(events[1].host, QStringLiteral("127.0.0.1"));
    // A refused attempt is recorded as well, with the code of the refusal as its status.
    EXPECT_EQ(events[2].status, 550);
}

TEST_F(FtpClientFolderOpsTest, SizesAsTextAndAsNumbers) {
    LogIn();
    iServer.On("SIZE a.txt").Reply("213 1234");
    // This is 2^64 - 1, the largest value a 64-bit size can hold. A parser that went through a
    // signed or a 32-bit type would not give it back.
    iServer.On("SIZE big.iso").Reply("213 18446744073709551615");
    // A success code with text that is no number. The reply alone would pass, so the failure has
    // to come from parsing it.
    iServer.On("SIZE odd").Reply("213 unknown");
    iServer.On("SIZE gone").Reply("550 Could not get file size.");
    iServer.On("TYPE I").Reply("200 Switching to Binary mode.");
    ASSERT_EQ(iOwner.Run(YNMR_CMD_SIZE, CommandParameter::Path(XString("a.txt"))), FtpNoErr);
    EXPECT_STREQ(Client().iResult.CStr(), "1234");
    EXPECT_EQ(iOwner.Run(YNMR_CMD_SIZE, CommandParameter::Path(XString("gone"))), FtpReplyErr);
    // The failed query replaces the "1234" of the query before, so a stale size cannot be taken
    // for this file's.
    EXPECT_STREQ(Client().iResult.CStr(), "0");

    // The 7 is there to be overwritten: odd has to come back as 0, which shows that a failed parse
    // still sets the output.
    std::uint64_t big = 0, odd = 7, gone = 7;
    bool oddOk = true, goneOk = true;
    // The callback's result becomes the outcome, true giving FtpNoErr. Only big.iso decides it;
    // the two queries that must fail are kept in flags of their own.
    ASSERT_EQ(RunOnWorker(iOwner,
                          [&](HookedClient& self) {
                              const bool ok = self.QueryFileSize(XString("big.iso"), &big);
                              oddOk = self.QueryFileSize(XString("odd"), &odd);
                              goneOk = self.QueryFileSize(XString("gone"), &gone);
                              return ok;
                          }),
              FtpNoErr);
    EXPECT_EQ(big, UINT64_MAX);
    EXPECT_FALSE(oddOk);
    EXPECT_EQ(odd, 0u);
    EXPECT_FALSE(goneOk);
    // The binary type is set once, before the first size.
    EXPECT_EQ(Commands().count("TYPE I"), 1);
}

// ===== Permissions, owner and group ===================================================================

TEST_F(FtpClientFolderOpsTest, SiteChmodIsSentAndItsRefusalsAreTold) {
    LogIn();
    iServer.On("SITE CHMOD 644 a.txt").Reply("200 SITE CHMOD command ok.");
    // Two rules for one command: the first answers once with 550, then the second takes over with
    // 502, so the same call meets both kinds of refusal.
    iServer.On("SITE CHMOD 600 b.txt").Times(1).Reply("550 Permission denied.");
    iServer.On("SITE CHMOD 600 b.txt").Reply("502 Command not implemented.");
    // The parameters are the path, the mode, the options for a walk through folders (empty here,
    // so just this item) and a fourth text that these tests leave empty.
    auto chmod = [&](const char* path, const char* mode) {
        return iOwner.Run(YNMR_CMD_CHMOD, CommandParameter::Strings(
                                              {XString(path), XString(mode), XString(""), XString("")}));
    };
    EXPECT_EQ(chmod("a.txt", "644"), FtpNoErr);
    EXPECT_TRUE(Client().iChmodSupported);
    // 550: this item, not the command.
    EXPECT_EQ(chmod("b.txt", "600"), FtpReplyErr);
    EXPECT_TRUE(Client().iChmodSupported);
    EXPECT_EQ(chmod("b.txt", "600"), FtpReplyErr);
    // 502 says that the server does not know the command at all, so the client notes it for the
    // whole connection and warns that upload permissions will not be applied.
    EXPECT_FALSE(Client().iChmodSupported);
    EXPECT_TRUE(
        iOwner.TranscriptHas(kStyleWarning, "CHMOD not supported. Upload permissions WILL NOT be applied."));

    // Modes that are no octal digits never reach the server.
    for (const char* mode : {"7a5", "", "75 5", "77777", "u+x", "644\r"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(chmod("a.txt", mode), FtpReplyErr);
    }
    EXPECT_EQ(Commands(),
              (QByteArrayList{"SITE CHMOD 644 a.txt", "SITE CHMOD 600 b.txt", "SITE CHMOD 600 b.txt"}));
}

TEST_F(FtpClientFolderOpsTest, PermissionsFromMasksAreSentOnlyWhenTheModeChanges) {
    LogIn();
    iServer.OnPrefix("SITE CHMOD 755 ").Reply("200 SITE CHMOD command ok.");
    iServer.OnPrefix("SITE CHMOD 640 ").Reply("550 Permission denied.");
    // The upper 16 bits are the bits to keep, the lower 16 the bits to set: new mode = (old &
    // keep) | set. Here 0777 & 0755 gives 0755 for "open", which is a change, while "fine" is 0755
    // already and needs no command.
    Client().iPermMasks = (0755u << 16) | 0u;
    auto items = Items({{"open", 0, "-rwxrwxrwx"}, {"fine", 0, "-rwxr-xr-x"}});
    bool openApplied = true, fineApplied = true, refusedApplied = true;
    bool refusedResult = false;
    ASSERT_EQ(RunOnWorker(iOwner,
                          [&](HookedClient& self) {
                              FileInfoClass* open = items->FindByName("open");
                              FileInfoClass* fine = items->FindByName("fine");
                              bool ok = self.SetItemPermissions(open, &openApplied) &&
                                        self.SetItemPermissions(fine, &fineApplied);
                              // Keep 0750, set 0040: 0640 from 0600.
                              self.iPermMasks = (0750u << 16) | 0040u;
                              FileInfoClass refused;
                              refused.iName = XString("secret");
                              refused.iPermissions = XString("-rw-------");
                              refusedResult = self.SetItemPermissions(&refused, &refusedApplied);
                              return ok;
                          }),
              FtpNoErr);
    EXPECT_TRUE(openApplied);
    // Nothing was sent for "fine", yet it counts as applied, because it already has the wanted
    // mode.
    EXPECT_TRUE(fineApplied);
    // A refusal is told through the flag; the command could be sent.
    EXPECT_TRUE(refusedResult);
    EXPECT_FALSE(refusedApplied);
    EXPECT_EQ(Commands(), (QByteArrayList{"SITE CHMOD 755 open", "SITE CHMOD 640 secret"}));
}

TEST_F(FtpClientFolderOpsTest, PermissionsThroughAFolderTreeWalkItsListings) {
    LogIn();
    iServer.On("CWD sub").Reply("250 Directory changed.");
    // The link is listed beside the file to show that the walk passes over it: the server would
    // accept a CHMOD for any name, so a wrong one would show up in Commands().
    Listing("LIST", Lines({"-rwxrwxrwx 1 joe users 1 Jan  5 10:00 inner.txt",
                           "lrwxrwxrwx 1 joe users 1 Jan  5 10:00 link -> /etc"}));
    iServer.OnPrefix("SITE CHMOD ").Reply("200 SITE CHMOD command ok.");
    Client().iPermMasks = (0755u << 16) | 0u;
    auto items = Items({{"sub", kFileFolder, "drwxrwxrwx"}, {"top.txt", 0, "-rwxrwxrwx"}});
    bool all = false;
    ASSERT_EQ(RunOnWorker(iOwner,
                          [&](HookedClient& self) {
                              return self.SetPermissionsRecursive(items.get(), true, 0, &all);
                          }),
              FtpNoErr);
    EXPECT_TRUE(all);
    // A folder's contents come first. The walk then returns to the parent and changes the folder's
    // own mode from there, by its bare name, before it goes on to the next item.
    EXPECT_EQ(Commands(), (QByteArrayList{"CWD sub", "LIST", "SITE CHMOD 755 inner.txt", "CWD /home/joe",
                                          "SITE CHMOD 755 sub", "SITE CHMOD 755 top.txt"}));
}

TEST_F(FtpClientFolderOpsTest, ARecursiveModeWalksTheFolderAndComesBack) {
    LogIn();
    // Scripted although it must not be used: a folder's mode sent by mistake would succeed and
    // appear in Commands(). The same holds for "deeper" below.
    iServer.On("SITE CHMOD 700 tree").Reply("200 SITE CHMOD command ok.");
    iServer.On("CWD tree").Reply("250 Directory changed.");
    // Limited to one use so that the next LIST, sent inside "deeper", gets the empty listing.
    // Without the limit "deeper" would seem to contain itself.
    Listing("LIST",
            Lines({"drwxr-xr-x 2 joe users 4096 Jan  5 10:00 deeper",
                   "-rw-r--r-- 1 joe users 1 Jan  5 10:00 f.txt"}),
            1);
    iServer.On("SITE CHMOD 700 deeper").Reply("200 SITE CHMOD command ok.");
    iServer.On("CWD deeper").Reply("250 Directory changed.");
    Listing("LIST", "", 1);
    iServer.On("CWD /home/joe/tree").Reply("250 Directory changed.");
    iServer.On("SITE CHMOD 700 f.txt").Reply("550 Not yours.");
    // Files only ("YF"): the folders keep their modes, and a refused file does not end the walk.
    // ...but the command reports that not everything was changed.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_CHMOD, CommandParameter::Strings(
                                             {XString("tree"), XString("700"), XString("YF"), XString("")})),
              FtpReplyErr);
    CString message;
    Client().GetErrorMessage(message);
    // The refusal's text is kept although the CWD that leads back to /home/joe succeeds after it.
    EXPECT_EQ(message.Value(), QStringLiteral("Not yours."));
    // Folders are entered by their bare names but left by the full path of the parent, so coming
    // back does not depend on how the server treats "..".
    EXPECT_EQ(Commands(), (QByteArrayList{"CWD tree", "LIST", "CWD deeper", "LIST", "CWD /home/joe/tree",
                                          "SITE CHMOD 700 f.txt", "CWD /home/joe"}));
}

TEST_F(FtpClientFolderOpsTest, OwnerAndGroupAreSentOnlyWhenPlain) {
    LogIn();
    iServer.On("SITE CHOWN bob docs").Reply("200 SITE CHOWN command ok.");
    iServer.On("SITE CHGRP staff docs").Reply("200 SITE CHGRP command ok.");
    // The owner text carries a leading "u" that is not sent: "ubob" gives "bob". A "-" in place of
    // a name leaves that part alone, so "u-" with "staff" sends the group command and nothing
    // else.
    auto chown = [&](const char* owner, const char* group) {
        return iOwner.Run(YNMR_CMD_CHOWN,
                          CommandParameter::Strings({XString("docs"), XString(owner), XString(group)}));
    };
    EXPECT_EQ(chown("ubob", "staff"), FtpNoErr);
    EXPECT_EQ(chown("u-", "staff"), FtpNoErr);
    EXPECT_EQ(chown("ubob", "-"), FtpNoErr);
    // Each pair holds one bad character: a blank, a tab, an escape or a DEL. The literal with the
    // escape is split in two because the "b" of "bob" would otherwise be read as a further hex
    // digit.
    const std::initializer_list<std::pair<const char*, const char*>> refused = {{"ubo b", "-"},
                                                                                {"u-", "st\taff"},
                                                                                {"u\x1b"
                                                                                 "bob",
                                                                                 "-"},
                                                                                {"ubob", "a\x7f"}};
    for (auto [owner, group] : refused) {
        SCOPED_TRACE(owner);
        EXPECT_EQ(chown(owner, group), FtpReplyErr);
    }
    // The four commands come from the first three calls. The pair with a good owner and a bad
    // group sends no CHOWN either, so both texts are checked before the first command goes out.
    EXPECT_EQ(Commands(), (QByteArrayList{"SITE CHOWN bob docs", "SITE CHGRP staff docs",
                                          "SITE CHGRP staff docs", "SITE CHOWN bob docs"}));
}

// ===== Renaming and moving ========================================================================

TEST_F(FtpClientFolderOpsTest, ARenameIsRecordedAndDropsTheCachedListing) {
    LogIn();
    Listing("LIST", Lines({"-rw-r--r-- 1 joe users 1 Jan  5 10:00 old.txt"}));
    iServer.On("RNFR old.txt").Reply("350 Ready for RNTO.");
    iServer.On("RNTO new.txt").Reply("250 Rename successful.");
    Client().SetOfflineCache(std::make_unique<DBOfflineBrowser>(true));
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr);
    // The first entry is the old name and the second the new one. With no further entries there is
    // no listing to compare with, so no question is asked.
    auto items = Items({{"old.txt"}, {"new.txt"}});
    ASSERT_EQ(iOwner.Run(YNMR_CMD_RENAME, CommandParameter::Items(items.get())), FtpNoErr);
    EXPECT_TRUE(Client().CachedListingFile(XString("/home/joe")).IsEmpty());
    const auto events = iHistory.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].code, YNMR_CMD_RENAME);
    // One record covers both commands. It joins the two full paths, and its status is the reply to
    // RNTO, not the 350 that RNFR got.
    EXPECT_EQ(events[1].item, QStringLiteral("/home/joe/old.txt --> /home/joe/new.txt"));
    EXPECT_EQ(events[1].status, 250);
    EXPECT_LE(events[1].start, events[1].end);
}

TEST_F(FtpClientFolderOpsTest, RenamingOntoAListedNameAsksAndDecliningEndsWithoutAMessage) {
    LogIn();
    iServer.On("RNFR old.txt").Reply("350 Ready for RNTO.");
    iServer.On("RNTO taken.txt").Reply("250 Rename successful.");
    // Old name, new name, then the folder's listing.
    auto items = Items({{"old.txt"}, {"taken.txt"}, {"other"}, {"taken.txt"}});
    // No answer has been set yet, so the question does not get a yes and its own code comes back
    // as the outcome.
    EXPECT_EQ(iOwner.Run(YNMR_CMD_RENAME, CommandParameter::Items(items.get())), FtpFileExistErr);
    ASSERT_EQ(iOwner.Questions().size(), 1u);
    EXPECT_EQ(iOwner.Questions()[0].code, FtpFileExistErr);
    EXPECT_EQ(iOwner.Questions()[0].buttons, kAnswerYes | kAnswerStop);
    EXPECT_EQ(iOwner.Questions()[0].text, QByteArray("taken.txt"));
    // The question comes before RNFR, so declining leaves no half-finished rename on the server.
    EXPECT_TRUE(Commands().isEmpty());

    iOwner.SetAnswer(clienttest::AnswerAll(kAnswerYes));
    EXPECT_EQ(iOwner.Run(YNMR_CMD_RENAME, CommandParameter::Items(items.get())), FtpNoErr);
    // The declined run sent nothing, so these two lines are all from the second run.
    EXPECT_EQ(Commands(), (QByteArrayList{"RNFR old.txt", "RNTO taken.txt"}));
}

TEST_F(FtpClientFolderOpsTest, ARefusedRnfrSendsNoRnto) {
    LogIn();
    iServer.On("RNFR gone").Reply("550 RNFR command failed.");
    auto items = Items({{"gone"}, {"new"}});
    EXPECT_EQ(iOwner.Run(YNMR_CMD_RENAME, CommandParameter::Items(items.get())), FtpReplyErr);
    // RNTO makes sense only after a 350; a refused RNFR ends the rename at once.
    EXPECT_EQ(Commands(), (QByteArrayList{"RNFR gone"}));
}

TEST_F(FtpClientFolderOpsTest, MovingPutsItemsIntoTheDestinationFolder) {
    LogIn();
    iServer.OnPrefix("RNFR ").Reply("350 Ready for RNTO.");
    iServer.On("RNTO /home/joe/docs/a.txt").Reply("250 Rename successful.");
    iServer.On("RNTO /home/joe/docs/b.txt").Reply("250 Rename successful.");
    iServer.On("RNTO c.txt").Reply("250 Rename successful.");
    // The first entry is the destination folder; those after it are the items to move, each with
    // its own RNFR and RNTO.
    auto items = Items({{"/home/joe/docs"}, {"a.txt"}, {"b.txt"}});
    ASSERT_EQ(iOwner.Run(YNMR_CMD_MOVE, CommandParameter::Items(items.get())), FtpNoErr);
    // The other way: from the destination into the current folder.
    auto back = Items({{"/home/joe/docs", kMoveReverse}, {"c.txt"}});
    ASSERT_EQ(iOwner.Run(YNMR_CMD_MOVE, CommandParameter::Items(back.get())), FtpNoErr);
    EXPECT_EQ(Commands(),
              (QByteArrayList{"RNFR a.txt", "RNTO /home/joe/docs/a.txt", "RNFR b.txt",
                              "RNTO /home/joe/docs/b.txt", "RNFR /home/joe/docs/c.txt", "RNTO c.txt"}));
}

TEST_F(FtpClientFolderOpsTest, MovingOneItemWhereNoSuchFolderIsRenamesItToTheDestination) {
    LogIn();
    iServer.OnPrefix("RNFR ").Reply("350 Ready for RNTO.");
    // The destination is tried as a folder first, giving renamed.txt/a.txt. Once that is refused,
    // the destination itself is taken as the new name.
    iServer.On("RNTO renamed.txt/a.txt").Reply("550 Rename failed.");
    iServer.On("RNTO renamed.txt").Reply("250 Rename successful.");
    iServer.On("RNTO nowhere/x.txt").Reply("550 Rename failed.");
    iServer.On("RNTO nowhere/y.txt").Reply("550 Rename failed.");
    auto one = Items({{"renamed.txt"}, {"a.txt"}});
    EXPECT_EQ(iOwner.Run(YNMR_CMD_MOVE, CommandParameter::Items(one.get())), FtpNoErr);
    // With several items a failure is a failure.
    auto two = Items({{"nowhere"}, {"x.txt"}, {"y.txt"}});
    EXPECT_EQ(iOwner.Run(YNMR_CMD_MOVE, CommandParameter::Items(two.get())), FtpReplyErr);
    // The fall-back sends RNFR again, because the refused RNTO ended the first pair. The second
    // move stops at x.txt: neither a fall-back nor y.txt is tried.
    EXPECT_EQ(Commands(), (QByteArrayList{"RNFR a.txt", "RNTO renamed.txt/a.txt", "RNFR a.txt",
                                          "RNTO renamed.txt", "RNFR x.txt", "RNTO nowhere/x.txt"}));
}

// ===== Deleting ===================================================================================

TEST_F(FtpClientFolderOpsTest, DeletingAFolderEmptiesItFirstAndRecordsOnlyTheTopItems) {
    LogIn();
    iServer.On("DELE a.txt").Reply("250 Delete operation successful.");
    iServer.On("CWD /home/joe/sub").Reply("250 Directory changed.");
    Listing("LIST", Lines({"-rw-r--r-- 1 joe users 1 Jan  5 10:00 inner.txt",
                           "lrwxrwxrwx 1 joe users 1 Jan  5 10:00 away -> /elsewhere"}));
    iServer.On("DELE inner.txt").Reply("250 Delete operation successful.");
    iServer.On("DELE away").Reply("250 Delete operation successful.");
    iServer.On("RMD sub").Reply("250 Remove directory operation successful.");
    ASSERT_EQ(Delete({{"a.txt"}, {"sub", kFileFolder}}), FtpNoErr);
    // The folder is entered by its full path, and RMD with the bare name is sent only after the
    // return to the parent. The listed link gets a DELE of its own and is not followed.
    EXPECT_EQ(Commands(), (QByteArrayList{"DELE a.txt", "CWD /home/joe/sub", "LIST", "DELE inner.txt",
                                          "DELE away", "CWD /home/joe", "RMD sub"}));
    // The deleted contents of "sub" leave no records; the folder's own record stands for them.
    EXPECT_EQ(iHistory.CodesAndItems(),
              (std::vector<std::pair<int, QString>>{{YNMR_CMD_LOGIN, QStringLiteral("-")},
                                                    {YNMR_CMD_DELETE, QStringLiteral("/home/joe/a.txt")},
                                                    {YNMR_CMD_DELETE, QStringLiteral("/home/joe/sub")}}));
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/home/joe");
}

TEST_F(FtpClientFolderOpsTest, AFolderRefusedForHiddenItemsIsTriedAgainWithLaListings) {
    LogIn();
    iServer.On("CWD /home/joe/sub").Reply("250 Directory changed.");
    Listing("LIST", "");
    // The listing holds "." and "..", which the walk has to skip: entering them would lead back
    // into this folder or up into its parent.
    Listing("LIST -la", Lines({"drwxr-xr-x 2 joe users 4096 Jan  5 10:00 .",
                               "drwxr-xr-x 9 joe users 4096 Jan  5 10:00 ..",
                               "-rw-r--r-- 1 joe users 1 Jan  5 10:00 .hidden"}));
    iServer.On("DELE .hidden").Reply("250 Delete operation successful.");
    // The first RMD fails as it would for a folder that is not empty. The second rule answers once
    // .hidden is gone.
    iServer.On("RMD sub").Times(1).Reply("550 Remove directory operation failed.");
    iServer.On("RMD sub").Reply("250 Remove directory operation successful.");
    ASSERT_EQ(Delete({{"sub", kFileFolder}}), FtpNoErr);
    // The whole folder is walked a second time, not just listed again. This happens although
    // iListLaAllowed is false.
    EXPECT_EQ(Commands(),
              (QByteArrayList{"CWD /home/joe/sub", "LIST", "CWD /home/joe", "RMD sub", "CWD /home/joe/sub",
                              "LIST -la", "DELE .hidden", "CWD /home/joe", "RMD sub"}));
    EXPECT_TRUE(
        iOwner.TranscriptHas(kStyleNotice, "Couldn't remove directory. Trying again with LIST -la command."));
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleNotice,
                                     "LIST -la command did help. Will use it for every directory listing."));
    // Stays set after the delete, so later walks start with "-la" and are spared the failed first
    // round.
    EXPECT_TRUE(Client().iWalkListLong);
    // The first refusal is dealt with by the retry, so the user is not asked about it.
    EXPECT_TRUE(iOwner.Questions().empty());
}

TEST_F(FtpClientFolderOpsTest, NothingIsDeletedInAFolderThatIsNotTheOneAskedFor) {
    LogIn();
    // A 200 is not the usual 250 for a change of folder, and its text names no folder, so the
    // client checks with PWD. With a plain 250, as in the tests above, no PWD is sent.
    iServer.On("CWD /home/joe/sub").Reply("200 Somewhere, perhaps.");
    iServer.On("PWD").Reply("257 \"/srv/other\" is current.");
    // Gives a walk in the wrong folder something to delete, so that a missing check would show as
    // a DELE.
    Listing("LIST", Lines({"-rw-r--r-- 1 joe users 1 Jan  5 10:00 precious.txt"}));
    iServer.On("CWD /home/joe").Reply("250 Directory changed.");
    EXPECT_EQ(Delete({{"sub", kFileFolder}}), FtpReplyErr);
    for (const QByteArray& line : Commands()) {
        EXPECT_FALSE(line.startsWith("DELE")) << line.constData();
        EXPECT_FALSE(line.startsWith("RMD")) << line.constData();
    }
    CString message;
    Client().GetErrorMessage(message);
    EXPECT_TRUE(message.Value().contains(QStringLiteral("another folder"))) << message.Value().toStdString();
}

TEST_F(FtpClientFolderOpsTest, RefusedDeletionsAreAskedAboutOneByOne) {
    LogIn();
    iServer.On("DELE locked1").Reply("550 Permission denied.");
    iServer.On("DELE locked2").Reply("550 Permission denied.");
    // Another code than 550, so the "yes to all" given for 550 does not cover it and the user is
    // asked again.
    iServer.On("DELE locked3").Reply("553 Not allowed.");
    iServer.On("DELE free").Reply("250 Delete operation successful.");
    std::vector<int> answers = {kAnswerYes, kAnswerYesAll, kAnswerStop};
    size_t next = 0;
    iOwner.SetAnswer([&](const Question&) {
        return RecordingReceiver::Reply{next < answers.size() ? answers[next++] : kAnswerStop, {}};
    });
    // Yes: the next item; yes to all: 550 is not asked about again; stop: the command fails.
    EXPECT_EQ(Delete({{"locked1"}, {"locked2"}, {"locked1"}, {"free"}, {"locked3"}, {"free"}}), FtpReplyErr);
    // Six items, three questions: locked1 and locked2 are asked about, the second locked1 is
    // covered by "yes to all", "free" succeeds, and locked3 is asked about because of its 553.
    ASSERT_EQ(iOwner.Questions().size(), 3u);
    for (const Question& question : iOwner.Questions()) {
        EXPECT_EQ(question.code, FtpReplyErr);
        EXPECT_EQ(question.buttons, kAnswerYes | kAnswerStop | kAnswerYesAll);
    }
    EXPECT_EQ(iOwner.Questions()[0].text, QByteArray("Permission denied."));
    EXPECT_EQ(iOwner.Questions()[2].text, QByteArray("Not allowed."));
    // The last "free" is missing: stop ends the walk before it.
    EXPECT_EQ(Commands(),
              (QByteArrayList{"DELE locked1", "DELE locked2", "DELE locked1", "DELE free", "DELE locked3"}));
    // The answers for all are kept in a global store, so a "yes to all" left there would silence
    // questions in later tests.
    CUserAnswers::Global().ClearAll();
}

TEST_F(FtpClientFolderOpsTest, AQueuedDeleteEntersTheItemsFolderAndReportsWhatWentAway) {
    LogIn();
    iServer.On("CWD /data").Reply("250 Directory changed.");
    iServer.On("DELE x.bin").Reply("250 Delete operation successful.");
    iServer.On("DELE y.bin").Reply("550 Permission denied.");
    iOwner.SetAnswer(clienttest::AnswerAll(kAnswerYes));
    // The first item brings its own folder in iPath, marked by kFileOwnFolderPath. The second has
    // none and is deleted in the folder already entered. The outcome is FtpNoErr because the
    // refusal was answered with yes.
    ASSERT_EQ(Delete({{"x.bin", kFileOwnFolderPath, nullptr, "/data"}, {"y.bin"}}), FtpNoErr);
    const auto& questions = iOwner.Questions();
    ASSERT_EQ(questions.size(), 2u);
    // Question 0 is the refusal of y.bin. This one comes at the end and lists what was really
    // deleted, so y.bin is not in it.
    EXPECT_EQ(questions[1].code, FtpDeletedItems);
    EXPECT_EQ(questions[1].items, (QByteArrayList{"x.bin"}));
    EXPECT_EQ(Commands(), (QByteArrayList{"CWD /data", "DELE x.bin", "DELE y.bin", "CWD /home/joe"}));
    CUserAnswers::Global().ClearAll();
}

// After CDUP the client no longer knows its folder: a delete learns it afresh and comes back
// there, never into the subfolder it was in before, so the next relative command lands where
// the user is.
TEST_F(FtpClientFolderOpsTest, ADeleteAfterFolderUpStaysInTheFolderItFound) {
    LogIn();
    iServer.On("CWD sub").Reply("250 Directory changed.");
    iServer.On("CDUP").Reply("250 Directory changed.");
    // Answers the PWD that the delete sends because the path is unknown after CDUP; the log-in's
    // own rule is used up by then.
    iServer.On("PWD").Reply("257 \"/home/joe\" is current.");
    iServer.On("DELE a.txt").Reply("250 Delete operation successful.");
    iServer.On("MKD new").Reply("257 \"/home/joe/new\" created.");
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("sub"))), FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CDUP), FtpNoErr);
    ASSERT_EQ(Delete({{"a.txt"}}), FtpNoErr);
    ASSERT_EQ(iOwner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString("new"))), FtpNoErr);
    // No CWD follows DELE a.txt, since the client is still in the folder it found, and so the new
    // folder is made in /home/joe.
    EXPECT_EQ(Commands(), (QByteArrayList{"CWD sub", "CDUP", "PWD", "DELE a.txt", "MKD new"}));
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/home/joe");
}

TEST_F(FtpClientFolderOpsTest, ALinkToAFolderIsRemovedAsALinkNeverEntered) {
    LogIn();
    iServer.On("DELE shortcut").Reply("250 Delete operation successful.");
    // Both flags are set, as for a link that points to a folder. The link flag wins: DELE instead
    // of CWD, LIST and RMD, which would empty the folder it points to.
    ASSERT_EQ(Delete({{"shortcut", kFileFolder | kFileLink}}), FtpNoErr);
    EXPECT_EQ(Commands(), (QByteArrayList{"DELE shortcut"}));
}

TEST_F(FtpClientFolderOpsTest, ATreeWithoutEndEndsTheWalkAtABoundedDepth) {
    LogIn();
    // Each change of folder is confirmed and each folder lists another "again", so only the
    // client's own limit on depth can end the walk.
    iServer.OnPrefix("CWD ").Reply("250 Directory changed.");
    Listing("LIST", Lines({"drwxr-xr-x 2 joe users 4096 Jan  5 10:00 again"}));
    EXPECT_EQ(Delete({{"again", kFileFolder}}), FtpReplyErr);
    CString message;
    Client().GetErrorMessage(message);
    EXPECT_TRUE(message.Value().contains(QStringLiteral("too deep"))) << message.Value().toStdString();
    // A folder is removed only after its contents, and the walk fails on the way down, so it ends
    // with nothing deleted at any level.
    for (const QByteArray& line : Commands())
        EXPECT_FALSE(line.startsWith("RMD") || line.startsWith("DELE")) << line.constData();
}

} // namespace
