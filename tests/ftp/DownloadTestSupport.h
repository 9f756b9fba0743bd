// Shared pieces of the download tests: the download command's item list, the reading of its
// questions' data, and local trees read back for comparison.
#pragma once

#include "tests/ftp/FtpClientTestSupport.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace downloadtest {

// One item of a download list.
struct Item {
    Item(const char* itemName, bool isFolder = false, uint64_t itemSize = 0, uint32_t bits = 0,
         QString shown = QString())
        : name(itemName), folder(isFolder), size(itemSize), extra(bits), displayName(std::move(shown)) {}
    QByteArray name; // as the server lists it
    bool folder;
    uint64_t size;
    uint32_t extra;      // more attribute bits
    QString displayName; // none: the name read as UTF-8
};

// Transfer types of the header.
constexpr uint64_t kTypeAuto = 1;
constexpr uint64_t kTypeBinary = 2;
constexpr uint64_t kTypeText = 3;

// The header (local folder, transfer type, option bits) and the items.
std::unique_ptr<CFileInfoList> DownloadList(const QString& localFolder, uint64_t type,
                                            const std::vector<Item>& items, uint32_t headerBits = 0);

// Reads the data of the download's questions: the item-exists array of 37 and 38, the C texts of
// the error questions, the names of a size list (42) and of an entry result (68, into `text`).
void ReadDownloadQuestion(clienttest::Question& question, const void* data);

// Every file and folder below `root`: relative path to contents, folders as "<folder>", links
// as "<link>".
std::map<QString, QByteArray> TreeOf(const QString& root);

// The user's own item "item" in `folder`, in the way of a download: a file, or a folder holding
// "inside.txt"; either says "the user's own".
bool PutItemInTheWay(const QString& folder, bool asFolder);
// What that folder holds once a download of "item" (a file, or a folder holding the file "x";
// either "fresh") met the item: the new one when it came whole, else the user's item as it was.
std::map<QString, QByteArray> TreeAfterItemInTheWay(bool asFolder, bool remoteFolder, bool replaced);

QByteArray Bytes(int size, unsigned seed);

// A file's contents, or "<missing>" when it cannot be read.
QByteArray ReadFile(const QString& path);
// Writes the file, making the folders above it.
bool WriteFile(const QString& path, const QByteArray& bytes);

// A disk that fills up: FillingWrite, set as the local file's write, writes until gRoomLeft
// bytes are spent and then fails with ENOSPC.
extern std::atomic<long> gRoomLeft;
ssize_t FillingWrite(int fd, const void* bytes, size_t count);

// Writes a file whose name is raw bytes (any encoding) into `folder`, owned by `uid` and `gid`
// when they are not -1.
bool WriteRawNamedFile(const QString& folder, const QByteArray& name, const QByteArray& content, int uid = -1,
                       int gid = -1);

} // namespace downloadtest
