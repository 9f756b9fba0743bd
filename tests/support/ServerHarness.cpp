/*
 * Runs a server program as a child process on loopback ports and ends it together with the
 * processes it forked. Start picks ports, calls Prepare, forks and executes the command line in
 * Launch, and then polls in WaitUntilReady until the ports accept connections; a server that exits
 * early gets another try with new ports. iPid ties these steps together: it is positive while
 * there is a child to stop and -1 once it was reaped or handed to Stop. The file helpers fill the
 * home folder and give what they make to the test account, so they fit both a root run and a plain
 * one.
 */
#include "tests/support/ServerHarness.h"

#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <random>
#include <set>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testpeers {

namespace {

constexpr int kPassivePorts = 8;
// Below Linux's ephemeral range, so that the source ports of outgoing connections never
// take a port we handed out.
constexpr int kFirstPort = 20000;
// Not handed out itself: TakePorts draws the first port up to kLastPort - count, so the highest
// port given is 31999.
constexpr int kLastPort = 32000;
// The message in WaitUntilReady spells this limit out as "15 s"; change both together.
constexpr auto kReadyLimit = std::chrono::seconds(15);
constexpr auto kReadyPoll = std::chrono::milliseconds(10);
// Stop can spend this twice, once on the server and once on the sessions it leaves behind.
constexpr auto kTermLimit = std::chrono::seconds(5);

// The answer holds only for the moment of the call, as the socket is closed again. The lock files
// keep other test processes off the port, and the retries in Start cover everyone else.
bool PortIsFree(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // As the servers bind: a port whose last connection lingers in TIME_WAIT is free for them.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// Makes a full connection and drops it at once, so the server sees one short client for each probe
// that succeeds.
bool Accepts(quint16 port, bool ipv6) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ::close(fd);
    return ok;
}

// Ports handed out in this process are never handed out again, so that two instances of one
// test never share a port, even one that is not bound yet (a passive range).
std::mutex gPortMutex;
// Guarded by gPortMutex, which TakePorts holds for its whole search.
std::set<quint16> gPortsGiven;

// Test processes run side by side (ctest -j): a port is also ours only while this process holds
// its lock file, so that two processes never hand out one port before either server has bound it
// (the second server's readiness check would otherwise reach the first one).
bool ReservePort(quint16 port) {
    // The user's number is in the name because the folder is open to its owner only: another
    // user's run needs a folder of its own. The result of mkdir is not looked at, since the folder
    // usually exists already; without one, the open below fails.
    static const std::string dir = [] {
        std::string path = "/tmp/morlu-test-ports-" + std::to_string(::getuid());
        ::mkdir(path.c_str(), 0700);
        return path;
    }();
    const std::string path = dir + "/" + std::to_string(port);
    // The lock belongs to the open file, which a forked child shares. O_CLOEXEC drops the child's
    // copy when the server is executed, so a server cannot keep the lock longer than the test
    // process.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // LOCK_NB: a port held by another process is given up at once instead of waited for.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true; // the descriptor stays open: the lock ends with the process
}

// First port of `count` free consecutive ports, or 0.
quint16 TakePorts(int count) {
    // The process number is mixed in so that test processes started together search in different
    // places.
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::lock_guard lock(gPortMutex);
    std::uniform_int_distribution<int> pick(kFirstPort, kLastPort - count);
    // Ranges are tried at random places; after 200 misses the caller gets 0 instead of an endless
    // search.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto first = static_cast<quint16>(pick(random));
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            const auto port = static_cast<quint16>(first + i);
            // ReservePort comes last because its lock cannot be taken back: a port that is already
            // given or busy must not be locked for the rest of the process.
            ok = gPortsGiven.count(port) == 0 && PortIsFree(port) && ReservePort(port);
            // A reserved port is never offered again, even when the rest of its range was not free.
            if (ok) gPortsGiven.insert(port);
        }
        // With 8 ports wanted from 21000 and 21003 busy, 21000 to 21002 stay reserved unused and
        // the search starts again elsewhere.
        if (!ok) continue;
        for (int i = 0; i < count; ++i)
            gPortsGiven.insert(static_cast<quint16>(first + i));
        return first;
    }
    return 0;
}

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
};

// The process table, read from /proc.
std::vector<ProcessEntry> ProcessTable() {
    std::vector<ProcessEntry> table;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        // A process may end between the listing and this open; it is then left out.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // "pid (comm) state ppid ...", and comm may hold blanks and parentheses.
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0) continue;
        // Past the last ")" and the blank after it: "42 (a b) c) S 7 ..." leaves "S 7 ...", so
        // field 0 is the state and field 1 the parent.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 2) continue;
        table.push_back({pid, fields[1].toInt()});
    }
    return table;
}

// Polls instead of blocking, as waitpid has no time limit of its own. False means the child still
// ran when the limit was over.
bool WaitForChild(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child any more, so it counts as ended too.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

// Children, their children and so on, without the root itself: for 10 with child 11 and grandchild
// 12 it returns 11 and 12.
std::vector<pid_t> ServerHarness::Descendants(pid_t root) {
    // One snapshot serves the whole walk, so a process forked after it is missed. Stop therefore
    // halts the server before it calls this.
    const std::vector<ProcessEntry> table = ProcessTable();
    std::vector<pid_t> found;
    std::vector<pid_t> parents{root};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const ProcessEntry& entry : table) {
            if (entry.parent == parent) {
                found.push_back(entry.pid);
                parents.push_back(entry.pid);
            }
        }
    }
    return found;
}

bool ServerHarness::IsLive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    // A zombie has ended and only waits to be reaped; counted as alive, it would keep EndProcesses
    // waiting for something no signal can change.
    return state != 'Z' && state != 'X';
}

ServerHarness::ServerHarness(const QString& name)
    : iName(name), iDir(std::make_unique<QTemporaryDir>(testutil::ScratchDir() + QStringLiteral("/peer-") +
                                                        name + QStringLiteral("-XXXXXX"))) {
    // A constructor cannot return the failure, so it is kept in iError and Start refuses to run
    // without the folder.
    if (!iDir->isValid()) {
        iError = QStringLiteral("cannot make a folder for ") + name;
        return;
    }
    // Servers change into the home folder as the test account: every folder above it must let
    // that account pass (the process's scratch folder only lets it pass, not look inside).
    ::chmod(QFile::encodeName(testutil::ScratchDir()).constData(), 0711);
    ::chmod(QFile::encodeName(iDir->path()).constData(), 0755);
    QDir().mkpath(HomeDir());
    ChownToAccount(HomeDir());
}

ServerHarness::~ServerHarness() {
    // Runs before the members are destroyed, so the server is gone by the time iDir removes its
    // folder.
    Stop();
}

QString ServerHarness::Dir() const {
    return iDir->path();
}

QString ServerHarness::HomeDir() const {
    return iDir->path() + QStringLiteral("/home");
}

QString ServerHarness::User() const {
    const auto account = TestAccount();
    return account ? account->user : QString();
}

QString ServerHarness::Password() const {
    const auto account = TestAccount();
    return account ? account->password : QString();
}

QString ServerHarness::PeersDir() {
    return QStringLiteral(MORLU_PEERS_DIR);
}

// Reads the file anew on each call. A missing file, user or password gives no account at all,
// while the PAM service may be missing: PamServiceProblem reports that one.
std::optional<ServerHarness::Account> ServerHarness::TestAccount() {
    QFile file(PeersDir() + QStringLiteral("/test-user.conf"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    Account account;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Only the first "=" divides, so "password=a=b" gives the password "a=b". Lines without a
        // key are skipped.
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) continue;
        const QByteArray key = line.left(eq).trimmed();
        const QString value = QString::fromUtf8(line.mid(eq + 1).trimmed());
        if (key == "user") account.user = value;
        if (key == "password") account.password = value;
        if (key == "pam_service") account.pamService = value;
    }
    if (account.user.isEmpty() || account.password.isEmpty()) return std::nullopt;
    return account;
}

// An empty string means that nothing is in the way. Otherwise the text names the first obstacle:
// no root rights, no settings, or no such account.
QString ServerHarness::AccountProblem() {
    if (::geteuid() != 0) return QStringLiteral("needs root: the server switches to the test account");
    const auto account = TestAccount();
    if (!account)
        return QStringLiteral("no test account settings in ") + PeersDir() +
               QStringLiteral("/test-user.conf (scripts/setup-test-peers.sh writes them; make test runs it)");
    if (::getpwnam(account->user.toLocal8Bit().constData()) == nullptr)
        return QStringLiteral("the test account ") + account->user +
               QStringLiteral(" does not exist (scripts/setup-test-peers.sh makes it)");
    return {};
}

QString ServerHarness::PamServiceProblem() {
    const auto account = TestAccount();
    if (!account || account->pamService.isEmpty())
        return QStringLiteral("no PAM service for the test account in ") + PeersDir() +
               QStringLiteral("/test-user.conf (scripts/setup-test-peers.sh writes it; make test runs it)");
    if (!QFileInfo::exists(QStringLiteral("/etc/pam.d/") + account->pamService))
        return QStringLiteral("the PAM service /etc/pam.d/") + account->pamService +
               QStringLiteral(" is missing (scripts/setup-test-peers.sh writes it)");
    return {};
}

// False only when the change of owner itself fails. Without root rights the files stay with the
// user of the test process, and that counts as success.
bool ServerHarness::ChownToAccount(const QString& path) const {
    if (::geteuid() != 0) return true;
    // Without the account the test skips when it starts the server: the files need no owner.
    const auto account = TestAccount();
    if (!account) return true;
    const passwd* pw = ::getpwnam(account->user.toLocal8Bit().constData());
    if (pw == nullptr) return true;
    return ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

bool ServerHarness::MakeFolder(const QString& relativePath) const {
    const QStringList parts = QDir::cleanPath(relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // cleanPath has already resolved what it could, "a/../b" to "b", so a ".." that is left would
    // lead out of the home folder.
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")) || relativePath.startsWith(QLatin1Char('/')))
        return false;
    QString path = HomeDir();
    // Level by level, because each new folder needs its owner set; a folder that exists already
    // keeps the one it has.
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        if (!QFileInfo(path).isDir()) {
            if (!QDir().mkdir(path) || !ChownToAccount(path)) return false;
        }
    }
    return true;
}

bool ServerHarness::MakeEmptyFiles(const QString& relativeFolder, int count, const QString& prefix) const {
    if (!MakeFolder(relativeFolder)) return false;
    const QByteArray folder =
        QFile::encodeName(HomeDir() + QLatin1Char('/') + QDir::cleanPath(relativeFolder));
    const QByteArray name = QFile::encodeName(prefix);
    // -1 means that the owner stays as it is, for a run without root rights or without the
    // account.
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    if (::geteuid() == 0) {
        // Looked up once for all files; ChownToAccount would read the settings again for each of
        // them.
        const auto account = TestAccount();
        // Without the account the test skips when it starts the server: the files need no owner.
        if (const passwd* pw = account ? ::getpwnam(account->user.toLocal8Bit().constData()) : nullptr) {
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        }
    }
    for (int i = 0; i < count; ++i) {
        char path[4096];
        // Six digits with leading zeros, so prefix "f" and number 7 give "f000007" and the order
        // by name is the order by number for up to a million files.
        std::snprintf(path, sizeof path, "%s/%s%06d", folder.constData(), name.constData(), i);
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const bool owned = uid == static_cast<uid_t>(-1) || ::fchown(fd, uid, gid) == 0;
        ::close(fd);
        if (!owned) return false;
    }
    return true;
}

// Takes a path inside the home folder and makes the folders above the file: "a/b/c.txt" makes "a"
// and "a/b" first. An existing file is overwritten.
bool ServerHarness::PutFile(const QString& relativePath, const QByteArray& content) const {
    const QString clean = QDir::cleanPath(relativePath);
    if (clean.isEmpty() || clean.startsWith(QLatin1Char('/')) || clean == QStringLiteral("..") ||
        clean.startsWith(QStringLiteral("../")))
        return false;
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !MakeFolder(clean.left(slash))) return false;
    const QString path = HomeDir() + QLatin1Char('/') + clean;
    QString error;
    return WriteFile(path, content, &error) && ChownToAccount(path);
}

// The error pointer must not be null; it is written to only on failure.
bool ServerHarness::WriteFile(const QString& path, const QByteArray& content, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        *error = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

// Blocks for up to 30 seconds. The output, when asked for, is filled on failure too; the error
// must not be null and gets both output streams of the tool. A tool still running after the limit
// is killed when the QProcess goes out of scope.
bool ServerHarness::RunTool(const QString& program, const QStringList& arguments,
                            const QStringList& extraEnvironment, QString* error, QByteArray* output) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : extraEnvironment) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        // Divided at the first "=", so the value may hold more of them. An inherited variable of
        // the same name is replaced.
        environment.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(30000);
    const QByteArray out = process.readAllStandardOutput();
    if (output) *output = out;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") + process.errorString() + QLatin1Char(' ') +
                 QString::fromLocal8Bit(out + process.readAllStandardError());
        return false;
    }
    return true;
}

// Returns a whole "NAME=value" entry, the form in which RunTool takes extraEnvironment.
QString ServerHarness::UnpackedLibraryPath(const QString& root) {
    return QStringLiteral("LD_LIBRARY_PATH=") + root + QStringLiteral("/usr/lib/x86_64-linux-gnu:") + root +
           QStringLiteral("/lib/x86_64-linux-gnu");
}

// 0 when no port was found, as with TakePorts.
quint16 ServerHarness::TakeFreePort() {
    return TakePorts(1);
}

bool ServerHarness::PickPorts() {
    const quint16 port = TakePorts(1);
    const quint16 passive = TakePorts(kPassivePorts);
    // The members change only when both searches succeeded; ports from a half failed try stay
    // given for the rest of the process.
    if (port == 0 || passive == 0) return false;
    iPort = port;
    // Both ends belong to the range: 8 ports from 20100 are 20100 to 20107.
    iPassiveRange = {passive, static_cast<quint16>(passive + kPassivePorts - 1)};
    return true;
}

bool ServerHarness::Start() {
    if (IsRunning()) return true;
    if (!iDir->isValid()) return false;
    const QString missing = MissingRequirement();
    if (!missing.isEmpty()) {
        iError = missing;
        return false;
    }
    // Another process may take a port between our check and the server's bind: try again
    // with new ports when the server gives up at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        iError.clear();
        if (!PickPorts()) {
            iError = QStringLiteral("no free loopback ports");
            return false;
        }
        // Inside the loop and after PickPorts, because each try has new ports and whatever Prepare
        // sets up for the old ones no longer fits.
        if (!Prepare(&iError)) return false;
        if (!Launch()) return false;
        bool exited = false;
        if (WaitUntilReady(&exited)) return true;
        // Ends a server that runs but never got ready. After an early exit iPid is already -1 and
        // this does nothing.
        Stop();
        // A server that ran into the time limit gets no second try: the retries are for lost
        // ports, and each one could take another 15 seconds.
        if (!exited) break;
    }
    return false;
}

// True says only that the fork worked. A program that cannot be executed ends with status 127 in
// the child, which WaitUntilReady then reports.
bool ServerHarness::Launch() {
    const QStringList command = CommandLine();
    if (command.isEmpty()) {
        iError = QStringLiteral("no command line");
        return false;
    }
    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<std::string> args;
    for (const QString& arg : command)
        args.push_back(QFile::encodeName(arg).toStdString());
    std::vector<std::string> env;
    const QStringList extra = ExtraEnvironment();
    // Inherited variables that the extra ones override are left out, since with two entries of one
    // name it is not settled which one the server would read.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const QString& x : extra)
            overridden |= x.section(QLatin1Char('='), 0, 0).toStdString() == name;
        if (!overridden) env.push_back(entry);
    }
    for (const QString& x : extra)
        env.push_back(x.toStdString());
    // These pointers lead into the strings of args and env, so neither vector may change from here
    // to the exec. Both lists end with a null pointer, as execve needs.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const QByteArray outPath = QFile::encodeName(Dir() + QStringLiteral("/server.out"));
    // Appends, so the output of an earlier try stays in the file, and the two output streams that
    // share it do not overwrite each other.
    const int outFd = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Both descriptors close on exec, but their dup2 copies on 0, 1 and 2 do not, so the server
    // keeps just those three.
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (outFd < 0 || nullFd < 0) {
        if (outFd >= 0) ::close(outFd);
        if (nullFd >= 0) ::close(nullFd);
        iError = QStringLiteral("cannot open the server's output file");
        return false;
    }
    // 0 means no change of user.
    uid_t runUid = 0;
    gid_t runGid = 0;
    if (RunsAsAccount()) {
        const auto account = TestAccount();
        const passwd* pw = account ? ::getpwnam(account->user.toLocal8Bit().constData()) : nullptr;
        if (pw == nullptr || ::geteuid() != 0) {
            ::close(outFd);
            ::close(nullFd);
            iError = QStringLiteral("cannot run as the test account");
            return false;
        }
        runUid = pw->pw_uid;
        runGid = pw->pw_gid;
    }
    // Taken before the fork, so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups go before the user: after setuid the process has no right left to change them.
        if (runUid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(runGid) != 0 || ::setuid(runUid) != 0))
            ::_exit(126);
        // The server dies with the test process, even when the test crashes (set after the
        // change of user, which clears it).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died between the fork and the prctl, and its death signal would then
        // never come. A changed parent number shows that.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(nullFd, 0);
        ::dup2(outFd, 1);
        ::dup2(outFd, 2);
        // No socket or file of the test process may stay open in the server.
        ::close_range(3, ~0U, 0);
        // The signal mask and ignored signals survive an exec. A server started with SIGCHLD or
        // SIGPIPE ignored, or SIGTERM blocked, would behave differently from one started normally.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        ::sigaction(SIGCHLD, &dfl, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outFd);
    ::close(nullFd);
    if (pid < 0) {
        iError = QStringLiteral("fork failed");
        return false;
    }
    iPid = pid;
    return true;
}

// Sets exited only when the server ended by itself, so the caller starts it as false. On a time
// limit the server still runs and iPid stays set, for Start to stop it.
bool ServerHarness::WaitUntilReady(bool* exited) {
    const auto end = std::chrono::steady_clock::now() + kReadyLimit;
    const std::vector<quint16> ports = ReadyPorts();
    for (;;) {
        int status = 0;
        if (::waitpid(iPid, &status, WNOHANG) == iPid) {
            // The child is reaped, so its number may soon belong to another process; Stop must not
            // signal it.
            iPid = -1;
            *exited = true;
            iError = QStringLiteral("%1 exited (%2 %3) before it accepted connections. %4")
                         .arg(iName, WIFEXITED(status) ? QStringLiteral("status") : QStringLiteral("signal"))
                         .arg(WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status))
                         .arg(ServerOutput());
            return false;
        }
        bool all = true;
        // The first port that refuses ends the round, and the next round starts with the first
        // port again. With no ports to check, the server counts as ready once it runs.
        for (const quint16 port : ports)
            all = all && Accepts(port, ListensOnIpv6());
        // Still our child after the connect: the port is ours and not a stranger's.
        if (all && ::waitpid(iPid, &status, WNOHANG) == 0) return true;
        if (std::chrono::steady_clock::now() >= end) {
            iError = iName + QStringLiteral(" did not accept connections within 15 s. ") + ServerOutput();
            return false;
        }
        std::this_thread::sleep_for(kReadyPoll);
    }
}

void ServerHarness::Stop() {
    if (iPid <= 0) return;
    const pid_t pid = iPid;
    // Cleared first, so that a second Stop, such as the destructor's, returns at once.
    iPid = -1;
    // The sessions the server forked, some of them in sessions of their own, must end too.
    // Held still while they are listed, the server forks no new one unseen.
    ::kill(pid, SIGSTOP);
    // Listed while the server still lives: once it has ended, its children get another parent and
    // could no longer be found through it.
    const std::vector<pid_t> sessions = Descendants(pid);
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    // The halted server acts on the SIGTERM once SIGCONT has woken it. If it outlasts the limit it
    // is killed, and the plain waitpid then reaps it, so no zombie is left.
    if (!WaitForChild(pid, kTermLimit)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EndProcesses(sessions);
}

// Asks with SIGTERM first and kills what is left after the limit. It does not wait after the
// SIGKILL, since these processes are not its children to reap.
void ServerHarness::EndProcesses(const std::vector<pid_t>& processes) {
    // What is left is no child of ours: init reaps it once it has ended.
    const auto anyAlive = [&] {
        for (const pid_t pid : processes)
            if (IsLive(pid)) return true;
        return false;
    };
    // The sessions often end along with their server; no signal is sent then.
    if (!anyAlive()) return;
    for (const pid_t pid : processes)
        ::kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + kTermLimit;
    while (anyAlive()) {
        if (std::chrono::steady_clock::now() >= end) {
            for (const pid_t pid : processes)
                ::kill(pid, SIGKILL);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Gathers what the server wrote, for the messages of a failed start: the *.out and *.log files
// directly in the harness folder, server.out from Launch among them.
QString ServerHarness::ServerOutput() const {
    QString text;
    QDir dir(Dir());
    const QStringList files = dir.entryList({QStringLiteral("*.out"), QStringLiteral("*.log")}, QDir::Files);
    for (const QString& name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        // Only the end of each file: of a log of 5000 bytes the last 2000, where the reason of an
        // exit is most likely to stand.
        const QByteArray content = file.readAll().right(2000).trimmed();
        if (!content.isEmpty())
            text += name + QStringLiteral(": ") + QString::fromLocal8Bit(content) + QLatin1Char(' ');
    }
    return text.isEmpty() ? QStringLiteral("(no output)") : text;
}

} // namespace testpeers
