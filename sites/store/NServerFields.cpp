/*
 * Turns the loosely typed attributes of a site into the record a connection is made from.
 * CServerInfo() does the work: it takes the name from SiteName(), puts the address and the web
 * address through AsciiAddress() and both secrets through SecretForRecord(), and narrows the
 * numbers to the record's field types. A secret kept by reference passes through unresolved.
 */
#include "sites/store/NServerFields.h"

#include "common/util/NPasswordTransformer.h"
#include "engine/ftp/CFtpClient.h"

#include <QFile>
#include <QUrl>

namespace {

bool IsAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 127) return false;
    return true;
}

// The host in ASCII form, or nothing when it cannot be converted.
QByteArray AceHost(const QString& host) {
    if (IsAscii(host)) return host.toLatin1();
    return QUrl::toAce(host);
}

} // namespace

QString NServerFields::SiteName() const {
    const QString name = Field(QStringLiteral("name")).toString();
    return name.isEmpty() ? address() : name;
}

// NServerNode checks user names and secrets with this before storing them. An FTP command ends at
// a line break, so one inside a credential would split the command in two, and a zero character
// would end a C string early.
bool NServerFields::IsCleanCredential(const QString& text) {
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) && !text.contains(QChar(0));
}

QByteArray NServerFields::AsciiAddress(const QString& addressIn) {
    const QString address = addressIn.trimmed();
    if (IsAscii(address)) return address.toLatin1();
    const qsizetype scheme = address.indexOf(QStringLiteral("://"));
    // A position of 0 means that no scheme stands before "://", so such text goes on to the host
    // parsing below. With a scheme, QUrl finds the host, and an address it cannot take apart stays
    // as typed.
    if (scheme > 0) {
        QUrl url(address);
        if (url.isValid() && !url.host().isEmpty()) {
            const QByteArray host = AceHost(url.host());
            if (!host.isEmpty()) {
                // Whatever else the address holds (a path, a user) keeps its percent form.
                url.setHost(QString::fromLatin1(host));
                return url.toEncoded();
            }
        }
        return address.toUtf8();
    }
    // host, host:port, host/path; an address in brackets is never international.
    qsizetype end = address.size();
    // The host ends at the first colon or slash, whichever comes earlier: in
    // "bücher.example:21/pub" the cut is at 14, so only "bücher.example" is converted and
    // ":21/pub" is added back unchanged.
    for (QChar stop : {QLatin1Char(':'), QLatin1Char('/')}) {
        const qsizetype at = address.indexOf(stop);
        if (at >= 0 && at < end) end = at;
    }
    const QByteArray host = AceHost(address.left(end));
    if (host.isEmpty()) return address.toUtf8();
    return host + address.mid(end).toUtf8();
}

XString NServerFields::SecretForRecord(const QByteArray& stored) {
    if (NPasswordTransformer::IsReference(stored)) {
        const QByteArray reference = QByteArray(1, char(CFtpClient::kSecretReferenceMarker)) +
                                     NPasswordTransformer::AccountOf(stored).toLatin1();
        return XString::FromBytes(reference.constData(), size_t(reference.size()));
    }
    const QByteArray clear = NPasswordTransformer::DecodedLegacyPassword(stored).value_or(QByteArray());
    return XString::FromBytes(clear.constData(), size_t(clear.size()));
}

::CServerInfo NServerFields::CServerInfo() const {
    ::CServerInfo record;
    const QString name = SiteName();
    record.iName.AssignCFString(name);
    const QByteArray address = AsciiAddress(this->address());
    record.iAddr = XString::FromBytes(address.constData(), size_t(address.size()));
    const QByteArray userBytes = user().toUtf8();
    record.iUser = XString::FromBytes(userBytes.constData(), size_t(userBytes.size()));
    record.iPass = SecretForRecord(password());
    const QString local = lfolder();
    if (!local.isEmpty()) {
        const QByteArray path = QFile::encodeName(local);
        record.iLocal = XString::FromBytes(path.constData(), size_t(path.size()));
    }
    record.iLocalSet = !local.isEmpty();
    record.iRemote.AssignCFString(rfolder().isNull() ? QStringLiteral("") : rfolder());
    record.iPassive = passive();
    record.iUnicode = encoding();
    record.iPercent = convertNN();
    record.iKeepAlive = keepAlive();
    record.iKeepSec = int16_t(keepAliveVal());
    // The chosen proxy method counts only while proxySet is on; otherwise the record gets 0,
    // whatever number is still stored.
    record.iFire = proxySet() ? uint16_t(proxy()) : 0;
    record.iProxy = SecretForRecord(proxyVal());
    record.iGetFile.AssignCFString(getFilePath().isNull() ? QStringLiteral("") : getFilePath());
    record.iProtocol = int16_t(protocol());
    record.iSetPerm = chmod();
    record.iPermVal = uint16_t(chmodVal());
    record.iShortName.AssignCFString(name);
    record.iProtC = protC();
    const QByteArray web = AsciiAddress(http());
    record.iHttpUrl = XString::FromBytes(web.constData(), size_t(web.size()));
    record.iOSType = int16_t(osType());
    record.iTrustedCert = XString(trustedCert().toLatin1().constData());
    return record;
}
