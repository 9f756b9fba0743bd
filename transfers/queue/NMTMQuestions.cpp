// The questions of queued tasks as sheets: the overwrite question for an existing item, the
// other questions with the worker's buttons; and the answer handler, which replies to the
// waiting worker and applies "for all" answers and "stop everything" to the queue.
//
// A question is shown a turn after it came, so the worker's channel and the question's data are
// trusted only while the row's own task still holds the client that asks and that client still
// waits in its question.
#include "common/alerts/NQuestion.h"
#include "engine/core/CPortComm.h"
#include "engine/core/FtpError.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/pool/NClient.h"
#include "engine/pool/NFtpTask.h"
#include "panes/NFileBrowser.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/Localization.h"
#include "transfers/NMTM.h"
#include "transfers/queue/NQuestionOW.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <cstring>

namespace {

// Codes whose question data is the worker's text (a reply or a file name).
bool CarriesText(int code) {
    switch (code) {
    case FtpReplyErr:
    case FtpFileCreateErr:
    case FtpFileWriteErr:
    case FtpDiskFullErr:
    case FtpResumeDiffErr:
    case FtpFileReadErr:
    case FtpDirCreateErr:
    case FtpCdListErr:
    case FtpCdMakeErr:
    case FtpDirOverErr:
    case FtpDirOpenErr:
    case MsgFileOverDir:
    case MsgDirOverFile:
    case FtpDelErr:
        return true;
    default:
        return false;
    }
}

constexpr int kMaxShownText = 2000;

} // namespace

bool NMTM::QuestionShownOn(QWidget* window) const {
    if (!window) return false;
    for (QDialog* dialog : window->findChildren<QDialog*>())
        if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal) return true;
    return false;
}

QWidget* NMTM::SheetParentFor(NMTMRow* row) {
    if (NFileBrowser* pane = row ? row->iBrowser() : nullptr)
        if (pane->Browser() && pane->Browser()->window()) return pane->Browser()->window();
    Show(nullptr);
    return Window();
}

// Trusting a server is the user's decision and belongs with the browser the user works in, not
// the transfer window: the row's own window, or else the front browser window.
QWidget* NMTM::FirstContactWindow(NMTMRow* row) const {
    if (NFileBrowser* pane = row ? row->iBrowser() : nullptr)
        if (pane->Browser() && pane->Browser()->window() && pane->Browser()->window()->isVisible())
            return pane->Browser()->window();
    QWidget* front = iBrowserWindowHook ? iBrowserWindowHook() : nullptr;
    return front && front->isVisible() ? front : nullptr;
}

void NMTM::AskFirstContact(const QByteArray& data, NMTMRow* row, int buttons, CPortComm* channel) {
    const void* pointer = NFtpTask::QuestionData(data);
    std::weak_ptr<NMTMRow> weak = Retained(row);
    QPointer<NMTM> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, weak, pointer, channel, buttons] {
            const RowPtr alive = weak.lock();
            if (!self || !alive || !self->ChannelWaits(alive.get(), channel)) return;
            QWidget* window = self->FirstContactWindow(alive.get());
            const char* text = static_cast<const char*>(pointer);
            if (!window || !text) {
                // Nobody to ask: the task stops and the key is not taken on.
                alive->AppendTrace(
                    QByteArray(1, char(7)) +
                    "The server's key is not known and no window can ask about it; stopped.\n");
                channel->SetReply(kAnswerStop, 0, nullptr);
                return;
            }
            // One question at a time on a window: the worker asks again shortly.
            if (self->QuestionShownOn(window)) {
                channel->SetReply(kAnswerAskAgain, 0, nullptr);
                return;
            }
            const QString message = QString::fromUtf8(text, qsizetype(::strnlen(text, kMaxShownText)));
            NQuestion* question = NQuestion::ShowSheet(
                message, static_cast<uint32_t>(buttons ? buttons : kAnswerYes | kAnswerStop),
                NQuestion::kIconCaution, window, [self, weak, channel](int answer) {
                    const RowPtr asked = weak.lock();
                    // Only a yes trusts the key; anything else stops.
                    if (self && asked)
                        self->FtpUserInterface(answer == kAnswerYes ? kAnswerYes : kAnswerStop, asked.get(),
                                               channel, QString());
                });
            if (!question) {
                channel->SetReply(kAnswerStop, 0, nullptr);
                return;
            }
            Q_EMIT self->QuestionShown(question, alive.get());
        },
        Qt::QueuedConnection);
}

bool NMTM::ChannelWaits(NMTMRow* row, CPortComm* channel) const {
    if (!row || !channel || !row->iTask()) return false;
    NClient* client = row->iTask()->iClient();
    CPortComm* asking = client ? static_cast<CPortComm*>(client->iFtp()) : nullptr;
    return asking == channel && channel->QuestionPending();
}

void NMTM::ShowFtpClientMessage(int code, const void* data, CPortComm* channel, int buttons,
                                const RowPtr& row) {
    if (!ChannelWaits(row.get(), channel)) return;
    NMTMRow* parent = row->iParent();
    NMTMRow* folder = row->iFolderItem();
    if ((parent && parent->iCancelForAll) || row->iCancelForAll || (folder && folder->iCancelForAll)) {
        channel->SetReply(kAnswerStop, 0, nullptr);
        return;
    }
    // Two rows may ask in one turn of the loop, before either sheet is up; and an answer for all
    // may have come meanwhile. The worker asks again and gets the sheet or the answer then.
    if ((code == FtpDirExistErr || code == FtpFileExistErr) &&
        (row->iAllowOverwrite != 0 || QuestionShownOn(SheetParentFor(row.get())))) {
        channel->SetReply(kAnswerAskAgain, 0, nullptr);
        return;
    }
    ShowQuestionNow(code, data, channel, buttons, row);
}

void NMTM::ShowQuestionNow(int code, const void* data, CPortComm* channel, int buttons, const RowPtr& row) {
    if (!ChannelWaits(row.get(), channel)) return;
    // Only the item the user is shown can be answered: questions whose data this window cannot
    // show (a certificate to trust) are refused; the pane asks them where it connects.
    if (code == FtpUntrustedCert) {
        channel->SetReply(kAnswerStop, 0, nullptr);
        return;
    }
    iErrorRow_ = row;
    QWidget* parentWindow = SheetParentFor(row.get());
    std::weak_ptr<NMTMRow> weak = row;
    QPointer<NMTM> self(this);

    if (code == FtpDirExistErr || code == FtpFileExistErr) {
        const auto* question = static_cast<const QStringList*>(data);
        auto* sheet = new NQuestionOW;
        NMTMRow* folderTask = row->iFolderItem();
        const bool inFolder = folderTask && !folderTask->pFileName.isEmpty();
        const char* key = code == FtpFileExistErr ? (inFolder ? MLOC("Msg2FExistErr") : MLOC("MsgFExistErr"))
                                                  : (inFolder ? MLOC("Msg2DExistErr") : MLOC("MsgDExistErr"));
        if (!question || !sheet->SetMessage(Localization::Text(QString::fromLatin1(key)), *question,
                                            inFolder ? folderTask->pFileName : QString())) {
            delete sheet;
            channel->SetReply(kAnswerStop, 0, nullptr);
            return;
        }
        if (code == FtpDirExistErr) sheet->SetUndefinedSizes();
        sheet->SetButtons(static_cast<uint32_t>(buttons));
        sheet->BeginSheet(parentWindow, [self, weak, channel, sheet](int answer) {
            const RowPtr alive = weak.lock();
            if (self && alive)
                self->FtpUserInterface(answer, alive.get(), channel, answer == 0 ? sheet->iName : QString());
        });
        Q_EMIT QuestionShown(sheet, row.get());
        return;
    }

    QString message = Localization::Text(QString::fromLatin1(FtpErrorKey(code)));
    // Only these questions carry a text; the others' data is no string.
    const bool carries = CarriesText(code) || code == FtpRefusedFile;
    const char* text = carries ? static_cast<const char*>(data) : nullptr;
    const QString detail =
        text ? QString::fromUtf8(text, qsizetype(::strnlen(text, kMaxShownText))) : QString();
    if (code == FtpPlainHttp && data) {
        message = Localization::Text(QStringLiteral(MLOC("WebDavPlainHttpQuestion")))
                      .arg(QString::fromUtf8(static_cast<const char*>(data)));
        if (!row->pFileName.isEmpty()) message = row->pFileName + QStringLiteral(": ") + message;
    } else if (code == FtpRefusedFile && !detail.isEmpty()) {
        // The worker's text names the file and holds the server's refusal.
        message = detail;
        row->NoteError(detail);
    } else {
        // A message made to hold the text ("%@", a reply's) gets it in its place.
        const qsizetype marker = message.indexOf(QLatin1String("%@"));
        if (carries && marker >= 0)
            message.replace(marker, 2, detail);
        else if (!detail.isEmpty())
            message += QLatin1Char('\n') + detail;
        if (carries) row->NoteError(message);
        if (!row->pFileName.isEmpty()) message = row->pFileName + QStringLiteral(": ") + message;
    }
    const uint32_t shown = buttons ? static_cast<uint32_t>(buttons) : NQuestion::kYes;
    NQuestion* question = NQuestion::ShowSheet(
        message, shown, NQuestion::kIconCaution, parentWindow, [self, weak, channel](int answer) {
            const RowPtr alive = weak.lock();
            if (self && alive) self->FtpUserInterface(answer, alive.get(), channel, QString());
        });
    if (!question) {
        channel->SetReply(kAnswerStop, 0, nullptr);
        return;
    }
    Q_EMIT QuestionShown(question, row.get());
}

void NMTM::FtpUserInterface(int code, NMTMRow* row, CPortComm* channel, const QString& name) {
    if (!row) return;
    const RowPtr keep = Retained(row);
    // The standard alert's Stop is the worker's stop.
    if (code == NQuestion::kAnswerAlertStop) code = kAnswerStop;
    if (ChannelWaits(row, channel)) {
        if (code == 0 && !name.isEmpty()) {
            const QByteArray bytes = name.toUtf8();
            channel->SetReply(kAnswerNewName, static_cast<unsigned>(bytes.size()), bytes.constData());
        } else {
            channel->SetReply(code == kAnswerStopAll ? kAnswerStop : code, 0, nullptr);
        }
    }
    if (row->PortComm() == channel) row->SetPortComm(nullptr);
    // The question is answered: the row runs again (a finish now is no skip).
    if (code != kAnswerStop && code != kAnswerStopAll && row->State() == NMTMRow::kHeld)
        row->SetState(NMTMRow::kConnecting);
    if (code == kAnswerStop || code == kAnswerStopAll)
        CancelWaitingTransfers(channel);
    else if (code == kAnswerYesAll || code == kAnswerSkipAll || code == kAnswerResumeAll)
        AllowOverwrite(code);
    iErrorRow_.reset();
    UpdateStatusNow();
}
