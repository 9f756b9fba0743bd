// Shared pieces of the upload and server-to-server copy tests: the upload command's item list,
// local trees made for sending, and a client whose data sends a test can watch.
#pragma once

#include "tests/ftp/DownloadTestSupport.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace uploadtest {

// One local item of an upload list.
struct Local {
    QString path;        // the local file or folder
    QByteArray remote{}; // the name it takes on the server; empty: the local name, converted
};

// The header (its name text, transfer type, option bits) and the items, each with its local
// path, its local name as display name and its remote name as name.
std::unique_ptr<CFileInfoList> UploadList(const QByteArray& headerName, uint64_t type,
                                          const std::vector<Local>& items, uint32_t headerBits = 0);

// Fills `root` with `folders` folders (some nested, names with blanks and non-ASCII letters),
// each with `files` files of sizes from 0 to about 70 KB, and two empty folders. The number of
// files written.
int MakeTree(const QString& root, int folders, int files);

// A client whose data sends and stores the test can watch or play.
class WatchedClient : public clienttest::HookedClient {
public:
    // Called before each send of iDataBuffer bytes, with the count.
    std::function<void(size_t)> iBeforeSend;
    long SendData(size_t count) override {
        if (iBeforeSend) iBeforeSend(count);
        return HookedClient::SendData(count);
    }
};

} // namespace uploadtest
