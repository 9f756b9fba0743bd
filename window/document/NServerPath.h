// One pending refresh of the panes that show a server folder after a transfer ended there:
// requests of the same address, user and folder are equal, which is what makes a burst of
// them collapse into one listing.
#pragma once

#include "engine/records/CServerInfo.h"

#include <QByteArray>

class NServerPath {
public:
    NServerPath(const CServerInfo& server, const QByteArray& path) : iServerInfo(server), iPath(path) {}

    static NServerPath ServerPathWithServer(const CServerInfo& server, const QByteArray& path) {
        return NServerPath(server, path);
    }
    const CServerInfo& ServerInfo() const { return iServerInfo; }
    // The folder in the server's bytes; empty: the whole pane.
    const QByteArray& Path() const { return iPath; }

    bool isEqual(const NServerPath& other) const {
        return QByteArray(iServerInfo.iAddr.CStr()) == QByteArray(other.iServerInfo.iAddr.CStr()) &&
               QByteArray(iServerInfo.iUser.CStr()) == QByteArray(other.iServerInfo.iUser.CStr()) &&
               iPath == other.iPath;
    }
    bool operator==(const NServerPath& other) const { return isEqual(other); }

private:
    CServerInfo iServerInfo;
    QByteArray iPath;
};
