// The WebDAV client's item commands, one request per item: MKCOL makes a folder, DELETE removes
// a file or a whole folder, MOVE moves and renames, PUT uploads a file streamed from the disk.
#include "clients/webdav/WebDav.h"
#include "engine/records/CUserAnswers.h"
#include "engine/records/HistoryLog.h"
#include "engine/text/TextEncoding.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Without a converter, or when the name cannot be decoded, the name goes out with its bytes
// unchanged.
XString WebDav::RequestName(const XString& name) const {
    // Names of the site's encoding go out as UTF-8, as URLs are.
    if (!iSiteToUnicode) return name;
    CString decoded;
    DecodeTextToCString(name.CStr(), decoded, iSiteToUnicode.get(), false);
    if (decoded.IsNull()) return name;
    return decoded.ToXString();
}

// Joining needs no separator because iDavPath ends with '/': "b.txt" in "/a/" gives "/a/b.txt". A
// name that starts with '/' is taken as a full path and the current folder is left out.
XString WebDav::ItemPath(const XString& name) const {
    const XString utf8 = RequestName(name);
    if (utf8.CharAt(0) == '/') return utf8;
    XString path = iDavPath;
    path.Append(utf8);
    return path;
}

void WebDav::ForgetListing(const XString& folder) {
    ForgetCachedListing(&folder);
}

// Reads the server's status line from iStatusLine, so callers set it before the call and clear it
// afterwards. The start time must be taken before the request; the end time is taken here.
void WebDav::HistoryRecord(int code, const QString& item, long status, const QDateTime& start) {
    const QString user = QString::fromUtf8(iUser.CStr());
    LogHistoryEventForServer(iBaseUrl.constData(), user.toUtf8().constData(), item, code,
                             static_cast<int>(status), QString::fromUtf8(iStatusLine), start, NowDate());
}

bool WebDav::MakeDir(const XString* name) {
    const XString folder = name ? *name : iCmdPath;
    if (folder.IsEmpty()) {
        iLastError = FtpDirCreateErr;
        return false;
    }
    return MakeCollection(folder);
}

bool WebDav::MakeCollection(const XString& name) {
    Request q;
    q.method = "MKCOL";
    q.path = ItemPath(name);
    q.te = "trailers, deflate, gzip, compress";
    q.translate = "f";
    q.acceptEncoding = "deflate, gzip, x-gzip, compress, x-compress";
    const QDateTime start = NowDate();
    Response r;
    const bool sent = SendRequest(q, &r);
    iStatusLine = r.statusLine;
    HistoryRecord(YNMR_CMD_MKD, QString::fromUtf8(q.path.CStr()), r.status, start);
    iStatusLine.clear();
    if (!sent) {
        if (iLastError == FtpNoErr) iLastError = FtpReplyErr;
        return false;
    }
    // Forgotten before the status is checked, because a 405 also shows that the cached listing may
    // lack a folder the server has.
    ForgetListing(iDavPath);
    if (CheckStatus(r.status)) return true;
    if (r.status == 405) {
        // The folder exists already.
        const XString key =
            CUserAnswers::MakeKey(ServerInfo() ? ServerInfo()->iProtocol : 4, iUser, iHost, iPassword);
        // The key ties the remembered answer to this account. Without a "yes to all" the error
        // becomes FtpDirExistErr; with it, the error from CheckStatus stays. The call returns
        // false either way, so the caller must look at iLastError.
        if (CUserAnswers::Global().GetAnswer(iLastError, &key) != kAnswerYesAll) iLastError = FtpDirExistErr;
    }
    return false;
}

// With absolute set, the path only has its encoding converted; otherwise it is placed in the
// current folder.
bool WebDav::DeletePath(const XString& path, bool absolute) {
    Request q;
    q.method = "DELETE";
    q.path = absolute ? RequestName(path) : ItemPath(path);
    q.translate = "f";
    q.acceptEncoding = "deflate, gzip, x-gzip, compress, x-compress";
    const QDateTime start = NowDate();
    Response r;
    const bool sent = SendRequest(q, &r);
    // The deleted path may be a folder with a cached listing of its own, which is dropped whatever
    // the server answered.
    if (iOfflineCache) ForgetListing(q.path);
    if (iItemHistory) {
        iStatusLine = r.statusLine;
        HistoryRecord(YNMR_CMD_DELETE, QString::fromUtf8(q.path.CStr()), r.status, start);
        iStatusLine.clear();
    }
    if (!sent) {
        if (iLastError == FtpNoErr) iLastError = FtpReplyErr;
        return false;
    }
    if (!CheckStatus(r.status)) return false;
    // The parent's listing still shows the item, so it is forgotten as well, but only after a
    // successful delete. An item directly at the top leaves an empty parent, which stands for "/".
    XString parent = q.path;
    parent.RemoveTrailingSeparator(kPathUnix);
    parent = parent.SuperPath();
    if (parent.IsEmpty()) parent = XString("/");
    ForgetListing(parent);
    return true;
}

bool WebDav::DeleteFile(const XString& name) {
    if (name.IsEmpty()) return false;
    return DeletePath(name, name.FindChar('/') >= 0 && name.CharAt(0) == '/');
}

// The first refusal ends the list. A stop by the user is no failure: it returns true, and
// iDeletedItems holds what was removed until then.
bool WebDav::DeleteList(CFileInfoList* list) {
    bool ok = true;
    FileInfoClass* entry = nullptr;
    for (int index = 0; list && list->GetNext(entry, index);) {
        if (IsStopping()) {
            iLastError = FtpNoErr;
            return true;
        }
        if (!entry || entry->iName.IsEqual("..") || entry->iName.IsEqual(".") || entry->iName.IsEmpty())
            continue;
        SendStatusText(kMsgStatusText, LocalNameOf(*entry));
        XString path = entry->iName;
        // A folder is addressed with a trailing slash, "docs/" and not "docs".
        if (entry->IsFolder() && !path.EndsWithSlash()) path.AppendChar('/');
        if (!DeletePath(path, false)) {
            ok = false;
            break;
        }
        iDeletedItems.AddCopy(*entry);
    }
    return ok;
}

// Enters the folder the items belong to, deletes them there and returns to the folder the client
// was in, unless the first entry asks to stay.
bool WebDav::DeleteItems() {
    iDeletedItems.RemoveAll();
    if (!iCmdItems || iCmdItems->IsEmpty()) {
        iLastError = FtpInitErr;
        return false;
    }
    const XString remembered = iDavPath;
    FileInfoClass* first = nullptr;
    int index = 0;
    iCmdItems->GetNext(first, index);
    // Read from the first entry before the list is copied, because the copy may lose that entry
    // below.
    const bool stay = first && (first->iAttributes & kFileStayAfterDelete);
    XString base;
    bool changed = false;
    if (!EnterItemsFolder(&base, &changed)) return false;
    // The first entry of a list with its own folder path names that folder, not an item.
    std::unique_ptr<CFileInfoList> items = std::make_unique<CFileInfoList>(*iCmdItems);
    if (changed) items->RemoveFirst();
    bool ok = DeleteList(items.get());
    // Ask and ChangeDir below can overwrite both values, so the outcome of the deleting is saved
    // first.
    int error = iLastError;
    FtpReply reply = iReply;
    if (changed) {
        Ask(FtpDeletedItems, iButtons, &iDeletedItems);
        iLastError = error;
    }
    if (!stay && !(iDavPath == remembered)) {
        // Failing to get back turns a successful delete into a failure with the error of the
        // return; a delete that had already failed keeps its own error.
        const bool back = ChangeDir(&remembered);
        if (ok && !back) {
            ok = false;
            error = iLastError;
            reply = iReply;
        }
    }
    // The command's parameters are cleared only on success; after a failure they stay in place.
    if (ok) {
        ClearCommandParams();
        iLastError = FtpNoErr;
        return true;
    }
    iReply = reply;
    iLastError = error;
    return false;
}

// Both paths must be complete and already in the request's encoding, since they do not pass
// through ItemPath here. The destination goes out as a full URL, the source as a path.
bool WebDav::MovePath(const XString& source, const XString& destination, const char* overwrite) {
    Request q;
    q.method = "MOVE";
    q.path = source;
    q.destination = UrlOf(destination);
    q.overwrite = overwrite;
    Response r;
    if (!SendRequest(q, &r)) {
        if (iLastError == FtpNoErr) iLastError = FtpReplyErr;
        return false;
    }
    iStatusLine = r.statusLine;
    const bool ok = CheckStatus(r.status);
    iStatusLine.clear();
    return ok;
}

bool WebDav::MoveItems() {
    int index = 0;
    FileInfoClass* destination = TakeMoveDestination(index);
    if (!destination) return false;
    XString folder = RequestName(destination->iName);
    const bool reverse = (destination->iAttributes & kMoveReverse) != 0;
    // A relative destination is joined to the current folder: "b" in "/a/" becomes "/a/b/" once
    // the slash is added. The slash is needed because the item names are appended directly.
    if (!folder.IsAbsolutePath(kPathUnix)) {
        XString joined = iDavPath;
        joined.Append(folder);
        folder = joined;
    }
    if (!folder.EndsWithSlash()) folder.AppendChar('/');

    bool ok = true;
    FileInfoClass* item = nullptr;
    while (iCmdItems->GetNext(item, index)) {
        // A stop leaves ok true, so the items moved so far count as a success.
        if (IsStopping()) break;
        if (!item) continue;
        SendStatusText(kMsgStatusText, LocalNameOf(*item));
        XString name = RequestName(item->iName);
        // Only the last part of the name is used at the destination. For a folder "x" in "/a/"
        // moved to "/b/", here becomes "/a/x/" and inFolder "/b/x/"; both get the slash, so source
        // and destination have the same form.
        name.RemoveTrailingSeparator(kPathUnix);
        const XString leaf = name.LastPathComponent();
        XString inFolder = folder;
        inFolder.Append(leaf);
        XString here = ItemPath(item->iName);
        here.RemoveTrailingSeparator(kPathUnix);
        if (item->IsFolder()) {
            inFolder.AppendChar('/');
            here.AppendChar('/');
        }
        // In reverse the two paths change places, so the item comes back from the destination
        // folder to its own path. "T" lets the server replace an item already there.
        const bool moved = reverse ? MovePath(inFolder, here, "T") : MovePath(here, inFolder, "T");
        if (!moved) {
            ok = false;
            break;
        }
        // Done after each item, so a later refusal or stop leaves no stale listing for those
        // already moved.
        ForgetListing(folder);
        ForgetListing(iDavPath);
    }
    // Saved before the parameters are cleared, so the refusal's error is still the one returned.
    const int error = iLastError;
    ClearCommandParams();
    iLastError = ok ? FtpNoErr : error;
    return ok;
}

// The names come from the arguments when both are given, otherwise from the command's parameters.
// A rename is a MOVE whose destination may lie in another folder.
bool WebDav::RenameItem(const XString* from, const XString* to, bool isFolder) {
    XString oldName;
    XString newName;
    bool folder = isFolder;
    if (from && to) {
        oldName = *from;
        newName = *to;
    } else {
        // When the parameters cannot be taken, FtpFileExistErr still counts as done and returns
        // true; other errors return false.
        if (!TakeRenameParams(&folder)) return iLastError == FtpFileExistErr;
        oldName = iCmdPath;
        newName = iCmdArg2;
    }
    XString source = ItemPath(oldName);
    XString target = ItemPath(newName);
    // Existing slashes are removed first, so a folder given as "x" or "x/" ends with exactly one
    // and a file with none.
    source.RemoveTrailingSeparator(kPathUnix);
    target.RemoveTrailingSeparator(kPathUnix);
    if (folder) {
        source.AppendChar('/');
        target.AppendChar('/');
    }
    Request q;
    q.method = "MOVE";
    q.path = source;
    q.destination = UrlOf(target);
    q.overwrite = "T";
    const QDateTime start = NowDate();
    Response r;
    const bool sent = SendRequest(q, &r);
    iStatusLine = r.statusLine;
    HistoryRecord(YNMR_CMD_RENAME,
                  QString::fromUtf8(source.CStr()) + QStringLiteral(" --> ") +
                      QString::fromUtf8(q.destination),
                  r.status, start);
    // The names were copied above, so the parameters can go whatever the outcome.
    ClearCommandParams();
    if (!sent) {
        iStatusLine.clear();
        if (iLastError == FtpNoErr) iLastError = FtpReplyErr;
        return false;
    }
    const bool ok = CheckStatus(r.status);
    iStatusLine.clear();
    ForgetListing(iDavPath);
    XString parent = target;
    parent.RemoveTrailingSeparator(kPathUnix);
    parent = parent.SuperPath();
    // Besides the current folder, the listing of the folder the item went to changes too, and a
    // renamed folder may have a cached listing under its old path.
    if (!(parent == iDavPath) && !parent.IsEmpty()) ForgetListing(parent);
    ForgetListing(source);
    return ok;
}

bool WebDav::UploadFile(const QString& localPath, const QString& localName, const XString& remoteName, bool,
                        std::uint64_t, double, const QString&, FileInfoClass* item) {
    SendStatusText(kMsgStatusText, localName);
    bool answered = false;
    if (PutFile(remoteName, localPath, &answered)) {
        // The same mark that the download list sets on an item once it is done.
        if (item) item->iAttributes = kFileVolumeOrTop;
        return true;
    }
    // No question: a file the server refused or that could not be read is passed over and
    // remembered; a server that did not answer at all ends the list.
    return PassOverUnaskedFailure(!answered && iLastError != FtpFileReadErr);
}

// The flag answered tells a refusal by the server from no answer at all. It starts as false, so a
// local failure leaves it false too and is recognised by FtpFileReadErr instead.
bool WebDav::PutFile(const XString& remoteName, const QString& localPath, bool* answered) {
    if (answered) *answered = false;
    const QByteArray file = QFile::encodeName(localPath);
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    int error = 0;
    // Type and size are read from the open descriptor, so they belong to the very file that is
    // sent even if the name is given to another one meanwhile. Anything but a regular file, a pipe
    // for example, is reported as EISDIR.
    if (fd < 0 || ::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EISDIR;
    if (error != 0) {
        // The file can be open here, when it turned out not to be a regular one.
        if (fd >= 0) ::close(fd);
        iSystemError = error;
        LogFormat(kStyleWarning, "Cannot open local file \"%s\". %s\r", file.constData(),
                  std::strerror(error));
        iLastError = FtpFileReadErr;
        return false;
    }
    Request q;
    q.method = "PUT";
    q.path = ItemPath(remoteName);
    // The descriptor still belongs to this function: it must stay open until SendRequest returns
    // and is then closed whether or not the request went through.
    q.uploadFd = fd;
    q.uploadSize = static_cast<std::uint64_t>(st.st_size);
    q.contentType = "application/octet-stream";
    const QDateTime start = NowDate();
    Response r;
    const bool sent = SendRequest(q, &r);
    ::close(fd);
    // A status of 0 means that no answer came; UploadFile uses this to decide whether the rest of
    // the list can go on.
    if (answered) *answered = r.status != 0;
    iStatusLine = r.statusLine;
    HistoryRecord(YNMR_CMD_PUT, QString::fromUtf8(q.path.CStr()), r.status, start);
    if (!sent) {
        iStatusLine.clear();
        if (iLastError == FtpNoErr) iLastError = FtpReplyErr;
        return false;
    }
    // Forgotten before the status is checked, so after a refusal the next listing also shows what
    // the server really has.
    ForgetListing(iDavPath);
    const bool ok = CheckStatus(r.status);
    iStatusLine.clear();
    if (ok) SendProgress(-1, 0, false);
    return ok;
}
