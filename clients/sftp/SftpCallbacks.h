// The routines libssh2 calls back into for an SFTP client's session: socket writes that never
// raise SIGPIPE, reads, and the keyboard-interactive answer, which is the password of the client
// whose session asks (reached through the session's own pointer, so that clients logging in at
// the same time never see each other's password).
#pragma once

#include <cstddef>
#include <sys/types.h>

typedef struct _LIBSSH2_USERAUTH_KBDINT_PROMPT LIBSSH2_USERAUTH_KBDINT_PROMPT;
typedef struct _LIBSSH2_USERAUTH_KBDINT_RESPONSE LIBSSH2_USERAUTH_KBDINT_RESPONSE;

struct SftpCallbacks {
    static ssize_t Send(int socket, const void* buffer, size_t length, int flags, void** abstract);
    static ssize_t Receive(int socket, void* buffer, size_t length, int flags, void** abstract);
    static void Prompts(const char* name, int nameLength, const char* instruction, int instructionLength,
                        int count, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                        LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract);
};
