/*
 * Puts the known status codes into short lower-case words.
 */
#include "clients/sftp/SftpProtocol.h"

const char* sftp::StatusText(std::uint32_t status) {
    switch (status) {
    case kOk:
        return "done";
    case kEof:
        return "end of file";
    case kNoSuchFile:
        return "no such file";
    case kPermissionDenied:
        return "permission denied";
    case kFailure:
        return "failure";
    case kBadMessage:
        return "bad message";
    case kNoConnection:
        return "no connection";
    case kConnectionLost:
        return "connection lost";
    case kOpUnsupported:
        return "operation unsupported";
    default:
        // Callers must test for null before using the result as text, since a server may send
        // other codes.
        return nullptr;
    }
}
