/*
 * Makes repeatable file contents for transfer tests and reads a server log to tell how the
 * transfers were spread over sessions. Both log functions go line by line and use the pid in
 * brackets as the identity of a session.
 */
#include "tests/support/TransferTestData.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <random>

namespace testutil {

QByteArray RandomBytes(int size, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// In folder 1, file 2 with smallest 100 and spread 50 is "<root>/d1/inner/f2.dat", 100 + 262 % 50
// = 112 bytes long, from seed + 1002. The spread must not be 0, and from 1000 files per folder on,
// seeds repeat between folders.
FileTree MakeFileTree(const QString& root, int folders, int files, unsigned seed, int smallest, int spread) {
    FileTree tree;
    for (int folder = 0; folder < folders; ++folder)
        for (int file = 0; file < files; ++file)
            tree[QStringLiteral("%1/d%2/%3f%4.dat")
                     .arg(root)
                     .arg(folder)
                     .arg(folder % 2 ? QStringLiteral("inner/") : QString())
                     .arg(file)] = RandomBytes(smallest + (file * 131) % spread, seed + folder * 1000 + file);
    return tree;
}

int MostTransfersAtOnce(const QString& log) {
    static const QRegularExpression line(
        QStringLiteral(R"(\[pid (\d+)\].*FTP (command|response): Client "[^"]*", "(\S+))"));
    // Holds the pids with a transfer under way, so a session counts once at a time.
    QSet<QString> open;
    int most = 0;
    for (const QString& text : log.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch()) continue;
        const QString pid = m.captured(1);
        const QString word = m.captured(3).toUpper();
        if (m.captured(2) == QLatin1String("command")) {
            // A reply starting with 1, such as 150, only announces the transfer; any other reply
            // ends it.
            if (word == QLatin1String("RETR") || word == QLatin1String("STOR")) open.insert(pid);
        } else if (open.contains(pid) && !word.startsWith(QLatin1Char('1'))) {
            open.remove(pid);
        }
        most = std::max(most, static_cast<int>(open.size()));
    }
    return most;
}

// A session is counted by its command alone, whatever the reply was, and only once however many
// files it moved.
int SessionsThatTransferred(const QString& log) {
    static const QRegularExpression line(
        QStringLiteral(R"(\[pid (\d+)\].*FTP command: Client "[^"]*", "(RETR|STOR) )"),
        QRegularExpression::CaseInsensitiveOption);
    QSet<QString> sessions;
    for (const QString& text : log.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch()) sessions.insert(m.captured(1));
    }
    return static_cast<int>(sessions.size());
}

} // namespace testutil
