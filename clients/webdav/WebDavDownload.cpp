// The WebDAV client's downloads: GET streamed into the local file through the shared local side
// of downloads (the target settled with the user, the name confined to the chosen folder, the
// file replaced only once complete), with a range request when the user resumes; folders are
// walked by listing each one.
#include "clients/webdav/WebDav.h"
#include "engine/local/LocalDownloadFile.h"
#include "platform/Localization.h"

#include <QFile>

bool WebDav::GetFile(const XString& remoteName, const QString& localName, const QString& localFolder,
                     bool moreItems, std::uint64_t remoteSize, const UTCDateTime& remoteDate) {
    QString path;
    bool resume = false;
    bool truncate = false;
    const int go = ConfirmDownloadTarget(localName, localFolder, &path, moreItems, remoteSize, remoteDate,
                                         &resume, &truncate);
    if (go == 255) return false;
    if (go == 0) {
        // Skipped by the user: done.
        iLastError = FtpNoErr;
        return true;
    }
    LocalDownloadFile file;
    if (!OpenForResume(file, path, resume, moreItems)) return false;
    const std::uint64_t base = file.OpenedMode() == LocalDownloadFile::Mode::Resume ? file.Base() : 0;
    // A resumed file is asked for from a little before its end: those bytes must equal the local
    // ones, or the server's file is no longer the one the local part came from.
    const std::uint64_t offset = base > kResumeOverlap ? base - kResumeOverlap : 0;
    SendStatusText(kMsgStatusText, localName.isEmpty() ? DecodeRemoteName(remoteName.CStr()) : localName);

    Request q;
    q.method = "GET";
    q.path = ItemPath(remoteName);
    q.connection = "Keep-Alive, TE";
    q.translate = "f";
    q.rangeFrom = offset;
    Response r;
    bool writeFailed = false;
    bool mismatch = false;
    // Where the body starts in the remote file, and how many bytes of it came.
    std::uint64_t bodyStart = 0;
    std::uint64_t received = 0;
    ReceiveMarks marks;
    q.sink = [&](long status, const char* bytes, size_t count) {
        if (!bytes) {
            if (base == 0) return true;
            if (status == 206 && offset > 0) {
                // The part must start where it was asked for.
                const QByteArray range = r.contentRange;
                const qsizetype blank = range.indexOf(' ');
                const qsizetype dash = range.indexOf('-');
                bool ok = false;
                const qulonglong from =
                    blank >= 0 && dash > blank ? range.mid(blank + 1, dash - blank - 1).toULongLong(&ok) : 0;
                if (!ok || from != offset) {
                    mismatch = true;
                    return false;
                }
                bodyStart = offset;
                marks.compareAt = offset;
                marks.compareLeft = base - offset;
                return true;
            }
            // The server sends the whole file: it replaces the partial one, once complete.
            file.Abandon(true, false);
            if (!file.Open(path, LocalDownloadFile::Mode::Replace)) {
                writeFailed = true;
                return false;
            }
            return true;
        }
        received += count;
        if (!TakeOverlap(file, marks, bytes, count)) {
            mismatch = true;
            return false;
        }
        if (count > 0 && !file.Write(bytes, count)) {
            writeFailed = true;
            return false;
        }
        SendProgress(static_cast<std::int64_t>(count), static_cast<std::int64_t>(remoteSize), false);
        return true;
    };
    const QDateTime start = NowDate();
    bool ok = SendRequest(q, &r);
    iStatusLine = r.statusLine;
    HistoryRecord(YNMR_CMD_GET, QString::fromUtf8(q.path.CStr()), r.status, start);
    iStatusLine.clear();
    if (ok && !CheckStatus(r.status)) ok = false;
    if (ok && r.status != 200 && r.status != 206) {
        // Some other success carries no file.
        CheckStatus(500);
        ok = false;
    }
    // The body ended inside the overlap: the remote file is shorter than the local part.
    if (ok && marks.compareLeft > 0) mismatch = true;
    if (!ok && iLastError == FtpNoErr) iLastError = FtpReplyErr;
    if (writeFailed && iLastError == FtpFileWriteErr) iLastError = FtpNoErr;
    if (mismatch && iLastError == FtpFileWriteErr) iLastError = FtpNoErr;
    if (ok && !writeFailed && !mismatch && remoteSize > 0 && bodyStart + received < remoteSize) {
        // A body without a length ends where the connection closed: fewer bytes than listed is
        // no file.
        iLastError = FtpFileIncompl;
        ok = false;
    }
    FinishDownload(file, remoteName, remoteSize, writeFailed || mismatch, mismatch, false, XString(),
                   remoteDate, moreItems);
    if (ok && iLastError == FtpNoErr) SendProgress(-1, 0, false);
    return ok && iLastError == FtpNoErr;
}

bool WebDav::DownloadFolderEntry(FileInfoClass* item, const QString& localFolder, const QString& localName,
                                 bool topLevel, bool moreItems, const XString&, bool returnFlag) {
    const QString name = topLevel && !localName.isEmpty() ? localName : LocalNameOf(*item);
    QString local;
    const int ready =
        PrepareLocalFolder(name, &local, localFolder, moreItems, item->iAttributes, item->iTime);
    if (ready == 0) return false;
    if (ready == 2) return true;
    const XString here = iDavPath;
    XString folder = item->iName;
    if (!ChangeDir(&folder)) {
        SettleLocalFolder(local, false);
        return false;
    }
    CFileInfoList inner;
    bool ok = ListCurrentDir(&inner, nullptr, false);
    if (ok) {
        const XString inside = iDavPath;
        ok = DownloadList(&inner, local, 0, QString(), &inside, returnFlag);
    }
    // An item the new folder replaced goes only now, or comes back.
    SettleLocalFolder(local, ok);
    const int error = iLastError;
    const FtpReply reply = iReply;
    ChangeDir(&here);
    iLastError = error;
    iReply = reply;
    return ok;
}

bool WebDav::DownloadList(CFileInfoList* list, const QString& localFolder, int startIndex,
                          const QString& localName, const XString* startFolder, bool returnFlag) {
    if (!list) return true;
    if (iDownloadDepth >= kMaxDownloadDepth) {
        SetReplyText(MLOC("FtpWalkTooDeep"));
        return false;
    }
    ++iDownloadDepth;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{iDownloadDepth};
    const bool topLevel = startIndex != 0;
    const XString back = startFolder ? *startFolder : iDavPath;
    FileInfoClass* item = nullptr;
    for (int index = startIndex; list->GetNext(item, index);) {
        if (!item || item->iName.IsEqual("..") || item->iName.IsEqual(".")) continue;
        if (IsAborted()) {
            iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
            return false;
        }
        const bool moreItems = topLevel ? list->HasItemAt(index) : true;
        bool ok;
        if (item->IsFolder()) {
            ok = DownloadFolderEntry(item, localFolder, localName, topLevel, moreItems, back, returnFlag);
        } else if (localFolder.isEmpty()) {
            // A file fetched for editing: the item's own path names the local file.
            ok = GetFile(item->iName, QString(), QFile::decodeName(item->iPath.CStr()), moreItems,
                         item->iSize, item->iTime);
            if (ok) {
                Ask(FtpBBEReady, iButtons, item);
                iLastError = FtpNoErr;
            }
        } else {
            const QString name = topLevel && !localName.isEmpty() ? localName : LocalNameOf(*item);
            ok = GetFile(item->iName, name, localFolder, moreItems, item->iSize, item->iTime);
        }
        if (!ok || IsAborted()) return false;
        if (topLevel) item->iAttributes |= kFileVolumeOrTop;
    }
    return true;
}
