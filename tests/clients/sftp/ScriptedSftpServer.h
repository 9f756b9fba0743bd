// An SSH server of the tests' own on 127.0.0.1 (libssh's server side) whose SFTP subsystem plays
// what a test scripts: files held in memory, and what no real server shows at will: short
// reads, replies in reverse order, silence half way through a file, refused writes and replies
// that break the protocol. It takes the password log-in of one user and serves one session at
// a time.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sftptest {

class ScriptedSftpServer {
public:
    struct Script {
        // A read is answered with at most this many bytes (0: as many as asked for).
        std::size_t maxRead = 0;
        // Read replies are held back and sent in reverse order, eight at a time.
        bool reverseReads = false;
        // After this many bytes of file data no request is answered any more (-1: never).
        std::int64_t silentAfter = -1;
        // The n-th write (counted from 1) and every one after it is refused (0: none).
        int refuseWritesFrom = 0;
        // After the n-th write nothing more is read from the client (0: never), so that its
        // writes fill the channel and then the connection.
        int stallAfterWrites = 0;
        // A read is answered with more bytes than it asked for.
        bool oversizedData = false;
        // A folder's reading answers with a count of 2^31 names and nothing behind it.
        bool hugeNameCount = false;
        // The realpath of "/hostile" is answered with a message length of 1 GiB.
        bool hugeMessage = false;
        // Every reply goes out in pieces of this many bytes, each in a packet of its own (0: whole),
        // so that lengths and messages reach the client cut anywhere.
        std::size_t pieces = 0;
    };
    struct File {
        QByteArray bytes;
        std::uint32_t mtime = 1700000000;
    };

    ScriptedSftpServer();
    ~ScriptedSftpServer();
    ScriptedSftpServer(const ScriptedSftpServer&) = delete;
    ScriptedSftpServer& operator=(const ScriptedSftpServer&) = delete;

    // Makes the host key and listens on a free port; false with the reason otherwise.
    bool Start(QString* error);
    quint16 Port() const { return iPort; }
    static QString User() { return QStringLiteral("scripted"); }
    static QString Password() { return QStringLiteral("scripted-secret"); }

    void SetScript(const Script& script);
    // Files live in the folder "/" only.
    void PutFile(const std::string& name, const QByteArray& bytes);
    QByteArray FileBytes(const std::string& name) const;
    // The reads asked for so far: offset and length.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> Reads() const;
    int Sessions() const { return iSessions.load(); }
    // Ends the session being served, as a server that goes away does.
    void DropSession();

private:
    struct Session;
    void Run();
    void Serve(void* session);
    // Answers every whole request in `input`; what is left is an unfinished one.
    void Answer(Session& session, std::string& input);
    void Reply(Session& session, std::string message);

    QTemporaryDir iDir;
    void* iBind = nullptr;
    quint16 iPort = 0;
    std::thread iThread;
    std::atomic<bool> iStop{false};
    std::atomic<int> iSessionFd{-1};
    std::atomic<int> iSessions{0};

    mutable std::mutex iLock;
    Script iScript;
    std::map<std::string, File> iFiles;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> iReads;
};

} // namespace sftptest
