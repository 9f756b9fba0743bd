#include "engine/pool/NFtpTask.h"

#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/FtpError.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/pool/NClient.h"
#include "engine/pool/NClientManager.h"
#include "engine/pool/NFtpTaskDelegate.h"
#include "engine/pool/NTaskRow.h"

#include <cstring>
#include <utility>

namespace {

constexpr int kPendingStartMs = 500;
constexpr int kSelfReleaseMs = 1000;
constexpr int kNoProtocolClient = 1;
// What the delegate is told when a refused log-in is to be tried again.
constexpr int kLoginRetry = 6;

NFtpTask::TransferHook& TransferHookSlot() {
    static NFtpTask::TransferHook hook;
    return hook;
}

bool IsTransferCommand(int code) {
    return code == YNMR_CMD_REPEAT || code == YNMR_CMD_QGET || code == YNMR_CMD_QPUT ||
           code == YNMR_CMD_QDELETE;
}

// Outcomes after which the connection cannot be trusted: the client leaves the pool.
bool DropsClient(int code) {
    switch (code) {
    case FtpSendErr:
    case FtpRecvErr:
    case FtpLogin5Err:
    case FtpSendDataErr:
    case FtpRecvDataErr:
    case FtpInitErr:
    case FtpClosedErr:
    case FtpAbortErr:
        return true;
    default:
        return false;
    }
}

// Outcomes of a connection that was lost or cut: such a client goes back only disconnected.
bool LostConnection(int code) {
    switch (code) {
    case FtpSockErr:
    case FtpConnErr:
    case FtpConn0Err:
    case FtpTimeoutErr:
    case FtpUserErr:
        return true;
    default:
        return DropsClient(code);
    }
}

} // namespace

NFtpTask::NFtpTask() {
    iPendingTimer_.setSingleShot(true);
    QObject::connect(&iPendingTimer_, &QTimer::timeout, this, [this] {
        if (!iParamsForBeginCommand_) return;
        std::unique_ptr<PendingStart> pending = std::move(iParamsForBeginCommand_);
        BeginThreadAsyncCommand(pending->code, std::move(pending->list));
    });
}

NFtpTask::~NFtpTask() {
    // An item nobody claimed comes back without the main thread removing anything itself.
    if (iReplacedLocalItem_) iReplacedLocalItem_->PutBackInBackground();
    iHandlerActive_ = false;
    iPendingTimer_.stop();
    if (iClient_) {
        if (iCountedTransfer_) CountTransfer(false);
        CFtpClient* ftp = iClient_->iFtp();
        if (ftp && !ftp->IsIdle()) {
            // Gone while its command runs: the command is stopped and the client, whose state
            // is unknown now, leaves the pool. Its worker ends on its own; a question it asks is
            // answered with stop once the client is let go of.
            ftp->SetCocoaHandler(nullptr, nullptr);
            if (ftp->GetClientType() == kClientFtp)
                ftp->DisconnectNow();
            else
                ftp->StopCommand();
            DropClient();
        } else {
            GiveBack();
        }
    }
}

void NFtpTask::SetTransferHook(TransferHook hook) {
    TransferHookSlot() = std::move(hook);
}

void NFtpTask::CountTransfer(bool running) {
    iCountedTransfer_ = running;
    if (const TransferHook& hook = TransferHookSlot()) hook(running);
}

void NFtpTask::SetInfo(NTaskInfo* info, bool retain) {
    std::unique_ptr<NTaskInfo> previous = std::move(iRetainedInfo_);
    iInfo_ = info;
    if (retain && info) {
        if (previous.get() == info) previous.release();
        iRetainedInfo_.reset(info);
    }
}

NClientManager* NFtpTask::Pool() const {
    return iDelegate_ ? iDelegate_->CM() : nullptr;
}

void NFtpTask::GiveBack() {
    if (!iClient_) return;
    if (CFtpClient* ftp = iClient_->iFtp()) ftp->SetCocoaHandler(nullptr, nullptr);
    if (!iClientPoolGuard_.expired()) iClientPool_->ReleaseClient(iClient_.get(), this);
    iClient_.reset();
}

void NFtpTask::DropClient() {
    if (!iClient_) return;
    if (!iClientPoolGuard_.expired()) iClientPool_->DeallocClient(iClient_);
    iClient_.reset();
}

void NFtpTask::SetServerInfo(const CServerInfo* site) {
    GiveBack();
    if (site) iServerInfo_ = std::make_unique<CServerInfo>(*site);
}

void NFtpTask::AssignDownloadedFileName(const CFileInfoList* list) {
    if (!list || list->GetCount() < 2) return;
    CFileInfoList& items = const_cast<CFileInfoList&>(*list);
    FileInfoClass* entry = nullptr;
    int index = 0;
    items.GetNext(entry, index);
    if (items.GetNext(entry, index) && entry) iFName_ = entry->iDisplayName.Value();
}

bool NFtpTask::CreateClient() {
    const std::weak_ptr<const int> alive = iAliveToken_;
    NTaskRow* row = dynamic_cast<NTaskRow*>(iInfo_);
    GiveBack();

    NClientManager* pool = Pool();
    if (!pool || !iServerInfo_) return false;
    const CServerInfo& site = *iServerInfo_;
    const bool connClosed = row && row->iConnClosed();
    std::shared_ptr<NClient> client;
    if (iLogin5_)
        client = pool->RetainClientGrabClient(site, this, true);
    else if (connClosed)
        client = pool->RetainClientCanCreate(site, this, false);
    else
        client = pool->RetainClientGrabClient(site, this, false);

    if (!client) {
        // The server dropped this row's connection: wait for one of the connections it still
        // has rather than open another.
        if (connClosed && pool->IsThereAnyConnectedClient(site)) return false;
        if (iDelegate_) iDelegate_->FtpTask_CommandFinished(FtpLogin5Err, this);
        if (alive.expired()) return false;
        if (row) row->setIConnClosed(false);
        return false;
    }
    CFtpClient* ftp = client->iFtp();
    if (!ftp) {
        // Nothing to run on; not left in the pool as a client in use forever.
        pool->DeallocClient(client);
        return false;
    }
    iClient_ = std::move(client);
    iClientPool_ = pool;
    iClientPoolGuard_ = pool->Guard();

    ftp->SetCocoaHandler(this, this);
    ftp->SetTraceLevel(row ? 3 : 0);
    ftp->iHistory = !row;
    // The first try on a server that is full gives up at once, so that a pane's connection can
    // be borrowed (iLogin5); the try after that waits for the server as usual.
    ftp->iEndOnBusyGreeting = !iLogin5_;
    if (!ftp->OfflineCache()) ftp->SetOfflineCache(std::make_unique<DBOfflineBrowser>(true));
    ftp->iListLa = site.iListLa;
    ftp->iPercentDecode = site.iPercent;
    iClient_->PrepareForCommand();
    return true;
}

bool NFtpTask::BeginAsyncCommand(int code, const CommandParameter& parameter) {
    // A task runs one command at a time: its client is not given up under a running command.
    if (iAsyncCommand_ != 0 && iClient_ && iClient_->iFtp() && !iClient_->iFtp()->IsIdle()) return false;
    const std::weak_ptr<const int> alive = iAliveToken_;
    const bool obtained = CreateClient();
    if (alive.expired()) return false;
    iLastParam4_.RemoveAll();
    iLastRetValue_ = XString("");
    if (!obtained) {
        // A row that waits for a connection keeps waiting.
        iAsyncCommand_ = 0;
        return false;
    }
    CFtpClient* ftp = iClient_->iFtp();

    // Counted before the worker starts: it may look at the count at once.
    const bool transfer = IsTransferCommand(code);
    bool started = false;
    if (code == YNMR_CMD_REPEAT) {
        if (transfer) CountTransfer(true);
        started = ftp->BeginAsyncCommand(YNMR_CMD_REPEAT);
    } else if (code >= YNMR_CMD_QGET && code <= YNMR_CMD_QDELDIR) {
        if (code == YNMR_CMD_QGET) AssignDownloadedFileName(parameter.ItemList());
        if (transfer) CountTransfer(true);
        started = ftp->BeginAsyncCommand(static_cast<ECommands>(code), parameter);
    } else {
        iAsyncCommand_ = code;
        return true;
    }

    if (!started) {
        if (transfer) CountTransfer(false);
        if (auto* row = dynamic_cast<NTaskRow*>(iInfo_)) row->setIConnClosed(false);
        iAsyncCommand_ = 0;
        // Nothing runs on the client: it is free for the next task.
        GiveBack();
        return false;
    }
    iAsyncCommand_ = code;
    return true;
}

void NFtpTask::BeginThreadAsyncCommand(int code, std::unique_ptr<CFileInfoList> list) {
    if (!iAsyncCommandCompleted_ || iAsyncCommand_ != 0) {
        iPendingTimer_.stop();
        iParamsForBeginCommand_ = std::make_unique<PendingStart>(PendingStart{code, std::move(list)});
        iPendingTimer_.start(kPendingStartMs);
        return;
    }
    iParamsForBeginCommand_.reset();
    if (!list) return;
    const std::weak_ptr<const int> alive = iAliveToken_;
    iAsyncCommandCompleted_ = false;
    BeginAsyncCommand(code, CommandParameter::Items(list.get()));
    if (!alive.expired()) iAsyncCommandCompleted_ = true;
}

bool NFtpTask::AbortCurrentCommand() {
    iPendingTimer_.stop();
    iParamsForBeginCommand_.reset();
    if (!iClient_ || !iClient_->iFtp() || iClient_->iAborting()) return true;
    CFtpClient* ftp = iClient_->iFtp();
    if (ftp->IsIdle()) return true;
    // The mark stays until the command's message 4, which then reports 55 (a stop under a
    // transfer would otherwise read as success).
    iClient_->setIAborting(true);
    if (ftp->GetClientType() == kClientFtp)
        ftp->DisconnectNow();
    else
        ftp->StopCommand();
    return false;
}

bool NFtpTask::IsStillAborting() const {
    return iClient_ && iClient_->iFtp() && iClient_->iAborting();
}

void NFtpTask::Disconnect() {
    if (iClient_ && iClient_->iFtp()) iClient_->iFtp()->DisconnectNow();
}

const void* NFtpTask::QuestionData(const QByteArray& data) {
    if (data.size() < static_cast<qsizetype>(sizeof(void*))) return nullptr;
    const void* pointer = nullptr;
    std::memcpy(&pointer, data.constData(), sizeof pointer);
    return pointer;
}

bool NFtpTask::Reply(int code, const QByteArray& text) {
    if (!iClient_ || !iClient_->iFtp()) return false;
    iClient_->iFtp()->SetReply(code, static_cast<unsigned>(text.size()),
                               text.isEmpty() ? nullptr : text.constData());
    return true;
}

void NFtpTask::CocoaResponseHandler(const PortMessage& message) {
    if (!iHandlerActive_) return;
    const QByteArray data = message.data.value_or(QByteArray());
    switch (message.id) {
    case kMsgQuestion:
        HandleQuestion(data);
        return;
    case kMsgFinished: {
        // Only the end of the command of the client the task holds.
        const CPortComm* sender = static_cast<const CPortComm*>(QuestionData(data));
        if (iClient_ && iClient_->iFtp() && sender == static_cast<const CPortComm*>(iClient_->iFtp()))
            CommandEnded();
        return;
    }
    case kMsgFileProgress:
    case kMsgListProgress:
    case kMsgFileProgressRate:
    case kMsgListProgressRate:
        if (iDelegate_) iDelegate_->FtpTask_Progress(data, this, message.id);
        return;
    case kMsgStatusText:
        if (iDelegate_) iDelegate_->FtpTask_WFRMessage(data, this, FtpGetCLT, 0, nullptr);
        return;
    case kMsgTranscript:
        if (iDelegate_) iDelegate_->FtpTask_Trace(data, this);
        return;
    case 11:
        return;
    case kMsgRateNoSize:
        if (iDelegate_) iDelegate_->FtpTask_ProgressTO(this);
        return;
    case kMsgFolderBytes:
        if (iDelegate_) iDelegate_->FtpTask_InFolderProgress(data, this, message.id);
        return;
    default:
        if (iDelegate_) iDelegate_->FtpTask_SegmentHandler(message.id, this, data);
        return;
    }
}

void NFtpTask::HandleQuestion(const QByteArray& data) {
    // The channel named in the message is only trusted when it is the task's own client's.
    const auto* named = static_cast<const CPortComm*>(QuestionData(data));
    if (!named || !iClient_ || !iClient_->iFtp()) return;
    CFtpClient* ftp = iClient_->iFtp();
    CPortComm* channel = ftp;
    if (named != channel) return;

    const std::weak_ptr<const int> alive = iAliveToken_;
    const QByteArray questionData = data.mid(sizeof(void*), sizeof(void*));
    // The worker waits in the question: its code and buttons stay as they are meanwhile.
    const bool taken = iDelegate_ && iDelegate_->FtpTask_WFRMessage(questionData, this, ftp->iLastError,
                                                                    ftp->iButtons, channel);
    if (alive.expired()) return;
    // Nobody to ask: stop, never yes.
    if (!taken && iClient_ && iClient_->iFtp() == ftp) channel->SetReply(kAnswerStop, 0, nullptr);
}

void NFtpTask::CommandEnded() {
    const std::weak_ptr<const int> alive = iAliveToken_;
    CFtpClient* ftp = iClient_->iFtp();
    const int command = iAsyncCommand_;

    int code = iClient_->iAborting() ? FtpAbortErr : ftp ? ftp->iLastError : kNoProtocolClient;
    if (iCountedTransfer_) CountTransfer(false);
    if (code == FtpNoErr && ftp) code = ftp->FindStopForAll();

    bool retryLogin = false;
    if (code != FtpNoErr && code != FtpUserErr && code != FtpAbortErr) {
        if (iDelegate_) iDelegate_->FtpTask_Trace(code, this);
        if (alive.expired() || !iClient_) return;
        const int type = ftp ? ftp->GetClientType() : kClientFtp;
        if (code == FtpLogin5Err || (code == FtpConnErr && type == kClientSftp)) {
            code = FtpLogin5Err;
            if (!iLogin5_)
                retryLogin = type != kClientFtp ||
                             (ftp && (ftp->iReply.iCode == 530 || CFtpClient::IsBusyGreeting(ftp->iReply)));
        }
    }

    if (ftp) {
        if (ftp->iCmdItems)
            iLastParam4_ = *ftp->iCmdItems;
        else if (command == YNMR_CMD_QGETDIR || command == YNMR_CMD_QDELDIR)
            iLastParam4_ = ftp->iListing;
        if (command == YNMR_CMD_QGETDIR) iReplacedLocalItem_ = std::move(ftp->iQueuedFolderReplaced);
        else if (command == YNMR_CMD_QPUTDIR)
            iLastRetValue_ = ftp->iResult;
    }

    if (DropsClient(code) || retryLogin) {
        DropClient();
    } else {
        // A connection lost or cut goes back closed, never half open.
        if (ftp && LostConnection(code) && ftp->iConnected.Get()) ftp->DisconnectNow();
        iClient_->setIAborting(false);
        GiveBack();
    }
    iLogin5_ = false;
    // Cleared before the delegate hears of it, which may start the next command at once.
    iAsyncCommand_ = 0;

    const bool handOver =
        iDelegate_ && iDelegate_->FtpTask_CommandFinished(retryLogin ? kLoginRetry : code, this);
    if (alive.expired()) return;
    if (handOver) QTimer::singleShot(kSelfReleaseMs, this, &QObject::deleteLater);
}
