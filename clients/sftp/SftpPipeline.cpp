/*
 * Runs the loop that transfers share: look for a reason to end, send, test for completion, then
 * pump the channel. Senders and reply handlers don't break the loop themselves; they record a
 * failure in iFailure, which the next turn makes the result.
 */
#include "clients/sftp/SftpPipeline.h"

#include "clients/sftp/SftpProtocol.h"

SftpPipeline::End SftpPipeline::Drive(const std::function<void()>& fill, const std::function<bool()>& done,
                                      const std::function<bool()>& stopSeen,
                                      const SftpChannel::WaitRule& wait) {
    End end = End::Complete;
    for (;;) {
        if (iFailure != End::Complete) {
            end = iFailure;
            break;
        }
        if (iChannel.IsLost()) {
            end = End::Lost;
            break;
        }
        if (stopSeen()) {
            end = End::Stopped;
            break;
        }
        fill();
        // Skips done() after a failed fill, so the failure is reported rather than completion.
        if (iFailure != End::Complete) continue;
        if (done()) break;
        if (!iChannel.Pump(SftpChannel::kSliceMs)) continue;
        if (!wait(iChannel.LastActivity())) {
            end = End::Stopped;
            break;
        }
    }
    if (end != End::Complete) Abandon();
    return end;
}

void SftpPipeline::Refuse(std::uint8_t type, std::uint32_t status, SftpReader* body, const char* words) {
    iRefusal = SftpChannel::Reply{};
    iRefusal.type = type;
    iRefusal.status = status;
    std::string_view message;
    // Given words win over the server's text, which can be read only if the caller has already
    // taken the status code from the body.
    if (words)
        iRefusal.message = words;
    else if (type == sftp::kStatus && body && body->Left() > 0 && body->String(&message))
        iRefusal.message.assign(message);
    iFailure = End::RemoteFailed;
}
