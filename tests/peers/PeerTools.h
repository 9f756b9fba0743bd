// curl as the command-line yardstick of the peer smoke tests.
#pragma once

#include <QByteArray>
#include <QStringList>
namespace peertools {

struct CurlResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

bool HaveCurl();
// Runs curl with the arguments (no config file, no proxy), at most 30 s.
CurlResult RunCurl(const QStringList& arguments);

} // namespace peertools
