#include "engine/ftp/CFtpClient.h"

#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/EngineClock.h"
#include "engine/core/EngineGlobals.h"
#include "engine/core/EngineHelpers.h"
#include "engine/core/PrefsAccessors.h"
#include "engine/records/CUserAnswers.h"
#include "engine/records/HistoryLog.h"
#include "engine/text/TextEncoding.h"
#include "platform/Localization.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::int64_t kPutEditPauseMicroseconds = 500;
constexpr size_t kEncodedNameSize = 4096;

// The client whose command runs on this thread.
thread_local const CFtpClient* tWorkerClient = nullptr;

QDateTime EngineNow() {
    return QDateTime::fromMSecsSinceEpoch(std::llround(EngineClock::WallTime() * 1000.0), Qt::UTC);
}

bool IsWordBoundary(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isspace(u) || std::ispunct(u);
}

// The word stands on its own: at the start or after a blank or punctuation, and followed by
// the end, a blank or punctuation.
bool HasWord(std::string_view text, std::string_view word) {
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool before = at == 0 || IsWordBoundary(text[at - 1]);
        const size_t end = at + word.size();
        const bool after = end == text.size() || IsWordBoundary(text[end]);
        if (before && after) return true;
    }
    return false;
}

bool TakesItems(int code) {
    switch (code) {
    case YNMR_CMD_GET:
    case YNMR_CMD_PUT:
    case YNMR_CMD_DELETE:
    case YNMR_CMD_RENAME:
    case YNMR_CMD_MOVE:
    case YNMR_CMD_GETEDIT:
    case YNMR_CMD_PUTEDIT:
    case YNMR_CMD_SYNGET:
    case YNMR_CMD_SYNPUT:
    case YNMR_CMD_RELAY:
    case YNMR_CMD_RELAYLIST:
    case YNMR_CMD_SIZES:
    case YNMR_CMD_PERMMASK:
    case YNMR_CMD_QGET:
    case YNMR_CMD_QPUT:
    case YNMR_CMD_QDELETE:
    case YNMR_CMD_INFO:
    case YNMR_CMD_LINKS:
        return true;
    default:
        return false;
    }
}

// Transfers refuse to start without their list; the first eight also hand the copy back.
bool NeedsItems(int code) {
    switch (code) {
    case YNMR_CMD_GET:
    case YNMR_CMD_PUT:
    case YNMR_CMD_GETEDIT:
    case YNMR_CMD_PUTEDIT:
    case YNMR_CMD_SYNGET:
    case YNMR_CMD_SYNPUT:
    case YNMR_CMD_RELAY:
    case YNMR_CMD_RELAYLIST:
    case YNMR_CMD_QPUT:
        return true;
    default:
        return false;
    }
}

bool HandsItemsBack(int code) {
    return NeedsItems(code) && code != YNMR_CMD_QPUT;
}

// How many strings a command takes (items and "nothing" take none).
int StringCount(int code) {
    switch (code) {
    case YNMR_CMD_CONNECT:
    case YNMR_CMD_RECONNECT:
    case YNMR_CMD_TEST:
    case YNMR_CMD_QGETDIR:
        return 2;
    case YNMR_CMD_LOGIN:
    case YNMR_CMD_FIND:
    case YNMR_CMD_CHOWN:
    case YNMR_CMD_QPUTDIR:
        return 3;
    case YNMR_CMD_CHMOD:
        return 4;
    case YNMR_CMD_LIST:
    case YNMR_CMD_LISTDIR:
    case YNMR_CMD_RELIST:
    case YNMR_CMD_CWD:
    case YNMR_CMD_MKD:
    case YNMR_CMD_FOLDERSIZE:
    case YNMR_CMD_SETDEFPERM:
    case YNMR_CMD_ENTER:
    case YNMR_CMD_CWDPWD:
    case YNMR_CMD_SIZE:
    case YNMR_CMD_RAW:
    case YNMR_CMD_RAW2:
    case YNMR_CMD_QDELDIR:
        return 1;
    default:
        return 0;
    }
}

} // namespace

CFtpClient::CFtpClient() {
    iCommand.Set(YNMR_CMD_NONE);
    iLoggedIn.Set(false);
    ClearParams();
    iResult = XString("");
    iCurrentPath = XString("");
}

CFtpClient::~CFtpClient() = default;

// ===== Owner side ===============================================================================

bool CFtpClient::BeginAsyncCommand(ECommands code, const CommandParameter& parameter,
                                   CFileInfoList** outList) {
    {
        // A worker that ends the connection (an owner's disconnect) is not waited for either:
        // the command runs on it once the connection is closed, as the first of a new session.
        std::lock_guard lock(iWorkerLock);
        if (iWorkerActive && (iDisconnectPending || iClosing) && !iQueuedCommand) {
            if (NeedsItems(code) && !parameter.ItemList()) return false;
            QueueCommand(code, parameter, outList, true);
            return true;
        }
    }
    // A busy client refuses at once: the main thread never waits on a worker. Owners start a
    // command only on a client they hold idle (a pane's own command ended, the pool hands out
    // idle clients), so nobody relied on waiting here.
    const ECommands running = iCommand.Get();
    if (running != YNMR_CMD_NONE && running != YNMR_CMD_NOOP) return false;

    std::unique_lock lock(iWorkerLock);
    // What a stop dropped before the last command is no longer handed out.
    iDroppedCommand.reset();
    if (iWorkerActive) {
        // A keep-alive may wait a minute for a silent server; the main thread does not wait with
        // it. The command follows the keep-alive on the same worker instead, unless one already
        // does or the connection is being ended.
        if (iCommand.Get() != YNMR_CMD_NOOP || iQueuedCommand || iDisconnectPending) return false;
        if (NeedsItems(code) && !parameter.ItemList()) return false;
        QueueCommand(code, parameter, outList, false);
        return true;
    }

    // A command stored without a worker keeps its parameters (SetCommandParams refuses then).
    if (code != YNMR_CMD_REPEAT && iCommand.Get() == YNMR_CMD_NONE) ClearParams();
    if (!StoreCommandParams(code, parameter, nullptr, outList)) return false;

    iLastError = FtpNoErr;
    iWorkerActive = true;
    if (Start()) return true;
    iWorkerActive = false;
    iDisconnectPending = false;
    // Without a worker nobody would ever clear it, and the client would read as busy for good.
    iCommand.Set(YNMR_CMD_NONE);
    return false;
}

void CFtpClient::QueueCommand(ECommands code, const CommandParameter& parameter, CFileInfoList** outList,
                              bool afterClose) {
    auto queued = std::make_unique<QueuedCommand>();
    queued->code = code;
    queued->parameter = parameter;
    queued->afterClose = afterClose;
    if (TakesItems(code) && parameter.ItemList()) {
        queued->items = std::make_unique<CFileInfoList>(*parameter.ItemList());
        if (outList && HandsItemsBack(code)) *outList = queued->items.get();
    }
    iQueuedCommand = std::move(queued);
}

bool CFtpClient::SetCommandParams(ECommands code, const CommandParameter& parameter,
                                  CFileInfoList** outList) {
    std::lock_guard lock(iWorkerLock);
    if (iWorkerActive && code != YNMR_CMD_NONE && code != YNMR_CMD_NONE1 && code != YNMR_CMD_NONE2) {
        // The worker owns the parameters while it runs.
        KeepRefusedCommand(code, parameter);
        return false;
    }
    return StoreCommandParams(code, parameter, nullptr, outList);
}

bool CFtpClient::StoreCommandParams(ECommands code, const CommandParameter& parameter,
                                    std::unique_ptr<CFileInfoList> items, CFileInfoList** outList) {
    if (code == YNMR_CMD_NONE || code == YNMR_CMD_NONE1 || code == YNMR_CMD_NONE2) return true;

    if (iCommand.Get() != YNMR_CMD_NONE) {
        KeepRefusedCommand(code, parameter);
        return false;
    }

    if (!StoreParams(code, parameter, std::move(items), outList)) return false;
    iResult = XString("");
    const int run = code == YNMR_CMD_REPEAT ? iRepeatCode.load() : static_cast<int>(code);
    iCommand.Set(static_cast<ECommands>(run));
    {
        std::lock_guard lock(iRepeatLock);
        if (!iHasRepeat && code != YNMR_CMD_REPEAT) iRepeatCode.store(code);
    }
    iButtons = kDefaultButtons;
    return true;
}

void CFtpClient::KeepRefusedCommand(ECommands code, const CommandParameter& parameter) {
    // The stored command's worker has not finished with its parameters: nothing of this one
    // may overwrite them. It is kept as the repeatable command instead, unless one is held.
    std::lock_guard lock(iRepeatLock);
    if (code == YNMR_CMD_REPEAT || iHasRepeat) return;
    iRepeatCode.store(code);
    const int strings = StringCount(code);
    XString arg3 = strings >= 3 ? parameter.String(2) : XString("");
    if (code == YNMR_CMD_CHMOD) arg3.Append(parameter.String(3).CStr());
    SaveRepeatParams(strings >= 1 ? parameter.String(0) : XString(""),
                     strings >= 2 ? parameter.String(1) : XString(""), arg3,
                     TakesItems(code) ? parameter.ItemList() : nullptr);
}

bool CFtpClient::StoreParams(int code, const CommandParameter& parameter,
                             std::unique_ptr<CFileInfoList> items, CFileInfoList** outList) {
    if (code == YNMR_CMD_REPEAT) {
        RestoreRepeatParams();
        return true;
    }
    if (NeedsItems(code) && !parameter.ItemList() && !items) return false;
    iRepeatMark = false;

    const int strings = StringCount(code);
    if (strings >= 1) iCmdPath = parameter.String(0);
    if (strings >= 2) iCmdArg2 = parameter.String(1);
    if (strings >= 3) iCmdArg3 = parameter.String(2);
    if (code == YNMR_CMD_CHMOD) iCmdArg3.Append(parameter.String(3).CStr());
    if (code == YNMR_CMD_GETDEFPERM) iCmdPath = XString("");
    if (code == YNMR_CMD_CONNECT || code == YNMR_CMD_RECONNECT) iAttempt = 0;

    if (items) {
        iCmdItems = std::move(items);
    } else if (TakesItems(code) && parameter.ItemList()) {
        iCmdItems = std::make_unique<CFileInfoList>(*parameter.ItemList());
        if (outList && HandsItemsBack(code)) *outList = iCmdItems.get();
    }
    return true;
}

void CFtpClient::ClearParams() {
    iCmdPath = XString("");
    iCmdArg2 = XString("");
    iCmdArg3 = XString("");
    iCmdItems.reset();
}

void CFtpClient::SaveRepeatParams(const XString& path, const XString& arg2, const XString& arg3,
                                  const CFileInfoList* items) {
    iRepeatParams.path = path;
    iRepeatParams.arg2 = arg2;
    iRepeatParams.arg3 = arg3;
    iRepeatParams.items = items ? std::make_unique<CFileInfoList>(*items) : nullptr;
    iHasRepeat = true;
}

void CFtpClient::RestoreRepeatParams() {
    std::lock_guard lock(iRepeatLock);
    iCmdPath = iRepeatParams.path.IsNull() ? XString("") : iRepeatParams.path;
    iCmdArg2 = iRepeatParams.arg2.IsNull() ? XString("") : iRepeatParams.arg2;
    iCmdArg3 = iRepeatParams.arg3.IsNull() ? XString("") : iRepeatParams.arg3;
    iCmdItems = iRepeatParams.items ? std::make_unique<CFileInfoList>(*iRepeatParams.items) : nullptr;
    iRepeatParams = SavedParams{};
    iHasRepeat = false;
    iRepeatMark = true;
}

void CFtpClient::StoreCommand() {
    // On the owner's thread the running command's parameters belong to its worker; a command
    // refused meanwhile was kept by SetCommandParams already.
    if (!OnWorker()) {
        std::lock_guard lock(iWorkerLock);
        if (iWorkerActive) return;
    }
    std::lock_guard lock(iRepeatLock);
    SaveRepeatParams(iCmdPath, iCmdArg2, iCmdArg3, iCmdItems.get());
}

bool CFtpClient::HoldCommand(ECommands code, const CommandParameter& parameter) {
    if (WorkerActive()) return false;
    {
        std::lock_guard lock(iRepeatLock);
        iHasRepeat = false;
    }
    if (!SetCommandParams(code, parameter)) return false;
    // Stored, not started: the client is idle again.
    iCommand.Set(YNMR_CMD_NONE);
    StoreCommand();
    return true;
}

bool CFtpClient::IsBusyGreeting(const FtpReply& reply) {
    return reply.iCode == 421 &&
           QString::fromUtf8(reply.GetText()).contains(QLatin1String("too many"), Qt::CaseInsensitive);
}

void CFtpClient::StopCommand() {
    RequestStop();
    {
        std::lock_guard lock(iWorkerLock);
        DropQueuedCommand();
    }
    std::lock_guard lock(iRepeatLock);
    iHasRepeat = false;
}

void CFtpClient::DropQueuedCommand() {
    // Its item list stays until the next command, in case the owner holds the copy it was given.
    if (iQueuedCommand) iDroppedCommand = std::move(iQueuedCommand);
}

void CFtpClient::DropQueuedCommandBeforeClose() {
    // A command given after the disconnect belongs to the next session and survives the close.
    if (iQueuedCommand && !iQueuedCommand->afterClose) DropQueuedCommand();
}

bool CFtpClient::IsIdle() {
    return iCommand.Get() == YNMR_CMD_NONE;
}

bool CFtpClient::WorkerActive() {
    std::lock_guard lock(iWorkerLock);
    return iWorkerActive;
}

void CFtpClient::SetServerInfo(const CServerInfo* site) {
    if (!site) return;
    iSite = std::make_unique<CServerInfo>(*site);
    iListLa = site->iListLa;
    if (!WorkerActive()) NoteCacheSite();
}

void CFtpClient::CopySessionState(CFtpClient& other) {
    iConnected.Set(other.iConnected.Get());
    iHost = other.iHost;
    iPortText = other.iPortText;
    iUser = other.iUser;
    iPassword = other.iPassword;
    iTlsOn = other.iTlsOn;
    iImplicitTls = other.iImplicitTls;
    iTlsWanted = other.iTlsWanted;
    iImplicitTlsWanted = other.iImplicitTlsWanted;
    iClearData = other.iClearData;
    iCurrentPath = other.iCurrentPath;
    iCurrentPathKnown = other.iCurrentPathKnown;
    iHomePath = other.iHomePath;
    iPathType = other.iPathType;
    iSystemType = other.iSystemType;
    iUnixServer = other.iUnixServer;
    iSiteToUnicode = other.iSiteToUnicode;
    iUnicodeToSite = other.iUnicodeToSite;
    iPercentDecode = other.iPercentDecode;
    NoteCacheSite();
}

bool CFtpClient::IsTopFolder(const QString& path) const {
    if (iPathType == kPathDos) return path.size() == 3 && path.contains(QStringLiteral(":\\"));
    return path == QStringLiteral("/");
}

bool CFtpClient::IsTopFolderText(const char* path) const {
    if (!path) return false;
    if (std::strcmp(path, "/") == 0) return true;
    if (iPathType != kPathGuess && iPathType != kPathDos) return false;
    return std::strlen(path) == 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           path[2] == '\\';
}

bool CFtpClient::ServesProtocol(int protocol) {
    int type;
    switch (protocol) {
    case 0:
    case 2:
        type = kClientFtp;
        break;
    case 1:
        type = kClientSftp;
        break;
    case 4:
    case 10:
        type = kClientWebDav;
        break;
    case 11:
        type = kClientS3;
        break;
    case 12:
        type = kClientYouTube;
        break;
    case 13:
        type = kClientGDrive;
        break;
    case 14:
        type = kClientDropbox;
        break;
    default:
        return true;
    }
    return GetClientType() == type;
}

int CFtpClient::FindStopForAll() {
    const XString key = AnswersKey();
    for (int code = 0; code < CUserAnswers::kQuestionCodes; ++code)
        if (CUserAnswers::Global().HasAnswerForAll(code, &key)) return code;
    return 0;
}

// ===== Shared helpers ============================================================================

void CFtpClient::BuildPatternList(PatternList& list, const char* text) {
    list.clear();
    if (!text) return;
    const std::string_view all(text);
    size_t at = 0;
    while (at < all.size()) {
        const size_t start = all.find_first_not_of(" \t,;", at);
        if (start == std::string_view::npos) break;
        size_t end = all.find_first_of(" \t,;", start);
        if (end == std::string_view::npos) end = all.size();
        const std::string word(all.substr(start, end - start));
        auto pattern = std::make_unique<FindContext>();
        pattern->SetPattern(word.c_str(), false);
        list.push_back(std::move(pattern));
        at = end;
    }
}

bool CFtpClient::HasTextExtension(const PatternList& list, const QString& name) const {
    char encoded[kEncodedNameSize];
    if (!EncodeCFStringToText(name, encoded, sizeof encoded, iUnicodeToSite.get())) return false;
    return HasTextExtensionText(list, encoded);
}

bool CFtpClient::HasTextExtensionText(const PatternList& list, const char* name) {
    if (!name) return false;
    for (const auto& pattern : list)
        if (pattern && pattern->MatchesExtension(name)) return true;
    return false;
}

void CFtpClient::AddBytesDone(std::int64_t count) {
    if (count <= 0) return;
    iBytesDone += static_cast<double>(count);
    iFileBytesDone += static_cast<double>(count);
    // They stay out of the rates, so the rate holds and the time left follows the bytes that
    // still come (moving the time bases back by count / rate guessed wrong whenever the last rate
    // was another connection's or none).
    iUnmovedBytes += static_cast<double>(count);
}

QString CFtpClient::DecodeRemoteName(const char* text) const {
    CString name;
    DecodeTextToCString(text, name, iSiteToUnicode.get(), iPercentDecode);
    return name.Value();
}

void CFtpClient::LogItemCount(unsigned long count, bool done) {
    LogFormat(kStyleReply, done ? "DONE. %lu %s.\r" : "%lu %s.\r", count, count == 1 ? "item" : "items");
}

bool CFtpClient::NotAvailable(const char* operation) {
    LogFormat(kStyleWarning, "%s is not available\r", operation);
    iLastError = FtpUnknownErr;
    return false;
}

int CFtpClient::Ask(int code, int buttons, const void* data, XString* reply) {
    iLastError = code;
    iButtons = buttons;
    unsigned length = 0;
    const char* text = nullptr;
    const int answer = ForwardMsgAndWait(data, &length, &text);
    if (reply) *reply = text ? XString::FromBytes(text, length) : XString("");
    return answer;
}

void CFtpClient::SetReplyText(const char* key) {
    CString text;
    text.SetLocalized(QString::fromUtf8(key));
    iReply.Clear();
    iReply.SetText(text.ToXString().CStr());
    iLastError = FtpReplyErr;
}

void CFtpClient::SetReplyText(const char* key, const QString& argument) {
    CString text;
    text.SetLocalized(QString::fromUtf8(key));
    text.FormatWith1(argument);
    iReply.Clear();
    iReply.SetText(text.ToXString().CStr());
    iLastError = FtpReplyErr;
}

void CFtpClient::LogLocalized(const char* key, TranscriptStyle style) {
    XString line = LocalizedXString(key);
    line.AppendChar('\r');
    Log(line.CStr(), style);
}

// ===== The worker ================================================================================

bool CFtpClient::OnWorker() const {
    return tWorkerClient == this;
}

void CFtpClient::Run() {
    tWorkerClient = this;
    int code = iCommand.Get();
    for (;;) {
        RunCommand(code);

        std::unique_lock lock(iWorkerLock);
        while (iDisconnectPending) {
            // Asked for while the command used the connection; a command waiting behind it
            // has nothing left to run on, unless it came after the disconnect.
            DropQueuedCommandBeforeClose();
            const bool readReply = iPendingReadReply;
            iDisconnectPending = false;
            iPendingReadReply = true;
            iClosing = true;
            lock.unlock();
            const int outcome = iLastError;
            EndConnection(readReply);
            iLastError = outcome;
            lock.lock();
            iClosing = false;
        }
        if (iQueuedCommand && !StopRequested()) {
            // A command that came during a keep-alive runs now, on this worker. The keep-alive's
            // own message 4 still goes out; the owner sees the client busy when it arrives.
            std::unique_ptr<QueuedCommand> next = std::move(iQueuedCommand);
            if (next->code != YNMR_CMD_REPEAT) ClearParams();
            iCommand.Set(YNMR_CMD_NONE);
            StoreCommandParams(next->code, next->parameter, std::move(next->items), nullptr);
            code = iCommand.Get();
            iLastError = FtpNoErr;
            // An owner's disconnect was no command of the owner's: it ends without message 4.
            const bool quiet = iQuietClose;
            iQuietClose = false;
            if (!quiet) SendFinished();
            continue;
        }
        DropQueuedCommand();
        iWorkerActive = false;
        iCommand.Set(YNMR_CMD_NONE);
        tWorkerClient = nullptr;
        const bool quiet = iQuietClose;
        iQuietClose = false;
        // From here the owner may start the next command; message 4 goes out first, so that
        // it comes before anything of the next one.
        EndRun();
        if (!quiet) SendFinished();
        return;
    }
}

void CFtpClient::RunCommand(int code) {
    iReply.Clear();
    iRate = 0;
    iLastError = FtpNoErr;
    iItemHistory = true;
    iCommandStart = EngineNow();
    // A change of folder is recorded against the folder it started from.
    const XString startFolder = iCurrentPath;

    const bool ok = Dispatch(code);

    const QDateTime end = EngineNow();
    if (iHistory && (code == YNMR_CMD_LOGIN || code == YNMR_CMD_CWD))
        WriteHistory(code, startFolder, iCommandStart, end);
    if (ok) {
        int expected = code;
        iRepeatCode.compare_exchange_strong(expected, 0);
        if (code != YNMR_CMD_RENAME && iLastError != FtpAbortErr) iLastError = FtpNoErr;
    } else if (code != YNMR_CMD_RENAME && iLastError == FtpDiscErr) {
        // The user's own stop is no error to report.
        iLastError = FtpNoErr;
    }
    iTypePatterns[0].clear();
    iTypePatterns[1].clear();
    NoteCacheSite();
}

bool CFtpClient::Dispatch(int code) {
    switch (code) {
    case YNMR_CMD_NONE:
        return true;
    case YNMR_CMD_CONNECT:
        return Connect(-1);
    case YNMR_CMD_RECONNECT:
        return Reconnect();
    case YNMR_CMD_LOGIN:
        return Login();
    case YNMR_CMD_LIST:
    case YNMR_CMD_RELIST:
        return ListCurrentDir(nullptr, nullptr, false);
    case YNMR_CMD_LISTDIR:
        return ListNamedDir();
    case YNMR_CMD_CWD:
    case YNMR_CMD_ENTER:
        return ChangeDir(nullptr);
    case YNMR_CMD_CDUP:
        return ChangeDirUp();
    case YNMR_CMD_PWD:
        return GetCurrentDir(nullptr);
    case YNMR_CMD_GET:
    case YNMR_CMD_GETEDIT:
        return Download();
    case YNMR_CMD_PUT:
        return Upload();
    case YNMR_CMD_PUTEDIT:
        SleepMicroseconds(kPutEditPauseMicroseconds);
        return Upload();
    case YNMR_CMD_MKD:
        return MakeDir(nullptr);
    case YNMR_CMD_DELETE:
        return DeleteItems();
    case YNMR_CMD_RENAME:
        return RenameItem(nullptr, nullptr, false);
    case YNMR_CMD_MOVE:
        return MoveItems();
    case YNMR_CMD_FOLDERSIZE:
        return FolderSize();
    case YNMR_CMD_FIND:
        return FindItems();
    case YNMR_CMD_CHMOD:
        return SetPermissions(nullptr, nullptr);
    case YNMR_CMD_CHOWN:
        return SetOwnerGroup();
    case YNMR_CMD_SETDEFPERM:
    case YNMR_CMD_GETDEFPERM:
        return DefaultPermissions();
    case YNMR_CMD_CWDPWD:
        return ChangeDirAndGetCurrent();
    case YNMR_CMD_SIZE:
        return GetFileSize();
    case YNMR_CMD_NOOP:
        return KeepAlive();
    case YNMR_CMD_RAW:
    case YNMR_CMD_RAW2:
        return RawCommand();
    case YNMR_CMD_SYNGET:
    case YNMR_CMD_SYNPUT:
    case YNMR_CMD_SYNCHRO: {
        // These never had an implementation; ending them with success would report work
        // that was never done.
        static const char* const kNames[] = {"YNMR_CMD_SYNGET", "YNMR_CMD_SYNPUT", "YNMR_CMD_SYNCHRO"};
        LogFormat(kStyleWarning, "%s NOT IMPLEMENTED\r", kNames[code - YNMR_CMD_SYNGET]);
        iLastError = FtpUnknownErr;
        return false;
    }
    case YNMR_CMD_RELAY:
        return StartReceivingCopy();
    case YNMR_CMD_RELAYLIST:
        return StartSendingCopy();
    case YNMR_CMD_TEST:
        return TestServer();
    case YNMR_CMD_SIZES:
        return SizesOfList();
    case YNMR_CMD_PERMMASK:
        return PermissionsByMasks();
    case YNMR_CMD_QGET:
        return ReconnectForItems(iCmdItems.get()) && Download();
    case YNMR_CMD_QPUT:
        return ReconnectForItems(iCmdItems.get()) && Upload();
    case YNMR_CMD_QDELETE: {
        const bool ready = ReconnectForItems(iCmdItems.get());
        if (iCmdItems) iCmdItems->RemoveFirst();
        if (!ready) return false;
        const XString key = AnswersKey();
        CUserAnswers::Global().ClearApplyToAll(&key);
        return DeleteItems();
    }
    case YNMR_CMD_INFO:
        return GetItemInfo();
    case YNMR_CMD_LINKS:
        return GetShareLinks();
    case YNMR_CMD_QGETDIR:
    case YNMR_CMD_QPUTDIR:
    case YNMR_CMD_QDELDIR:
        return QueuedFolderStep(static_cast<ECommands>(code));
    default:
        // Codes beyond the table have nothing to do.
        return true;
    }
}

void CFtpClient::WriteHistory(int code, const XString& startFolder, const QDateTime& start,
                              const QDateTime& end) {
    XString item("-");
    if (code == YNMR_CMD_CWD) {
        if (iCmdPath.IsAbsolutePath(kPathGuess)) {
            item = iCmdPath;
        } else {
            item = startFolder;
            item.AppendChar('/');
            item.Append(iCmdPath.CStr());
        }
    }
    const QString user = DecodeRemoteName(iUser.CStr());
    CString description;
    DecodeTextToCString(iReply.GetText(), description, iSiteToUnicode.get(), false);
    LogHistoryEventForServer(iHost.CStr(), user.toUtf8().constData(), DecodeRemoteName(item.CStr()), code,
                             iReply.iCode, description.Value(), start, end);
}

bool CFtpClient::IsAborted() {
    return StopRequested() || iAbort.Get();
}

int CFtpClient::GetClientType() {
    return kClientFtp;
}

// ===== Ending the connection =====================================================================

bool CFtpClient::Disconnect(bool) {
    iAbort.Set(true);
    if (OnWorker()) {
        // A command ending its own connection; waiting for itself would only lose time.
        EndConnection(true);
        return true;
    }
    // The owner's thread waits for nothing, not even the QUIT reply: the abort flag ends the
    // running command's waits within a slice, and a worker ends the connection.
    std::lock_guard lock(iWorkerLock);
    if (iWorkerActive) {
        // The worker still uses the connection: it closes it as soon as its command ends.
        iDisconnectPending = true;
        DropQueuedCommandBeforeClose();
        return true;
    }
    if (!iConnected.Get()) {
        // Nothing to say goodbye to; the state is reset here and now.
        EndConnection(false);
        return true;
    }
    iCommand.Set(YNMR_CMD_NONE);
    iDisconnectPending = true;
    iQuietClose = true;
    iWorkerActive = true;
    if (!Start()) {
        iWorkerActive = false;
        iDisconnectPending = false;
        iQuietClose = false;
        EndConnection(false);
    }
    return true;
}

void CFtpClient::DisconnectNow() {
    iAbort.Set(true);
    if (OnWorker()) {
        EndConnection(false);
        return;
    }
    std::lock_guard lock(iWorkerLock);
    if (iWorkerActive) {
        iDisconnectPending = true;
        iPendingReadReply = false;
        DropQueuedCommand();
        return;
    }
    EndConnection(false);
}

void CFtpClient::EndConnection(bool readReply) {
    iPretState = Capability::Unknown;
    iRestState = Capability::Unknown;
    iCurrentPath = XString("");
    iCurrentPathKnown = false;
    iPwdText = XString("");
    iLoggedIn.Set(false);
    const bool wasUp = iConnected.Get();
    Quit(readReply);
    if (wasUp) iLastError = FtpNoErr;
}

void CFtpClient::Shutdown() {
    // The owner lets go and does not wait: the abort flag ends the running command's waits,
    // and a worker ends the connection, the running one when its command ends or a new one
    // for a connection left open, so that not even QUIT waits on the main thread.
    iAbort.Set(true);
    {
        std::lock_guard lock(iWorkerLock);
        DropQueuedCommand();
        if (iWorkerActive) {
            iDisconnectPending = true;
        } else if (iConnected.Get()) {
            iCommand.Set(YNMR_CMD_NONE);
            iDisconnectPending = true;
            iWorkerActive = true;
            if (!Start()) {
                iWorkerActive = false;
                iDisconnectPending = false;
                EndConnection(false);
            }
        }
    }
    CThread::Shutdown();
}

// ===== Server capabilities =======================================================================

bool CFtpClient::CheckPretNeeded() {
    if (iPretState != Capability::Unknown) return true;
    iPretState = Capability::No;
    if (SendCommand("FEAT") <= 0 || ReadReply(0) <= 0) return false;
    if (iReply.iClass == 2 && HasWord(iReply.GetText(), "PRET")) iPretState = Capability::Yes;
    return true;
}

bool CFtpClient::ProbeRestSupport() {
    SetTransferType(false);
    if (iLastError == FtpSendErr || iLastError == FtpRecvErr || iLastError == FtpClosedErr) return false;
    if (SendCommand("REST", "1") <= 0 || ReadReply(0) <= 0) return false;
    if (iReply.iClass != 3) {
        iRestState = Capability::No;
        return true;
    }
    if (SendCommand("REST", "0") <= 0 || ReadReply(0) <= 0) return false;
    iRestState = Capability::Yes;
    return true;
}

bool CFtpClient::ChooseTransferMode(std::uint64_t typeCode) {
    iAutoType = false;
    switch (typeCode) {
    case 1:
    case 5:
        iTransferMode = 'X';
        iAutoType = true;
        // A Unix server keeps text as it is: binary spares the conversion.
        if (iIsFtp && iUnixServer && PrefsOptTextFiles()) iTransferMode = 'I';
        return true;
    case 2:
        iTransferMode = 'I';
        return true;
    case 3:
        iTransferMode = 'A';
        return true;
    default:
        iLastError = FtpInitErr;
        return false;
    }
}

void CFtpClient::LoadTextPatterns() {
    XString extensions;
    PrefsTextExtensions(extensions);
    BuildPatternList(iTypePatterns[0], extensions.CStr());
}

bool CFtpClient::SetTransferType(bool text) {
    const char type = text ? 'A' : 'I';
    if (iTransferType == type) return true;
    iAwaitingReply = true;
    const int sent = SendCommand("TYPE", text ? "A" : "I");
    iAwaitingReply = false;
    if (sent <= 0) return false;
    iTransferType = type;
    return ReadCommandReply();
}

// ===== End of a data transfer ====================================================================

bool CFtpClient::FinishDataTransfer(bool aborted, int replyWait, bool sendAbort) {
    const int error = iLastError;
    if (!aborted && error == FtpNoErr) {
        CloseDataConnection();
        // The final reply came already (at once with 2xx, or while the data was awaited).
        if (iRepliesOwed == 0) {
            if (!iTransferRefused) return true;
            iLastError = FtpReplyErr;
            return false;
        }
        if (ReadReply(0) <= 0) return false;
        if (iReply.iClass == 1 || iReply.iClass == 2) return true;
        iLastError = FtpReplyErr;
        return false;
    }

    // The server has ended the transfer itself (its final reply came while the data was
    // awaited): there is nothing to abort, only the data connection to let go.
    if (iTransferAnswered && iRepliesOwed == 0) {
        CutDataConnection();
        iLastError = error;
        return true;
    }

    // Cut short. The data connection goes first, on every path: a server busy writing a listing
    // or a file, or waiting for more of an upload, reads its control connection only once that
    // has ended, and would answer nothing meanwhile.
    const bool transferOwed = iRepliesOwed > 0;
    CutDataConnection();
    auto stopped = [](int result) { return result == kIoUserStop || result == kIoThreadStop; };
    if (error == FtpSendDataErr) {
        // The server's own word on the failed send, when it gives one.
        const int read = ReadReply(5);
        if (read > 0) {
            if (iReply.iClass > 2 && iLastError != FtpClosedErr) iLastError = FtpReplyErr;
            return false;
        }
        if (stopped(read) || iControlSocket < 0 || iLastError == FtpClosedErr) return false;
        iLastError = error;
    } else if (error == FtpDiscErr) {
        // The user's stop ends the connection; the final reply stays owed.
        return false;
    }
    // No Telnet interrupt in front: with the data connection gone the server reads ABOR as any
    // command, and pure-ftpd never answers an ABOR that comes behind those bytes.
    if (sendAbort && SendAbort(false) <= 0) return false;

    // Every reply still owed is read: the transfer's final one unless it came already, and
    // ABOR's own, so that later replies answer later commands. No wait is long: after a stop the
    // command ends within a second, and ABOR's answer (a 2xx, the last reply an abort brings) is
    // followed by a transfer's reply only briefly, since some servers never send it (pure-ftpd
    // after an early end of RETR). One that comes later is passed over as text nobody asked for.
    // pure-ftpd ends a transfer whose data connection was cut with one more preliminary line
    // instead of a final reply: that line is the transfer's end.
    const bool userStop = StopRequested();
    // These reads are short and bounded: they go on through the stop that brought them.
    const ReadThroughStop throughStop(*this);
    const int abortWait = userStop        ? kAbortStoppedSlices
                          : replyWait > 0 ? std::min(replyWait, kAbortReplySlices)
                                          : kAbortReplySlices;
    bool endSeen = !transferOwed;
    bool anyRead = false;
    bool abortAnswered = false;
    int read = 1;
    int preliminary = 0;
    for (bool first = true; iRepliesOwed > 0; first = false) {
        anyRead = true;
        const int wait = !sendAbort ? (first ? 0 : kStaleReplyRetries) : abortAnswered ? 1 : abortWait;
        read = ReadReplyLines(wait);
        if (read <= 0) {
            if (abortAnswered && read == kIoIdleLimit && iLastError == FtpRecvErr &&
                !ControlConnectionGone()) {
                // The transfer's reply that never came.
                iRepliesOwed = 0;
                read = 1;
            }
            break;
        }
        if (sendAbort && iReply.iClass == 2) abortAnswered = true;
        if (iReply.iClass != 1) {
            endSeen = true;
        } else if (!endSeen) {
            endSeen = true;
            --iRepliesOwed;
        } else if (++preliminary > kMaxPreliminaryReplies) {
            AbandonConnection(MLOC("FtpReplyTooManyPreliminary"),
                              std::to_string(kMaxPreliminaryReplies).c_str());
            return false;
        }
    }
    if (read > 0) {
        if (sendAbort) {
            iLastError = error;
            return true;
        }
        if (!anyRead) return error == FtpNoErr;
        if (iReply.iClass == 1 || iReply.iClass == 2) return true;
        if (iLastError != FtpClosedErr) iLastError = FtpReplyErr;
        return false;
    }
    // A stop leaves the rest owed to the next command; a closed connection owes nothing.
    if (!sendAbort || stopped(read) || iLastError == FtpClosedErr || iControlSocket < 0) return false;
    if (ControlConnectionGone()) {
        // The server went away with the transfer: a lost connection, not a silent server.
        DropConnection();
        iLastError = FtpClosedErr;
        return false;
    }
    // After the user's stop, what did not come in time stays owed: the next command reads it
    // first, on its own worker and within its own limits.
    // The stop stays the outcome.
    if (userStop && read == kIoIdleLimit && iLastError == FtpRecvErr) {
        iLastError = FtpUserErr;
        return false;
    }
    // What the abort owes did not come: which reply answers what can no longer be told.
    AbandonConnection(MLOC("FtpAbortUnanswered"), nullptr);
    return false;
}

// ===== Operations with nothing to do for FTP =====================================================

void CFtpClient::SetUploadPermissions(int mode) {
    iUploadPermMode = mode;
}

bool CFtpClient::DefaultPermissions() {
    return true;
}

bool CFtpClient::GetItemInfo() {
    return true;
}

bool CFtpClient::GetShareLinks() {
    return true;
}
