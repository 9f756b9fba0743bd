// Folders and listings against vsftpd and pure-ftpd on loopback: the home folder and a folder
// of 10,000 entries, read once from the server and once from the offline cache; then new
// folders, renames, moves, SITE CHMOD and deletes of folders with their contents, each seen on
// disk, each dropping the cached listing of its folder and each recorded in the history.
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/records/HistoryLog.h"
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/PureFtpdServer.h"
#include "tests/support/VsftpdServer.h"

#include <QDir>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <vector>

using clienttest::ClientOwner;

namespace {

// Drives the FTP client through sessions with two real server programs and compares what the
// client reports with what lies on disk. A PeerCase supplies a factory, from which the fixture
// makes a new server for each test; the test puts files into its home folder, starts it and only
// then connects and logs in. Commands go through iOwner, which hands back their result code.
// Names() and Cached() read the outcome from the client, OnDisk() leads to the same item on disk,
// and HistoryRecorder collects the reported events.
constexpr int kManyEntries = 10000;

struct PeerCase {
    const char* name;
    std::function<std::unique_ptr<testpeers::ServerHarness>()> make;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PeerCase. Failures then show the server's name instead of the bytes of the struct.
void PrintTo(const PeerCase& c, std::ostream* out) {
    *out << c.name;
}

std::unique_ptr<testpeers::ServerHarness> MakeVsftpd() {
    return std::make_unique<testpeers::VsftpdServer>();
}

std::unique_ptr<testpeers::ServerHarness> MakePureFtpd() {
    auto server = std::make_unique<testpeers::PureFtpdServer>();
    // Its listings stop at 10,000 entries by default.
    server->AddArguments({QStringLiteral("-L"), QStringLiteral("100000:5")});
    return server;
}

// The sink holds a pointer to this object, so the destructor has to take it away: the fixture's
// client outlives a recorder declared in a test body and could still report events.
class HistoryRecorder {
public:
    HistoryRecorder() {
        SetHistoryLogSink([this](const HistoryEvent& event) {
            // Events may be reported on another thread than the one that calls Take(), so both
            // lock iEvents.
            std::lock_guard guard(iLock);
            iEvents.push_back(event);
        });
    }
    ~HistoryRecorder() { SetHistoryLogSink({}); }
    // The events so far, without those of the test's own changes of folder.
    std::vector<HistoryEvent> Take() {
        std::lock_guard guard(iLock);
        std::vector<HistoryEvent> changes;
        for (HistoryEvent& event : iEvents)
            if (event.code != YNMR_CMD_CWD) changes.push_back(std::move(event));
        // Drops the moved-from events and the skipped folder changes alike, so the next call
        // returns only what came after this one.
        iEvents.clear();
        return changes;
    }

private:
    std::mutex iLock;
    std::vector<HistoryEvent> iEvents;
};

class FtpClientPeerFoldersTest : public ::testing::TestWithParam<PeerCase> {
protected:
    // Only makes the server. Starting it is left to the test, which first has to put its files in
    // place.
    void SetUp() override { iServer = GetParam().make(); }

    // Returns void because the ASSERT macros leave the function with a plain return.
    void ConnectAndLogIn() {
        const QByteArray address = "127.0.0.1:" + QByteArray::number(iServer->Port());
        ASSERT_EQ(iOwner.Run(YNMR_CMD_CONNECT,
                             CommandParameter::Strings({XString(address.constData()), XString("")})),
                  FtpNoErr)
            << Message();
        ASSERT_EQ(iOwner.Run(YNMR_CMD_LOGIN, clienttest::PeerCredentials(*iServer)), FtpNoErr) << Message();
        Client().SetOfflineCache(std::make_unique<DBOfflineBrowser>(true));
        ASSERT_NE(Client().OfflineCache(), nullptr);
    }
    std::string Message() {
        CString message;
        Client().GetErrorMessage(message);
        return message.Value().toStdString();
    }
    int Cwd(const char* path) { return iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString(path))); }
    // An empty option asks for the ordinary listing, "O" for the one from the offline cache.
    int List(const char* option = "") {
        return iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(option)));
    }
    // GetNext advances the index itself, which is why the loop has no step of its own. As a set,
    // the result is sorted and hides repeated names, so a count of the listing has to be checked
    // beside it.
    std::set<QByteArray> Names() {
        std::set<QByteArray> names;
        FileInfoClass* entry = nullptr;
        for (int index = 0; Client().iListing.GetNext(entry, index);)
            names.insert(QByteArray(entry->iName.CStr()));
        return names;
    }
    // Lists the folder so that its listing is in the cache.
    void ListAndCache(const char* folder) {
        // The client stays in this folder afterwards. With several calls in a row the last one
        // decides where the relative names of the next command are looked up.
        ASSERT_EQ(Cwd(folder), FtpNoErr) << Message();
        ASSERT_EQ(List(), FtpNoErr) << Message();
        ASSERT_TRUE(Cached(folder)) << folder << " was not cached";
    }
    bool Cached(const char* folder) { return !Client().CachedListingFile(XString(folder)).IsEmpty(); }
    QString OnDisk(const char* path) { return iServer->HomeDir() + QLatin1Char('/') + QLatin1String(path); }
    CFtpClient& Client() { return iOwner.Client(); }

    std::unique_ptr<testpeers::ServerHarness> iServer;
    ClientOwner iOwner;
};

TEST_P(FtpClientPeerFoldersTest, ListsTheHomeFolderAndAFolderOfTenThousandEntries) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("docs/a.txt"), "alpha"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("old.txt"), QByteArray(1234, 'o')));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral(".dot"), "x"));
    ASSERT_TRUE(iServer->MakeEmptyFiles(QStringLiteral("big"), kManyEntries, QStringLiteral("f")));
    MORLU_START_PEER_OR_SKIP(*iServer);
    ConnectAndLogIn();

    ASSERT_EQ(List(), FtpNoErr) << Message();
    // The whole set is compared, so an entry for "." or ".." would fail here too.
    EXPECT_EQ(Names(), (std::set<QByteArray>{".dot", "big", "docs", "old.txt"}));
    EXPECT_TRUE(Client().iListing.FindByName("docs")->IsFolder());
    EXPECT_EQ(Client().iListing.FindByName("old.txt")->iSize, 1234u);
    EXPECT_TRUE(Client().iListing.FindByName(".dot")->iAttributes & kFileHidden);
    EXPECT_EQ(Client().iPathType, kPathUnix);

    ASSERT_EQ(Cwd("big"), FtpNoErr) << Message();
    ASSERT_EQ(List(), FtpNoErr) << Message();
    ASSERT_EQ(Client().iListing.GetCount(), kManyEntries);
    const std::set<QByteArray> names = Names();
    // As many different names as entries: no entry is missing and none came twice. The names run
    // from f000000 to f009999.
    EXPECT_EQ(names.size(), static_cast<size_t>(kManyEntries));
    EXPECT_TRUE(names.count("f000000") && names.count("f009999"));

    // The same folder offline, from the copy the listing left in the cache.
    CFileInfoList fromServer(Client().iListing);
    // This fills iListing anew, so the server's version had to be copied before it.
    ASSERT_EQ(List("O"), FtpNoErr) << Message();
    ASSERT_EQ(Client().iListing.GetCount(), kManyEntries);
    FileInfoClass* a = nullptr;
    FileInfoClass* b = nullptr;
    int i = 0, j = 0;
    // Walks both lists in step. Their counts were found equal above, so neither ends early, and
    // the comparison also proves that the cache keeps the order.
    while (fromServer.GetNext(a, i) && Client().iListing.GetNext(b, j)) {
        ASSERT_STREQ(a->iName.CStr(), b->iName.CStr());
        ASSERT_EQ(a->iTime.Seconds(), b->iTime.Seconds());
        ASSERT_EQ(a->iSize, b->iSize);
    }
}

TEST_P(FtpClientPeerFoldersTest, ChangesAreMadeDropTheirFoldersListingsAndAreRecorded) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("docs/a.txt"), "alpha"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("old.txt"), "old"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("mode.txt"), "mode"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("tree/sub/deep.txt"), "deep"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("tree/.hidden"), "hidden"));
    MORLU_START_PEER_OR_SKIP(*iServer);
    HistoryRecorder history;
    ConnectAndLogIn();
    // The full paths expected in the history, such as /made, rest on this home folder.
    ASSERT_STREQ(Client().iHomePath.CStr(), "/");
    // Throws away whatever the connect and log-in recorded, so that the counts below start at
    // zero.
    history.Take();

    // New folder.
    ListAndCache("/");
    ASSERT_EQ(iOwner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString("made"))), FtpNoErr) << Message();
    EXPECT_TRUE(QFileInfo(OnDisk("made")).isDir());
    EXPECT_FALSE(Cached("/"));
    auto events = history.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, YNMR_CMD_MKD);
    EXPECT_EQ(events[0].item, QStringLiteral("/made"));
    // 257 is the FTP reply for a created folder; the rename below ends with 250, a completed file
    // action.
    EXPECT_EQ(events[0].status, 257);

    // Rename.
    ListAndCache("/");
    // The list holds pairs, the old name followed by the new one. The test keeps ownership and
    // passes a bare pointer, so the list has to live until Run returns.
    auto names = std::make_unique<CFileInfoList>();
    for (const char* name : {"old.txt", "new.txt"}) {
        auto entry = std::make_unique<FileInfoClass>();
        entry->iName = XString(name);
        names->Add(std::move(entry));
    }
    ASSERT_EQ(iOwner.Run(YNMR_CMD_RENAME, CommandParameter::Items(names.get())), FtpNoErr) << Message();
    EXPECT_TRUE(QFileInfo::exists(OnDisk("new.txt")));
    EXPECT_FALSE(QFileInfo::exists(OnDisk("old.txt")));
    EXPECT_FALSE(Cached("/"));
    events = history.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, YNMR_CMD_RENAME);
    EXPECT_EQ(events[0].item, QStringLiteral("/old.txt --> /new.txt"));
    EXPECT_EQ(events[0].status, 250);

    // Move into another folder: both folders' listings go.
    ListAndCache("/docs");
    ListAndCache("/");
    // Here the first entry is the target folder and the rest are the items to move.
    auto move = std::make_unique<CFileInfoList>();
    for (const char* name : {"/docs", "new.txt"}) {
        auto entry = std::make_unique<FileInfoClass>();
        entry->iName = XString(name);
        move->Add(std::move(entry));
    }
    ASSERT_EQ(iOwner.Run(YNMR_CMD_MOVE, CommandParameter::Items(move.get())), FtpNoErr) << Message();
    EXPECT_TRUE(QFileInfo::exists(OnDisk("docs/new.txt")));
    EXPECT_FALSE(Cached("/"));
    EXPECT_FALSE(Cached("/docs"));
    events = history.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].item, QStringLiteral("/new.txt --> /docs/new.txt"));

    // Permissions.
    ListAndCache("/");
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CHMOD, CommandParameter::Strings({XString("mode.txt"), XString("600"),
                                                                    XString(""), XString("")})),
              FtpNoErr)
        << Message();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(OnDisk("mode.txt")).constData(), &st), 0);
    // The mask removes the file type: a regular file's 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(Client().iChmodSupported);
    EXPECT_FALSE(Cached("/"));
    ASSERT_EQ(List(), FtpNoErr);
    EXPECT_STREQ(Client().iListing.FindByName("mode.txt")->iPermissions.CStr(), "-rw-------");

    // Delete folders with their contents (a hidden file among them) and a file.
    ListAndCache("/tree");
    ListAndCache("/");
    // The permission change was not read from the history, so its events go before the delete is
    // counted.
    history.Take();
    auto doomed = std::make_unique<CFileInfoList>();
    // These entries do not come from a listing, so the folder attribute has to be set by hand.
    const std::initializer_list<std::pair<const char*, uint32_t>> chosen = {
        {"made", kFileFolder}, {"tree", kFileFolder}, {"mode.txt", 0u}};
    for (const auto& [name, attributes] : chosen) {
        auto entry = std::make_unique<FileInfoClass>();
        entry->iName = XString(name);
        entry->iAttributes = attributes;
        doomed->Add(std::move(entry));
    }
    ASSERT_EQ(iOwner.Run(YNMR_CMD_DELETE, CommandParameter::Items(doomed.get())), FtpNoErr) << Message();
    EXPECT_FALSE(QFileInfo::exists(OnDisk("made")));
    EXPECT_FALSE(QFileInfo::exists(OnDisk("tree")));
    EXPECT_FALSE(QFileInfo::exists(OnDisk("mode.txt")));
    EXPECT_FALSE(Cached("/"));
    // The listing of a deleted folder goes as well, not only that of the folder it was in.
    EXPECT_FALSE(Cached("/tree"));
    events = history.Take();
    std::vector<std::pair<int, QString>> recorded;
    for (const HistoryEvent& event : events)
        recorded.emplace_back(event.code, event.item);
    // Only the items the user chose; the folders' contents go without records of their own.
    EXPECT_EQ(recorded,
              (std::vector<std::pair<int, QString>>{{YNMR_CMD_DELETE, QStringLiteral("/made")},
                                                    {YNMR_CMD_DELETE, QStringLiteral("/tree")},
                                                    {YNMR_CMD_DELETE, QStringLiteral("/mode.txt")}}));
    EXPECT_STREQ(Client().iCurrentPath.CStr(), "/");
    ASSERT_EQ(List(), FtpNoErr);
    // old.txt became new.txt and moved into docs, and the rest was deleted, so docs alone is left
    // in the home folder.
    EXPECT_EQ(Names(), (std::set<QByteArray>{"docs"}));
}

// The last argument turns the case name into the end of the test name, as in ".../Vsftpd".
// GoogleTest wants these names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, FtpClientPeerFoldersTest,
                         ::testing::Values(PeerCase{"Vsftpd", MakeVsftpd},
                                           PeerCase{"PureFtpd", MakePureFtpd}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
