/*
 * Looks for curl at one fixed path and runs it there, blocking until it ends and handing back its
 * exit code and both output streams.
 */
#include "tests/peers/PeerTools.h"

#include <QFileInfo>
#include <QProcess>

namespace peertools {

bool HaveCurl() {
    return QFileInfo(QStringLiteral("/usr/bin/curl")).isExecutable();
}

CurlResult RunCurl(const QStringList& arguments) {
    QProcess curl;
    // -q first: no ~/.curlrc; and no proxy, whatever the environment says.
    curl.start(QStringLiteral("/usr/bin/curl"),
               QStringList{QStringLiteral("-q"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                           QStringLiteral("--max-time"), QStringLiteral("20")} +
                   arguments);
    CurlResult result;
    // Curl's own limit of 20 s normally ends it first. After a kill, the second wait collects the
    // process, and exitCode keeps its -1.
    if (!curl.waitForFinished(30000)) {
        curl.kill();
        curl.waitForFinished();
        result.err = "curl did not finish";
        return result;
    }
    // A crash has no meaningful exit code, so it becomes -1.
    result.exitCode = curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
    result.out = curl.readAllStandardOutput();
    result.err = curl.readAllStandardError();
    return result;
}

} // namespace peertools
