// The offline listing cache: listings that clients fetched, kept on disk so that a pane can show
// a remote folder at once and a listing can be reused. A cache is a folder holding the SQLite
// database "offline.Index" (tables SERVERS and FOLDERS) and one file per cached listing; a
// second kind of file per folder lists the symbolic links of the listing that lead to folders.
//
// Pane clients and the transfer manager share the folder "Offline" in the cache folder, each
// object with its own database connection; a pooled connection of the transfer queue gets a
// private folder inside it that goes with the object. One object is used by one thread at a
// time.
//
// Safety: every statement binds its values (hosts, users, paths and file names never become
// SQL text); file names are made by the cache itself, never from a remote name, and a name
// read from the database is used only when it names a plain file of the cache folder. Files
// are written to a temporary file and renamed into place when committed, readable by the user
// alone. A damaged database is set aside as "offline.Index.damaged" and made anew; until then
// lookups find nothing, so the caller asks the server.
#pragma once

#include "engine/text/XString.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class DBOfflineBrowser {
public:
    // Cached files older than these many seconds go in a purge.
    static constexpr int64_t kShortPurgeAge = 144000; // 40 hours
    static constexpr int64_t kLongPurgeAge = 1440000; // about 16.7 days
    static constexpr const char* kIndexName = "offline.Index";
    static constexpr const char* kDamagedIndexName = "offline.Index.damaged";

    // The server a listing came from. Listings are kept apart by all four: one host may serve
    // other files on another port or protocol.
    struct Site {
        int protocol = 0; // the site's protocol number (0 FTP, 1 SFTP, 2 FTP over TLS, ...)
        XString host;     // as the client knows it
        int port = 0;
        XString user;
    };

    // The shared cache folder, or with `isPrivate` a new folder of this object's own (made at
    // the first Open). Nothing is opened yet.
    explicit DBOfflineBrowser(bool isPrivate = false);
    // Closes the database, removes unfinished files and, for a private cache, the folder.
    ~DBOfflineBrowser();
    DBOfflineBrowser(const DBOfflineBrowser&) = delete;
    DBOfflineBrowser& operator=(const DBOfflineBrowser&) = delete;

    // Makes the cache folder and opens (creating when missing) "offline.Index" with its two
    // tables. False when no database could be opened; every operation tries again first.
    bool Open();
    bool IsOpen() const { return iDatabase != nullptr; }
    // A second, open connection to this cache's folder for the owner on the main thread, while
    // this object serves a worker (an object is used by one thread at a time); null when none
    // can be opened. It never removes a private folder, which stays this object's, and it does
    // not pause on a busy database: the main thread never waits on a worker's write, and a
    // lookup that finds the database busy finds nothing.
    std::unique_ptr<DBOfflineBrowser> OpenOwnerConnection() const;

    // The cached listing of a folder opened for reading, or null. The caller closes it.
    FILE* OpenListingForRead(const Site& site, const char* folder);
    // A new, empty listing file opened for reading and writing; null when none can be made.
    // It becomes the folder's listing (of the folder last looked up) at CommitListing.
    FILE* CreateListingFile();
    // Closes the file. For the file of CreateListingFile, records it as the listing of the folder
    // last looked up, in place of any earlier one (whose file is deleted); a file whose writes
    // failed is dropped instead. Any other file is only closed.
    void CommitListing(FILE* file);
    // Closes the file and forgets the folder's listing and link-resolution file (rows and files).
    void DiscardListing(FILE* file);

    // The folder's link-resolution file, for reading; with `forUpdate` a copy positioned at its
    // end, for reading and writing, that must go back through CommitLinkFile. Null when none.
    FILE* OpenLinkFile(const Site& site, const char* folder, bool forUpdate);
    // A new, empty link-resolution file opened for reading and writing, or null.
    FILE* CreateLinkFile();
    // Closes the file. For the file of CreateLinkFile or an update, records it as the folder's
    // link-resolution file in place of any earlier one; an empty file records that the folder
    // has none. Any other file is only closed.
    void CommitLinkFile(FILE* file);

    // Forgets the cached files of a folder (or of every folder when `folder` is null) of the
    // server, deleting their files. False for a missing host, or when the database cannot be
    // asked.
    bool InvalidateFolder(const Site& site, const char* folder);

    // Deletes the cached files older than the short or the long age, and the files that no row
    // names any more, once they are as old.
    void Purge(bool isShort);

    // The path of the folder's cached file (a listing for `link` 0, a link-resolution file for
    // 1), or "". Also tries the folder with '/' appended. Remembers the site and folder.
    std::string LookupFolder(const Site& site, const char* folder, int link);

    // The cache folder with a trailing '/'; "" before the first Open.
    const XString& CacheFolder() const { return iCacheFolder; }

private:
    struct PendingFile {
        FILE* file = nullptr;
        std::string tempPath;
    };
    struct Found {
        int64_t id = -1;
        int64_t serverId = -1;
        std::string fileName;
    };

    bool EnsureOpen();
    // 1 SERVERS has the protocol and port columns, 0 it lacks them, -1 no answer.
    int HasSiteColumns();
    // Adds the columns to a cache of an earlier layout, dropping the rows that lack them.
    bool AddSiteColumns();
    bool OpenDatabase();
    void CloseDatabase();
    bool IsDamage(int rc) const;
    // Sets a damaged "offline.Index" aside and opens a new, empty one.
    bool SetAsideAndReopen();
    // A statement failed: forget it and, when the database is damaged, set it aside.
    void Fail(int rc);

    bool Prepare(const char* sql);
    void BindText(int index, const XString& text);
    void BindInt(int index, int64_t value);
    // 1 a row, 0 done, -1 an error.
    int Step();
    bool Exec();
    bool ExecText(const char* sql);
    void Finalize();
    bool Begin();
    // Commits when `ok`, else rolls back; true when committed.
    bool End(bool ok);

    void Remember(const Site& site, const char* folder);
    // Binds host, user, protocol and port from the index on.
    void BindSite(int first);
    bool FindServerId(bool create);
    // The rows of the remembered folder of the given kind, the best match first.
    bool FolderRows(int link, std::vector<Found>& rows);
    // Makes `fileName` (or nothing, when empty) the one file of the remembered folder's kind.
    bool ReplaceFolderFile(int link, const std::string& fileName);

    bool CreatePending(PendingFile& pending);
    void DropPending(PendingFile& pending);
    // Closes the pending file and moves it to a new name of the cache folder; "" when it was
    // empty and `keepEmpty` is off, or when anything failed (then nothing is left behind).
    std::string FinishPending(PendingFile& pending, bool keepEmpty, bool& failed);
    std::string PathOf(const std::string& fileName) const;
    bool IsCacheFileName(const std::string& name) const;
    void DeleteCacheFile(const std::string& fileName);
    FILE* OpenForRead(const std::string& path) const;
    void SweepUnnamedFiles(int64_t age, int64_t now);

    sqlite3* iDatabase = nullptr;
    sqlite3_stmt* iStatement = nullptr;
    XString iCacheFolder;
    XString iListingFileName;
    XString iLinkFileName;
    int64_t iServerId = -1;
    int64_t iListingRowId = -1;
    int64_t iLinkRowId = -1;
    XString iServer;
    XString iUser;
    int iProtocol = 0;
    int iPort = 0;
    XString iPath;
    bool iPrivate = false;
    bool iNoPause = false; // busy answers fail at once

    PendingFile iListingPending;
    PendingFile iLinkPending;
    dev_t iIndexDevice = 0; // the database file this connection opened
    ino_t iIndexInode = 0;
    int iLastResult = 0;   // SQLite's answer to the last statement that failed
    bool iOpening = false; // tables being made: damage is handled by Open itself
};
