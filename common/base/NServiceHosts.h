// The hosts and HTTPS base addresses of the services a site can name by its protocol: the
// WebDAV preset service (10), YouTube (12), Google Drive (13) and Dropbox (14). The site editor
// fills them in when such a protocol is chosen; whatever talks to these services uses the same.
#pragma once

#include <QString>

class NServiceHosts {
public:
    // The host of the service of that protocol, or "" for another protocol.
    static QString Host(int protocol);
    // Its HTTPS base address, or "".
    static QString BaseAddress(int protocol);
};
