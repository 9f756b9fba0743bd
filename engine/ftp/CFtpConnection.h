// The transport of every protocol client: the control connection and the data connection to
// one FTP server, command lines out, replies in, bytes moved with idle limits, TLS on both
// connections, transcript lines, and the last error as an FtpError code. The command engine
// derives from it and adds the commands; it stays abstract (Run and IsAborted are the
// client's).
//
// Everything below runs on the client's worker, except construction, destruction,
// SetTraceLevel and SetPeerLogin, and the stop flags (iAbort, the CThread stop request),
// which the owner sets from the main thread. Every wait polls both flags: a user stop ends it
// with FtpDiscErr (15), a thread stop with FtpUserErr (27), whatever the server sent before
// (a preliminary reply, text without a code). Only the short, bounded reads of an abort's
// replies go on through a thread stop (ReadThroughStop). Socket waits are slices of 1 s
// (connect, accept) or 0.8 s (receive, send); idle limits are read from the engine clock.
//
// A transfer's final reply ends the wait for its data: while the data connection is silent the
// control connection is watched, a refusal there ends the transfer at once, and after a success
// the data connection has kFinalReplyGraceSeconds of silence left before its data counts as
// complete (servers that answer an empty listing with 250 and open no data connection, or
// leave it open after the last byte).
//
// Replies stay in step with commands. Only a line that starts with a code of 100-599 and a
// blank or "-" begins a reply; other text is shown in the transcript and answers nothing.
// Replies the server still owes for earlier commands (a transfer's final reply, ABOR's own,
// a reply whose wait was given up) are counted and read before the next command goes out;
// text that arrived unasked is passed over then. Every reply is bounded in lines, bytes and
// time, and read with stop checks between reads, since a server that keeps sending never lets
// a read wait. When the stream cannot be matched to commands any more (a reply over its
// bounds, an owed reply that never came), the connection is ended with an error that says so.
//
// Safety rules the code keeps:
//  - a data connection only ever goes to, or is only ever accepted from, the address of the
//    control connection's peer; the address a PASV reply names is never connected to (over
//    IPv6, EPSV and EPRT name no address of the server at all);
//  - a command line whose name or argument holds CR, LF or NUL is never sent;
//  - the password never appears in a transcript line ("PASS ********");
//  - TLS always verifies the server's certificate chain and name, on every connection.
#pragma once

#include "engine/core/CPortComm.h"
#include "engine/core/CProtected.h"
#include "engine/core/CThread.h"
#include "engine/core/FtpError.h"
#include "engine/ftp/FtpReply.h"
#include "engine/ftp/FtpTls.h"
#include "engine/text/CString.h"
#include "engine/text/CTextConverter.h"
#include "engine/text/XString.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <sys/socket.h>

struct ssl_st;
struct ssl_session_st;

// The first byte of every transcript line.
enum TranscriptStyle : unsigned char {
    kStyleSuccess = 1,     // " - OK" after a connecting line
    kStyleReply = 3,       // server reply
    kStyleCommand = 4,     // command sent
    kStyleConnecting = 5,  // connecting
    kStyleNotice = 6,      // disconnected, idle limit, completion
    kStyleWarning = 7,     // error reply (class 5) or warning
    kStyleRetry = 8,       // connection retry
    kStyleRawListing = 98, // raw listing text
};

class CFtpConnection : public CThread, public CPortComm {
public:
    static constexpr size_t kLineBufferSize = 16385; // control line, terminator included
    static constexpr size_t kLineLimit = 16384;      // bytes a line may fill
    static constexpr size_t kLineKeep = 16284;       // what an overlong line keeps
    static constexpr size_t kDataBufferSize = 65536; // one data block (plus a terminator)
    static constexpr size_t kUploadBufferSize = 131073;
    static constexpr size_t kMaxCommandLength = 1024; // name and argument together
    static constexpr int kReplyIdleSeconds = 60;      // while the first line of a reply is awaited
    static constexpr int kTransferIdleSeconds = 900;  // all other waits for data
    static constexpr int kStaleReplyRetries = 40;     // 0.8 s slices for each reply still owed
    // 0.8 s slices for the replies of an abort: after a failure, and after the user's stop.
    static constexpr int kAbortReplySlices = 10;
    static constexpr int kAbortStoppedSlices = 1;
    // Silence a data connection may keep once the transfer's final reply was a success.
    static constexpr int kFinalReplyGraceSeconds = 2;
    // Bounds of one reply read (ReadReply: with its preliminary replies).
    static constexpr int kMaxReplyLines = 10000;
    static constexpr size_t kMaxReplyBytes = 1 << 20;
    static constexpr int kMaxReplySeconds = 120; // from the call, its first line's wait included
    // A server that does not answer the connection's opening: "timed out" after this.
    static constexpr int kConnectSeconds = 30;

    // Looks up a server's name as getaddrinfo does. Tests put their own in its place (null: the
    // system's again), so that a test never asks a real name server.
    using NameResolver = int (*)(const char* name, const char* service, const struct addrinfo* hints,
                                 struct addrinfo** found);
    static void SetNameResolver(NameResolver resolver);
    static constexpr int kMaxPreliminaryReplies = 64;

    // Results of the receive and send primitives besides a count.
    enum IoResult : long {
        kIoFailed = -1,
        kIoThreadStop = -2,
        kIoUserStop = -3,
        kIoIdleLimit = -4,
        kIoWouldBlock = -5,
        kIoReplyLimit = -6, // a reply ran past its bounds (the connection is ended)
    };

    ~CFtpConnection() override;

    // --- Owner, before a command starts -------------------------------------------------
    // 0 sends no transcript lines; any other level sends them.
    void SetTraceLevel(int level) { iTraceLevel.store(level); }
    void SetPeerLogin(bool on) { iPeerLogin = on; }

    // --- Control connection --------------------------------------------------------------
    // Without a slot: splits the address text (a URL or "host[:port][/path]"), fills iHost,
    // iUser and iPassword (only when empty), iInitialPath and iPortText, and connects the
    // control connection; the port is the text's when it is 1-65534, else `port` when not 0,
    // else 21 (22 with the SFTP flag). `socket` may be a socket made beforehand (it is replaced
    // when its family does not fit the address). `addressIndex` walks the addresses of a name.
    // With a slot: a data connection to the control connection's peer on `port`; the address
    // text is not used, since data connections never go anywhere else.
    bool ConnectSocket(const char* address, int* dataSlot, uint16_t port, int socket = -1,
                       int* addressIndex = nullptr, bool sftp = false);
    // A name (IPv4 addresses first, then IPv6) or an address literal; the port in network order.
    bool ResolveAddress(sockaddr_storage& address, socklen_t& length, const char* host, uint16_t port,
                        int* addressIndex);
    // 0 success, -1 failure, -2 thread stop, -3 user stop.
    int ConnectWithTimeout(int socket, const sockaddr* address, socklen_t length);

    // Sends "NAME ARG\r\n" ("NAME\r\n" without an argument; "PASS" always has the blank).
    // The count sent, or 0 or less on failure: FtpCmdTooLong over 1,024 characters,
    // FtpReplyErr (with the reason as the reply text) for CR, LF or NUL in name or argument.
    // Replies still owed are read first, and text that came unasked is passed over (a 421
    // among it fails the send with FtpClosedErr).
    int SendCommand(const char* name, const char* argument = nullptr);
    int SendCommand(const char* name, const XString& argument);

    // Reads one line into iLineBuffer (LF included, terminated). Count > 0, 0 closed, negative
    // failure. A retry limit above 0 bounds the waits: that many idle 0.8 s slices, or as many
    // times 0.8 s of the engine clock, whichever ends first.
    int ReadControlLine(int retryLimit = 0);
    // Reads one whole reply (all lines of a multi-line one) into iReply and logs it; lines
    // before it that are no reply lines go to the transcript. > 0 success; 0 closed
    // (FtpClosedErr); -2 and -3 stops; -4 other failures, a 421 (FtpClosedErr), and a reply over
    // its bounds (FtpReplyErr, the connection ended). A reply not read whole stays owed.
    int ReadReplyLines(int retryLimit = 0);
    // ReadReplyLines until the reply class is not 1 (at most 64 preliminary replies).
    int ReadReply(int retryLimit = 0);
    // The reply of the command just sent. True for class 1 or 2; otherwise FtpReplyErr (unless
    // FtpClosedErr).
    bool ReadCommandReply();

    // Count, 0 closed, or IoResult. Through TLS when the socket's TLS is up.
    long ReceiveWithTimeout(int socket, char* buffer, size_t size, int flags = 0);
    long SendAll(int socket, const char* bytes, size_t count, int flags = 0);
    // Applies the stop flags to one I/O result; a would-block result becomes -3, -2 or -5.
    long CheckIoResult(long result, bool wouldBlock);
    // 1, or -1 with errno EPIPE when the socket has a pending error.
    static int IsSocketAlive(int socket);
    // 0, or -3 for a user stop (FtpDiscErr) and -2 for a thread stop (FtpUserErr).
    int CheckStops();
    // 0, -3 user stop, -2 thread stop; sleeps in 0.5 s slices of the engine clock.
    int SleepWithStopChecks(double seconds);

    // Sends QUIT (and reads its reply when asked) on a live connection, then closes both
    // connections and their TLS. Always true.
    bool Quit(bool readReply = true);

    // Transcript line: the style byte, "[SERIAL] ", the text; sent in pieces of at most 1,022
    // text bytes, each led by the style byte. `length` 0 takes the C length.
    void Log(const char* text, TranscriptStyle style, size_t length = 0);
    void LogFormat(TranscriptStyle style, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // The message of iLastError: the reply text for FtpReplyErr, else the key's localized text
    // (formatted with the host where it takes one).
    void GetErrorMessage(CString& out) const;
    // The reason of a failed connect (iConnectFailure) in words.
    static QString ConnectFailureText(int failure);

    // --- TLS --------------------------------------------------------------------------------
    // A TLS object on the socket that checks the server's certificate against iHost.
    ssl_st* CreateTlsSession(int socket);
    // TLS on the control connection: explicit (AUTH TLS, then AUTH SSL) or implicit (before the
    // greeting). 1 success, 0 failure, 2 try the connection again (RetryConnect said so, or the
    // user now trusts the certificate that failed verification).
    int StartTls(bool implicit);
    // A connection's trust starts from the fingerprint the site keeps ("" none); the question
    // of a refused certificate is asked at most once until this is called again.
    void BeginCertificateTrust(const QString& trustedFingerprint);
    // The fingerprint trusted for this connection now ("" none).
    QString TrustedCertificate() const { return iPeerCheck.trusted; }
    // PBSZ 0 and PROT P after log-in; PROT C when P is refused and the site allows a clear data
    // channel. 1 done, 0 refused (FtpReplyErr), -1 a command could not be sent or answered.
    int ProtectDataChannel(bool allowClear);

    // --- Data connection ----------------------------------------------------------------------
    // Sends the first `count` bytes of iDataBuffer on the data connection.
    virtual long SendData(size_t count);
    // PRET (when asked, passive only), PASV or PORT, REST (offset above 0), the command and its
    // first reply, the accept (active), the TLS handshake (protected data channel).
    virtual bool OpenDataConnection(const char* command, const char* argument, bool withPret,
                                    uint64_t restartOffset);
    // PASV, or EPSV on an IPv6 control connection.
    bool EnterPassiveMode();
    // Sends the passive request of the next data connection ahead, so that the server works on
    // it while local work goes on; the next EnterPassiveMode reads its reply. Any other command
    // sent first reads the reply as an owed one, and the next data connection asks again.
    bool SendPassiveAhead();
    // PORT, or EPRT on an IPv6 control connection.
    bool EnterActiveMode();
    bool AcceptDataConnection();
    // The accepted socket, or -1 failure, -2 thread stop, -3 user stop. While the transfer's
    // reply is owed the control connection is watched: a refusal fails the wait (FtpReplyErr),
    // and after a success the server has kFinalReplyGraceSeconds to connect; a transfer that
    // ends without one gives -1 with no error (nothing to read).
    int WaitAndAccept();
    bool CreateListenSocket();
    // "PRET command [argument]" and its reply; the result does not matter to the caller.
    bool SendPret(const char* command, const char* argument);
    long SendBufferData(size_t count);
    // Receives into iDataBuffer at the offset (at most 65,536 minus offset bytes) and terminates
    // the bytes. Count, 0 at the end of the data, negative on failure. The transfer's final
    // reply, when it comes meanwhile, is read (FinishDataTransfer judges by it); after it,
    // silence on the data connection is the data's end.
    long ReceiveData(size_t offset = 0);
    // Reads a local file into iDataBuffer at the offset; the count read or -1.
    long ReadFileChunk(int fileDescriptor, size_t offset);
    // Telnet interrupt (plain control connection only, and unless `interrupt` is false) and
    // "ABOR"; the caller reads the reply. ABOR is sent even while replies are owed, and owes one
    // more.
    int SendAbort(bool interrupt = true);
    // Ends the data connection in an orderly way: TLS close, then the socket.
    void CloseDataConnection();
    // Ends the data connection of a transfer cut short: a reset, without TLS close, so that the
    // server stops writing at once and never takes a cut upload for a whole file.
    void CutDataConnection();

    // While one lives, control reads go on through a thread stop (a user stop still ends them):
    // for the short, bounded waits for an abort's replies after a stop.
    class ReadThroughStop {
    public:
        explicit ReadThroughStop(CFtpConnection& connection) : iConnection(connection) {
            ++iConnection.iReadThroughStop;
        }
        ~ReadThroughStop() { --iConnection.iReadThroughStop; }
        ReadThroughStop(const ReadThroughStop&) = delete;
        ReadThroughStop& operator=(const ReadThroughStop&) = delete;

    private:
        CFtpConnection& iConnection;
    };

    // --- State -----------------------------------------------------------------------------
    int iLastError = FtpNoErr;
    FtpReply iReply;
    // Replies the server still owes for commands sent earlier (see the top of this file).
    int iRepliesOwed = 0;
    // The final reply of the transfer under way has come (iReply held it then), and whether it
    // refused the transfer.
    bool iTransferAnswered = false;
    bool iTransferRefused = false;
    bool iPassive = true;
    // A passive request went out ahead and its reply is still to be read (SendPassiveAhead).
    bool iPassiveAhead = false;
    std::shared_ptr<const CTextConverter> iSiteToUnicode;
    std::shared_ptr<const CTextConverter> iUnicodeToSite;
    bool iPercentDecode = false;

    ssl_st* iControlTls = nullptr;
    bool iControlTlsReady = false;
    ssl_st* iDataTls = nullptr;
    ssl_session_st* iSavedSession = nullptr;
    bool iDataTlsReady = false;
    bool iTlsOn = false;
    bool iClearData = false;
    bool iImplicitTls = false;
    // The security the site asks for. Unlike iTlsOn it outlives a failed attempt, so that a
    // reconnect after one never falls back to the clear.
    bool iTlsWanted = false;
    bool iImplicitTlsWanted = false;

    const uint32_t iSerial;
    int iControlSocket = -1;
    int iDataSocket = -1;
    uint16_t iDataPort = 0;
    uint8_t iLocalAddress[4] = {};
    CProtected<bool> iAbort;

    char iLineBuffer[kLineBufferSize] = {};
    char iCarryOver[kLineBufferSize] = {};
    uint32_t iCarryLength = 0;
    char iDataBuffer[kDataBufferSize + 1] = {};
    char iAddressText[64] = {};
    // Made by the upload for its command; freed at destruction when still there.
    std::unique_ptr<char[]> iUploadBuffer;

    CProtected<bool> iConnected;
    XString iInitialPath;
    XString iHost;
    XString iUser;
    XString iPassword;
    XString iPortText;
    bool iConnecting = false;
    std::atomic<int> iTraceLevel{0};
    bool iAwaitingReply = false;
    bool iPeerLogin = false;
    bool iCountControlTime = true;
    // The client ended the connection itself (its idle limit, replies out of step), as opposed
    // to the server closing it; and the seconds waited when the idle limit did (0 otherwise).
    // Both start over with each control connection.
    bool iEndedByClient = false;
    int iIdleLimitEnded = 0;
    // Why the last control connection could not be made (an errno, or kConnectNameNotFound; 0
    // when it was), and the port it was tried on: the connection error names both.
    static constexpr int kConnectNameNotFound = -1;
    int iConnectFailure = 0;
    static std::atomic<NameResolver> sNameResolver;
    uint16_t iConnectPort = 0;

protected:
    CFtpConnection();

    // The connect retry step of the command engine: whether to try the connection again after
    // a failed TLS start. The transport alone gives up.
    virtual bool RetryConnect(bool again);
    // The server's certificate failed verification: whether the user trusts it for the site
    // (asked on the worker). The transport alone never trusts.
    virtual bool AskToTrustCertificate(const CertificateFacts& facts);

    // Ends both connections at once, without QUIT: the reply stream can no longer be matched
    // to commands. FtpReplyErr with the localized text (formatted with `detail`), which the
    // transcript shows too.
    void AbandonConnection(const char* key, const char* detail);
    // Closes both connections after an idle limit, whose notice is already in the transcript,
    // or after the server went away.
    void DropConnection();
    // The server closed or reset the control connection: no reply can come any more.
    bool ControlConnectionGone() const;

private:
    enum class Direction { Receive, Send };

    // What ends a receive besides data, a stop and the idle limit: a count of idle slices, an
    // engine-clock time for the same retry limit, and the time a reply must be whole by.
    struct WaitLimits {
        int* slicesLeft = nullptr;
        double retryUntil = 0;
        double replyUntil = 0;
    };
    // The bounds of the outermost reply read; nested reads share them.
    class ReplyScope {
    public:
        explicit ReplyScope(CFtpConnection& connection);
        ~ReplyScope() { --iConnection.iReplyDepth; }
        ReplyScope(const ReplyScope&) = delete;
        ReplyScope& operator=(const ReplyScope&) = delete;
        bool Outermost() const { return iOutermost; }

    private:
        CFtpConnection& iConnection;
        bool iOutermost;
    };

    int SendCommandLine(std::string_view name, const std::string_view* argument, bool settle);
    // Reads what is owed and passes over what came unasked; false when the command must not go.
    bool SettleBeforeCommand();
    bool DiscardUnaskedText();
    // The stops a control read honours: the user's always, the thread's unless a
    // ReadThroughStop lives.
    int ControlStop();
    // A transfer's data is awaited: 1 when the data connection has something to read, 0 when
    // the data is complete (the final reply came and the data connection stayed silent past
    // the grace), or a failure: stops, the idle limit, a lost connection.
    long AwaitTransferData();
    // Reads a reply that came on the control connection while a transfer's data was awaited:
    // 1 go on (a preliminary reply, or the final one: iTransferAnswered, iTransferRefused), else
    // a failure (a lost connection: FtpClosedErr, a stop).
    long ReadTransferReply();
    // The same while the server's data connection is awaited: false for a refusal (FtpReplyErr)
    // or a failure.
    bool AcceptAfterReply();
    // Bytes of the control connection already here (the carry-over, TLS records read ahead).
    bool ControlBytesWaiting() const;
    // The transcript line of an idle limit that passed, receiving or sending.
    void LogIdleLimit(bool receiving, double seconds);
    // The idle limit passed: the line, FtpClosedErr (the connection is given up), and the note
    // that the client ended it; kIoIdleLimit.
    long EndAtIdleLimit(bool receiving, double seconds);
    // AbandonConnection for a reply over a bound; kIoReplyLimit.
    int ReplyLimit(const char* key, long long bound);
    void LogLine(const char* line, TranscriptStyle style);
    long ReceiveCore(int socket, char* buffer, size_t size, int flags, const WaitLimits* limits,
                     bool retryThreadStop);
    long SendCore(int socket, const char* bytes, size_t count, int flags, bool retryThreadStop);
    long TryIo(Direction direction, int socket, ssl_st* tls, char* buffer, size_t size, int flags,
               bool* wouldBlock, bool* idleSlice);
    ssl_st* TlsFor(int socket) const;
    bool ConnectDataSocket(int* slot, uint16_t port);
    bool EnterExtendedActiveMode();
    bool StartDataTls();
    // Runs SSL_connect to the end: 1 done, 0 failed (reason in iReply and the transcript),
    // -3 user stop.
    int Handshake(ssl_st* tls, int socket);
    void SetLocalizedReply(const char* key, const char* detail);
    void CloseControl();
    void AddControlTime(double since);
    const char* VerifyHost() const;

    sockaddr_storage iPeerAddress{};
    socklen_t iPeerAddressLength = 0;
    // The control connection's own end; EPRT names it.
    sockaddr_storage iControlLocal{};
    // The reply read under way: nesting depth, its bounds, and whether the last line was cut.
    int iReplyDepth = 0;
    int iReplyLines = 0;
    size_t iReplyBytes = 0;
    double iReplyUntil = 0;
    bool iLineCut = false;
    int iListenSocket = -1;
    int iReadThroughStop = 0;
    // When the transfer's final success came (engine clock), for its data grace.
    double iTransferAnsweredAt = 0;
    FtpReply iLineReply;
    XString iVerifyHost;
    TlsPeerCheck iPeerCheck;
    bool iTrustAsked = false;
};
