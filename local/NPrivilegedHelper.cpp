#include "local/NPrivilegedHelper.h"

#include "platform/Localization.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#ifndef MORLU_FILE_HELPER
#define MORLU_FILE_HELPER "/usr/local/libexec/morlu-ftp/morlu-file-helper"
#endif

namespace NPrivilegedHelper {

namespace {
QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}
} // namespace

QString HelperPath() {
    return QStringLiteral(MORLU_FILE_HELPER);
}

QString PolicyAction() {
    return QStringLiteral("org.morlu.MorluFTP.file-helper");
}

QStringList Arguments(const QString& operation, const QStringList& paths) {
    return QStringList{operation, QStringLiteral("--")} + paths;
}

QString Run(const QString& operation, const QStringList& paths, const std::function<bool()>& stop) {
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) return Text("AdminNoPkexec");
    const QFileInfo helper(HelperPath());
    // Only a helper that root owns and nobody else may change is run.
    if (!helper.isFile() || helper.ownerId() != 0 || (helper.permissions() & (QFile::WriteGroup | QFile::WriteOther)))
        return Text("AdminNoHelper").arg(HelperPath());
    QProcess process;
    process.setProgram(pkexec);
    process.setArguments(QStringList{HelperPath()} + Arguments(operation, paths));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(5000)) return Text("AdminNoPkexec");
    // The user may take long to answer the agent; a stop ends the wait within a second.
    while (!process.waitForFinished(200)) {
        if (process.state() == QProcess::NotRunning) break;
        if (stop && stop()) {
            process.terminate();
            if (!process.waitForFinished(500)) process.kill();
            process.waitForFinished(300);
            return Text("AdminStopped");
        }
    }
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (code == 0) return QString();
    // pkexec's own answers: 126 the authentication was dismissed or refused, 127 no agent or
    // not authorised.
    if (code == 126 || code == 127) return Text("AdminNotAuthorized");
    QString detail = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (detail.size() > 500) detail = detail.left(500);
    return detail.isEmpty() ? Text("AdminFailed") : detail;
}

} // namespace NPrivilegedHelper
