/*
 * Drives a protocol client one command at a time and turns its asynchronous messages into plain
 * return values. The constructor registers the object as the client's receiver; Run starts a
 * command and pumps Qt events until the handler sees the finish message and sets iFinished.
 * Connecting and logging in are themselves commands sent through Run. The list builders at the end
 * make the header-then-item lists that transfer commands take.
 */
#include "bench/support/BenchOwner.h"

#include "tests/support/ServerHarness.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

namespace benchpeers {

BenchOwner::BenchOwner(CThreadPtr<CFtpClient> client) : iClient(std::move(client)) {
    iClient->SetCocoaHandler(this, &iContext);
    if (qEnvironmentVariableIsSet("MORLU_BENCH_TRANSCRIPT")) iClient->SetTraceLevel(2);
}

// The client goes first, while this object can still receive; messages it had already posted are
// then delivered before the members are destroyed.
BenchOwner::~BenchOwner() {
    iClient.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void BenchOwner::CocoaResponseHandler(const PortMessage& message) {
    switch (message.id) {
    case kMsgQuestion: {
        CPortComm* sender = nullptr;
        // The payload holds the raw bytes of a pointer, copied out because the buffer need not be
        // aligned for one. A shorter payload leaves sender null and gets no reply.
        if (message.data && message.data->size() >= static_cast<qsizetype>(sizeof sender))
            std::memcpy(&sender, message.data->constData(), sizeof sender);
        if (sender) sender->SetReply(kAnswerYes, 0, nullptr);
        break;
    }
    case kMsgFinished:
        iFinished = true;
        break;
    case kMsgTranscript:
        // MORLU_BENCH_TRANSCRIPT shows what the client did, to find why a run failed.
        if (message.data && message.data->size() > 1 && qEnvironmentVariableIsSet("MORLU_BENCH_TRANSCRIPT"))
            std::fprintf(stderr, "%s\n", message.data->mid(1).trimmed().constData());
        break;
    case kMsgFileProgress:
    case kMsgListProgress:
    case kMsgFileProgressRate:
    case kMsgListProgressRate:
    case kMsgRateNoSize:
    case kMsgFolderBytes:
        // Run does not reset this count, so it adds up over all commands of one owner.
        ++iProgress;
        break;
    default:
        break;
    }
}

int BenchOwner::Run(ECommands code, const CommandParameter& parameter) {
    // Cleared before the start, or the previous command's finish would end this wait at once.
    iFinished = false;
    if (!iClient->BeginAsyncCommand(code, parameter)) return -1;
    while (!iFinished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return iClient->iLastError;
}

bool BenchOwner::Run(ECommands code, const CommandParameter& parameter, const char* what, std::string& why) {
    if (Run(code, parameter) == FtpNoErr) return true;
    why = std::string(what) + " failed: " + iClient->iReply.GetText();
    return false;
}

// A failed connect skips the log-in, so `why` keeps the connect's reply.
bool BenchOwner::Open(const CommandParameter& address, const CommandParameter& credentials, std::string& why) {
    return Run(YNMR_CMD_CONNECT, address, "connect", why) && Run(YNMR_CMD_LOGIN, credentials, "log-in", why);
}

bool BenchOwner::LogIn(quint16 port, const QString& user, const QString& password, bool tls,
                       std::string& why) {
    const QByteArray address = (tls ? "localhost:" : "127.0.0.1:") + QByteArray::number(port);
    const QByteArray name = user.toUtf8();
    const QByteArray secret = password.toUtf8();
    return Open(CommandParameter::Strings({XString(address.constData()), XString(tls ? "SSL" : "")}),
                CommandParameter::Strings({XString(name.constData()), XString(secret.constData()), XString("")}),
                why);
}

bool BenchOwner::RunOnServer(const testpeers::ServerHarness& server, bool tls, ECommands code,
                             CFileInfoList& items, std::string& why) {
    // The list is passed by address; Run returns only once the command has finished, so the
    // caller's list outlives its use.
    if (!LogIn(server.Port(), server.User(), server.Password(), tls, why) ||
        !Run(code, CommandParameter::Items(&items), "the command", why))
        return false;
    iClient->Disconnect(false);
    return true;
}

std::unique_ptr<CFileInfoList> DownloadItems(const QString& localFolder, const QString& name, bool folder,
                                             std::uint64_t size) {
    auto list = std::make_unique<CFileInfoList>();
    FileInfoClass* header = list->AddNew();
    header->SetPathCFString(localFolder);
    // In the header entry this field carries the transfer mode, not a length.
    header->iSize = 2; // binary
    FileInfoClass* item = list->AddNew();
    item->iName = XString(name.toUtf8().constData());
    item->iDisplayName.AssignCFString(name);
    item->iSize = size;
    if (folder) item->iAttributes = kFileFolder;
    return list;
}

std::unique_ptr<CFileInfoList> UploadItems(const QString& path, const QString& remoteName) {
    auto list = std::make_unique<CFileInfoList>();
    FileInfoClass* header = list->AddNew();
    header->iSize = 2; // binary
    const QFileInfo info(path);
    // A path ending in a slash has an empty fileName(), so a folder is given without one:
    // "/src/tree" yields "tree".
    const QString name = remoteName.isEmpty() ? info.fileName() : remoteName;
    FileInfoClass* item = list->AddNew();
    item->iName = XString(name.toUtf8().constData());
    item->SetPathCFString(path);
    item->iDisplayName.AssignCFString(name);
    item->iAttributes = info.isDir() ? kFileFolder : 0u;
    item->iSize = info.isDir() ? 0 : std::uint64_t(info.size());
    return list;
}

} // namespace benchpeers
