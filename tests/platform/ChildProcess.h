// A program the tests run beside themselves, started with fork and exec. QProcess starts its
// children in a way ThreadSanitizer does not follow (the child shares the parent's memory until it
// runs the program), after which it misreads the order of the thread that started them; fork it
// follows.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testutil {

class ChildProcess {
public:
    struct Options {
        QMap<QByteArray, QByteArray> environment; // set or replaced in the child's environment
        bool input = false;                       // a pipe to the child's input, else none
        bool output = false;                      // a pipe from the child's output, else none
    };

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Stop(); }

    // Starts the program, found on the PATH; false when it cannot be started.
    bool Start(const QString& program, const QStringList& arguments) { return Start(program, arguments, {}); }
    bool Start(const QString& program, const QStringList& arguments, const Options& options) {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty()) return false;
        // Everything the child needs is made before the fork.
        std::vector<QByteArray> argStore{QFile::encodeName(path)};
        for (const QString& argument : arguments)
            argStore.push_back(argument.toLocal8Bit());
        std::vector<QByteArray> envStore;
        for (char** entry = environ; *entry; ++entry) {
            const QByteArray line(*entry);
            if (!options.environment.contains(line.left(line.indexOf('=')))) envStore.push_back(line);
        }
        for (auto it = options.environment.begin(); it != options.environment.end(); ++it)
            envStore.push_back(it.key() + '=' + it.value());
        std::vector<char*> argv, envp;
        for (QByteArray& arg : argStore)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (QByteArray& env : envStore)
            envp.push_back(env.data());
        envp.push_back(nullptr);

        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (options.input && ::pipe2(in, O_CLOEXEC) != 0) return false;
        if (options.output && ::pipe2(out, O_CLOEXEC) != 0) return false;
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(options.input ? in[0] : null, 0);
            ::dup2(options.output ? out[1] : null, 1);
            ::dup2(null, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(null);
        if (options.input) {
            ::close(in[0]);
            in_ = in[1];
        }
        if (options.output) {
            ::close(out[1]);
            out_ = out[0];
        }
        return pid_ > 0;
    }

    pid_t Pid() const { return pid_; }

    void WriteAndClose(const QByteArray& bytes) {
        if (in_ < 0) return;
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(in_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        ::close(in_);
        in_ = -1;
    }

    // One line of the child's output without its line end; empty when none came in time.
    QByteArray ReadLine(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!buffer_.contains('\n')) {
            if (!ReadSome(deadline)) return {};
        }
        const qsizetype end = buffer_.indexOf('\n');
        const QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        return line;
    }

    // Reads the child's output until it ends, then its exit code; -1 when it did not end in time.
    int Finish(std::chrono::milliseconds limit, QByteArray* output = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        if (out_ >= 0)
            while (ReadSome(deadline)) {
            }
        if (output) *output = buffer_;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (done < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void Signal(int signal) {
        if (pid_ > 0) ::kill(pid_, signal);
    }

    // Asks the child to end, and makes it after 5 s.
    void Stop() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGTERM);
            if (Finish(std::chrono::seconds(5)) == -1 && pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

private:
    // False at the end of the output or when the time is up.
    bool ReadSome(std::chrono::steady_clock::time_point deadline) {
        if (out_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{out_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(left.count()));
        if (polled < 0 && errno == EINTR) return true;
        if (polled <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        buffer_.append(chunk, n);
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    QByteArray buffer_;
};

} // namespace testutil
