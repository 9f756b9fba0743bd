// The queue's counters, status texts and progress displays. Nothing is kept running: every refresh
// walks the rows of the current run and works out the six counters, a record for each pane and
// parent row involved, the rate and the time left; from them come the toolbar's status text, the
// panes' and parent rows' progress, and what the status item shows. A row that ends asks for the
// end-of-run step, which tells the status item the queue's state, posts the one notice of a run,
// sounds the end and hides the display 2 s after the run finished.
#include "common/base/NTransferTexts.h"
#include "common/prefs/NPrefs.h"
#include "engine/pool/NFtpTask.h"
#include "engine/records/CUserAnswers.h"
#include "panes/NFileBrowser.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "transfers/NMTM.h"
#include "transfers/window/NStatusForBrowser.h"
#include "transfers/window/NStatusForParent.h"

#include <QApplication>
#include <QDateTime>
#include <algorithm>

namespace {

// The shortest gap between two refreshes asked for through UpdateStatus; UpdateStatusNow does not
// wait for it.
constexpr qint64 kRefreshMs = 500;
constexpr int kHideAfterMs = 2000;

bool DefaultsBool(const char* key) {
    return UserDefaults::Standard().Bool(QString::fromLatin1(key));
}

bool Ended(int state) {
    // Relies on the order of the state values: the ended states must stay together, from kFinished
    // to kSkipped. RunPass and TransfersFinished compare states by order as well.
    return state >= NMTMRow::kFinished && state <= NMTMRow::kSkipped;
}

// The key of a site's record: user, address and remote folder.
QString ServerKey(const CServerInfo* site) {
    // Rows without a site share the empty key, and so share one smoothed rate.
    if (!site) return {};
    return QStringLiteral("%1@%2/%3")
        .arg(QString::fromUtf8(site->iUser.CStr()), QString::fromUtf8(site->iAddr.CStr()),
             site->iRemote.Value());
}

} // namespace

// What one walk over the rows adds up beside the pane and parent records. It is made afresh for
// each walk, so nothing carries over from the last.
struct NMTM::StatusPass {
    Counters counters{};
    bool connectingOrHeld = false;
    bool transferring = false;
    bool active = false;
    // Holds until a row that is not a delete is met, so it also stays true when there are no rows.
    bool deleteOnly = true;
    // The longest time left of a pending row; -1 while no pending row has given one.
    int64_t longest = -1;
    uint64_t rate = 0;
    // Seconds for the rows that have no time of their own yet, added together.
    uint64_t estimate = 0;
    // Turns false once a row without a time has no usable rate for its site. UpdateStatusNow then
    // leaves the time-left text as it was.
    bool estimateKnown = true;
};

// ===== Records ===========================================================================================

NStatusForBrowser* NMTM::StatusForBrowser(NFileBrowser* pane) {
    if (!pane) return nullptr;
    // The lookup makes an empty slot for a new pane, which is filled just below. The record lives
    // until iClients is next cleared, so its pointer must not be kept beyond the pass.
    std::unique_ptr<NStatusForBrowser>& record = iClients[pane];
    if (!record) {
        record = std::make_unique<NStatusForBrowser>();
        record->iBrowser = pane;
    }
    return record.get();
}

NStatusForParent* NMTM::StatusForParent(NMTMRow* row) {
    if (!row) return nullptr;
    // Works as StatusForBrowser does, with the parent row as the key; a row without a parent gets
    // no record.
    std::unique_ptr<NStatusForParent>& record = iParents[row];
    if (!record) {
        record = std::make_unique<NStatusForParent>();
        record->iRow = row;
    }
    return record.get();
}

// ===== The per-row pass
// =====================================================================================

void NMTM::RunPass(const Rows& rows, bool full, StatusPass& pass) {
    // With `full` false only the counters and pane records are filled. A full pass adds the parent
    // records, the times left and the rates, and it alone changes the smoothed rates in
    // iServerRates.
    for (const RowPtr& row : rows) {
        if (!row) continue;
        const int s = row->State();
        // A group counts as the number of its files, any other row as one item.
        const uint64_t items = row->IsGroup() ? static_cast<uint64_t>(row->ChildrenCount()) : 1;
        NStatusForObject* records[2] = {StatusForBrowser(row->iBrowser()),
                                        full ? StatusForParent(row->iParent()) : nullptr};

        // `progress` is how far the display has moved, `done` what was really transferred. A row
        // of 1000 bytes that failed after 300 gives progress 1000, so the bar can still reach its
        // end, and done 300. While it is being cancelled, progress is 0 and done 300.
        uint64_t progress = 0, done = 0;
        if (s == NMTMRow::kTransferring || s == NMTMRow::kCounting) {
            progress = done = row->iCurrentSize;
        } else if (s == NMTMRow::kFinished) {
            progress = done = row->iSizeVal;
        } else if (Ended(s) || s == NMTMRow::kCancelling) {
            if (Ended(s)) progress = row->iSizeVal;
            done = row->iCurrentSize;
        }
        // A row can end as finished and still carry errors, for example from its files, so both
        // signs are looked at.
        const bool error = s == NMTMRow::kError || row->iHaveErrors;
        const bool pending = s <= NMTMRow::kCounting;
        const auto add = [&](uint64_t* values, bool counters) {
            if (pending && counters) values[kPendingItems] += items;
            values[kAllItems] += items;
            values[kProgressBytes] += progress;
            values[kTotalBytes] += row->iSizeVal;
            values[kErrorRows] += error ? 1 : 0;
            values[kDoneBytes] += done;
        };
        add(pass.counters.data(), true);
        for (NStatusForObject* record : records) {
            if (!record) continue;
            // The records' pending items are left out here; pending rows go to UpdateValue0 with
            // their item count and name instead.
            add(record->iValues, false);
            if (pending) record->UpdateValue0(items, row->pName);
        }
        if (row->iKind != NMTMRow::kDelete) pass.deleteOnly = false;
        if (s == NMTMRow::kTransferring || s == NMTMRow::kCounting) pass.transferring = true;
        if (s == NMTMRow::kConnecting || s == NMTMRow::kHeld) pass.connectingOrHeld = true;
        // Ended rows have no time left or rate to add, and a count alone needs neither.
        if (!full || !pending) continue;

        const QString server = ServerKey(row->Site());
        if (s == NMTMRow::kHeld) {
            pass.active = true;
            // Marks the records as still in use, so that UpdateStatusNow does not let go of a pane
            // whose rows are held.
            for (NStatusForObject* record : records)
                if (record) record->iPending = true;
        }
        if (s == NMTMRow::kWaiting)
            for (NStatusForObject* record : records)
                if (record) ++record->iValues[NStatusForObject::kWaiting];
        // Running rows go on side by side, so the longest time counts and not the sum. The records
        // keep their own longest in the same way.
        if (row->iTime > pass.longest) pass.longest = row->iTime;
        for (NStatusForObject* record : records)
            if (record && row->iTime > 0 &&
                static_cast<uint64_t>(row->iTime) > record->iValues[NStatusForObject::kTimeLeft])
                record->iValues[NStatusForObject::kTimeLeft] = static_cast<uint64_t>(row->iTime);
        if (row->iRate > 0) {
            pass.rate += static_cast<uint64_t>(row->iRate);
            for (NStatusForObject* record : records)
                if (record) record->iValues[NStatusForObject::kRate] += static_cast<uint64_t>(row->iRate);
            // The first rate is taken as it is, later ones averaged half and half.
            int& smoothed = iServerRates[server];
            // The slot starts at 0, so a first rate of 100 is stored as 100; then 200 gives (100 +
            // 200) / 2 = 150, and 300 gives 225.
            smoothed = smoothed > 1 ? (smoothed + row->iRate) / 2 : smoothed + row->iRate;
        }
        // Rows that have not begun transferring, or cannot tell their time yet, are estimated from
        // the smoothed rate of their site.
        const bool notYet = s < NMTMRow::kTransferring || row->iTime < 0;
        if (notYet) {
            const auto rate = iServerRates.find(server);
            // One second for each row plus its size over the rate: 10000 at a rate of 500 gives 1
            // + 20 = 21. A rate below 2 is not used, which also rules out dividing by zero; the
            // row then adds just its second.
            uint64_t seconds = 1;
            if (rate != iServerRates.end() && rate->second >= 2)
                seconds += row->iSizeVal / static_cast<uint64_t>(rate->second);
            else
                pass.estimateKnown = false;
            pass.estimate += seconds;
            for (NStatusForObject* record : records)
                if (record) record->iValues[NStatusForObject::kEstimate] += seconds;
        }
    }
}

NMTM::Counters NMTM::WyznaczIleCzego(bool* connectingOrHeld, NMTMRow* group) {
    // This count also adds to the pane records in iClients, so callers that go on to use those
    // must clear them before or after it.
    StatusPass pass;
    if (group)
        RunPass(group->RawChildren(), false, pass);
    else
        RunPass(iTransfers_, false, pass);
    // Reports true only if a row is connecting or held while none is transferring; one moving row
    // is enough to end the waiting look.
    if (connectingOrHeld) *connectingOrHeld = pass.connectingOrHeld && !pass.transferring;
    return pass.counters;
}

// ===== State
// ==================================================================================================

bool NMTM::TransferInProgress(int* running, int* errors) const {
    int run = 0, failed = 0;
    for (const RowPtr& row : iTransfers_) {
        const int s = row->State();
        if (!Ended(s)) {
            // Without `running` the first row that has not ended settles the answer, and `errors`
            // is not written in that case.
            if (!running) return true;
            ++run;
        } else if (s == NMTMRow::kError || row->iHaveErrors) {
            ++failed;
        }
    }
    if (running) *running = run;
    if (errors) *errors = failed;
    return run > 0;
}

int NMTM::MainState() const {
    // A state set from outside wins over what the rows say.
    if (iMainStateOverride) return *iMainStateOverride;
    int running = 0, errors = 0;
    TransferInProgress(&running, &errors);
    if (running) return errors ? kRunningWithErrors : kRunning;
    return errors ? kAllEndedWithErrors : kAllEnded;
}

bool NMTM::TransfersFinished() const {
    // Both lists must have ended: the rows of this run and those in iNodes_.
    for (const Rows* rows : {&iTransfers_, &iNodes_})
        for (const RowPtr& row : *rows)
            if (row->State() < NMTMRow::kFinished) return false;
    return true;
}

int NMTM::RunningRows() const {
    int running = 0;
    TransferInProgress(&running, nullptr);
    return running;
}

QString NMTM::BytesStatus(const Counters& c) const {
    return NTransferTexts::ConvertBytesStatus(NTransferTexts::TotalsOf(c.data()), iKropka);
}

// ===== The refresh
// =============================================================================================

void NMTM::UpdateStatus(bool) {
    // A negative time means no refresh has been made yet. If the last one was at 1000 ms and this
    // call comes at 1200, the timer is set for the remaining 300 ms; further calls meanwhile find
    // it active and add nothing.
    if (iLastUpdateTime >= 0 && QDateTime::currentMSecsSinceEpoch() - iLastUpdateTime < kRefreshMs) {
        // The last change of a burst is shown too, a moment later.
        if (!iStatusThrottle.isActive())
            iStatusThrottle.start(
                static_cast<int>(kRefreshMs - (QDateTime::currentMSecsSinceEpoch() - iLastUpdateTime)));
        return;
    }
    UpdateStatusNow();
}

void NMTM::UpdateStatusNow() {
    // A refresh still waiting in the throttle would only repeat this one.
    iStatusThrottle.stop();
    // The records must start empty, since RunPass adds to whatever they hold and a second pass
    // would count the rows twice.
    iClients.clear();
    iParents.clear();
    StatusPass pass;
    RunPass(iTransfers_, true, pass);
    const Counters& c = pass.counters;
    const bool pending = c[kPendingItems] > 0;

    // Panes with nothing of theirs left let go of their rows.
    for (const auto& [pane, record] : iClients)
        if (record->iValues[kPendingItems] == 0 && !record->iPending)
            for (const RowPtr& row : iTransfers_)
                if (row->iBrowser() == pane) row->setIBrowser(nullptr);

    const bool working = pending || pass.active;
    // The display is announced once and then stays on until HideProgress clears the flag.
    if (!iStatusDisplayed_ && working) {
        iStatusDisplayed_ = true;
        StatusDisplayShown();
    }
    Q_EMIT StatusItemStopEnabled(working);

    if (pending) {
        // Work has come in while the last run's display was waiting to disappear, so the hiding is
        // called off.
        iHideProgressTimer.stop();
        iProgressWillHide = false;
        // With no rate in this pass the former text stays, so the display does not blink between
        // two files. The cap keeps the 64-bit sum within the 32-bit argument.
        if (pass.rate > 0)
            iTransRate_ = NTransferTexts::ConvertTransRate(
                static_cast<uint32_t>(std::min<uint64_t>(pass.rate, UINT32_MAX - 2)));
        // With 40 s left on the longest running row and estimates of 21 and 11 s for the waiting
        // ones, the text is made from 72 s.
        if (pass.longest >= 0 && pass.estimateKnown)
            iTmLeftStr_ = NTransferTexts::ConvertTimeLeft(static_cast<uint32_t>(
                std::min<uint64_t>(static_cast<uint64_t>(pass.longest) + pass.estimate, UINT32_MAX)));
        iIleCzego_ = c;
        iStatus3_.clear();
        if (!iTransRate_.isEmpty() && !iTmLeftStr_.isEmpty())
            iStatus3_ =
                pass.longest > 0 ? QStringLiteral("%1 - %2").arg(iTransRate_, iTmLeftStr_) : iTransRate_;
        else if (!iTransRate_.isEmpty())
            iStatus3_ = iTransRate_;
        else
            iStatus3_ = iTmLeftStr_;
        const QString bytes = BytesStatus(c);
        SetTopStatus(iStatus3_.isEmpty()
                         ? bytes
                         : QStringLiteral("%1 %2 %3").arg(bytes, iKropka.trimmed(), iStatus3_));
        Q_EMIT StatusItemCounters(c, pass.deleteOnly);
        ShowPaneRecords(pass, pass.deleteOnly);
        for (const auto& [row, record] : iParents)
            if (record->iValues[kPendingItems] > 0) row->SetParentProgress(record.get());
    } else {
        // Nothing is pending, so the run's rows are dropped and the next run counts from zero.
        iTransfers_.clear();
    }
    iClients.clear();
    iParents.clear();
    // Taken at the end, so the gap to the next refresh does not include the time this one needed.
    iLastUpdateTime = QDateTime::currentMSecsSinceEpoch();
    Q_EMIT RunningRowsChanged(RunningRows());
    Q_EMIT QueueChanged();
}

void NMTM::ShowPaneRecords(const StatusPass& pass, bool deleteOnly) {
    const bool waiting = pass.connectingOrHeld && !pass.transferring;
    for (const auto& [pane, record] : iClients) {
        NFileBrowser* shown = record->iBrowser.data();
        // The pane may have gone since; its key in the map is then only compared and not used to
        // reach it.
        if (!shown) continue;
        if (record->iValues[kPendingItems] > 0) {
            shown->SetBrowserProgress(record.get(), waiting, deleteOnly);
            continue;
        }
        // A pane with nothing left is told so once: its rows then let go of it, and the next pass
        // makes no record for it.
        shown->TransferFinishedFromTM(true, record.get());
        for (const RowPtr& row : iTransfers_)
            if (row->iBrowser() == pane) row->setIBrowser(nullptr);
    }
}

void NMTM::SetTopStatus(const QString& text) {
    // Listeners hear only real changes, though the refresh calls this again and again.
    if (iTopStatusText == text) return;
    iTopStatusText = text;
    Q_EMIT TopStatusChanged(text);
}

// ===== The end of a run
// =========================================================================================

void NMTM::UpdateDock(bool notify, const QString& key) {
    const int state = MainState();
    // iShownState is the state last told to the status item. Comparing with it gives one notice
    // for a run, even though each ending row comes through here.
    const bool changed = state != iShownState;
    if (changed) {
        iShownState = state;
        Q_EMIT StatusItemState(state);
    }
    const bool ended = state == kAllEnded || state == kAllEndedWithErrors;
    NPrefs* prefs = NPrefs::Shared();
    const bool beep = notify && prefs && prefs->BeepWhenDone();
    if (changed && ended) {
        // Both settings must be on. The caller's key is used for an end without errors, a fixed
        // one when something failed.
        if (notify && DefaultsBool("notifTransfer2") && DefaultsBool("notifyOnce"))
            Notify(QStringLiteral("GrowlTransfer"),
                   Localization::Text(state == kAllEnded ? key : QStringLiteral("TQErrors")));
        // Emptied first because the count below fills the pane records again and would add to old
        // values.
        iClients.clear();
        const Counters c = WyznaczIleCzego(nullptr);
        iIleCzego_ = c;
        Q_EMIT StatusItemCounters(c, false);
        // The count hands back only the counters, so a new pass carries them. Its waiting flags
        // stay false, which suits a run that has ended.
        StatusPass pass;
        pass.counters = c;
        ShowPaneRecords(pass, false);
        iClients.clear();
        // The end sound (a ring tone file needs a sound library; the system's beep stands in).
        if (beep) QApplication::beep();
    } else if (beep && state == kAllEndedWithErrors) {
        // Another row has ended while the state already showed errors: nothing changed, but the
        // sound is still wanted.
        QApplication::beep();
    }
    // With rows still to end, only the running number is passed on and the display stays up.
    if (!TransfersFinished()) {
        Q_EMIT RunningRowsChanged(RunningRows());
        return;
    }
    // A request's parent row ends a moment after its last task: the run's end is shown once
    // every row has ended, whichever came last.
    if (ended && iStatusDisplayed_ && !iProgressWillHide) {
        Q_EMIT StatusItemStopEnabled(false);
        const Counters c = WyznaczIleCzego(nullptr);
        iClients.clear();
        // "Finished" is shown only when every byte was transferred. A failed row with 300 of 1000
        // bytes done keeps the two sums apart, and the last status text then stays until the
        // display is hidden.
        if (c[kDoneBytes] == c[kTotalBytes] && c[kPendingItems] == 0) {
            iStatus3_ = Localization::Text(QStringLiteral(MLOC("Finished")));
            SetTopStatus(QStringLiteral("%1 %2 %3").arg(BytesStatus(c), iKropka.trimmed(), iStatus3_));
            StatusDisplayFinished();
        }
    }
    // Must follow the counting above, because it empties the run's list.
    EndOfRunSteps();
    Q_EMIT RunningRowsChanged(RunningRows());
}

void NMTM::EndOfRunSteps() {
    iHideProgressTimer.stop();
    iProgressWillHide = true;
    // Answers given "for all" held for this run alone.
    CUserAnswers::Global().ClearAll();
    iHideProgressTimer.start(kHideAfterMs);
    iTransfers_.clear();
}

void NMTM::HideProgress() {
    iHideProgressTimer.stop();
    // The status text gives way to the title of the current tab.
    SetTopStatus(Title());
    iStatusDisplayed_ = false;
    StatusDisplayHidden();
    // UpdateStatusNow keeps the old texts while it has no new ones, so they must be emptied here
    // or the next run would open with this run's rate and time.
    iTransRate_.clear();
    iTmLeftStr_.clear();
    iStatus3_.clear();
    iProgressWillHide = false;
    Q_EMIT QueueChanged();
}
