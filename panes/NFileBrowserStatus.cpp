// The pane's status line shared by its own operations and the transfer manager's (a small state
// machine), its transfer icon and time texts, and the command state its document keeps on it.
#include "engine/text/CString.h"
#include "engine/text/TextEncoding.h"
#include "panes/NBackFwd.h"
#include "panes/NFileBrowser.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/Localization.h"
#include "viewers/NTrace.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>

void NFileBrowser::SetProgressControls(QProgressBar* progress, QLabel* progStatus, QAbstractButton* stopBtn) {
    iProgress = progress;
    iProgStatus = progStatus;
    iStopBtn = stopBtn;
    if (iProgress) iProgress->hide();
    if (iStopBtn) iStopBtn->hide();
    UpdateTimeStatus();
}

void NFileBrowser::Lock() {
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
        const QString next = iWaitingForList.takeFirst();
        ListingRequest(next);
    }
}

// --- Names
// --------------------------------------------------------------------------------------------------

QString NFileBrowser::DecodeRemoteText(const QByteArray& bytes) const {
    if (bytes.isEmpty()) return QString(QLatin1String(""));
    CString text;
    const QByteArray terminated(bytes.constData(), bytes.size());
    DecodeTextToCString(terminated.constData(), text, iRemoteLocalFNConv.get(),
                        iConnectInfo && iConnectInfo->iPercent);
    return text.Value();
}

QString NFileBrowser::GetDriveLetterFromRemotePath() const {
    const QString& path = iRemotePath;
    if (path.size() >= 2 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':')) return path.left(2);
    if (path.size() >= 3 && (path.at(0) == QLatin1Char('/') || path.at(0) == QLatin1Char('\\')) &&
        path.at(1).isLetter() && path.at(2) == QLatin1Char(':'))
        return path.mid(1, 2);
    return {};
}

void NFileBrowser::StoreSelectRemoteOn() {
    const QList<int> rows =
        iBrowser2 ? QList<int>(iBrowser2->SelectedRowIndexes().begin(), iBrowser2->SelectedRowIndexes().end())
                  : QList<int>();
    iStoredSelectRemoteOn.clear();
    if (!rows.isEmpty())
        if (Row* row = iBrowser2->ItemAtRow(rows.first())) iStoredSelectRemoteOn = row->iName;
}

void NFileBrowser::RestoreSelectRemoteOn() {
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

QString NFileBrowser::TimeStatusText() const {
    QString time = iTimeStat.isEmpty()
                       ? QString()
                       : (iLeftStat.isEmpty() ? iTimeStat : iLeftStat + QLatin1Char(' ') + iTimeStat);
    if (!iRateStat.isEmpty())
        return time.isEmpty() ? iRateStat : QStringLiteral("%1 - %2").arg(iRateStat, time);
    return time;
}

void NFileBrowser::UpdateTimeStatus() {
    if (!iProgStatus) return;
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

void NFileBrowser::TransferStartedFromTM(bool fromTM, bool animate) {
    CancelPerform(QStringLiteral("TurnOffProgressWithDelay"));
    iStopBtnEnabled_ = true;
    if (iStopBtn) iStopBtn->show();
    if (iProgress) iProgress->show();
    auto setAnimated = [this](bool on) {
        if (!iProgress) return;
        if (on)
            iProgress->setRange(0, 0);
        else
            iProgress->setRange(0, 100);
    };
    if (fromTM) {
        switch (iProgressState_) {
        case 2:
        case 3:
        case 4:
            iProgressState_ = animate ? 4 : 3;
            break;
        case 0:
            setAnimated(false);
            if (iProgress) iProgress->setValue(0);
            iProgressState_ = 1;
            break;
        default:
            setAnimated(animate);
            break;
        }
        return;
    }
    if (iProgressState_ == 0)
        iProgressState_ = 2;
    else if (iProgressState_ == 1)
        iProgressState_ = iProgress && iProgress->maximum() == 0 ? 4 : 3;
    setAnimated(animate);
}

void NFileBrowser::TransferFinishedFromTM(bool fromTM, bool complete) {
    CancelPerform(QStringLiteral("TurnOffProgressWithDelay"));
    auto endOfLine = [this, complete] {
        if (complete && iProgress && iProgress->maximum() != 0) {
            iProgress->setValue(100);
            PerformAfter(QStringLiteral("TurnOffProgressWithDelay"), 500,
                         [this] { TurnOffProgressWithDelay(); });
        } else {
            if (iProgress) {
                iProgress->setRange(0, 100);
                iProgress->hide();
            }
        }
        iStopBtnEnabled_ = false;
        if (iStopBtn) iStopBtn->hide();
        iProgressState_ = 0;
    };
    if (fromTM) {
        if (iProgressState_ >= 2)
            iProgressState_ = 2;
        else if (iProgressState_ == 1)
            endOfLine();
        return;
    }
    if (iProgressState_ == 3 || iProgressState_ == 4) {
        if (iProgress) iProgress->setRange(0, iProgressState_ == 4 ? 0 : 100);
        iProgressState_ = 1;
    } else if (iProgressState_ == 2) {
        endOfLine();
    }
}

void NFileBrowser::TurnOffProgressWithDelay() {
    if (iProgress) {
        iProgress->setRange(0, 100);
        iProgress->hide();
    }
    iStopBtnEnabled_ = false;
    if (iStopBtn) iStopBtn->hide();
}
