// A small FTP server for tests that need behaviour no real server shows on demand: a 421 at a
// chosen moment, stale replies after an abort, a PASV reply naming another address, a refused
// AUTH TLS, overlong lines, silence, endless or trickled replies. It listens on 127.0.0.1 on a port of the
// system's choice, serves every connection on its own thread, records every line it receives, and answers by
// script (or on ::1, see UseIpv6):
//
//     testpeers::ScriptedFtpServer server;
//     server.On("USER alice").Reply("331 Password required.");
//     server.On("PASS secret").Reply("230 Logged in.");
//     server.On("FEAT").Reply({"211-Features:", " SIZE", "211 End"});
//     server.On("PASV").Passive("192,168,1,10");             // really listens on 127.0.0.1
//     server.OnPrefix("LIST").Reply("150 Here it comes.").SendData(listing).Reply("226 Done.");
//     server.OnAny().Reply("421 Closing.").Close();
//     ASSERT_TRUE(server.Start());
//     ... client connects to 127.0.0.1:server.Port() ...
//     EXPECT_EQ(server.ReceivedLines(), (QByteArrayList{"USER alice", "PASS secret", ...}));
//
// Rules are tried in the order they were added; the first that matches and is not used up
// answers. A line no rule matches gets the unmatched reply ("500 Unknown command.").
// Matching ignores Telnet commands (IAC xx) in front of a line, as sent before ABOR; the
// recorded lines keep them.
#pragma once

#include "tests/support/TestCertificates.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace testpeers {

class ScriptedFtpServer {
public:
    struct Session;

    class Rule {
    public:
        // One reply line; CR LF is added.
        Rule& Reply(const QByteArray& line);
        // Several lines, each with CR LF (a multi-line reply is written out in full).
        Rule& Reply(const QByteArrayList& lines);
        // One line of exactly `length` bytes before its CR LF: `prefix`, then `fill` bytes.
        Rule& ReplyLongLine(const QByteArray& prefix, int length, char fill = 'x');
        // Bytes as they are, without CR LF.
        Rule& SendRaw(const QByteArray& bytes);
        // Sends the bytes `count` times (-1: until the client or the server goes away),
        // `interval` apart: an endless or a trickled reply. Nothing is read meanwhile.
        Rule& Repeat(const QByteArray& bytes, std::chrono::milliseconds interval, int count = -1);
        // Closes the control connection (and any data connection).
        Rule& Close();
        // Answers nothing; a rule without steps does the same, this only says so.
        Rule& Silent();
        // TLS handshake on the control connection, after the steps before it (the 234 reply).
        Rule& StartTls();
        // Whether later data connections of this control connection use TLS (PROT P / PROT C).
        Rule& ProtectData(bool on);
        // Listens on 127.0.0.1 and replies with `replyTemplate`, in which "{address}" becomes
        // `addressText` and "{port}" the two port numbers of the real listener ("p1,p2").
        Rule& Passive(const QByteArray& addressText = "127,0,0,1",
                      const QByteArray& replyTemplate = "227 Entering Passive Mode ({address},{port}).");
        // The same for EPSV: "{port}" becomes the listener's port number.
        Rule&
        ExtendedPassive(const QByteArray& replyTemplate = "229 Entering Extended Passive Mode (|||{port}|)");
        // Takes the PORT argument of the line as the data connection's target; only 127.0.0.1
        // is ever connected to (another address is recorded as an error). Sends no reply.
        Rule& Active();
        // Opens the data connection (accepts the passive one or connects to the PORT target),
        // sends the bytes, and closes it unless `keepOpen`.
        Rule& SendData(const QByteArray& bytes, bool keepOpen = false);
        // Opens the data connection and reads until the client closes it; see ReceivedData().
        Rule& ReceiveData();
        // Opens the data connection and writes `chunk` over and over until the client closes or
        // resets it (or the server stops), then closes it: a listing or a download that never
        // ends. Nothing is read from the control connection meanwhile, as with a server busy
        // writing.
        Rule& SendDataEndlessly(const QByteArray& chunk);
        // Opens the data connection and reads until the client ends it, then answers `whole`
        // when it was an orderly end and `cut` when it was reset (or a TLS stream broke off);
        // the bytes are kept as ReceiveData keeps them (see DataEnds()).
        Rule& ReceiveDataThen(const QByteArray& whole, const QByteArray& cut);
        Rule& CloseData();
        // Holds the session (nothing more is read or answered) until the condition holds or the
        // server stops; asked every 10 ms on the session's thread.
        Rule& WaitUntil(std::function<bool()> condition);
        // The rule answers at most `count` times (over all connections); unlimited by default.
        Rule& Times(int count);

    private:
        friend class ScriptedFtpServer;
        enum class Match { Exact, Prefix, Regex, Any };
        enum class Kind {
            Send,
            Close,
            StartTls,
            Protect,
            Passive,
            ExtendedPassive,
            Active,
            SendData,
            ReceiveData,
            SendDataEndlessly,
            ReceiveDataThen,
            CloseData,
            WaitUntil,
            Repeat
        };
        struct Step {
            Kind kind;
            QByteArray bytes;
            QByteArray extra;
            bool flag = false;
            std::function<bool()> condition = {};
            int count = 0;
            std::chrono::milliseconds interval{0};
        };
        Rule(std::mutex* mutex, Match match, QByteArray pattern);
        Rule& Add(Step step);
        bool Matches(const QByteArray& line) const;

        std::mutex* iMutex;
        Match iMatch;
        QByteArray iPattern;
        std::vector<Step> iSteps;
        int iLimit = -1;
        int iUsed = 0;
    };

    ScriptedFtpServer();
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    // What a new connection gets first; by default "220 Scripted FTP server ready.".
    Rule& OnConnect();
    Rule& On(const QByteArray& line);
    Rule& OnPrefix(const QByteArray& prefix);
    // The whole line must match the pattern.
    Rule& OnRegex(const QString& pattern);
    Rule& OnAny();

    void SetUnmatchedReply(const QByteArray& line);
    // Listens on ::1 instead of 127.0.0.1 (before Start), passive data connections too.
    void UseIpv6(bool on);
    // TLS from the first byte, before the greeting.
    void SetImplicitTls(bool on);
    // The certificate TLS handshakes present.
    void SetCertificate(TestCertificates::Name name);
    // The same from files of the test's own (a certificate no trust store knows, ...).
    void SetCertificateFiles(const QString& certFile, const QString& keyFile);

    // Starts listening; false when no socket could be made.
    bool Start();
    // Closes every connection and joins every thread; also done by the destructor.
    void Stop();
    quint16 Port() const { return iPort; }

    // Every line received (CR LF removed), over all connections, in order.
    QByteArrayList ReceivedLines() const;
    // The lines of one control connection; the first connection is 0.
    QByteArrayList ReceivedLines(int connection) const;
    // Waits until at least `count` lines were received; true when they were.
    bool WaitForLines(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The contents of each finished ReceiveData step, in order.
    QByteArrayList ReceivedData() const;
    // How each endless sending and each ReceiveDataThen step ended, in order: "closed" (an
    // orderly end by the client), "reset" (the client reset it), "stopped" (the server stopped).
    QByteArrayList DataEnds() const;
    int Connections() const;
    int DataConnections() const;
    // Data connections whose TLS handshake resumed an earlier session.
    int ResumedDataSessions() const;
    // Problems on the server's side (failed handshakes, refused PORT targets, ...).
    QStringList Errors() const;

private:
    void AcceptLoop();
    void Serve(int fd, int connection);
    bool RunSteps(Session& session, const std::vector<Rule::Step>& steps, const QByteArray& line);
    bool OpenData(Session& session);
    void CloseData(Session& session);
    bool StartTlsOn(int fd, ssl_st** ssl);
    ssl_ctx_st* TlsContext();
    void AddError(const QString& text);
    void Track(int fd);
    void CloseTracked(int fd);

    Rule& AddRule(Rule::Match match, QByteArray pattern);

    mutable std::mutex iMutex;
    mutable std::condition_variable iLinesChanged;
    std::deque<Rule> iRules;
    std::unique_ptr<Rule> iGreeting;
    QByteArray iUnmatched = "500 Unknown command.";
    bool iImplicitTls = false;
    bool iIpv6 = false;
    TestCertificates::Name iCertificate = TestCertificates::Name::Localhost;
    QString iCertFile; // with iKeyFile, used instead of iCertificate when set
    QString iKeyFile;
    ssl_ctx_st* iTlsContext = nullptr;

    int iListenFd = -1;
    quint16 iPort = 0;
    bool iStopping = false;
    std::thread iAcceptThread;
    std::vector<std::thread> iThreads;
    std::set<int> iOpenFds;

    struct Received {
        int connection;
        QByteArray line;
    };
    std::vector<Received> iReceived;
    QByteArrayList iReceivedData;
    QByteArrayList iDataEnds;
    int iConnections = 0;
    int iDataConnections = 0;
    int iResumed = 0;
    QStringList iErrors;
};

} // namespace testpeers
