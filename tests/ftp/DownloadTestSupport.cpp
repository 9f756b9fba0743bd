/*
 * Builds the input of download tests and reads back what a download left on disk. DownloadList
 * makes the list a command takes, ReadDownloadQuestion turns a question's untyped data into
 * fields, and TreeOf gives a map that can be compared directly with the one TreeAfterItemInTheWay
 * predicts. File helpers report trouble through false or a marker text. FillingWrite shares the
 * counter gRoomLeft with the test, which must set it first, as it starts at 0 and every write then
 * fails.
 */
#include "tests/ftp/DownloadTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace downloadtest {

std::unique_ptr<CFileInfoList> DownloadList(const QString& localFolder, uint64_t type,
                                            const std::vector<Item>& items, uint32_t headerBits) {
    auto list = std::make_unique<CFileInfoList>();
    auto header = std::make_unique<FileInfoClass>();
    // The first entry is no item: its path is the local folder, its size field carries the
    // transfer type and its attributes carry the option bits.
    header->SetPathCFString(localFolder);
    header->iSize = type;
    header->iAttributes = headerBits;
    list->Add(std::move(header));
    for (const Item& item : items) {
        auto entry = std::make_unique<FileInfoClass>();
        // Takes the raw bytes with their length, so a name that is not UTF-8 or holds a NUL
        // arrives unchanged.
        entry->iName = XString::FromBytes(item.name.constData(), static_cast<size_t>(item.name.size()));
        entry->iAttributes = (item.folder ? kFileFolder : 0u) | item.extra;
        entry->iSize = item.size;
        // Tests for null, not empty, so a test can pass an empty display name on purpose.
        entry->iDisplayName.AssignCFString(item.displayName.isNull() ? QString::fromUtf8(item.name)
                                                                     : item.displayName);
        list->Add(std::move(entry));
    }
    return list;
}

void ReadDownloadQuestion(clienttest::Question& question, const void* data) {
    // The code alone tells what data points to. A question with another data type needs its own
    // case, or the default reads it as a C text.
    switch (question.code) {
    case FtpDirExistErr:
    case FtpFileExistErr:
        question.overwrite = *static_cast<const QStringList*>(data);
        break;
    case FtpSetSize:
    case FtpSetSizeOpposite: {
        auto* list = static_cast<CFileInfoList*>(const_cast<void*>(data));
        FileInfoClass* entry = nullptr;
        // The loop head has no step because GetNext moves index itself.
        for (int index = 0; list->GetNext(entry, index);)
            if (entry) question.items.append(QByteArray(entry->iName.CStr()));
        break;
    }
    case FtpOverwriteCheck:
    case FtpBBEReady:
        question.text = QByteArray(static_cast<const FileInfoClass*>(data)->iName.CStr());
        break;
    default:
        question.text = QByteArray(static_cast<const char*>(data));
        break;
    }
}

bool PutItemInTheWay(const QString& folder, bool asFolder) {
    const QString item = folder + QStringLiteral("/item");
    if (!QDir().mkpath(asFolder ? item : folder)) return false;
    QFile file(asFolder ? item + QStringLiteral("/inside.txt") : item);
    return file.open(QIODevice::WriteOnly) && file.write("the user's own") > 0;
}

std::map<QString, QByteArray> TreeAfterItemInTheWay(bool asFolder, bool remoteFolder, bool replaced) {
    // The replaced tree has no "inside.txt", so a download merged into the user's folder fails the
    // comparison.
    if (replaced && remoteFolder)
        return {{QStringLiteral("item"), "<folder>"}, {QStringLiteral("item/x"), "fresh"}};
    if (replaced) return {{QStringLiteral("item"), "fresh"}};
    if (asFolder)
        return {{QStringLiteral("item"), "<folder>"}, {QStringLiteral("item/inside.txt"), "the user's own"}};
    return {{QStringLiteral("item"), "the user's own"}};
}

std::map<QString, QByteArray> TreeOf(const QString& root) {
    std::map<QString, QByteArray> tree;
    // Hidden and system entries are included so that leftover dot files and dangling links show up
    // too.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = base.relativeFilePath(path);
        // Must come before isDir, which follows links and would report a link to a folder as a
        // folder.
        if (info.isSymLink()) {
            tree[relative] = "<link>";
        } else if (info.isDir()) {
            tree[relative] = "<folder>";
        } else {
            QFile file(path);
            tree[relative] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
    }
    return tree;
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray Bytes(int size, unsigned seed) {
    // The standard fixes this generator's output, so the same seed gives the same bytes on every
    // run.
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(random() & 0xFF);
    return bytes;
}

bool WriteRawNamedFile(const QString& folder, const QByteArray& name, const QByteArray& content, int uid,
                       int gid) {
    // Uses POSIX calls because a QString name could not carry bytes of any encoding unchanged.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
    // The call stands before "&& ok" so that it runs even after a failed write; the close below is
    // ordered likewise, so the descriptor is always released. With uid -1 the gid is ignored.
    if (uid != -1) ok = ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

std::atomic<long> gRoomLeft{0};

ssize_t FillingWrite(int fd, const void* bytes, size_t count) {
    const long room = gRoomLeft.load();
    if (room <= 0) {
        errno = ENOSPC;
        return -1;
    }
    // With 10 bytes of room, a write of 16 stores 10 and returns 10; the next call finds no room
    // and fails.
    const size_t now = std::min<size_t>(count, static_cast<size_t>(room));
    const ssize_t written = ::write(fd, bytes, now);
    // A failed write returns -1, and subtracting that would add room.
    if (written > 0) gRoomLeft -= written;
    return written;
}

} // namespace downloadtest
