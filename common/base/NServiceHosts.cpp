/*
 * Looks up constant texts by protocol number in two parallel switches, so a new service needs a
 * case in both.
 */
#include "common/base/NServiceHosts.h"

QString NServiceHosts::Host(int protocol) {
    switch (protocol) {
    case 10:
        return QStringLiteral("webdav.pcloud.com");
    case 12:
        return QStringLiteral("www.youtube.com");
    case 13:
        return QStringLiteral("drive.google.com");
    case 14:
        return QStringLiteral("www.dropbox.com");
    default:
        return QString();
    }
}

// For 12, 13 and 14 the API answers on another host than Host names, so neither text can be
// derived from the other.
QString NServiceHosts::BaseAddress(int protocol) {
    switch (protocol) {
    case 10:
        return QStringLiteral("https://webdav.pcloud.com");
    case 12:
        return QStringLiteral("https://www.googleapis.com/youtube/v3");
    case 13:
        return QStringLiteral("https://www.googleapis.com/drive/v3");
    case 14:
        return QStringLiteral("https://api.dropboxapi.com/2");
    default:
        return QString();
    }
}
