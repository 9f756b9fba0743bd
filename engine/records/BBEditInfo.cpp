/*
 * Fills a request from the caller's arguments, copying the texts and the server record, while the
 * client and the links are only cleared and never freed.
 */
#include "engine/records/BBEditInfo.h"

void BBEditInfo::InitWithFile(const char* localFile, const CServerInfo* server, const char* remotePath,
                              const char* remoteKey, int16_t transferType) {
    iFlag = false;
    iClient = nullptr;
    iPrevious = iNext = nullptr;
    iFiles.reset();
    iLocalFile.AssignText(localFile);
    // The copy is made before the old one is released, so the record's own server may be passed.
    iServer = server ? std::make_unique<CServerInfo>(*server) : nullptr;
    iRemotePath.AssignText(remotePath);
    iRemoteKey.AssignText(remoteKey);
    iTransferType = transferType;
}

void BBEditInfo::SetFiles(std::optional<QStringList> files, bool flag) {
    iFiles = std::move(files);
    iFlag = flag;
}

void BBEditInfo::SetServerInfo(const CServerInfo* server) {
    if (!server)
        iServer.reset();
    else if (iServer)
        iServer->Assign(*server);
    else
        iServer = std::make_unique<CServerInfo>(*server);
}
