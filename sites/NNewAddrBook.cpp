#include "sites/NNewAddrBook.h"

#include "common/base/NServiceLog.h"
#include "platform/UserDefaults.h"

#include <QVariantList>
#include <QVariantMap>

namespace {

NNewAddrBook* gShared = nullptr;

constexpr int kMaxQuickSites = 20;

QString QuickKey() {
    return QStringLiteral("QuickConnectSites");
}

QString Text(const XString& text) {
    return QString::fromUtf8(text.CStr());
}

XString Bytes(const QString& text) {
    return XString(text.toUtf8().constData());
}

bool SameSite(const CServerInfo& a, const CServerInfo& b) {
    return a.iProtocol == b.iProtocol && QByteArray(a.iAddr.CStr()) == QByteArray(b.iAddr.CStr()) &&
           QByteArray(a.iUser.CStr()) == QByteArray(b.iUser.CStr());
}

QVariantMap ToMap(const NNewAddrBook::QuickSite& site) {
    const CServerInfo& r = site.record;
    QVariantMap map;
    map.insert(QStringLiteral("name"), r.iName.Value());
    map.insert(QStringLiteral("address"), Text(r.iAddr));
    map.insert(QStringLiteral("protocol"), int(r.iProtocol));
    map.insert(QStringLiteral("user"), Text(r.iUser));
    map.insert(QStringLiteral("rfolder"), r.iRemote.Value());
    map.insert(QStringLiteral("passive"), r.iPassive);
    map.insert(QStringLiteral("osType"), int(r.iOSType));
    map.insert(QStringLiteral("trustedCert"), Text(r.iTrustedCert));
    map.insert(QStringLiteral("date"), site.date);
    return map;
}

NNewAddrBook::QuickSite FromMap(const QVariantMap& map) {
    NNewAddrBook::QuickSite site;
    CServerInfo& r = site.record;
    r.iName.AssignCFString(map.value(QStringLiteral("name")).toString());
    r.iAddr = Bytes(map.value(QStringLiteral("address")).toString());
    r.iProtocol = int16_t(map.value(QStringLiteral("protocol")).toInt());
    r.iUser = Bytes(map.value(QStringLiteral("user")).toString());
    r.iRemote.AssignCFString(map.value(QStringLiteral("rfolder")).toString());
    r.iPassive = map.value(QStringLiteral("passive"), true).toBool();
    r.iOSType = int16_t(map.value(QStringLiteral("osType"), 1).toInt());
    r.iTrustedCert = Bytes(map.value(QStringLiteral("trustedCert")).toString());
    site.date = map.value(QStringLiteral("date")).toDateTime();
    return site;
}

void Write(const QList<NNewAddrBook::QuickSite>& sites) {
    QVariantList list;
    for (const NNewAddrBook::QuickSite& site : sites)
        list << ToMap(site);
    UserDefaults::Standard().SetValue(QuickKey(), list);
}

} // namespace

NNewAddrBook::NNewAddrBook() {
    gShared = this;
    NServiceLog::Created(QStringLiteral("NNewAddrBook"));
}

NNewAddrBook::~NNewAddrBook() {
    if (gShared == this) gShared = nullptr;
}

NNewAddrBook* NNewAddrBook::Shared() {
    return gShared;
}

QObject* NNewAddrBook::GetEntryForObjectURL(const QUrl&) const {
    return nullptr;
}

CServerInfo NNewAddrBook::CServerInfoOfOryginal(QObject*) const {
    return CServerInfo();
}

QList<NNewAddrBook::QuickSite> NNewAddrBook::QuickConnections() const {
    QList<QuickSite> sites;
    for (const QVariant& item : UserDefaults::Standard().Value(QuickKey()).toList()) {
        const QVariantMap map = item.toMap();
        if (map.value(QStringLiteral("address")).toString().isEmpty()) continue;
        sites << FromMap(map);
    }
    return sites;
}

void NNewAddrBook::StoreQuickConnection(const CServerInfo& recordIn) {
    if (recordIn.iAddr.IsEmpty()) return;
    CServerInfo record = recordIn;
    // Passwords go to the site store's secret references, which this build does not have yet.
    record.iPass = XString("");
    if (record.iName.IsEmpty()) record.iName.AssignCFString(Text(record.iAddr));
    QList<QuickSite> sites = QuickConnections();
    for (qsizetype i = 0; i < sites.size(); ++i)
        if (SameSite(sites[i].record, record)) {
            if (record.iTrustedCert.IsEmpty()) record.iTrustedCert = sites[i].record.iTrustedCert;
            sites.removeAt(i);
            break;
        }
    sites.append({record, QDateTime::currentDateTimeUtc()});
    while (sites.size() > kMaxQuickSites)
        sites.removeFirst();
    Write(sites);
}

void NNewAddrBook::StoreRecentConnection(const CServerInfo& record) {
    QList<QuickSite> sites = QuickConnections();
    for (QuickSite& site : sites)
        if (SameSite(site.record, record)) {
            site.date = QDateTime::currentDateTimeUtc();
            Write(sites);
            return;
        }
}

void NNewAddrBook::RememberTrustedCertificate(const CServerInfo& record) {
    QList<QuickSite> sites = QuickConnections();
    for (QuickSite& site : sites)
        if (SameSite(site.record, record)) {
            site.record.iTrustedCert = record.iTrustedCert;
            Write(sites);
            return;
        }
}
