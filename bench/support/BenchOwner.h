// The owner's side of a protocol client in the benchmarks, as a window or a transfer task has
// it: the client's channel bound to a receiver on the main thread that answers every question
// "yes", counts the progress messages, and runs the event loop until a command's message 4.
#pragma once

#include "engine/core/PortMessageContext.h"
#include "engine/core/PortMessageReceiver.h"
#include "engine/ftp/CFtpClient.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <string>

namespace testpeers {
class ServerHarness;
}

namespace benchpeers {

class BenchOwner : public PortMessageReceiver {
public:
    // The owner of an FTP client, or of the client given.
    explicit BenchOwner(CThreadPtr<CFtpClient> client = CThread::Create<CFtpClient>());
    ~BenchOwner() override;

    CFtpClient& Client() { return *iClient; }
    // Starts the command and waits for its end; the client's outcome, or -1 when it did not start.
    int Run(ECommands code, const CommandParameter& parameter = {});
    // The same; false with the command's name and the client's reply in `why` when it failed.
    bool Run(ECommands code, const CommandParameter& parameter, const char* what, std::string& why);
    // The connect and log-in commands with what a window gives them; false with the reason.
    bool Open(const CommandParameter& address, const CommandParameter& credentials, std::string& why);
    // Connect and log in to 127.0.0.1 ("localhost" with TLS, the name the certificate carries).
    bool LogIn(quint16 port, const QString& user, const QString& password, bool tls, std::string& why);
    // One round of a command against a server: log in, run it on `items`, disconnect; false with
    // the reason in `why`. The owner stays for the caller to let go of after its timing.
    bool RunOnServer(const testpeers::ServerHarness& server, bool tls, ECommands code, CFileInfoList& items,
                     std::string& why);
    // Progress messages (5 to 8, 12, 18) received so far.
    long ProgressMessages() const { return iProgress; }

    void CocoaResponseHandler(const PortMessage& message) override;

private:
    class Context : public PortMessageContext {};
    Context iContext;
    CThreadPtr<CFtpClient> iClient;
    bool iFinished = false;
    long iProgress = 0;
};

// The items of a download, as a pane hands them over: a header naming the local folder (binary
// mode), then the remote item `name` of the folder the command runs in.
std::unique_ptr<CFileInfoList> DownloadItems(const QString& localFolder, const QString& name, bool folder,
                                             std::uint64_t size);
// The items of an upload of the local file or folder at `path` into the folder the command runs
// in, under `remoteName` (its own name when empty; the shown name is the one sent).
std::unique_ptr<CFileInfoList> UploadItems(const QString& path, const QString& remoteName = {});

} // namespace benchpeers
