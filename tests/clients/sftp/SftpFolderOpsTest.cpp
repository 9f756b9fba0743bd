// Folders and items over SFTP against sshd and rclone: listings (from the server and from the
// offline cache), changing folders (never into a file or into nothing), new folders, renames,
// moves and delete walks seen on disk and in the history; permissions, owner and group, and
// sizes against sshd.
#include "clients/sftp/SshKnownHosts.h"
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/PrefsAccessors.h"
#include "engine/records/HistoryLog.h"
#include "tests/clients/sftp/SftpTestSupport.h"
#include "tests/ftp/DownloadTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using sftptest::RcloneSftpServer;
using sftptest::SftpOwner;

namespace {

// One server to run the tests against. The flag chooses the server class in SetUp, and the name
// becomes the last part of the test's name.
struct PeerCase {
    const char* name;
    bool rclone;
};

// GoogleTest finds this by overload and prints the name instead of the struct's raw bytes.
void PrintTo(const PeerCase& c, std::ostream* out) {
    *out << c.name;
}

// Collects history events for as long as it lives. The sink is global and captures this object, so
// the destructor has to take it out again, and two recorders at once would displace each other.
class HistoryRecorder {
public:
    HistoryRecorder() {
        SetHistoryLogSink([this](const HistoryEvent& event) {
            std::lock_guard guard(iLock);
            // Folder changes and log-ins are left out, so the tests can compare against just the
            // changes they made.
            if (event.code != YNMR_CMD_CWD && event.code != YNMR_CMD_LOGIN) iEvents.push_back(event);
        });
    }
    ~HistoryRecorder() { SetHistoryLogSink({}); }
    // Hands over the events and empties the list, so each call shows what was recorded since the
    // last one. Tests also call it simply to throw away what a preparing step left behind.
    std::vector<std::pair<int, QString>> Take() {
        std::lock_guard guard(iLock);
        std::vector<std::pair<int, QString>> taken;
        for (const HistoryEvent& event : iEvents)
            taken.emplace_back(event.code, event.item);
        iEvents.clear();
        return taken;
    }

private:
    std::mutex iLock;
    std::vector<HistoryEvent> iEvents;
};

// Builds the item list of a command in the order given, which matters for renames and moves. The
// commands get a raw pointer, so the caller keeps the returned list until Run is back.
std::unique_ptr<CFileInfoList> Entries(std::initializer_list<std::pair<const char*, uint32_t>> entries) {
    auto list = std::make_unique<CFileInfoList>();
    for (const auto& [name, attributes] : entries) {
        auto entry = std::make_unique<FileInfoClass>();
        entry->iName = XString(name);
        entry->iAttributes = attributes;
        list->Add(std::move(entry));
    }
    return list;
}

// Logs one client in to one server for each test. Starting is separate from SetUp so that a test
// can first fill the server's folder. Paths come in two forms: Remote gives the one the client
// uses and OnDisk the same item on the local disk, which lets a test check a command's effect
// without asking the client.
class SftpFolderTest : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override {
        // Forgetting known hosts makes the client ask about the host key in each test, which the
        // count of questions further down relies on.
        QFile::remove(SshKnownHosts::FilePath());
        if (GetParam().rclone)
            iServer = std::make_unique<RcloneSftpServer>();
        else
            iServer = std::make_unique<testpeers::SshdServer>();
    }

    // A skip or a failed assertion in here leaves only this function. Callers therefore wrap it in
    // ASSERT_NO_FATAL_FAILURE and look at IsSkipped() before going on.
    void Start() {
        const QString missing = iServer->MissingRequirement();
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(iServer->Start()) << iServer->Error().toStdString();
        iOwner.SetDataReader(downloadtest::ReadDownloadQuestion);
        iOwner.AcceptHostKeys([](const clienttest::Question& question) {
            // Size and overwrite questions are agreed to, and others that get here are answered
            // with stop. That is what ends the delete of a missing file.
            const bool go = question.code == FtpSetSize || question.code == FtpOverwriteCheck;
            return testutil::RecordingReceiver::Reply{go ? kAnswerYes : kAnswerStop, {}};
        });
        ASSERT_EQ(iOwner.Connect(iServer->Port()), FtpNoErr) << iOwner.TranscriptText().toStdString();
        const bool rclone = GetParam().rclone;
        // The cast holds because SetUp makes an RcloneSftpServer whenever this flag is set.
        const QString user = rclone ? static_cast<RcloneSftpServer&>(*iServer).SftpUser() : iServer->User();
        const QString password =
            rclone ? static_cast<RcloneSftpServer&>(*iServer).SftpPassword() : iServer->Password();
        ASSERT_EQ(iOwner.Login(user, password), FtpNoErr) << iOwner.TranscriptText().toStdString();
        // The cache must be in place before the first listing, or Cached() and List("O") would
        // have nothing to find.
        Client().SetOfflineCache(std::make_unique<DBOfflineBrowser>(true));
        ASSERT_NE(Client().OfflineCache(), nullptr);
        // sshd serves the whole file system, rclone its folder as "/".
        iRoot = rclone ? QByteArray() : iServer->HomeDir().toUtf8();
    }

    // With iRoot empty, "docs" becomes "/docs"; for sshd it becomes the home folder's full path
    // followed by "/docs".
    QByteArray Remote(const char* path) const { return iRoot + '/' + path; }
    QString OnDisk(const char* path) const {
        return iServer->HomeDir() + QLatin1Char('/') + QLatin1String(path);
    }
    std::string Why() { return iOwner.TranscriptText().toStdString() + Client().iReply.GetText(); }

    int Cwd(const QByteArray& path) {
        return iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString(path.constData())));
    }
    // The option "O" asks for the cached listing; the tests confirm it by seeing that no further
    // LIST appears in the transcript.
    int List(const char* option = "") {
        return iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(option)));
    }
    // A set compares without regard to the order in which a server lists. It would also hide a
    // name listed twice, so the large folder is checked by count instead.
    std::set<QByteArray> Names() {
        std::set<QByteArray> names;
        FileInfoClass* entry = nullptr;
        for (int index = 0; Client().iListing.GetNext(entry, index);)
            names.insert(QByteArray(entry->iName.CStr()));
        return names;
    }
    bool Cached(const QByteArray& folder) {
        return !Client().CachedListingFile(XString(folder.constData())).IsEmpty();
    }
    // Leaves the client in the folder with its listing cached, the state needed before a test can
    // show that a change drops it. The check uses iCurrentPath, the client's own form of the path,
    // not the argument.
    void ListAndCache(const QByteArray& folder) {
        ASSERT_EQ(Cwd(folder), FtpNoErr) << Why();
        ASSERT_EQ(List(), FtpNoErr) << Why();
        ASSERT_TRUE(Cached(Client().iCurrentPath.CStr())) << folder.toStdString();
    }
    SCFtpClient& Client() { return iOwner.Sftp(); }

    std::unique_ptr<testpeers::ServerHarness> iServer;
    SftpOwner iOwner;
    QByteArray iRoot;
};

TEST_P(SftpFolderTest, ListsFromTheServerAndFromTheCacheAndNeverChangesIntoAFile) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("docs/a.txt"), "alpha"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("old.txt"), QByteArray(1234, 'o')));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral(".dot"), "x"));
    ASSERT_TRUE(iServer->MakeEmptyFiles(QStringLiteral("many"), 500, QStringLiteral("f")));
    ASSERT_NO_FATAL_FAILURE(Start());
    if (IsSkipped()) return;

    ASSERT_EQ(Cwd(Remote("")), FtpNoErr) << Why();
    // Taken from the client, not from Remote(""), which ends in a slash; the later comparisons
    // need the form that the client keeps.
    const QByteArray home = Client().iCurrentPath.CStr();
    ASSERT_EQ(List(), FtpNoErr) << Why();
    // The dot file has to appear: hidden files are not filtered out.
    EXPECT_EQ(Names(), (std::set<QByteArray>{".dot", "docs", "many", "old.txt"}));
    EXPECT_TRUE(Client().iListing.FindByName("docs")->IsFolder());
    EXPECT_EQ(Client().iListing.FindByName("old.txt")->iSize, 1234u);
    EXPECT_EQ(Client().iPathType, kPathUnix);
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleReply, "DONE. "));

    ASSERT_EQ(Cwd("many"), FtpNoErr) << Why();
    ASSERT_EQ(List(), FtpNoErr) << Why();
    EXPECT_EQ(Client().iListing.GetCount(), 500);
    // A copy, because the next List fills the same iListing.
    CFileInfoList fromServer(Client().iListing);
    ASSERT_EQ(List("O"), FtpNoErr) << Why();
    ASSERT_EQ(Client().iListing.GetCount(), 500);
    FileInfoClass* a = nullptr;
    FileInfoClass* b = nullptr;
    // GetNext advances each index itself. Both lists were counted as 500 above, so neither ends
    // early and hides missing entries.
    for (int i = 0, j = 0; fromServer.GetNext(a, i) && Client().iListing.GetNext(b, j);) {
        ASSERT_STREQ(a->iName.CStr(), b->iName.CStr());
        ASSERT_EQ(a->iSize, b->iSize);
    }

    // Into a file, and into nothing: refused with 40, and the folder stays the one it was.
    auto under = [&](const char* name) { return (home == "/" ? QByteArray() : home) + '/' + name; };
    ASSERT_EQ(Cwd(under("old.txt")), FtpDirOpenErr);
    EXPECT_EQ(QByteArray(Client().iCurrentPath.CStr()), under("many"));
    ASSERT_EQ(Cwd(under("nothing-here")), FtpDirOpenErr);
    EXPECT_EQ(QByteArray(Client().iCurrentPath.CStr()), under("many"));
    EXPECT_TRUE(iOwner.Questions().size() == 1u); // the host key only
    // The client is still in "many" after the two refusals, so one step up must give home, as PWD
    // then reports.
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CDUP), FtpNoErr) << Why();
    ASSERT_EQ(iOwner.Run(YNMR_CMD_PWD), FtpNoErr);
    EXPECT_EQ(QByteArray(Client().iResult.CStr()), home);

    // The keep-alive after a PWD asks nothing of the folder.
    const int asked = iOwner.CountInTranscript("PWD");
    ASSERT_EQ(iOwner.Run(YNMR_CMD_NOOP), FtpNoErr) << Why();
    EXPECT_EQ(iOwner.CountInTranscript("PWD"), asked);
}

TEST_P(SftpFolderTest, ChangesAreMadeDropTheirFoldersListingsAndAreRecorded) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("docs/a.txt"), "alpha"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("old.txt"), "old"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("tree/sub/deep.txt"), "deep"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("tree/sub/more/x"), "x"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("tree/.hidden"), "hidden"));
    ASSERT_NO_FATAL_FAILURE(Start());
    if (IsSkipped()) return;
    HistoryRecorder history;
    // Remote("") is "/" for rclone, which chopped leaves nothing, hence the fallback. For sshd
    // only the trailing slash is cut off.
    const QByteArray home = Remote("").chopped(1).isEmpty() ? QByteArray("/") : Remote("").chopped(1);
    ListAndCache(home);
    history.Take();

    ASSERT_EQ(iOwner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString("made"))), FtpNoErr) << Why();
    EXPECT_TRUE(QFileInfo(OnDisk("made")).isDir());
    // The folder's content changed, so its cached listing must be gone; otherwise List("O") would
    // show it without "made".
    EXPECT_FALSE(Cached(Client().iCurrentPath.CStr()));
    EXPECT_EQ(history.Take(),
              (std::vector<std::pair<int, QString>>{{YNMR_CMD_MKD, QString::fromUtf8(Remote("made"))}}));
    // Making it again is refused with the server's words (rclone takes it as done).
    if (!GetParam().rclone) {
        EXPECT_EQ(iOwner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString("made"))), FtpReplyErr);
        EXPECT_TRUE(iOwner.TranscriptHas(kStyleWarning, "MKD failed."));
    }
    // Drops whatever the repeated attempt may have recorded, so that the next comparison starts
    // from nothing.
    history.Take();

    // Cached again because MKD dropped the listing; without this the check after the rename would
    // pass whatever the rename did.
    ListAndCache(home);
    // Old name first, new name second.
    auto rename = Entries({{"old.txt", 0}, {"new.txt", 0}});
    ASSERT_EQ(iOwner.Run(YNMR_CMD_RENAME, CommandParameter::Items(rename.get())), FtpNoErr) << Why();
    EXPECT_TRUE(QFileInfo::exists(OnDisk("new.txt")));
    EXPECT_FALSE(QFileInfo::exists(OnDisk("old.txt")));
    EXPECT_FALSE(Cached(Client().iCurrentPath.CStr()));
    EXPECT_EQ(history.Take(),
              (std::vector<std::pair<int, QString>>{
                  {YNMR_CMD_RENAME, QString::fromUtf8(Remote("old.txt") + " --> " + Remote("new.txt"))}}));

    // Move into another folder: both listings go.
    ListAndCache(Remote("docs"));
    // Home comes last because the move names "new.txt" relative to the current folder.
    ListAndCache(home);
    const QByteArray docs = Remote("docs");
    // The first entry is the folder to move into; the one after it is what gets moved.
    auto move = Entries({{docs.constData(), 0}, {"new.txt", 0}});
    ASSERT_EQ(iOwner.Run(YNMR_CMD_MOVE, CommandParameter::Items(move.get())), FtpNoErr) << Why();
    EXPECT_TRUE(QFileInfo::exists(OnDisk("docs/new.txt")));
    EXPECT_FALSE(Cached(Client().iCurrentPath.CStr()));
    EXPECT_FALSE(Cached(docs));
    history.Take();

    // Delete walks: folders with everything in them (a hidden file too), and a file.
    ListAndCache(Remote("tree"));
    ListAndCache(home);
    // Covers three kinds of item: an empty folder, a folder with nested content, and a file
    // reached by a path with a folder in it.
    auto doomed = Entries({{"made", kFileFolder}, {"tree", kFileFolder}, {"docs/new.txt", 0}});
    ASSERT_EQ(iOwner.Run(YNMR_CMD_DELETE, CommandParameter::Items(doomed.get())), FtpNoErr) << Why();
    EXPECT_FALSE(QFileInfo::exists(OnDisk("made")));
    EXPECT_FALSE(QFileInfo::exists(OnDisk("tree")));
    EXPECT_FALSE(QFileInfo::exists(OnDisk("docs/new.txt")));
    EXPECT_TRUE(QFileInfo::exists(OnDisk("docs/a.txt")));
    EXPECT_FALSE(Cached(Client().iCurrentPath.CStr()));
    EXPECT_FALSE(Cached(Remote("tree")));
    // One event for each item named in the command, in that order, and none for the files found
    // inside "tree".
    EXPECT_EQ(history.Take(), (std::vector<std::pair<int, QString>>{
                                  {YNMR_CMD_DELETE, QString::fromUtf8(Remote("made"))},
                                  {YNMR_CMD_DELETE, QString::fromUtf8(Remote("tree"))},
                                  {YNMR_CMD_DELETE, QString::fromUtf8(Remote("docs/new.txt"))}}));
    ASSERT_EQ(List(), FtpNoErr);
    // "old.txt" became "new.txt", moved into docs and was deleted there, so docs is all that is
    // left.
    EXPECT_EQ(Names(), (std::set<QByteArray>{"docs"}));

    // A file that is not there cannot be deleted: the user is asked, and stops.
    auto absent = Entries({{"ghost", 0}});
    EXPECT_EQ(iOwner.Run(YNMR_CMD_DELETE, CommandParameter::Items(absent.get())), FtpReplyErr);
    // The fixture's answer to this question is stop, and the command then ends with the same code
    // as the question.
    EXPECT_EQ(iOwner.Questions().back().code, FtpReplyErr);
}

// An entry's time comes from its attributes, to the second, also through the offline cache and
// into the downloaded file; a listing cached by earlier versions (long forms only) still reads.
TEST_P(SftpFolderTest, ListingTimesKeepTheirSecondsThroughTheCacheAndIntoDownloads) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("dated.txt"), "dated"));
    // Yesterday, at 34 seconds past the minute: the long form shows the minute only.
    const qint64 seconds = (QDateTime::currentSecsSinceEpoch() - 86400) / 60 * 60 + 34;
    {
        // Rounded down to the minute, then 34 added: a current time of 1700000000 gives
        // 1699913614. The file is opened because setFileTime needs an open file, and nothing is
        // written that would move the time again.
        QFile dated(OnDisk("dated.txt"));
        ASSERT_TRUE(dated.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            dated.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime));
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    if (IsSkipped()) return;
    const QByteArray home = Remote("").chopped(1).isEmpty() ? QByteArray("/") : Remote("").chopped(1);
    ListAndCache(home);
    auto timeOf = [&](const char* name) {
        const FileInfoClass* entry = Client().iListing.FindByName(name);
        // The -1 for a missing entry makes the comparison fail instead of dereferencing null.
        return entry ? entry->iTime.UnixSeconds() : -1;
    };
    EXPECT_EQ(timeOf("dated.txt"), seconds);
    // The number of LIST lines so far. As long as it stays the same, later listings came from the
    // cache.
    const int asked = iOwner.CountInTranscript("LIST");
    ASSERT_EQ(List("O"), FtpNoErr) << Why();
    ASSERT_EQ(iOwner.CountInTranscript("LIST"), asked); // from the cache
    EXPECT_EQ(timeOf("dated.txt"), seconds);

    QTemporaryDir local;
    auto list = downloadtest::DownloadList(local.path(), downloadtest::kTypeBinary,
                                           {downloadtest::Item{"dated.txt", false, 5}});
    // The download takes the time from its list entry, so the entry is given the one from the
    // listing, as when a user picks the file there.
    list->FindByName("dated.txt")->iTime = Client().iListing.FindByName("dated.txt")->iTime;
    ASSERT_EQ(iOwner.Run(YNMR_CMD_GET, CommandParameter::Items(list.get())), FtpNoErr) << Why();
    EXPECT_EQ(QFileInfo(local.path() + QStringLiteral("/dated.txt")).lastModified().toSecsSinceEpoch(),
              seconds);

    // The cached listing as earlier versions wrote it: the long forms without their times.
    const QString cached = QString::fromUtf8(Client().CachedListingFile(XString(home.constData())).CStr());
    ASSERT_FALSE(cached.isEmpty());
    QFile file(cached);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray older;
    for (QByteArray line : file.readAll().split('\n')) {
        // Cuts off a leading field between backquotes: "`T`rest" becomes "rest". Lines without one
        // stay as they are.
        if (line.startsWith('`')) line = line.mid(line.indexOf('`', 1) + 1);
        if (!line.isEmpty()) older += line + '\n';
    }
    file.close();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(older);
    // Closed before the next command, so that the client reads the rewritten content in full and
    // not what is still buffered here.
    file.close();
    ASSERT_EQ(List("O"), FtpNoErr) << Why();
    ASSERT_EQ(iOwner.CountInTranscript("LIST"), asked);
    ASSERT_NE(Client().iListing.FindByName("dated.txt"), nullptr);
    // The size must still be found from the long form alone. The time is not compared, since its
    // seconds went with the removed field.
    EXPECT_EQ(Client().iListing.FindByName("dated.txt")->iSize, 5u);
}

TEST_P(SftpFolderTest, SizesOfLargeFiles) {
    ASSERT_NO_FATAL_FAILURE(Start());
    if (IsSkipped()) return;
    // Made directly on the disk, as a sparse file needs neither the space nor the transfer of its
    // bytes.
    QFile big(OnDisk("big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(5LL * 1024 * 1024 * 1024)); // sparse
    big.close();
    ASSERT_EQ(iOwner.Run(YNMR_CMD_SIZE, CommandParameter::Path(XString(Remote("big.bin").constData()))),
              FtpNoErr);
    // 5 x 1024^3, which lies above 2^32: a size cut to 32 bits would show as 1073741824.
    EXPECT_STREQ(Client().iResult.CStr(), "5368709120");
    // A size that cannot be had still ends the command, with "0".
    ASSERT_EQ(iOwner.Run(YNMR_CMD_SIZE, CommandParameter::Path(XString(Remote("none").constData()))),
              FtpNoErr);
    EXPECT_STREQ(Client().iResult.CStr(), "0");
    // The command's code does not tell a failed size from an empty file, so the warning in the
    // transcript is the sign to check.
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleWarning, "LSTAT failed."));
}

// Runs each test once per server, with names that end in /Sshd or /Rclone. GoogleTest needs these
// names to be unique.
INSTANTIATE_TEST_SUITE_P(Peers, SftpFolderTest,
                         ::testing::Values(PeerCase{"Sshd", false}, PeerCase{"Rclone", true}),
                         [](const auto& param) { return std::string(param.param.name); });

// Adds nothing to the fixture; a class of its own lets these tests be instantiated for sshd
// without rclone.
class SftpSshdFolderTest : public SftpFolderTest {};

mode_t ModeOf(const QString& path) {
    struct stat st {};
    // lstat looks at a link itself, not its target. The mask drops the file type and keeps the
    // permission, set-id and sticky bits; a failed call gives 0, the same as a mode of 000.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_P(SftpSshdFolderTest, PermissionsOneByOneAndThroughATreeOwnerAndGroupAndLinks) {
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("mode.txt"), "mode"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("tree/a.txt"), "a"));
    ASSERT_TRUE(iServer->PutFile(QStringLiteral("tree/sub/b.txt"), "b"));
    ASSERT_TRUE(iServer->MakeFolder(QStringLiteral("locked")));
    // Three kinds of link for the check near the end: to a folder, to a file, and to a name that
    // does not exist. The targets are relative, so they resolve beside the links.
    ASSERT_EQ(::symlink("tree", QFile::encodeName(OnDisk("to-tree")).constData()), 0);
    ASSERT_EQ(::symlink("mode.txt", QFile::encodeName(OnDisk("to-mode")).constData()), 0);
    ASSERT_EQ(::symlink("gone", QFile::encodeName(OnDisk("dangling")).constData()), 0);
    ASSERT_NO_FATAL_FAILURE(Start());
    if (IsSkipped()) return;
    // Chopping five characters removes "/tree" and leaves the home folder.
    ListAndCache(Remote("tree").chopped(5));

    auto chmod = [&](const char* path, const char* mode, const char* options) {
        return iOwner.Run(YNMR_CMD_CHMOD, CommandParameter::Strings(
                                              {XString(path), XString(mode), XString(options), XString("")}));
    };
    ASSERT_EQ(chmod("mode.txt", "600", ""), FtpNoErr) << Why();
    EXPECT_EQ(ModeOf(OnDisk("mode.txt")), 0600u);
    EXPECT_FALSE(Cached(Client().iCurrentPath.CStr()));
    // A mode that is no octal number sends nothing.
    EXPECT_NE(chmod("mode.txt", "75x", ""), FtpNoErr);
    EXPECT_EQ(ModeOf(OnDisk("mode.txt")), 0600u);
    // Through the tree, files only: the folders keep their modes.
    const mode_t folderMode = ModeOf(OnDisk("tree/sub"));
    // The listed modes below show what "YF" does: the walk goes down into the subfolder, changes
    // files there too and leaves the folders alone.
    ASSERT_EQ(chmod("tree", "640", "YF"), FtpNoErr) << Why();
    EXPECT_EQ(ModeOf(OnDisk("tree/a.txt")), 0640u);
    EXPECT_EQ(ModeOf(OnDisk("tree/sub/b.txt")), 0640u);
    EXPECT_EQ(ModeOf(OnDisk("tree/sub")), folderMode);
    // A walk through the tree must end in the folder where it began, since later relative names
    // depend on it.
    EXPECT_STREQ(Client().iCurrentPath.CStr(), Remote("tree").chopped(5).constData());

    // Owner and group: "-" leaves each as it is; numbers only.
    auto chown = [&](const char* path, const char* owner, const char* group) {
        // The owner is passed with a leading "o", as in "o-" or "o0", and the group without a
        // prefix.
        return iOwner.Run(YNMR_CMD_CHOWN,
                          CommandParameter::Strings({XString(path), XString(owner), XString(group)}));
    };
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(OnDisk("tree")).constData(), &before), 0);
    // A baseline for the two calls that must send nothing: one succeeds because there is nothing
    // to change, the other fails because "root" is not a number.
    const int changes = iOwner.CountInTranscript("CHANGE OWNER/GROUP");
    EXPECT_EQ(chown("tree", "o-", "-"), FtpNoErr);
    EXPECT_EQ(iOwner.CountInTranscript("CHANGE OWNER/GROUP"), changes);
    EXPECT_NE(chown("tree", "oroot", "-"), FtpNoErr);
    EXPECT_EQ(iOwner.CountInTranscript("CHANGE OWNER/GROUP"), changes);
    // A folder's group set to the group it has: allowed to its owner.
    const QByteArray gid = QByteArray::number(before.st_gid);
    EXPECT_EQ(chown("tree", "o-", gid.constData()), FtpNoErr) << Why();
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleReply, "OWNER/GROUP SET"));
    // Another owner is refused by the server.
    EXPECT_EQ(chown("tree", "o0", "-"), FtpReplyErr);
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleReply, "Access denied."));

    // Links, resolved: to a folder it is a folder, to a file and to nothing it is not.
    class Resolving : public PrefsDefaults {
    public:
        bool ResolveLinks() const override { return true; }
    };
    InstallPrefsProvider(std::make_shared<Resolving>());
    const int listed = List();
    // The provider is global, so it is put back before the result is asserted; a failing assertion
    // would otherwise leave links resolved for the tests that follow.
    InstallPrefsProvider(nullptr);
    ASSERT_EQ(listed, FtpNoErr) << Why();
    ASSERT_NE(Client().iListing.FindByName("to-tree"), nullptr);
    EXPECT_TRUE(Client().iListing.FindByName("to-tree")->IsFolder());
    EXPECT_FALSE(Client().iListing.FindByName("to-mode")->IsFolder());
    // A link that leads nowhere must still be listed, as an entry that is no folder.
    EXPECT_FALSE(Client().iListing.FindByName("dangling")->IsFolder());
    EXPECT_STREQ(Client().iCurrentPath.CStr(), Remote("tree").chopped(5).constData());

    // A folder the server will not open: refused without a reconnect.
    ASSERT_EQ(::chmod(QFile::encodeName(OnDisk("locked")).constData(), 0), 0);
    ASSERT_EQ(Cwd(Remote("locked")), FtpNoErr) << Why();
    EXPECT_EQ(List(), FtpReplyErr);
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleWarning, "Unable to open dir"));
    // One connect in the whole transcript shows that the refusal was not taken for a lost
    // connection.
    EXPECT_EQ(iOwner.CountInTranscript("Connecting"), 1);
    ::chmod(QFile::encodeName(OnDisk("locked")).constData(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Peers, SftpSshdFolderTest, ::testing::Values(PeerCase{"Sshd", false}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
