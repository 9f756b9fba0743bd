// The protocol client: one object per remote site, which runs one command at a time on a
// worker of its own and reports on its channel. Every protocol derives from it and overrides
// the virtual operations its protocol does differently; the command dispatch (Run) is the
// same for all.
//
// The owner (a pane's document, a transfer task) lives on the main thread. It starts a command
// with BeginAsyncCommand, answers the questions that come as message 1 (the question's code
// is the client's iLastError, the offered answers its iButtons), and after message 4 reads the
// outcome from the client: iLastError (0 success; a user's own stop also reads 0), iReply,
// iResult, the listing, the item list copy and the current path. iCommand is already 0 then;
// a message 4 that comes while the client is busy is that of a keep-alive which a queued
// command followed.
//
// Threads. The command's strings and items are written by the owner only while no worker
// runs, and read by the worker only while it runs. Disconnect may come from the owner while a
// worker runs: it raises the abort flag, and the connection itself is then closed by that
// worker when its command ends (never by two threads at once). The owner lets go of a client
// through its CThreadPtr: Shutdown raises the abort flag and leaves the end of the connection
// to a worker; the owner's thread waits for nothing (see CThread).
#pragma once

#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/EngineTypes.h"
#include "engine/ftp/CFtpConnection.h"
#include "engine/ftp/CommandParameter.h"
#include "engine/ftp/RelaySignal.h"
#include "engine/listing/ListingParser.h"
#include "engine/local/LocalSetAside.h"
#include "engine/records/CFileInfoList.h"
#include "engine/records/CServerInfo.h"
#include "engine/text/DateTime.h"
#include "engine/text/FindContext.h"

#include <QDateTime>
#include <QString>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class LocalDownloadFile;
class SecretStore;

class CFtpClient : public CFtpConnection {
public:
    // Put in front of user name and password when logging in to another copy of this program.
    static constexpr char kPeerLoginMarker[] = "#MRL#";
    // The answers a question offers unless it sets its own: yes, stop, yes to all, skip, skip all.
    static constexpr int kDefaultButtons = 31;

    enum class Capability : unsigned char { Unknown, Yes, No };

    // Extension patterns of the automatic text or binary choice.
    using PatternList = std::vector<std::unique_ptr<FindContext>>;

    // The secret store that answers the secret references of stored sites (not owned; null: none):
    // the process's one store (SecretStore::Shared()). Set once by the application; the tests set
    // their own.
    static void SetSecretStore(SecretStore* store);
    // How long a log-in waits for the secret store.
    static constexpr int kSecretWaitSeconds = 10;
    // A stored site's password or firewall text may be a reference to a secret: this byte, the
    // secret's account name and, optionally, a zero byte.
    static constexpr unsigned char kSecretReferenceMarker = 0xB6;
    static bool IsSecretReference(const XString& value);

    // Made through CThread::Create, on the owner's thread.
    CFtpClient();
    ~CFtpClient() override;

    // ===== Owner, on the main thread =======================================================

    // Stores the parameter and starts a worker; a running command refuses the new one at once.
    // A running keep-alive is not waited for either: the command is queued behind it and runs on the
    // same worker when it ends (the keep-alive's message 4 still comes, while the client is
    // busy with the queued command); a second command meanwhile is refused. False when the
    // client stays busy, the parameter is refused or no worker could be started; no message
    // comes then. `outList` receives the client's own copy of a transfer's item list (valid
    // until the next command; read it only after message 4).
    bool BeginAsyncCommand(ECommands code, const CommandParameter& parameter = {},
                           CFileInfoList** outList = nullptr);
    // The parameter step of BeginAsyncCommand. While a command is stored or running nothing of
    // the parameter is stored: the code (and a copy of the parameter) becomes the repeatable
    // command unless one is held, and the answer is false.
    bool SetCommandParams(ECommands code, const CommandParameter& parameter,
                          CFileInfoList** outList = nullptr);
    // Asks the worker to stop and drops a held repeatable command and a queued one.
    void StopCommand();
    // Ends the connection without reading the QUIT reply (a window closes).
    void DisconnectNow();
    bool IsIdle();
    // Whether a worker holds the client (its command, its connection, its cache), also one
    // that only ends the connection after a disconnect.
    bool WorkerActive();
    // Holds the current command's parameters as the repeatable command (command 24 runs it).
    void StoreCommand();
    int GetStoredCommand() const { return iRepeatCode.load(); }
    // A deep copy of the record; null changes nothing.
    void SetServerInfo(const CServerInfo* site);
    const CServerInfo* ServerInfo() const { return iSite.get(); }
    // Takes over another idle client's session: connected flag, host, port, user, password,
    // TLS mode, current and home path, path type, system type and converters.
    void CopySessionState(CFtpClient& other);
    void ForgetCurrentFolder() { iCurrentPathKnown = false; }
    // The offline listing cache this client reads and fills (null: none). The previous one is
    // deleted; a cache that cannot be opened is deleted too and the client goes on without.
    // Refused (false, nothing changes) while a worker runs, whose cache it is then.
    bool SetOfflineCache(std::unique_ptr<DBOfflineBrowser> cache);
    // The worker's cache: for the owner only while no worker runs.
    DBOfflineBrowser* OfflineCache() const { return iOfflineCache.get(); }
    // While connected and with a cache: the path of the folder's cached listing file, else "".
    // Also while a command runs: the owner reads through a connection of its own.
    XString CachedListingFile(const XString& folder);
    bool IsTopFolder(const QString& path) const;
    bool IsTopFolderText(const char* path) const;
    // Whether this client's kind serves the site protocol; true for a number that is no protocol.
    bool ServesProtocol(int protocol);
    // The first question code whose remembered answer for all on this server is a stop; 0 if none.
    int FindStopForAll();
    // A 421 that says the server has too many connections (vsftpd, pure-ftpd and proftpd turn
    // extra connections away with one before any log-in).
    static bool IsBusyGreeting(const FtpReply& reply);
    // Keeps a command as the repeatable one (command 24 runs it) without running it; a command
    // held before is dropped. False while a worker runs.
    bool HoldCommand(ECommands code, const CommandParameter& parameter);

    // ===== Anywhere the client's data may be used =======================================

    // One case-insensitive wildcard pattern per word (blanks, commas, semicolons part them).
    static void BuildPatternList(PatternList& list, const char* text);
    bool HasTextExtension(const PatternList& list, const QString& name) const;
    static bool HasTextExtensionText(const PatternList& list, const char* name);
    // Bytes that count as done without being moved; the time bases move so the rate holds.
    void AddBytesDone(std::int64_t count);
    QString DecodeRemoteName(const char* text) const;
    // "DONE. n items." (or "n items.") as a reply line of the transcript.
    void LogItemCount(unsigned long count, bool done);
    // The account sent to another copy of this program: the computer's name.
    static XString MachineAccountText();
    // The same for a given name (UTF-8).
    static XString MachineAccountTextFor(const QByteArray& name);

    // ===== Worker: the operations every protocol may override ===========================

    virtual int GetClientType();
    // Ends the connection. On the owner's thread it waits for nothing, whatever `wait` says:
    // a running command ends its waits on the abort flag and its worker closes the connection;
    // an idle connection is closed (QUIT and its reply) by a short worker of its own, which
    // sends no message 4. A command begun meanwhile runs after the close, on a new session.
    // Until then WorkerActive() answers true. Always true.
    virtual bool Disconnect(bool wait);
    // -1: no permissions after uploads.
    virtual void SetUploadPermissions(int mode);
    bool IsAborted() override;
    // The current folder, asking the server only when it is not known; into `out`, or into
    // iResult without one.
    virtual bool GetCurrentDir(XString* out);
    // One listing into the list (the client's own without one). From the cache it reads
    // `cacheFile` (a listing the cache opened) and always closes it; from the network it runs
    // the command with the argument on a data connection, copies the bytes into a new cache
    // file when the client has a cache, and ends the data transfer with its final reply.
    virtual bool ReadListing(bool fromCache, CFileInfoList* list, FILE* cacheFile, const char* command,
                             const char* argument);
    virtual bool TestServer();
    // Connects to the host in iCmdPath with the TLS mode of iCmdArg2, retrying as the
    // preferences say; `socket` may be a socket made beforehand (-1 none).
    virtual bool Connect(int socket);
    virtual bool Reconnect();
    // After a lost connection: connects and logs in again with the values in use and goes
    // back to the folder (none: stays in the home folder). The command strings stay as they were.
    virtual bool RestoreConnection(const XString* folder);
    virtual bool Login();
    // The current folder into the list (the client's own without one). `listArgument` is extra
    // text for LIST; `useCache` lets a cached listing stand in for the server's.
    virtual bool ListCurrentDir(CFileInfoList* list, const char* listArgument, bool useCache);
    // The folder iCmdPath names (relative to the listed folder unless it begins with '/'),
    // coming back to the current folder afterwards.
    virtual bool ListDir(CFileInfoList* list, bool useCache);
    // To the path, or to iCmdPath without one.
    virtual bool ChangeDir(const XString* path);
    virtual bool ChangeDirAndGetCurrent();
    virtual bool ChangeDirUp();
    virtual bool MakeDir(const XString* name);
    virtual bool GetSystemType(XString* out);
    virtual bool Download();
    virtual bool Upload();
    virtual bool MoveItems();
    virtual bool DeleteItems();
    virtual bool RenameItem(const XString* from, const XString* to, bool isFolder);
    virtual bool KeepAlive();
    virtual bool SetPermissions(const XString* file, const XString* mode);
    virtual bool SetOwnerGroup();
    virtual bool SetPermissionsRecursive(CFileInfoList* list, bool recurse, int scope, bool* allApplied);
    virtual bool SetItemPermissions(FileInfoClass* entry, bool* applied);
    virtual bool GetFileSize();
    virtual bool DefaultPermissions();
    virtual bool GetItemInfo();
    virtual bool GetShareLinks();
    // ListCurrentDir with the three listing switches (show hidden, show links, resolve links;
    // -1 follows the preference, 1 on, anything else off) for this listing only, and one
    // reconnect into the same folder when it fails.
    virtual bool ListCurrentDirRetrying(CFileInfoList* list, int showHidden, int showLinks, int resolveLinks,
                                        const char* options, bool useCache);
    // Makes sure of a log-in and enters the items' folder (the first entry's name).
    virtual bool ReconnectForItems(CFileInfoList* items);
    virtual bool ReconnectToCurrentDir();
    // Makes sure of a log-in (connecting with the site record when needed) and enters the
    // folder. The command strings stay as they were.
    virtual bool ReconnectTo(const XString* folder);
    virtual bool DeleteFile(const XString& name);
    virtual bool RemoveDir(const XString& name);
    // The end of a data transfer: the abort when one is due, the data connection closed, the
    // final reply judged.
    virtual bool FinishDataTransfer(bool aborted, int replyWait, bool sendAbort);
    virtual bool QueryFileSize(const XString& path, std::uint64_t* size);
    // One link: `kind` 1 the target is a folder, 2 it is not (or resolution is off), 0 cannot
    // tell; `namePart` the name without its target. With `linkFile` (a cached link-resolution
    // file) the answer comes from the file alone.
    virtual bool ResolveLink(const XString& name, const XString& returnFolder, int* kind, XString* namePart,
                             FILE* linkFile);
    virtual bool UploadFolderContents(const QString& localFolder, const XString& remoteName, bool moreItems,
                                      bool folderCreated, std::uint64_t* bytes);
    virtual bool UploadList(CFileInfoList* items, CFileInfoList* remoteListing, const XString* remoteName);
    virtual bool MakeAndEnterDir(bool* createFirst, const XString& remoteName, QString* errorText);
    virtual int CheckUploadConflict(CFileInfoList* remoteListing, XString* remoteName, bool isFolder,
                                    bool* created, std::uint64_t localSize, const UTCDateTime& localDate,
                                    std::uint64_t* restartOffset, bool moreItems, int direction);
    virtual bool UploadFile(const QString& localPath, const QString& localName, const XString& remoteName,
                            bool moreItems, std::uint64_t restartOffset, double startTime,
                            const QString& messageName, FileInfoClass* item);
    virtual bool StoreFile(const QString& localPath, const QString& localName, const XString& remoteName,
                           std::uint64_t restartOffset, FileInfoClass* item);
    virtual bool RetrieveFile(const XString& remoteName, const QString& localName, const QString& localFolder,
                              const XString& permissions, std::uint64_t size, bool moreItems,
                              const UTCDateTime& remoteDate, const XString& reconnectFolder, bool truncate,
                              bool resume);
    virtual bool DownloadList(CFileInfoList* list, const QString& localFolder, int startIndex,
                              const QString& localName, const XString* startFolder, bool returnFlag);
    virtual std::uint64_t CalculateSize(CFileInfoList* items, int startIndex, bool* complete,
                                        const XString* startFolder, bool* isFolder);
    // Called by the other protocols after connecting.
    virtual void OnConnected() {}

    // ===== Worker: listings, folders and items ==============================================

    // FTP: the user's or the thread's stop ended the last step; others: IsAborted.
    bool IsStopping();
    // The last failure is the server's (or our own) refusal on a connection that is still up:
    // a new log-in would not change it.
    bool RefusedWhileConnected();
    // Empties the command's strings and deletes its items.
    void ClearCommandParams();
    // Resolves every link of the list. From the cache the folder's link-resolution file decides
    // (none: no link leads to a folder) and nothing is sent; `folder`, when given, names the
    // cached folder and silences the transcript.
    void ResolveLinks(CFileInfoList* list, bool fromCache, const XString* folder);
    // The server's path form from a folder it reported.
    void DetectPathType(const XString& path);
    // The listing exchange file of the clients whose listings are no listing lines.
    bool WriteListingFile(CFileInfoList& list, FILE* file);
    bool ReadListingFile(CFileInfoList& list, FILE* file);
    // Sets the mode text on the items and, recursively, on their folders' contents; scope 1
    // files only, 2 folders only. Links are passed over.
    bool ChmodItems(CFileInfoList* items, const XString& mode, int scope);
    // A mode text a server may be sent: one to four octal digits.
    static bool IsModeText(const XString& mode);
    // The mode (three octal digits or more) the permission masks give an entry; false when they
    // leave its mode as it is.
    bool MaskedMode(const FileInfoClass& entry, XString* mode) const;
    // The parser set for a new listing as the listing switches and the site say.
    void PrepareParser();
    // Keeps the line format the parser recognised last.
    void NoteListingFormat();
    // Whether a name from a listing names an item of the listed folder and nothing else, so that
    // a walk may send it: not empty, ".", "..", and without '/', CR, LF or NUL, nor the separators
    // of the path form (a backslash for DOS and a form not yet known, ':' for DOS and VMS, the
    // brackets for VMS).
    static bool IsPlainListedName(const XString& name, PathType type);
    // Whether the name of an item at the top of a command may be sent: a listed name or a path
    // the program made, with "/" between folders, but no part "." or ".." (which would lead out
    // of the folder it was listed in) and no CR, LF or NUL (which a command line cannot carry).
    static bool IsSendableItemName(const XString& name);

    // ===== Worker: downloads and the transfer pre-checks ====================================

    // The overwrite pre-check of a download list (the header first): marks each item whose
    // local twin exists (0x80 replace, 0x20000 resume, 0x10000 skipped, removed at the end).
    // 0 stop, 1 go, 2 nothing left to do, -1 the server's restart support could not be tested.
    int CheckDownloadList(CFileInfoList* items);
    // The same for an upload list against the remote folder's listing: 0 stop, 1 go, 2 nothing.
    int CheckUploadList(CFileInfoList* remoteListing, CFileInfoList* items);
    // The end of either check: skipped items removed, and 1 go or 2 nothing left.
    int SettleCheckedList(CFileInfoList* items, int itemCount, int sizeQuestion);
    // The size a link adds to a count (always 0: a count never descends through a link).
    std::uint64_t LinkSize(FileInfoClass* link, bool topLevel, const XString& startFolder, bool* complete,
                           bool* isFolder);
    // Rewrites a header-plus-one-item list of a queued folder download into the header and the
    // folder's entries (or the one file), with the local folder made.
    bool ExpandQueuedFolder(CFileInfoList* list);
    // The local folder `name` inside `parent`, made or settled with the user: 0 stop, 1 ready
    // (its path in `localPath`), 2 skip. An item the user agreed to replace is set aside under a
    // hidden name, not removed: SettleLocalFolder decides its fate once the folder's walk ended.
    int PrepareLocalFolder(const QString& name, QString* localPath, const QString& parent, bool moreItems,
                           uint32_t attributes, const UTCDateTime& remoteDate);
    // Download's work, before the local items it replaced are settled.
    bool DownloadItems();
    // The walk into a folder PrepareLocalFolder made has ended: without failure, the item it
    // replaced goes; otherwise the new folder goes and the old item comes back.
    void SettleLocalFolder(const QString& localPath, bool complete);
    // The same for every folder still unsettled (at the end of a command).
    void SettleLocalFolders(bool complete);
    // Lets go of the item the folder at `localPath` replaced, for its owner to settle (none: null).
    std::unique_ptr<LocalSetAside> TakeReplacedLocalItem(const QString& localPath);
    // False when the volume lacks room and the user chose to skip (`stop` false) or stop (true).
    bool CheckFreeSpace(const QString& folder, const QString& name, std::uint64_t size, bool* stop);
    // Settles an existing local target with the user: 1 go (the target in `localPath`; `resume`
    // and `truncate` say how), 0 skip, 255 stop.
    int ConfirmDownloadTarget(const QString& localName, const QString& localFolder, QString* localPath,
                              bool moreItems, std::uint64_t remoteSize, const UTCDateTime& remoteDate,
                              bool* resume, bool* truncate);
    // Opens the target for writing (appending when resuming); FtpFileWriteErr when it cannot.
    // `absent`: the caller found nothing at the path a moment ago.
    bool OpenForResume(LocalDownloadFile& file, const QString& path, bool resume, bool moreItems,
                       bool absent = false);
    // CR and LF bytes among the first `count` bytes of the file.
    std::uint64_t CountLineBreaks(LocalDownloadFile& file, std::uint64_t count);
    // The end of one file, after the server's side is settled (iLastError holds its outcome):
    // marks, attributes and date, the file committed or abandoned, the transcript line.
    // `failed` is a local failure (writing, closing, `resumeMismatch`).
    void FinishDownload(LocalDownloadFile& file, const XString& remoteName, std::uint64_t size, bool failed,
                        bool resumeMismatch, bool text, const XString& permissions,
                        const UTCDateTime& remoteDate, bool moreItems);
    // The local mode for a listing's permission text (0644 without one, or with DefPerm on).
    static uint32_t PermissionTextToMode(const XString& text);
    // The name an entry takes locally and is shown by: its display name, else its name decoded.
    QString LocalNameOf(const FileInfoClass& item) const;

    // How many bytes before the end of a partial file a resumed transfer starts, to prove that
    // the partial file is the start of the other side's.
    static constexpr std::uint64_t kResumeOverlap = 64;
    // What a download keeps from chunk to chunk: the overlap still to compare with the local
    // file's last bytes, and the progress marks of the file (files larger than the mark size
    // only) and of the top folder, set last at these fractions.
    struct ReceiveMarks {
        std::uint64_t compareLeft = 0;
        std::uint64_t compareAt = 0;
        bool fileMarked = false;
        double fileMark = 0;
        double folderMark = 0;
    };
    // The size question of a single download (not when a folder's size was announced, nor in a
    // quiet transfer); false when the user stopped (FtpSetSize).
    bool AnnounceDownloadSize(std::uint64_t size);
    // Marks for a file of `size` bytes whose overlap starts at `compareAt` and is `compareLeft`
    // long; a large file's mark is set at 0.
    ReceiveMarks StartReceiveMarks(LocalDownloadFile& file, std::uint64_t size, std::uint64_t compareAt,
                                   std::uint64_t compareLeft);
    void EndReceiveMarks(LocalDownloadFile& file, const ReceiveMarks& marks);
    // Takes the overlap off the front of a received chunk; false when it differs from the local
    // file's bytes there.
    static bool TakeOverlap(LocalDownloadFile& file, ReceiveMarks& marks, const char*& bytes, size_t& length);
    // Counts `got` received bytes of a file of `size` bytes (0: not known) and sends the progress.
    void CountReceived(long got, std::uint64_t size);
    // Moves the file's and the folder's marks on once progress is a step past them.
    void MoveReceiveMarks(LocalDownloadFile& file, std::uint64_t size, ReceiveMarks& marks);

    // ===== Worker: uploads ===================================================================

    // One local folder as a remote folder: made or entered (`createFirst` says which is tried
    // first, and afterwards whether it was made), its contents sent, left again. False when the
    // list must stop; a folder neither made nor entered is asked about (36) unless `noQuestion`.
    bool UploadFolderItem(const QString& localFolder, const XString& remoteName, bool moreItems,
                          bool* createFirst, bool noQuestion, std::uint64_t* bytes, bool overwrite);
    // The end of one sent file: the data transfer finished or aborted, the partial file of a
    // server that cannot resume deleted. True only on the server's success reply.
    bool EndUpload(bool opened, std::uint64_t size, const XString& remoteName, bool readFailed);
    // The bytes of the items (after the header), folders with their trees (stored in the item);
    // -1 when stopped.
    std::int64_t CountLocalSizes(CFileInfoList* items);
    // A folder neither made nor entered (36): false when the walk must stop.
    bool AskFolderCreateFailed(const XString& remoteName, const QString& errorText, bool moreItems);
    // For clients whose UploadFile asks nothing about a file that failed: the failure is kept
    // for the command's outcome and its folder is not marked done. False when the list must stop
    // (`lost`, a stop, a lost connection or a full disk); else the error is cleared and the list
    // goes on with the next item.
    bool PassOverUnaskedFailure(bool lost);
    // The folder a 257 reply names ("" doubled quotes read as one), else `fallback`.
    static XString CreatedPathFromReply(const char* text, const XString& fallback);
    // A local name in the site's encoding (4,096 bytes at most); false when it cannot be written.
    bool EncodeLocalName(const QString& name, XString* out);

    // ===== Server-to-server copy ===============================================================

    // On the owner's thread: a handle naming the client as the partner of a copy, for the eight
    // reply bytes of the answer to question 57. The receiving client takes it once and then
    // holds the partner by shared ownership for the copy; a handle of a client that is gone,
    // or one already taken, names no client.
    static std::uint64_t OfferAsCopyPartner(CFtpClient& client);
    // The partner of the copy running now, or null.
    std::shared_ptr<CFtpClient> CopyPartner();

    // ===== Worker helpers =================================================================

    // The question of a missing value (host 18, user and password 19, account 21, SSH 22):
    // asked only when the value is empty. False when the user refused, or when the answer
    // holds a line break or NUL where none may stand (FtpReplyErr, nothing taken).
    bool AskForCredential(XString& value, int code);
    bool LoginThroughFirewall();
    // 1 logged in, 0 refused, -1 a command could not be sent or answered.
    int FirewallUserLogin(int method);
    int FirewallSiteLogin(int method);
    // The server's features are asked once per connection; the answer decides PRET.
    bool CheckPretNeeded();
    bool ProbeRestSupport();
    // TYPE A or I, sent only when the type differs from the one set last.
    bool SetTransferType(bool text);
    // The mode for a command's type code (1/5 by name, 2 binary, 3 text); false for an unknown code.
    bool ChooseTransferMode(std::uint64_t typeCode);
    // The name patterns that mark a file as text in the by-name mode.
    void LoadTextPatterns();

    // ===== State ==========================================================================

    CProtected<ECommands> iCommand;
    XString iCmdPath;
    XString iCmdArg2;
    XString iCmdArg3;
    std::unique_ptr<CFileInfoList> iCmdItems;
    int iButtons = kDefaultButtons;
    XString iResult;
    CProtected<bool> iLoggedIn;

    XString iCurrentPath;
    bool iCurrentPathKnown = false;
    XString iHomePath;
    PathType iPathType = kPathGuess;
    // The folder the last PWD named; emptied by every change of folder.
    XString iPwdText;

    CFileInfoList iListing;
    CFileInfoList iFoundItems;
    std::unique_ptr<FindContext> iFindContext;
    PatternList iTypePatterns[2];

    // The log-in and change-of-folder records (the task runner turns them off for queue rows);
    // transfers and changes are recorded whatever it says.
    bool iHistory = true;
    bool iItemHistory = true;
    // A greeting that turns the connection away for too many connections (IsBusyGreeting) ends
    // the connect at once as a refused log-in instead of being retried: a queue task then
    // borrows a pane's connection to the server. Set by the owner while no worker runs.
    bool iEndOnBusyGreeting = false;
    XString iSystemType;
    bool iUnixServer = false;
    int iAttempt = 0;
    bool iIsFtp = true;
    bool iChmodSupported = true;
    // LIST is sent with "-la" (from ShowHidden at each connect); and a refused or empty "-la"
    // listing may be tried again without it (set at each log-in). Both fall once "-la" failed.
    bool iListLaAllowed = false;
    bool iListLaRetry = false;
    int iUploadPermMode = -1;
    // The account sent with ACCT in the running log-in.
    XString iAccount;
    // The greeting asked for the peer's authorisation (code 223).
    bool iPeerAuthRequested = false;
    // Raised when command 24 restores a held command: the transfer runs again.
    bool iRepeatMark = false;
    // The owner's count of mirrored folder moves under way (synchronised browsing); the owner's
    // thread alone reads and writes it.
    int iSynchroSteps = 0;

    // Listings. The folder the client's own listing shows; the site's "LIST -la" option; the
    // three listing switches (-1 follow the preference, 1 on, other off); the console's raw
    // listing, whose chunks go to the transcript.
    XString iListedPath;
    bool iListLa = false;
    int iShowHiddenSwitch = -1;
    int iShowLinksSwitch = -1;
    int iResolveLinksSwitch = -1;
    bool iRawListing = false;
    ListingParser iParser;
    // The last line format the parser recognised in the latest listing.
    ListingFormat iDetectedFormat = kListingFormatUnknown;
    // Link resolution: "Resolving aliases..." is still to be logged; links decided over the network.
    bool iLinksPending = false;
    int iLinksResolvedOnline = 0;

    // Walks: listings of recursive walks use "-la"; a refused folder removal may be tried again
    // with "-la" listings.
    bool iWalkListLong = false;
    bool iAllowLongRetry = false;
    // Permission change by masks: the set mask low, the keep mask high.
    uint32_t iPermMasks = 0;
    // What the running delete command removed.
    CFileInfoList iDeletedItems;
    std::unique_ptr<DBOfflineBrowser> iOfflineCache;
    // The owner's own connection to the same cache, and the server its lookups are for.
    std::unique_ptr<DBOfflineBrowser> iOwnerCache;
    std::mutex iCacheSiteLock;
    DBOfflineBrowser::Site iOwnerCacheSite;

    Capability iPretState = Capability::Unknown;
    Capability iRestState = Capability::Unknown;
    // 'A', 'I', or 0 when no type was set on this log-in.
    char iTransferType = 0;

    // Downloads. The transfer type: 'I', 'A', or 'X' (decided per file by the name's extension);
    // whether text files get the text marks too; a quiet transfer (no status, no size question).
    char iTransferMode = 'I';
    bool iAutoType = false;
    bool iQuietTransfer = false;
    // Counts of CalculateSize (files, folders, files of the folder being counted). The folder
    // count also tells a retrieval that the command's size was announced already.
    unsigned long iFileCount = 0;
    unsigned long iFolderCount = 0;
    unsigned long iFolderFileCount = 0;
    // Folder-level progress: the size of the top-level folder being fetched and its local path.
    double iFolderTotal = 0;
    QByteArray iFolderMarkPath;
    // A CR at the end of a text chunk, waiting to see whether LF follows.
    bool iHeldCR = false;
    // A local failure whose data connection could not be aborted cleanly.
    bool iStoppedWhileFailing = false;
    // Local items that folders of the running download replace, kept until their walks end.
    std::vector<LocalSetAside> iReplacedLocalItems;
    // The item a queued folder's first step replaced: the queue's row takes it at the command's
    // end and settles it once all the folder's items ended.
    std::unique_ptr<LocalSetAside> iQueuedFolderReplaced;
    // The system's error number of the last local failure.
    int iSystemError = 0;

    // Server-to-server copy. The partner (set by the receiving client for both sides, under the
    // lock); this side's signal and state, which the partner gives and writes; what the sending
    // side announces (the kind of message, a block's length or how a file ended, the item) in
    // its own members, read by the receiving side after it took its signal.
    std::mutex iPartnerLock;
    std::shared_ptr<CFtpClient> iPartner;
    RelaySignal iRelaySignal;
    std::atomic<int> iRelayState{0};
    int iRelayKind = 0;
    long iRelayLength = 0;
    QString iRelayName;
    std::uint64_t iRelaySize = 0;
    UTCDateTime iRelayTime;
    bool iRelayIsFolder = false;
    bool iRelayMoreFollow = false;
    bool iRelayDone = false;

    // Uploads. The folder the upload works in (kept in step with the folders entered, for
    // reconnects); items that failed while the list went on, with the last such failure.
    XString iUploadStartFolder;
    int iUploadFailures = 0;
    int iLastItemError = FtpNoErr;
    FtpReply iLastItemReply;

protected:
    // The worker's body: the dispatch of the stored command.
    void Run() final;
    // The owner's last call: raises the abort flag and leaves the connection's end to a worker;
    // waits for nothing.
    void Shutdown() override;
    // Whether to try the connection again: transcript lines, the count, and the pause.
    bool RetryConnect(bool again) override;
    // Question FtpUntrustedCert (data: CertificateTrust::QuestionData, a QStringList); yes trusts
    // the certificate for the rest of this client's life (the owner keeps it in the site record).
    bool AskToTrustCertificate(const CertificateFacts& facts) override;

    // Commands composed of several operations (the composite file).
    bool ListNamedDir();
    bool FolderSize();
    // The size of the folder (iCmdPath without one) into iResult as "bytes files folders D"
    // ('d' when a folder could not be listed, "!" in front on failure). With `outSize` only
    // whether the folder can be entered (the size is 0).
    bool FolderSize(const XString* path, std::uint64_t* outSize, bool* outComplete);
    bool FindItems();
    bool RawCommand();
    bool SizesOfList();
    bool PermissionsByMasks();
    bool QueuedFolderStep(ECommands code);
    bool StartReceivingCopy();
    bool StartSendingCopy();

    // An operation this client does not have: FtpUnknownErr and a transcript line.
    bool NotAvailable(const char* operation);
    // Asks question `code` with `buttons`; the reply text goes to `reply` when given.
    int Ask(int code, int buttons, const void* data, XString* reply = nullptr);
    // Worker: a secret reference in `value` becomes the secret it names, read from the secret
    // store on this thread (within kSecretWaitSeconds, ended by a stop); other values stay. False
    // with the reason as the reply (or the stop's code) when it cannot be read; `value` then holds
    // nothing.
    bool ResolveSecret(XString* value);
    // The same for the site record's password and firewall text.
    bool ResolveSiteSecrets();
    // iReply becomes a localized text of ours and iLastError FtpReplyErr.
    void SetReplyText(const char* key);
    // The same with the text's placeholder filled in.
    void SetReplyText(const char* key, const QString& argument);
    void LogLocalized(const char* key, TranscriptStyle style);
    // Sends the command and reads its whole reply (ReadReply); false when it could not be sent
    // or nothing came back. The caller judges the reply.
    bool Exchange(const char* name, const XString& argument);
    bool Exchange(const char* name, const char* argument = nullptr);
    // "SSL2", "SSL" or "" for the TLS mode of the connection in use.
    XString TlsModeText() const;

    // The engine clock's time as a date, for history records.
    static QDateTime NowDate();
    // A history record of a change (when the owner wants them): the item text, the last reply's
    // code and text.
    void LogChange(int code, const XString& item, const QDateTime& start, const QDateTime& end = QDateTime());
    // "folder/name", or the name alone when it is absolute.
    static XString JoinedItemPath(const XString& folder, const XString& name);
    // The folder a path given to a command lies in, relative paths taken from iCurrentPath.
    XString FolderOfPath(const XString& path) const;
    // Drops the cached listing of a folder (all of the server's without one).
    void ForgetCachedListing(const XString* folder);
    // The server as the cache keys it: protocol, host, port and user of the connection.
    DBOfflineBrowser::Site CacheSite() const;
    // Hands the owner the server its cache lookups are for; on whichever thread owns the state.
    void NoteCacheSite();
    // The part of Disconnect that touches the connection; a protocol with a session of its own
    // ends that here (run by the worker that holds the connection, or by the owner when none does).
    virtual void EndConnection(bool readReply);

    // Walk steps of deleting.
    bool EnterItemsFolder(XString* base, bool* changed);
    bool DeleteItemList(CFileInfoList* list, const XString& base, bool topLevel);
    // One folder with its contents: 1 removed, 0 its removal was refused, -1 the walk stops.
    int DeleteFolderItem(FileInfoClass* item, const XString& base, bool topLevel);
    bool EnterParentFolder(const XString& itemPath, XString& remembered, const XString& base, bool forget);
    // A refused deletion: false when the walk is to stop.
    bool AskAboutRefusedDeletion();
    // Takes out of a walk's listing every entry whose name is no plain name of the folder: "."
    // and ".." folders quietly, every other one with a transcript line; counted for the walk.
    void DropUnplainNames(CFileInfoList& listing);
    // The walk's result when names were passed over: FtpReplyErr with a text that says so.
    void SetSkippedNamesReply();
    // Moves the command's first two items into iCmdPath/iCmdArg2; `firstIsFolder`, when given,
    // learns whether the first of them is a folder.
    bool TakeRenameParams(bool* firstIsFolder = nullptr);
    // The first of a move's items, where the rest go; `index` then points at the rest. Fewer than
    // two items: FtpInitErr, the command's items cleared, nullptr.
    FileInfoClass* TakeMoveDestination(int& index);

private:
    struct SavedParams {
        XString path;
        XString arg2;
        XString arg3;
        std::unique_ptr<CFileInfoList> items;
    };

    // A command that came while a keep-alive ran: its strings, and its own copy of the items.
    struct QueuedCommand {
        ECommands code = YNMR_CMD_NONE;
        CommandParameter parameter;
        std::unique_ptr<CFileInfoList> items;
        // Given after a disconnect: it runs once the connection is closed.
        bool afterClose = false;
    };

    // One command of the worker's loop, from clearing the reply to noting the outcome.
    void RunCommand(int code);
    bool Dispatch(int code);
    void ClearParams();
    // SetCommandParams without the lock; `items`, when given, is the command's own copy.
    bool StoreCommandParams(ECommands code, const CommandParameter& parameter,
                            std::unique_ptr<CFileInfoList> items, CFileInfoList** outList);
    bool StoreParams(int code, const CommandParameter& parameter, std::unique_ptr<CFileInfoList> items,
                     CFileInfoList** outList);
    void KeepRefusedCommand(ECommands code, const CommandParameter& parameter);
    // The caller holds iWorkerLock.
    void DropQueuedCommand();
    void DropQueuedCommandBeforeClose();
    void QueueCommand(ECommands code, const CommandParameter& parameter, CFileInfoList** outList,
                      bool afterClose);
    // The caller holds iRepeatLock.
    void SaveRepeatParams(const XString& path, const XString& arg2, const XString& arg3,
                          const CFileInfoList* items);
    void RestoreRepeatParams();
    void WriteHistory(int code, const XString& startFolder, const QDateTime& start, const QDateTime& end);
    bool OnWorker() const;

    // Connect's attempt loop from the first attempt on.
    bool ConnectAttempts(int socket, bool implicitTls, bool explicitTls);
    // A log-in step found the user's stop: QUIT, FtpDiscErr.
    bool StoppedDuringLogin();
    // One log-in pass; 1 done, 0 failed, -1 the connection was lost (recover).
    int LoginPass();
    // The firewall's command with one reconnect when no reply came; 1 read, -1 not, 0 stopped.
    int FirewallExchange(const char* name, const XString& argument, bool reconnectOnce);
    // The last two commands of a method: USER (class 3 needed) and PASS (class 2 needed).
    int FirewallUserPass(const XString& user, const XString& password);
    bool FirewallGate(const XString& fwUser, const XString& fwPassword, int* result);
    XString HostWithPort(bool onlyWithoutColon, bool skipDefault) const;

    // Listing steps.
    // 'P' or 'O' when a listing command carries that option, else 0.
    char ListOption();
    // 0 end of data, -1 a failed read, -2 stopped, -3 an entry could not be stored, -4 the listing
    // went past its limit of entries or bytes (FtpReplyErr with a text that says which).
    int ReadListingData(CFileInfoList& target, FILE* source, FILE*& copy);
    // After a failed network listing on a protected data channel: "PROT C" when the site allows
    // a clear data channel. True when the channel is now clear and the listing may be tried again.
    bool FallBackToClearData();
    void DrainTransferReply();
    void ApplyListedFormat();
    // Whether a link-resolution file has the name as a line (compared on 255 characters).
    static bool LinkFileHas(FILE* linkFile, const XString& namePart);
    static void SplitLinkName(const XString& name, bool isFtp, XString* target, XString* namePart);
    // One level of a recursive walk, held for the level's length; a hostile server's endless
    // tree is refused past a fixed depth (FtpWalkTooDeep) instead of exhausting the stack.
    class WalkLevel {
    public:
        explicit WalkLevel(CFtpClient& client);
        ~WalkLevel();
        WalkLevel(const WalkLevel&) = delete;
        WalkLevel& operator=(const WalkLevel&) = delete;
        explicit operator bool() const { return iEntered; }

    private:
        CFtpClient& iClient;
        bool iEntered;
    };
    static constexpr int kMaxWalkDepth = 256;
    int iWalkDepth = 0;
    // Listed names the running walk passed over (DropUnplainNames).
    int iSkippedNames = 0;
    // The last listing ended at a limit of entries or bytes: trying it again would only repeat that.
    bool iListingCapped = false;
    // The last refusal a permission walk passed over.
    FtpReply iRefusedReply;

    // Download steps.
    enum class ItemOutcome { Next, Again, Fail };
    ItemOutcome DownloadFolderEntry(FileInfoClass* item, const QString& localFolder, const QString& localName,
                                    const XString& start, bool topLevel, bool moreItems, bool returnFlag);
    ItemOutcome DownloadFileEntry(FileInfoClass* item, const QString& localFolder, const QString& localName,
                                  const XString& start, XString& remembered, bool topLevel, bool moreItems);
    // An item that failed: asks as the error calls for; Next goes on, Again fetches it anew.
    ItemOutcome HandleItemFailure(FileInfoClass* item, const QString& localName, bool topLevel,
                                  bool moreItems);
    // A name refused as a local path: FtpReplyErr with the reason as the reply, in the transcript.
    void RefuseLocalName(const QString& name, int problem);
    std::uint64_t CountSizes(CFileInfoList* items, int startIndex, bool* complete, const XString* startFolder,
                             bool topLevel);
    // The listings a download's size count made, by folder, kept for its walk so that one
    // command lists each folder once; held for the length of one download, within a bound of
    // entries (folders past it are listed again).
    class CountedListings {
    public:
        explicit CountedListings(CFtpClient& client);
        ~CountedListings();
        CountedListings(const CountedListings&) = delete;
        CountedListings& operator=(const CountedListings&) = delete;

    private:
        CFtpClient& iClient;
    };
    static constexpr size_t kCountedListingEntries = 250000;
    bool iKeepCountedListings = false;
    size_t iCountedEntries = 0;
    std::map<std::string, CFileInfoList> iCountedListings;
    std::set<std::string> iAmbiguousFolders;
    void KeepCountedListing(const XString& folder, const CFileInfoList& listing);
    // The size count's listing of the folder the connection is in, taken into `list`; false when
    // there is none.
    bool TakeCountedListing(CFileInfoList* list);
    // Receives the open data connection into the file: the line ends of a text transfer and the
    // overlap check of a resumed one. False for a local failure.
    bool ReceiveIntoFile(LocalDownloadFile& file, ReceiveMarks& marks, std::uint64_t size,
                         std::uint64_t streamStart, bool text, bool* mismatch);
    void LogDownloadHistory(const XString& item, const QDateTime& start);
    // The key of this connection's remembered answers.
    XString AnswersKey() const;

    // Composite steps.
    void SetSizeResult(bool failed, std::uint64_t total, unsigned long files, unsigned long folders,
                       bool complete);
    // One folder of a find, and its sub-folders when `recursive`; matches go to the found items
    // (`collect`) or to the owner one by one (41).
    bool FindInFolder(bool recursive, bool collect);

    // Server-to-server copy steps; the int results are the copy's own outcomes (see its file).
    enum class RelayWait { Taken, Stopped, Gone };
    void Unpair(const std::shared_ptr<CFtpClient>& partner);
    // The partner's owner let go of it, or its copy command ended.
    bool PartnerGone(CFtpClient& partner, ECommands partnerCode);
    // Takes this side's signal; ends within a slice of a stop, or when the partner is gone.
    RelayWait WaitForPartner(CFtpClient& partner, ECommands partnerCode);
    // The partner's turn taken: the copy's continue outcome, or how the copy ends (a stop is passed on).
    int AwaitPartnerTurn(CFtpClient& partner, ECommands partnerCode);
    static void TellPartnerStop(CFtpClient& partner);
    static void AnswerPartner(CFtpClient& partner, int answer);
    bool SetRelayTransferType(const FileInfoClass* first);
    bool RelayTypeFor(const XString& name);
    void ResetProgressTimes();
    int ReceiveCopyList(CFtpClient& partner);
    int ReceiveAnnounced(CFtpClient& partner, CFileInfoList& listing);
    int ReceiveFolder(CFtpClient& partner, const XString& remote, bool createFirst);
    int StoreRelayedWithQuestions(CFtpClient& partner, const XString& remote);
    int StoreRelayedFile(CFtpClient& partner, const XString& remote);
    int SendCopy(CFtpClient& partner);
    // Gives the partner the message in this side's members and waits for its answer.
    int AnnounceAndWait(CFtpClient& partner, int kind);
    int SendCopyList(CFtpClient& partner, CFileInfoList& list, bool topLevel, const XString& startFolder);
    int RetrieveRelayedFile(CFtpClient& partner, const XString& name, std::uint64_t size);
    // Ends a RETR before its end and reads what the server answers, keeping the error.
    void AbortRelayedRetrieve();

    // Upload steps.
    void LogUploadHistory(const QString& item, const QDateTime& start);
    // " Sent n B of m B." after the reply's text.
    void AppendSentText(std::uint64_t sent, std::uint64_t size);
    // A local name the site's encoding cannot hold: FtpReplyErr with a text that says so.
    void RefuseUploadName(const QString& name);
    // Counts the failure of an item the list may go on after.
    void NoteItemFailure();
    // Asks about an item that could not even be tried; false when the list must stop.
    bool PassOverFailedItem(const QString& localPath, bool moreItems);

    std::atomic<int> iRepeatCode{0};
    // Guards the held command: the owner keeps a refused command while a worker may hold its own.
    std::mutex iRepeatLock;
    bool iHasRepeat = false;
    SavedParams iRepeatParams;
    std::unique_ptr<CServerInfo> iSite;
    QDateTime iCommandStart;

    // Whether a worker owns the client; a disconnect asked meanwhile waits for its end, and a
    // command that comes during a keep-alive waits for it in the queue. Held only for these
    // few values, never across I/O, so the owner's thread takes it without waiting.
    std::mutex iWorkerLock;
    bool iWorkerActive = false;
    bool iDisconnectPending = false;
    // The worker is closing the connection for a disconnect (the request itself is taken).
    bool iClosing = false;
    bool iPendingReadReply = true;
    // The running worker only closes the connection for an owner's disconnect.
    bool iQuietClose = false;
    std::unique_ptr<QueuedCommand> iQueuedCommand;
    std::unique_ptr<QueuedCommand> iDroppedCommand;
};
