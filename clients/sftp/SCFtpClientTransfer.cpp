// Transfers of one file over SFTP, in each direction.
#include "clients/sftp/SCFtpClient.h"

size_t SCFtpClient::ConvertLineEnds(char* bytes, size_t length, int target, bool* heldCR) {
    const char eol = target == 1 ? '\n' : '\r';
    size_t out = 0;
    size_t in = 0;
    if (*heldCR && length > 0 && bytes[0] == '\n') in = 1; // the CR before stood for the pair
    *heldCR = false;
    for (; in < length; ++in) {
        const char c = bytes[in];
        if (c == '\r') {
            if (in + 1 == length) {
                *heldCR = true;
                bytes[out++] = eol;
                break;
            }
            if (bytes[in + 1] == '\n') ++in;
            bytes[out++] = eol;
        } else if (c == '\n') {
            bytes[out++] = eol;
        } else {
            bytes[out++] = c;
        }
    }
    return out;
}

size_t SCFtpClient::ConvertLineEndsForServer(const char* bytes, size_t length, char* out, int osType,
                                             bool hasServerRecord, bool* heldCR) {
    if (!hasServerRecord || osType == 1 || osType == 3) {
        const char eol = hasServerRecord && osType == 1 ? '\n' : '\r';
        size_t n = 0;
        size_t in = 0;
        if (*heldCR && length > 0 && bytes[0] == '\n') in = 1;
        *heldCR = false;
        for (; in < length; ++in) {
            const char c = bytes[in];
            if (c == '\r') {
                out[n++] = eol;
                if (in + 1 == length)
                    *heldCR = true;
                else if (bytes[in + 1] == '\n')
                    ++in;
            } else if (c == '\n') {
                out[n++] = eol;
            } else {
                out[n++] = c;
            }
        }
        return n;
    }
    // CR LF: a lone CR and a lone LF each become the pair; a pair stays as it is.
    size_t n = 0;
    size_t in = 0;
    if (*heldCR && length > 0 && bytes[0] == '\n') in = 1;
    *heldCR = false;
    for (; in < length; ++in) {
        const char c = bytes[in];
        if (c == '\r') {
            out[n++] = '\r';
            out[n++] = '\n';
            if (in + 1 == length)
                *heldCR = true;
            else if (bytes[in + 1] == '\n')
                ++in;
        } else if (c == '\n') {
            out[n++] = '\r';
            out[n++] = '\n';
        } else {
            out[n++] = c;
        }
    }
    return n;
}

bool SCFtpClient::StoreFile(const QString& localPath, const QString& localName, const XString& remoteName,
                            std::uint64_t restartOffset, FileInfoClass* item) {
    return CFtpClient::StoreFile(localPath, localName, remoteName, restartOffset, item);
}

bool SCFtpClient::RetrieveFile(const XString& remoteName, const QString& localName,
                               const QString& localFolder, const XString& permissions, std::uint64_t size,
                               bool moreItems, const UTCDateTime& remoteDate, const XString& reconnectFolder,
                               bool truncate, bool resume) {
    return CFtpClient::RetrieveFile(remoteName, localName, localFolder, permissions, size, moreItems,
                                    remoteDate, reconnectFolder, truncate, resume);
}

bool SCFtpClient::ReceiveFile(LIBSSH2_SFTP_HANDLE*, LocalDownloadFile&, std::uint64_t, std::uint64_t,
                              std::uint64_t, std::uint64_t, bool, bool*, bool*) {
    return false;
}
