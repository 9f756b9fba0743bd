// Local copy, move, link and duplicate: the window hands the items to the destination pane's
// local copier, locks the pane while it works, answers its questions with sheets and reads the
// changed folders again when it ends.
#include "common/alerts/NQuestion.h"
#include "engine/core/CPortComm.h"
#include "engine/records/FileInfoClass.h"
#include "local/NLocalCopier.h"
#include "panes/NBrowserView.h"
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserRow.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

} // namespace

// Settles the destination and the operation, then leaves the start to CopyLocalFilesToFolder;
// false means nothing was started. With moveFlag 2 the items are moved whatever keys are held.
// With moveFlag 1, Shift alone moves, Shift with Control links, and anything else copies.
bool NDocument::CopyLocalFilesToLocalFromArray(const QStringList& paths, NFileBrowserRow* row, NFileBrowser* pane,
                                               int moveFlag, Qt::KeyboardModifiers keys) {
    if (!pane || pane->Type() != 2) return false;
    // The row's folder (a link resolved to its target), else the pane's.
    QString folder;
    if (FileInfoClass* entry = row ? row->iItemID() : nullptr; entry && entry->iPath.Value()) {
        folder = QFile::decodeName(entry->iPath.Value());
        // canonicalFilePath gives an empty string for a link whose target is gone. The directory
        // test below then fails, and the pane's own folder is used.
        if (entry->iAttributes & kFileLink) folder = QFileInfo(folder).canonicalFilePath();
        if (!QFileInfo(folder).isDir()) folder = pane->iCurrentPathString();
    } else {
        folder = pane->iCurrentPathString();
    }
    // An empty path names no folder that could receive the items.
    if (folder.isEmpty()) return false;
    int operation = NLocalCopier::kCopy;
    if (moveFlag == 2)
        operation = NLocalCopier::kMove;
    else if (moveFlag == 1 && (keys & Qt::ShiftModifier))
        operation = (keys & Qt::ControlModifier) ? NLocalCopier::kLink : NLocalCopier::kMove;
    return CopyLocalFilesToFolder(paths, folder, pane, operation);
}

// The copier has to accept the job before the pane is touched. From then on the pane stays locked
// and marked until LocalCopyFinished undoes each of these settings.
bool NDocument::CopyLocalFilesToFolder(const QStringList& given, const QString& folder, NFileBrowser* pane,
                                       int operation) {
    if (!pane || given.isEmpty()) return false;
    QStringList paths;
    // The parent row can be part of a selection, but copying it would take in the whole enclosing
    // folder.
    for (const QString& path : FilterFilesToCopy(given))
        if (QFileInfo(path).fileName() != QLatin1String("..")) paths << path;
    if (paths.isEmpty()) return false;
    NLocalCopier* copier = pane->LocalCopier();
    // The pane's mark outlasts the copier's own state: it stays set until LocalCopyFinished has
    // run, so no second job starts between the end of the work and the unlocking.
    if (!copier || copier->CopyInProgress() || pane->iLocalCopyInProgress) return false;
    const bool warn = UserDefaults::Standard().Bool(QStringLiteral("warnExisting"));
    // Leaving here on a refusal matters: a pane locked without a running job would have no end of
    // copy to unlock it.
    if (!copier->MoveOrCopy(paths, folder, operation, warn)) return false;
    SetProgressForCopy(false, pane);
    pane->SetStatusText(Text(operation == NLocalCopier::kMove ? MLOC("StatMOVE") : MLOC("StatCPY")));
    pane->SetTransferIcon(QStringLiteral("copyIco"));
    pane->TransferStartedFromTM(false, true);
    pane->iLocalCopyInProgress = true;
    pane->Lock();
    return true;
}

// Starts a copy as CopyLocalFilesToFolder does, but with an empty destination, which stands for
// duplicating in place. Warnings are on here whatever the warnExisting preference says.
void NDocument::MakeDuplicate() {
    NFileBrowser* pane = SelectedBrowser();
    if (!pane || pane->Type() != 2 || pane->iCurrentPathString().isEmpty()) return;
    const QStringList paths = SelectedLocalFilesToArray(pane);
    if (paths.isEmpty()) return;
    NLocalCopier* copier = pane->LocalCopier();
    if (!copier || pane->iLocalCopyInProgress) return;
    if (!copier->MoveOrCopy(paths, QString(), NLocalCopier::kCopy, true)) return;
    SetProgressForCopy(false, pane);
    pane->SetStatusText(Text(MLOC("StatCPY")));
    pane->SetTransferIcon(QStringLiteral("copyIco"));
    pane->TransferStartedFromTM(false, true);
    pane->iLocalCopyInProgress = true;
    pane->Lock();
}

// Can be called repeatedly: the pane's mark lets one call do the clean-up, and a call made while
// the copier still works changes nothing.
void NDocument::LocalCopyFinished(NFileBrowser* pane) {
    if (!pane || !pane->iLocalCopyInProgress) return;
    NLocalCopier* copier = pane->LocalCopier();
    if (copier && copier->CopyInProgress()) return;
    pane->iLocalCopyInProgress = false;
    pane->TransferFromBrwsFinished();
    pane->SetTransferIcon(QString());
    pane->SetStatusText(QString());
    pane->Unlock();
    const QStringList changed = copier ? copier->ChangedFolders() : QStringList();
    for (NFileBrowser* side : {iLBrws, iRBrws}) {
        if (!side || side->Type() != 2) continue;
        const QString shown = side->iCurrentPathString();
        // The destination pane is read again even when the copier reports no changed folder; the
        // other side needs a match in the list.
        bool refresh = side == pane;
        // The added slash keeps the match on whole names: a pane showing /a is refreshed for /a/b
        // but not for /ab.
        for (const QString& folder : changed)
            if (folder == shown || folder.startsWith(shown + QLatin1Char('/'))) refresh = true;
        if (refresh) RefreshBrowser(side, true);
    }
    if (iWC) iWC->ScheduleMenuValidation();
}

// The copier waits for a reply on its channel, so each path through here must give one, either at
// once or later from the sheet's button. Stop is the reply when nobody can be asked.
void NDocument::ShowLocalCopierMessage(NFileBrowser* owner, const void* data, CPortComm* sender) {
    NLocalCopier* copier = owner ? owner->LocalCopier() : nullptr;
    if (!copier || sender != copier->PortComm() || !data) {
        sender->SetReply(kAnswerStop, 0, nullptr);
        return;
    }
    if (!SheetWindow()) {
        sender->SetReply(kAnswerStop, 0, nullptr);
        return;
    }
    // One sheet at a time: the copier asks again 100 ms later.
    if (SheetIsUp()) {
        sender->SetReply(kAnswerAskAgain, 0, nullptr);
        return;
    }
    SheetContext context;
    context.owner = owner;
    context.channel = sender;
    // The shared pointer keeps the copier, and with it the channel, alive for as long as the sheet
    // holds a copy of the context.
    context.channelOwner = std::static_pointer_cast<CThread>(copier->shared_from_this());
    const int code = copier->iLastError();
    const uint32_t buttons = copier->iButtons();
    // The error code also tells what data points to: a QStringList for the two "exists" codes, a
    // single QString for the rest. A new code must keep to this, or the casts below read the wrong
    // type.
    if (code == NLocalCopier::kFileExists || code == NLocalCopier::kFolderExists) {
        const QString key = QString::fromLatin1(code == NLocalCopier::kFolderExists ? MLOC("MsgDExistErr")
                                                                                    : MLOC("MsgFExistErr"));
        ShowOverwriteSheet(owner, key, *static_cast<const QStringList*>(data), int(buttons),
                           code == NLocalCopier::kFolderExists, context);
        return;
    }
    // A message: OK goes on, the other button stops.
    const QString text = *static_cast<const QString*>(data);
    const uint32_t shown = NQuestion::kYes | ((buttons & kAnswerStop) ? NQuestion::kCancel : 0u);
    NoteSheet(NQuestion::ShowSheet(text, shown, NQuestion::kIconCaution, SheetWindow(), [context](int answer) {
        context.Reply(answer == NQuestion::kYes ? kAnswerYes : kAnswerStop);
    }));
    // With no sheet open there is no button to press, so the copier is released here.
    if (!iOpenSheet) context.Reply(kAnswerStop);
}
