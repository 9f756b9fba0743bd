/*
 * Does the socket reads and writes for libssh2 and answers its keyboard-interactive prompts from
 * the client object that the session's abstract pointer leads to. That pointer must therefore be
 * null or an SCFtpClient.
 */
#include "clients/sftp/SftpCallbacks.h"

#include "clients/sftp/SCFtpClient.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <libssh2.h>
#include <sys/socket.h>

ssize_t SftpCallbacks::Send(int socket, const void* buffer, size_t length, int flags, void**) {
    const ssize_t sent = ::send(socket, buffer, length, flags | MSG_NOSIGNAL);
    // libssh2 wants a failure as a negative errno: a full socket buffer must come back as -EAGAIN,
    // since a bare -1 would hide that trying again later is enough.
    return sent < 0 ? -errno : sent;
}

ssize_t SftpCallbacks::Receive(int socket, void* buffer, size_t length, int flags, void**) {
    const ssize_t received = ::recv(socket, buffer, length, flags);
    return received < 0 ? -errno : received;
}

void SftpCallbacks::Prompts(const char*, int, const char*, int, int count,
                            const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                            LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract) {
    auto* client = abstract ? static_cast<SCFtpClient*>(*abstract) : nullptr;
    // The first prompt gets the password; any further prompt stays unanswered.
    if (!client || count < 1 || !responses) return;
    const QByteArray& answer = client->iPromptAnswer;
    // libssh2 owns the copy and frees it with its allocator (the default one: free).
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(answer.size()) + 1));
    if (!copy) return;
    std::memcpy(copy, answer.constData(), static_cast<size_t>(answer.size()));
    copy[answer.size()] = '\0';
    responses[0].text = copy;
    // The length leaves out the terminating zero: an 8-byte answer takes 9 bytes of memory but is
    // sent as 8.
    responses[0].length = static_cast<unsigned>(answer.size());
}
