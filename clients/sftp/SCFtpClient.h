// The SFTP client: the protocol client of sites whose protocol is 1. It speaks SSH-2 and SFTP
// through libssh2 over the TCP connection the transport opens, and replaces the operations of the
// FTP client that SFTP does differently; the walks around them (downloads, deletes, permission
// changes, moves) stay the base's.
//
// Every libssh2 call runs on the client's worker with the session in non-blocking mode and is
// waited for by one rule: while it answers "again", the worker waits for the socket (at most
// 0.8 s per wait) and tests the user's stop (FtpDiscErr) and the thread's stop (FtpUserErr); a
// server that stays silent past the idle limit ends the call with FtpTimeoutErr. A refusal puts
// the library's (or the SFTP server's) words into iReply with FtpReplyErr.
//
// The server's host key is checked against our own known-hosts file (SshKnownHosts): a known
// key passes, a changed key is refused with a text naming its fingerprint, and a server met for
// the first time is shown to the user (question FtpSftpIntro, buttons yes and stop, data: the
// question's text as a C string with the key's type and SHA-256 fingerprint); the file learns
// the key only when the user accepts it. Nothing connects silently.
#pragma once

#include "clients/sftp/CSshKeyBridge.h"
#include "engine/ftp/CFtpClient.h"

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_SFTP LIBSSH2_SFTP;
typedef struct _LIBSSH2_SFTP_HANDLE LIBSSH2_SFTP_HANDLE;
typedef struct _LIBSSH2_SFTP_ATTRIBUTES LIBSSH2_SFTP_ATTRIBUTES;
class LocalDownloadFile;

class SCFtpClient : public CFtpClient {
public:
    static constexpr size_t kResolveBufferSize = 4096;
    // Bytes asked of libssh2 per read and given per write: libssh2 splits them into SFTP
    // requests of its own size and keeps them all in flight, which is what makes a transfer fast.
    static constexpr size_t kTransferBufferSize = 4 * 1024 * 1024;
    // The smallest block a download asks for.
    static constexpr size_t kFirstReadSize = 16 * 1024;
    // Idle limits: a request's answer, and the data of a transfer.
    static constexpr double kRequestIdleSeconds = 60;
    static constexpr double kTransferIdleSeconds = 900;
    // A folder request honours the thread's stop only after this long.
    static constexpr double kFolderStopGrace = 3;
    // After a stop, how long a handle's close may wait for the server's answer.
    static constexpr double kCloseGrace = 0.5;
    static constexpr char kGoodbye[] = "Normal Shutdown, Thank you for playing with Morlu FTP";

    SCFtpClient();
    ~SCFtpClient() override;

    // Starts libssh2 (on) for the process, or ends it (off); the first client starts it.
    static void SetSshLibraryActive(bool on);
    static bool SshLibraryActive();

    int GetClientType() override;
    long SendData(size_t count) override;

    bool Connect(int socket) override;
    bool Login() override;
    bool RestoreConnection(const XString* folder) override;
    bool TestServer() override;
    bool KeepAlive() override;
    bool GetSystemType(XString* out) override;
    bool FinishDataTransfer(bool aborted, int replyWait, bool sendAbort) override;

    bool GetCurrentDir(XString* out) override;
    bool ReadListing(bool fromCache, CFileInfoList* list, FILE* cacheFile, const char* command,
                     const char* argument) override;
    bool ChangeDir(const XString* path) override;
    bool ChangeDirAndGetCurrent() override;
    bool ChangeDirUp() override;
    bool MakeDir(const XString* name) override;
    bool RenameItem(const XString* from, const XString* to, bool isFolder) override;
    bool SetPermissions(const XString* file, const XString* mode) override;
    bool SetOwnerGroup() override;
    bool SetItemPermissions(FileInfoClass* entry, bool* applied) override;
    bool GetFileSize() override;
    bool DeleteFile(const XString& name) override;
    bool RemoveDir(const XString& name) override;
    bool QueryFileSize(const XString& path, std::uint64_t* size) override;
    bool StoreFile(const QString& localPath, const QString& localName, const XString& remoteName,
                   std::uint64_t restartOffset, FileInfoClass* item) override;
    bool RetrieveFile(const XString& remoteName, const QString& localName, const QString& localFolder,
                      const XString& permissions, std::uint64_t size, bool moreItems,
                      const UTCDateTime& remoteDate, const XString& reconnectFolder, bool truncate,
                      bool resume) override;

    // Line ends of text transfers, in place, never lengthening: CR LF, a lone CR and a lone LF
    // become LF (target 1) or CR (any other target). A CR at the end is remembered in `heldCR`
    // and an LF at the start of the next block then dropped.
    static size_t ConvertLineEnds(char* bytes, size_t length, int target, bool* heldCR);
    // For uploads: by the server's OS type, 1 LF, 3 CR (and CR without a server record), any
    // other CR LF. `out` must hold twice the length; `heldCR` as above. Returns the length.
    static size_t ConvertLineEndsForServer(const char* bytes, size_t length, char* out, int osType,
                                           bool hasServerRecord, bool* heldCR);

    // The session, for tests that look at what was negotiated.
    LIBSSH2_SESSION* Session() const { return iSshSession; }

protected:
    void EndConnection(bool readReply) override;

private:
    enum class Wait {
        Request, // stops at once; the request's idle limit
        Folder,  // the thread's stop only after kFolderStopGrace
        Data,    // stops at once; the transfer's idle limit
    };
    // What a wait ended with besides the call's own answer.
    static constexpr long kStopped = -1000000;

    // The wait rule: repeats `call` while it answers LIBSSH2_ERROR_EAGAIN. Its last answer, or
    // kStopped with iLastError 15, 27 or FtpTimeoutErr.
    long Await(const std::function<long()>& call, Wait kind);
    // The same for calls that answer a pointer (null while not ready or on failure).
    void* AwaitHandle(const std::function<void*()>& call, Wait kind);
    // Whether the wait may go on; sets iLastError when not.
    bool MayWaitOn(Wait kind, double started);
    // Waits until the socket is ready in the directions the session blocks on (at most 0.8 s).
    void WaitSocket();
    // A failed call that was not a stop: the library's (or the server's) words in iReply and
    // FtpReplyErr; FtpAbortErr without a session. Nothing when a stop or time-out is set.
    void SetLibraryError();
    bool IsStopError() const;
    // Libssh2 calls take paths with their length; a path holding NUL would name another file.
    bool UsablePath(const XString& path);
    // A session to ask and a usable path; no session: FtpAbortErr.
    bool ReadyFor(const XString& path);

    // Connecting.
    void FreeSession(bool goodbye);
    bool CheckHostKey();
    int ServerPort() const;
    // Log-in steps.
    enum class Attempt { Done, Refused, Again, Failed };
    Attempt LoginWithKey(XString& questionText);
    Attempt LoginWithPassword();
    bool StartSftp();
    // The path of a name in the current folder (an absolute name as it stands).
    XString RemotePath(const XString& name) const;
    // realpath into iResolveBuffer: its length, or a negative answer / kStopped.
    long ResolvePath(const XString& path, Wait kind);
    // stat (follow links) or lstat; the answer of the call or kStopped.
    long StatPath(const XString& path, bool followLinks, LIBSSH2_SFTP_ATTRIBUTES* attributes, Wait kind);
    // Opens a file (`type` LIBSSH2_SFTP_OPENFILE) or a folder (LIBSSH2_SFTP_OPENDIR); null
    // without a session, on a refusal or a stop.
    LIBSSH2_SFTP_HANDLE* OpenHandle(const XString& path, unsigned long flags, long mode, int type);
    // Closes a handle (bounded, also after a stop); the answer of the close. Errors stay as they were.
    int CloseHandle(LIBSSH2_SFTP_HANDLE* handle);
    char* TransferBuffer();

    // Whether the remote file's bytes before `offset` end like the local file's there: 1 yes,
    // 0 no, -1 they could not be read.
    int RemotePartMatches(const XString& remotePath, int fd, std::uint64_t offset);
    // The download's loop: reads the remote file into the local one.
    bool ReceiveFile(LIBSSH2_SFTP_HANDLE* handle, LocalDownloadFile& file, ReceiveMarks& marks,
                     std::uint64_t size, std::uint64_t offset, bool text, bool* mismatch, bool* remoteFailed);

    char iResolveBuffer[kResolveBufferSize] = {};
    LIBSSH2_SFTP* iSftpSession = nullptr;
    LIBSSH2_SESSION* iSshSession = nullptr;
    std::unique_ptr<CSshKeyBridge> iKeyBridge;
    // The password keyboard-interactive answers with, for this client's session only.
    QByteArray iPromptAnswer;
    std::unique_ptr<char[]> iTransferBuffer;

    friend struct SftpCallbacks;
};
