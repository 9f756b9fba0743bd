/*
 * Prepares both ends of an upload test's input: real files on disk and the item list that
 * describes them. MakeTree writes a tree whose names, sizes and contents are the same on every
 * run, and UploadList reads the disk to tell folders from files and to fill in sizes. The tree
 * must therefore exist before a list is built from it. The two functions share no state.
 */
#include "tests/ftp/UploadTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace uploadtest {

// The header is always the first entry and the items follow in the caller's order, so item n sits
// at position n + 1.
std::unique_ptr<CFileInfoList> UploadList(const QByteArray& headerName, uint64_t type,
                                          const std::vector<Local>& items, uint32_t headerBits) {
    auto list = std::make_unique<CFileInfoList>();
    auto header = std::make_unique<FileInfoClass>();
    header->iName = XString::FromBytes(headerName.constData(), static_cast<size_t>(headerName.size()));
    header->iSize = type;
    header->iAttributes = headerBits;
    list->Add(std::move(header));
    for (const Local& item : items) {
        const QFileInfo info(item.path);
        auto entry = std::make_unique<FileInfoClass>();
        // An empty remote name is passed on as an empty iName; nothing is converted here.
        entry->iName = XString::FromBytes(item.remote.constData(), static_cast<size_t>(item.remote.size()));
        entry->SetPathCFString(item.path);
        entry->iDisplayName.AssignCFString(info.fileName());
        entry->iAttributes = info.isDir() ? kFileFolder : 0u;
        entry->iSize = info.isDir() ? 0 : static_cast<uint64_t>(info.size());
        list->Add(std::move(entry));
    }
    return list;
}

// Returns -1 at the first failure and leaves what was already written on disk; on success the
// result is folders * files.
int MakeTree(const QString& root, int folders, int files) {
    int written = 0;
    unsigned seed = 1;
    for (int f = 0; f < folders; ++f) {
        // The middle case nests inside the folder of the round before: f = 4 gives "dir
        // 3/sub/deeper", under the "dir 3" made by f = 3.
        const QString folder = f % 3 == 0   ? QStringLiteral("dir %1").arg(f)
                               : f % 3 == 1 ? QStringLiteral("dir %1/sub/deeper").arg(f - 1)
                                            : QStringLiteral("Ordner ü %1").arg(f);
        const QString at = root + QLatin1Char('/') + folder;
        if (!QDir().mkpath(at)) return -1;
        for (int i = 0; i < files; ++i) {
            const QString name = i % 5 == 0   ? QStringLiteral("empty %1").arg(i)
                                 : i % 5 == 1 ? QStringLiteral("grüße %1.bin").arg(i)
                                 : i % 5 == 2 ? QStringLiteral("日本 %1.dat").arg(i)
                                              : QStringLiteral("file %1.bin").arg(i);
            // The seed also advances for empty files, so in the first folder i = 0 uses seed 1 and
            // i = 1 uses seed 2, giving 2 * 7919 = 15838 bytes. The modulus keeps sizes below
            // 70000.
            const int size = i % 5 == 0 ? 0 : static_cast<int>((seed * 7919u) % 70000u);
            QFile file(at + QLatin1Char('/') + name);
            const QByteArray bytes = downloadtest::Bytes(size, seed++);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return -1;
            ++written;
        }
    }
    // mkpath creates missing parents, so "dir 3" appears here even when fewer than four folders
    // were asked for.
    if (!QDir().mkpath(root + QStringLiteral("/empty")) ||
        !QDir().mkpath(root + QStringLiteral("/dir 3/empty inner")))
        return -1;
    return written;
}

} // namespace uploadtest
