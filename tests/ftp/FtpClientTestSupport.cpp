/*
 * Lets a test play the owner of a protocol client, against a scripted server or a real one. Run
 * starts a command and spins the event loop while the receiver records what the worker posts;
 * questions go through OnMessage, which copies their data, asks the test's function and sends the
 * reply back to the client. Outcome, transcript and questions are then read from that record,
 * which grows over the owner's whole life, so counts are cumulative. Client access has to come
 * before Release, which empties the pointer.
 */
#include "tests/ftp/FtpClientTestSupport.h"

#include "tests/support/PureFtpdServer.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VsftpdServer.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>

namespace clienttest {

QByteArray Address(const testpeers::ScriptedFtpServer& server) {
    return "127.0.0.1:" + QByteArray::number(server.Port());
}

CommandParameter ConnectTo(const QByteArray& address, const char* mode) {
    return CommandParameter::Strings({XString(address.constData()), XString(mode)});
}

CommandParameter ConnectTo(const testpeers::ScriptedFtpServer& server, const char* mode) {
    return ConnectTo(Address(server), mode);
}

CommandParameter Credentials(const char* user, const char* password, const char* account) {
    return CommandParameter::Strings({XString(user), XString(password), XString(account)});
}

std::unique_ptr<testpeers::ServerHarness> MakeVsftpd() {
    return std::make_unique<testpeers::VsftpdServer>();
}

std::unique_ptr<testpeers::ServerHarness> MakePureFtpd() {
    return std::make_unique<testpeers::PureFtpdServer>();
}

CommandParameter PeerConnect(const testpeers::ServerHarness& server, bool tls) {
    return ConnectTo("localhost:" + QByteArray::number(server.Port()), tls ? "SSL" : "");
}

CommandParameter PeerCredentials(const testpeers::ServerHarness& server) {
    // Both toUtf8 temporaries live until the end of this statement, so the pointers stay valid
    // throughout the Credentials call.
    return Credentials(server.User().toUtf8().constData(), server.Password().toUtf8().constData());
}

std::unique_ptr<CFileInfoList> Items(std::initializer_list<const char*> names) {
    auto list = std::make_unique<CFileInfoList>();
    for (const char* name : names) {
        // Only the name is set; other fields keep their defaults. The list takes ownership of the
        // entry.
        auto entry = std::make_unique<FileInfoClass>();
        entry->iName = XString(name);
        list->Add(std::move(entry));
    }
    return list;
}

void ScriptTransferServer(testpeers::ScriptedFtpServer& server) {
    // User and password match the defaults of Credentials, so a log-in without arguments succeeds.
    // PASS gets 230 straight away, so no account is asked for.
    server.On("USER joe").Reply("331 Password required.");
    server.On("PASS secret").Reply("230 Logged in.");
    server.On("SYST").Reply("215 UNIX Type: L8");
    server.On("PWD").Reply("257 \"/home/joe\" is current.");
    server.On("QUIT").Reply("221 Goodbye.");
    server.On("FEAT").Reply({"211-Features:", " SIZE", " REST STREAM", "211 End"});
    server.On("TYPE I").Reply("200 Binary.");
    server.On("TYPE A").Reply("200 ASCII.");
    server.On("REST 1").Reply("350 Restarting at 1.");
    server.On("REST 0").Reply("350 Restarting at 0.");
    server.On("CWD /home/joe").Reply("250 OK.");
    server.On("PASV").Passive();
}

void PrintTo(const PeerCase& c, std::ostream* out) {
    *out << c.name;
}

testutil::RecordingReceiver::Reply GoOnWithTransfer(const Question& question) {
    // FtpFileExistErr is not among these codes, so a target that already exists stops the command
    // unless the test supplies its own answer.
    if (question.code == FtpSetSize || question.code == FtpSetSizeOpposite ||
        question.code == FtpOverwriteCheck)
        return {kAnswerYes, {}};
    return {kAnswerStop, {}};
}

ClientOwner::ClientOwner(CThreadPtr<CFtpClient> client) : iClient(std::move(client)) {
    // Set before the client is bound to the receiver, so no question can arrive without a handler.
    // The lambda holds this, which is why the owner cannot be copied.
    iReceiver.iOnMessage = [this](const PortMessage& message) { OnMessage(message); };
    iClient->SetTraceLevel(2);
    iClient->SetCocoaHandler(&iReceiver, &iContext);
}

ClientOwner::~ClientOwner() {
    // If the test has already called Release, this changes nothing and the wait below still
    // watches the same client.
    Release();
    // Letting go does not wait for the worker; the test does, so that a worker ending the
    // connection is not cut off by the end of the test program.
    testutil::WaitFor([this] { return iReleased.expired(); }, std::chrono::seconds(30));
    // Delivers what the worker posted last while the receiver and the other members still exist.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void ClientOwner::Release() {
    // The weak reference must be taken before the reset. On a second call iClient is empty and the
    // earlier reference is kept.
    if (iClient) iReleased = iClient->weak_from_this();
    iClient.reset();
}

void ClientOwner::OnMessage(const PortMessage& message) {
    if (message.id != kMsgQuestion || !message.data) return;
    CPortComm* sender = testutil::RecordingReceiver::Sender(*message.data);
    auto* client = dynamic_cast<CFtpClient*>(sender);
    if (!client) return;
    Question question;
    question.code = client->iLastError;
    question.buttons = client->iButtons;
    const void* data = testutil::RecordingReceiver::QuestionData(*message.data);
    question.data = data;
    // A test's reader replaces the whole switch, even for codes the switch knows.
    if (data && iDataReader) {
        iDataReader(question, data);
    } else if (data) {
        switch (question.code) {
        case FtpHostNameErr:
        case FtpUserNameErr:
        case FtpUserAcctErr:
        case FtpUserPassSshErr:
        case FtpReplyErr:
        case FtpFileExistErr:
        case FtpSftpIntro:
        case FtpPlainHttp:
            // Copies up to the terminating zero, so the text outlives the question.
            question.text = QByteArray(static_cast<const char*>(data));
            break;
        case FtpDeletedItems: {
            auto* list = static_cast<CFileInfoList*>(const_cast<void*>(data));
            FileInfoClass* entry = nullptr;
            // The loop has no step of its own: GetNext advances index and returns false at the
            // end.
            for (int index = 0; list->GetNext(entry, index);)
                if (entry) question.items.append(QByteArray(entry->iName.CStr()));
            break;
        }
        case FtpSavePxM:
            // Copies two bytes in native order without assuming that the data is aligned.
            std::memcpy(&question.word, data, sizeof question.word);
            break;
        case FtpUntrustedCert:
            question.facts = *static_cast<const QStringList*>(data);
            break;
        default:
            break;
        }
    }
    // Recorded before the answer runs, so an answer that reads Questions() finds the current one
    // last. Only the stored copy loses its data pointer, which would dangle later; the local one
    // keeps it for iAnswer.
    iQuestions.push_back(question);
    iQuestions.back().data = nullptr;
    const testutil::RecordingReceiver::Reply reply =
        iAnswer ? iAnswer(question) : testutil::RecordingReceiver::Reply{kAnswerStop, {}};
    // An empty text is sent as a null pointer with size 0.
    sender->SetReply(reply.code, static_cast<unsigned>(reply.text.size()),
                     reply.text.isEmpty() ? nullptr : reply.text.constData());
}

bool ClientOwner::Start(ECommands code, const CommandParameter& parameter) {
    return iClient->BeginAsyncCommand(code, parameter);
}

int ClientOwner::Finished() const {
    int count = 0;
    // Compares senders as CPortComm pointers, since a base part may have another address than the
    // client itself. After Release the pointer is null and earlier messages no longer match.
    for (const auto& message : iReceiver.Messages())
        if (message.id == kMsgFinished && message.data &&
            testutil::RecordingReceiver::Sender(*message.data) == static_cast<CPortComm*>(iClient.get()))
            ++count;
    return count;
}

bool ClientOwner::WaitFinished(int count, std::chrono::milliseconds timeout) {
    return testutil::WaitFor([&] { return Finished() >= count; }, timeout);
}

int ClientOwner::Run(ECommands code, const CommandParameter& parameter) {
    // Taken before the start so that earlier commands cannot satisfy the wait: with 2 finished, it
    // waits for 3. After a timeout the command may still be running.
    const int before = Finished();
    if (!Start(code, parameter)) return -1;
    if (!WaitFinished(before + 1)) return -1;
    return iClient->iLastError;
}

std::vector<ClientOwner::Piece> ClientOwner::Transcript() {
    // Delivers messages still queued, so the transcript includes lines posted just before the
    // call.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    std::vector<Piece> pieces;
    for (const auto& message : iReceiver.WithId(kMsgTranscript)) {
        const QByteArray data = message.data.value_or(QByteArray());
        if (data.isEmpty()) continue;
        // The first byte is the style, the rest the text: bytes 2, 'O', 'K' give style 2 and "OK".
        // The unsigned cast keeps a style of 200 from turning into -56.
        pieces.push_back({static_cast<unsigned char>(data[0]), data.mid(1)});
    }
    return pieces;
}

std::vector<Question> ClientOwner::QuestionsBesides(std::initializer_list<int> codes) const {
    std::vector<Question> asked;
    for (const Question& q : iQuestions)
        if (std::find(codes.begin(), codes.end(), q.code) == codes.end()) asked.push_back(q);
    return asked;
}

std::string ClientOwner::ErrorReport(int tail) {
    CString message;
    iClient->GetErrorMessage(message);
    // Cuts by bytes, so the tail may begin in the middle of a line; a shorter transcript is given
    // whole.
    return message.Value().toStdString() + "\n" + TranscriptText().right(tail).toStdString();
}

QByteArray ClientOwner::TranscriptText() {
    QByteArray all;
    for (const Piece& piece : Transcript())
        all += piece.text + '\n';
    return all;
}

bool ClientOwner::TranscriptHas(int style, const QByteArray& text) {
    for (const Piece& piece : Transcript())
        if (piece.style == style && piece.text.contains(text)) return true;
    return false;
}

int ClientOwner::CountInTranscript(const QByteArray& text) {
    int count = 0;
    for (const Piece& piece : Transcript())
        if (piece.text.contains(text)) ++count;
    return count;
}

int RunOnWorker(ClientOwner& owner, HookedClient::Hook step) {
    // The cast is unchecked, so the owner must have been built with a HookedClient.
    auto& client = owner.As<HookedClient>();
    client.iWorkerStep = std::move(step);
    const int outcome = owner.Run(YNMR_CMD_SIZE, CommandParameter::Path(XString("")));
    // Cleared because iWorkerStep takes precedence over iGetFileSize; later size commands would
    // otherwise run the step again.
    client.iWorkerStep = nullptr;
    return outcome;
}

ClientOwner::Answer CopyPartnerAnswer(ClientOwner& partner, ClientOwner::Answer others) {
    // The partner is held by reference and must outlive the answer; others is copied.
    return [&partner, others](const Question& question) -> testutil::RecordingReceiver::Reply {
        if (question.code != FtpGetCLT)
            return others ? others(question) : testutil::RecordingReceiver::Reply{kAnswerYes, {}};
        // As the window does: the other pane's client starts sending the same items, and is
        // named by its handle.
        const auto* items = static_cast<const CFileInfoList*>(question.data);
        if (!items || !partner.Start(YNMR_CMD_RELAYLIST, CommandParameter::Items(items)))
            return {kAnswerStop, {}};
        const std::uint64_t handle = CFtpClient::OfferAsCopyPartner(partner.Client());
        // The explicit length keeps zero bytes: a handle of 5 contains seven of them, and reading
        // it as a C string would cut it short.
        return {kAnswerYes, QByteArray(reinterpret_cast<const char*>(&handle), sizeof handle)};
    };
}

ClientOwner::Answer AnswerAll(int code, const QByteArray& text) {
    // Code and text are captured by value, so the answer does not depend on the caller's
    // arguments.
    return [code, text](const Question&) { return testutil::RecordingReceiver::Reply{code, text}; };
}

} // namespace clienttest
