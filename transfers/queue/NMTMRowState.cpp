// A queue row's state machine: what each state shows, the notices it gives, the parent's state
// from its children, the local item a folder download replaces, and the row's own stop and
// refresh actions.
#include "common/util/NAppHelpUi.h"
#include "engine/core/EngineTypes.h"
#include "engine/pool/NFtpTask.h"
#include "panes/NBrowser.h"
#include "platform/Localization.h"
#include "transfers/NMTM.h"
#include "transfers/NObservedFolders.h"
#include "transfers/queue/NMTMRow.h"

#include <QGuiApplication>
#include <QTimer>
#include <cstring>

namespace {

// SetState is the way in for a state change: it may replace or ignore the requested state, stores
// the result, settles a set-aside local item, gives the notice, lets the parent work out its own
// state, and last has EnterState set texts, icons and buttons. Rows inside a folder task leave
// right after the state is stored, and display rows after their icon and size. Two timers come
// back later: SetReady half a second after a finish, and MonitorCancelingState while a stop is
// pending. The parent reads its children's iState directly, so that value must be right before the
// parent is told.
QColor Orange() {
    return NAppHelpUi::DarkModeQuick() ? QColor::fromRgbF(0.99f, 0.56f, 0.25f)
                                       : QColor::fromRgbF(0.63f, 0.39f, 0.f);
}

QColor Red() {
    return NAppHelpUi::DarkModeQuick() ? QColor::fromRgbF(0.99f, 0.33f, 0.36f)
                                       : QColor::fromRgbF(0.85f, 0.f, 0.f);
}

QColor Blue() {
    return NAppHelpUi::DarkModeQuick() ? QColor::fromRgbF(0.33f, 0.65f, 0.98f)
                                       : QColor::fromRgbF(0.f, 0.4f, 0.9f);
}

// Falls back to the desktop theme when there is no image of that name. Only "tq_stop" has its own
// themed icon there; any other name gets the refresh icon.
QImage Tinted(const QString& name, const QColor& color) {
    const QImage image = NAppHelpUi::LocalizedImage(name);
    if (!image.isNull()) return NAppHelpUi::TintedImage(image, color);
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QImage();
    const QString themed = name == QLatin1String("tq_stop") ? QStringLiteral("process-stop-symbolic")
                                                            : QStringLiteral("view-refresh-symbolic");
    return NAppHelpUi::TintedImage(QIcon::fromTheme(themed).pixmap(16, 16).toImage(), color);
}

QColor Level() {
    const float level = NAppHelpUi::DarkModeQuick() ? 0.65f : 0.35f;
    return QColor::fromRgbF(level, level, level);
}

} // namespace

// The number is what MTMRowAction receives when the button is pressed, so icon and action must
// change together.
void NMTMRow::SetStopButtons() {
    pButtonAction = 7;
    pButton = Tinted(QStringLiteral("tq_stop"), Level());
    pAltButton = Tinted(QStringLiteral("tq_stop"), Red());
}

void NMTMRow::SetRefreshButtons() {
    pButtonAction = 6;
    pButton = Tinted(QStringLiteral("tq_refresh"), Level());
    pAltButton = Tinted(QStringLiteral("tq_refresh"), Blue());
}

void NMTMRow::ReportObservedState(int state) {
    if (iOFFile.size() != 3 || !iDelegate_) return;
    if (NObservedFolders* observed = iDelegate_->iObservedFolders()) observed->SetOFile(iOFFile, state);
}

// ===== The state machine ===============================================================================

bool NMTMRow::SetState(int state) {
    // A true result does not promise that the row took the requested state: a delete turns
    // kScheduled into kWaiting, a held row turns kFinished into kSkipped, and a cancelling row
    // ignores all but three states.
    if (state == iState) return false;
    if (state == kScheduled) {
        // A row that waits for its time window overwrites; deletes never wait.
        iAllowOverwrite = kAnswerYes;
        if (iCommand == YNMR_CMD_QDELETE || iCommand == YNMR_CMD_QDELDIR) state = kWaiting;
    }
    if (state == kWaiting || state == kScheduled) iNumOfTasks_ = 0;
    iLastUpdateMTMBadgeTime = 0;

    // A delete folder task whose contents are gone deletes the folder itself next.
    if (state == kFinished && iKind == kDelete && iItemKind == kFolderTask) {
        // The kind changes from folder to file task, so the next kFinished passes this branch and
        // ends the row normally. Parent, notices and look are left alone, as the row is not done
        // yet. The branch must stay ahead of the folder-row return below, because subfolders
        // inside a folder task are deleted this way too.
        iItemKind = kFileTask;
        iState = kWaiting;
        iCommand = YNMR_CMD_QDELETE;
        if (FileInfoClass* item = [&]() -> FileInfoClass* {
                if (!iParam) return nullptr;
                FileInfoClass* entry = nullptr;
                // Index 1 is the folder itself, after the header. Its entry is adapted to the
                // site's protocol before the delete command uses it; with protocol 11 "docs"
                // becomes "docs/".
                int index = 1;
                return iParam->GetNext(entry, index) ? entry : nullptr;
            }()) {
            if (iSite && iSite->iProtocol == 11) {
                item->iName.AppendChar('/');
                item->iAttributes = 0;
            } else if (iSite && iSite->iProtocol > 2) {
                item->iAttributes = 0;
            }
        }
        return true;
    }

    // Rows inside a folder task only keep their state.
    if (iInFolder) {
        iState = state;
        return true;
    }

    bool notice;
    bool wasSkipped = false;
    if (iState == kHeld) {
        // A held row that finishes without having gone on did not do its work, so it counts as
        // skipped.
        if (state == kFinished) state = kSkipped;
        notice = state == kAborted || state == kSkipped;
    } else if (iState == kCancelling) {
        // Late reports from the worker, such as kTransferring, must not revive a row that is being
        // stopped; only an end gets through.
        if (state != kFinished && state != kAborted && state != kError) return true;
        notice = true;
    } else {
        // A skipped row stays skipped whatever its task reports next. On kFinished, iState becomes
        // 6, the parent is shown 10, EnterState writes the skipped text, and iState ends at 10
        // again. EnterState also restores it after kTransferring, so the later finish still finds
        // it here.
        wasSkipped = iState == kSkipped;
        notice = state != kWaiting && state != kScheduled;
    }
    if (iDuplicate && iKind == kDownload) notice = false;
    iWasSkipped = wasSkipped;
    iState = state;
    // Needs the new iState, so it comes after the assignment; it does nothing while the row still
    // runs or waits.
    SettleReplacedLocalItem();

    // Display rows stop here and never tell their group: its state comes from its own task, and
    // ChildStateHasChanged would otherwise derive it from the files.
    if (iItemKind == kDisplayRow) {
        switch (state) {
        case kAborted:
        case kError:
        case kSkipped:
            pImage = MakeIcon(state == kAborted ? QStringLiteral("tmpause")
                              : state == kError ? QStringLiteral("tmerror")
                                                : QStringLiteral("tmcopywait"));
            // A file that did not complete shows the bytes it moved, not its full size.
            pSize = NBrowser::ConvertSize(iCurrentSize);
            ReportObservedState(state);
            break;
        case kWaiting:
        case kConnecting:
        case kScheduled:
            pImage = iIcon;
            pSize = NBrowser::ConvertSize(iSizeVal);
            break;
        case kFinished:
            pImage = MakeIcon(QStringLiteral("tmfinished"));
            pSize = NBrowser::ConvertSize(iSizeVal);
            ReportObservedState(state);
            break;
        default:
            break;
        }
        return true;
    }

    if (notice && iDelegate_)
        iDelegate_->UpdateDock(iBBEdit == 0 && (state == kFinished || state == kError),
                               iDuplicate ? QStringLiteral("GrowlDuplicate") : QStringLiteral("TQReady"));

    if (NMTMRow* parent = iParent(); parent && !iInFolder) {
        // A skipped row that ends is still a skipped row to its parent.
        const int shown = iState;
        if (wasSkipped) iState = kSkipped;
        parent->ChildStateHasChanged(this);
        // The parent looks at iState itself, which is why the value was swapped instead of passed
        // along. It has to be back before EnterState runs.
        iState = shown;
    }

    // EnterState may set iState back to kSkipped, so the lines after it test the local state
    // instead.
    EnterState(state, wasSkipped);

    // Progress look.
    if (Deletes() || state == kConnecting || state == kHeld || state == kCancelling) {
        pProgressAnimate = true;
        pProgressIndeterminate = true;
    } else if (iItemKind == kFolderTask && !iInFolder && state == kWaiting) {
        // keeps its look
    } else if (state != kCounting) {
        pProgressAnimate = false;
        pProgressIndeterminate = false;
    }
    // Clearing this makes the next kTransferring load the arrow again. It comes after EnterState
    // because kCounting reads it there.
    if (state != kTransferring) iTransImage = false;
    return true;
}

void NMTMRow::EnterState(int state, bool wasSkipped) {
    // Adds the total to a state's text, as in "text - 12 MB", unless the total is unknown or zero
    // or the row deletes.
    const auto sizeWithTotal = [&](const QString& text) {
        if (pSize1.isEmpty() || pSize1 == QLatin1String("0 B") || Deletes()) return text;
        return Format(QStringLiteral("%@ - %@"), {text, pSize1});
    };
    switch (state) {
    case kWaiting:
    case kScheduled:
        SetDirectionImage();
        // A new start counts from zero, and the old reason is cleared because NoteError keeps the
        // first one it gets.
        iCurrentSize = 0;
        iCancelForAll = false;
        pError.clear();
        pImage = MakeIcon(state == kScheduled ? QStringLiteral("tmSchedule") : QStringLiteral("tmwait"));
        SetStopButtons();
        pSize = sizeWithTotal(Text(MLOC("TMSWait")));
        pSizeColor = QColor();
        break;
    case kConnecting:
        if (iDelegate_) iDelegate_->AddTransferRow(this);
        pImage = MakeIcon(QStringLiteral("tmconnect"));
        SetStopButtons();
        SetTaskType(kInProgress);
        pSize = Deletes() ? Text(MLOC("TMSPrep")) : sizeWithTotal(Text(MLOC("TMSPrep")));
        break;
    case kHeld:
        SetStopButtons();
        if (iDelegate_) iDelegate_->AddTransferRow(this);
        break;
    case kTransferring:
        // A skipped row goes back to kSkipped below, so kTransferring can arrive again and again;
        // the flag keeps the icon from being made each time.
        if (!iTransImage) {
            pImage = MakeIcon(iKind == kUpload   ? QStringLiteral("tmarrow_up")
                              : iKind == kDelete ? QStringLiteral("tmdeleted")
                                                 : QStringLiteral("tmarrow_down"));
            iTransImage = true;
        }
        SetStopButtons();
        if (Deletes()) pSize = Text(MLOC("TMDeleting"));
        if (iDelegate_ && iDelegate_->AddTransferRow(this)) iCurrentSize = 0;
        if (wasSkipped) iState = kSkipped;
        break;
    case kCounting:
        // The counting icon appears only when the row comes straight from transferring.
        if (iTransImage) pImage = MakeIcon(QStringLiteral("tmcount"));
        break;
    case kFinished: {
        // SetReady would replace the skipped text half a second later.
        if (!wasSkipped) ScheduleReady();
        // Errors win over skipped, and skipped over finished; the icon below follows the same
        // order.
        ReportObservedState(iHaveErrors ? kError : wasSkipped ? kSkipped : kFinished);
        pImage = MakeIcon(iHaveErrors  ? QStringLiteral("tmerror")
                          : wasSkipped ? QStringLiteral("tmcopywait")
                                       : QStringLiteral("tmfinished"));
        pSizeColor = iHaveErrors ? Red() : QColor();
        if (iItemKind == kGroupTask) {
            // DisplayCurrentChild left the name of the last file here; pName is copied from it
            // further down.
            pFileName = iGroupName;
            pSize = NBrowser::ConvertSize(ChildrenSize());
        } else if (wasSkipped && iItemKind == kParentRow) {
            pSize = Format(QStringLiteral("%@ - %@"),
                           {Text(MLOC("TMSSkipped")),
                            Format(Text(MLOC("TaskOf")), {NBrowser::ConvertSize(ChildrenSize()), pSize1})});
        } else if (wasSkipped) {
            pSize = Text(MLOC("TMSSkipped"));
        } else if (!Deletes()) {
            pSize = NBrowser::ConvertSize(iHaveErrors ? iCurrentSize : iSizeVal);
        }
        // Reads iConnClosed_ before it is cleared below. The note appears only on a parent row,
        // and only when more than one task may run at once.
        if (iItemKind == kParentRow && iConnClosed_ && iDelegate_ && iDelegate_->MaxNumberOfTasks() > 1) {
            pImage2 = NAppHelpUi::LocalizedImage(QStringLiteral("tq_info"));
            if (pImage2.isNull() && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
                pImage2 = QIcon::fromTheme(QStringLiteral("dialog-information")).pixmap(16, 16).toImage();
            pImage2Tooltip = Text(MLOC("TMConnLimit"));
        }
        iConnClosed_ = false;
        // A row started again later may once more be put back after a lost connection.
        iPutBackOnce = false;
        pName = pFileName;
        iRate = -1;
        iTime = -1;
        SetRefreshButtons();
        if (wasSkipped) iState = kSkipped;
        CloseTraceFile();
        if (iItemKind == kFolderTask && iDelegate_) iDelegate_->Refresh(this, true);
        break;
    }
    case kCancelling:
        SetStopButtons();
        if (iDelegate_) iDelegate_->AddTransferRow(this);
        // A parent has no worker to wait for; it leaves this state when its children do.
        if (iItemKind != kParentRow) MonitorCancelingState(1);
        break;
    case kAborted:
    case kError:
    case kSkipped: {
        // Idle at once, whereas a finished row stays in progress until SetReady.
        SetTaskType(kIdle);
        // Must come before the sizes are added up, since ChildrenSize counts waiting files too.
        // With three files of 10 bytes and one finished, the sum is 10 after this and would be 30
        // before it.
        if (iItemKind == kGroupTask) SetChildrenAsAborted();
        const bool many = iItemKind == kParentRow || iItemKind == kGroupTask;
        const QString done = NBrowser::ConvertSize(many ? ChildrenSize() : iCurrentSize);
        const QString of = Format(Text(MLOC("TaskOf")), {done, pSize1});
        const QString text = Text(state == kAborted ? MLOC("TMSAborted")
                                  : state == kError ? MLOC("TMSError")
                                                    : MLOC("TMSSkipped"));
        pSize = many ? Format(QStringLiteral("%@ - %@"), {text, of}) : text;
        pSizeColor = state == kAborted ? Orange() : state == kError ? Red() : QColor();
        pImage = MakeIcon(iHaveErrors         ? QStringLiteral("tmerror")
                          : state == kAborted ? QStringLiteral("tmpause")
                          : state == kError   ? QStringLiteral("tmerror")
                                              : QStringLiteral("tmcopywait"));
        if (iItemKind == kGroupTask) pFileName = iGroupName;
        pName = pFileName;
        iRate = -1;
        iTime = -1;
        SetRefreshButtons();
        CloseTraceFile();
        if (iItemKind == kParentRow && !iChildren.empty() && iDelegate_)
            iDelegate_->Refresh(iChildren.front().get());
        ReportObservedState(iHaveErrors ? kError : state);
        break;
    }
    default:
        break;
    }
}

// The weak reference lets the row be dropped from the queue during the delay, and Qt cancels the
// timer if the context object is destroyed first.
void NMTMRow::ScheduleReady() {
    QObject* context = iDelegate_ ? static_cast<QObject*>(iDelegate_) : QCoreApplication::instance();
    std::weak_ptr<NMTMRow> self = weak_from_this();
    QTimer::singleShot(500, context, [self] {
        if (Ptr row = self.lock()) row->SetReady();
    });
}

void NMTMRow::SetReady() {
    SetTaskType(kIdle);
    const QString readyOrError = Text(iHaveErrors ? MLOC("TMSError") : MLOC("TMSReady"));
    if (iItemKind == kParentRow) {
        // Called for its side effect: both texts below read the iCurrentSize it stores.
        ChildrenSize();
        pSize = MsgReadyError(readyOrError, false);
        pSize2 = NBrowser::ConvertSize(iCurrentSize);
    } else if (iItemKind == kGroupTask) {
        pSize = MsgReadyError(readyOrError, false);
    } else if ((iItemKind == kFileTask || iItemKind == kFolderTask) && iState > kCancelling) {
        pSize = MsgReadyError(Text(MLOC("TMSReady")), true);
    } else {
        pSize = MsgReadyError(readyOrError, false);
    }
}

// Deletes move no bytes, so their text stands alone, as it does when the caller asks for it with
// zero.
QString NMTMRow::MsgReadyError(const QString& text, bool zero) const {
    if (zero || Deletes()) return text;
    return Format(QStringLiteral("%@ - %@"), {text, NBrowser::ConvertSize(iCurrentSize)});
}

// Step 1 gives the worker five seconds; step 2 then looks every five seconds until the task no
// longer reports that it is aborting. A worker that needs 12 seconds is checked at 5, 10 and 15,
// and the row is aborted at 15.
void NMTMRow::MonitorCancelingState(int step) {
    QObject* context = iDelegate_ ? static_cast<QObject*>(iDelegate_) : QCoreApplication::instance();
    std::weak_ptr<NMTMRow> self = weak_from_this();
    if (step == 1) {
        QTimer::singleShot(5000, context, [self] {
            if (Ptr row = self.lock()) row->MonitorCancelingState(2);
        });
        return;
    }
    if (iTask_ && iTask_->IsStillAborting()) {
        QTimer::singleShot(5000, context, [self] {
            if (Ptr row = self.lock()) row->MonitorCancelingState(2);
        });
        return;
    }
    // The row may have ended or been started again meanwhile; only one still cancelling is closed
    // here.
    if (iState == kCancelling) SetState(kAborted);
}

// The changed child is not used: the state is worked out afresh from all children, so the order in
// which they report does not matter. SetState then passes a change on to this row's own parent.
void NMTMRow::ChildStateHasChanged(NMTMRow*) {
    // One slot for each state number up to kScheduled (12). A higher state needs a larger array,
    // or it is ignored here.
    bool any[13] = {};
    for (const Ptr& child : Children()) {
        if (!child) continue;
        if (child->iHaveErrors) iHaveErrors = true;
        // The first failed child found supplies the reason, led by its name; later ones do not
        // replace it.
        if (pError.isEmpty() && !child->pError.isEmpty() && (child->iHaveErrors || child->iState == kError))
            pError = Format(QStringLiteral("%@: %@"),
                            {child->pFileName.isEmpty() ? child->pName : child->pFileName, child->pError});
        const int s = child->iState;
        if (s >= 0 && s < 13) any[s] = true;
    }
    // The first match wins: running, then waiting, then cancelling, then the ends, with an error
    // ahead of an abort and a finish. Finished, failed and waiting children make the parent wait;
    // once the waiting one finishes, it becomes kError. kSkipped is left when no other state is
    // present, which includes an empty list.
    int next;
    if (any[kTransferring])
        next = kTransferring;
    else if (any[kCounting])
        next = kCounting;
    else if (any[kConnecting] || any[kHeld] || any[3]) {
        // Between two tasks the parent keeps its state, so it does not drop back to connecting
        // each time the next child starts.
        if (any[kFinished] || any[kError] || any[kAborted]) return;
        next = kConnecting;
    } else if (any[kWaiting] || any[kScheduled])
        next = kWaiting;
    else if (any[kCancelling])
        next = kCancelling;
    else if (any[kError])
        next = kError;
    else if (any[kAborted])
        next = kAborted;
    else if (any[kFinished])
        next = kFinished;
    else
        next = kSkipped;
    SetState(next);
}

void NMTMRow::HoldReplacedLocalItem(std::unique_ptr<LocalSetAside> item) {
    // Ownership passes to the row. An item that holds nothing is dropped, so the row never keeps
    // one that has nothing to settle.
    if (!item || !item->IsHeld()) return;
    if (iReplacedLocalItem) {
        // A second start replaced this row's own unfinished folder: the user's item stays held.
        item->DiscardInBackground();
        return;
    }
    iReplacedLocalItem = std::move(item);
    // The folder's items may all have ended before its first step did.
    SettleReplacedLocalItem();
}

// Goes down through all levels and reads iChildren directly, since Children() would show a folder
// task as empty. kCancelling counts as unended, because its worker may still be writing.
bool NMTMRow::AnyRowUnended() const {
    for (const Ptr& child : iChildren) {
        if (!child) continue;
        const int s = child->iState;
        if (s != kFinished && s != kSkipped && s != kError && s != kAborted) return true;
        if (child->AnyRowUnended()) return true;
    }
    return false;
}

// Does nothing until both the row and everything below it have ended, so it can be called
// repeatedly. Rows inside a folder task do not reach it from their own SetState: if the folder
// ends first, it has to be called on the folder row again after the last of them ends.
void NMTMRow::SettleReplacedLocalItem() {
    if (!iReplacedLocalItem) return;
    const bool ended = iState == kFinished || iState == kSkipped || iState == kError || iState == kAborted;
    if (!ended || AnyRowUnended()) return;
    // A folder that finished with errors is treated as failed, and the old item is put back.
    if ((iState == kFinished || iState == kSkipped) && !iHaveErrors) {
        iReplacedLocalItem->DiscardInBackground();
    } else if (!iReplacedLocalItem->PutBackInBackground()) {
        // Never lost: it stays under its hidden name, and the row's transcript says where.
        AppendTrace(QByteArray(1, char(7)) + "The replaced item could not be put back: it is kept as \"" +
                    iReplacedLocalItem->AsidePath() + "\" (" + std::strerror(iReplacedLocalItem->Error()) +
                    ").\n");
        // Comes after the message, which still reads the path and error from the item.
        iReplacedLocalItem->Forget();
    }
    iReplacedLocalItem.reset();
}

// ===== Row actions =====================================================================================

void NMTMRow::MTMRowAction(int value) {
    if (value == 6)
        MTMRowRefresh();
    else if (value == 7)
        MTMRowStop();
}

void NMTMRow::MTMRowStop() {
    // Stopping can take the row out of the queue's lists; this keeps it alive until the method
    // returns.
    const Ptr keep = shared_from_this();
    if (iItemKind == kParentRow) {
        iCancelForAll = true;
        // The copy keeps the loop valid if a stopped child changes the list. The parent's own
        // state is not set here; it follows from the children's.
        const Array children = iChildren;
        for (const Ptr& child : children) {
            const int s = child->iState;
            if (s == kWaiting || s == kConnecting || s == kHeld || s == kTransferring || s == kCounting ||
                s == kScheduled)
                child->MTMRowStop();
        }
        return;
    }
    // No worker runs for a waiting row, so it can end at once. For other states the queue has to
    // act on the task.
    if (iState == kWaiting || iState == kScheduled)
        SetState(kAborted);
    else if (iDelegate_)
        iDelegate_->MTMRowActionHandler(iState == kHeld ? 2 : 7, this);
    if (iItemKind == kFolderTask) {
        iCancelForAll = true;
        // Subfolders are folder tasks too, so the call goes down to every level.
        const Array rows = iChildren;
        for (const Ptr& row : rows)
            row->MTMRowStop();
    }
}

void NMTMRow::MTMRowRefresh() {
    const Ptr keep = shared_from_this();
    iCancelForAll = false;
    // Stopping the parent set this flag for all its rows; left set, it would still mark the
    // request as cancelled while one of its rows starts again.
    if (NMTMRow* parent = iParent()) parent->iCancelForAll = false;
    if (iState == kWaiting || iState == kScheduled)
        SetState(kAborted);
    else if (iDelegate_)
        iDelegate_->MTMRowActionHandler(iState == kHeld ? 2 : 6, this);
    if (iItemKind == kParentRow) {
        // The parent's own action comes first, then its children's, again over a copy because they
        // may change the list.
        const Array children = iChildren;
        for (const Ptr& child : children)
            child->MTMRowRefresh();
    }
}
