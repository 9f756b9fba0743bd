// Starting and running queued tasks: waiting rows start oldest first while fewer pooled
// connections are busy than the parallel limit, within the time window; rows are stopped one
// by one, by pane or all together; the queue-wide answers of the overwrite question.
#include "engine/core/EngineTypes.h"
#include "engine/ftp/CommandParameter.h"
#include "engine/local/LocalConfinement.h"
#include "engine/pool/NClientManager.h"
#include "engine/pool/NFtpTask.h"
#include "panes/NFileBrowser.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "transfers/NMTM.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QWidget>
#include <algorithm>

namespace {

// Start puts this text in front of the folder name when a folder row has no iFolderItem; the
// delete case drops it again.
constexpr char kTopFolderMarker[] = "*#sta3#poz#*";
// Rows listed in the stop menu before "..." ends it.
constexpr int kStopMenuRows = 21;

// A scheduled row counts as waiting: StartNextTask hands both kinds to Start, and
// CancelWaitingTransfers aborts both by setting the state alone.
bool Waiting(int state) {
    return state == NMTMRow::kWaiting || state == NMTMRow::kScheduled;
}

// The range test rests on the numeric order of the states in NMTMRow, so a state placed between
// kWaiting and kCounting becomes stoppable too.
bool Stoppable(int state) {
    return (state >= NMTMRow::kWaiting && state <= NMTMRow::kCounting) || state == NMTMRow::kScheduled;
}

} // namespace

// ===== Starting ========================================================================================

void NMTM::StartAddedTasks(const Rows& rows) {
    if (!rows.empty()) {
        // A batch of several rows gets the front row of iNodes_ as its parent, so the group row
        // has to be in place before this call.
        if (rows.size() > 1 && !iNodes_.empty())
            for (const RowPtr& row : rows)
                row->setIParent(iNodes_.front());
        Q_EMIT QueueChanged();
        StartNextTask(nullptr);
        UpdateStatusNow();
        UpdateDock(true, QStringLiteral("TQReady"));
    }
    // From here on the steps run for an empty batch too; otherwise the adding state would stay on
    // after a batch that brought no rows.
    NMTMRow::StopAddingTasks();
    StopProgress();
    iAddingInProgress_ = false;
    // A request that came meanwhile has its turn now.
    if (!iWaitingRequests.empty())
        QMetaObject::invokeMethod(this, &NMTM::RunNextRequest, Qt::QueuedConnection);
}

bool NMTM::ScheduleActive() const {
    return UserDefaults::Standard().Bool(QStringLiteral("isScheduleActive"));
}

// Walks the rows from back to front and hands the waiting ones to Start, going down into groups
// and into folder tasks already transferring. Null means the whole queue; the recursive calls pass
// a child list. An empty list gives true.
bool NMTM::StartNextTask(const Rows* rows) {
    // Outside the time window only single deletes at the top start.
    const bool held = ScheduleActive() && !InsideSchedRange(nullptr);
    // A copy: a start may change the lists it walks.
    const Rows list = rows ? *rows : iNodes_;
    bool result = true;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const RowPtr& row = *it;
        if (!row) continue;
        // Only rows without a parent are tested, because a walk of the queue reaches children
        // through their top row: skipping a group here leaves everything below it unstarted as
        // well.
        if (held && !row->iParent() && row->iCommand != YNMR_CMD_QDELETE && row->iCommand != YNMR_CMD_QDELDIR)
            continue;
        if (row->iItemKind == NMTMRow::kParentRow) {
            const Rows children = row->RawChildren();
            for (auto child = children.rbegin(); child != children.rend(); ++child) {
                if (Waiting((*child)->State()))
                    result = Start(child->get());
                else if ((*child)->IsFolderTask() && (*child)->State() == NMTMRow::kTransferring &&
                         !(*child)->RawChildren().empty())
                    result = StartNextTask(&(*child)->RawChildren());
                else
                    continue;
                // Ends the walk of this group only; the outer loop goes on with the next row.
                if (!result) break;
            }
            continue;
        }
        if (Waiting(row->State()))
            result = Start(row.get());
        else if (row->IsFolderTask() && row->State() == NMTMRow::kTransferring && !row->RawChildren().empty())
            result = StartNextTask(&row->RawChildren());
        else
            continue;
        // With a limit of 2, nothing running and five waiting single rows, the two at the back
        // start, the third gets false and the last two are not tried.
        if (!result) return false;
    }
    return result;
}

// Starts one row, or one child of a group. True tells StartNextTask to go on with the next row.
// After false because of the limit, a cancelled group or a duplicate transfer, the row stays
// waiting.
bool NMTM::Start(NMTMRow* rowPointer) {
    if (!rowPointer) return false;
    // Holding a RowPtr keeps the row alive to the end of the call even if it leaves the queue's
    // lists on the way.
    const RowPtr row = Retained(rowPointer);
    // Set before the limit is tested, so a scheduled row that finds no free connection is left as
    // a plain waiting row.
    row->SetState(NMTMRow::kWaiting);
    // With a limit of 3, a row may start while 2 clients are active but not while 3 are. After the
    // limit is lowered, starts hold off until enough clients are free.
    if (!iPool || iPool->NumberOfActiveClients() >= MaxNumberOfTasks()) return false;
    if (row->iItemKind == NMTMRow::kParentRow) {
        const Rows children = row->RawChildren();
        // Returns at the first child that starts, so one call on a group starts at most one task.
        for (const RowPtr& child : children)
            if (Waiting(child->State()) && Start(child.get())) return true;
        return false;
    }
    if (row->IsFolderTask()) {
        NMTMRow* parent = row->iParent();
        // CancelWaitingTransfers marks the parent this way, and folder tasks below it then no
        // longer start.
        if (parent && parent->iCancelForAll) return false;
    }
    row->iCancelForAll = false;
    if (DuplicateSourceAndDestAtTransfer(row.get())) return false;
    row->SetTaskType(NMTMRow::kInProgress);

    CFileInfoList* list = row->Param();
    int command = row->iCommand;
    CommandParameter parameter = CommandParameter::Items(list);
    FileInfoClass* header = NMTMRow::EntryAt(list, 0);
    FileInfoClass* item = NMTMRow::EntryAt(list, 1);
    // Entry 0 is the containing folder and entry 1 the folder to work on. If either is missing or
    // nameless, the row goes on with its stored command and the plain item list.
    if (row->IsFolderTask() && list && list->GetCount() > 1 && header && item && !header->iName.IsEmpty() &&
        !item->iName.IsEmpty()) {
        XString folder = header->iName;
        if (!row->iFolderItem()) {
            XString marked(kTopFolderMarker);
            marked.Append(folder.CStr());
            folder = marked;
        }
        const QString display =
            item->iDisplayName.IsNull() ? LocalName(item->iName, row.get()) : item->iDisplayName.Value();
        switch (row->iKind) {
        case NMTMRow::kDownload: {
            folder = NMTMRow::JoinRemote(folder, item->iName);
            command = YNMR_CMD_QGETDIR;
            if (!header->iPath.IsEmpty()) {
                // The folder's local twin: the server's name must name one item inside the
                // local folder.
                LocalNameProblem problem = LocalNameProblem::None;
                const QString local =
                    ConfinedLocalPath(QFile::decodeName(header->iPath.CStr()), display, &problem);
                if (local.isNull()) {
                    row->AppendTrace(
                        QByteArray(1, char(7)) +
                        NMTMRow::Format(
                            Localization::Text(QStringLiteral(MLOC("TMLocalNameRefused"))),
                            {display, Localization::Text(QString::fromLatin1(LocalNameProblemKey(problem)))})
                            .toUtf8());
                    row->iHaveErrors = true;
                    row->SetState(NMTMRow::kError);
                    // True although nothing runs: no connection was used, so the walk may go on to
                    // the next row.
                    return true;
                }
                // Three strings replace the item list: remote folder, local path and an empty
                // third. Without a local path in the header, the item list stays the parameter.
                parameter = CommandParameter::Strings(
                    {folder, XString(QFile::encodeName(local).constData()), XString("")});
            }
            break;
        }
        case NMTMRow::kDelete: {
            XString path = item->iPath;
            // A delete builds its path from the item's own path, so the header's name is not used
            // here.
            folder = NMTMRow::JoinRemote(path, RemoteName(display, row.get()));
            command = YNMR_CMD_QDELDIR;
            parameter = CommandParameter::Strings({folder, XString(""), XString("")});
            break;
        }
        case NMTMRow::kUpload: {
            const XString remoteName = RemoteName(display, row.get());
            command = YNMR_CMD_QPUTDIR;
            if (!item->iPath.IsEmpty())
                parameter = CommandParameter::Strings({folder, item->iPath, remoteName});
            break;
        }
        default:
            return false;
        }
        row->SetCommand(command);
    }

    // A row keeps its task between starts and a restart reuses it. For a new one the raw pointer
    // is taken before the move and stays valid because the row owns the task.
    NFtpTask* task = row->iTask();
    if (!task) {
        auto made = std::make_unique<NFtpTask>();
        made->SetDelegate(this);
        made->SetServerInfo(row->Site());
        made->SetInfo(row.get(), false);
        task = made.get();
        row->SetFtpTask(std::move(made));
    }
    const std::weak_ptr<NMTMRow> alive = row;
    // The flag is cleared first, so a true value found after BeginAsyncCommand belongs to this
    // attempt.
    iStarting = row.get();
    iNoClientDuringStart = false;
    bool started = task->BeginAsyncCommand(command, parameter);
    if (!started && iNoClientDuringStart && !alive.expired()) {
        // The server dropped the row's connection and left none to wait for: the one retry
        // runs on a new connection.
        row->setIConnClosed(false);
        started = task->BeginAsyncCommand(command, parameter);
    }
    iStarting = nullptr;
    iNoClientDuringStart = false;
    if (started) {
        row->SetState(NMTMRow::kConnecting);
        row->UpdateTasksCount(1);
        // The status item's panel may come forward (unless the user closed it).
        Q_EMIT TaskStarted();
        return true;
    }
    if (alive.expired()) return false;
    if (row->iPutBackOnce)
        row->SetTaskType(NMTMRow::kIdle);
    else
        row->AppendTrace(QByteArray(1, char(7)) + "Can't create or reuse FTP client.\n");
    return false;
}

void NMTM::SetMaxNumberOfTasks(int count) {
    // Clamped before it is stored: 0 becomes 1 and 150 becomes 99.
    iMaxTasks = std::clamp(count, 1, 99);
    UserDefaults::Standard().SetValue(QStringLiteral("mtmMaxTasks"), qint64(iMaxTasks));
    StepperAction();
}

void NMTM::StepperAction() {
    // Starting the timer again restarts the wait, so a run of quick changes puts the timeout off
    // to 3 seconds after the last one.
    iStepperTimer.start(3000);
}

// Compares with top rows from kConnecting to kCounting only. Waiting twins do not count, so of two
// equal waiting rows the first can start and then holds the other back.
bool NMTM::DuplicateSourceAndDestAtTransfer(const NMTMRow* row) const {
    for (auto it = iNodes_.rbegin(); it != iNodes_.rend(); ++it) {
        const RowPtr& other = *it;
        if (other.get() == row) continue;
        const int s = other->State();
        if (s >= NMTMRow::kConnecting && s <= NMTMRow::kCounting && row->HaveDuplicateSourceAndDest(*other))
            return true;
    }
    return false;
}

// ===== Stopping ==========================================================================================

void NMTM::Stop(NMTMRow* row) {
    if (!row || !row->iTask()) return;
    switch (row->State()) {
    case NMTMRow::kConnecting:
    case NMTMRow::kTransferring:
    case NMTMRow::kCounting:
        row->iTask()->AbortCurrentCommand();
        break;
    // A second stop while the first is still being carried out: the row is set to kAborted at
    // once.
    case NMTMRow::kCancelling:
        row->iTask()->AbortCurrentCommand();
        row->SetState(NMTMRow::kAborted);
        break;
    default:
        break;
    }
}

// The menu deletes itself when closed, so the returned pointer must not be used after that. With
// popUp false the caller has to show it.
QMenu* NMTM::StopTasks(QWidget* button, NFileBrowser* pane, bool popUp) {
    auto* menu = new QMenu(button);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const Rows& rows = pane ? iTransfers_ : iNodes_;
    int listed = 0;
    bool cut = false;
    // A pane of type 8 gets no single rows, only the stop-all entry added below.
    if (!pane || pane->Type() != 8) {
        for (const RowPtr& row : rows) {
            if (pane && row->iBrowser() != pane) continue;
            if (!Stoppable(row->State())) continue;
            // Tested after the filters, so the dots appear only when there is a 22nd stoppable
            // row; exactly 21 are listed without them.
            if (listed == kStopMenuRows) {
                QAction* more = menu->addAction(QStringLiteral("..."));
                more->setEnabled(false);
                cut = true;
                break;
            }
            const QString title = row->IsGroup() ? row->iGroupName : row->pFileName;
            QAction* action = menu->addAction(title);
            if (!row->pImage.isNull()) action->setIcon(QIcon(QPixmap::fromImage(row->pImage.scaled(16, 16))));
            action->setProperty("tag", 7);
            // The row may be gone by the time of the click; the weak reference then makes the
            // action do nothing.
            std::weak_ptr<NMTMRow> weak = row;
            connect(action, &QAction::triggered, this, [weak] {
                if (const RowPtr alive = weak.lock()) alive->MTMRowAction(7);
            });
            ++listed;
        }
    }
    if (listed > 1 || cut || (pane && pane->Type() == 8)) {
        QAction* all = new QAction(Localization::Text(QStringLiteral(MLOC("MTMstopAll"))), menu);
        all->setProperty("tag", 7);
        QPointer<NFileBrowser> paneRef(pane);
        // hadPane tells a pane closed meanwhile from no pane at all. Without it, the null pointer
        // of a closed pane would make StopAll stop the rows of the whole queue.
        connect(all, &QAction::triggered, this, [this, paneRef, hadPane = pane != nullptr] {
            if (hadPane && !paneRef) return;
            StopAll(paneRef);
        });
        // Null for an empty menu, which makes insertAction append the entry and needs no
        // separator.
        QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
        menu->insertAction(first, all);
        if (first) menu->insertSeparator(first);
    }
    if (popUp && button) menu->popup(button->mapToGlobal(QPoint(0, 0)));
    return menu;
}

void NMTM::StopAll(NFileBrowser* pane) {
    // Works on a copy, as stopping a row may change the lists. Without a pane the two lists are
    // merged: transfers A, B and nodes A, C give A, B, C, each stopped once.
    Rows rows = iTransfers_;
    // Rows that wait for their time window left the run but are listed in the menu too.
    if (!pane)
        for (const RowPtr& row : iNodes_)
            if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
    for (const RowPtr& row : rows) {
        if (pane && row->iBrowser() != pane) continue;
        if (Stoppable(row->State())) row->MTMRowStop();
    }
    UpdateOutlineRows();
}

// Ends what has not begun to transfer, within the group of the row that asked, or in all of
// iTransfers_ if that row is gone or has no parent. The asking channel's own connecting or held
// row is spared.
void NMTM::CancelWaitingTransfers(CPortComm* channel) {
    AllowOverwrite(0);
    Rows rows;
    const RowPtr asked = iErrorRow_.lock();
    if (asked && asked->iParent())
        rows = asked->iParent()->RawChildren();
    else
        rows = iTransfers_;
    for (const RowPtr& row : rows) {
        const int s = row->State();
        if (Waiting(s))
            row->SetState(NMTMRow::kAborted);
        else if ((s == NMTMRow::kConnecting || s == NMTMRow::kHeld) && row->PortComm() != channel)
            row->MTMRowStop();
        // Marks the group too, so that Start refuses its folder tasks from now on.
        if (NMTMRow* parent = row->iParent()) parent->iCancelForAll = true;
    }
}

// Sets the answer on the top rows and one level of children. Rows added later are not reached, so
// they keep their own value.
void NMTM::AllowOverwrite(int answer) {
    for (const RowPtr& row : iNodes_) {
        row->iAllowOverwrite = answer;
        if (row->IsParent())
            for (const RowPtr& child : row->RawChildren())
                child->iAllowOverwrite = answer;
    }
}
