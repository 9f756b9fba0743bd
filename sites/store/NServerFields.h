// What a stored site (NServerNode) and a plain site record (NServerNode1) share: the site's
// attributes by name, typed, and the connection record (CServerInfo) made of them.
//
// Secrets. `password` and `proxyVal` hold stored forms of NPasswordTransformer: a reference to
// the secret store (what this program writes), or the old scrambled form an imported store may
// hold. The connection record carries a reference as it is (the protocol client reads the secret
// on its worker at log-in, CFtpClient::ResolveSecret) and an old scrambled value decoded.
#pragma once

#include "engine/records/CServerInfo.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

class NServerFields {
public:
    virtual ~NServerFields() = default;

    virtual QVariant Field(const QString& key) const = 0;
    virtual void SetField(const QString& key, const QVariant& value) = 0;
    // The name a connection shows: the stored name, or the address without one.
    virtual QString SiteName() const;

    QString address() const { return Field(QStringLiteral("address")).toString(); }
    QString user() const { return Field(QStringLiteral("user")).toString(); }
    QByteArray password() const { return Field(QStringLiteral("password")).toByteArray(); }
    QString rfolder() const { return Field(QStringLiteral("rfolder")).toString(); }
    void setRfolder(const QString& folder) { SetField(QStringLiteral("rfolder"), folder); }
    QString lfolder() const { return Field(QStringLiteral("lfolder")).toString(); }
    void setLfolder(const QString& folder) { SetField(QStringLiteral("lfolder"), folder); }
    int protocol() const { return Field(QStringLiteral("protocol")).toInt(); }
    void setProtocol(int protocol) { SetField(QStringLiteral("protocol"), protocol); }
    bool passive() const { return Field(QStringLiteral("passive")).toBool(); }
    void setPassive(bool passive) { SetField(QStringLiteral("passive"), passive); }
    int proxy() const { return Field(QStringLiteral("proxy")).toInt(); }
    void setProxy(int method) { SetField(QStringLiteral("proxy"), method); }
    bool proxySet() const { return Field(QStringLiteral("proxySet")).toBool(); }
    void setProxySet(bool set) { SetField(QStringLiteral("proxySet"), set); }
    QByteArray proxyVal() const { return Field(QStringLiteral("proxyVal")).toByteArray(); }
    bool protC() const { return Field(QStringLiteral("protC")).toBool(); }
    void setProtC(bool on) { SetField(QStringLiteral("protC"), on); }
    bool keepAlive() const { return Field(QStringLiteral("keepAlive")).toBool(); }
    void setKeepAlive(bool on) { SetField(QStringLiteral("keepAlive"), on); }
    int keepAliveVal() const { return Field(QStringLiteral("keepAliveVal")).toInt(); }
    void setKeepAliveVal(int seconds) { SetField(QStringLiteral("keepAliveVal"), seconds); }
    bool convertNN() const { return Field(QStringLiteral("convertNN")).toBool(); }
    void setConvertNN(bool on) { SetField(QStringLiteral("convertNN"), on); }
    bool chmod() const { return Field(QStringLiteral("chmod")).toBool(); }
    void setChmod(bool on) { SetField(QStringLiteral("chmod"), on); }
    int chmodVal() const { return Field(QStringLiteral("chmodVal")).toInt(); }
    void setChmodVal(int bits) { SetField(QStringLiteral("chmodVal"), bits); }
    int osType() const { return Field(QStringLiteral("osType")).toInt(); }
    void setOsType(int kind) { SetField(QStringLiteral("osType"), kind); }
    QString http() const { return Field(QStringLiteral("http")).toString(); }
    void setHttp(const QString& address) { SetField(QStringLiteral("http"), address); }
    quint32 encoding() const { return quint32(Field(QStringLiteral("encoding")).toLongLong()); }
    void setEncoding(quint32 encoding) { SetField(QStringLiteral("encoding"), qlonglong(encoding)); }
    QString getFilePath() const { return Field(QStringLiteral("getFilePath")).toString(); }
    // SHA-256 fingerprint of a server certificate the user trusts for this site.
    QString trustedCert() const { return Field(QStringLiteral("trustedCert")).toString(); }
    void setTrustedCert(const QString& fingerprint) { SetField(QStringLiteral("trustedCert"), fingerprint); }

    // The connection record of the site (every member the site has; the others keep the
    // record's defaults). User names and passwords stay UTF-8; an international host name
    // becomes its ASCII form.
    ::CServerInfo CServerInfo() const;

    // The password of a connection record from a stored form: a reference as it stands (the
    // marker and the account, no terminator), an old scrambled form decoded, else nothing.
    static XString SecretForRecord(const QByteArray& stored);
    // The address with its host in ASCII form (IDNA); an address whose host cannot be converted
    // stays as it is, in UTF-8.
    static QByteArray AsciiAddress(const QString& address);
    // A user name or password may not hold a line break or a zero character.
    static bool IsCleanCredential(const QString& text);

    // The second line of the site's title: the address (NServerNode adds the date and folder).
    virtual QString AddressLine() const { return address(); }
};
