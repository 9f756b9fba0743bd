// Server-to-server copy: two clients, each on its own server and its own worker, paired for one
// copy. The sending client (command 37) walks the items and retrieves each file; the receiving
// client (command 36) makes the folders and stores each file; the data go block by block from
// the sender's data buffer into the receiver's, never through the local disk.
//
// The two workers take turns through their signals: the sender writes a message (the size of
// the copy, an item, a folder's end, a block, the end of a file, the end of the walk) into its
// own members and gives the receiver's signal; the receiver reads it, writes its answer into the
// sender's state (go on, skip the item, stop) and gives the sender's signal. Each side only
// reads what the other wrote after taking its own signal. A side that stops sets the other's
// state to stop and gives its signal, so that no side waits for one that has gone.
//
// The partner is held by shared ownership for the length of the copy, never by a bare address:
// the window names it in its answer to question 57 by a handle (OfferAsCopyPartner), which the
// receiving worker turns into a reference of its own. A partner whose owner lets go, or whose
// command ends, is noticed within a slice of every wait, and the copy ends with an error that
// says so. A file is stored as complete only when both servers called their side of it a
// success; anything less is deleted on the receiving server.
#include "engine/core/EngineClock.h"
#include "engine/core/PrefsAccessors.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/ftp/TraceLevelGuard.h"
#include "engine/records/CUserAnswers.h"
#include "platform/Localization.h"

#include <QByteArray>
#include <chrono>
#include <cstring>
#include <unordered_map>

namespace {

using namespace std::chrono_literals;

constexpr auto kWaitSlice = 100ms;
// How long a sending client waits to be paired: the window answers the receiver's question
// half a second after it started the sender.
constexpr double kPairingSeconds = 30;
constexpr std::int64_t kPairingPollMicroseconds = 100000;
// Idle slices an abort of either transfer waits for the server's answer before the data
// connection is closed (a STOR), and for an answer at all (a RETR).
constexpr int kAbortReplyWait = 1;
constexpr int kAbortAnswerWait = 6;

enum RelayKind : int {
    kRelaySize = 1,
    kRelayFile,
    kRelayFolder,
    kRelayFolderEnd,
    kRelayDone,
    kRelayBlock,
};

// Answers the receiver writes into the sender's state (and a stop either side writes).
enum RelayAnswer : int {
    kRelayGo = 0,
    kRelaySkip = 2,
    kRelayStop = 3,
};

// What the steps of a copy answer.
enum RelayOutcome : int {
    kRelayContinue,       // go on with the next item
    kRelaySkipped,        // the other side passed over the item
    kRelayItemFailed,     // this side failed the item; the copy may go on after a question
    kRelaySourceSide,     // the sending side failed the item and asks about it
    kRelayFailed,         // the copy ends with an error (the partner is told)
    kRelayFailedQuietly,  // the copy is done but a last step failed
    kRelayStopped,        // this side was stopped (the partner is told)
    kRelayPartnerStopped, // the partner stopped or gave up
    kRelayWalkDone,
    kRelayFolderDone,
    kRelayFinished,
};

// The end of a file as the sender reports it in place of a block's length.
constexpr long kRelayComplete = 0;
constexpr long kRelaySourceFailed = -1;
constexpr long kRelayCancelled = -2;

struct PartnerRegistry {
    std::mutex lock;
    std::uint64_t next = 1;
    std::unordered_map<std::uint64_t, std::weak_ptr<CThread>> offered;
};

PartnerRegistry& Registry() {
    static PartnerRegistry registry;
    return registry;
}

std::shared_ptr<CFtpClient> TakeOffered(std::uint64_t handle) {
    PartnerRegistry& registry = Registry();
    std::lock_guard lock(registry.lock);
    const auto found = registry.offered.find(handle);
    if (found == registry.offered.end()) return nullptr;
    std::shared_ptr<CThread> thread = found->second.lock();
    registry.offered.erase(found);
    return std::static_pointer_cast<CFtpClient>(thread);
}

bool IsConnectionLoss(int error) {
    return error == FtpSendErr || error == FtpRecvErr || error == FtpClosedErr;
}

} // namespace

// ===== Pairing ======================================================================================

std::uint64_t CFtpClient::OfferAsCopyPartner(CFtpClient& client) {
    PartnerRegistry& registry = Registry();
    std::lock_guard lock(registry.lock);
    // Offers nobody took, of clients that are gone, are dropped on the way.
    for (auto it = registry.offered.begin(); it != registry.offered.end();)
        it = it->second.expired() ? registry.offered.erase(it) : std::next(it);
    const std::uint64_t handle = registry.next++;
    registry.offered[handle] = client.weak_from_this();
    return handle;
}

std::shared_ptr<CFtpClient> CFtpClient::CopyPartner() {
    std::lock_guard lock(iPartnerLock);
    return iPartner;
}

void CFtpClient::Unpair(const std::shared_ptr<CFtpClient>& partner) {
    {
        std::lock_guard lock(iPartnerLock);
        if (iPartner == partner) iPartner.reset();
    }
    if (!partner) return;
    std::lock_guard lock(partner->iPartnerLock);
    if (partner->iPartner.get() == this) partner->iPartner.reset();
}

bool CFtpClient::PartnerGone(CFtpClient& partner, ECommands partnerCode) {
    return partner.iLifeState.Get() != kAlive || partner.iCommand.Get() != partnerCode;
}

CFtpClient::RelayWait CFtpClient::WaitForPartner(CFtpClient& partner, ECommands partnerCode) {
    for (;;) {
        if (iRelaySignal.TakeFor(kWaitSlice)) return RelayWait::Taken;
        if (IsAborted()) {
            iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
            return RelayWait::Stopped;
        }
        if (PartnerGone(partner, partnerCode)) {
            // What it gave before it went still counts.
            if (iRelaySignal.TryTake()) return RelayWait::Taken;
            SetReplyText(MLOC("RelayPartnerGone"));
            Log(iReply.GetText(), kStyleWarning);
            Log("\r", kStyleWarning);
            return RelayWait::Gone;
        }
    }
}

int CFtpClient::AwaitPartnerTurn(CFtpClient& partner, ECommands partnerCode) {
    switch (WaitForPartner(partner, partnerCode)) {
    case RelayWait::Taken:
        break;
    case RelayWait::Stopped:
        TellPartnerStop(partner);
        return kRelayStopped;
    case RelayWait::Gone:
        return kRelayFailed;
    }
    if (iRelayState.load() == kRelayStop) {
        iLastError = FtpAbortErr;
        return kRelayPartnerStopped;
    }
    return kRelayContinue;
}

void CFtpClient::TellPartnerStop(CFtpClient& partner) {
    partner.iRelayState.store(kRelayStop);
    partner.iRelaySignal.Give();
}

void CFtpClient::AnswerPartner(CFtpClient& partner, int answer) {
    partner.iRelayState.store(answer);
    partner.iRelaySignal.Give();
}

bool CFtpClient::SetRelayTransferType(const FileInfoClass* first) {
    if (!ChooseTransferMode(first ? first->iSize : 0)) return false;
    if (iTransferMode == 'X') {
        LoadTextPatterns();
        return true;
    }
    return SetTransferType(iTransferMode == 'A');
}

bool CFtpClient::RelayTypeFor(const XString& name) {
    const bool text =
        iTransferMode == 'A' || (iTransferMode == 'X' && HasTextExtensionText(iTypePatterns[0], name.CStr()));
    return SetTransferType(text);
}

void CFtpClient::ResetProgressTimes() {
    const double now = EngineClock::Monotonic();
    iBytesDone = 0;
    iFileBytesDone = 0;
    iUnmovedBytes = 0;
    iStartTime = now;
    iTimeBase = now;
    iLastProgress = now;
    iLastRate = now;
    iLastItemProgress = now;
}

// ===== The receiving side (36) =========================================================================

bool CFtpClient::StartReceivingCopy() {
    iRelaySignal.TryTake();
    iRelayState.store(kRelayGo);
    iUploadFailures = 0;
    StoreCommand();
    if (!iCmdItems || iCmdItems->GetCount() == 0) {
        iLastError = FtpInitErr;
        return false;
    }

    // The window names the sending client; a client that is not sending is no partner.
    std::shared_ptr<CFtpClient> partner;
    const int asks = std::max(1, static_cast<int>(PrefsConnRetry()) + 1);
    for (int ask = 0; ask < asks && !partner; ++ask) {
        if (ask > 0 && SleepWithStopChecks(PrefsConnRetryDelay()) != 0) return false;
        unsigned length = 0;
        const char* text = nullptr;
        iLastError = FtpGetCLT;
        iButtons = kAnswerYes | kAnswerStop;
        const int answer = ForwardMsgAndWait(iCmdItems.get(), &length, &text);
        if (answer == kAnswerStop || answer == kAnswerStopAll) {
            iLastError = FtpDiscErr;
            return false;
        }
        if (length == 0 || !text) {
            SetReplyText(MLOC("RelayNoPartner"));
            return false;
        }
        std::uint64_t handle = 0;
        if (length == sizeof handle) std::memcpy(&handle, text, sizeof handle);
        partner = handle ? TakeOffered(handle) : nullptr;
        if (partner && (partner.get() == this || partner->iCommand.Get() != YNMR_CMD_RELAYLIST))
            partner.reset();
    }
    iLastError = FtpNoErr;
    if (!partner) {
        SetReplyText(MLOC("RelayNoPartner"));
        return false;
    }
    // The partner's state and signal are fresh before it learns that it is paired.
    partner->iRelaySignal.TryTake();
    partner->iRelayState.store(kRelayGo);
    {
        std::lock_guard lock(iPartnerLock);
        iPartner = partner;
    }
    {
        std::lock_guard lock(partner->iPartnerLock);
        partner->iPartner = std::static_pointer_cast<CFtpClient>(shared_from_this());
    }

    const int outcome = ReceiveCopyList(*partner);
    if (outcome == kRelayFailed) TellPartnerStop(*partner);
    Unpair(partner);
    iUploadBuffer.reset();
    if (outcome == kRelayFinished && iUploadFailures > 0 && iLastError == FtpNoErr) {
        iLastError = iLastItemError;
        iReply = iLastItemReply;
        return false;
    }
    return outcome == kRelayFinished || outcome == kRelayPartnerStopped;
}

int CFtpClient::ReceiveCopyList(CFtpClient& partner) {
    XString remembered;
    if (!GetCurrentDir(&remembered)) remembered = XString("");
    FileInfoClass* first = nullptr;
    int index = 0;
    iCmdItems->GetNext(first, index);
    if (!SetRelayTransferType(first)) return kRelayFailed;
    if (!(first->iAttributes & kFileLink)) {
        const long slash = first->iName.FindLastChar('/');
        if (slash > 0) {
            const XString folder = first->iName.Left(slash);
            if (!ChangeDir(&folder)) return kRelayFailed;
        }
    }
    CFileInfoList listing;
    if (!ListCurrentDirRetrying(&listing, 1, 1, 0, nullptr, false)) return kRelayFailed;

    // The sender counts the size first.
    if (const int turn = AwaitPartnerTurn(partner, YNMR_CMD_RELAYLIST); turn != kRelayContinue) return turn;
    iTotalBytes = partner.iTotalBytes;
    if (Ask(FtpSetSizeOpposite, iButtons, iCmdItems.get()) == kAnswerStop) {
        iLastError = FtpUserErr;
        return kRelayFailed;
    }
    iLastError = FtpNoErr;
    ResetProgressTimes();
    AnswerPartner(partner, kRelayGo);

    const int outcome = ReceiveAnnounced(partner, listing);
    const XString here = iCurrentPath;
    ForgetCachedListing(&here);
    if (!remembered.IsEmpty()) {
        const int error = iLastError;
        const FtpReply reply = iReply;
        ChangeDir(&remembered);
        iLastError = error;
        iReply = reply;
    }
    return outcome == kRelayWalkDone ? kRelayFinished : outcome;
}

int CFtpClient::ReceiveAnnounced(CFtpClient& partner, CFileInfoList& listing) {
    const WalkLevel level(*this);
    if (!level) return kRelayFailed;
    for (;;) {
        if (const int turn = AwaitPartnerTurn(partner, YNMR_CMD_RELAYLIST); turn != kRelayContinue)
            return turn;
        const int kind = partner.iRelayKind;
        if (kind == kRelayDone) {
            iRelayDone = true;
            AnswerPartner(partner, kRelayGo);
            return kRelayWalkDone;
        }
        if (kind == kRelayFolderEnd) return kRelayFolderDone;
        if (kind != kRelayFile && kind != kRelayFolder) {
            // Out of step: nothing more can be matched.
            iLastError = FtpInitErr;
            return kRelayFailed;
        }
        iRelayName = partner.iRelayName;
        iRelaySize = partner.iRelaySize;
        iRelayTime = partner.iRelayTime;
        iRelayIsFolder = partner.iRelayIsFolder;
        iRelayMoreFollow = partner.iRelayMoreFollow;

        // A name that would lead anywhere but into this folder is not used.
        XString remote;
        const bool plain = !iRelayName.isEmpty() && iRelayName != QStringLiteral(".") &&
                           iRelayName != QStringLiteral("..") && !iRelayName.contains(QLatin1Char('/'));
        if (!plain || !EncodeLocalName(iRelayName, &remote)) {
            RefuseUploadName(iRelayName);
            AnswerPartner(partner, kRelaySkip);
            if (!PassOverFailedItem(iRelayName, iRelayMoreFollow)) {
                TellPartnerStop(partner);
                return kRelayFailed;
            }
            continue;
        }
        bool createFirst = true;
        std::uint64_t restart = 0;
        const int go = CheckUploadConflict(&listing, &remote, iRelayIsFolder, &createFirst, iRelaySize,
                                           iRelayTime, &restart, iRelayMoreFollow, 4);
        if (go == -1) {
            iLastError = FtpAbortErr;
            TellPartnerStop(partner);
            return kRelayFailed;
        }
        if (go == 0) {
            AnswerPartner(partner, kRelaySkip);
            continue;
        }
        const int outcome = iRelayIsFolder ? ReceiveFolder(partner, remote, createFirst)
                                           : StoreRelayedWithQuestions(partner, remote);
        if (outcome != kRelayContinue) return outcome;
    }
}

int CFtpClient::ReceiveFolder(CFtpClient& partner, const XString& remote, bool createFirst) {
    const bool more = iRelayMoreFollow;
    QString errorText;
    if (!MakeAndEnterDir(&createFirst, remote, &errorText)) {
        if (IsStopping() || !iConnected.Get()) {
            TellPartnerStop(partner);
            return kRelayFailed;
        }
        ++iUploadFailures;
        NoteItemFailure();
        AnswerPartner(partner, kRelaySkip);
        if (!AskFolderCreateFailed(remote, errorText, more)) {
            TellPartnerStop(partner);
            return kRelayFailed;
        }
        return kRelayContinue;
    }
    CFileInfoList contents;
    if (!createFirst) {
        // The folder was there: what it holds is checked like the top level.
        ListCurrentDirRetrying(&contents, 1, 1, 0, nullptr, false);
        if (IsStopping() || !iConnected.Get()) {
            TellPartnerStop(partner);
            return kRelayFailed;
        }
        iLastError = FtpNoErr;
    }
    AnswerPartner(partner, kRelayGo);
    const int outcome = ReceiveAnnounced(partner, contents);
    if (outcome != kRelayFolderDone) return outcome;
    const bool up = ChangeDirUp();
    ForgetCurrentFolder();
    XString here;
    const bool known = up && GetCurrentDir(&here);
    if (!known) {
        TellPartnerStop(partner);
        return kRelayFailed;
    }
    AnswerPartner(partner, kRelayGo);
    return kRelayContinue;
}

int CFtpClient::StoreRelayedWithQuestions(CFtpClient& partner, const XString& remote) {
    const bool more = iRelayMoreFollow;
    const int stored = StoreRelayedFile(partner, remote);
    if (stored == kRelayContinue || stored == kRelaySourceSide) {
        iLastError = FtpNoErr;
        return kRelayContinue;
    }
    if (stored != kRelayItemFailed) return stored;

    // This side's own failure; the sender was told to pass over the item already.
    ++iUploadFailures;
    NoteItemFailure();
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();
    const int error = iLastError;
    if (error == FtpReplyErr) {
        if (!answers.HasIgnoredCode(iReply.iCode, &key)) {
            const QByteArray text(iReply.GetText());
            const FtpReply reply = iReply;
            const int answer = Ask(FtpReplyErr, kAnswerYes | kAnswerStop | kAnswerYesAll, text.constData());
            iReply = reply;
            answers.SetAnswer(FtpReplyErr, answer, &key);
            if (answer == kAnswerYesAll) answers.AddIgnoredCode(iReply.iCode, &key);
        }
    } else if (answers.GetAnswer(error, &key) != kAnswerYesAll) {
        const QByteArray name = iRelayName.toUtf8();
        const int answer =
            Ask(error, more ? kAnswerYes | kAnswerStop | kAnswerYesAll : kAnswerYes, name.constData());
        answers.SetAnswer(error, answer, &key);
    }
    if (answers.HasAnswerForAll(error, &key)) {
        iLastError = error;
        TellPartnerStop(partner);
        return kRelayFailed;
    }
    iLastError = FtpNoErr;
    return kRelayContinue;
}

int CFtpClient::StoreRelayedFile(CFtpClient& partner, const XString& remote) {
    const std::uint64_t size = iRelaySize;
    iFileBytesDone = 0;
    if (!RelayTypeFor(remote)) {
        AnswerPartner(partner, kRelaySkip);
        return IsConnectionLoss(iLastError) || IsStopping() ? kRelayFailed : kRelayItemFailed;
    }
    SendStatusText(kMsgStatusText, iRelayName);
    if (iIsFtp) CheckPretNeeded();
    if (!OpenDataConnection("STOR", remote.CStr(), iPretState == Capability::Yes, 0)) {
        DrainTransferReply();
        CloseDataConnection();
        AddBytesDone(static_cast<std::int64_t>(size));
        AnswerPartner(partner, kRelaySkip);
        if (IsStopping()) {
            TellPartnerStop(partner);
            return kRelayStopped;
        }
        return IsConnectionLoss(iLastError) ? kRelayFailed : kRelayItemFailed;
    }
    iLastError = FtpNoErr;
    AnswerPartner(partner, kRelayGo);

    // What is left of a file that did not come whole goes: it must never pass for the file.
    auto abandon = [&](bool readReplies) {
        const int error = iLastError;
        const FtpReply reply = iReply;
        if (readReplies) {
            iLastError = FtpNoErr;
            FinishDataTransfer(true, kAbortReplyWait, true);
            if (iConnected.Get() && iControlSocket >= 0) DeleteFile(remote);
        } else {
            CloseDataConnection();
        }
        iLastError = error;
        iReply = reply;
    };

    bool failed = false;
    int sendError = FtpNoErr;
    FtpReply sendReply;
    for (;;) {
        switch (WaitForPartner(partner, YNMR_CMD_RELAYLIST)) {
        case RelayWait::Taken:
            break;
        case RelayWait::Stopped: {
            TellPartnerStop(partner);
            const int stop = iLastError;
            // A thread stop still reads replies; the user's stop reads none.
            abandon(stop == FtpUserErr);
            iLastError = stop;
            return kRelayStopped;
        }
        case RelayWait::Gone:
            abandon(true);
            return kRelayFailed;
        }
        if (iRelayState.load() == kRelayStop) {
            abandon(true);
            iLastError = FtpAbortErr;
            return kRelayPartnerStopped;
        }
        const long length = partner.iRelayLength;
        if (length > 0) {
            if (failed) {
                AnswerPartner(partner, kRelaySkip);
                continue;
            }
            std::memcpy(iDataBuffer, partner.iDataBuffer, static_cast<size_t>(length));
            // The sender fetches the next block while this one goes out.
            partner.iRelaySignal.Give();
            if (SendData(static_cast<size_t>(length)) <= 0 || iLastError != FtpNoErr) {
                if (IsStopping()) {
                    TellPartnerStop(partner);
                    const int stop = iLastError;
                    abandon(stop == FtpUserErr);
                    iLastError = stop;
                    return kRelayStopped;
                }
                failed = true;
                sendError = iLastError;
                sendReply = iReply;
                // Read at the sender's next turn: the rest of the file is not wanted.
                partner.iRelayState.store(kRelaySkip);
                continue;
            }
            SendProgress(length, static_cast<std::int64_t>(size), true);
            continue;
        }
        if (length == kRelayComplete && !failed) {
            const bool finished = FinishDataTransfer(false, 0, false);
            // Stored only when this server, too, called it a success.
            if (finished && iLastError == FtpNoErr && iReply.iClass == 2) {
                iLastProgress = 0;
                iLastItemProgress = 0;
                SendProgress(0, static_cast<std::int64_t>(size), true);
                AnswerPartner(partner, kRelayGo);
                return kRelayContinue;
            }
            if (iLastError == FtpNoErr) iLastError = FtpReplyErr;
            const int error = iLastError;
            const FtpReply reply = iReply;
            if (iConnected.Get() && iControlSocket >= 0) DeleteFile(remote);
            iLastError = error;
            iReply = reply;
            AnswerPartner(partner, kRelaySkip);
            return IsConnectionLoss(error) ? kRelayFailed : kRelayItemFailed;
        }
        // The file ends short: the sender's side failed, or this side's did.
        if (failed) {
            iLastError = sendError;
            iReply = sendReply;
            if (sendError == FtpSendDataErr) {
                // The server's own word on why, when it gave one (a full quota).
                iLastError = FtpNoErr;
                FinishDataTransfer(false, 5, false);
                if (iLastError == FtpNoErr) {
                    iLastError = sendError;
                    iReply = sendReply;
                }
                const int error = iLastError;
                const FtpReply reply = iReply;
                if (iConnected.Get() && iControlSocket >= 0) DeleteFile(remote);
                iLastError = error;
                iReply = reply;
            } else {
                abandon(true);
            }
            AnswerPartner(partner, kRelaySkip);
            return IsConnectionLoss(iLastError) ? kRelayFailed : kRelayItemFailed;
        }
        abandon(true);
        AnswerPartner(partner, kRelaySkip);
        iLastError = FtpNoErr;
        return kRelaySourceSide;
    }
}

// ===== The sending side (37) =============================================================================

bool CFtpClient::StartSendingCopy() {
    iUploadFailures = 0;
    // Paired by the receiving client, which the window answers half a second after starting
    // this one.
    std::shared_ptr<CFtpClient> partner;
    const double deadline = EngineClock::Monotonic() + kPairingSeconds;
    for (;;) {
        partner = CopyPartner();
        if (partner) break;
        if (IsAborted()) {
            iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
            return false;
        }
        if (EngineClock::Monotonic() > deadline) {
            SetReplyText(MLOC("RelayNoPartner"));
            return false;
        }
        SleepMicroseconds(kPairingPollMicroseconds);
    }
    const int outcome = SendCopy(*partner);
    if (outcome == kRelayFailed) TellPartnerStop(*partner);
    Unpair(partner);
    if (outcome == kRelayFinished && iUploadFailures > 0 && iLastError == FtpNoErr) {
        iLastError = iLastItemError;
        iReply = iLastItemReply;
        return false;
    }
    return outcome == kRelayFinished || outcome == kRelayPartnerStopped;
}

int CFtpClient::AnnounceAndWait(CFtpClient& partner, int kind) {
    iRelayKind = kind;
    iRelayDone = kind == kRelayDone;
    partner.iRelaySignal.Give();
    const int turn = AwaitPartnerTurn(partner, YNMR_CMD_RELAY);
    if (turn != kRelayContinue) return turn;
    if (iRelayState.load() == kRelaySkip) {
        iRelayState.store(kRelayGo);
        return kRelaySkipped;
    }
    return kRelayContinue;
}

int CFtpClient::SendCopy(CFtpClient& partner) {
    if (!iCmdItems || iCmdItems->GetCount() == 0) {
        iLastError = FtpInitErr;
        return kRelayFailed;
    }
    FileInfoClass* first = nullptr;
    int index = 0;
    iCmdItems->GetNext(first, index);
    if (!SetRelayTransferType(first)) return kRelayFailed;

    // The sizes: files asked of the server, folders counted through their trees.
    XString start;
    if (!GetCurrentDir(&start)) start = XString("");
    CFileInfoList sized(*iCmdItems);
    FileInfoClass* entry = nullptr;
    for (int at = 0; sized.GetNext(entry, at);) {
        if (!entry) continue;
        std::uint64_t size = 0;
        if (!(entry->iAttributes & kFileFolder) && !(entry->iAttributes & kFileLink)) {
            if (!QueryFileSize(entry->iName, &size)) size = 0;
            if (iLastError == FtpReplyErr) iLastError = FtpNoErr;
        }
        entry->iSize = size;
    }
    {
        TraceLevelGuard trace(iTraceLevel);
        if (trace.Saved() != 3) trace.Quiet();
        bool complete = true;
        iTotalBytes = static_cast<double>(
            CalculateSize(&sized, 0, &complete, start.IsEmpty() ? nullptr : &start, nullptr));
    }
    if (IsConnectionLoss(iLastError)) return kRelayFailed;
    if (!start.IsEmpty()) ChangeDir(&start);
    iLastError = FtpNoErr;
    if (IsAborted()) {
        iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
        TellPartnerStop(partner);
        return kRelayStopped;
    }

    int outcome = AnnounceAndWait(partner, kRelaySize);
    if (outcome != kRelayContinue) return outcome == kRelaySkipped ? kRelayFailed : outcome;
    if (Ask(FtpSetSize, iButtons, iCmdItems.get()) == kAnswerStop) {
        iLastError = FtpUserErr;
        return kRelayFailed;
    }
    iLastError = FtpNoErr;
    ResetProgressTimes();

    outcome = SendCopyList(partner, sized, true, start);
    if (outcome != kRelayContinue) return outcome;
    outcome = AnnounceAndWait(partner, kRelayDone);
    if (outcome != kRelayContinue) return outcome;

    // Moved rather than copied: only what arrived whole goes from this server.
    bool removeAfter = false;
    CFileInfoList copied;
    int at = 0;
    FileInfoClass* item = nullptr;
    FileInfoClass* done = nullptr;
    for (int doneAt = 0; iCmdItems->GetNext(item, at) && sized.GetNext(done, doneAt);) {
        if (item) item->iAttributes |= done->iAttributes & kFileVolumeOrTop;
        if (item && (item->iAttributes & 0x2)) {
            removeAfter = true;
            if (item->iAttributes & kFileVolumeOrTop) copied.AddCopy(*item);
        }
    }
    if (removeAfter && copied.GetCount() > 0 && FindStopForAll() == 0) {
        SendStatusText(kMsgStatusText, Localization::Text(QStringLiteral(MLOC("StatRMV"))));
        std::unique_ptr<CFileInfoList> transferred = std::move(iCmdItems);
        iCmdItems = std::make_unique<CFileInfoList>(copied);
        const bool deleted = DeleteItems();
        const int error = iLastError;
        const FtpReply reply = iReply;
        iCmdItems = std::move(transferred);
        iLastError = error;
        iReply = reply;
        ForgetCachedListing(&start);
        if (!deleted) return kRelayFailedQuietly;
    }
    return kRelayFinished;
}

int CFtpClient::SendCopyList(CFtpClient& partner, CFileInfoList& list, bool topLevel,
                             const XString& startFolder) {
    const WalkLevel level(*this);
    if (!level) return kRelayFailed;
    const XString key = AnswersKey();
    CUserAnswers& answers = CUserAnswers::Global();
    FileInfoClass* item = nullptr;
    for (int index = 0; list.GetNext(item, index);) {
        if (IsAborted()) {
            iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
            TellPartnerStop(partner);
            return kRelayStopped;
        }
        if (!item || item->iName.IsEqual("..") || item->iName.IsEqual(".")) continue;
        const bool isLink = (item->iAttributes & kFileLink) != 0;
        if (isLink && !topLevel) continue;
        const bool more = topLevel ? list.HasItemAt(index) : true;
        bool isFolder = (item->iAttributes & (kFileFolder | kFileBucket)) != 0;
        XString name = item->iName;
        if (isLink) {
            int kind = 0;
            XString namePart;
            ResolveLink(item->iName, startFolder, &kind, &namePart, nullptr);
            if (!namePart.IsEmpty()) name = namePart;
            isFolder = kind == 1;
            iLastError = FtpNoErr;
        }
        XString shownName = name;
        const QString shown = item->iDisplayName.IsNull() || item->iDisplayName.IsEmpty()
                                  ? DecodeRemoteName(shownName.LastPathComponent().CStr())
                                  : item->iDisplayName.Value();
        iRelayName = shown;
        iRelayTime = item->iTime;
        iRelayMoreFollow = more;
        iRelayIsFolder = isFolder;

        if (isFolder) {
            const int failuresBefore = iUploadFailures;
            auto folderFailed = [&]() {
                // The folder could not be entered or listed: asked about as 35.
                if (IsConnectionLoss(iLastError) || IsStopping()) return false;
                ++iUploadFailures;
                iLastError = FtpCdListErr;
                NoteItemFailure();
                if (answers.GetAnswer(FtpCdListErr, &key) == kAnswerYesAll) return true;
                const QByteArray text = shown.toUtf8();
                const int answer =
                    Ask(FtpCdListErr, kAnswerYes | kAnswerStop | kAnswerYesAll, text.constData());
                answers.SetAnswer(FtpCdListErr, answer, &key);
                return !answers.HasAnswerForAll(FtpCdListErr, &key);
            };
            auto back = [&]() {
                const int error = iLastError;
                const FtpReply reply = iReply;
                if (startFolder.IsEmpty() || !ChangeDir(&startFolder)) ChangeDirUp();
                iLastError = error;
                iReply = reply;
            };
            if (!ChangeDir(&name)) {
                if (!folderFailed()) return kRelayFailed;
                iLastError = FtpNoErr;
                continue;
            }
            if (isLink) ForgetCurrentFolder();
            CFileInfoList contents;
            XString here;
            if (!ListCurrentDirRetrying(&contents, -1, 1, PrefsFollowLinks() ? 1 : 0, nullptr, true) ||
                !GetCurrentDir(&here)) {
                back();
                if (!folderFailed()) return kRelayFailed;
                iLastError = FtpNoErr;
                continue;
            }
            DropUnplainNames(contents);
            iRelaySize = 0;
            int outcome = AnnounceAndWait(partner, kRelayFolder);
            if (outcome == kRelaySkipped) {
                back();
                continue;
            }
            if (outcome != kRelayContinue) return outcome;
            outcome = SendCopyList(partner, contents, false, here);
            if (outcome != kRelayContinue) return outcome;
            outcome = AnnounceAndWait(partner, kRelayFolderEnd);
            if (outcome != kRelayContinue && outcome != kRelaySkipped) return outcome;
            back();
            if (topLevel && iUploadFailures == failuresBefore) item->iAttributes |= kFileVolumeOrTop;
            continue;
        }

        iRelaySize = item->iSize;
        int outcome = AnnounceAndWait(partner, kRelayFile);
        if (outcome == kRelaySkipped) {
            AddBytesDone(static_cast<std::int64_t>(item->iSize));
            continue;
        }
        if (outcome != kRelayContinue) return outcome;
        outcome = RetrieveRelayedFile(partner, name, item->iSize);
        if (outcome == kRelayContinue) {
            if (topLevel) item->iAttributes |= kFileVolumeOrTop;
            continue;
        }
        if (outcome == kRelaySkipped) continue;
        if (outcome != kRelayItemFailed) return outcome;

        // This side could not fetch the file.
        ++iUploadFailures;
        NoteItemFailure();
        const int error = iLastError;
        if (error == FtpFileExistErr || error == FtpFileIncompl) {
            TellPartnerStop(partner);
            return kRelayFailed;
        }
        if (error == FtpReplyErr) {
            if (!answers.HasIgnoredCode(iReply.iCode, &key)) {
                const QByteArray text(iReply.GetText());
                const FtpReply reply = iReply;
                const int answer =
                    Ask(FtpReplyErr, kAnswerYes | kAnswerStop | kAnswerYesAll, text.constData());
                iReply = reply;
                answers.SetAnswer(FtpReplyErr, answer, &key);
                if (answer == kAnswerYesAll) answers.AddIgnoredCode(iReply.iCode, &key);
            }
        } else if (answers.GetAnswer(error, &key) != kAnswerYesAll) {
            const QByteArray text = shown.toUtf8();
            const int answer =
                Ask(error, more ? kAnswerYes | kAnswerStop | kAnswerYesAll : kAnswerYes, text.constData());
            answers.SetAnswer(error, answer, &key);
        }
        if (answers.HasAnswerForAll(error, &key) || error == FtpDiskFullErr) {
            iLastError = error;
            TellPartnerStop(partner);
            return kRelayFailed;
        }
        iLastError = FtpNoErr;
    }
    return kRelayContinue;
}

void CFtpClient::AbortRelayedRetrieve() {
    const int error = iLastError;
    const FtpReply reply = iReply;
    CloseDataConnection();
    // The user's stop reads nothing more; the connection ends with it.
    if (iAbort.Get() || iControlSocket < 0 || iRepliesOwed == 0) {
        iLastError = error;
        iReply = reply;
        return;
    }
    // Servers answer an early end of a RETR differently: vsftpd answers the closed data
    // connection (426) and then the ABOR (225); pure-ftpd answers the ABOR alone (226) and never
    // the transfer, and takes no ABOR behind a Telnet interrupt once its data are sent. So the
    // ABOR goes plain, after the data connection is gone; after a success reply one more is
    // waited for briefly, and when none comes, what was owed will not come either.
    iLastError = FtpNoErr;
    if (SendAbort(false) > 0) {
        // Short, bounded reads: they go on through the stop that brought them.
        const ReadThroughStop throughStop(*this);
        for (int reads = 0; reads < 4 && iRepliesOwed > 0; ++reads) {
            const bool success = iReply.iClass == 2 && reads > 0;
            if (ReadReply(success ? 1 : kAbortAnswerWait) <= 0) {
                if (success && iConnected.Get() && iControlSocket >= 0) iRepliesOwed = 0;
                break;
            }
        }
    }
    iLastError = error;
    iReply = reply;
}

int CFtpClient::RetrieveRelayedFile(CFtpClient& partner, const XString& name, std::uint64_t size) {
    SendStatusText(kMsgStatusText, iRelayName);
    iFileBytesDone = 0;
    // Tells the receiver how the file ended and reads its answer: whether it stored the file.
    auto endFile = [&](long how) -> int {
        iRelayLength = how;
        const int answer = AnnounceAndWait(partner, kRelayBlock);
        if (answer == kRelayContinue) return how == kRelayComplete ? kRelayContinue : kRelayItemFailed;
        if (answer == kRelaySkipped)
            return how == kRelayComplete || how == kRelayCancelled ? kRelaySkipped : kRelayItemFailed;
        return answer;
    };
    auto stopped = [&]() -> int {
        TellPartnerStop(partner);
        const int stop = iLastError;
        AbortRelayedRetrieve();
        iLastError = stop;
        return kRelayStopped;
    };

    if (!RelayTypeFor(name)) {
        if (IsStopping()) return stopped();
        const int error = iLastError;
        const FtpReply reply = iReply;
        const int outcome = endFile(kRelaySourceFailed);
        if (outcome != kRelayItemFailed) return outcome;
        iLastError = error;
        iReply = reply;
        return kRelayItemFailed;
    }
    if (iIsFtp) CheckPretNeeded();
    if (!OpenDataConnection("RETR", name.CStr(), iPretState == Capability::Yes, 0)) {
        DrainTransferReply();
        CloseDataConnection();
        if (IsStopping()) return stopped();
        const int error = iLastError;
        const FtpReply reply = iReply;
        AddBytesDone(static_cast<std::int64_t>(size));
        const int outcome = endFile(kRelaySourceFailed);
        if (outcome != kRelayItemFailed) return outcome;
        iLastError = error;
        iReply = reply;
        return kRelayItemFailed;
    }
    iLastError = FtpNoErr;
    std::uint64_t received = 0;
    for (;;) {
        const long got = ReceiveData(0);
        if (IsStopping() || IsAborted()) {
            if (!IsStopping()) iLastError = StopRequested() ? FtpUserErr : FtpDiscErr;
            return stopped();
        }
        if (got > 0) {
            received += static_cast<std::uint64_t>(got);
            iRelayLength = got;
            SendProgress(got, static_cast<std::int64_t>(size), true);
            const int answer = AnnounceAndWait(partner, kRelayBlock);
            if (answer == kRelayContinue) continue;
            if (answer == kRelaySkipped) {
                // The receiving side could not store it: the rest is not fetched.
                AbortRelayedRetrieve();
                iLastError = FtpNoErr;
                const int outcome = endFile(kRelayCancelled);
                return outcome == kRelayItemFailed ? kRelaySkipped : outcome;
            }
            // Stopped, by either side, or the partner went: its word stands.
            const int error = iLastError;
            const FtpReply reply = iReply;
            AbortRelayedRetrieve();
            iLastError = error;
            iReply = reply;
            return answer;
        }
        if (got == 0) {
            const bool finished = FinishDataTransfer(false, 0, false);
            bool whole = finished && iLastError == FtpNoErr && iReply.iClass == 2;
            // The server called it complete, but bytes are missing.
            if (whole && iTransferMode == 'I' && size > 0 && received < size) {
                iLastError = FtpFileIncompl;
                whole = false;
            }
            if (!whole && iLastError == FtpNoErr) iLastError = FtpReplyErr;
            const int error = iLastError;
            const FtpReply reply = iReply;
            if (!whole) {
                const int outcome = endFile(kRelaySourceFailed);
                if (outcome != kRelayItemFailed) return outcome;
                iLastError = error;
                iReply = reply;
                return kRelayItemFailed;
            }
            return endFile(kRelayComplete);
        }
        // The data connection failed.
        const int error = iLastError;
        AbortRelayedRetrieve();
        const FtpReply reply = iReply;
        const int outcome = endFile(kRelaySourceFailed);
        if (outcome != kRelayItemFailed) return outcome;
        iLastError = error;
        iReply = reply;
        return IsConnectionLoss(error) ? kRelayFailed : kRelayItemFailed;
    }
}
