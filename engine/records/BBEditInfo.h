// One request that outlives the command that started it: a remote file opened in an outside
// editor whose saved copy goes back up later, or a scripted upload or download that waits for
// the pane's connection. It owns its copies of the server record and of every text; it never
// owns the client or the records it is linked with.
#pragma once

#include "engine/records/CServerInfo.h"
#include "engine/text/XString.h"

#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

class CFtpClient;

class BBEditInfo {
public:
    // Everything null, false or 0.
    BBEditInfo() = default;
    BBEditInfo(const BBEditInfo&) = delete;
    BBEditInfo& operator=(const BBEditInfo&) = delete;
    virtual ~BBEditInfo() = default;

    // An external edit: the local copy's path, a copy of the site, the remote folder and the
    // remote key, each null when given none. Client, links and file names become null.
    void InitWithFile(const char* localFile, const CServerInfo* server, const char* remotePath,
                      const char* remoteKey, int16_t transferType);

    // A copy of the names (none for nullopt), and the leading flag.
    void SetFiles(std::optional<QStringList> files, bool flag);
    // A copy of the record; null removes the copy.
    void SetServerInfo(const CServerInfo* server);
    // A copy of the text; null removes it.
    void SetRemotePath(const char* path) { iRemotePath.AssignText(path); }

    bool iFlag = false;              // set with the file names; its meaning is the holder's
    CFtpClient* iClient = nullptr;   // carries the request out
    BBEditInfo* iPrevious = nullptr; // links of the holder's list
    BBEditInfo* iNext = nullptr;
    XString iLocalFile;                // the downloaded copy of an external edit
    std::optional<QStringList> iFiles; // item names of a scripted transfer
    std::unique_ptr<CServerInfo> iServer;
    XString iRemotePath; // remote folder, in the site's encoding
    // "ftp://" or "sftp://", user, '@', host, '/', folder, '/' and file name: names the edited file
    XString iRemoteKey;
    int16_t iTransferType = 0;
};
