// Our SFTP version 3 client on the session's "sftp" subsystem channel. It alone reads and
// writes the channel: requests go out with ids of their own, and every reply that comes is
// matched to its request by id, whichever order the server answers in. Many requests may be in
// flight at once: a request's reply is stored for a caller that waits for it (Call), handed in
// place to the transfer that sent it (a Receiver), or dropped when nobody wants it any more
// (after a stop), so a stopped transfer leaves a session that goes on working.
//
// Nothing here waits longer than a slice: callers wait through Pump and decide between slices,
// by their wait rule, whether to go on.
#pragma once

#include "clients/sftp/SftpAttributes.h"
#include "clients/sftp/SftpMessage.h"
#include "clients/sftp/SftpReader.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <libssh/callbacks.h>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class SshSession;

class SftpChannel {
public:
    // How long one slice of a wait lasts.
    static constexpr int kSliceMs = 100;

    struct Name {
        std::string name;
        std::string longName;
        SftpAttributes attributes;
    };
    struct Reply {
        std::uint8_t type = 0;
        std::uint32_t status = 0;
        std::string message;
        std::string handle;
        std::string data;
        SftpAttributes attributes;
        std::vector<Name> names;
        bool IsStatus(std::uint32_t code) const;
    };
    // Takes the replies of a pipelined transfer in place: `body` reads what follows the id.
    class Receiver {
    public:
        virtual ~Receiver() = default;
        virtual void OnReply(std::uint32_t id, std::uint8_t type, SftpReader& body) = 0;
    };
    enum class Result {
        Done,
        Stopped, // the wait rule said to stop (the caller has said why)
        Lost,    // the channel or the session broke, or the server broke the protocol
    };
    // Asked between slices with the time of the last reply (or of the wait's start): whether to
    // go on waiting.
    using WaitRule = std::function<bool(double lastActivity)>;

    explicit SftpChannel(SshSession& session);
    ~SftpChannel();
    SftpChannel(const SftpChannel&) = delete;
    SftpChannel& operator=(const SftpChannel&) = delete;

    // Opens a session channel, starts the subsystem and agrees on the version.
    Result Open(const WaitRule& wait);

    std::uint32_t NewId() { return iNextId++; }
    // One request and its reply.
    Result Call(SftpMessage& request, Reply* reply, const WaitRule& wait);
    // Sends a request whose reply goes to `receiver`, or is dropped when it is null.
    bool Send(SftpMessage& request, Receiver* receiver);
    bool Send(const char* bytes, std::size_t length, std::uint32_t id, Receiver* receiver);
    // Between Hold and Release the requests sent wait and then go out together, in as few packets
    // as they fit in. Release is false once the channel is lost.
    void Hold() { iHeld = true; }
    bool Release();
    // The reply of a request sent is not wanted any more.
    void Forget(std::uint32_t id);
    // Takes what has come, waiting at most `waitMs` when nothing has, and hands out every whole
    // reply. False once the channel is lost.
    bool Pump(int waitMs);
    // Takes replies for at most `ms` until none is in flight; those still missing are dropped as
    // they come.
    void Drain(int ms);

    bool IsLost() const { return iLost; }
    const QString& LostReason() const { return iLostReason; }
    double LastActivity() const { return iLastActivity; }

    // The reply's words as the user sees them.
    static QString StatusText(const Reply& reply);

private:
    enum class Mode { Store, Route, Drop };
    struct Pending {
        Mode mode;
        Receiver* receiver;
    };

    static int OnData(ssh_session session, ssh_channel channel, void* data, std::uint32_t length,
                      int isStderr, void* self);
    // Hands out every whole message of what the library offers; the bytes taken.
    std::size_t Arrived(char* bytes, std::size_t length);
    // Whether a message's length is one to read; the channel is lost otherwise.
    bool Sized(std::uint32_t size);
    bool WaitForChannel(const std::function<int()>& call, const WaitRule& wait, Result* result);
    bool Flush();
    // Lets the library take what has come (and wait up to `waitMs` for it); whether anything came.
    bool TakeIn(int waitMs);
    void Take(const char* packet, std::size_t length);
    bool Parse(std::uint8_t type, SftpReader& body, Reply* reply);
    void Lose(const QString& reason);

    SshSession& iSession;
    ssh_channel iChannel = nullptr;
    // The channel's bytes come to OnData as the library takes them in; the event waits for them.
    ssh_channel_callbacks_struct iCallbacks{};
    ssh_event iEvent = nullptr;
    bool iCame = false;
    // Inside OnData: requests sent wait in iOut, the library is not called from its own callback.
    bool iInLibrary = false;
    bool iHeld = false;
    std::uint32_t iNextId = 1;
    std::unordered_map<std::uint32_t, Pending> iPending;
    std::unordered_map<std::uint32_t, Reply> iStored;
    // Bytes libssh has not yet taken; they go before anything sent later.
    std::string iOut;
    // A message whose start has come, gathered until it is whole: iPartialLength bytes with its
    // length field (0 while the length field itself is not whole).
    std::string iPartial;
    std::size_t iPartialLength = 0;
    bool iLost = false;
    QString iLostReason;
    double iLastActivity = 0;
    // The server's version, once it told it.
    std::uint32_t iVersion = 0;
};
