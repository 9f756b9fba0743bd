// Base of the real servers the protocol tests start on loopback: free ports, a private folder
// with the config and a served home folder, the server in the foreground as our child, a
// readiness poll, and SIGTERM plus waitpid at the end (also from the destructor, so that a
// failing test never leaves a server behind).
//
// Each peer is a subclass that writes its config and names its command line. A test does:
//
//     testpeers::VsftpdServer server;
//     MORLU_START_PEER_OR_SKIP(server);
//     ... connect to 127.0.0.1:server.Port() as server.User() / server.Password() ...
//
// Start servers from the test's own thread: a server is told to end when the thread that
// started it ends (and so when the test process dies).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <utility>
#include <vector>

class QTemporaryDir;

// Skips the test when the peer cannot run on this machine, fails it when it does not start.
#define MORLU_START_PEER_OR_SKIP(server)                                                                     \
    do {                                                                                                     \
        const QString missing_ = (server).MissingRequirement();                                              \
        if (!missing_.isEmpty()) GTEST_SKIP() << missing_.toStdString();                                     \
        ASSERT_TRUE((server).Start()) << (server).Error().toStdString();                                     \
    } while (false)

namespace testpeers {

class ServerHarness {
public:
    // The system account the servers log in with; written by scripts/setup-test-peers.sh.
    struct Account {
        QString user;
        QString password;
        QString pamService; // admits this account alone, for the test servers only
    };

    virtual ~ServerHarness();
    ServerHarness(const ServerHarness&) = delete;
    ServerHarness& operator=(const ServerHarness&) = delete;

    // Empty when this peer can run here; otherwise the reason to skip.
    virtual QString MissingRequirement() const = 0;

    // Starts the server and waits until its ports accept connections; false with Error() set.
    bool Start();
    // Ends the server and every process it started; safe to call more than once.
    void Stop();

    bool IsRunning() const { return iPid > 0; }
    pid_t Pid() const { return iPid; }
    QString Error() const { return iError; }

    quint16 Port() const { return iPort; }
    std::pair<quint16, quint16> PassivePortRange() const { return iPassiveRange; }

    // The instance's private folder (config, logs) and the folder the server serves, which
    // belongs to the test account. Both exist from construction on.
    QString Dir() const;
    QString HomeDir() const;

    // Writes a file below HomeDir() (folders made as needed), owned by the test account.
    bool PutFile(const QString& relativePath, const QByteArray& content) const;
    // Makes a folder below HomeDir(), owned by the test account.
    bool MakeFolder(const QString& relativePath) const;
    // Fills a folder below HomeDir() (made as needed) with `count` empty files named `prefix`
    // and a six-digit number from 0 on, owned by the test account.
    bool MakeEmptyFiles(const QString& relativeFolder, int count, const QString& prefix) const;

    // The log-in of the server: the test account, unless a peer logs in some other user.
    virtual QString User() const;
    virtual QString Password() const;

    // Every process below `root` (children, their children, ...), read from /proc.
    static std::vector<pid_t> Descendants(pid_t root);
    // The process exists and has not ended (a zombie has ended).
    static bool IsLive(pid_t pid);

    // The build's folder of unpacked peers and shared test settings.
    static QString PeersDir();
    static std::optional<Account> TestAccount();
    // Why the system account cannot be used here, or empty.
    static QString AccountProblem();
    // Why the account's PAM service cannot be used here (for the peers that log in through
    // PAM), or empty.
    static QString PamServiceProblem();

protected:
    explicit ServerHarness(const QString& name);

    // Writes the config for Port() and PassivePortRange(); called before every launch attempt.
    virtual bool Prepare(QString* error) = 0;
    // Program and arguments, program first; never through a shell.
    virtual QStringList CommandLine() const = 0;
    // NAME=value entries added to the environment of the server.
    virtual QStringList ExtraEnvironment() const { return {}; }
    // The ports that must accept connections before the server counts as ready.
    virtual std::vector<quint16> ReadyPorts() const { return {iPort}; }
    // Whether those ports are on ::1 rather than 127.0.0.1.
    virtual bool ListensOnIpv6() const { return false; }
    // The server runs as the test account instead of root (files it must read or write in
    // Dir() are then handed to the account with GiveToAccount()).
    virtual bool RunsAsAccount() const { return false; }

    // "LD_LIBRARY_PATH=..." for a server unpacked below `root` with the libraries this machine
    // lacked beside it.
    static QString UnpackedLibraryPath(const QString& root);
    // Another free loopback port, never handed out before in this process (for peers that
    // listen on more than Port(); take it in Prepare()).
    static quint16 TakeFreePort();
    // Hands a file or folder to the test account (nothing to do when not root).
    bool GiveToAccount(const QString& path) const { return ChownToAccount(path); }
    // Writes a file, replacing it.
    static bool WriteFile(const QString& path, const QByteArray& content, QString* error);
    // Runs a helper program to completion; false with its output in *error when it fails.
    static bool RunTool(const QString& program, const QStringList& arguments,
                        const QStringList& extraEnvironment, QString* error, QByteArray* output = nullptr);

private:
    bool PickPorts();
    bool Launch();
    bool WaitUntilReady(bool* exited);
    static void EndProcesses(const std::vector<pid_t>& processes);
    QString ServerOutput() const;
    bool ChownToAccount(const QString& path) const;

    QString iName;
    std::unique_ptr<QTemporaryDir> iDir;
    QString iError;
    pid_t iPid = -1;
    quint16 iPort = 0;
    std::pair<quint16, quint16> iPassiveRange{0, 0};
};

} // namespace testpeers
