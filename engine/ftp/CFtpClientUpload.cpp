// Uploads: the command's item list (a transfer header, then local files and folders) checked
// against the target folder's listing, folders made or entered on the server, each file sent
// with STOR (REST first to resume), text line ends, permissions after each file, progress and
// the history records.
//
// A file counts as stored only when the server's final reply is a success (class 2); a refusal
// after the bytes (a full quota, a 552) stays the file's failure. A local file that changes
// size or goes away while it is sent ends that file with FtpFileReadErr; the list goes on. An
// item that failed, also when the user let the list go on, keeps the command from counting as
// fully done: the local files are offered for removal only after every item was stored, and
// only those that were.
#include "engine/core/AppBridge.h"
#include "engine/core/EngineClock.h"
#include "engine/core/PrefsAccessors.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/ftp/TraceLevelGuard.h"
#include "engine/local/LocalFiles.h"
#include "engine/local/LocalWalkInfo.h"
#include "engine/records/CUserAnswers.h"
#include "engine/records/HistoryLog.h"
#include "engine/text/TextEncoding.h"
#include "platform/Localization.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Size of the stack buffer that EncodeLocalName encodes one name into, terminator included.
constexpr size_t kRemoteNameSize = 4096;
// Idle slices an abort waits for its answer before the data connection is closed: vsftpd reads
// the control connection only after the data has ended.
constexpr int kAbortReplyWait = 1;
// The header's option bits as an upload reads them.
constexpr uint32_t kHeaderRemoveLocal = 0x2;
// With this bit the target folder is not listed and CheckUploadList does not run; UploadList then
// takes each item's own name and asks no conflict question.
constexpr uint32_t kHeaderQueuedFolder = 0x20;
// Leaves the server in the upload's folder at the end; without it Upload changes back to the
// listed folder.
constexpr uint32_t kHeaderStayInFolder = 0x40;
// The header's name is a folder path as a whole. Without this bit Upload splits it at the first
// slash into a folder and a name.
constexpr uint32_t kHeaderNamesFolder = 0x100;
// Skips the target listing, the list check, the size count and the change back to the listed
// folder.
constexpr uint32_t kHeaderQuiet = 0x80000;

// "Icon\r" really ends in a carriage return: that is how the Finder names a folder's custom icon
// file. Callers pass these files over only while PrefsDSStore() is on.
bool IsDesktopLitter(const char* name) {
    return std::strcmp(name, ".DS_Store") == 0 || std::strcmp(name, "Icon\r") == 0;
}

// Owns one read descriptor and remembers the file's size and modification time from the moment of
// opening, so that StoreFile can tell at the end whether what it sent was one version of the file.
class LocalFile {
public:
    LocalFile() = default;
    ~LocalFile() { Close(); }
    // A copy would close the same descriptor number a second time, perhaps after another file had
    // been given it.
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    // Reports failure through errno, which StoreFile reads. An already open descriptor is not
    // closed first, so call it only on a closed object; a failed attempt leaves iFd at -1 and may
    // be repeated.
    bool Open(const QString& path) {
        const QByteArray bytes = QFile::encodeName(path);
        // A signal can interrupt the open without anything being wrong with the file, so EINTR
        // tries again.
        do {
            iFd = ::open(bytes.constData(), O_RDONLY | O_CLOEXEC);
        } while (iFd < 0 && errno == EINTR);
        if (iFd < 0) return false;
        struct stat st {};
        // Opening a folder for reading succeeds on POSIX systems, so the kind has to be checked on
        // the descriptor. Doing it there and not on the path means the checked file is the one
        // that will be read.
        if (::fstat(iFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            // The error is picked before Close, which may change errno. A folder gives EISDIR,
            // which tells StoreFile not to try again; if fstat failed, the zeroed mode is no
            // folder and its errno is kept.
            const int error = S_ISDIR(st.st_mode) ? EISDIR : errno ? errno : EINVAL;
            Close();
            errno = error;
            return false;
        }
        iSize = static_cast<std::uint64_t>(st.st_size);
        iModified = st.st_mtim;
        return true;
    }
    // Setting -1 makes a second call do nothing: StoreFile closes the file itself and the
    // destructor runs afterwards.
    void Close() {
        if (iFd >= 0) ::close(iFd);
        iFd = -1;
    }
    // Whether the file is still the one that was opened: the same size, still linked, not
    // written to since.
    bool Unchanged() const {
        struct stat st {};
        if (iFd < 0 || ::fstat(iFd, &st) != 0) return false;
        // A deleted file stays readable through its descriptor, but its link count drops to 0. The
        // same happens when a program saves by putting a new file in the old one's place. The
        // times are compared to the nanosecond to notice a rewrite that keeps the size.
        return st.st_nlink > 0 && static_cast<std::uint64_t>(st.st_size) == iSize &&
               st.st_mtim.tv_sec == iModified.tv_sec && st.st_mtim.tv_nsec == iModified.tv_nsec;
    }
    int Fd() const { return iFd; }
    std::uint64_t Size() const { return iSize; }

private:
    int iFd = -1;
    std::uint64_t iSize = 0;
    timespec iModified{};
};

// Text uploads: LF and a lone CR become CR LF, a CR LF pair stays one (also when a chunk ends
// between the two). Each byte becomes at most two.
size_t ToNetworkLineEnds(const char* in, size_t length, char* out, bool* lastWasCR) {
    // The output buffer must hold twice the input length. The flag belongs to the caller, starts
    // false for each file and is carried from chunk to chunk.
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = in[i];
        // A CR is completed to CR LF at once, without waiting for the next byte. If a chunk ends
        // in "a\r" and the next starts with "\nb", the first gives a CR LF, the flag stays true,
        // the LF is dropped and only b follows.
        if (c == '\r') {
            out[n++] = '\r';
            out[n++] = '\n';
            *lastWasCR = true;
        } else if (c == '\n') {
            if (!*lastWasCR) {
                out[n++] = '\r';
                out[n++] = '\n';
            }
            *lastWasCR = false;
        } else {
            out[n++] = c;
            *lastWasCR = false;
        }
    }
    return n;
}

// Handed to CountLocalTree as its callback; the pointer passed with it must be the CFtpClient
// itself, as CountLocalSizes does.
bool CountCancel(void* data) {
    return static_cast<CFtpClient*>(data)->IsAborted();
}

} // namespace

// ===== Shared pieces ===============================================================================

XString CFtpClient::CreatedPathFromReply(const char* text, const XString& fallback) {
    // 257 "path" comment, with a quote inside the path doubled.
    const char* open = text ? std::strchr(text, '"') : nullptr;
    // No text or no quote at all: the name the folder was asked for under is used.
    if (!open) return fallback;
    std::string path;
    // Inside the quotes a doubled quote stands for one: the reply "/a ""b""" gives the path /a
    // "b". A single quote ends the path, and an empty path gives the fallback.
    for (const char* at = open + 1; *at; ++at) {
        if (*at == '"') {
            if (at[1] != '"') return path.empty() ? fallback : XString(path.c_str());
            ++at;
        }
        path.push_back(*at);
    }
    // The closing quote is missing, so the path may be cut short; the fallback is better than
    // entering half a path.
    return fallback;
}

// Turns a local name into the server's encoding. It returns false, and leaves the output as it
// was, when the conversion fails or yields nothing; the upload walks then report the name through
// RefuseUploadName.
bool CFtpClient::EncodeLocalName(const QString& name, XString* out) {
    char encoded[kRemoteNameSize];
    if (!EncodeCFStringToText(name, encoded, sizeof encoded, iUnicodeToSite.get()) || !*encoded) return false;
    *out = XString(encoded);
    return true;
}

// Takes the code and text from iReply as they are at the call, so it has to run before another
// command replaces the file's final reply.
void CFtpClient::LogUploadHistory(const QString& item, const QDateTime& start) {
    const QString user = DecodeRemoteName(iUser.CStr());
    CString description;
    DecodeTextToCString(iReply.GetText(), description, iSiteToUnicode.get(), false);
    LogHistoryEventForServer(iHost.CStr(), user.toUtf8().constData(), item, YNMR_CMD_PUT, iReply.iCode,
                             description.Value(), start, NowDate());
}

// Adds the byte counts to the reply's text. Code and class are put back after SetText, because
// UploadFile and Upload still judge the item by them.
void CFtpClient::AppendSentText(std::uint64_t sent, std::uint64_t size) {
    // Two 64-bit numbers take at most 20 digits each, so the line needs no more than 55 characters
    // and the terminator.
    char line[96];
    std::snprintf(line, sizeof line, " Sent %llu B of %llu B.", static_cast<unsigned long long>(sent),
                  static_cast<unsigned long long>(size));
    std::string text = iReply.GetText();
    text += line;
    const int code = iReply.iCode;
    const int kind = iReply.iClass;
    iReply.SetText(text.c_str());
    iReply.iCode = code;
    iReply.iClass = kind;
}

// Presents a local problem as if it were a refused reply: the message goes into iReply and the
// error is FtpReplyErr. PassOverFailedItem can then show it through its reply branch, although
// nothing was sent to the server.
void CFtpClient::RefuseUploadName(const QString& name) {
    CString text;
    text.SetLocalized(QStringLiteral(MLOC("UploadNameNotEncodable")));
    text.FormatWith1(name);
    const XString bytes = text.ToXString();
    iReply.Clear();
    iReply.SetText(bytes.CStr());
    iLastError = FtpReplyErr;
    XString line = bytes;
    line.AppendChar('\r');
    Log(line.CStr(), kStyleWarning);
}

// ===== The command =================================================================================

bool CFtpClient::Upload() {
    // A copy taken before any folder change; backToListed and the cache clearing at the end depend
    // on it.
    const XString listed = iListedPath;
    iQuietTransfer = false;
    iSystemError = 0;
    iUploadFailures = 0;
    if (!iCmdItems || iCmdItems->GetCount() < 1) {
        iLastError = FtpInitErr;
        return false;
    }
    {
        // Answers given "for all" in an earlier command must not decide the questions of this one,
        // so they are dropped for this key first.
        const XString key = AnswersKey();
        CUserAnswers::Global().ClearApplyToAll(&key);
    }
    FileInfoClass* header = nullptr;
    int index = 0;
    // The header is entry 0 and GetNext moves the index on. Later loops over the files start at
    // index 1 for that reason.
    iCmdItems->GetNext(header, index);
    const uint32_t options = header->iAttributes;

    // The target folder and the single item's remote name.
    XString targetFolder;
    XString singleName;
    // Three forms besides a plain folder path: "pub/a.txt" gives folder "pub" and name "a.txt";
    // "pub" alone serves as both; "/pub/in" has its slash at 0, so the folder stays empty and the
    // name is "pub/in".
    if (options & kHeaderNamesFolder) {
        targetFolder = header->iName;
    } else {
        const XString text = header->iName;
        const long slash = text.FindChar('/');
        if (slash < 0) {
            targetFolder = text;
            singleName = text;
        } else {
            if (slash > 0) targetFolder = text.Left(slash);
            singleName = text.MidToEnd(slash + 1);
        }
    }
    // A name for one item only: several items under one name would replace each other.
    if (iCmdItems->GetCount() != 2) singleName = XString("");

    // Goes back to the folder the command started from. ChangeDir overwrites the error and the
    // reply, so both are saved around it and the caller sees the upload's own result, also when
    // the way back is refused.
    auto backToListed = [&]() {
        if (listed.IsEmpty()) return;
        const int error = iLastError;
        const FtpReply reply = iReply;
        ChangeDir(&listed);
        iLastError = error;
        iReply = reply;
    };

    // The transfer type.
    TraceLevelGuard trace(iTraceLevel);
    // At trace level 1 the preparation below is kept quiet; Restore puts the level back just
    // before the first item is sent.
    if (trace.Saved() == 1) trace.Quiet();
    if (!ChooseTransferMode(header->iSize)) return false;
    // Outside FTP there is no text type to agree on, so the files go as they are, byte for byte.
    if (!iIsFtp) iTransferMode = 'I';
    // In mode 'X' the type depends on each file's name. StoreFile compares it with the patterns
    // loaded here and sets the type per file, which is why the block below leaves 'X' out.
    if (iTransferMode == 'X') LoadTextPatterns();
    if (iIsFtp && iTransferMode != 'X') {
        const bool text = iTransferMode == 'A';
        // One refusal or lost connection is forgiven: the connection is restored in the listed
        // folder and the type is set once more.
        if (!SetTransferType(text) && !(RestoreConnection(&listed) && SetTransferType(text))) return false;
    }
    // Holds a chunk after its line ends are converted, so it needs room for twice the bytes
    // ReadFileChunk can deliver.
    if (iTransferMode == 'X' || iTransferMode == 'A')
        iUploadBuffer = std::make_unique<char[]>(kUploadBufferSize);
    // Frees the conversion buffer on every return below, the early ones included.
    struct BufferRelease {
        std::unique_ptr<char[]>& buffer;
        ~BufferRelease() { buffer.reset(); }
    } bufferRelease{iUploadBuffer};

    // Only a header with kHeaderNamesFolder can give an absolute path here: the split at the first
    // slash leaves the folder either empty or starting with another character.
    if (!targetFolder.IsEmpty() && targetFolder.CharAt(0) == '/') {
        if (!ChangeDir(&targetFolder)) return false;
    }
    if (options & kHeaderNamesFolder) ForgetCachedListing(&targetFolder);
    if (targetFolder.IsEqual("..")) {
        XString here;
        GetCurrentDir(&here);
        ForgetCachedListing(&listed);
    }

    iQuietTransfer = (options & kHeaderQuiet) != 0;
    CFileInfoList scratch;
    if ((options & kHeaderQueuedFolder) || iQuietTransfer) {
        // This is the "/pub/in" form: the split left the folder empty, so the whole header name is
        // entered as the folder.
        if (targetFolder.IsEmpty() && !header->iName.IsEmpty()) {
            const XString folder = header->iName;
            if (!ChangeDir(&folder)) return false;
        }
    } else if (!ListCurrentDirRetrying(&scratch, 1, 1, 0, nullptr, false)) {
        return false;
    }

    if (!iQuietTransfer && !(options & kHeaderQueuedFolder)) {
        // The result 2 ends the command with no error and 0 ends it as aborted. Both return true,
        // so a caller has to look at iLastError as well as the result. Other results go on with
        // the upload.
        const int checked = CheckUploadList(&scratch, iCmdItems.get());
        if (checked == 2) {
            if (!(options & kHeaderStayInFolder)) backToListed();
            iLastError = FtpNoErr;
            return true;
        }
        if (checked == 0) {
            iLastError = FtpAbortErr;
            return true;
        }
        iLastError = FtpNoErr;
    }

    if (!iQuietTransfer) {
        // Has to run before the question below, since it also writes the sizes of folders and
        // links into the items that Ask is given. A negative total means the count was cut short.
        const std::int64_t total = CountLocalSizes(iCmdItems.get());
        if (total < 0 || IsAborted()) {
            if (iLastError == FtpNoErr) iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
            return false;
        }
        iTotalBytes = static_cast<double>(total);
        if (Ask(FtpSetSizeOpposite, iButtons, iCmdItems.get()) == kAnswerStop) {
            iLastError = FtpUserErr;
            return false;
        }
        iLastError = FtpNoErr;
    }

    trace.Restore();
    // Counters and clocks start here, after the listing, the questions and the size count, so that
    // the time spent on those is not counted as transfer time.
    const double now = EngineClock::Monotonic();
    iBytesDone = 0;
    iFileBytesDone = 0;
    iUnmovedBytes = 0;
    iStartTime = now;
    iTimeBase = now;
    iLastProgress = now;
    iLastRate = now;
    iLastItemProgress = now;

    const bool ok = UploadList(iCmdItems.get(), &scratch, singleName.IsEmpty() ? nullptr : &singleName);
    iUploadBuffer.reset();

    // The cached listing is dropped before the result is looked at, because a list that failed
    // halfway may still have stored files. A relative folder is first completed with the listed
    // path: "in" below "/pub" becomes "/pub/in".
    if ((options & kHeaderNamesFolder) && !targetFolder.IsEmpty()) {
        XString folder = targetFolder;
        if (!folder.IsAbsolutePath(kPathGuess)) folder = JoinedItemPath(listed, folder);
        ForgetCachedListing(&folder);
    } else {
        ForgetCachedListing(&listed);
    }
    if (!(options & kHeaderStayInFolder) && !iQuietTransfer) {
        backToListed();
        if (options & kHeaderQueuedFolder) {
            const int error = iLastError;
            XString here;
            GetCurrentDir(&here);
            iLastError = error;
        }
    }
    // A false result must come with an error; if none was set, the stop is put down to the user.
    if (!ok) {
        if (iLastError == FtpNoErr) iLastError = FtpUserErr;
        return false;
    }

    const bool stoppedForAll = FindStopForAll() != 0;
    if (iUploadFailures > 0 && iLastError == FtpNoErr) {
        // Items failed and the user let the list go on: the command did not do all it was
        // asked, and says so with the last failure.
        iLastError = iLastItemError;
        iReply = iLastItemReply;
        return false;
    }
    if (iLastError == FtpNoErr && (options & kHeaderRemoveLocal) && !stoppedForAll) {
        // Only what was stored is offered for removal, never an item that was skipped.
        CFileInfoList stored;
        FileInfoClass* item = nullptr;
        // kFileVolumeOrTop serves here as the "stored" mark that UploadFile and UploadList set on
        // an item. Index 1 skips the header.
        for (int at = 1; iCmdItems->GetNext(item, at);)
            if (item && (item->iAttributes & kFileVolumeOrTop)) stored.AddCopy(*item);
        if (stored.GetCount() > 0) Ask(FtpRmvFiles, iButtons, &stored);
        iLastError = FtpNoErr;
    }
    if (stoppedForAll) iLastError = FtpAbortErr;
    return true;
}

// Adds up the bytes to be sent, for the progress total, and writes the size of each folder and
// link into its item. Returns -1 when the user stops or a folder's count fails.
std::int64_t CFtpClient::CountLocalSizes(CFileInfoList* items) {
    if (!items) return 0;
    std::int64_t total = 0;
    FileInfoClass* item = nullptr;
    for (int index = 1; items->GetNext(item, index);) {
        if (!item || item->iPath.IsEmpty() || item->iName.IsEqual("..")) continue;
        if (IsAborted()) return -1;
        QString path = QFile::decodeName(QByteArray(item->iPath.CStr()));
        // A link is measured by what it points to. If it cannot be resolved, its own path is kept.
        if (PrefsLocalLinks() || (item->iAttributes & kFileLink)) {
            const QString resolved = ResolveSymlinksAndAliases(item->iPath.CStr());
            if (!resolved.isEmpty()) path = resolved;
        }
        const QByteArray bytes = QFile::encodeName(path);
        if (IsFolderPath(bytes.constData())) {
            LocalWalkInfo info;
            const std::int64_t size = CountLocalTree(info, bytes.constData(), CountCancel, this);
            if (size < 0) return -1;
            item->iSize = static_cast<std::uint64_t>(size);
            total += size;
        } else {
            const std::int64_t size = LocalFileSize(bytes.constData());
            if (item->iAttributes & kFileLink) item->iSize = static_cast<std::uint64_t>(size);
            total += size;
        }
    }
    return total;
}

// ===== Walking the list ============================================================================

bool CFtpClient::UploadList(CFileInfoList* items, CFileInfoList* remoteListing, const XString* remoteName) {
    if (!items) return true;
    // iUploadStartFolder is where StoreFile puts a restored connection, so it has to follow the
    // folder the files go into. A server that refuses to name the folder leaves it empty and does
    // not stop the upload.
    if (!GetCurrentDir(&iUploadStartFolder)) {
        iUploadStartFolder = XString("");
        if (iLastError == FtpReplyErr) iLastError = FtpNoErr;
    }
    FileInfoClass* header = nullptr;
    int index = 0;
    // Takes the header off, so that the loop below starts with the first real item.
    items->GetNext(header, index);
    const bool queued = header && (header->iAttributes & kHeaderQueuedFolder);
    CFileInfoList empty;
    // With an empty listing no name is found in it, so every item counts as new.
    if (!remoteListing) remoteListing = &empty;

    FileInfoClass* item = nullptr;
    while (items->GetNext(item, index)) {
        if (IsAborted()) break;
        if (!item || item->iName.IsEqual("..") || item->iPath.IsEmpty()) continue;
        // The index already points past the current item. On the last one the "for all" answers
        // make no sense and several questions leave them out.
        const bool moreItems = items->HasItemAt(index);

        QString localPath = QFile::decodeName(QByteArray(item->iPath.CStr()));
        QString localName = item->iDisplayName.IsNull() ? QString() : item->iDisplayName.Value();
        if (localName.isEmpty()) localName = localPath.section(QLatin1Char('/'), -1);
        // The contents come from the link's target, but the link keeps its name on the server.
        // Only an item without a name takes that of the target.
        if (item->iAttributes & kFileLink) {
            const QString resolved = ResolveSymlinksAndAliases(item->iPath.CStr());
            if (!resolved.isEmpty()) {
                localPath = resolved;
                if (item->iName.IsEmpty()) localName = resolved.section(QLatin1Char('/'), -1);
            }
        }
        const QByteArray pathBytes = QFile::encodeName(localPath);
        UTCDateTime localDate;
        int64_t localSize = 0;
        LocalFileDateAndSize(pathBytes.constData(), &localDate, &localSize);
        const bool isFolder = IsFolderPath(pathBytes.constData());

        XString target;
        if (queued) {
            target = item->iName;
        } else if (remoteName && !remoteName->IsEmpty()) {
            target = *remoteName;
        } else {
            target = item->iName;
        }
        // No name came with the item, so the local one is encoded. A name the server's encoding
        // cannot hold fails this item alone, and the user decides whether the list goes on.
        if (target.IsEmpty() && !EncodeLocalName(localName, &target)) {
            RefuseUploadName(localName);
            if (!PassOverFailedItem(localPath, moreItems)) return false;
            continue;
        }

        std::uint64_t restart = 0;
        bool createFirst = true;
        bool overwrite = false;
        if (!queued) {
            if (item->iAttributes & kFileOverwrite) {
                // For an item already settled as overwrite, iTime carries the resume offset and
                // not a date: 5000 seconds mean "go on from byte 5000". A negative value becomes
                // 0.
                restart = static_cast<std::uint64_t>(std::max<int64_t>(0, item->iTime.Seconds()));
                createFirst = false;
                overwrite = true;
            } else {
                // The result is -1 to end the list, 0 to skip the item, 1 for a free name and 2 to
                // replace or resume. The call may also change the target name and clear
                // createFirst.
                const int go = CheckUploadConflict(remoteListing, &target, isFolder, &createFirst,
                                                   static_cast<std::uint64_t>(localSize), localDate, &restart,
                                                   moreItems, 2);
                if (go == -1) {
                    if (iLastError == FtpNoErr) iLastError = FtpAbortErr;
                    return false;
                }
                if (go == 0) continue;
                overwrite = go == 2;
            }
        }

        if (isFolder) {
            if (item->iName.IsEqual(".")) continue;
            // A folder has no final reply of its own, so it is marked as stored only if the
            // failure count did not rise while its contents were sent.
            const int failuresBefore = iUploadFailures;
            std::uint64_t bytes = 0;
            if (!UploadFolderItem(localPath, target, moreItems, &createFirst, false, &bytes, overwrite))
                return false;
            if (iUploadFailures == failuresBefore) item->iAttributes |= kFileVolumeOrTop;
            continue;
        }
        const QByteArray nameBytes = QFile::encodeName(localName);
        // Checked on the local name, before anything is sent; such a file is neither a failure nor
        // marked as stored.
        if (PrefsDSStore() && IsDesktopLitter(nameBytes.constData())) continue;
        if (queued) item->iAttributes |= kFileOverwrite;
        if (!UploadFile(localPath, localName, target, moreItems, restart, EngineClock::WallTime(), localName,
                        item))
            return false;
    }
    // An abort leaves the loop by break, so it has to be told apart from a list that was finished.
    // An error that is already set is kept.
    if (IsAborted()) {
        if (iLastError == FtpNoErr) iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
        return false;
    }
    return true;
}

int CFtpClient::CheckUploadConflict(CFileInfoList* remoteListing, XString* remoteName, bool isFolder,
                                    bool* created, std::uint64_t localSize, const UTCDateTime& localDate,
                                    std::uint64_t* restartOffset, bool moreItems, int direction) {
    if (restartOffset) *restartOffset = 0;
    if (!remoteListing || !remoteName) return 1;
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();
    // Goes round again after the user typed a new name that is also taken or cannot be encoded,
    // until the name is free or an answer settles it.
    for (;;) {
        const FileInfoClass* existing = remoteListing->FindByName(remoteName->CStr());
        if (!existing) return 1;
        const bool remoteFolder = (existing->iAttributes & (kFileFolder | kFileBucket)) != 0;
        // Files and folders keep their answers under separate codes, so "skip all" for files does
        // not skip folders.
        const int code = remoteFolder ? FtpDirExistErr : FtpFileExistErr;
        // The folder is there: it is entered, not made.
        if (isFolder && created) *created = false;
        if (answers.GetAnswer(code, &key) == kAnswerSkipAll) {
            // Skipped bytes count as done. Otherwise, with 300 bytes in all and 100 of them
            // skipped, the progress would stop at 200.
            AddBytesDone(static_cast<std::int64_t>(localSize));
            return 0;
        }
        const std::uint64_t remoteSize = existing->iSize;
        if (answers.GetAnswer(code, &key) != kAnswerYesAll) {
            int buttons = moreItems ? kDefaultButtons : kAnswerYes | kAnswerStop | kAnswerSkip;
            // Resuming makes sense only when the server has less than the local file: 400 of 1000
            // bytes can be continued, 1000 of 1000 cannot.
            if ((iTransferMode == 'X' || iTransferMode == 'I') && !isFolder && !remoteFolder &&
                remoteSize < localSize) {
                // Whether the server knows REST is found out only when a resume is first possible.
                // A failed probe ends the list.
                if (iIsFtp && iRestState == Capability::Unknown && !ProbeRestSupport()) return -1;
                // "Resume all" was given for an earlier item, so no question is asked and the
                // server's size becomes the offset.
                if (answers.GetAnswer(code, &key) == kAnswerResumeAll) {
                    if (restartOffset) *restartOffset = remoteSize;
                    return 2;
                }
                // The server's copy of a text file has other line ends, so its size is no valid
                // position in the local file.
                const bool textName =
                    iTransferMode == 'X' && HasTextExtensionText(iTypePatterns[0], remoteName->CStr());
                if (!textName)
                    buttons |= !iIsFtp || iRestState == Capability::Yes ? kAnswerResume : kAnswerResumeAll;
            }
            const QStringList question =
                MakeOverwriteQuestion(DecodeRemoteName(remoteName->CStr()), localSize, remoteSize, localDate,
                                      existing->iTime, direction);
            // An empty question means there is nothing to ask; the plain yes recorded here is what
            // the switch below reads.
            if (question.isEmpty()) {
                answers.SetAnswer(code, kAnswerYes, &key);
            } else {
                XString reply;
                const int answer = Ask(code, buttons, &question, &reply);
                if (answer == kAnswerNewName && !reply.IsEmpty()) {
                    XString renamed;
                    // A name that cannot be encoded brings the same question up again. A free one
                    // is returned as new; a folder's created flag stays false then, and
                    // MakeAndEnterDir makes the folder after failing to enter it.
                    if (!EncodeLocalName(QString::fromUtf8(reply.CStr()), &renamed)) continue;
                    *remoteName = renamed;
                    if (!remoteListing->FindByName(remoteName->CStr())) {
                        iLastError = FtpNoErr;
                        return 1;
                    }
                    continue;
                }
                answers.SetAnswer(code, answer, &key);
                if (answer == kAnswerStop || answer == kAnswerStopAll) {
                    iLastError = FtpNoErr;
                    return -1;
                }
            }
        }
        iLastError = FtpNoErr;
        // Read back from the stored answers because several ways lead here: an earlier yes for
        // all, an empty question, or the answer just given.
        switch (answers.GetAnswer(code, &key)) {
        case kAnswerSkip:
        case kAnswerSkipAll:
            AddBytesDone(static_cast<std::int64_t>(localSize));
            return 0;
        case kAnswerResume:
        case kAnswerResumeAll:
            if (restartOffset) *restartOffset = remoteSize;
            return 2;
        default:
            return 2;
        }
    }
}

// On entry the flag says whether to make the folder before trying to enter it; on success it says
// whether this call made it. UploadFolderContents lists the folder only when it was there before.
// A null flag means "make first".
bool CFtpClient::MakeAndEnterDir(bool* createFirst, const XString& remoteName, QString* errorText) {
    bool first = createFirst ? *createFirst : true;
    auto keepReply = [&]() {
        if (!errorText) return;
        CString text;
        DecodeTextToCString(iReply.GetText(), text, iSiteToUnicode.get(), iPercentDecode);
        *errorText = text.Value();
    };
    auto makeAndEnter = [&]() {
        if (!MakeDir(&remoteName)) return false;
        // A 257 reply names the path the server really created, which may differ from the name
        // sent, so that path is entered. Other protocols have no such reply.
        const XString path =
            iIsFtp && iReply.iCode == 257 ? CreatedPathFromReply(iReply.GetText(), remoteName) : remoteName;
        return ChangeDir(&path);
    };
    if (first) {
        if (makeAndEnter()) return true;
        // After a stop or a lost connection the second attempt would fail too and hide the real
        // cause.
        if (IsStopping() || !iConnected.Get()) return false;
        keepReply();
        // The refusal to make the folder says more than the "no such folder" that follows from
        // trying to enter it, so it is put back if entering is refused as well.
        const FtpReply refusal = iReply;
        if (!ChangeDir(&remoteName)) {
            if (iLastError == FtpReplyErr) iReply = refusal;
            return false;
        }
        if (createFirst) *createFirst = false;
        iLastError = FtpNoErr;
        return true;
    }
    // The folder is expected to be there, so it is entered first and made only when that fails.
    if (ChangeDir(&remoteName)) return true;
    if (IsStopping() || !iConnected.Get()) return false;
    keepReply();
    if (!makeAndEnter()) return false;
    if (createFirst) *createFirst = true;
    iLastError = FtpNoErr;
    return true;
}

// Returns true when the list may go on without this folder. An earlier "yes to all" answers
// without a question.
bool CFtpClient::AskFolderCreateFailed(const XString& remoteName, const QString& errorText, bool moreItems) {
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();
    if (answers.GetAnswer(FtpCdMakeErr, &key) == kAnswerYesAll) {
        iLastError = FtpNoErr;
        return true;
    }
    CString text;
    text.SetLocalized(QStringLiteral(MLOC("MsgDCrErr")));
    // The third placeholder is replaced by "%@" itself, which leaves one open in the text given to
    // Ask.
    text.FormatWith3(DecodeRemoteName(remoteName.CStr()), errorText, QStringLiteral("%@"));
    const QByteArray bytes = text.Value().toUtf8();
    const FtpReply reply = iReply;
    const int answer = Ask(FtpCdMakeErr, moreItems ? kAnswerYes | kAnswerStop | kAnswerYesAll : kAnswerYes,
                           bytes.constData());
    iReply = reply;
    answers.SetAnswer(FtpCdMakeErr, answer, &key);
    if (answers.HasAnswerForAll(FtpCdMakeErr, &key)) {
        iLastError = FtpCdMakeErr;
        return false;
    }
    iLastError = FtpNoErr;
    return true;
}

// Makes or enters the folder, sends its contents and goes up again, so on success the server
// stands in the same folder as before the call. The walk is recursive: UploadFolderContents calls
// back here for each subfolder.
bool CFtpClient::UploadFolderItem(const QString& localFolder, const XString& remoteName, bool moreItems,
                                  bool* createFirst, bool noQuestion, std::uint64_t* bytes, bool) {
    if (bytes) *bytes = 0;
    const QDateTime started = NowDate();
    QString errorText;
    if (!MakeAndEnterDir(createFirst, remoteName, &errorText)) {
        if (noQuestion || IsStopping() || !iConnected.Get()) return false;
        ++iUploadFailures;
        NoteItemFailure();
        return AskFolderCreateFailed(remoteName, errorText, moreItems);
    }
    // A connection restored during the walk must come back to this folder and not its parent. The
    // parent's path is put back only after the server has gone up.
    const XString parentStart = iUploadStartFolder;
    XString here;
    if (GetCurrentDir(&here)) iUploadStartFolder = here;

    const bool created = createFirst && *createFirst;
    const bool walked = UploadFolderContents(localFolder, remoteName, moreItems, created, bytes);
    {
        // Writing the history record must not disturb the error and the reply that callers still
        // judge.
        const int error = iLastError;
        const FtpReply reply = iReply;
        LogUploadHistory(DecodeRemoteName(JoinedItemPath(iListedPath, remoteName).CStr()), started);
        iLastError = error;
        iReply = reply;
    }
    if (!walked) return false;
    // If going up fails the list ends: the next files would otherwise land in the wrong folder.
    const bool up = ChangeDirUp();
    if (up) iUploadStartFolder = parentStart;
    return up;
}

bool CFtpClient::UploadFolderContents(const QString& localFolder, const XString&, bool, bool folderCreated,
                                      std::uint64_t* bytes) {
    if (bytes) *bytes = 0;
    // Held for the whole call, so nested folders hold one each. A level that tests false ends the
    // walk before the local folder is opened.
    const WalkLevel level(*this);
    if (!level) return false;
    if (!folderCreated) {
        // Refreshes the folder's cached listing; what is there is replaced without a question.
        CFileInfoList existing;
        ListCurrentDirRetrying(&existing, 1, 0, 0, nullptr, false);
        if (IsStopping() || !iConnected.Get()) return false;
        iLastError = FtpNoErr;
    }
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();

    const QByteArray folderBytes = QFile::encodeName(localFolder);
    DIR* dir = ::opendir(folderBytes.constData());
    if (!dir) {
        // Saved at once, because later calls may change errno.
        iSystemError = errno;
        ++iUploadFailures;
        iLastError = FtpDirOpenErr;
        NoteItemFailure();
        if (answers.GetAnswer(FtpDirOpenErr, &key) == kAnswerYesAll) {
            iLastError = FtpNoErr;
            return true;
        }
        const int answer =
            Ask(FtpDirOpenErr, kAnswerYes | kAnswerStop | kAnswerYesAll, folderBytes.constData());
        answers.SetAnswer(FtpDirOpenErr, answer, &key);
        if (answers.HasAnswerForAll(FtpDirOpenErr, &key)) {
            iLastError = FtpDirOpenErr;
            return false;
        }
        // Returning true although nothing was sent lets UploadFolderItem leave the folder on the
        // server and go on with the next item.
        iLastError = FtpNoErr;
        return true;
    }
    // Closes the folder on each return path. A nested walk keeps the folders above it open, one
    // descriptor per level.
    struct DirClose {
        DIR* dir;
        ~DirClose() { ::closedir(dir); }
    } closer{dir};
    // A link to a folder is followed only when it leads out of the folders of the walk: one that
    // leads to this folder or above it would send the tree again and again.
    char* real = ::realpath(folderBytes.constData(), nullptr);
    const QByteArray here = real ? QByteArray(real) : folderBytes;
    std::free(real);
    auto leadsBack = [&](const QByteArray& link) {
        char* target = ::realpath(link.constData(), nullptr);
        // A link that cannot be resolved is treated like one that leads back, and is not followed.
        if (!target) return true;
        QByteArray resolved(target);
        std::free(target);
        // The closing slashes make whole folder names compare. From "/data/ab", a link to "/data"
        // leads back, since "/data/" begins "/data/ab/"; a link to "/data/a" does not, since
        // "/data/a/" does not begin it.
        if (!resolved.endsWith('/')) resolved += '/';
        return (here + '/').startsWith(resolved);
    };

    const bool showHidden = PrefsShowHiddenForUpload();
    while (dirent* entry = ::readdir(dir)) {
        if (IsAborted()) break;
        const char* name = entry->d_name;
        if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (name[0] == '.' && !showHidden) continue;
        QByteArray pathBytes = folderBytes;
        pathBytes += '/';
        pathBytes += name;
        struct stat st {};
        // If the entry cannot be examined it is taken for a plain file, so that opening it fails
        // later and the user hears of it.
        if (::lstat(pathBytes.constData(), &st) != 0) st.st_mode = S_IFREG;
        bool isFolder = S_ISDIR(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            // lstat describes the link itself; stat follows it to see whether a folder is behind
            // it. A link to a file, or one that leads nowhere, is handled as a file.
            struct stat target {};
            if (::stat(pathBytes.constData(), &target) == 0 && S_ISDIR(target.st_mode)) {
                const bool loop = leadsBack(pathBytes);
                if (!PrefsLocalLinks() || loop) {
                    LogFormat(kStyleWarning, "Passed over the link \"%s\": it leads to a folder%s.\r", name,
                              loop ? " that holds it" : "");
                    continue;
                }
                isFolder = true;
            }
        }
        const QString localName = QFile::decodeName(QByteArray(name));
        const QString localPath = QFile::decodeName(pathBytes);
        XString remote;
        if (!EncodeLocalName(localName, &remote)) {
            RefuseUploadName(localName);
            if (!PassOverFailedItem(localPath, true)) return false;
            continue;
        }
        if (isFolder) {
            // Each subfolder is first made, and entered if making it is refused.
            bool createFirst = true;
            std::uint64_t folderBytesSent = 0;
            if (!UploadFolderItem(localPath, remote, true, &createFirst, false, &folderBytesSent, false))
                return false;
            if (bytes) *bytes += folderBytesSent;
            continue;
        }
        if (PrefsDSStore() && IsDesktopLitter(name)) continue;
        // Offset 0 and no item: inside a folder files are sent from the start, and there is no
        // list entry to mark as stored.
        if (!UploadFile(localPath, localName, remote, true, 0, EngineClock::WallTime(), localName, nullptr))
            return false;
        if (bytes) *bytes += static_cast<std::uint64_t>(std::max<off_t>(0, st.st_size));
    }
    if (IsAborted()) {
        if (iLastError == FtpNoErr) iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
        return false;
    }
    return true;
}

// ===== One file ====================================================================================

void CFtpClient::NoteItemFailure() {
    iLastItemError = iLastError;
    iLastItemReply = iReply;
}

// Counts a failed item and asks whether to go on; true means the next item may be tried. A refused
// reply is matched by its reply code, other failures by their error code.
bool CFtpClient::PassOverFailedItem(const QString& localPath, bool moreItems) {
    ++iUploadFailures;
    NoteItemFailure();
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();
    const int error = iLastError;
    if (error == FtpReplyErr) {
        if (answers.HasIgnoredCode(iReply.iCode, &key)) {
            iLastError = FtpNoErr;
            return true;
        }
        const QByteArray text = QByteArray(iReply.GetText());
        const FtpReply reply = iReply;
        const int answer =
            Ask(FtpReplyErr, kAnswerYes | kAnswerStop | (moreItems ? kAnswerYesAll : 0), text.constData());
        iReply = reply;
        answers.SetAnswer(FtpReplyErr, answer, &key);
    } else {
        if (answers.GetAnswer(error, &key) != kAnswerYesAll) {
            const QByteArray text = localPath.toUtf8();
            const int answer =
                Ask(error, kAnswerYes | kAnswerStop | (moreItems ? kAnswerYesAll : 0), text.constData());
            answers.SetAnswer(error, answer, &key);
        }
    }
    if (answers.HasAnswerForAll(error, &key)) {
        iLastError = error;
        return false;
    }
    iLastError = FtpNoErr;
    return !IsAborted();
}

// True means the list may go on, not that the file was stored: a failure the user passed over also
// returns true. Whether it was stored shows in the item's mark and in iUploadFailures.
bool CFtpClient::UploadFile(const QString& localPath, const QString& localName, const XString& remoteName,
                            bool moreItems, std::uint64_t restartOffset, double, const QString& messageName,
                            FileInfoClass* item) {
    const QDateTime started = NowDate();
    const bool stored = StoreFile(localPath, localName, remoteName, restartOffset, item);
    const QString historyItem = DecodeRemoteName(JoinedItemPath(iListedPath, remoteName).CStr());
    if (stored) {
        if (item) item->iAttributes |= kFileVolumeOrTop;
        // Comes before the permissions, whose reply would otherwise end up in the history record.
        LogUploadHistory(historyItem, started);
        // Every protocol that keeps modes sets them (SITE CHMOD, SFTP's setstat).
        if (iUploadPermMode >= 0) {
            char mode[16];
            // The mode is sent in octal with at least three digits: 0644 gives "644", 01755 gives
            // "1755".
            std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(iUploadPermMode) & 07777u);
            const XString modeText(mode);
            const int error = iLastError;
            const FtpReply reply = iReply;
            // A refused mode leaves the file stored; the transcript tells.
            SetPermissions(&remoteName, &modeText);
            // A refusal is covered by the file's own result; any other error, such as a lost
            // connection, is left standing.
            if (iLastError == FtpReplyErr || iLastError == FtpNoErr) {
                iLastError = error;
                iReply = reply;
            }
        }
        return true;
    }
    {
        const int error = iLastError;
        LogUploadHistory(historyItem, started);
        iLastError = error;
    }
    // Lost connections and the user's stop end the list.
    if (!iConnected.Get() || iLastError == FtpClosedErr || iLastError == FtpSendErr ||
        iLastError == FtpRecvErr || IsStopping() || IsAborted())
        return false;
    ++iUploadFailures;
    NoteItemFailure();
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();
    const int error = iLastError;
    if (error == FtpReplyErr) {
        if (answers.HasIgnoredCode(iReply.iCode, &key)) {
            iLastError = FtpNoErr;
            return true;
        }
        QByteArray text(iReply.GetText());
        text += " (";
        text += messageName.toUtf8();
        text += ").";
        const int buttons = iIsFtp ? (moreItems ? 262 : 258) : 258;
        const FtpReply reply = iReply;
        const int answer = Ask(FtpReplyErr, buttons, text.constData());
        // The reply is put back before its code is read: "yes to all" remembers that code alone,
        // so a later refusal with another code is asked about again.
        iReply = reply;
        answers.SetAnswer(FtpReplyErr, answer, &key);
        if (answer == kAnswerYesAll) answers.AddIgnoredCode(iReply.iCode, &key);
    } else {
        if (!moreItems) iButtons = kAnswerYes | kAnswerStop | kAnswerYesAll;
        if (answers.GetAnswer(error, &key) != kAnswerYesAll) {
            const QByteArray path = localPath.toUtf8();
            // A system error is shown in its own words. With iSystemError at 0 the reason is in
            // the reply, where EndUpload puts the text for a file that changed while it was sent.
            const QByteArray reason =
                iSystemError != 0 ? QByteArray(std::strerror(iSystemError)) : QByteArray(iReply.GetText());
            const QByteArray text = "\n\"" + path + "\" - " + reason;
            const int answer = Ask(error, iButtons, text.constData());
            answers.SetAnswer(error, answer, &key);
        }
    }
    if (answers.HasAnswerForAll(error, &key)) {
        iLastError = error;
        return false;
    }
    iLastError = FtpNoErr;
    return !IsAborted();
}

// Counts a failure and goes on without asking. It returns false for errors that would meet the
// following files too, and for a stop or a lost connection; the error is then kept for the caller.
bool CFtpClient::PassOverUnaskedFailure(bool lost) {
    if (lost || !iConnected.Get() || IsStopping() || IsAborted()) return false;
    switch (iLastError) {
    case FtpClosedErr:
    case FtpSendErr:
    case FtpRecvErr:
    case FtpTimeoutErr:
    case FtpConnErr:
    case FtpUserErr:
    case FtpDiscErr:
    // Every later file would meet the same full disk.
    case FtpDiskFullErr:
        return false;
    default:
        break;
    }
    ++iUploadFailures;
    NoteItemFailure();
    iLastError = FtpNoErr;
    return true;
}

bool CFtpClient::StoreFile(const QString& localPath, const QString& localName, const XString& remoteName,
                           std::uint64_t restartOffset, FileInfoClass*) {
    // Cleared so that an earlier file's system error is not shown as the reason for this one.
    iSystemError = 0;
    // The transfer type of this file.
    bool text = iTransferMode == 'A';
    if (iTransferMode == 'X') text = HasTextExtension(iTypePatterns[0], localName);
    if (iIsFtp && !SetTransferType(text)) {
        // The restored connection is brought to the folder the walk is in, and the type is set
        // again for the new session.
        if (IsStopping() || !RestoreConnection(&iUploadStartFolder) || !SetTransferType(text)) return false;
    }
    if (text && !iUploadBuffer) iUploadBuffer = std::make_unique<char[]>(kUploadBufferSize);
    if (!iQuietTransfer) SendStatusText(kMsgStatusText, localName);
    iFileBytesDone = 0;

    LocalFile file;
    bool opened = file.Open(localPath);
    // A file that cannot be opened gets a second chance after a second; a folder would fail again
    // in the same way.
    if (!opened && errno != EISDIR) {
        SleepWithStopChecks(1);
        if (IsStopping()) return false;
        opened = file.Open(localPath);
    }
    if (!opened) {
        iSystemError = errno;
        return EndUpload(false, 0, remoteName, false);
    }
    const std::uint64_t size = file.Size();
    // Text files start from the beginning because converted line ends shift the positions. An
    // offset at or past the end is dropped too: with 1000 bytes, 400 is kept and 1000 becomes 0.
    std::uint64_t offset = !text && restartOffset < size ? restartOffset : 0;

    // A name with a folder part is stored in that folder, taken from the listed folder.
    XString storeName = remoteName;
    XString returnFolder;
    XString inside;
    // With "/pub" listed, "docs/a.txt" is stored as "a.txt" in "/pub/docs". For "/a.txt" the part
    // before the slash is empty, which stands for the root.
    if (remoteName.FindChar('/') >= 0) {
        XString folder = remoteName;
        storeName = folder.LastPathComponent();
        XString part = remoteName.Left(remoteName.FindLastChar('/'));
        if (part.IsEmpty()) part = XString("/");
        inside = part.IsAbsolutePath(kPathGuess) ? part : JoinedItemPath(iListedPath, part);
        if (!GetCurrentDir(&returnFolder)) returnFolder = iListedPath;
        if (!ChangeDir(&inside)) return false;
    }
    // Returns to the folder the walk was in. The file's error and reply survive only if that
    // works; if not, the ChangeDir error stays.
    auto comeBack = [&]() {
        if (returnFolder.IsEmpty()) return true;
        const int error = iLastError;
        const FtpReply reply = iReply;
        const bool back = ChangeDir(&returnFolder);
        if (back) {
            iLastError = error;
            iReply = reply;
        }
        return back;
    };

    if (iIsFtp) CheckPretNeeded();
    bool open = OpenDataConnection("STOR", storeName.CStr(), iPretState == Capability::Yes, offset);
    if (!open) {
        DrainTransferReply();
        // A class 5 refusal, or an error without any reply code, would come again, so it is not
        // retried. Other failures, such as a temporary refusal or a lost connection, get one more
        // try.
        const bool permanent = iLastError == FtpReplyErr && (iReply.iClass == 5 || iReply.iCode == 0);
        // A new session starts in its own folder with its own type, so the folder, the name's
        // folder part and the type are all set again before STOR.
        if (!IsStopping() && !permanent && RestoreConnection(&iUploadStartFolder) &&
            (inside.IsEmpty() || ChangeDir(&inside)) && (!iIsFtp || SetTransferType(text))) {
            open = OpenDataConnection("STOR", storeName.CStr(), iPretState == Capability::Yes, offset);
            if (!open) DrainTransferReply();
        }
        if (!open) {
            // The whole file counts as done, so that the progress of the list can still reach its
            // end.
            AddBytesDone(static_cast<std::int64_t>(size));
            CloseDataConnection();
            file.Close();
            comeBack();
            return false;
        }
    }
    if (iLastError == FtpRESTNotSupp) {
        // The server stores from the start: everything goes.
        offset = 0;
        iRestState = Capability::No;
    }
    iLastError = FtpNoErr;
    if (offset > 0) {
        if (::lseek(file.Fd(), static_cast<off_t>(offset), SEEK_SET) < 0) offset = 0;
        AddBytesDone(static_cast<std::int64_t>(offset));
    }

    bool readFailed = false;
    bool lastWasCR = false;
    std::uint64_t position = offset;
    for (;;) {
        // The chunk lands in iDataBuffer, which ToNetworkLineEnds and SendData use below.
        const long got = ReadFileChunk(file.Fd(), 0);
        if (got < 0) {
            iSystemError = errno;
            readFailed = true;
            break;
        }
        if (got == 0) break;
        position += static_cast<std::uint64_t>(got);
        // Checked before the chunk is sent. With a size of 1000 and an offset of 400, chunks of
        // 512 and 88 bytes bring the position to exactly 1000; one byte more shows that the file
        // has grown.
        if (position > size) {
            // The file grew while it was read: what went out is no one version of it.
            iSystemError = 0;
            readFailed = true;
            break;
        }
        long sent;
        if (text) {
            const size_t n =
                ToNetworkLineEnds(iDataBuffer, static_cast<size_t>(got), iUploadBuffer.get(), &lastWasCR);
            sent = SendBufferData(n);
        } else {
            sent = SendData(static_cast<size_t>(got));
        }
        if (sent <= 0 || iLastError != FtpNoErr) break;
        // Counts the bytes read and not the ones sent, since converted line ends would carry a
        // text file past its own size.
        SendProgress(got, static_cast<std::int64_t>(size), true);
    }
    if (!readFailed && iLastError == FtpNoErr && (position != size || !file.Unchanged())) {
        // Shorter than it was, written to, or gone while it was sent.
        iSystemError = 0;
        readFailed = true;
    }
    // Only now, because Unchanged needs the open descriptor.
    file.Close();
    // The final reply to STOR has to be read before comeBack sends another command on the same
    // control connection.
    const bool ended = EndUpload(true, size, storeName, readFailed);
    const bool back = comeBack();
    return ended && back;
}

bool CFtpClient::EndUpload(bool opened, std::uint64_t size, const XString& remoteName, bool readFailed) {
    const std::uint64_t sent = static_cast<std::uint64_t>(std::max(0.0, iFileBytesDone));
    const QByteArray shown = DecodeRemoteName(remoteName.CStr()).toUtf8();
    // No STOR was sent yet, so there is no data connection to end and no reply to wait for.
    if (!opened) {
        iButtons = kAnswerYes | kAnswerStop | kAnswerYesAll;
        iLastError = FtpFileReadErr;
        AppendSentText(sent, size);
        LogFormat(kStyleWarning, "Cannot open local file \"%s\". %s\r", shown.constData(),
                  std::strerror(iSystemError));
        return false;
    }
    if (sent >= size)
        LogFormat(kStyleNotice, "Socket closed. Sent %llu B\r", static_cast<unsigned long long>(sent));
    else
        LogFormat(kStyleWarning, "Socket closed. Sent %llu B of %llu B.\r",
                  static_cast<unsigned long long>(sent), static_cast<unsigned long long>(size));

    auto deletePartial = [&]() {
        // A partial file the server cannot resume is of no use to anyone.
        if (iRestState != Capability::No || !iConnected.Get() || iControlSocket < 0) return;
        const int error = iLastError;
        const FtpReply reply = iReply;
        // Not tried when the error is FtpDiscErr. The error and reply of the delete are dropped in
        // favour of the upload's own.
        if (error != FtpDiscErr) DeleteFile(remoteName);
        iLastError = error;
        iReply = reply;
    };

    if (IsStopping() || IsAborted()) {
        if (!IsStopping()) iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
        // The reason for the stop is kept over ending the transfer, which may set an error of its
        // own.
        const int error = iLastError;
        FinishDataTransfer(true, kAbortReplyWait, true);
        iLastError = error;
        deletePartial();
        AppendSentText(sent, size);
        return false;
    }
    if (readFailed) {
        const int system = iSystemError;
        iLastError = FtpNoErr;
        FinishDataTransfer(true, kAbortReplyWait, true);
        // Looked at before the partial file is deleted, so it tells how ending the transfer left
        // the connection.
        const bool lost = !iConnected.Get() || iControlSocket < 0;
        deletePartial();
        iSystemError = system;
        // A system error of 0 is StoreFile's sign that the file changed, not that reading failed.
        // The message goes into the reply, where UploadFile looks for the reason.
        if (system == 0) {
            CString reason;
            reason.SetLocalized(QStringLiteral(MLOC("UploadFileChanged")));
            const XString text = reason.ToXString();
            iReply.Clear();
            iReply.SetText(text.CStr());
            LogFormat(kStyleWarning, "%s (%s)\r", text.CStr(), shown.constData());
        }
        iButtons = kAnswerYes | kAnswerStop | kAnswerYesAll;
        // FtpClosedErr makes UploadFile end the list; FtpFileReadErr lets the user go on with the
        // next file.
        iLastError = lost ? FtpClosedErr : FtpFileReadErr;
        AppendSentText(sent, size);
        return false;
    }
    // An empty file comes here as well, since 0 is not less than 0, and so gets a progress report
    // although the send loop sent nothing.
    if (iQuietTransfer || sent >= size) {
        iLastProgress = 0;
        iLastItemProgress = 0;
        SendProgress(0, static_cast<std::int64_t>(size), true);
    }
    // The connection is gone, so no final reply can come; only the data side is left to close.
    if (iLastError == FtpClosedErr) {
        CloseDataConnection();
        AppendSentText(sent, size);
        return false;
    }
    const bool finished = FinishDataTransfer(false, 0, false);
    // Stored only on a success reply: a refusal after the bytes (552, 451) is the file's failure.
    const bool ok = finished && iLastError == FtpNoErr && iReply.iClass == 2;
    // A failure without an error of its own becomes FtpReplyErr, so that UploadFile shows the
    // server's text. The byte counts are added after the class was judged.
    if (!ok && iLastError == FtpNoErr) iLastError = FtpReplyErr;
    AppendSentText(sent, size);
    return ok;
}
