// Adding transfers to the queue: one task per folder and per large file, small files in group
// tasks, one parent row per request of several tasks. One adding run at a time: a request that
// comes while another run is under way waits for its turn and is never dropped.
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/EngineTypes.h"
#include "engine/local/LocalWalkInfo.h"
#include "engine/pool/NFtpTask.h"
#include "panes/NBrowser.h"
#include "panes/NFileBrowser.h"
#include "platform/Localization.h"
#include "transfers/NMTM.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <thread>

namespace {

// Compares with the thread the application object lives in, so that object must exist before the
// first call.
bool IsMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

// ===== Entry points ===================================================================================

std::optional<NMTM::Rows> NMTM::AddTasks(int kind, const CFileInfoList* elements, const CServerInfo* server,
                                         const QString& remotePath, const QString& localPath,
                                         NFileBrowser* browser) {
    // The two kinds of empty answer differ: nullopt means the request was refused, while empty
    // Rows mean that it waits its turn or that no row came of it.
    if (!elements || !server) return std::nullopt;
    if (browser && browser->Type() == 8) iBatchBrowserAdded = true;
    if (iAddingInProgress_) {
        // Another run has not started its rows yet: this one waits for its turn.
        Request request;
        request.kind = kind;
        // The list and the site are copied because the request may run long after this call, when
        // the caller's own objects can be gone.
        request.items = std::make_unique<CFileInfoList>(*elements);
        request.server = std::make_unique<CServerInfo>(*server);
        request.remotePath = remotePath;
        request.localPath = localPath;
        request.browser = browser;
        // No added callback is set here, so a caller that had to wait is not told of its rows;
        // RunNextRequest makes them and starts them.
        iWaitingRequests.push_back(std::move(request));
        return Rows{};
    }
    // On this direct path the rows are made but not started: StartAddedTasks is called from
    // RunNextRequest, not from here.
    return AddTasks2(kind, elements, server, remotePath, localPath, browser);
}

// Takes over the request and puts it in the waiting list on the main thread, at once if already
// there, otherwise by a queued call. The caller learns the outcome through the request's added
// callback.
void NMTM::AddTasksFromAnyThread(Request request) {
    if (!request.items || !request.server) return;
    // A Request holds unique_ptrs and cannot be copied; behind a shared_ptr the lambda that
    // carries it stays copyable.
    auto shared = std::make_shared<Request>(std::move(request));
    QPointer<NMTM> self(this);
    auto run = [self, shared] {
        // The manager can be destroyed between the posting and the running of the queued call; the
        // request is then dropped with the lambda.
        if (!self) return;
        self->iWaitingRequests.push_back(std::move(*shared));
        if (!self->iAddingInProgress_) self->RunNextRequest();
    };
    if (IsMainThread())
        run();
    else
        QMetaObject::invokeMethod(this, run, Qt::QueuedConnection);
}

// Works through the waiting requests, first come first served. AddTasks2 leaves iAddingInProgress_
// set when it made rows and clears it when it made none, so a request without rows leads straight
// to the next, while one with rows holds the loop until the flag is cleared again.
void NMTM::RunNextRequest() {
    while (!iAddingInProgress_ && !iWaitingRequests.empty()) {
        Request request = std::move(iWaitingRequests.front());
        // The request leaves the list before it is worked on, so a nested call cannot take it a
        // second time.
        iWaitingRequests.pop_front();
        if (request.browser && request.browser->Type() == 8) iBatchBrowserAdded = true;
        const std::optional<Rows> rows = AddTasks2(request.kind, request.items.get(), request.server.get(),
                                                   request.remotePath, request.localPath, request.browser);
        // The callback also runs for a refused request, with empty Rows, and it runs before the
        // rows are started.
        if (request.added) request.added(rows ? *rows : Rows{});
        if (rows && !rows->empty()) StartAddedTasks(*rows);
    }
}

// ===== Making the rows ==================================================================================

std::optional<NMTM::Rows> NMTM::AddTasks2(int kind, const CFileInfoList* elements, const CServerInfo* server,
                                          const QString& remotePath, const QString& localPath,
                                          NFileBrowser* browser) {
    if (!elements || !server) return std::nullopt;
    if (iAddingInProgress_) {
        qWarning("Adding rows to MTM conflict!");
        return std::nullopt;
    }
    // Set before any row exists, and left set on return when rows were made. An exit without rows
    // has to clear it itself, or later requests would wait for good.
    iAddingInProgress_ = true;
    auto* list = const_cast<CFileInfoList*>(elements);
    // Entry 0 describes the folder the request works in; the items to transfer begin at entry 1,
    // which is why both passes below start there.
    FileInfoClass* header = NMTMRow::EntryAt(list, 0);
    if (!header) {
        iAddingInProgress_ = false;
        return std::nullopt;
    }
    // A long list takes a moment: the toolbar says rows are being made.
    if (elements->GetCount() > 1000) ShowProgress();
    bool overwrite = false;
    // The overwrite mark is a message to this function. It is taken off the header before newList
    // copies it, so the rows' own lists do not carry it, and each row gets iAllowOverwrite
    // instead. The caller's list is changed by this.
    if (header->iAttributes & kFileOverwrite) {
        header->iAttributes &= ~uint32_t(kFileOverwrite);
        overwrite = true;
    }
    NMTMRow::StartAddingTasks();
    const bool youTube = server->iProtocol == 12;
    const bool deletes = kind == NMTMRow::kDelete;
    // Every row of one request shares one copy of the site.
    const std::shared_ptr<const CServerInfo> site = std::make_shared<const CServerInfo>(*server);
    // A delete groups every file; otherwise a file is small below the group size (a size of 0
    // makes every file small, the comparison being unsigned).
    const auto groupable = [&](const FileInfoClass& item) {
        if (item.IsFolder() || youTube) return false;
        // With a group size of 100, a file of 99 bytes is small (99 < 99 is false) and one of 100
        // bytes is not.
        return deletes || !(iGroupSize_ - 1 < item.iSize);
    };

    // First pass: counts and the whole size.
    int smallCount = 0;
    int bigCount = 0;
    uint64_t total = 0;
    FileInfoClass* item = nullptr;
    for (int index = 1; list->GetNext(item, index);) {
        if (!item) continue;
        if (deletes && item->IsFolder() && iCache && !header->iName.IsEmpty() && !item->iName.IsEmpty()) {
            // The folder goes: its cached listing is of no use any more.
            XString path = header->iName;
            path.AppendChar('/');
            path.Append(item->iName.CStr());
            // A header named /srv and a folder named docs give /srv/docs.
            ForgetCachedFolder(*server, path.CStr());
        }
        if (groupable(*item))
            ++smallCount;
        else
            ++bigCount;
        total += item->iSize;
    }
    // Ten files is the least a full group holds; from 330 small files on, the groups grow so that
    // their number stays near thirty. 200 small files give groups of 10, 900 give 30 and 3000 give
    // 100.
    const int groupSize = std::max(10, smallCount / 30);

    Rows result;
    bool madeFiles = false;
    bool madeFolders = false;
    // Each row's list begins with a copy of the header, so entry 0 has the same meaning in it as
    // in the request and CreateTaskForRow can rely on the positions.
    auto newList = [&] {
        auto rowList = std::make_unique<CFileInfoList>();
        rowList->AddCopy(*header);
        return rowList;
    };
    std::unique_ptr<CFileInfoList> group = newList();
    int groupFiles = 0;
    uint64_t groupBytes = 0;
    QString groupFirstName;
    int smallLeft = smallCount;

    // Makes one row with its task and records it twice: in iTransfers_ for the run, and in result
    // for the caller and the parent row. It is not yet a top row; that is settled after both
    // passes, when the number of rows is known.
    const auto makeRow = [&](const QString& name, uint64_t size, int itemKind, const CFileInfoList& rowList) {
        RowPtr row = NMTMRow::InitWithKind(kind, name, size, itemKind, this);
        if (overwrite) row->iAllowOverwrite = kAnswerYes;
        CreateTaskForRow(row, site, remotePath, localPath, kind, &rowList, browser);
        iTransfers_.push_back(row);
        result.push_back(row);
        return row;
    };
    const auto closeGroup = [&] {
        // The closing call after the loop comes here with nothing collected when no small file was
        // grouped.
        if (groupFiles == 0) return;
        // A group that ended up with a single file is shown as that file, under its own name,
        // instead of as a group of one.
        if (groupFiles == 1) {
            makeRow(groupFirstName, groupBytes, NMTMRow::kFileTask, *group);
        } else {
            const QString name =
                NMTMRow::Format(QStringLiteral("%@ files - %@"),
                                {QString::number(groupFiles), NBrowser::ConvertSize(groupBytes)});
            makeRow(name, groupBytes, NMTMRow::kGroupTask, *group);
        }
        madeFiles = true;
        // The old list has been used for its row, so the next group needs a fresh one with its own
        // header.
        group = newList();
        groupFiles = 0;
        groupBytes = 0;
        groupFirstName.clear();
    };

    // Second pass: the rows.
    for (int index = 1; list->GetNext(item, index);) {
        if (!item) continue;
        // With grouping switched off even small files get a row each. Folders and YouTube items
        // are never grouped, whatever their size.
        const bool ownRow = !iGroupItems_ || item->IsFolder() || youTube || !groupable(*item);
        if (ownRow) {
            // For YouTube, folders and items without an attachment make no row, so such a request
            // can end with no rows at all.
            if (youTube && (item->IsFolder() || !item->iAttachment)) continue;
            std::unique_ptr<CFileInfoList> rowList = newList();
            FileInfoClass* copy = rowList->AddCopy(*item);
            // CreateTaskForRow reads this path as the place a delete works in, so it must be set
            // before makeRow is called.
            if (deletes) SetPathIn(copy, header->iName);
            const int itemKind = item->IsFolder() ? NMTMRow::kFolderTask : NMTMRow::kFileTask;
            RowPtr row = makeRow(NMTMRow::DisplayNameOf(*item), item->iSize, itemKind, *rowList);
            // The size of a local folder is not known yet. The row starts with the entry's size
            // and gets the real total later, when the walk reports back.
            if (kind == NMTMRow::kUpload && item->IsFolder())
                CalculateFolderSize(QString::fromUtf8(item->iPath.CStr()), row);
            (item->IsFolder() ? madeFolders : madeFiles) = true;
            continue;
        }
        // A full group is closed only while more than five small files are left, so no tiny last
        // group appears. With 24 small files and groups of 10, the first closes when 14 are left;
        // at 20 files only 4 are left, so the second group takes them too and ends with 14.
        if (groupFiles >= groupSize && smallLeft > 5) closeGroup();
        FileInfoClass* copy = group->AddCopy(*item);
        if (deletes) SetPathIn(copy, header->iName);
        if (groupFiles == 0) groupFirstName = NMTMRow::DisplayNameOf(*item);
        groupBytes += item->iSize;
        --smallLeft;
        ++groupFiles;
    }
    // The last group is still open after the loop and would be lost without this call.
    closeGroup();

    // A single row becomes a top row itself, without a parent. makeRow has already put it in
    // iTransfers_ and AddTask pushes it there again, hence the Forget first. AddTask is told not
    // to refresh because QueueChanged follows below.
    if (result.size() == 1) {
        const RowPtr row = result.front();
        Forget(row.get());
        AddTask(row, false);
        row->iRootLevel = true;
    } else if (result.size() > 1) {
        // The header is an entry of the list but not an item, so it is left out of the count.
        const int count = list->GetCount() - 1;
        QString name;
        if (madeFiles && !madeFolders)
            name =
                NMTMRow::Format(QStringLiteral("%@ %@ - %@"),
                                {QString::number(count), Localization::Text(QStringLiteral(MLOC("TMFiles"))),
                                 NBrowser::ConvertSize(total)});
        else
            name = NMTMRow::Format(
                QStringLiteral("%@ %@"),
                {QString::number(count),
                 Localization::Text(madeFolders && !madeFiles ? QStringLiteral(MLOC("TMFolders"))
                                                              : QStringLiteral(MLOC("TMItems")))});
        // The parent row only gathers the others: it gets no task through CreateTaskForRow and is
        // not put in iTransfers_, which already holds its children.
        RowPtr parent = NMTMRow::InitWithKind(kind, name, total, NMTMRow::kParentRow, this);
        if (overwrite) parent->iAllowOverwrite = kAnswerYes;
        parent->setIBrowser(browser);
        parent->SetSite(site);
        if (kind == NMTMRow::kUpload)
            parent->SetFrom(localPath, remotePath);
        else
            parent->SetFrom(remotePath, localPath);
        parent->SetChildren(result);
        iNodes_.insert(iNodes_.begin(), parent);
        DropOldestRows();
    } else {
        // Without rows there is nothing to start, so the adding state set up above is undone here.
        NMTMRow::StopAddingTasks();
        StopProgress();
        iAddingInProgress_ = false;
    }
    Q_EMIT QueueChanged();
    return result;
}

// Puts a finished row at the top of the queue and into the run's list. Pass false for refresh when
// the caller emits QueueChanged itself.
void NMTM::AddTask(const RowPtr& row, bool refresh) {
    if (!row) return;
    iNodes_.insert(iNodes_.begin(), row);
    iTransfers_.push_back(row);
    DropOldestRows();
    if (refresh) Q_EMIT QueueChanged();
}

void NMTM::DropOldestRows() {
    // New rows are inserted at the front, so the oldest are at the end. kDroppedRows must not
    // exceed kMaxTopRows + 1, or the erase would begin before the first row.
    if (iNodes_.size() <= kMaxTopRows) return;
    // Dropped rows that still run go on through the run's list.
    iNodes_.erase(iNodes_.end() - kDroppedRows, iNodes_.end());
}

// Gives a row its site, command, places and first state. The items list must have the header at
// entry 0 and the first item at entry 1. Only the local variable kind is changed for the special
// downloads; the row keeps the kind it was made with.
void NMTM::CreateTaskForRow(const RowPtr& row, std::shared_ptr<const CServerInfo> server,
                            const QString& remotePath, const QString& localPath, int kind,
                            const CFileInfoList* items, NFileBrowser* browser) {
    if (kind == NMTMRow::kEditDownload) {
        // The pane's editing action; the panes know only the one.
        row->iBBEdit = 1;
        kind = NMTMRow::kDownload;
    } else if (kind == NMTMRow::kDuplicate) {
        row->iDuplicate = true;
        kind = NMTMRow::kDownload;
    }
    row->SetSite(std::move(server));
    FileInfoClass* second = NMTMRow::EntryAt(items, 1);
    // A list of one item has no entry 2, so the code below falls back on entry 1.
    FileInfoClass* third = NMTMRow::EntryAt(items, 2);
    if (kind == NMTMRow::kDelete) {
        row->SetCommand(YNMR_CMD_QDELETE, items);
        const QString from =
            second && !second->iPath.IsEmpty() ? LocalName(second->iPath, row.get()) : remotePath;
        row->SetFrom(from, QString());
    } else if (kind == NMTMRow::kUpload) {
        row->SetCommand(YNMR_CMD_QPUT, items);
        QString from = localPath;
        // A group or parent row shows the folder of the request, while another row shows the
        // folder its own item lies in. /home/me/a.txt gives /home/me, and /a.txt gives / because
        // the slash is at position 0.
        if (row->iItemKind != NMTMRow::kGroupTask && row->iItemKind != NMTMRow::kParentRow) {
            FileInfoClass* file = third ? third : second;
            if (file && !file->iPath.IsEmpty()) {
                const QString path = QString::fromUtf8(file->iPath.CStr());
                const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
                from = slash > 0 ? path.left(slash) : QStringLiteral("/");
            }
        }
        row->SetFrom(from, remotePath);
    } else {
        FileInfoClass* file = third ? third : second;
        QString from = remotePath;
        if (file) {
            const QString name = LocalName(file->iName, row.get());
            // The item's name may carry folders of its own. With remotePath /srv, docs/a.txt gives
            // /srv/docs, /data/a.txt gives /data, and a plain a.txt leaves /srv.
            const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
            const QString folder = slash > 0 ? name.left(slash) : QString();
            if (!folder.isEmpty() && folder.size() < name.size())
                from = folder.startsWith(QLatin1Char('/'))
                           ? folder
                           : (remotePath.endsWith(QLatin1Char('/')) ? remotePath
                                                                    : remotePath + QLatin1Char('/')) +
                                 folder;
        }
        row->SetCommand(YNMR_CMD_QGET, items);
        // Duplicates and downloads for editing do not go to the pane's folder; the row's own
        // Destination() is used for them.
        row->SetFrom(from, row->iDuplicate || row->iBBEdit ? row->Destination() : localPath);
    }
    row->setIBrowser(browser);
    // Deletes do not ask for the schedule and wait for their turn at once; other kinds are held as
    // scheduled while outside the range.
    if (kind == NMTMRow::kDelete)
        row->SetState(NMTMRow::kWaiting);
    else
        row->SetState(InsideSchedRange(nullptr) ? NMTMRow::kWaiting : NMTMRow::kScheduled);
}

// Stores in iPath the remote folder that contains the entry. Base /srv and name docs/a.txt join to
// /srv/docs/a.txt and leave /srv/docs; base / and name a leave /. With an empty base and a name
// without a slash the path becomes empty.
void NMTM::SetPathIn(FileInfoClass* entry, const XString& base) {
    if (!entry) return;
    XString path = base;
    const std::string_view name = entry->iName.View();
    if (!path.IsEmpty() && path.View().back() != '/') path.AppendChar('/');
    // A string_view need not end in a null byte, so the name goes through a std::string before it
    // is handed on as a C string.
    path.Append(std::string(name).c_str());
    const std::string_view joined = path.View();
    const size_t slash = joined.rfind('/');
    if (slash == std::string_view::npos) {
        entry->iPath = XString("");
        return;
    }
    entry->iPath = XString(std::string(joined.substr(0, slash == 0 ? 1 : slash)).c_str());
}

// Counts a local folder on its own thread so that a large tree does not block the main thread,
// then sets the total as the row's size. An empty path or a missing row starts nothing.
void NMTM::CalculateFolderSize(const QString& localPath, const RowPtr& row) {
    if (localPath.isEmpty() || !row) return;
    const QByteArray path = QFile::encodeName(localPath);
    if (path.isEmpty()) return;
    // The walk stops once the row is done or waits for its window; the size comes back by a
    // message and is taken on the main thread only.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The walk holds the row and the manager weakly, so it keeps neither alive; both are looked at
    // again when the result arrives.
    std::weak_ptr<NMTMRow> weak = row;
    QPointer<NMTM> self(this);
    // The connection is shared because the message at the end has to disconnect it, and it is only
    // known after connect returns.
    auto watch = std::make_shared<QMetaObject::Connection>();
    *watch = connect(this, &NMTM::QueueChanged, this, [weak, stop] {
        const NMTMRow::Ptr alive = weak.lock();
        if (!alive || alive->State() >= NMTMRow::kFinished) stop->store(true);
    });
    // A row that is already done may cause no further QueueChanged, so its state is checked once
    // by hand after connecting.
    if (row->State() >= NMTMRow::kFinished) stop->store(true);
    std::thread([path, stop, weak, self, watch] {
        LocalWalkInfo info;
        const int64_t total = CountLocalTree(
            info, path.constData(), [](void* data) { return static_cast<std::atomic<bool>*>(data)->load(); },
            stop.get());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [total, weak, self, watch] {
                // Without this each counted folder would leave a listener on QueueChanged for as
                // long as the manager lives.
                if (self) QObject::disconnect(*watch);
                const NMTMRow::Ptr alive = weak.lock();
                // A negative total is no size and is dropped, as is one that comes after the row
                // has ended.
                if (!alive || total < 0 || alive->State() >= NMTMRow::kFinished) return;
                alive->SetSize(static_cast<uint64_t>(total));
            },
            Qt::QueuedConnection);
    }).detach();
}
