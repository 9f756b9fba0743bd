// The transfer manager's life, its window, the row operations the window and the panes call,
// the grouping settings and the run's status. Adding, running, the worker replies, folder tasks
// and the schedule are in queue/ and window/.
#include "transfers/NMTM.h"

#include "common/base/NServiceLog.h"
#include "common/prefs/NPrefs.h"
#include "common/util/NAppHelpUi.h"
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/EngineClock.h"
#include "engine/pool/NClientManager.h"
#include "engine/pool/NFtpTask.h"
#include "engine/records/CUserAnswers.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "transfers/NObservedFolders.h"
#include "transfers/window/NClockRange.h"
#include "transfers/window/NMTMBrowser.h"
#include "transfers/window/NMTMRowsModel.h"
#include "transfers/window/NStatusForBrowser.h"
#include "transfers/window/NStatusForParent.h"

#include <QDateTime>
#include <QMainWindow>
#include <QMenu>
#include <algorithm>

namespace {

// Set by Init and cleared by FreeAll, so constructing an NMTM is not enough for Shared() to return
// it.
NMTM* gShared = nullptr;

} // namespace

NMTM::NMTM() {
    // The single-shot timers are only wired here and fire once per start; the schedule sheet's
    // timer below repeats.
    iStatusThrottle.setSingleShot(true);
    connect(&iStatusThrottle, &QTimer::timeout, this, &NMTM::UpdateStatusNow);
    iHideProgressTimer.setSingleShot(true);
    connect(&iHideProgressTimer, &QTimer::timeout, this, &NMTM::HideProgress);
    iStepperTimer.setSingleShot(true);
    connect(&iStepperTimer, &QTimer::timeout, this, [this] { StartNextTask(nullptr); });
    iSchedPoll.setSingleShot(true);
    connect(&iSchedPoll, &QTimer::timeout, this, &NMTM::PollSchedule);
    // The schedule sheet follows the clock every second.
    connect(&iSchedSheetTimer, &QTimer::timeout, this, [this] {
        if (!iSchedWnd_) return;
        // WallTime is in seconds and Qt wants milliseconds: 1.5 becomes 1500. The dial is looked
        // up on each tick, so a sheet without one is simply passed over.
        if (auto* dial = iSchedWnd_->findChild<NClockRange*>())
            dial->setDateValue(
                QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(EngineClock::WallTime() * 1000)));
        InsideSchedRange(nullptr);
    });
    const qint64 stored = UserDefaults::Standard().Integer(QStringLiteral("mtmMaxTasks"));
    // A stored limit outside 1 to 99 is ignored and kDefaultMaxTasks stays: 0 or 120 both leave 4.
    if (stored >= 1 && stored <= 99) iMaxTasks = static_cast<int>(stored);
}

NMTM::~NMTM() {
    // Works whether or not Init or FreeAll ran before, since stopping idle timers and resetting
    // empty pointers does nothing. The window is a QPointer, null if it was already destroyed, and
    // deleting null is harmless.
    FreeAll();
    delete iWindow.data();
}

NMTM* NMTM::Shared() {
    return gShared;
}

void NMTM::Init() {
    // Shared() answers from here on, while the members below are still being made: code called
    // during the rest of Init can find iCM() or OfflineCache() null.
    gShared = this;
    NServiceLog::Created(QStringLiteral("NMTM"));
    iObserved = std::make_unique<NObservedFolders>();
    NServiceLog::Created(QStringLiteral("NObservedFolders"));
    iCache = std::make_unique<DBOfflineBrowser>(false);
    // A cache that cannot be opened leaves the queue without offline listings, nothing more.
    if (!iCache->Open()) iCache.reset();
    NServiceLog::Created(QStringLiteral("DBOfflineBrowser"));
    iPool = std::make_unique<NClientManager>();
    NServiceLog::Created(QStringLiteral("NClientManager"));
    // Reads the grouping settings once at the start; the observers below do not cover them, so a
    // later change needs another call.
    PrefsHasChanged();
    UserDefaults& defaults = UserDefaults::Standard();
    defaults.Observe(QStringLiteral("schedOverwrite"), this, [this] { SchedOverwriteChanged(); });
    for (const char* key : {"schedFrom", "schedTo"})
        defaults.Observe(QString::fromLatin1(key), this, [this] { InsideSchedRange(nullptr); });
    // The panes' status form was switched: they show the other one at once.
    defaults.Observe(QStringLiteral("statusSecondVer"), this, [this] { UpdateStatusNow(); });
    BuildWindow();
    connect(this, &NMTM::RunningRowsChanged, this, [this] { UpdateWindowTitle(); });
    UpdateSched();
}

void NMTM::FreeAll() {
    iStatusThrottle.stop();
    iHideProgressTimer.stop();
    iStepperTimer.stop();
    iSchedPoll.stop();
    iSchedStartDeadline = -1;
    iSchedStopDeadline = -1;
    iSchedSheetTimer.stop();
    iWaitingRequests.clear();
    // The rows' tasks give their clients back (or drop them when they run) before the pool goes.
    Rows rows;
    // The swap empties iNodes_ before any row dies, so code reached from a row's destruction sees
    // an empty queue and not a half-cleared one. The local list keeps the top-level rows alive
    // until its clear() below, past the clearing of iTransfers_.
    rows.swap(iNodes_);
    iTransfers_.clear();
    rows.clear();
    iPool.reset();
    iCache.reset();
    iObserved.reset();
    // Only the registered manager withdraws itself; one that never ran Init leaves another's
    // registration alone.
    if (gShared == this) gShared = nullptr;
}

void NMTM::UpdateServers(const CServerInfo& site, const QVariant& value, const QString& key) {
    // Does nothing before Init and after FreeAll, when there is no pool.
    if (iPool) iPool->UpdateServers(site, value, key);
}

NMTM::RowPtr NMTM::Retained(NMTMRow* row) const {
    // The row must already be owned by a shared_ptr, otherwise shared_from_this throws. Null gives
    // null.
    return row ? row->shared_from_this() : nullptr;
}

// ===== Rows of the window =============================================================================

bool NMTM::AddTransferRow(NMTMRow* row) {
    // Refuses null, parent rows and rows already listed, so a row is counted at most once in the
    // run.
    if (!row || row->iItemKind == NMTMRow::kParentRow) return false;
    for (const RowPtr& listed : iTransfers_)
        if (listed.get() == row) return false;
    row->setIBrowser(nullptr);
    iTransfers_.push_back(Retained(row));
    return true;
}

// Unlinks the pane from the rows of both lists but returns only those of the current run. A
// top-level row outside the run loses its link without being reported.
NMTM::Rows NMTM::RemoveFileBrowser(NFileBrowser* pane) {
    Rows linked;
    if (!pane) return linked;
    for (const RowPtr& row : iTransfers_)
        if (row->iBrowser() == pane) {
            linked.push_back(row);
            row->setIBrowser(nullptr);
        }
    for (const RowPtr& row : iNodes_)
        if (row->iBrowser() == pane) row->setIBrowser(nullptr);
    return linked;
}

void NMTM::Forget(NMTMRow* row) {
    // Compares addresses only and never looks into the row; a row that is not in the run changes
    // nothing.
    iTransfers_.erase(std::remove_if(iTransfers_.begin(), iTransfers_.end(),
                                     [row](const RowPtr& listed) { return listed.get() == row; }),
                      iTransfers_.end());
}

void NMTM::RemoveTask(NMTMRow* row) {
    const auto it =
        std::find_if(iNodes_.begin(), iNodes_.end(), [row](const RowPtr& node) { return node.get() == row; });
    // Only top-level rows can be removed here; null, a child row or one already removed returns
    // without a signal.
    if (it == iNodes_.end()) return;
    // The erase below may drop the last other reference, so this copy keeps the row valid until
    // Forget has used it.
    const RowPtr keep = *it;
    keep->SetChildren({});
    iNodes_.erase(it);
    Forget(keep.get());
    Q_EMIT QueueChanged();
}

void NMTM::RemoveTasksFromArray(const Rows& rows) {
    // RemoveTask erases from iNodes_, so the list passed in must not be iNodes_ itself, or this
    // loop would run over a changing vector. The callers below collect into a separate list first.
    // Each removed row emits its own QueueChanged.
    for (const RowPtr& row : rows)
        RemoveTask(row.get());
}

void NMTM::RemoveFinished() {
    Rows done;
    for (const RowPtr& row : iNodes_)
        if (row->State() == NMTMRow::kFinished || row->State() == NMTMRow::kError) done.push_back(row);
    RemoveTasksFromArray(done);
}

void NMTM::RemoveAll() {
    Rows done;
    for (const RowPtr& row : iNodes_) {
        const int s = row->State();
        // Takes aborted and skipped rows as well as those RemoveFinished takes. Rows in other
        // states, such as transferring ones, stay despite the name.
        if (s == NMTMRow::kFinished || s == NMTMRow::kError || s == NMTMRow::kAborted ||
            s == NMTMRow::kSkipped)
            done.push_back(row);
    }
    RemoveTasksFromArray(done);
}

int NMTM::NumberOfTransfers() const {
    // Counts rows of the run that transfer or count; those in another state, such as cancelling,
    // are left out.
    return static_cast<int>(std::count_if(iTransfers_.begin(), iTransfers_.end(), [](const RowPtr& row) {
        return row->State() == NMTMRow::kTransferring || row->State() == NMTMRow::kCounting;
    }));
}

void NMTM::MTMRowActionHandler(int action, NMTMRow* row) {
    if (!row) return;
    // Holds the row until the end, even if Reply, Start or Stop leads to its removal from the
    // queue.
    const RowPtr keep = Retained(row);
    switch (action) {
    case 1:
    case 4:
    case 128:
        // The action number itself is the answer sent to the waiting worker. Clearing the channel
        // afterwards means a second click finds none and sends nothing.
        if (row->PortComm()) {
            Reply(row, action);
            row->SetPortComm(nullptr);
            row->SetTaskType(NMTMRow::kInProgress);
        }
        break;
    case 2:
        // The state changes even when no question is open; the stop answer goes out only if a
        // channel waits.
        row->SetState(NMTMRow::kCancelling);
        if (row->PortComm()) {
            Reply(row, kAnswerStop);
            row->SetPortComm(nullptr);
        }
        break;
    case 6:
        // Starting again forgets the permissions given for errors and overwriting, and the old
        // time and rate, so nothing carries over from the earlier attempt.
        row->iAllowErrors = 0;
        row->iAllowOverwrite = 0;
        row->iTime = -1;
        row->iRate = -1;
        Start(row);
        break;
    case 7:
        Stop(row);
        row->SetState(NMTMRow::kCancelling);
        break;
    default:
        break;
    }
    // Reached for unknown actions too; only a null row skips the refresh.
    UpdateStatusNow();
}

void NMTM::UpdateOutlineRows() {
    iNumOfUpdatesWaiting = 0;
    Q_EMIT QueueChanged();
}

void NMTM::PrefsHasChanged() {
    const UserDefaults& defaults = UserDefaults::Standard();
    const auto flag = [&](const char* key) {
        const QVariant value = defaults.Value(QString::fromLatin1(key));
        // A setting that is missing or not stored as a bool counts as on.
        return value.typeId() == QMetaType::Bool ? value.toBool() : true;
    };
    iGroupItems_ = flag("mtmGroupItems");
    const QVariant size = defaults.Value(QStringLiteral("mtmGroupSize"));
    const bool isNumber = size.typeId() == QMetaType::LongLong || size.typeId() == QMetaType::Int ||
                          size.typeId() == QMetaType::Double;
    // Without a numeric setting the limit is 1 MiB.
    uint64_t mib = isNumber ? static_cast<uint64_t>(size.toLongLong()) : 1;
    // A negative value read as unsigned counts as the largest.
    mib = std::min<uint64_t>(mib, 10000);
    // The result is in bytes, and 0 when either flag is off. A setting of 100 gives 104857600;
    // 20000 is first cut to 10000 and gives 10485760000, which needs the 64-bit type.
    iGroupSize_ = iGroupItems_ && flag("mtmDontGroupBig") ? mib * 1024 * 1024 : 0;
}

void NMTM::Notify(const QString& key, const QString& description) {
    // Only the key is looked up for translation; the description is passed on as given.
    NAppHelpUi::NotifyWithTitle(Localization::Text(key), description);
}
