/*
 * Keeps the cached files and the database rows that name them in step. A lookup stores the server
 * and folder in the object, and later commits and discards act on that stored pair, so they must
 * follow a lookup of their own folder. Apart from the column probe and the rollback, SQL goes
 * through one shared statement slot: Prepare, the binds, then Step or Exec, with failures ending
 * in Fail, which may replace a damaged database. A new file is finished and renamed before its row
 * is written, and an old file is deleted only after its row is gone for good. An interruption
 * therefore leaves files without rows, which Purge later sweeps up.
 */
#include "engine/cache/DBOfflineBrowser.h"

#include "engine/core/AppBridge.h"
#include "engine/core/EngineClock.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A server is its protocol, host, port and user: two servers on one host (another port, or FTP
// beside implicit FTPS) never read or drop each other's listings.
constexpr const char* kCreateServers =
    "CREATE TABLE IF NOT EXISTS SERVERS(id INTEGER PRIMARY KEY, server, user, protocol, port)";
// The columns have no declared type, so SQLite stores each value as it was bound and a number
// never equals the same digits stored as text. Protocol, port and link must go on being bound as
// integers, or existing rows stop matching.
constexpr const char* kCreateFolders =
    "CREATE TABLE IF NOT EXISTS FOLDERS(id INTEGER PRIMARY KEY, server_id, path, time, link, file_name)";
// A database of the right name whose tables lack these columns is not ours to use.
constexpr const char* kCheckServers = "SELECT id, server, user, protocol, port FROM SERVERS LIMIT 0";
// Caches made before servers were told apart by protocol and port: their rows cannot say which
// server they came from and are dropped with their files.
constexpr const char* kHasSiteColumns = "SELECT protocol, port FROM SERVERS LIMIT 0";
// Rows that exist when a column is added read NULL in it, which is what the statements below use
// to recognise servers without a protocol or port.
constexpr const char* kAddProtocol = "ALTER TABLE SERVERS ADD COLUMN protocol";
constexpr const char* kAddPort = "ALTER TABLE SERVERS ADD COLUMN port";
constexpr const char* kUnkeyedFiles =
    "SELECT file_name FROM FOLDERS WHERE server_id NOT IN "
    "(SELECT id FROM SERVERS WHERE protocol IS NOT NULL AND port IS NOT NULL)";
// The condition must stay the same as in kUnkeyedFiles: a row deleted here but not selected there
// would leave its file behind without a name.
constexpr const char* kDeleteUnkeyedRows =
    "DELETE FROM FOLDERS WHERE server_id NOT IN "
    "(SELECT id FROM SERVERS WHERE protocol IS NOT NULL AND port IS NOT NULL)";
constexpr const char* kDeleteUnkeyedServers = "DELETE FROM SERVERS WHERE protocol IS NULL OR port IS NULL";
constexpr const char* kCheckFolders =
    "SELECT id, server_id, path, time, link, file_name FROM FOLDERS LIMIT 0";

// Nothing in the table forbids two equal servers, so the lowest id is taken and repeated calls
// agree on one row.
constexpr const char* kFindServer =
    "SELECT id FROM SERVERS WHERE server = ?1 AND user = ?2 AND protocol = ?3 "
    "AND port = ?4 ORDER BY id LIMIT 1";
constexpr const char* kAddServer = "INSERT INTO SERVERS(server, user, protocol, port) VALUES(?1, ?2, ?3, ?4)";
// The rows of one folder of one server: ?1 link, ?2 path, ?3 host, ?4 user, ?5 protocol, ?6 port.
// A path recorded with a trailing '/' belongs to the folder too.
constexpr const char* kFolderRows =
    "SELECT id, server_id, file_name FROM FOLDERS WHERE link = ?1 AND path IN (?2, ?2 || '/') AND "
    "server_id IN (SELECT id FROM SERVERS WHERE server = ?3 AND user = ?4 AND protocol = ?5 AND port = ?6) "
    "ORDER BY path = ?2 DESC, id DESC";
constexpr const char* kAddRow =
    "INSERT INTO FOLDERS(server_id, path, time, link, file_name) VALUES(?1, ?2, ?3, ?4, ?5)";
constexpr const char* kUpdateRow =
    "UPDATE FOLDERS SET server_id = ?1, path = ?2, time = ?3, link = ?4, file_name = ?5 WHERE id = ?6";
constexpr const char* kDeleteRow = "DELETE FROM FOLDERS WHERE id = ?1";
constexpr const char* kServersOf =
    "SELECT id FROM SERVERS WHERE server = ?1 AND user = ?2 AND protocol = ?3 AND port = ?4";
constexpr const char* kFilesOfServer = "SELECT file_name FROM FOLDERS WHERE server_id = ?1";
constexpr const char* kDeleteOfServer = "DELETE FROM FOLDERS WHERE server_id = ?1";
constexpr const char* kFilesOfFolder =
    "SELECT file_name FROM FOLDERS WHERE server_id = ?1 AND path IN (?2, ?2 || '/')";
constexpr const char* kDeleteOfFolder =
    "DELETE FROM FOLDERS WHERE server_id = ?1 AND path IN (?2, ?2 || '/')";
// A row without a time counts as written at 0 and is therefore old. With an age of 144000 and a
// present time of 1000000, a row of 855999 goes and one of 856000 stays, since the sum must be
// strictly smaller.
constexpr const char* kOldFiles = "SELECT file_name FROM FOLDERS WHERE coalesce(time, 0) + ?1 < ?2";
constexpr const char* kDeleteOld = "DELETE FROM FOLDERS WHERE coalesce(time, 0) + ?1 < ?2";
constexpr const char* kNamedFile = "SELECT 1 FROM FOLDERS WHERE file_name = ?1 LIMIT 1";

// Counts the first try too: a Prepare that meets a busy database three times pauses twice, one
// second in all, before it fails.
constexpr int kMaxRuns = 3;
constexpr int64_t kExecPause = 500000; // microseconds
constexpr int64_t kStepPause = 1000000;

// Whole seconds, stored as the time of a row and also compared with file modification times in
// SweepUnnamedFiles, so both must count from the same epoch.
int64_t NowSeconds() {
    return static_cast<int64_t>(std::floor(EngineClock::WallTime()));
}

// Extended result codes carry the basic code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xFF is 5, SQLITE_BUSY.
bool IsBusy(int rc) {
    rc &= 0xFF;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool AllAlnum(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!IsAlnum(text[i])) return false;
    return true;
}

// Names this cache gives its files: six characters of the unique-name call, or the same behind
// ".tmp" while a file is being written.
bool IsMadeByCache(const char* name) {
    const size_t n = std::strlen(name);
    // The length test also keeps the database out of the sweep: "offline.Index" has 13 characters,
    // and its journals and the damaged copy have more.
    if (n == 6) return AllAlnum(name, 6);
    return n == 10 && std::strncmp(name, ".tmp", 4) == 0 && AllAlnum(name + 4, 6);
}

// The text is asked for before the byte count, because the first call may convert the value and
// the count must be that of the converted text. The result is copied since SQLite's pointer dies
// with the next step or finalize. NULL becomes an empty string, which IsCacheFileName refuses.
std::string ColumnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    const int bytes = sqlite3_column_bytes(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes))
                : std::string();
}

} // namespace

DBOfflineBrowser::DBOfflineBrowser(bool isPrivate) : iCacheFolder(""), iPrivate(isPrivate) {}

DBOfflineBrowser::~DBOfflineBrowser() {
    // Unfinished files and the database are closed first, so that nothing in a private folder is
    // still open when the folder is deleted.
    DropPending(iListingPending);
    DropPending(iLinkPending);
    CloseDatabase();
    if (iPrivate && iCacheFolder.Length() > 1) {
        const std::string folder(iCacheFolder.View().substr(0, iCacheFolder.Length() - 1));
        DeleteLocalItem(folder.c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// The database

bool DBOfflineBrowser::Open() {
    CloseDatabase();
    // The folder is chosen once per object. A later Open after a failure keeps it, so a private
    // cache doesn't move to a second folder and lose its files.
    if (iCacheFolder.IsEmpty()) {
        std::string folder = OfflineCacheFolderPath(iPrivate);
        if (folder.empty()) return false;
        folder += '/';
        iCacheFolder = XString(folder.c_str());
    }
    if (!OpenDatabase()) return false;
    // While this is set, Fail only records the error. The one attempt to set the database aside is
    // then made below, not a second time inside a failing statement.
    iOpening = true;
    bool ok = ExecText(kCreateServers) && ExecText(kCreateFolders) && AddSiteColumns();
    // Preparing is enough to test the columns, as SQLite resolves names at that point; the
    // statements are never stepped. CREATE TABLE IF NOT EXISTS proves nothing here, because it
    // accepts a table of the same name with other columns.
    if (ok) ok = Prepare(kCheckServers) && Prepare(kCheckFolders);
    // Garbage where the database should be, or a database of other tables: set it aside once.
    if (!ok && (IsDamage(iLastResult) || (iLastResult & 0xFF) == SQLITE_ERROR) && iDatabase) {
        // AddSiteColumns is left out in this second round because newly created tables already
        // have the columns.
        ok = SetAsideAndReopen() && ExecText(kCreateServers) && ExecText(kCreateFolders) &&
             Prepare(kCheckServers) && Prepare(kCheckFolders);
    }
    iOpening = false;
    Finalize();
    if (!ok) CloseDatabase();
    return ok;
}

// Uses a statement of its own and not Prepare, since a missing column is an expected answer here.
// Through Prepare it would reach Fail and leave SQLITE_ERROR in iLastResult, which Open takes as
// the sign of a database of other tables.
int DBOfflineBrowser::HasSiteColumns() {
    Finalize();
    sqlite3_stmt* statement = nullptr;
    int rc = SQLITE_OK;
    for (int run = 1;; ++run) {
        rc = sqlite3_prepare_v2(iDatabase, kHasSiteColumns, -1, &statement, nullptr);
        sqlite3_finalize(statement);
        if (!IsBusy(rc) || run >= kMaxRuns || iNoPause) break;
        SleepMicroseconds(kExecPause);
    }
    if (rc == SQLITE_OK) return 1;
    // A missing column reads as a plain error; anything else is no answer.
    if ((rc & 0xFF) == SQLITE_ERROR) return 0;
    // Recorded by hand because this path bypasses Fail; Open needs the code to tell a damaged file
    // from a busy one.
    iLastResult = rc;
    return -1;
}

bool DBOfflineBrowser::AddSiteColumns() {
    // Asked before any transaction, so that a cache of the present layout is opened without taking
    // the write lock.
    const int has = HasSiteColumns();
    if (has != 0) return has > 0;
    if (!Begin()) return false;
    // Another connection may have added them while this one waited for the write lock.
    const int again = HasSiteColumns();
    bool ok = again >= 0;
    std::vector<std::string> files;
    // When another connection was first, nothing is left to do and an empty transaction is
    // committed.
    if (again == 0) {
        ok = ExecText(kAddProtocol) && ExecText(kAddPort) && Prepare(kUnkeyedFiles);
        int step = -1;
        while (ok && (step = Step()) == 1)
            files.push_back(ColumnText(iStatement, 0));
        ok = ok && step == 0 && ExecText(kDeleteUnkeyedRows) && ExecText(kDeleteUnkeyedServers);
    }
    if (!End(ok)) return false;
    // Only after the commit: had the transaction been rolled back, the rows would still be there
    // and would name deleted files.
    for (const std::string& name : files)
        DeleteCacheFile(name);
    return true;
}

bool DBOfflineBrowser::EnsureOpen() {
    return iDatabase || Open();
}

bool DBOfflineBrowser::OpenDatabase() {
    const std::string path = PathOf(kIndexName);
    // Made here when missing so that it is the user's alone; SQLite gives its journal the same
    // mode. A symbolic link in its place is refused.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat st;
    const bool known = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!known) return false;
    // Identifies the file behind this connection, so that SetAsideAndReopen can tell it from a
    // database another object has since put in its place.
    iIndexDevice = st.st_dev;
    iIndexInode = st.st_ino;

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed to
        // free it.
        sqlite3_close(db);
        return false;
    }
    iDatabase = db;
    return true;
}

// The statement goes first, because sqlite3_close refuses to close a connection that still has one
// and would leave it open.
void DBOfflineBrowser::CloseDatabase() {
    Finalize();
    if (iDatabase) sqlite3_close(iDatabase);
    iDatabase = nullptr;
}

bool DBOfflineBrowser::IsDamage(int rc) const {
    rc &= 0xFF;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

bool DBOfflineBrowser::SetAsideAndReopen() {
    CloseDatabase();
    const std::string path = PathOf(kIndexName);
    struct stat st;
    // Another object may have set it aside already; a new database in its place stays.
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == iIndexDevice && st.st_ino == iIndexInode) {
        // An earlier damaged copy is overwritten, so at most one is kept. Its journals are removed
        // first, as they would otherwise lie beside a database they don't belong to. A journal
        // that doesn't exist makes its rename fail, which does no harm.
        const std::string aside = PathOf(kDamagedIndexName);
        // The journals belong to the damaged file; left in place they would be played into the
        // new one.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            ::unlink((aside + suffix).c_str());
            ::rename((path + suffix).c_str(), (aside + suffix).c_str());
        }
        // If it can't be moved, the damaged file is given up, since reopening the same file would
        // only fail again.
        if (::rename(path.c_str(), aside.c_str()) != 0) ::unlink(path.c_str());
    }
    return OpenDatabase();
}

// May leave the object with a new, empty database or with none. A transaction that was running is
// gone then, so a caller must stop its sequence on failure and not carry on with the next
// statement.
void DBOfflineBrowser::Fail(int rc) {
    Finalize();
    iLastResult = rc;
    if (IsDamage(rc) && !iOpening && iDatabase) {
        // Set aside now; the operation reports failure and its caller asks the server.
        iOpening = true;
        const bool ok = SetAsideAndReopen() && ExecText(kCreateServers) && ExecText(kCreateFolders);
        iOpening = false;
        if (!ok) CloseDatabase();
    }
}

// Ends the previous statement, so only one can be in use at a time. Rows still needed must be
// copied out before the next Prepare, as FolderRows does.
bool DBOfflineBrowser::Prepare(const char* sql) {
    Finalize();
    if (!iDatabase) return false;
    int rc = SQLITE_OK;
    for (int run = 1;; ++run) {
        rc = sqlite3_prepare_v2(iDatabase, sql, -1, &iStatement, nullptr);
        if (rc == SQLITE_OK) return true;
        Finalize();
        if (!IsBusy(rc) || run >= kMaxRuns || iNoPause) break;
        SleepMicroseconds(kExecPause);
    }
    Fail(rc);
    return false;
}

// Does nothing without a statement, so callers may bind first and test the result of Prepare
// afterwards. SQLITE_TRANSIENT makes SQLite take its own copy, which allows temporaries such as
// the file name in ReplaceFolderFile.
void DBOfflineBrowser::BindText(int index, const XString& text) {
    if (iStatement)
        sqlite3_bind_text64(iStatement, index, text.CStr(), text.Length(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void DBOfflineBrowser::BindInt(int index, int64_t value) {
    if (iStatement) sqlite3_bind_int64(iStatement, index, value);
}

// After 1 the statement stays open on its row for reading columns; after 0 or -1 it is already
// finalized. A loop that runs to the end needs no cleanup, but a caller that stops at a row must
// call Finalize.
int DBOfflineBrowser::Step() {
    if (!iStatement) return -1;
    int rc = SQLITE_OK;
    for (int run = 1;; ++run) {
        rc = sqlite3_step(iStatement);
        if (rc == SQLITE_ROW) return 1;
        if (rc == SQLITE_DONE) {
            Finalize();
            return 0;
        }
        if (!IsBusy(rc) || run >= kMaxRuns || iNoPause) break;
        SleepMicroseconds(kStepPause);
    }
    Fail(rc);
    return -1;
}

// For statements whose rows don't matter: a first row counts as success and ends the statement.
bool DBOfflineBrowser::Exec() {
    if (!iStatement) return false;
    for (int run = 1;; ++run) {
        const int rc = sqlite3_step(iStatement);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
            Finalize();
            return true;
        }
        if (!IsBusy(rc) || iNoPause) {
            Fail(rc);
            return false;
        }
        SleepMicroseconds(kExecPause);
        if (run >= kMaxRuns) {
            Fail(rc);
            return false;
        }
        // Starts the statement again from the beginning; its bound values survive a reset, so they
        // needn't be bound again.
        sqlite3_reset(iStatement);
    }
}

bool DBOfflineBrowser::ExecText(const char* sql) {
    return Prepare(sql) && Exec();
}

void DBOfflineBrowser::Finalize() {
    if (iStatement) sqlite3_finalize(iStatement);
    iStatement = nullptr;
}

// IMMEDIATE takes the write lock at the start. What is read inside the transaction can't be
// changed by another connection before the writes that depend on it, and a busy database shows
// here, before any work is done.
bool DBOfflineBrowser::Begin() {
    return ExecText("BEGIN IMMEDIATE");
}

// Callers delete files only when this returns true. A failed COMMIT can leave the transaction
// open, so it falls through to the rollback as well.
bool DBOfflineBrowser::End(bool ok) {
    if (ok && ExecText("COMMIT")) return true;
    // Autocommit is on again when no transaction is left, either because SQLite rolled it back
    // itself or because Fail opened a new database. The rollback bypasses Prepare and Exec so that
    // its own result can't replace the code in iLastResult.
    if (iDatabase && !sqlite3_get_autocommit(iDatabase)) {
        Finalize();
        sqlite3_exec(iDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Rows

void DBOfflineBrowser::Remember(const Site& site, const char* folder) {
    // A missing host or user is kept as empty text and not as null: a value bound as SQL NULL
    // equals nothing in a WHERE clause, so such a server would never be found again.
    iServer = site.host.IsNull() ? XString("") : site.host;
    iUser = site.user.IsNull() ? XString("") : site.user;
    iProtocol = site.protocol;
    iPort = site.port;
    iPath = XString(folder ? folder : "");
    // Kept without the trailing separator, because the queries add the '/' form themselves: "/pub"
    // finds rows recorded as "/pub" and as "/pub/".
    iPath.RemoveTrailingSeparator(kPathGuess);
}

// Fills four parameters in a row, so each statement must number them in the order host, user,
// protocol, port: from 1 in kFindServer, from 3 to 6 in kFolderRows.
void DBOfflineBrowser::BindSite(int first) {
    BindText(first, iServer);
    BindText(first + 1, iUser);
    BindInt(first + 2, iProtocol);
    BindInt(first + 3, iPort);
}

std::unique_ptr<DBOfflineBrowser> DBOfflineBrowser::OpenOwnerConnection() const {
    // The folder is chosen by this object's first Open, so before that there is nothing to share.
    // A second connection must not be used after a private cache is destroyed, as its folder goes
    // then.
    if (iCacheFolder.IsEmpty()) return nullptr;
    auto second = std::make_unique<DBOfflineBrowser>(false);
    // Shares the folder without owning it: a private folder still goes with this object.
    second->iCacheFolder = iCacheFolder;
    // Made while the worker is idle; from then on a busy answer is no reason to wait.
    if (!second->Open()) return nullptr;
    second->iNoPause = true;
    return second;
}

// False means either no such server or an error. With `create` it runs inside the transaction of
// ReplaceFolderFile, whose write lock keeps two connections from both missing the server and
// adding it twice.
bool DBOfflineBrowser::FindServerId(bool create) {
    iServerId = -1;
    if (!Prepare(kFindServer)) return false;
    BindSite(1);
    const int found = Step();
    if (found == 1) {
        iServerId = sqlite3_column_int64(iStatement, 0);
        // Step stopped on a row, and the open statement would go on holding a read lock on the
        // database.
        Finalize();
        return true;
    }
    if (found < 0 || !create) return false;
    if (!Prepare(kAddServer)) return false;
    BindSite(1);
    if (!Exec()) return false;
    // The row id is kept per connection, so inserts by other connections don't affect it.
    iServerId = sqlite3_last_insert_rowid(iDatabase);
    return true;
}

// No rows is a success with an empty list; false means the database gave no answer. Rows with the
// exact path come first, then the newest: "/pub" with ids 4 and 7 and "/pub/" with id 9 come out
// as 7, 4, 9. Callers take rows[0] as the valid one.
bool DBOfflineBrowser::FolderRows(int link, std::vector<Found>& rows) {
    rows.clear();
    if (!Prepare(kFolderRows)) return false;
    BindInt(1, link);
    BindText(2, iPath);
    BindSite(3);
    int step;
    while ((step = Step()) == 1) {
        Found row;
        row.id = sqlite3_column_int64(iStatement, 0);
        row.serverId = sqlite3_column_int64(iStatement, 1);
        row.fileName = ColumnText(iStatement, 2);
        rows.push_back(std::move(row));
    }
    return step == 0;
}

// Leaves at most one row for the folder and kind. With a name, the best row is updated and the
// others are deleted: of rows 7, 4 and 9, row 7 gets the new file and the plain path while 4 and 9
// go. With an empty name all three are deleted. On failure the old rows and files remain, and the
// new file is the caller's to delete.
bool DBOfflineBrowser::ReplaceFolderFile(int link, const std::string& fileName) {
    if (!Begin()) return false;
    std::vector<Found> rows;
    bool ok = FolderRows(link, rows);
    if (ok && !fileName.empty()) ok = FindServerId(true);
    int64_t rowId = -1;
    size_t firstToDelete = 0;
    if (ok && !fileName.empty()) {
        const bool update = !rows.empty();
        ok = Prepare(update ? kUpdateRow : kAddRow);
        BindInt(1, iServerId);
        BindText(2, iPath);
        BindInt(3, NowSeconds());
        BindInt(4, link);
        BindText(5, XString(fileName.c_str()));
        if (update) BindInt(6, rows[0].id);
        ok = ok && Exec();
        rowId = update ? rows[0].id : sqlite3_last_insert_rowid(iDatabase);
        firstToDelete = update ? 1 : 0;
    }
    for (size_t i = firstToDelete; ok && i < rows.size(); ++i) {
        ok = Prepare(kDeleteRow);
        BindInt(1, rows[i].id);
        ok = ok && Exec();
    }
    if (!End(ok)) return false;
    // The replaced files go only once the rows no longer name them.
    for (const Found& row : rows)
        if (row.fileName != fileName) DeleteCacheFile(row.fileName);
    (link ? iLinkRowId : iListingRowId) = rowId;
    return true;
}

// An empty result covers a closed database, an unknown server and a folder without a row alike.
// The file itself isn't checked, so opening it can still fail. Even a failed lookup sets the
// server and folder for a following commit.
std::string DBOfflineBrowser::LookupFolder(const Site& site, const char* folder, int link) {
    Remember(site, folder);
    iServerId = -1;
    (link ? iLinkRowId : iListingRowId) = -1;
    if (!EnsureOpen()) return std::string();
    if (!FindServerId(false)) return std::string();
    std::vector<Found> rows;
    if (!FolderRows(link, rows) || rows.empty()) return std::string();
    iServerId = rows[0].serverId;
    (link ? iLinkRowId : iListingRowId) = rows[0].id;
    if (!IsCacheFileName(rows[0].fileName)) return std::string();
    return PathOf(rows[0].fileName);
}

// ---------------------------------------------------------------------------------------------
// Listing files

FILE* DBOfflineBrowser::OpenListingForRead(const Site& site, const char* folder) {
    iListingFileName = XString("");
    const std::string path = LookupFolder(site, folder, 0);
    if (path.empty()) return nullptr;
    FILE* file = OpenForRead(path);
    // The path is the cache folder plus the name, so skipping the folder's length leaves the name:
    // with "/c/Offline/", 11 characters, "/c/Offline/aB3xY9" gives "aB3xY9".
    if (file) iListingFileName = XString(path.c_str() + iCacheFolder.Length());
    return file;
}

FILE* DBOfflineBrowser::CreateListingFile() {
    iListingFileName = XString("");
    return CreatePending(iListingPending) ? iListingPending.file : nullptr;
}

void DBOfflineBrowser::CommitListing(FILE* file) {
    if (!file) return;
    if (file != iListingPending.file) {
        std::fclose(file);
        return;
    }
    bool failed = false;
    // An empty listing is an empty folder, worth keeping too.
    const std::string name = FinishPending(iListingPending, true, failed);
    // Empty files are kept here, so an empty name can only mean failure and the flag needn't be
    // read.
    if (name.empty()) return;
    // Without a host no server was remembered and there is no folder to record the file for. In
    // each of these cases no row names the finished file, so it is deleted at once.
    if (iServer.IsEmpty() || !EnsureOpen() || !ReplaceFolderFile(0, name)) {
        DeleteCacheFile(name);
        return;
    }
    iListingFileName = XString(name.c_str());
}

void DBOfflineBrowser::DiscardListing(FILE* file) {
    if (file) {
        if (file == iListingPending.file)
            DropPending(iListingPending);
        else
            std::fclose(file);
    }
    // The link-resolution file describes the links of this listing, so it is forgotten together
    // with it.
    if (!iServer.IsEmpty() && EnsureOpen()) {
        ReplaceFolderFile(0, std::string());
        ReplaceFolderFile(1, std::string());
    }
    iListingFileName = XString("");
    iLinkFileName = XString("");
    iListingRowId = -1;
    iLinkRowId = -1;
}

// ---------------------------------------------------------------------------------------------
// Link-resolution files

FILE* DBOfflineBrowser::OpenLinkFile(const Site& site, const char* folder, bool forUpdate) {
    iLinkFileName = XString("");
    const std::string path = LookupFolder(site, folder, 1);
    if (path.empty()) return nullptr;
    FILE* source = OpenForRead(path);
    if (!source) return nullptr;
    iLinkFileName = XString(path.c_str() + iCacheFolder.Length());
    if (!forUpdate) return source;

    // Lines are added to a copy, which replaces the file when it is committed.
    if (!CreatePending(iLinkPending)) {
        std::fclose(source);
        return nullptr;
    }
    char chunk[8192];
    bool ok = true;
    size_t n;
    // fread returns 0 both at the end and on an error, hence the ferror test after the loop. A
    // file of 10000 bytes is copied as 8192 and 1808.
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, source)) > 0)
        ok = std::fwrite(chunk, 1, n, iLinkPending.file) == n;
    ok = ok && !std::ferror(source);
    std::fclose(source);
    // An incomplete copy must not be handed out, since committing it would replace the whole file
    // with a shortened one.
    if (!ok) {
        DropPending(iLinkPending);
        return nullptr;
    }
    // The last operation on the stream was a write, so C requires a flush or a reposition before
    // the caller reads from it.
    return iLinkPending.file;
}

FILE* DBOfflineBrowser::CreateLinkFile() {
    iLinkFileName = XString("");
    iLinkRowId = -1;
    return CreatePending(iLinkPending) ? iLinkPending.file : nullptr;
}

void DBOfflineBrowser::CommitLinkFile(FILE* file) {
    if (!file) return;
    if (file != iLinkPending.file) {
        std::fclose(file);
        return;
    }
    bool failed = false;
    // An empty file records that no link of the folder leads to a folder.
    const std::string name = FinishPending(iLinkPending, false, failed);
    // An empty name has two meanings here. After a failure the earlier row and file stay; for a
    // file without content ReplaceFolderFile is called with the empty name and removes them.
    if (failed) return;
    if (iServer.IsEmpty() || !EnsureOpen() || !ReplaceFolderFile(1, name)) {
        if (!name.empty()) DeleteCacheFile(name);
        return;
    }
    iLinkFileName = XString(name.c_str());
}

// ---------------------------------------------------------------------------------------------
// Dropping and purging

bool DBOfflineBrowser::InvalidateFolder(const Site& site, const char* folder) {
    if (site.host.IsNull() || site.host.IsEmpty()) return false;
    // Saved because Remember turns a null folder into an empty path.
    const XString path = iPath;
    Remember(site, folder);
    // Without a folder the folder remembered from the last lookup stays.
    if (!folder) iPath = path;
    if (!EnsureOpen() || !Begin()) return false;
    // All matching servers are gathered, not just the first, since equal rows are possible. With
    // none, the transaction commits without changes and the result is true.
    std::vector<int64_t> servers;
    bool ok = Prepare(kServersOf);
    if (ok) {
        BindSite(1);
        int step;
        while ((step = Step()) == 1)
            servers.push_back(sqlite3_column_int64(iStatement, 0));
        ok = step == 0;
    }
    std::vector<std::string> files;
    for (size_t i = 0; ok && i < servers.size(); ++i) {
        // Neither query looks at `link`, so listings and link-resolution files go together. Only
        // the folder itself is matched: "/pub" leaves "/pub/a" alone.
        ok = Prepare(folder ? kFilesOfFolder : kFilesOfServer);
        BindInt(1, servers[i]);
        if (folder) BindText(2, iPath);
        int step = -1;
        while (ok && (step = Step()) == 1)
            files.push_back(ColumnText(iStatement, 0));
        ok = ok && step == 0 && Prepare(folder ? kDeleteOfFolder : kDeleteOfServer);
        BindInt(1, servers[i]);
        if (folder) BindText(2, iPath);
        ok = ok && Exec();
    }
    if (!End(ok)) return false;
    for (const std::string& name : files)
        DeleteCacheFile(name);
    return true;
}

void DBOfflineBrowser::Purge(bool isShort) {
    if (!EnsureOpen() || !Begin()) return;
    const int64_t age = isShort ? kShortPurgeAge : kLongPurgeAge;
    // Read once for both statements. With a second reading, a row could come of age between them
    // and be deleted without its file having been collected.
    const int64_t now = NowSeconds();
    std::vector<std::string> files;
    bool ok = Prepare(kOldFiles);
    if (ok) {
        BindInt(1, age);
        BindInt(2, now);
        int step;
        while ((step = Step()) == 1)
            files.push_back(ColumnText(iStatement, 0));
        ok = step == 0;
    }
    ok = ok && Prepare(kDeleteOld);
    BindInt(1, age);
    BindInt(2, now);
    ok = ok && Exec();
    if (!End(ok)) return;
    for (const std::string& name : files)
        DeleteCacheFile(name);
    SweepUnnamedFiles(age, now);
}

// Files that no row names (left by a crash, or by a database that was set aside) would stay
// for good; they go once they are as old as the purge's age.
void DBOfflineBrowser::SweepUnnamedFiles(int64_t age, int64_t now) {
    const std::string folder(iCacheFolder.View());
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    // Names are collected first, so that files are deleted only after the directory has been read
    // to its end.
    std::vector<std::string> candidates;
    while (const dirent* entry = readdir(dir)) {
        if (!IsMadeByCache(entry->d_name)) continue;
        struct stat st;
        const std::string path = folder + entry->d_name;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The age also protects files at work: one still being written, or one already renamed
        // whose row another connection hasn't committed yet, has no row but is recent.
        if (int64_t(st.st_mtime) + age < now) candidates.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : candidates) {
        if (!Prepare(kNamedFile)) return;
        BindText(1, XString(name.c_str()));
        const int step = Step();
        Finalize();
        // Only a definite "no row" deletes the file. On an error the sweep stops, because a
        // database that can't answer would make every candidate look unnamed.
        if (step == 0) ::unlink(PathOf(name).c_str());
        if (step < 0) return;
    }
}

// ---------------------------------------------------------------------------------------------
// Files of the cache folder

std::string DBOfflineBrowser::PathOf(const std::string& fileName) const {
    return std::string(iCacheFolder.View()) + fileName;
}

// Wider than IsMadeByCache, as it judges names read from rows. Comparing just the beginning with
// kIndexName covers the database, its journals and the damaged copy, so no row can cause one of
// them to be read or deleted.
bool DBOfflineBrowser::IsCacheFileName(const std::string& name) const {
    if (name.empty() || name.size() > NAME_MAX || name == "." || name == "..") return false;
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return false;
    return name.compare(0, std::strlen(kIndexName), kIndexName) != 0;
}

void DBOfflineBrowser::DeleteCacheFile(const std::string& fileName) {
    // With an empty folder the path would be relative and would point into the working directory.
    if (IsCacheFileName(fileName) && !iCacheFolder.IsEmpty()) ::unlink(PathOf(fileName).c_str());
}

FILE* DBOfflineBrowser::OpenForRead(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat st;
    // Tests the open descriptor and not the path, so the file checked is the file that is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // From here the stream owns the descriptor and fclose closes both; only when fdopen fails must
    // it be closed by hand.
    FILE* file = fdopen(fd, "rb");
    if (!file) ::close(fd);
    return file;
}

bool DBOfflineBrowser::CreatePending(PendingFile& pending) {
    // There is one pending file of each kind. Creating another closes and deletes the one before,
    // so a pointer handed out earlier must not be used any more.
    DropPending(pending);
    if (!EnsureOpen()) return false;
    // Made in the cache folder itself, because rename can replace a file in one step only within a
    // file system. mkostemp writes the chosen characters over the X's in the string.
    std::string path = PathOf(".tmpXXXXXX");
    const int fd = mkostemp(path.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) return false;
    FILE* file = fdopen(fd, "w+b");
    if (!file) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    pending.file = file;
    pending.tempPath = path;
    return true;
}

void DBOfflineBrowser::DropPending(PendingFile& pending) {
    if (pending.file) std::fclose(pending.file);
    if (!pending.tempPath.empty()) ::unlink(pending.tempPath.c_str());
    // Clearing the record makes a second call harmless, as the destructor relies on when nothing
    // is pending.
    pending = PendingFile();
}

std::string DBOfflineBrowser::FinishPending(PendingFile& pending, bool keepEmpty, bool& failed) {
    failed = false;
    FILE* file = pending.file;
    const std::string temp = pending.tempPath;
    // Ownership moves to the locals at once, so no later DropPending can close the same stream a
    // second time.
    pending = PendingFile();
    if (!file) return std::string();
    // The flush must come before fstat, or bytes still in the buffer would be missing from the
    // size and a short file would look empty. The sync comes before the rename, so that a row
    // never names a file whose content hasn't reached the disk.
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    struct stat st;
    ok = ok && fstat(fileno(file), &st) == 0;
    ok = ok && fdatasync(fileno(file)) == 0;
    // fclose stands first in the condition so that the stream is closed even when an earlier step
    // failed; its own error counts too.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        failed = true;
        return std::string();
    }
    if (st.st_size == 0 && !keepEmpty) {
        ::unlink(temp.c_str());
        return std::string();
    }
    // A unique name of the folder, which the finished file then replaces in one step.
    std::string finalPath = PathOf("XXXXXX");
    // Creates an empty file that reserves the name against other connections until the rename
    // replaces it. If the rename fails, both the placeholder and the temporary file are removed.
    const int fd = mkostemp(finalPath.data(), O_CLOEXEC);
    if (fd < 0 || (::close(fd), ::rename(temp.c_str(), finalPath.c_str()) != 0)) {
        if (fd >= 0) ::unlink(finalPath.c_str());
        ::unlink(temp.c_str());
        failed = true;
        return std::string();
    }
    return finalPath.substr(iCacheFolder.Length());
}
