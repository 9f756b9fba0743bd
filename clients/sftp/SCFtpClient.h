// The SFTP client: the protocol client of sites whose protocol is 1. libssh makes the SSH
// session over the TCP connection the transport opens (key exchange, log-in, host keys), and
// the SFTP protocol itself is ours (SftpChannel) on the session's "sftp" subsystem channel. It
// replaces the operations of the FTP client that SFTP does differently; the walks around them
// (downloads, deletes, permission changes, moves) stay the base's.
//
// Every wait runs on the client's worker by one rule: libssh answers at once, the worker waits
// for the socket in slices of at most 0.1 s and tests the user's stop (FtpDiscErr) and the
// thread's stop (FtpUserErr) between them; a server that stays silent past the idle limit ends
// the wait with FtpTimeoutErr. A refusal puts the server's (or the library's) words into iReply
// with FtpReplyErr.
//
// Transfers keep many requests in flight: a download asks for the file in 128 KiB reads, 32 at a
// time, and an upload sends 16 writes of 128 KiB ahead of the server's answers. A transfer that
// is stopped sends nothing more, lets the replies in flight go, and leaves the session working.
//
// The server's host key is checked against our own known-hosts file (SshKnownHosts): a known
// key passes; a changed key, or a key of a type the file holds none of for a server it holds
// keys for, is refused with a text naming its fingerprint; a server met for the first time is
// shown to the user (question FtpSftpIntro, buttons yes and stop, data: the question's text as
// a C string with the key's type and SHA-256 fingerprint); the file learns the key only when
// the user accepts it. Nothing connects silently.
#pragma once

#include "clients/sftp/CSshKeyBridge.h"
#include "clients/sftp/SftpChannel.h"
#include "clients/sftp/SshSession.h"
#include "engine/ftp/CFtpClient.h"

#include <cstdint>
#include <memory>
#include <string>

typedef struct ssh_session_struct* ssh_session;
class LocalDownloadFile;

class SCFtpClient : public CFtpClient {
public:
    static constexpr size_t kResolveBufferSize = 4096;
    // A transfer's requests: their size, and how many are in flight at once. A read asks for
    // the most a server sends in one reply: half as many requests as reads of 128 KiB cost both
    // sides less per byte, for as many bytes in flight.
    static constexpr size_t kRequestSize = 128 * 1024;
    static constexpr size_t kReadSize = 255 * 1024;
    static constexpr int kReadsInFlight = 16;
    static constexpr int kWritesInFlight = 16;
    // The connection's socket receive buffer.
    static constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
    // Idle limits: a request's answer, and the data of a transfer.
    static constexpr double kRequestIdleSeconds = 60;
    static constexpr double kTransferIdleSeconds = 900;
    // A folder request honours the thread's stop only after this long.
    static constexpr double kFolderStopGrace = 3;
    // After a stop, how long the replies in flight are waited for before they are let go.
    static constexpr int kDrainMs = 300;
    static constexpr char kGoodbye[] = "Normal Shutdown, Thank you for playing with Morlu FTP";

    SCFtpClient();
    ~SCFtpClient() override;

    // Starts libssh (on) for the process, or ends it (off); the first client starts it.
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

    // The SSH session, for tests that look at what was negotiated; null while not connected.
    ssh_session Session() const;

protected:
    void EndConnection(bool readReply) override;

private:
    friend class SftpDownload;
    friend class SftpUpload;

    enum class Wait {
        Request, // stops at once; the request's idle limit
        Folder,  // the thread's stop only after kFolderStopGrace
        Data,    // stops at once; the transfer's idle limit
    };

    // The wait rule for a wait of this kind beginning now.
    SftpChannel::WaitRule Rule(Wait kind);
    // Whether a wait begun at `started`, whose last sign of life was at `lastActivity`, may go
    // on; sets iLastError when not.
    bool MayWaitOn(Wait kind, double started, double lastActivity);
    // Whether the user or the thread stopped the client; sets iLastError when so.
    bool StopSeen();
    bool IsStopError() const;
    // Waits on the SSH session's socket for a libssh call that answered "again"; false, with
    // iLastError set, when the wait must end.
    bool AwaitSession(Wait kind, double started);
    // A failure that was not a stop: the server's words of `reply` (a refusal), else the lost
    // session's, in iReply with FtpReplyErr; FtpAbortErr without a session. Nothing when a stop
    // or time-out is set.
    void SetSftpError(const SftpChannel::Reply* reply);
    // Whether the SSH session is gone (not only a request refused).
    bool IsSessionLost() const;
    // SFTP takes paths with their length; a path holding NUL would name another file there.
    bool UsablePath(const XString& path);
    // A session to ask and a usable path; no session: FtpAbortErr.
    bool ReadyFor(const XString& path);

    // One request and its reply; false (the error set) when none came.
    bool Transact(SftpMessage& request, SftpChannel::Reply* reply, Wait kind);
    // A request whose reply is a status: true for "done", else the error set. iLastStatus holds
    // a refusal's status code (-1 for a failure that was no refusal).
    bool StatusRequest(SftpMessage& request, Wait kind);
    SftpMessage NewRequest(std::uint8_t type);

    // Connecting.
    void FreeSession(bool goodbye);
    bool CheckHostKey();
    int ServerPort() const;
    // Log-in steps.
    enum class Attempt { Done, Refused, Again, Failed };
    Attempt LoginWithKey();
    Attempt LoginWithPassword();
    // The keyboard-interactive pull loop: the first prompt of each round gets the password.
    int KeyboardInteractive(double started);
    bool StartSftp();
    // The path of a name in the current folder (an absolute name as it stands).
    XString RemotePath(const XString& name) const;
    // realpath into iResolveBuffer: its length, or -1 (the error set).
    long ResolvePath(const XString& path, Wait kind);
    // stat (follow links) or lstat; false with the error set.
    bool StatPath(const XString& path, bool followLinks, SftpAttributes* attributes, Wait kind);
    bool SetStat(const XString& path, const SftpAttributes& attributes);
    // Opens a file (with the open flags and the mode for a new file) or a folder (`folder`); false
    // with the error set.
    bool OpenHandle(const XString& path, std::uint32_t flags, std::uint32_t mode, bool folder,
                    std::string* handle);
    // Closes a handle: waits for the server's word unless the client is stopping, when the
    // reply is let go. True when the server closed it.
    bool CloseHandle(const std::string& handle);

    // Whether the remote file's bytes before `offset` end like the local file's there: 1 yes,
    // 0 no, -1 they could not be read.
    int RemotePartMatches(const XString& remotePath, int fd, std::uint64_t offset);

    char iResolveBuffer[kResolveBufferSize] = {};
    std::unique_ptr<SshSession> iSsh;
    std::unique_ptr<SftpChannel> iSftp;
    std::unique_ptr<CSshKeyBridge> iKeyBridge;
    // The status code of the last refusal, -1 when the last failure was no refusal.
    long iLastStatus = -1;
    // The slots of an upload's blocks in flight, and the text conversion's local bytes.
    std::unique_ptr<char[]> iUploadSlots;
    std::unique_ptr<char[]> iTextScratch;
};
