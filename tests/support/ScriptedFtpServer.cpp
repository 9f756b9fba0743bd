/*
 * Plays an FTP server from a script: each received line is compared with the rules in the order
 * they were added, and the steps of the first match that still has uses left are run. Start()
 * opens the listener and an accept thread, which gives each connection its own thread in Serve();
 * RunSteps() then sends replies and reaches data connections through OpenData(). Rules, records,
 * counters and open sockets are shared under iMutex, while a Session belongs to one connection's
 * thread. Stop() shuts the sockets down to wake blocked threads, then joins them.
 */
#include "tests/support/ScriptedFtpServer.h"

#include <QRegularExpression>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testpeers {

namespace {

// How long a data step waits for the client to connect to the passive port. The error text in
// OpenData() repeats the figure.
constexpr auto kDataAcceptLimit = std::chrono::seconds(10);
// Length of one wait in OpenData(), after which it looks at iStopping again.
constexpr int kPollSliceMs = 50;
// Serve() drops a connection once more than this many bytes, 1,048,576, are buffered without a
// line end.
constexpr qsizetype kMaxLine = 1 << 20;

// Empties the calling thread's OpenSSL error queue, oldest entry first, so that a later failure on
// this thread doesn't report these errors again.
QString TlsErrors() {
    QString text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.isEmpty()) text += QStringLiteral("; ");
        text += QString::fromLatin1(buffer);
    }
    return text.isEmpty() ? QStringLiteral("no OpenSSL error") : text;
}

// Removes leading two-byte Telnet commands, so that rules see the plain command: FF F4 FF F2
// followed by "ABOR" becomes "ABOR". A lone FF at the end stays, as does anything after the first
// ordinary byte.
QByteArray StripTelnet(QByteArray line) {
    while (line.size() >= 2 && static_cast<unsigned char>(line[0]) == 0xFF)
        line.remove(0, 2);
    return line;
}

sockaddr_in Loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Listening socket on 127.0.0.1 (or ::1) with a port of the system's choice; -1 on failure.
int ListenOnLoopback(int backlog, quint16* port, bool ipv6 = false) {
    // Close-on-exec keeps child processes from inheriting the socket and holding the port open.
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Large enough for both address families. Its zeroed port asks the system to choose a free
    // one.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
    } else {
        reinterpret_cast<sockaddr_in&>(address) = Loopback(0);
        length = sizeof(sockaddr_in);
    }
    // getsockname() overwrites the address with the bound one, from which the chosen port is read
    // below.
    socklen_t named = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &named) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                       : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return fd;
}

// Sends everything, over TLS if ssl is set, otherwise on the bare socket. One call may take just a
// part, hence the loop. Empty input succeeds without a call. MSG_NOSIGNAL covers the plain path;
// SSL_write has no such flag and relies on the SIGPIPE mask set in AcceptLoop().
bool WriteAll(int fd, ssl_st* ssl, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qsizetype left = bytes.size() - done;
        const long n = ssl ? SSL_write(ssl, bytes.constData() + done, static_cast<int>(left))
                           : ::send(fd, bytes.constData() + done, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n <= 0) {
            if (!ssl && n < 0 && errno == EINTR) continue;
            return false;
        }
        done += n;
    }
    return true;
}

// Count read, 0 at the end, -1 on failure.
long ReadSome(int fd, ssl_st* ssl, char* buffer, int size) {
    for (;;) {
        const long n = ssl ? SSL_read(ssl, buffer, size) : ::recv(fd, buffer, static_cast<size_t>(size), 0);
        if (n > 0) return n;
        if (ssl) {
            // A TLS close notice counts as the end, and so does a system-call error with n == 0,
            // where the peer left without a notice. Other errors give -1, a difference that
            // ReceiveDataThen turns into its choice of reply.
            const int error = SSL_get_error(ssl, static_cast<int>(n));
            return error == SSL_ERROR_ZERO_RETURN ? 0 : (error == SSL_ERROR_SYSCALL && n == 0 ? 0 : -1);
        }
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Sends the close notice without waiting for the peer's, so it must run while the socket is still
// open. SSL_free() leaves the descriptor to the caller, because SSL_set_fd() doesn't take
// ownership of it.
void FreeTls(ssl_st** ssl) {
    if (*ssl == nullptr) return;
    SSL_shutdown(*ssl);
    SSL_free(*ssl);
    *ssl = nullptr;
}

} // namespace

// State of one control connection, local to its Serve() call and so used without a lock. At most
// one of passiveFd and activePort is set: the later of PASV and PORT wins, and OpenData() uses it
// up. -1 and 0 stand for none.
struct ScriptedFtpServer::Session {
    int connection = 0;
    int fd = -1;
    ssl_st* ssl = nullptr;
    // Bytes read but not yet cut into lines. It can hold several commands, which wait until the
    // steps of the one before them are done.
    QByteArray buffer;
    bool protectData = false;
    int passiveFd = -1;
    quint16 activePort = 0;
    // Outlives a step when SendData is told to keep it open; the next data step then goes on with
    // the same connection.
    int dataFd = -1;
    ssl_st* dataSsl = nullptr;
};

// --- rules -------------------------------------------------------------------------------

ScriptedFtpServer::Rule::Rule(std::mutex* mutex, Match match, QByteArray pattern)
    : iMutex(mutex), iMatch(match), iPattern(std::move(pattern)) {}

// Steps run in the order they are added. The lock is the server's own mutex, because connection
// threads copy iSteps while a test may still be adding to it.
ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::Add(Step step) {
    std::lock_guard lock(*iMutex);
    iSteps.push_back(std::move(step));
    return *this;
}

ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::Reply(const QByteArray& line) {
    return Add({Kind::Send, line + "\r\n", {}, false});
}

ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::Reply(const QByteArrayList& lines) {
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + "\r\n";
    return Add({Kind::Send, bytes, {}, false});
}

// The length leaves out the line end: prefix "220 ", length 10 and fill 'x' give "220 xxxxxx" plus
// CRLF, 12 bytes in all. A longer prefix is cut to the length.
ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::ReplyLongLine(const QByteArray& prefix, int length,
                                                                char fill) {
    QByteArray line = prefix.left(length);
    line.append(length - line.size(), fill);
    return Add({Kind::Send, line + "\r\n", {}, false});
}

// Adds no line end, so a reply can be split over several steps or left unfinished.
ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::SendRaw(const QByteArray& bytes) {
    return Add({Kind::Send, bytes, {}, false});
}

// A negative count repeats until the server stops or a write fails. The pause follows each send,
// the last one included; an interval of 0 means no pause.
ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::Repeat(const QByteArray& bytes,
                                                         std::chrono::milliseconds interval, int count) {
    Step step{Kind::Repeat, bytes, {}, false};
    step.count = count;
    step.interval = interval;
    return Add(std::move(step));
}

ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::Close() {
    return Add({Kind::Close, {}, {}, false});
}

// Adds no step, yet the rule still matches and counts as used, so the line gets no reply at all,
// not even the unmatched one.
ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::Silent() {
    return *this;
}

ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::StartTls() {
    return Add({Kind::StartTls, {}, {}, false});
}

ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::ProtectData(bool on) {
    return Add({Kind::Protect, {}, {}, on});
}

// The address text just fills "{address}" in the reply. The listener is bound to loopback whatever
// it says, so a script can announce a different address.
ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::Passive(const QByteArray& addressText,
                                                          const QByteArray& replyTemplate) {
    return Add({Kind::Passive, addressText, replyTemplate, false});
}

ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::ExtendedPassive(const QByteArray& replyTemplate) {
    return Add({Kind::ExtendedPassive, {}, replyTemplate, false});
}

ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::Active() {
    return Add({Kind::Active, {}, {}, false});
}

ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::SendData(const QByteArray& bytes, bool keepOpen) {
    return Add({Kind::SendData, bytes, {}, keepOpen});
}

ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::ReceiveData() {
    return Add({Kind::ReceiveData, {}, {}, false});
}

ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::SendDataEndlessly(const QByteArray& chunk) {
    return Add({Kind::SendDataEndlessly, chunk, {}, false});
}

// Both lines are stored complete with CRLF; how the upload ended decides which of them is sent.
ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::ReceiveDataThen(const QByteArray& whole,
                                                                  const QByteArray& cut) {
    return Add({Kind::ReceiveDataThen, whole + "\r\n", cut + "\r\n", false});
}

ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::CloseData() {
    return Add({Kind::CloseData, {}, {}, false});
}

// The condition runs on the connection's thread without iMutex held, so it may call the server's
// own accessors. An empty function counts as fulfilled.
ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::WaitUntil(std::function<bool()> condition) {
    return Add({Kind::WaitUntil, {}, {}, false, std::move(condition)});
}

// After this many matches the rule is passed over and later rules get the line. Times(1) on one
// rule, followed by a second with the same pattern, scripts a first answer and a different one
// from then on. 0 switches the rule off; a negative count sets no limit.
ScriptedFtpServer::Rule& ScriptedFtpServer::Rule::Times(int count) {
    std::lock_guard lock(*iMutex);
    iLimit = count;
    return *this;
}

// Gets the line without its line end and leading Telnet bytes. Comparison is case-sensitive.
bool ScriptedFtpServer::Rule::Matches(const QByteArray& line) const {
    switch (iMatch) {
    case Match::Exact:
        return line == iPattern;
    case Match::Prefix:
        return line.startsWith(iPattern);
    case Match::Regex:
        // Anchored, so the pattern has to cover the whole line: "RETR" alone doesn't match "RETR
        // a.txt".
        return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(iPattern)))
            .match(QString::fromUtf8(line))
            .hasMatch();
    case Match::Any:
        return true;
    }
    return false;
}

// --- set-up ------------------------------------------------------------------------------

ScriptedFtpServer::ScriptedFtpServer() : iGreeting(new Rule(&iMutex, Rule::Match::Any, {})) {
    iGreeting->Reply("220 Scripted FTP server ready.");
}

ScriptedFtpServer::~ScriptedFtpServer() {
    // Must come first, since connection threads may still be using the TLS context.
    Stop();
    if (iTlsContext) SSL_CTX_free(iTlsContext);
}

// Appends at the end, so earlier rules win: OnAny() belongs after the specific ones, or it would
// take their lines.
ScriptedFtpServer::Rule& ScriptedFtpServer::AddRule(Rule::Match match, QByteArray pattern) {
    std::lock_guard lock(iMutex);
    iRules.push_back(Rule(&iMutex, match, std::move(pattern)));
    return iRules.back();
}

// Throws away the present greeting with its steps, including the default 220 line, and ends the
// life of any reference returned before. Left without steps, the new greeting sends nothing.
// Connections that have already copied their greeting aren't affected.
ScriptedFtpServer::Rule& ScriptedFtpServer::OnConnect() {
    std::lock_guard lock(iMutex);
    iGreeting.reset(new Rule(&iMutex, Rule::Match::Any, {}));
    return *iGreeting;
}

ScriptedFtpServer::Rule& ScriptedFtpServer::On(const QByteArray& line) {
    return AddRule(Rule::Match::Exact, line);
}

ScriptedFtpServer::Rule& ScriptedFtpServer::OnPrefix(const QByteArray& prefix) {
    return AddRule(Rule::Match::Prefix, prefix);
}

ScriptedFtpServer::Rule& ScriptedFtpServer::OnRegex(const QString& pattern) {
    return AddRule(Rule::Match::Regex, pattern.toUtf8());
}

ScriptedFtpServer::Rule& ScriptedFtpServer::OnAny() {
    return AddRule(Rule::Match::Any, {});
}

void ScriptedFtpServer::SetUnmatchedReply(const QByteArray& line) {
    std::lock_guard lock(iMutex);
    iUnmatched = line;
}

void ScriptedFtpServer::UseIpv6(bool on) {
    std::lock_guard lock(iMutex);
    iIpv6 = on;
}

void ScriptedFtpServer::SetImplicitTls(bool on) {
    std::lock_guard lock(iMutex);
    iImplicitTls = on;
}

// Clears the file paths, which would otherwise take precedence in TlsContext(). The choice has to
// be made before the first TLS handshake, because the context is then kept.
void ScriptedFtpServer::SetCertificate(TestCertificates::Name name) {
    std::lock_guard lock(iMutex);
    iCertificate = name;
    iCertFile.clear();
    iKeyFile.clear();
}

void ScriptedFtpServer::SetCertificateFiles(const QString& certFile, const QString& keyFile) {
    std::lock_guard lock(iMutex);
    iCertFile = certFile;
    iKeyFile = keyFile;
}

bool ScriptedFtpServer::Start() {
    if (iListenFd >= 0) return true;
    // Certificates are made here rather than on a connection's thread in the middle of a
    // handshake, when the script as it stands uses TLS.
    bool tls = false;
    {
        std::lock_guard lock(iMutex);
        tls = iImplicitTls;
        for (const Rule& rule : iRules)
            for (const Rule::Step& step : rule.iSteps)
                tls = tls || step.kind == Rule::Kind::StartTls ||
                      (step.kind == Rule::Kind::Protect && step.flag);
    }
    if (tls) TestCertificates::Get();
    bool ipv6 = false;
    {
        std::lock_guard lock(iMutex);
        ipv6 = iIpv6;
    }
    iListenFd = ListenOnLoopback(16, &iPort, ipv6);
    if (iListenFd < 0) return false;
    // Reset before the thread starts; after an earlier Stop() the accept loop would otherwise
    // leave at its first connection.
    iStopping = false;
    iAcceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

// Does nothing if the server isn't running, so the destructor can call it after a test already
// has.
void ScriptedFtpServer::Stop() {
    if (iListenFd < 0) return;
    {
        // The flag and the shutdowns share one hold of the lock. A socket is therefore either in
        // iOpenFds by now or registered later, when Track() or AcceptLoop() sees iStopping. The
        // lock is let go before the joins, as the threads need it to finish.
        std::lock_guard lock(iMutex);
        iStopping = true;
        ::shutdown(iListenFd, SHUT_RDWR);
        // Wakes every thread blocked on a socket; each closes its own sockets.
        for (const int fd : iOpenFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Joined first because this thread adds to iThreads; afterwards the list can't change under
    // the loop.
    iAcceptThread.join();
    for (std::thread& thread : iThreads)
        thread.join();
    iThreads.clear();
    ::close(iListenFd);
    // The listener is closed after the joins, so no thread can still call accept on a number that
    // has been reused. -1 lets Start() run again.
    iListenFd = -1;
}

// --- bookkeeping -------------------------------------------------------------------------

void ScriptedFtpServer::Track(int fd) {
    std::lock_guard lock(iMutex);
    iOpenFds.insert(fd);
    // A socket registered after Stop() went through the list is shut down at once. Otherwise its
    // thread could block on it and Stop() would wait in join().
    if (iStopping) ::shutdown(fd, SHUT_RDWR);
}

void ScriptedFtpServer::CloseTracked(int fd) {
    if (fd < 0) return;
    // Closed under the lock, so that Stop() never shuts down a number already reused.
    std::lock_guard lock(iMutex);
    iOpenFds.erase(fd);
    ::close(fd);
}

void ScriptedFtpServer::AddError(const QString& text) {
    std::lock_guard lock(iMutex);
    iErrors.append(text);
}

// Copies the lines of all connections in order of arrival. Leading Telnet bytes are still in them,
// unlike in the text the rules are matched against.
QByteArrayList ScriptedFtpServer::ReceivedLines() const {
    std::lock_guard lock(iMutex);
    QByteArrayList lines;
    for (const Received& r : iReceived)
        lines.append(r.line);
    return lines;
}

QByteArrayList ScriptedFtpServer::ReceivedLines(int connection) const {
    std::lock_guard lock(iMutex);
    QByteArrayList lines;
    for (const Received& r : iReceived)
        if (r.connection == connection) lines.append(r.line);
    return lines;
}

// Counts the lines of all connections together and returns at once if enough are there; false
// means the time ran out. A line counts from its arrival, before its steps run, so its reply may
// not have been sent yet.
bool ScriptedFtpServer::WaitForLines(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(iMutex);
    return iLinesChanged.wait_for(lock, timeout, [&] { return static_cast<int>(iReceived.size()) >= count; });
}

QByteArrayList ScriptedFtpServer::ReceivedData() const {
    std::lock_guard lock(iMutex);
    return iReceivedData;
}

QByteArrayList ScriptedFtpServer::DataEnds() const {
    std::lock_guard lock(iMutex);
    return iDataEnds;
}

int ScriptedFtpServer::Connections() const {
    std::lock_guard lock(iMutex);
    return iConnections;
}

int ScriptedFtpServer::DataConnections() const {
    std::lock_guard lock(iMutex);
    return iDataConnections;
}

int ScriptedFtpServer::ResumedDataSessions() const {
    std::lock_guard lock(iMutex);
    return iResumed;
}

QStringList ScriptedFtpServer::Errors() const {
    std::lock_guard lock(iMutex);
    return iErrors;
}

// --- TLS ---------------------------------------------------------------------------------

ssl_ctx_st* ScriptedFtpServer::TlsContext() {
    std::lock_guard lock(iMutex);
    if (iTlsContext) return iTlsContext;
    const TestCertificates& certificates = TestCertificates::Get();
    if (!certificates.IsValid()) return nullptr;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) return nullptr;
    // A file set by SetCertificateFiles() goes before the named certificate, decided separately
    // for certificate and key.
    const QByteArray cert =
        (iCertFile.isEmpty() ? certificates.CertFile(iCertificate) : iCertFile).toLocal8Bit();
    const QByteArray key = (iKeyFile.isEmpty() ? certificates.KeyFile(iCertificate) : iKeyFile).toLocal8Bit();
    static const unsigned char kSessionContext[] = "morlu-scripted-ftp";
    // The key check comes after both files are loaded, as it compares the two. The session context
    // is passed without the string's closing zero byte.
    if (SSL_CTX_use_certificate_chain_file(context, cert.constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.constData(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1 ||
        SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    iTlsContext = context;
    return iTlsContext;
}

// Does the server side of the handshake, blocking until it is over. On failure *ssl is null again
// and the socket stays open for the caller to close. The socket has to be registered in iOpenFds
// beforehand, so that Stop() can break off a handshake that hangs.
bool ScriptedFtpServer::StartTlsOn(int fd, ssl_st** ssl) {
    SSL_CTX* context = TlsContext();
    if (!context) {
        AddError(QStringLiteral("no TLS context: ") + TestCertificates::Get().Error() + TlsErrors());
        return false;
    }
    *ssl = SSL_new(context);
    if (*ssl == nullptr || SSL_set_fd(*ssl, fd) != 1 || SSL_accept(*ssl) != 1) {
        AddError(QStringLiteral("TLS handshake failed: ") + TlsErrors());
        if (*ssl) SSL_free(*ssl);
        *ssl = nullptr;
        return false;
    }
    return true;
}

// --- connections -------------------------------------------------------------------------

void ScriptedFtpServer::AcceptLoop() {
    // Writes to a peer that went away must fail, not end the test process; threads started
    // from here inherit the mask.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        // Blocks until a client connects or Stop() shuts the listener down.
        const int fd = ::accept4(iListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // Held until the socket and its thread are both registered, so Stop() sees either both or
        // neither.
        std::lock_guard lock(iMutex);
        if (iStopping) {
            // Accepted just as the server was stopping: it is in no list yet, so it is closed
            // here.
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            // These concern a single call or a single client; the listener is still usable.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            iErrors.append(QStringLiteral("accept failed: ") + QString::fromLocal8Bit(strerror(errno)));
            return;
        }
        iOpenFds.insert(fd);
        // Connections are numbered from 0, the number ReceivedLines(int) expects.
        const int connection = iConnections++;
        iThreads.emplace_back([this, fd, connection] { Serve(fd, connection); });
    }
}

void ScriptedFtpServer::Serve(int fd, int connection) {
    Session session;
    session.connection = connection;
    session.fd = fd;
    // The urgent Telnet bytes before ABOR arrive in the stream, where the line shows them.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // A copy, so that the steps can run for a long time without the lock while tests add rules or
    // read records.
    std::vector<Rule::Step> greeting;
    bool implicit = false;
    {
        std::lock_guard lock(iMutex);
        greeting = iGreeting->iSteps;
        implicit = iImplicitTls;
    }
    // With implicit TLS the handshake comes before the greeting, which is then sent encrypted.
    bool open = !implicit || StartTlsOn(fd, &session.ssl);
    if (open) open = RunSteps(session, greeting, {});

    char chunk[16384];
    while (open) {
        // Buffered lines are used up before more is read: "USER a\r\nPASS b\r\n" arriving in one
        // piece gives two turns of the loop and a single read.
        const qsizetype end = session.buffer.indexOf('\n');
        if (end < 0) {
            if (session.buffer.size() > kMaxLine) break;
            const long n = ReadSome(fd, session.ssl, chunk, sizeof chunk);
            // The client's end or a read failure ends the session; an unfinished line is dropped
            // unrecorded.
            if (n <= 0) break;
            session.buffer.append(chunk, n);
            continue;
        }
        // For "NOOP\r\n" end is 5: the line is "NOOP\r", six bytes leave the buffer, and the CR is
        // cut next. A line ended by a bare LF works too.
        QByteArray line = session.buffer.left(end);
        session.buffer.remove(0, end + 1);
        if (line.endsWith('\r')) line.chop(1);

        // Rules match this stripped form, while the record below keeps the line as it came.
        const QByteArray command = StripTelnet(line);
        std::vector<Rule::Step> steps;
        {
            std::lock_guard lock(iMutex);
            iReceived.push_back({connection, line});
            iLinesChanged.notify_all();
            bool matched = false;
            for (Rule& rule : iRules) {
                // Finding the rule and counting its use happen under one lock, so two connections
                // can't both take the last use of a limited rule.
                if ((rule.iLimit < 0 || rule.iUsed < rule.iLimit) && rule.Matches(command)) {
                    ++rule.iUsed;
                    steps = rule.iSteps;
                    matched = true;
                    break;
                }
            }
            if (!matched) steps.push_back({Rule::Kind::Send, iUnmatched + "\r\n", {}, false});
        }
        open = RunSteps(session, steps, command);
    }

    // The TLS layers are shut down before their sockets are closed, since the close notice still
    // has to go out.
    CloseData(session);
    if (session.passiveFd >= 0) CloseTracked(session.passiveFd);
    FreeTls(&session.ssl);
    CloseTracked(fd);
}

// Returns false when the control connection is to end, and the remaining steps are then skipped.
// Many data connection failures are just recorded in Errors(), and the script goes on. The line
// matters to the Active step; for the greeting it is empty.
bool ScriptedFtpServer::RunSteps(Session& session, const std::vector<Rule::Step>& steps,
                                 const QByteArray& line) {
    using Kind = Rule::Kind;
    for (const Rule::Step& step : steps) {
        switch (step.kind) {
        case Kind::Send:
            if (!WriteAll(session.fd, session.ssl, step.bytes)) return false;
            break;
        case Kind::Close:
            return false;
        case Kind::StartTls:
            if (session.ssl) {
                AddError(QStringLiteral("TLS is already on"));
                break;
            }
            // Drops whatever the client sent in the clear behind the command that started TLS, so
            // it can't pass for commands received under TLS.
            session.buffer.clear();
            if (!StartTlsOn(session.fd, &session.ssl)) return false;
            break;
        case Kind::Protect:
            // Takes effect when the next data connection is opened; one already open stays as it
            // is.
            session.protectData = step.flag;
            break;
        case Kind::Passive:
        case Kind::ExtendedPassive: {
            // A new passive step replaces a listener that no client has used yet.
            if (session.passiveFd >= 0) CloseTracked(session.passiveFd);
            quint16 port = 0;
            bool ipv6 = false;
            {
                std::lock_guard lock(iMutex);
                ipv6 = iIpv6;
            }
            // Listening starts before the reply names the port, so a client that connects at once
            // finds it open.
            session.passiveFd = ListenOnLoopback(1, &port, ipv6);
            if (session.passiveFd < 0) {
                AddError(QStringLiteral("cannot listen for a passive data connection"));
                return false;
            }
            Track(session.passiveFd);
            session.activePort = 0;
            QByteArray reply = step.extra;
            // Port 50000 becomes "195,80" for Passive (195 * 256 + 80) and "50000" for
            // ExtendedPassive. A template without placeholders is sent as it stands.
            reply.replace("{address}", step.bytes);
            reply.replace("{port}", step.kind == Kind::ExtendedPassive ? QByteArray::number(port)
                                                                       : QByteArray::number(port >> 8) + ',' +
                                                                             QByteArray::number(port & 0xFF));
            if (!WriteAll(session.fd, session.ssl, reply + "\r\n")) return false;
            break;
        }
        case Kind::Active: {
            // "PORT 127,0,0,1,195,80" gives six fields, the last two making port 50000.
            const QList<QByteArray> numbers = line.mid(line.indexOf(' ') + 1).trimmed().split(',');
            // Cleared before the checks, so a refused argument doesn't leave the port of an
            // earlier PORT in force.
            session.activePort = 0;
            if (numbers.size() != 6) {
                AddError(QStringLiteral("unreadable PORT argument: ") + QString::fromLatin1(line));
                break;
            }
            // Tests never connect anywhere but loopback, whatever the client asks for.
            if (numbers[0] != "127" || numbers[1] != "0" || numbers[2] != "0" || numbers[3] != "1") {
                AddError(QStringLiteral("PORT names an address other than 127.0.0.1: ") +
                         QString::fromLatin1(line));
                break;
            }
            const int port = numbers[4].toInt() * 256 + numbers[5].toInt();
            // toInt() gives 0 for text that is no number, so two unreadable fields end here as
            // port 0. "256,0" makes 65536 and is refused as well.
            if (port <= 0 || port > 65535) {
                AddError(QStringLiteral("PORT names no valid port: ") + QString::fromLatin1(line));
                break;
            }
            // A valid PORT cancels an earlier PASV. The connection itself is made later, by the
            // first data step.
            if (session.passiveFd >= 0) CloseTracked(session.passiveFd);
            session.passiveFd = -1;
            session.activePort = static_cast<quint16>(port);
            break;
        }
        case Kind::SendData:
            if (OpenData(session) && !WriteAll(session.dataFd, session.dataSsl, step.bytes))
                AddError(QStringLiteral("sending on the data connection failed"));
            // The flag is SendData's keepOpen. Without it the close tells the client that the
            // transfer is complete.
            if (!step.flag) CloseData(session);
            break;
        case Kind::ReceiveData: {
            if (!OpenData(session)) break;
            QByteArray data;
            char chunk[65536];
            long n = 0;
            // Reads until the client closes its side. After a failure the bytes that did arrive
            // are still recorded.
            while ((n = ReadSome(session.dataFd, session.dataSsl, chunk, sizeof chunk)) > 0)
                data.append(chunk, n);
            if (n < 0) AddError(QStringLiteral("receiving on the data connection failed"));
            // Has to come before the lock below: closing takes iMutex too, and a std::mutex can't
            // be locked twice by one thread.
            CloseData(session);
            std::lock_guard lock(iMutex);
            iReceivedData.append(data);
            break;
        }
        case Kind::SendDataEndlessly: {
            if (!OpenData(session)) break;
            // Stays "cut" if a write fails, as when the client closes the connection in
            // mid-transfer.
            QByteArray end = "cut";
            for (;;) {
                {
                    std::lock_guard lock(iMutex);
                    if (iStopping) end = "stopped";
                }
                if (end == "stopped" || !WriteAll(session.dataFd, session.dataSsl, step.bytes)) break;
            }
            // Closed before iMutex is taken, as in ReceiveData. The end is recorded afterwards, so
            // a test that sees it in DataEnds() knows the socket is closed.
            CloseData(session);
            std::lock_guard lock(iMutex);
            iDataEnds.append(end);
            break;
        }
        case Kind::ReceiveDataThen: {
            if (!OpenData(session)) break;
            QByteArray data;
            char chunk[65536];
            long n = 0;
            while ((n = ReadSome(session.dataFd, session.dataSsl, chunk, sizeof chunk)) > 0)
                data.append(chunk, n);
            CloseData(session);
            bool stopping = false;
            {
                std::lock_guard lock(iMutex);
                stopping = iStopping;
                iReceivedData.append(data);
                // Stopping is tested first, because the shutdown in Stop() can end the read with 0
                // just like an orderly close. Otherwise 0 means "closed" and -1 "reset".
                iDataEnds.append(stopping ? "stopped" : n == 0 ? "closed" : "reset");
            }
            if (stopping) return false;
            // An upload that ended in order gets the first line, a broken one the second.
            if (!WriteAll(session.fd, session.ssl, n == 0 ? step.bytes : step.extra)) return false;
            break;
        }
        case Kind::CloseData:
            CloseData(session);
            break;
        case Kind::Repeat:
            for (int sent = 0; step.count < 0 || sent < step.count; ++sent) {
                {
                    // Looked at before each send, so that an endless repeat can't hold up Stop().
                    std::lock_guard lock(iMutex);
                    if (iStopping) return false;
                }
                if (!WriteAll(session.fd, session.ssl, step.bytes)) return false;
                if (step.interval.count() > 0) std::this_thread::sleep_for(step.interval);
            }
            break;
        case Kind::WaitUntil:
            for (;;) {
                {
                    // Tested before the condition, so one that stays false doesn't keep Stop()
                    // waiting. The lock is released again before the condition is called.
                    std::lock_guard lock(iMutex);
                    if (iStopping) return false;
                }
                if (!step.condition || step.condition()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            break;
        }
    }
    return true;
}

// Makes the data connection that the last PASV or PORT step prepared, or keeps the open one. True
// means dataFd is ready, with TLS if protection is on. On false no data socket is left open, and
// the reason is in Errors() unless the server is stopping.
bool ScriptedFtpServer::OpenData(Session& session) {
    if (session.dataFd >= 0) return true;
    if (session.passiveFd >= 0) {
        const auto end = std::chrono::steady_clock::now() + kDataAcceptLimit;
        for (;;) {
            pollfd p{session.passiveFd, POLLIN, 0};
            const int ready = ::poll(&p, 1, kPollSliceMs);
            {
                // Tested before the poll result, because shutting the listener down also makes
                // poll() report it ready.
                std::lock_guard lock(iMutex);
                if (iStopping) return false;
            }
            if (ready > 0) break;
            if (std::chrono::steady_clock::now() >= end) {
                AddError(QStringLiteral("no passive data connection within 10 s"));
                return false;
            }
        }
        session.dataFd = ::accept4(session.passiveFd, nullptr, nullptr, SOCK_CLOEXEC);
        // A listener serves a single data connection; the next transfer needs a new passive step.
        CloseTracked(session.passiveFd);
        session.passiveFd = -1;
    } else if (session.activePort != 0) {
        session.dataFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(session.activePort);
        if (session.dataFd >= 0 &&
            ::connect(session.dataFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(session.dataFd);
            // Closed directly, not through CloseTracked(), as the socket isn't registered yet.
            session.dataFd = -1;
        }
        // Used up even if the connection failed, so each active transfer needs its own PORT.
        session.activePort = 0;
    } else {
        AddError(QStringLiteral("a data step without PASV or PORT before it"));
        return false;
    }
    if (session.dataFd < 0) {
        AddError(QStringLiteral("the data connection could not be made"));
        return false;
    }
    // Registered before the handshake below, so that Stop() can interrupt it.
    Track(session.dataFd);
    {
        std::lock_guard lock(iMutex);
        // Counted before TLS, so a connection whose handshake fails is included.
        ++iDataConnections;
    }
    if (!session.protectData) return true;
    if (!StartTlsOn(session.dataFd, &session.dataSsl)) {
        CloseData(session);
        return false;
    }
    // Tells whether the client reused an earlier TLS session, such as the control connection's,
    // instead of negotiating a new one.
    if (SSL_session_reused(session.dataSsl)) {
        std::lock_guard lock(iMutex);
        ++iResumed;
    }
    return true;
}

// Does nothing if no data connection is open, so callers needn't check. It must be called without
// iMutex held, because CloseTracked() locks it.
void ScriptedFtpServer::CloseData(Session& session) {
    FreeTls(&session.dataSsl);
    if (session.dataFd >= 0) CloseTracked(session.dataFd);
    session.dataFd = -1;
}

} // namespace testpeers
