// What the tests of queued transfers against vsftpd share: reproducible file contents, a tree of
// such files, and the count of transfers that overlapped, read from the server's own log.
#pragma once

#include <QByteArray>
#include <QString>
#include <map>

namespace testutil {

// `size` bytes from a fixed seed.
QByteArray RandomBytes(int size, unsigned seed);

// Files as path -> contents.
using FileTree = std::map<QString, QByteArray>;

// `folders` folders "<root>/d<n>" (every second one with the files in an inner folder) of
// `files` files "f<n>.dat" each, smallest + (n * 131) % spread bytes long.
FileTree MakeFileTree(const QString& root, int folders, int files, unsigned seed, int smallest, int spread);

// The most transfers (RETR or STOR until their final reply) that ran at once, by the order of the
// lines of vsftpd's protocol log.
int MostTransfersAtOnce(const QString& log);

// How many sessions of vsftpd's protocol log sent or received a file. Unlike the overlap above,
// this does not depend on how fast a loaded machine runs each small transfer.
int SessionsThatTransferred(const QString& log);

} // namespace testutil
