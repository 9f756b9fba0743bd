/*
 * Exercises the on-disk cache of server listings against a real folder and a real SQLite index.
 * Most tests store through one cache object and load through another, so the result has passed
 * through the disk, and then compare the files in the folder with the rows of the index. A lookup
 * or an open for reading sets the site and folder, and the create and commit calls that follow on
 * the same object record under them. Other tests lock, damage or rewrite the index from outside
 * the cache. Ages are reached by moving a fake clock.
 */
#include "engine/cache/DBOfflineBrowser.h"

#include "engine/core/AppBridge.h"
#include "tests/support/FakeClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <dirent.h>
#include <gtest/gtest.h>
#include <set>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utime.h>
#include <vector>

namespace {

// A server on the FTP port; the cases of other ports and protocols name theirs.
DBOfflineBrowser::Site S(const char* host, const char* user, int protocol = 0, int port = 21) {
    DBOfflineBrowser::Site site;
    site.protocol = protocol;
    // A null host or user becomes the empty string, so a test can pass nullptr for a missing one.
    site.host = XString(host ? host : "");
    site.port = port;
    site.user = XString(user ? user : "");
    return site;
}

// Reads from the current position to the end and leaves the file open for the caller to close.
// Appending by count keeps zero bytes in the text.
std::string ReadAll(FILE* file) {
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    return text;
}

// "<missing>" keeps an absent file apart from an empty one, which gives "".
std::string ReadPath(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return "<missing>";
    std::string text = ReadAll(file);
    std::fclose(file);
    return text;
}

void WritePath(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    // A fatal gtest assertion needs a void function and returns from this helper only; the calling
    // test goes on.
    ASSERT_TRUE(file);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Names of the plain files of a folder.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty set, the same as a folder without files.
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        struct stat st;
        // lstat does not follow symbolic links, so a link is not counted as a plain file. "." and
        // ".." are directories and drop out, while hidden names such as .tmp files stay in the
        // set.
        if (lstat((folder + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.insert(entry->d_name);
    }
    closedir(dir);
    return names;
}

// Gives the first column of the first row. The result is -1 when the index can't be opened or the
// statement fails, which no real count can equal. Opening read-only keeps the check from creating
// an index that was not there.
int CountRows(const std::string& index, const char* sql) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            count = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    // SQLite may hand out a handle even when opening fails, so the close runs on every path. The
    // statement has to be finalized before it, or the close would be refused as busy.
    sqlite3_close(db);
    return count;
}

class DBOfflineBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The first call tells which folder to clear of what an earlier run left. The path is
        // asked for again after the removal because some tests write into the folder before any
        // cache object exists.
        iFolder = OfflineCacheFolderPath(false);
        ASSERT_FALSE(iFolder.empty());
        QDir(QFile::decodeName(iFolder.c_str())).removeRecursively();
        iFolder = OfflineCacheFolderPath(false);
    }
    void TearDown() override { QDir(QFile::decodeName(iFolder.c_str())).removeRecursively(); }

    std::string Index() const { return iFolder + "/offline.Index"; }

    // Records a listing of the folder through a fresh cache object.
    static void Store(const DBOfflineBrowser::Site& site, const char* folder, const std::string& text) {
        DBOfflineBrowser cache;
        ASSERT_TRUE(cache.Open());
        // The old listing itself is not wanted: this call tells the cache which site and folder
        // the next listing belongs to. Without it the commit below would record nothing.
        FILE* old = cache.OpenListingForRead(site, folder);
        if (old) std::fclose(old);
        FILE* file = cache.CreateListingFile();
        ASSERT_TRUE(file);
        std::fwrite(text.data(), 1, text.size(), file);
        // The commit takes the file over, so it is not closed here.
        cache.CommitListing(file);
    }
    static void Store(const char* server, const char* user, const char* folder, const std::string& text) {
        Store(S(server, user), folder, text);
    }

    static std::string Load(const DBOfflineBrowser::Site& site, const char* folder) {
        DBOfflineBrowser cache;
        FILE* file = cache.OpenListingForRead(site, folder);
        if (!file) return "<none>";
        std::string text = ReadAll(file);
        std::fclose(file);
        return text;
    }
    static std::string Load(const char* server, const char* user, const char* folder) {
        return Load(S(server, user), folder);
    }

    // Starting time in seconds. The rows written by hand in the migration test carry the same
    // 1700000000.
    testutil::FakeClock iClock{1.7e9};
    std::string iFolder;
};

} // namespace

TEST_F(DBOfflineBrowserTest, StoredListingReadsBackIdentically) {
    std::string listing;
    // 5000 lines of at least 45 bytes make more than 200,000 bytes, so the text passes through
    // many reads and writes instead of fitting into one buffer.
    for (int i = 0; i < 5000; ++i)
        listing +=
            "-rw-r--r-- 1 user group " + std::to_string(i) + " Jan 1 10:00 file" + std::to_string(i) + "\r\n";
    // The explicit length keeps the zero byte from ending the string. 16 counts 7 characters, the
    // 3 odd bytes, the 5 of " tail" and the closing zero of the literal, so the listing also ends
    // in a zero byte.
    listing += std::string("binary \0\xff\xfe tail", 16);
    Store("ftp.example.com", "anna", "/pub/", listing);

    EXPECT_EQ(Load("ftp.example.com", "anna", "/pub"), listing) << "the folder is found without its '/'";
    EXPECT_EQ(Load("ftp.example.com", "anna", "/pub/"), listing);
    // Each of these three differs from the stored listing in one part only: the user, the host or
    // the path. A parent's listing does not answer for its subfolder.
    EXPECT_EQ(Load("ftp.example.com", "bert", "/pub"), "<none>");
    EXPECT_EQ(Load("other.example.com", "anna", "/pub"), "<none>");
    EXPECT_EQ(Load("ftp.example.com", "anna", "/pub/sub"), "<none>");

    // Database and listing file are the user's alone, and nothing is left half-written.
    struct stat st;
    ASSERT_EQ(stat(Index().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::set<std::string> files = FilesIn(iFolder);
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& name : files) {
        ASSERT_EQ(stat((iFolder + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        // rfind from position 0 looks only at the start of the name, so a result of 0 means that
        // it begins with ".tmp".
        EXPECT_NE(name.rfind(".tmp", 0), 0u) << name;
    }
}

TEST_F(DBOfflineBrowserTest, NewListingReplacesTheOldOneAndItsFile) {
    // "/a" and "/a/" are one folder, so the third call has to replace the second listing, not add
    // a row beside it.
    Store("h", "u", "/a", "first");
    Store("h", "u", "/a", "second");
    Store("h", "u", "/a/", "third");
    EXPECT_EQ(Load("h", "u", "/a"), "third");
    EXPECT_EQ(FilesIn(iFolder).size(), 2u) << "one listing file and the index";
    EXPECT_EQ(CountRows(Index(), "SELECT count(*) FROM FOLDERS"), 1);
    EXPECT_EQ(CountRows(Index(), "SELECT count(*) FROM SERVERS"), 1);

    // An empty listing is an empty folder and is kept.
    Store("h", "u", "/empty", "");
    EXPECT_EQ(Load("h", "u", "/empty"), "");
}

// One host may run several servers with files of their own; a listing belongs to the protocol,
// host, port and user it came from, and dropping one server's listings leaves the others'.
TEST_F(DBOfflineBrowserTest, ServersOnOneHostKeepTheirListingsApart) {
    struct SiteCase {
        const char* name;
        DBOfflineBrowser::Site site;
    };
    // The rows share the host and differ from the first in port, protocol, both, or user. The name
    // of each row is also the listing it stores, so a mix-up shows whose listing came back.
    const SiteCase cases[] = {
        {"FTP", S("h", "u", 0, 21)},
        {"FTP on another port", S("h", "u", 0, 2121)},
        {"implicit FTP over TLS", S("h", "u", 2, 990)},
        {"FTP over TLS on the FTP port", S("h", "u", 2, 21)},
        {"SFTP", S("h", "u", 1, 22)},
        {"another user", S("h", "v", 0, 21)},
    };
    for (const SiteCase& c : cases)
        Store(c.site, "/pub", c.name);
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(c.site, "/pub"), c.name);
        EXPECT_EQ(DBOfflineBrowser().LookupFolder(c.site, "/pub", 0).empty(), false);
    }

    DBOfflineBrowser cache;
    // A path drops one folder, a null path every folder of that site. Both sites have the same
    // host and user as rows that must survive.
    EXPECT_TRUE(cache.InvalidateFolder(cases[1].site, "/pub"));
    EXPECT_TRUE(cache.InvalidateFolder(cases[2].site, nullptr));
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // c refers into the array, so comparing addresses tells which row it is.
        const bool dropped = &c == &cases[1] || &c == &cases[2];
        EXPECT_EQ(Load(c.site, "/pub"), dropped ? "<none>" : c.name);
    }
    // Six listings less the two dropped, plus the index: 5 files.
    EXPECT_EQ(FilesIn(iFolder).size(), std::size(cases) - 2 + 1) << "the dropped listings' files went too";
}

// A cache of the earlier layout knew servers by host and user alone: its listings cannot say
// which server they came from. They are dropped with their files, and the cache goes on.
TEST_F(DBOfflineBrowserTest, AnIndexWithoutProtocolAndPortIsMigrated) {
    {
        sqlite3* db = nullptr;
        // Written before any cache object exists, so the first Load below is what meets the old
        // layout.
        ASSERT_EQ(sqlite3_open(Index().c_str(), &db), SQLITE_OK);
        // One row is a listing (link 0) and the other a link file (link 1), so both kinds must go.
        // Their file names are those of the two files written below.
        const char* sql =
            "CREATE TABLE SERVERS(id INTEGER PRIMARY KEY, server, user);"
            "CREATE TABLE FOLDERS(id INTEGER PRIMARY KEY, server_id, path, time, link, file_name);"
            "INSERT INTO SERVERS VALUES(1, 'h', 'u');"
            "INSERT INTO FOLDERS VALUES(1, 1, '/pub', 1700000000, 0, 'Ab12Cd');"
            "INSERT INTO FOLDERS VALUES(2, 1, '/pub', 1700000000, 1, 'Ef34Gh');";
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    WritePath(iFolder + "/Ab12Cd", "old listing");
    WritePath(iFolder + "/Ef34Gh", "old links\n");

    EXPECT_EQ(Load("h", "u", "/pub"), "<none>") << "an old listing was taken for this server's";
    EXPECT_EQ(FilesIn(iFolder), std::set<std::string>{"offline.Index"});
    EXPECT_EQ(CountRows(Index(), "SELECT count(*) FROM FOLDERS"), 0);
    EXPECT_EQ(CountRows(Index(), "SELECT count(*) FROM SERVERS"), 0);
    EXPECT_EQ(CountRows(Index(), "SELECT count(*) FROM pragma_table_info('SERVERS') WHERE name IN "
                                 "('protocol', 'port')"),
              2);

    // Opened again, nothing more happens; new listings are kept by server as usual.
    Store("h", "u", "/pub", "new");
    EXPECT_EQ(Load("h", "u", "/pub"), "new");
    EXPECT_EQ(Load(S("h", "u", 0, 2121), "/pub"), "<none>");
}

TEST_F(DBOfflineBrowserTest, FolderRecordedWithTrailingSlashIsFound) {
    Store("h", "u", "/pub", "x");
    // An index written elsewhere may hold the path with its '/'.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Index().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE FOLDERS SET path = '/pub/'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(Load("h", "u", "/pub"), "x");
}

TEST_F(DBOfflineBrowserTest, LinkFiles) {
    Store("h", "u", "/f", "listing");
    DBOfflineBrowser cache;
    // The last argument picks the kind of file: 0 the listing, 1 the link file. There is no link
    // file yet, but the lookup still sets the folder for the commits below.
    ASSERT_EQ(cache.LookupFolder(S("h", "u"), "/f", 1), "");

    // An empty link file leaves no row and no file.
    FILE* empty = cache.CreateLinkFile();
    ASSERT_TRUE(empty);
    cache.CommitLinkFile(empty);
    EXPECT_EQ(CountRows(Index(), "SELECT count(*) FROM FOLDERS WHERE link = 1"), 0);
    EXPECT_EQ(FilesIn(iFolder).size(), 2u);

    // No new lookup is needed: the object still has "/f" from the one above.
    FILE* links = cache.CreateLinkFile();
    std::fputs("www\n", links);
    cache.CommitLinkFile(links);
    FILE* read = cache.OpenLinkFile(S("h", "u"), "/f", false);
    ASSERT_TRUE(read);
    EXPECT_EQ(ReadAll(read), "www\n");
    std::fclose(read);

    // Adding a name goes through a copy that replaces the file when committed.
    FILE* update = cache.OpenLinkFile(S("h", "u"), "/f/", true);
    ASSERT_TRUE(update);
    // The copy already holds the old names and is positioned at its end, so "docs" comes after
    // "www" and does not overwrite it.
    std::fputs("docs\n", update);
    cache.CommitLinkFile(update);
    read = cache.OpenLinkFile(S("h", "u"), "/f", false);
    ASSERT_TRUE(read);
    EXPECT_EQ(ReadAll(read), "www\ndocs\n");
    std::fclose(read);
    EXPECT_EQ(CountRows(Index(), "SELECT count(*) FROM FOLDERS WHERE link = 1"), 1);
    EXPECT_EQ(FilesIn(iFolder).size(), 3u) << "index, listing and one link file";

    // A relisting that finds no folder links drops the old link file.
    cache.LookupFolder(S("h", "u"), "/f", 0);
    // Committing an empty link file is what removes the old one, both row and file. The lookup
    // before it asked for the listing, which shows that the folder set by a lookup serves both
    // kinds.
    FILE* none = cache.CreateLinkFile();
    cache.CommitLinkFile(none);
    EXPECT_EQ(cache.OpenLinkFile(S("h", "u"), "/f", false), nullptr);
    EXPECT_EQ(FilesIn(iFolder).size(), 2u);
}

TEST_F(DBOfflineBrowserTest, DiscardDropsListingAndLinkFile) {
    Store("h", "u", "/f", "listing");
    {
        DBOfflineBrowser cache;
        // The result does not matter here; the call gives the link file its folder.
        cache.LookupFolder(S("h", "u"), "/f", 1);
        FILE* links = cache.CreateLinkFile();
        std::fputs("www\n", links);
        cache.CommitLinkFile(links);
    }
    // The index, the listing and the link file.
    ASSERT_EQ(FilesIn(iFolder).size(), 3u);
    DBOfflineBrowser cache;
    FILE* file = cache.OpenListingForRead(S("h", "u"), "/f");
    ASSERT_TRUE(file);
    // Discarding works on the folder of the last open, so it has to follow OpenListingForRead on
    // the same object. It takes the file over and drops the link file along with the listing.
    cache.DiscardListing(file);
    EXPECT_EQ(Load("h", "u", "/f"), "<none>");
    EXPECT_EQ(cache.OpenLinkFile(S("h", "u"), "/f", false), nullptr);
    EXPECT_EQ(FilesIn(iFolder), std::set<std::string>{"offline.Index"});
}

TEST_F(DBOfflineBrowserTest, InvalidateOneFolderOrAllOfAServer) {
    Store("h", "u", "/a", "a");
    Store("h", "u", "/b", "b");
    Store("h", "v", "/a", "other user");
    Store("g", "u", "/a", "other host");

    DBOfflineBrowser cache;
    // Without a host no server is named, so the call refuses instead of dropping something.
    EXPECT_FALSE(cache.InvalidateFolder(S("", "u"), "/a"));
    EXPECT_FALSE(cache.InvalidateFolder(S(nullptr, "u"), "/a"));
    EXPECT_TRUE(cache.InvalidateFolder(S("h", "u"), "/a/"));
    EXPECT_EQ(Load("h", "u", "/a"), "<none>");
    EXPECT_EQ(Load("h", "u", "/b"), "b");

    EXPECT_TRUE(cache.InvalidateFolder(S("h", "u"), nullptr));
    EXPECT_EQ(Load("h", "u", "/b"), "<none>");
    EXPECT_EQ(Load("h", "v", "/a"), "other user");
    EXPECT_EQ(Load("g", "u", "/a"), "other host");
    // What stays is the index and the listings of the other user and the other host.
    EXPECT_EQ(FilesIn(iFolder).size(), 3u) << "the dropped listings' files are gone too";

    // A site without a user name is dropped like any other.
    Store("h", "", "/a", "anonymous");
    EXPECT_TRUE(cache.InvalidateFolder(S("h", ""), "/a"));
    EXPECT_EQ(Load("h", "", "/a"), "<none>");
}

TEST_F(DBOfflineBrowserTest, PurgeByAge) {
    const double start = iClock.Now();
    Store("h", "u", "/old", "old");
    iClock.Advance(2);
    Store("h", "u", "/young", "young");
    // The path is taken now, because after the purge no row is left to look it up by.
    const std::string oldPath = DBOfflineBrowser().LookupFolder(S("h", "u"), "/old", 0);
    ASSERT_FALSE(oldPath.empty());

    // 40 hours less one second after the younger one: the older is 40 hours and one second old.
    iClock.Advance(DBOfflineBrowser::kShortPurgeAge - 1 - (iClock.Now() - start - 2));
    {
        DBOfflineBrowser cache;
        cache.Purge(true);
    }
    EXPECT_EQ(Load("h", "u", "/old"), "<none>");
    EXPECT_EQ(ReadPath(oldPath), "<missing>");
    EXPECT_EQ(Load("h", "u", "/young"), "young");

    iClock.Advance(1); // exactly 40 hours: still kept
    DBOfflineBrowser().Purge(true);
    EXPECT_EQ(Load("h", "u", "/young"), "young");
    // With false the long limit applies, which a listing at the short limit is far from reaching.
    DBOfflineBrowser().Purge(false);
    EXPECT_EQ(Load("h", "u", "/young"), "young");

    // Takes the age of "/young" from kShortPurgeAge to kLongPurgeAge + 1, one second past the long
    // limit.
    iClock.Advance(DBOfflineBrowser::kLongPurgeAge - DBOfflineBrowser::kShortPurgeAge + 1);
    DBOfflineBrowser().Purge(false);
    EXPECT_EQ(Load("h", "u", "/young"), "<none>");
    EXPECT_EQ(FilesIn(iFolder), std::set<std::string>{"offline.Index"});
}

TEST_F(DBOfflineBrowserTest, PurgeRemovesOldFilesNoRowNames) {
    Store("h", "u", "/a", "kept");
    // The first name has the six-character form of a stored file and the second that of a
    // temporary one. "notes.txt" has neither, so its age must not matter.
    const std::string orphan = iFolder + "/Ab12Cd";
    const std::string stale = iFolder + "/.tmpXy34Zz";
    const std::string foreign = iFolder + "/notes.txt";
    for (const std::string& path : {orphan, stale, foreign}) {
        WritePath(path, "left behind");
        // The files were written at the machine's real time, so their times are set back against
        // the fake clock, to ten seconds past the short limit. A newer file would not test the
        // sweep.
        const time_t old = static_cast<time_t>(iClock.Now()) - DBOfflineBrowser::kShortPurgeAge - 10;
        struct utimbuf times = {old, old};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }
    DBOfflineBrowser().Purge(true);
    EXPECT_EQ(ReadPath(orphan), "<missing>");
    EXPECT_EQ(ReadPath(stale), "<missing>");
    EXPECT_EQ(ReadPath(foreign), "left behind") << "only names the cache makes are swept";
    // A file that a row names is not swept; this listing is also too young to be purged by its
    // row.
    EXPECT_EQ(Load("h", "u", "/a"), "kept");
}

TEST_F(DBOfflineBrowserTest, DamagedIndexIsSetAsideAndRebuilt) {
    Store("h", "u", "/a", "before");
    // The pattern starts with a zero byte and not with the SQLite header, so SQLite does not
    // accept the file as a database. It is the same on every run and can be compared byte for byte
    // below.
    std::string garbage(8192, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919) ^ (i >> 3));
    WritePath(Index(), garbage);

    DBOfflineBrowser cache;
    // Opening succeeds although the index was unreadable: the old file is moved aside with its
    // bytes unchanged and a new, empty index takes its place.
    EXPECT_TRUE(cache.Open());
    EXPECT_EQ(ReadPath(iFolder + "/offline.Index.damaged"), garbage);
    EXPECT_EQ(Load("h", "u", "/a"), "<none>") << "the caller goes to the server";
    Store("h", "u", "/a", "after");
    EXPECT_EQ(Load("h", "u", "/a"), "after");
}

TEST_F(DBOfflineBrowserTest, DamageFoundByAnOpenCacheIsSetAsideToo) {
    Store("h", "u", "/a", "before");
    DBOfflineBrowser cache;
    ASSERT_TRUE(cache.Open());
    // Another program scribbles over the whole file while the cache holds it open.
    std::string garbage(8192, '\x5a');
    // "r+b" writes into the existing file without replacing it, so the connection that the cache
    // holds open meets the changed bytes.
    FILE* file = std::fopen(Index().c_str(), "r+b");
    ASSERT_TRUE(file);
    std::fwrite(garbage.data(), 1, garbage.size(), file);
    std::fclose(file);

    // The damage shows up in this read, which answers as if the folder were not cached. It still
    // sets site and folder, so the commit below lands under "/a" in the rebuilt index with no
    // further lookup.
    EXPECT_EQ(cache.OpenListingForRead(S("h", "u"), "/a"), nullptr);
    FILE* created = cache.CreateListingFile();
    ASSERT_TRUE(created);
    std::fputs("after", created);
    cache.CommitListing(created);
    EXPECT_EQ(Load("h", "u", "/a"), "after");
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName((iFolder + "/offline.Index.damaged").c_str())));
}

TEST_F(DBOfflineBrowserTest, HostileTextsAreValuesNotSql) {
    // Each text would change a statement if it were pasted into it: the quote ends a literal, "--"
    // turns the rest into a comment and OR 1=1 matches every row. Bound as values they are
    // compared as plain text.
    const char* server = "h'; DROP TABLE FOLDERS; --";
    const char* user = "u\" OR 1=1; --";
    const char* folder = "/a'b\"c;d/../../etc";
    Store("plain", "user", "/x", "untouched");
    Store(server, user, folder, "hostile");
    EXPECT_EQ(Load(server, user, folder), "hostile");
    EXPECT_EQ(Load("plain", "user", "/x"), "untouched");
    // "h" is what the server name would shrink to if its quote ended the text.
    EXPECT_EQ(Load("h", user, folder), "<none>");

    DBOfflineBrowser cache;
    // This server has no "/x", so nothing is dropped, yet the call reports success. The "/x" of
    // the other server must stay.
    EXPECT_TRUE(cache.InvalidateFolder(S(server, user), "/x"));
    EXPECT_EQ(Load("plain", "user", "/x"), "untouched");
    EXPECT_TRUE(cache.InvalidateFolder(S(server, user), folder));
    EXPECT_EQ(Load(server, user, folder), "<none>");
    // The row that is left is the listing of "plain".
    EXPECT_EQ(CountRows(Index(), "SELECT count(*) FROM FOLDERS"), 1);

    // File names come from the cache alone: nothing outside the cache folder, nothing nested.
    for (const std::string& name : FilesIn(iFolder))
        EXPECT_TRUE(name == "offline.Index" || name.size() == 6) << name;
}

TEST_F(DBOfflineBrowserTest, FileNamesFromTheIndexStayInsideTheCacheFolder) {
    Store("h", "u", "/a", "listing");
    // Lies next to the cache folder, not in it, which is where the changed file name in the index
    // points.
    const std::string outside = iFolder + "/../outside-victim";
    WritePath(outside, "precious");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Index().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "UPDATE FOLDERS SET file_name = '../outside-victim'", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);

    DBOfflineBrowser cache;
    // A name that leads out of the folder is not opened, and the listing counts as not cached.
    EXPECT_EQ(cache.OpenListingForRead(S("h", "u"), "/a"), nullptr);
    // Dropping the folder succeeds without deleting the file that the row names.
    EXPECT_TRUE(cache.InvalidateFolder(S("h", "u"), "/a"));
    EXPECT_EQ(ReadPath(outside), "precious");
    // TearDown clears only the cache folder, so this file has to be removed here.
    std::remove(outside.c_str());
}

TEST_F(DBOfflineBrowserTest, BusyDatabaseFailsSoftly) {
    Store("h", "u", "/a", "old");
    DBOfflineBrowser cache;
    FILE* read = cache.OpenListingForRead(S("h", "u"), "/a");
    ASSERT_TRUE(read);
    std::fclose(read);
    // Created before the lock is taken, so that the failure falls on the commit and not on the
    // creation.
    FILE* file = cache.CreateListingFile();
    ASSERT_TRUE(file);
    std::fputs("new", file);

    // Another program holds the database locked past every retry.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Index().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The new listing can't be recorded while the lock is held, so its file has to go and the old
    // row and file have to stay as they were.
    cache.CommitListing(file);
    EXPECT_EQ(cache.OpenListingForRead(S("h", "u"), "/a"), nullptr);
    {
        DBOfflineBrowser other;
        // A fresh object can't open the locked index, and without an index it hands out no file to
        // write to.
        EXPECT_FALSE(other.Open());
        EXPECT_EQ(other.CreateListingFile(), nullptr);
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    // Once the lock is gone the old listing is served again, whole and unmixed with "new".
    EXPECT_EQ(Load("h", "u", "/a"), "old");
    for (const std::string& name : FilesIn(iFolder))
        EXPECT_NE(name.rfind(".tmp", 0), 0u) << "no temporary file is left: " << name;
    EXPECT_EQ(FilesIn(iFolder).size(), 2u) << "the listing that could not be recorded is not kept";
}

// The owner's connection on the main thread shares the worker's folder, never pauses on a busy
// database, and leaves a private folder to the object it came from.
TEST_F(DBOfflineBrowserTest, OwnerConnectionSharesTheFolderAndNeverPauses) {
    // The argument true gives the object a folder of its own instead of the shared one.
    DBOfflineBrowser cache(true);
    ASSERT_TRUE(cache.Open());
    cache.LookupFolder(S("h", "u"), "/a", 0);
    FILE* file = cache.CreateListingFile();
    ASSERT_TRUE(file);
    std::fputs("private", file);
    cache.CommitListing(file);
    // Copied into a string, since it is used below to build paths. It ends in "/", so the index
    // name is appended to it directly.
    const std::string folder(cache.CacheFolder().View());
    {
        std::unique_ptr<DBOfflineBrowser> owner = cache.OpenOwnerConnection();
        ASSERT_TRUE(owner);
        // Both connections read the same index, so they name the same file.
        EXPECT_EQ(owner->LookupFolder(S("h", "u"), "/a", 0), cache.LookupFolder(S("h", "u"), "/a", 0));

        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder + "offline.Index").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        const double before = iClock.Now();
        // A locked index gives the same empty answer as an unknown folder. The owner's connection
        // stays usable: the same lookup finds the listing again after the rollback.
        EXPECT_EQ(owner->LookupFolder(S("h", "u"), "/a", 0), "");
        EXPECT_EQ(iClock.Now(), before) << "the owner's lookup paused on the busy database";
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        EXPECT_NE(owner->LookupFolder(S("h", "u"), "/a", 0), "");
    }
    // Checked after the block has destroyed the owner's connection and before the cache itself
    // goes, because only the latter may remove the folder.
    EXPECT_TRUE(QFileInfo(QFile::decodeName(folder.c_str())).isDir())
        << "the owner's connection took the folder";
    EXPECT_NE(cache.LookupFolder(S("h", "u"), "/a", 0), "");
}

TEST_F(DBOfflineBrowserTest, PrivateCacheGoesWithItsObject) {
    // Declared outside the block so that the path can still be checked once the cache is gone.
    std::string folder;
    {
        DBOfflineBrowser cache(true);
        ASSERT_TRUE(cache.Open());
        folder = std::string(cache.CacheFolder().View());
        // The private folder is made inside the shared one, under a name that starts with "mrlu".
        ASSERT_EQ(folder.rfind(iFolder + "/mrlu", 0), 0u) << folder;
        EXPECT_TRUE(QFileInfo(QFile::decodeName(folder.c_str())).isDir());
        cache.LookupFolder(S("h", "u"), "/a", 0);
        FILE* file = cache.CreateListingFile();
        std::fputs("private", file);
        cache.CommitListing(file);
        FILE* read = cache.OpenListingForRead(S("h", "u"), "/a");
        ASSERT_TRUE(read);
        EXPECT_EQ(ReadAll(read), "private");
        std::fclose(read);
        // Load uses a cache on the shared folder, which has an index of its own.
        EXPECT_EQ(Load("h", "u", "/a"), "<none>") << "the shared cache does not see it";
    }
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(folder.c_str())));
}

TEST_F(DBOfflineBrowserTest, UnfinishedFilesLeaveNothingBehind) {
    {
        DBOfflineBrowser cache;
        cache.LookupFolder(S("h", "u"), "/a", 0);
        // None of the files of this block is closed by the test: until a commit they belong to the
        // cache, which clears them away when it is destroyed.
        FILE* listing = cache.CreateListingFile();
        std::fputs("never committed", listing);
        FILE* links = cache.CreateLinkFile();
        std::fputs("x\n", links);
        // A second listing replaces the first unfinished one.
        FILE* again = cache.CreateListingFile();
        // After this second creation the first pointer must no longer be used, since its file has
        // been replaced.
        ASSERT_TRUE(again);
    }
    EXPECT_EQ(FilesIn(iFolder), std::set<std::string>{"offline.Index"});
    EXPECT_EQ(Load("h", "u", "/a"), "<none>");
}

TEST_F(DBOfflineBrowserTest, CommitWithoutAFolderRecordsNothing) {
    DBOfflineBrowser cache;
    // No lookup or open came before, so the cache has no site or folder to record the listing
    // under. The commit then removes the file and adds no row.
    FILE* file = cache.CreateListingFile();
    ASSERT_TRUE(file);
    std::fputs("nobody's", file);
    cache.CommitListing(file);
    EXPECT_EQ(FilesIn(iFolder), std::set<std::string>{"offline.Index"});
    EXPECT_EQ(CountRows(Index(), "SELECT count(*) FROM FOLDERS"), 0);
}

// Several objects on several threads share the folder; busy answers may cost a listing its
// place in the cache, but never mix listings up or leave files that no row names.
TEST_F(DBOfflineBrowserTest, SharedFolderFromSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    // One slot per thread, sized before the threads start. Each thread writes only to its own
    // slot, so no lock is needed, and the slots are read after the joins.
    std::vector<std::string> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            // Folder and text both carry the thread's number, so a listing that got into the wrong
            // folder is recognised by its prefix.
            const std::string folder = "/t" + std::to_string(t);
            const std::string prefix = "content " + std::to_string(t) + " ";
            for (int round = 0; round < kRounds; ++round) {
                // A new object each round, so that opening the index is also tried while the other
                // threads are using it.
                DBOfflineBrowser cache;
                FILE* old = cache.OpenListingForRead(S("h", "u"), folder.c_str());
                if (old) {
                    const std::string text = ReadAll(old);
                    std::fclose(old);
                    if (text.rfind(prefix, 0) != 0) wrong[size_t(t)] = text;
                }
                FILE* file = cache.CreateListingFile();
                // A busy index may refuse the file. The round is then skipped, because a lost
                // place in the cache is allowed here.
                if (!file) continue;
                const std::string text = prefix + std::to_string(round);
                std::fwrite(text.data(), 1, text.size(), file);
                cache.CommitListing(file);
                // Rounds 4, 9, 14, 19 and 24 drop the thread's own folder; the others name a
                // folder that is not stored but still send a call to the shared index.
                cache.InvalidateFolder(S("h", "u"), round % 5 == 4 ? folder.c_str() : "/elsewhere");
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& text : wrong)
        EXPECT_EQ(text, "");
    const std::set<std::string> files = FilesIn(iFolder);
    for (const std::string& name : files)
        EXPECT_NE(name.rfind(".tmp", 0), 0u) << name;
    // One file is the index, and each of the others must have its row. A failed count gives -1 and
    // can't match, as the index file itself is there.
    EXPECT_EQ(int(files.size()) - 1, CountRows(Index(), "SELECT count(*) FROM FOLDERS"));
}
