// The owner's side of a protocol client for the tests: the client's channel bound to a
// receiver on the main thread that records every message, answers questions through a test's
// function, and reads each command's outcome from the client after its message 4.
#pragma once

#include "engine/ftp/CFtpClient.h"
#include "tests/support/RecordingContext.h"
#include "tests/support/RecordingReceiver.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/ServerHarness.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace clienttest {

using namespace std::chrono_literals;

// "127.0.0.1:port" of a scripted server.
QByteArray Address(const testpeers::ScriptedFtpServer& server);
// The parameters of command 1: the address and the TLS mode ("", "SSL" or "SSL2").
CommandParameter ConnectTo(const QByteArray& address, const char* mode = "");
CommandParameter ConnectTo(const testpeers::ScriptedFtpServer& server, const char* mode = "");
// The parameters of command 3.
CommandParameter Credentials(const char* user = "joe", const char* password = "secret",
                             const char* account = "");
// The real peers the client is tested against.
std::unique_ptr<testpeers::ServerHarness> MakeVsftpd();
std::unique_ptr<testpeers::ServerHarness> MakePureFtpd();
// Command 1 to a real peer by the name its certificate carries, with TLS or without.
CommandParameter PeerConnect(const testpeers::ServerHarness& server, bool tls);
// Command 3 with a real peer's test account.
CommandParameter PeerCredentials(const testpeers::ServerHarness& server);
// An item list of plain entries with these names.
std::unique_ptr<CFileInfoList> Items(std::initializer_list<const char*> names);
// Scripts the replies of a Unix server a transfer needs: joe's log-in with home /home/joe,
// SIZE and REST STREAM, both types, restarts at 0 and 1, the home folder and passive mode.
void ScriptTransferServer(testpeers::ScriptedFtpServer& server);

// A real peer, over TLS or not, in passive or active mode.
struct PeerCase {
    const char* name;
    std::function<std::unique_ptr<testpeers::ServerHarness>()> make;
    bool tls;
    bool passive;
};
void PrintTo(const PeerCase& c, std::ostream* out);

// One question as the owner saw it.
struct Question {
    int code = 0;          // the client's iLastError when it asked
    int buttons = 0;       // its iButtons
    QByteArray text;       // the data of the questions that carry a C text (16, 18, 19, 21, 22, 38, 58, 70)
    uint16_t word = 0;     // the data of question 59
    QByteArrayList items;  // the names of the list of question 69 (deleted items)
    QStringList overwrite; // the item-exists data of a transfer's questions 37 and 38
    const void* data = nullptr; // the question's own data, valid while it is answered
    QStringList facts;          // the data of question 63 (an untrusted certificate)
};

class ClientOwner {
public:
    using Answer = std::function<testutil::RecordingReceiver::Reply(const Question&)>;
    struct Piece {
        int style;
        QByteArray text; // without the style byte
    };

    explicit ClientOwner(CThreadPtr<CFtpClient> client = CThread::Create<CFtpClient>());
    ~ClientOwner();
    ClientOwner(const ClientOwner&) = delete;
    ClientOwner& operator=(const ClientOwner&) = delete;

    CFtpClient& Client() { return *iClient; }
    template <typename T>
    T& As() {
        return static_cast<T&>(*iClient);
    }

    bool Start(ECommands code, const CommandParameter& parameter = {});
    // Runs the event loop until `count` message 4s arrived in all.
    bool WaitFinished(int count, std::chrono::milliseconds timeout = 30s);
    // Starts the command and waits for its message 4: the outcome the owner reads, or -1 when
    // the command was refused or did not end in time.
    int Run(ECommands code, const CommandParameter& parameter = {});
    int Finished() const;

    // Answers questions; without one every question is answered 2 (stop).
    void SetAnswer(Answer answer) { iAnswer = std::move(answer); }
    // Reads each question's data in place of the default reading (which takes the data of the
    // codes above as a C text); for commands whose questions carry other data.
    using DataReader = std::function<void(Question&, const void* data)>;
    void SetDataReader(DataReader reader) { iDataReader = std::move(reader); }
    const std::vector<Question>& Questions() const { return iQuestions; }
    // The questions other than these codes (a transfer's own announcements).
    std::vector<Question> QuestionsBesides(std::initializer_list<int> codes) const;

    std::vector<Piece> Transcript();
    QByteArray TranscriptText();
    bool TranscriptHas(int style, const QByteArray& text);
    int CountInTranscript(const QByteArray& text);
    // The client's error message and the transcript's last `tail` bytes, for a failed check.
    std::string ErrorReport(int tail = 3000);

    const testutil::RecordingReceiver& Receiver() const { return iReceiver; }

    // Lets go of the client as an owner does (its Shutdown runs on this thread).
    void Release();

private:
    void OnMessage(const PortMessage& message);

    testutil::RecordingReceiver iReceiver;
    testutil::RecordingContext iContext;
    Answer iAnswer;
    DataReader iDataReader;
    std::vector<Question> iQuestions;
    CThreadPtr<CFtpClient> iClient;
    // The client after Release, until its last worker has let go of it too.
    std::weak_ptr<CThread> iReleased;
};

// A client whose operations of later stages can be played by the test, to drive the frame
// around them (a transfer after a reconnect, a rename's own error, a command that ignores the
// abort flag).
class HookedClient : public CFtpClient {
public:
    using Hook = std::function<bool(HookedClient&)>;
    using CFtpClient::TlsModeText;
    Hook iGetFileSize;
    Hook iRenameItem;
    Hook iDownload;
    Hook iDeleteItems;
    // Runs on the worker as the body of command 27 (size), for steps no command reaches alone.
    Hook iWorkerStep;

    bool GetFileSize() override {
        if (iWorkerStep) return iWorkerStep(*this);
        return iGetFileSize ? iGetFileSize(*this) : CFtpClient::GetFileSize();
    }
    bool RenameItem(const XString* from, const XString* to, bool isFolder) override {
        return iRenameItem ? iRenameItem(*this) : CFtpClient::RenameItem(from, to, isFolder);
    }
    bool Download() override { return iDownload ? iDownload(*this) : CFtpClient::Download(); }
    bool DeleteItems() override { return iDeleteItems ? iDeleteItems(*this) : CFtpClient::DeleteItems(); }

    // The error each step ended with, before the frame reports a user's stop as 0.
    std::atomic<int> iConnectError{-1};
    std::atomic<int> iLoginError{-1};
    bool Connect(int socket) override {
        const bool ok = CFtpClient::Connect(socket);
        iConnectError = iLastError;
        return ok;
    }
    bool Login() override {
        const bool ok = CFtpClient::Login();
        iLoginError = iLastError;
        return ok;
    }
};

// Runs `step` on the client's worker (through command 27) and waits for its end; the
// command's outcome as the owner reads it, or -1.
int RunOnWorker(ClientOwner& owner, HookedClient::Hook step);

// The transfer's own announcements (sizes, the overwrite check) are answered "go on"; every other
// question stops the command, so that a stray question shows.
testutil::RecordingReceiver::Reply GoOnWithTransfer(const Question& question);

// An answer that gives `code` and `text` to every question.
ClientOwner::Answer AnswerAll(int code, const QByteArray& text = {});

// The window's answer to question 57, the partner of a server-to-server copy: starts command 37
// on `partner` with the question's item list and answers with the partner's handle (eight
// bytes). Other questions go to `others` (none: answered 1).
ClientOwner::Answer CopyPartnerAnswer(ClientOwner& partner, ClientOwner::Answer others = {});

} // namespace clienttest
