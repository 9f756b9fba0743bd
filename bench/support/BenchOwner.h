// The owner's side of a protocol client in the benchmarks, as a window or a transfer task has
// it: the client's channel bound to a receiver on the main thread that answers every question
// "yes", counts the progress messages, and runs the event loop until a command's message 4.
#pragma once

#include "engine/core/PortMessageContext.h"
#include "engine/core/PortMessageReceiver.h"
#include "engine/ftp/CFtpClient.h"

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

} // namespace benchpeers
