// The pane's status line shared by its own operations and the transfer manager's (a small state
// machine), its transfer icon and time texts, and the command state its document keeps on it.
#include "common/base/NStatusForObject.h"
#include "common/base/NTransferTexts.h"
#include "common/widgets/NMainProgress.h"
#include "engine/text/CString.h"
#include "engine/text/TextEncoding.h"
#include "panes/NBackFwd.h"
#include "panes/NFileBrowser.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "viewers/NTrace.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <algorithm>
#include <cstdint>

void NFileBrowser::SetProgressControls(NMainProgress* progress, QLabel* progStatus,
                                       QAbstractButton* stopBtn) {
    iProgress = progress;
    iProgStatus = progStatus;
    iStopBtn = stopBtn;
    // The bar and the stop button stay hidden until TransferStartedFromTM shows them. The three
    // controls may be null, so later uses test them.
    if (iProgress) iProgress->hide();
    if (iStopBtn) iStopBtn->hide();
    UpdateTimeStatus();
}

void NFileBrowser::Lock() {
    // Read before the base class changes it, so that locking an already locked pane does not
    // announce it as busy again.
    const bool was = Locked();
    NBrowser::Lock();
    if (iPathSelector) iPathSelector->setEnabled(false);
    if (iBackFwd) iBackFwd->SetEnabled(false);
    if (!was) Q_EMIT BusyChanged(true);
}

void NFileBrowser::Unlock() {
    const bool was = Locked();
    NBrowser::Unlock();
    if (iPathSelector) iPathSelector->setEnabled(true);
    if (iBackFwd) iBackFwd->SetEnabled(true);
    if (was) Q_EMIT BusyChanged(false);
    // One waiting sub-folder listing goes out per unlock.
    if (!iWaitingForList.isEmpty()) {
        // The name leaves the queue before the request goes out, so a request that itself ends in
        // Unlock cannot send it twice.
        const QString next = iWaitingForList.takeFirst();
        ListingRequest(next);
    }
}

// --- Names
// --------------------------------------------------------------------------------------------------

QString NFileBrowser::DecodeRemoteText(const QByteArray& bytes) const {
    if (bytes.isEmpty()) return QString(QLatin1String(""));
    CString text;
    // This constructor copies the bytes and adds a closing zero, which the decoder's plain char
    // pointer needs and a QByteArray made over raw data may lack.
    const QByteArray terminated(bytes.constData(), bytes.size());
    DecodeTextToCString(terminated.constData(), text, iRemoteLocalFNConv.get(),
                        iConnectInfo && iConnectInfo->iPercent);
    return text.Value();
}

QString NFileBrowser::GetDriveLetterFromRemotePath() const {
    // Both "C:/x" and "/C:/x" give "C:", while "/home" gives a null text.
    const QString& path = iRemotePath;
    if (path.size() >= 2 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':')) return path.left(2);
    if (path.size() >= 3 && (path.at(0) == QLatin1Char('/') || path.at(0) == QLatin1Char('\\')) &&
        path.at(1).isLetter() && path.at(2) == QLatin1Char(':'))
        return path.mid(1, 2);
    return {};
}

void NFileBrowser::StoreSelectRemoteOn() {
    // Cleared first, so that without a selection nothing stale is left to restore. Of several
    // selected rows just the first is remembered.
    iStoredSelectRemoteOn.clear();
    if (!iBrowser2) return;
    const std::vector<int> rows = iBrowser2->SelectedRowIndexes();
    if (!rows.empty())
        if (Row* row = iBrowser2->ItemAtRow(rows.front())) iStoredSelectRemoteOn = row->iName;
}

void NFileBrowser::RestoreSelectRemoteOn() {
    // An empty store leaves iSelectRemoteOn as it is, and the stored name serves for one restore.
    if (!iStoredSelectRemoteOn.isEmpty()) iSelectRemoteOn = iStoredSelectRemoteOn;
    iStoredSelectRemoteOn.clear();
}

// --- Transfer icon and time texts -----------------------------------------------------------------------

void NFileBrowser::SetTransferIcon(const QString& name) {
    if (iTransferIcon == name) return;
    iTransferIcon = name;
    Q_EMIT TransferIconChanged(name);
}

void NFileBrowser::SetTimeStrings(const QString& left, const QString& time, const QString& rate) {
    iLeftStat = left;
    iTimeStat = time;
    iRateStat = rate;
    UpdateTimeStatus();
}

void NFileBrowser::SetTimeLeft(const QString& time) {
    iTimeStat = time;
    UpdateTimeStatus();
}

void NFileBrowser::SetRate(const QString& rate) {
    iRateStat = rate;
    UpdateTimeStatus();
}

void NFileBrowser::ClearTimeStrings() {
    SetTimeStrings({}, {}, {});
}

// With the rate "5 KB/s", the prefix "Left" and the time "0:10" the result is "5 KB/s - Left
// 0:10". The prefix is dropped when there is no time.
QString NFileBrowser::TimeStatusText() const {
    QString time = iTimeStat.isEmpty()
                       ? QString()
                       : (iLeftStat.isEmpty() ? iTimeStat : iLeftStat + QLatin1Char(' ') + iTimeStat);
    if (!iRateStat.isEmpty())
        return time.isEmpty() ? iRateStat : QStringLiteral("%1 - %2").arg(iRateStat, time);
    return time;
}

void NFileBrowser::UpdateTimeStatus() {
    // While the transfers are in front the second text is theirs.
    if (!iProgStatus || iOrigStatus) return;
    const QString text = TimeStatusText();
    iProgStatus->setText(text);
    iProgStatus->setVisible(!text.isEmpty());
}

void NFileBrowser::SetAbortMode(const QString& key) {
    SetStatusText(Localization::Text(key));
}

void NFileBrowser::SetPlacardInfo2(bool on) {
    iPlacardInfo2 = on;
    Q_EMIT FolderChanged();
}

// --- The shared status line ------------------------------------------------------------------------------
//
// The pane's own operations and the transfer manager share the status line. While the transfers
// are in front (state 1) the status field shows their text and the pane's own texts go nowhere;
// while an own operation runs over them (states 3 and 4) their latest text and fraction are kept
// aside and come back when it ends.

void NFileBrowser::ShowStatusField() {
    if (iStatus) iStatus->setText(VisibleStatus());
}

void NFileBrowser::SetTransferStatus(const QString& text) {
    iTransferStatusText = text;
    ShowStatusField();
}

void NFileBrowser::SetOrigStatus() {
    // A second call would overwrite the transfers' text with the pane's own.
    if (iOrigStatus) return;
    iOrigStatus = true;
    // The visible field goes on showing what it showed until the transfers write to it.
    iTransferStatusText = iStatusText;
    if (iProgStatus) iProgStatus->show();
    SetStatusClickable(true);
    ShowStatusField();
}

void NFileBrowser::SetStatus() {
    if (!iOrigStatus) return;
    iOrigStatus = false;
    SetStatusClickable(false);
    // What the own operations wrote meanwhile went nowhere: the field starts empty.
    iStatusText.clear();
    iTransferStatusText.clear();
    ShowStatusField();
    if (iProgStatus) iProgStatus->hide();
    // This comes last because it returns early while iOrigStatus is set, and because it may show
    // the label again for the pane's own time texts.
    UpdateTimeStatus();
}

void NFileBrowser::SetStatusClickable(bool clickable) {
    iStatusClickable = clickable;
    if (!iStatus) return;
    if (clickable) {
        // Qt keeps a single registration when the same filter is installed again, so repeated
        // calls do not make one click toggle twice.
        iStatus->installEventFilter(this);
        iStatus->setCursor(Qt::PointingHandCursor);
    } else {
        iStatus->removeEventFilter(this);
        iStatus->unsetCursor();
    }
}

bool NFileBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == iStatus && iStatusClickable && event->type() == QEvent::MouseButtonRelease) {
        // One switch for every pane: the item's name or the counts; the queue shows the other
        // form at once.
        UserDefaults& defaults = UserDefaults::Standard();
        defaults.SetValue(QStringLiteral("statusSecondVer"),
                          !defaults.Bool(QStringLiteral("statusSecondVer")));
        return true;
    }
    return NBrowser::eventFilter(watched, event);
}

void NFileBrowser::SetBarAnimated(bool animated) {
    if (!iProgress) return;
    // A delayed switch still pending would otherwise animate the bar after it was set here.
    iProgress->RemoveDelayedIndeterminate();
    iProgress->setIndeterminate(animated);
}

// Moves the status line into a running state. State 0 is idle, 1 the transfers in front and 2 an
// own operation alone. States 3 and 4 are an own operation over transfers, and differ in whether
// the transfers' bar is to be animated when it comes back. The bar, the button and the label may
// be missing; the state is kept all the same.
void NFileBrowser::TransferStartedFromTM(bool fromTM, bool animate) {
    // A run that ended less than half a second ago may still have its hiding scheduled, which
    // would take away the bar and button shown below.
    CancelPerform(QStringLiteral("TurnOffProgressWithDelay"));
    iStopBtnEnabled_ = true;
    if (iStopBtn) iStopBtn->show();
    if (iProgress) iProgress->show();
    if (fromTM) {
        switch (iProgressState_) {
        // Just the state changes here, since the bar and texts in view belong to the own
        // operation. A start with animate false turns 2 into 3, and the end of the own operation
        // then brings the transfers to the front.
        case 2:
        case 3:
        case 4:
            // The transfers wait behind the own operation.
            iProgressState_ = animate ? 4 : 3;
            break;
        case 0:
            // A start from idle begins with a still bar at zero whatever animate says, and drops
            // texts and values left by an earlier run.
            SetBarAnimated(false);
            if (iProgress) iProgress->SetValue(0);
            iOrigStatusValueWhenAnimated.clear();
            iProgressValueWhenAnimated = 0;
            SetOrigStatus();
            // Cleared after SetOrigStatus has shown the label, so that the pane's own time text
            // does not stand there as the transfers'.
            if (iProgStatus) iProgStatus->clear();
            iTransRate.clear();
            iTmLeftStr.clear();
            // Null, not empty: it means that no added-to-queue notice is running, and
            // SetBrowserProgress writes its status text only then.
            iOrigStatusString = QString();
            iProgressState_ = 1;
            break;
        default:
            // The transfers are already in front, so their texts stay. A click on the status
            // switches its form only while the bar is not animated.
            SetBarAnimated(animate);
            SetStatusClickable(!animate);
            break;
        }
        return;
    }
    if (iProgressState_ == 0) {
        iProgressState_ = 2;
    } else if (iProgressState_ == 1) {
        // Text, fraction and animation must be saved before SetStatus clears the transfers' text
        // and the last line resets the bar.
        iOrigStatusValueWhenAnimated = iTransferStatusText;
        iProgressValueWhenAnimated = iProgress ? iProgress->Fraction() : 0;
        const bool animated = iProgress && iProgress->isIndeterminate();
        SetStatus();
        iProgressState_ = animated ? 4 : 3;
    }
    // An own operation that starts while another is running, in states 2 to 4, reaches this line
    // with its state unchanged.
    SetBarAnimated(animate);
}

// Ends the line in one of two ways: a completed run with a determinate bar shows it full for half
// a second, and other runs hide it at once.
void NFileBrowser::EndOfStatusLine(const NStatusForObject* values, bool determinate) {
    if (values && determinate && values->Complete() && iProgress) {
        iProgress->RemoveDelayedIndeterminate();
        iProgress->SetValue(1);
        PerformAfter(QStringLiteral("TurnOffProgressWithDelay"), 500, [this] { TurnOffProgressWithDelay(); });
    } else if (iProgress) {
        SetBarAnimated(false);
        iProgress->hide();
    }
    iStopBtnEnabled_ = false;
    if (iStopBtn) iStopBtn->hide();
    // The line is idle from now on even while the full bar is still in view. A start within that
    // half second is a fresh one and cancels the hiding.
    iProgressState_ = 0;
}

// The counterpart of TransferStartedFromTM: whichever side ends, the other one keeps or regains
// the line, and it goes idle when neither is left.
void NFileBrowser::TransferFinishedFromTM(bool fromTM, const NStatusForObject* values) {
    CancelPerform(QStringLiteral("TurnOffProgressWithDelay"));
    if (fromTM) {
        if (iProgressState_ >= 2) {
            // The own operation keeps the line, and from state 2 its end no longer brings the
            // transfers back.
            iProgressState_ = 2;
        } else if (iProgressState_ == 1) {
            // The pane's own texts return before the bar is put away. In state 0 a finish from the
            // transfers changes nothing but the cancelled timer.
            SetStatus();
            EndOfStatusLine(values, true);
        }
        return;
    }
    if (iProgressState_ == 3 || iProgressState_ == 4) {
        // SetOrigStatus copies the pane's own text into the transfers', so the saved text has to
        // be written after it. Transfers set aside at 0.3 that reached 0.5 meanwhile come back at
        // 0.5, because SetBrowserProgress kept the saved fraction up to date.
        SetOrigStatus();
        SetTransferStatus(iOrigStatusValueWhenAnimated);
        iOrigStatusValueWhenAnimated.clear();
        if (iProgress) {
            iProgress->SetValue(iProgressValueWhenAnimated);
            iProgress->setIndeterminate(iProgressState_ == 4);
        }
        // Set last, because the line that restores the animation still needs to tell 3 from 4.
        iProgressState_ = 1;
    } else if (iProgressState_ == 2) {
        if (iProgStatus) iProgStatus->hide();
        // An animated bar has no full position to show, so it is hidden without the half-second
        // pause.
        EndOfStatusLine(values, iProgress && !iProgress->isIndeterminate());
    }
}

// Runs half a second after EndOfStatusLine, which has already set the state to idle, so the state
// is left alone here.
void NFileBrowser::TurnOffProgressWithDelay() {
    if (iProgress) {
        SetBarAnimated(false);
        iProgress->hide();
    }
    iStopBtnEnabled_ = false;
    if (iStopBtn) iStopBtn->hide();
}

QString NFileBrowser::TransferStatusFor(const NStatusForObject& status, bool deleteOnly) const {
    if (UserDefaults::Standard().Bool(QStringLiteral("statusSecondVer"))) return status.iName;
    return NTransferTexts::ShortStatus(status.iValues, deleteOnly);
}

void NFileBrowser::SetBrowserProgress(const NStatusForObject* status, bool waitingFor, bool deleteOnly) {
    if (!status) return;
    const uint64_t* v = status->iValues;
    // 250 of 1000 bytes gives 0.25; a total of zero gives 0 instead of a division by zero.
    const double fraction = v[NStatusForObject::kTotalBytes] ? double(v[NStatusForObject::kProgressBytes]) /
                                                                   double(v[NStatusForObject::kTotalBytes])
                                                             : 0.0;
    const bool allWaiting = v[NStatusForObject::kPending] == v[NStatusForObject::kWaiting];
    if (iProgressState_ >= 2) {
        // An own operation is in front: only what comes back when it ends changes.
        iProgressValueWhenAnimated = fraction;
        if (allWaiting)
            iOrigStatusValueWhenAnimated = Localization::Text(QStringLiteral(MLOC("TransWait")));
        else if (iOrigStatusString.isNull())
            iOrigStatusValueWhenAnimated = TransferStatusFor(*status, deleteOnly);
        return;
    }
    if (v[NStatusForObject::kPending] != 0) {
        // Progress that arrives while the line is idle starts the transfers by itself. States from
        // 2 up have returned above, so after this the state is 1.
        if (iProgressState_ != 1) TransferStartedFromTM(true, false);
        if (allWaiting)
            SetTransferStatus(Localization::Text(QStringLiteral(MLOC("TransWait"))));
        else if (iOrigStatusString.isNull())
            SetTransferStatus(TransferStatusFor(*status, deleteOnly));
        // A rate of zero keeps the last text. The cap stops the cast from wrapping: 5,000,000,000
        // would otherwise become 705,032,704.
        if (v[NStatusForObject::kRate] != 0)
            iTransRate = NTransferTexts::ConvertTransRate(
                static_cast<uint32_t>(std::min<uint64_t>(v[NStatusForObject::kRate], UINT32_MAX - 2)));
        // The estimate is added only to a time left above zero; with zero the earlier text stays.
        if (v[NStatusForObject::kTimeLeft] != 0)
            // The whole time left, not its last 16 bits.
            iTmLeftStr = NTransferTexts::ConvertTimeLeft(static_cast<uint32_t>(std::min<uint64_t>(
                v[NStatusForObject::kTimeLeft] + v[NStatusForObject::kEstimate], UINT32_MAX)));
        if (iProgStatus)
            iProgStatus->setText(!iTransRate.isEmpty() ? QStringLiteral("%1 - %2").arg(iTransRate, iTmLeftStr)
                                                       : iTmLeftStr);
    } else {
        if (iProgress) iProgress->SetValue(0);
        SetTransferStatus(QString());
        if (iProgressState_ == 0) TransferFinishedFromTM(true, status);
    }
    if (!iProgress) return;
    iProgress->SetValue(fraction);
    if (!waitingFor) {
        // This also cancels a delayed animation, so a wait that ends within the second never
        // shows.
        SetBarAnimated(false);
    } else if (!iProgress->isIndeterminate() && !iProgress->DelayPending()) {
        // A short wait does not make the bar flicker.
        iProgress->SetDelayedIndeterminate(1.0);
    }
}

// --- The added-to-queue notice
// ------------------------------------------------------------------------------

void NFileBrowser::NotifyOfAddedItems(int count, int, bool first) {
    // The notice is left out for the first items and while no bar is in view.
    if (first || !iProgress || iProgress->isHidden()) return;
    // It blinks in the transfers' status text, so only while they are in front.
    if (iProgressState_ != 1) return;
    const QString added = Localization::Text(QStringLiteral(MLOC("StatADDQ"))).arg(count);
    iAddedText = added;
    // The text is saved once: a second notice during the first would otherwise save the notice
    // itself as the text to bring back. A null text is stored as an empty one, because null stands
    // for no notice.
    if (iOrigStatusString.isNull())
        iOrigStatusString = iTransferStatusText.isNull() ? QString(QLatin1String("")) : iTransferStatusText;
    iTransferStatusText = added;
    ShowStatusField();
    // The notice shows at once, goes blank at 500 ms, returns at 800 and ends at 1500. The timers
    // test iOrigStatus because the transfers may have left the front by then.
    PerformAfter(QStringLiteral("StatADDQoff"), 500, [this] {
        if (iOrigStatus) SetTransferStatus(QString(QLatin1String("")));
    });
    PerformAfter(QStringLiteral("StatADDQon"), 800, [this, added] {
        if (iOrigStatus) SetTransferStatus(added);
    });
    PerformAfter(QStringLiteral("FinishNotify"), 1500, [this] { FinishNotify(); });
}

void NFileBrowser::FinishNotify() {
    // This matters when no saved text is left, as after a new start from idle reset it: the notice
    // must not stay in the field.
    if (!iAddedText.isEmpty() && iTransferStatusText == iAddedText) iTransferStatusText.clear();
    iAddedText.clear();
    if (!iOrigStatusString.isNull()) {
        // The saved text replaces whatever stands there, and setting the store back to null lets
        // SetBrowserProgress write status texts again.
        iTransferStatusText = iOrigStatusString;
        iOrigStatusString = QString();
    }
    ShowStatusField();
}
