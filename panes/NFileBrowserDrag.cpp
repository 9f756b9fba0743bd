// Rows leaving the pane (dragged, cut or copied) and items arriving on it (dropped or pasted).
// Local rows travel as their paths (text/uri-list); remote rows as a promise that only this
// process can take: the marker names the process and the pane, the rows stay with the source
// pane until the destination is known. A drop is checked first (ValidateDrop) and then handed
// to the window (AcceptDrop), which starts the copy, move, upload, download or relay.
#include "engine/ftp/CFtpClient.h"
#include "engine/records/FileInfoClass.h"
#include "engine/text/GDriveExtension.h"
#include "local/NMacFS.h"
#include "panes/NDirectSave.h"
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserRow.h"
#include "panes/NPaneDelegate.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/PropertyList.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process-wide promise references (main thread only); they never keep a pane alive.
QPointer<NFileBrowser> gPromiseDragSource;
QPointer<NFileBrowser> gCopyPasteSource;
QString gCopySourceFolder;

// The promise marker: this process and the pane, so that a drop from another program (or
// another instance) that copies our types is never taken for our own rows.
QByteArray PromiseMarker(const NFileBrowser* pane) {
    return QByteArray::number(qint64(::getpid())) + ' ' + QByteArray::number(pane->BrowserId());
}

NFileBrowser* PromiseOwner(const QMimeData* data) {
    if (!data || !data->hasFormat(QLatin1String(NFileBrowser::kMimePromiseDragging))) return nullptr;
    const QList<QByteArray> parts = data->data(QLatin1String(NFileBrowser::kMimePromiseDragging)).split(' ');
    if (parts.size() != 2 || parts[0].toLongLong() != qint64(::getpid())) return nullptr;
    for (NFileBrowser* pane : {gPromiseDragSource.data(), gCopyPasteSource.data()})
        if (pane && QByteArray::number(pane->BrowserId()) == parts[1]) return pane;
    return nullptr;
}

// The local items an outside list names: file URLs of regular files and folders only (a pipe or
// a device would hang a copy; other schemes are no local items). Empty when any is refused.
QStringList LocalItems(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) return {};
        const QString path = QDir::cleanPath(url.toLocalFile());
        struct stat info {};
        if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 ||
            !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
            return {};
        paths << path;
    }
    return paths;
}

// "cut" or "copy" of a paste: our own mark, else the file managers'.
QString PasteVerb(const QMimeData* data) {
    if (data->hasFormat(QLatin1String(NFileBrowser::kMimePromiseDrag)))
        return QString::fromLatin1(data->data(QLatin1String(NFileBrowser::kMimePromiseDrag))).trimmed();
    if (data->hasFormat(QLatin1String(NFileBrowser::kMimeCopiedFiles)))
        return QString::fromUtf8(
                   data->data(QLatin1String(NFileBrowser::kMimeCopiedFiles)).split('\n').value(0))
            .trimmed();
    return QString();
}

// The first site of a drag from the site manager: a stored site by its URI
// ("URIRepresentation"), or a plain record with all its attributes. Empty when there is none.
QVariantMap FirstDraggedSite(const QMimeData* data) {
    if (!data || !data->hasFormat(QLatin1String(NFileBrowser::kMimeSiteDrag))) return {};
    const PropertyList::ReadResult read =
        PropertyList::Read(data->data(QLatin1String(NFileBrowser::kMimeSiteDrag)));
    if (!read.Ok()) return {};
    const QVariantList sites = read.value.toList();
    return sites.isEmpty() ? QVariantMap() : sites.first().toMap();
}

// Remote rows on a drag: the marker our own panes take, and the direct-save type for a file
// manager that names a folder; nothing a target could take without asking the pane.
class PromiseData : public QMimeData {
public:
    explicit PromiseData(NFileBrowser* pane) : iPane(pane) {}
    QStringList formats() const override {
        QStringList list = QMimeData::formats();
        if (NDirectSave::Available()) list << QString::fromLatin1(NDirectSave::kFormat);
        return list;
    }

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override {
        if (mime != QLatin1String(NDirectSave::kFormat)) return QMimeData::retrieveData(mime, type);
        // One drop is fulfilled once, however often the target asks.
        if (iAnswer.isEmpty()) iAnswer = iPane ? iPane->FulfilDirectSave() : QByteArray("E");
        return iAnswer;
    }

private:
    QPointer<NFileBrowser> iPane;
    mutable QByteArray iAnswer;
};

// Whether a folder is a Trash or inside one (the home Trash, or a volume's ".Trash" folders).
bool InTrash(const QString& folder) {
    const QString real = QFileInfo(folder).canonicalFilePath();
    const QString home = QFileInfo(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                   QStringLiteral("/Trash"))
                             .canonicalFilePath();
    if (!home.isEmpty() && (real == home || real.startsWith(home + QLatin1Char('/')))) return true;
    for (const QString& part : real.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String(".Trash") || part.startsWith(QLatin1String(".Trash-"))) return true;
    return false;
}

bool IsFolderRow(const NFileBrowserRow* row) {
    const FileInfoClass* entry = row ? row->iItemID() : nullptr;
    return entry && (entry->iAttributes & (kFileFolder | kFileVolumeOrTop));
}

} // namespace

bool NFileBrowser::GetPromisedPath(const QMimeData* data, QString* path, uint32_t* attributes) const {
    if (iType != 1 || PromiseOwner(data) != this || iPromisedNodes.size() != 1) return false;
    const Row::Ptr& node = iPromisedNodes.front();
    const uint32_t attrib = node->iItemID() ? node->iItemID()->iAttributes : 0;
    const PathType type = iFtp && iFtp->iPathType != kPathGuess ? iFtp->iPathType
                                                                 : GDriveExtension::GuessPathType(iRemotePath);
    // A VMS file goes after its folder, a folder into it.
    const QString joined =
        type == kPathVms
            ? GDriveExtension::StringByAppendingRemotePathComponentVmsFile(iRemotePath, node->iName,
                                                                          !(attrib & kFileFolder))
            : GDriveExtension::StringByAppendingRemotePathComponent(iRemotePath, node->iName, type);
    if (joined.isEmpty()) return false;
    if (path) *path = joined;
    if (attributes) *attributes = attrib;
    return true;
}

void NFileBrowser::PromisedDragHasFinished() {
    if (gPromiseDragSource == this) gPromiseDragSource = nullptr;
}

QByteArray NFileBrowser::FulfilDirectSave() {
    const QString folder = NDirectSave::FolderOf(NDirectSave::Answer());
    if (folder.isEmpty() || !iDelegate || (iType != 1 && iType != 3) || iPromisedNodes.empty()) return "E";
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return "E";
    // A drop on the Trash removes nothing from the server and downloads nothing into it.
    if (InTrash(folder)) return "E";
    NDropRequest request;
    request.kind = NDropRequest::kRemoteToLocal;
    request.source = this;
    request.folder = folder;
    for (const Row::Ptr& node : iPromisedNodes)
        request.rows << node.get();
    return iDelegate->HandDrop(this, request) ? "S" : "E";
}

Qt::DropActions NFileBrowser::DraggingSourceOperationMask() const {
    // Remote rows: a copy anywhere, a move inside their own server.
    if (iType == 1 || iType == 3) return Qt::CopyAction | Qt::MoveAction;
    if (iType == 2 || iType == 4) return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    return Qt::IgnoreAction;
}

void NFileBrowser::SetPromise(const std::vector<Row*>& rows) {
    iPromisedNodes.clear();
    iPromisedEntries.clear();
    for (Row* row : rows) {
        if (!row || !row->iItemID() || row->iName == QLatin1String("..")) continue;
        Row::Ptr copy = NFileBrowserRow::InitWithFileBrowserRow(*row);
        // The copy keeps its own entry: the listing may change before the promise is taken.
        iPromisedEntries.push_back(std::make_unique<FileInfoClass>(*row->iItemID()));
        copy->setIItemIDQuietly(iPromisedEntries.back().get());
        iPromisedNodes.push_back(std::move(copy));
    }
}

QMimeData* NFileBrowser::WriteItems(const std::vector<Row*>& rows, bool clipboard) {
    const CServerInfo* site = iConnectInfo.get();
    if ((iType == 1 || iType == 3) && site && site->iProtocol == 12) return nullptr;
    if (iType == 3 && site && (site->iProtocol == 4 || site->iProtocol == 10)) return nullptr;
    if (rows.empty() || Locked()) return nullptr;
    std::unique_ptr<QMimeData> data((iType == 1 || iType == 3) && !clipboard ? new PromiseData(this)
                                                                             : new QMimeData);
    iCut = false;
    if (iType == 1 || iType == 3) {
        SetPromise(rows);
        if (iPromisedNodes.empty()) return nullptr;
        data->setData(QLatin1String(kMimePromiseDragging), PromiseMarker(this));
        if (clipboard) {
            data->setData(QLatin1String(kMimePromiseDrag), "copy");
            gCopyPasteSource = this;
            gCopySourceFolder = iRemotePath;
        } else {
            gPromiseDragSource = this;
        }
        return data.release();
    }
    QList<QUrl> urls;
    QByteArray copied = "copy";
    for (Row* row : rows) {
        const FileInfoClass* entry = row ? row->iItemID() : nullptr;
        if (!entry || !entry->iPath.Value() || row->iName == QLatin1String("..")) continue;
        const QUrl url = QUrl::fromLocalFile(QFile::decodeName(entry->iPath.Value()));
        urls << url;
        copied += '\n' + url.toEncoded();
    }
    if (urls.isEmpty()) return nullptr;
    data->setUrls(urls);
    if (clipboard) {
        data->setData(QLatin1String(kMimePromiseDrag), "copy");
        data->setData(QLatin1String(kMimeCopiedFiles), copied);
    } else {
        data->setData(QLatin1String(kMimeLocalDrag), QByteArray());
    }
    return data.release();
}

Qt::DropAction NFileBrowser::ValidateDrop(const QMimeData* data, Row* row, Qt::KeyboardModifiers keys,
                                          Row** target) {
    if (target) *target = nullptr;
    if (!data) return Qt::IgnoreAction;
    NFileBrowser* promise = PromiseOwner(data);
    const bool remoteRows = promise && (promise->iType == 1 || promise->iType == 3);
    if (promise && !remoteRows) return Qt::IgnoreAction;
    if (!promise && data->hasFormat(QLatin1String(kMimeSiteDrag))) {
        // Sites from the site manager: the pane opens the first of them.
        if (!FirstDraggedSite(data).isEmpty() && ValidateTarget(row, target)) return Qt::CopyAction;
        return Qt::IgnoreAction;
    }
    std::vector<const Row*> promised;
    if (remoteRows)
        for (const Row::Ptr& node : promise->iPromisedNodes)
            promised.push_back(node.get());
    return ValidateItems(promise, promised, remoteRows ? QStringList() : LocalItems(data), row, keys, target);
}

Qt::DropAction NFileBrowser::ValidateRowsDrop(NFileBrowser* source, const std::vector<Row*>& rows) {
    if (!source) return Qt::IgnoreAction;
    std::vector<const Row*> promised;
    QStringList paths;
    for (const Row* row : rows) {
        const FileInfoClass* entry = row ? row->iItemID() : nullptr;
        if (!entry || row->iName == QLatin1String("..")) continue;
        if (source->iType == 1 || source->iType == 3)
            promised.push_back(row);
        else if (entry->iPath.Value())
            paths << QDir::cleanPath(QFile::decodeName(entry->iPath.Value()));
    }
    if (source->iType == 1 || source->iType == 3)
        return promised.empty() ? Qt::IgnoreAction
                                : ValidateItems(source, promised, {}, nullptr, Qt::NoModifier, nullptr);
    return ValidateItems(nullptr, {}, paths, nullptr, Qt::NoModifier, nullptr);
}

bool NFileBrowser::ValidateTarget(Row*& row, Row** target) {
    if (iType != 1 && iType != 2) return false;
    if (Locked() || (iType == 2 && (iLocalCopyInProgress || iLocalZipInProgress))) return false;
    if (row && !row->iItemID()) return false;
    // A file row takes the drop into the pane's folder; a link to a folder takes it into that folder.
    if (row && !IsFolderRow(row)) {
        const FileInfoClass* entry = row->iItemID();
        const bool linkToFolder = iType == 2 && (entry->iAttributes & kFileLink) && entry->iPath.Value() &&
                                  QFileInfo(QFile::decodeName(entry->iPath.Value())).isDir();
        if (!linkToFolder) row = nullptr;
    }
    if (target) *target = row;
    return true;
}

Qt::DropAction NFileBrowser::ValidateItems(NFileBrowser* promise, const std::vector<const Row*>& promised,
                                           const QStringList& paths, Row* row, Qt::KeyboardModifiers keys,
                                           Row** target) {
    if (target) *target = nullptr;
    if (!ValidateTarget(row, target)) return Qt::IgnoreAction;
    const bool remoteRows = promise != nullptr;
    if (!remoteRows && paths.isEmpty()) return Qt::IgnoreAction;

    if (iType == 2) {
        QString folder = iCurrentPath;
        if (row) {
            const FileInfoClass* entry = row->iItemID();
            if (!entry->iPath.Value()) return Qt::IgnoreAction;
            folder = QFileInfo(QFile::decodeName(entry->iPath.Value())).canonicalFilePath();
        }
        if (folder.isEmpty() || NMacFS::FolderIsReadOnly(folder)) return Qt::IgnoreAction;
        if (remoteRows) return (keys & Qt::ShiftModifier) ? Qt::MoveAction : Qt::CopyAction;
        // Items already in that very folder go nowhere.
        if (QFileInfo(paths.first()).absolutePath() == QFileInfo(folder).absoluteFilePath())
            return Qt::IgnoreAction;
        if (keys & Qt::ShiftModifier) return (keys & Qt::ControlModifier) ? Qt::LinkAction : Qt::MoveAction;
        return Qt::CopyAction;
    }
    const CServerInfo* site = iConnectInfo.get();
    if (!remoteRows) {
        // Files onto the bucket list of a storage site have no folder to go to.
        if (site && site->iProtocol == 11 && (iRemotePath.isEmpty() || iRemotePath == QLatin1String("/")))
            return Qt::IgnoreAction;
        return Qt::CopyAction;
    }
    if (promised.empty()) return Qt::IgnoreAction;
    if (promise == this) {
        // A move inside the server: not into the folder the rows are in, not onto one of them.
        const QString into = row ? row->RelativePath() : QString();
        for (const Row* node : promised) {
            const QString path = node->iName;
            const QString parent =
                path.contains(QLatin1Char('/')) ? path.section(QLatin1Char('/'), 0, -2) : QString();
            if (parent == into) return Qt::IgnoreAction;
            if (row && (path == into || into.startsWith(path + QLatin1Char('/')))) return Qt::IgnoreAction;
            if (site && site->iProtocol == 11 && node->iItemID() &&
                (node->iItemID()->iAttributes & (kFileFolder | kFileBucket)))
                return Qt::IgnoreAction;
        }
        return Qt::MoveAction;
    }
    // A relay between two servers: only where both speak FTP.
    for (const CServerInfo* side : {site, static_cast<const CServerInfo*>(promise->ConnectInfo())}) {
        const int protocol = side ? side->iProtocol : 0;
        if (protocol == 1 || protocol == 4 || protocol == 10 || protocol == 11 || protocol == 12 ||
            protocol == 13)
            return Qt::IgnoreAction;
    }
    return Qt::CopyAction;
}

bool NFileBrowser::AcceptDrop(const QMimeData* data, Row* rowIn, Qt::KeyboardModifiers keys, bool paste) {
    Row* row = nullptr;
    const Qt::DropAction action = ValidateDrop(data, rowIn, keys, &row);
    if (action == Qt::IgnoreAction || !iDelegate) return false;
    if (!PromiseOwner(data) && data->hasFormat(QLatin1String(kMimeSiteDrag))) {
        NDropRequest request;
        request.kind = NDropRequest::kSite;
        request.site = FirstDraggedSite(data);
        return iDelegate->HandDrop(this, request);
    }
    const QString verb = paste ? PasteVerb(data) : QString();
    NDropRequest request;
    request.row = row;
    request.keys = keys;
    NFileBrowser* promise = PromiseOwner(data);
    if (promise) {
        request.source = promise;
        request.cut = paste ? verb == QLatin1String("cut") : action == Qt::MoveAction;
        // The source's rows as they are now; a pasted promise whose folder the source left
        // goes by its copies and their folder.
        QStringList names;
        for (const Row::Ptr& node : promise->iPromisedNodes)
            names << node->iName;
        QList<Row*> live = promise->RowsNamed(names);
        if (live.size() == names.size() && (!paste || promise->iRemotePath == gCopySourceFolder)) {
            request.rows = live;
        } else {
            for (const Row::Ptr& node : promise->iPromisedNodes)
                request.rows << node.get();
            if (paste) request.srcDir = gCopySourceFolder;
        }
        if (iType == 2) {
            request.kind = NDropRequest::kRemoteToLocal;
            request.folder =
                row && row->iItemID() && row->iItemID()->iPath.Value()
                    ? QFileInfo(QFile::decodeName(row->iItemID()->iPath.Value())).canonicalFilePath()
                    : iCurrentPath;
        } else {
            request.kind = NDropRequest::kRemoteToRemote;
            // Inside one server a drag moves and a paste copies.
            if (promise == this) request.cut = !paste;
        }
        const bool done = iDelegate->HandDrop(this, request);
        if (!paste) promise->PromisedDragHasFinished();
        return done;
    }
    request.paths = LocalItems(data);
    if (iType == 2) {
        request.kind = NDropRequest::kLocalToLocal;
        request.moveFlag = paste ? (verb == QLatin1String("cut") ? 2 : 0) : 1;
    } else {
        request.kind = NDropRequest::kLocalToRemote;
        request.cut = paste && verb == QLatin1String("cut");
    }
    return iDelegate->HandDrop(this, request);
}

// --- Cut, copy and paste ------------------------------------------------------------------------------

namespace {
std::vector<NFileBrowserRow*> ChosenRows(NFileBrowser* pane) {
    std::vector<NFileBrowserRow*> rows;
    if (NTypeHeadOutline* outline = pane->Browser())
        for (int index : outline->IndexesToProcessForContextMenu())
            if (NFileBrowserRow* row = outline->ItemAtRow(index)) rows.push_back(row);
    return rows;
}
} // namespace

bool NFileBrowser::CutItems() {
    if (iType != 2) return false;
    QMimeData* data = WriteItems(ChosenRows(this), true);
    if (!data) return false;
    data->setData(QLatin1String(kMimePromiseDrag), "cut");
    QByteArray copied = data->data(QLatin1String(kMimeCopiedFiles));
    copied.replace(0, 4, "cut");
    data->setData(QLatin1String(kMimeCopiedFiles), copied);
    QApplication::clipboard()->setMimeData(data);
    if (iBrowser2) iBrowser2->SetPasteAvailable(true);
    return true;
}

bool NFileBrowser::CopyItems(bool) {
    if (iType != 1 && iType != 2) return false;
    QMimeData* data = WriteItems(ChosenRows(this), true);
    if (!data) return false;
    QApplication::clipboard()->setMimeData(data);
    if (iBrowser2) iBrowser2->SetPasteAvailable(true);
    return true;
}

bool NFileBrowser::CanPaste() const {
    if (iType != 1 && iType != 2) return false;
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data) return false;
    if (NFileBrowser* promise = PromiseOwner(data)) {
        // No paste of copied rows into their own pane; no relay where SFTP is on either side.
        if (promise == this) return false;
        if (iType == 1) {
            const CServerInfo* mine = iConnectInfo.get();
            const CServerInfo* theirs = promise->ConnectInfo();
            if ((mine && mine->iProtocol == 1) || (theirs && theirs->iProtocol == 1)) return false;
        }
        return !promise->iPromisedNodes.empty();
    }
    return data->hasUrls();
}

bool NFileBrowser::PasteItems() {
    if (!CanPaste()) return false;
    return AcceptDrop(QApplication::clipboard()->mimeData(), nullptr, Qt::NoModifier, true);
}
