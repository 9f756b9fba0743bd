#include "bench/support/BenchOwner.h"

#include "tests/support/ServerHarness.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <cstring>

namespace benchpeers {

BenchOwner::BenchOwner(CThreadPtr<CFtpClient> client) : iClient(std::move(client)) {
    iClient->SetCocoaHandler(this, &iContext);
}

BenchOwner::~BenchOwner() {
    iClient.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void BenchOwner::CocoaResponseHandler(const PortMessage& message) {
    switch (message.id) {
    case kMsgQuestion: {
        CPortComm* sender = nullptr;
        if (message.data && message.data->size() >= static_cast<qsizetype>(sizeof sender))
            std::memcpy(&sender, message.data->constData(), sizeof sender);
        if (sender) sender->SetReply(kAnswerYes, 0, nullptr);
        break;
    }
    case kMsgFinished:
        iFinished = true;
        break;
    case kMsgFileProgress:
    case kMsgListProgress:
    case kMsgFileProgressRate:
    case kMsgListProgressRate:
    case kMsgRateNoSize:
    case kMsgFolderBytes:
        ++iProgress;
        break;
    default:
        break;
    }
}

int BenchOwner::Run(ECommands code, const CommandParameter& parameter) {
    iFinished = false;
    if (!iClient->BeginAsyncCommand(code, parameter)) return -1;
    while (!iFinished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return iClient->iLastError;
}

bool BenchOwner::LogIn(quint16 port, const QString& user, const QString& password, bool tls,
                       std::string& why) {
    const QByteArray address = (tls ? "localhost:" : "127.0.0.1:") + QByteArray::number(port);
    if (Run(YNMR_CMD_CONNECT, CommandParameter::Strings(
                                  {XString(address.constData()), XString(tls ? "SSL" : "")})) != FtpNoErr) {
        why = std::string("connect failed: ") + iClient->iReply.GetText();
        return false;
    }
    const QByteArray name = user.toUtf8();
    const QByteArray secret = password.toUtf8();
    if (Run(YNMR_CMD_LOGIN, CommandParameter::Strings({XString(name.constData()), XString(secret.constData()),
                                                       XString("")})) != FtpNoErr) {
        why = std::string("log-in failed: ") + iClient->iReply.GetText();
        return false;
    }
    return true;
}

bool BenchOwner::RunOnServer(const testpeers::ServerHarness& server, bool tls, ECommands code,
                             CFileInfoList& items, std::string& why) {
    if (!LogIn(server.Port(), server.User(), server.Password(), tls, why)) return false;
    if (Run(code, CommandParameter::Items(&items)) != FtpNoErr) {
        why = std::string("the command failed: ") + iClient->iReply.GetText();
        return false;
    }
    iClient->Disconnect(false);
    return true;
}

} // namespace benchpeers
