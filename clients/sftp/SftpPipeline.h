// What a transfer with many requests in flight does around its own requests: it sends what may
// go, takes the replies as they come, and ends when its work is done, when it fails, when the
// channel breaks or when it is stopped; a transfer that does not complete lets its requests in
// flight go, and their replies are dropped as they come.
#pragma once

#include "clients/sftp/SftpChannel.h"

#include <functional>

class SftpPipeline : public SftpChannel::Receiver {
public:
    enum class End {
        Complete,
        Stopped,      // the stop test or the wait rule ended it (the client has said why)
        LocalFailed,  // the local side failed
        RemoteFailed, // the server refused a request (Refusal says how)
        Lost,         // the channel broke
    };

    const SftpChannel::Reply& Refusal() const { return iRefusal; }

protected:
    explicit SftpPipeline(SftpChannel& channel) : iChannel(channel) {}

    // Runs until done: `fill` sends what may go now, `done` says whether all is done.
    End Drive(const std::function<void()>& fill, const std::function<bool()>& done,
              const std::function<bool()>& stopSeen, const SftpChannel::WaitRule& wait);
    // A refusal of the server, or the server's breach of the protocol in `words`.
    void Refuse(std::uint8_t type, std::uint32_t status, SftpReader* body, const char* words = nullptr);
    // Forgets the requests in flight.
    virtual void Abandon() = 0;

    SftpChannel& iChannel;
    End iFailure = End::Complete;
    SftpChannel::Reply iRefusal;
};
