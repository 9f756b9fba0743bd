/*
 * Wraps one protocol client together with a copy of the site it serves, and decides whether it may
 * serve a given site. The client comes from a maker found by protocol number, from the built-in
 * FTP class, or from outside through InitUsingFtp; each way installs the site's text converters.
 * Matching reduces a site to host, port and user and compares these with the stored copy, and for
 * some connected clients with the live session too. After UpdateValue or TakeFtp the object
 * matches no site.
 */
#include "engine/pool/NClient.h"

#include "engine/core/EngineClock.h"
#include "engine/text/ServerUrl.h"

#include <QByteArray>
#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

constexpr int kImplicitTlsPort = 990;

// Built on first use, so a maker can be registered even from another file's static initialisation.
std::map<int, NClient::Maker>& Makers() {
    static std::map<int, NClient::Maker> makers;
    return makers;
}

// The engine's port rule: a port text of 1-65534 counts, anything else is the default.
int PortOf(const XString& text, int fallback) {
    const std::string_view digits = text.View();
    // Five digits at most keep strtol far from overflow, and the digit check refuses signs and
    // blanks: "2121a" and "65535" give the fallback, "0021" gives 21.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fallback;
    const long port = std::strtol(text.CStr(), nullptr, 10);
    return port >= 1 && port <= 65534 ? static_cast<int>(port) : fallback;
}

bool SameText(const XString& a, const XString& b) {
    return a.View() == b.View();
}

// Host names ignore case; user names go through SameText, which does not.
bool SameHost(const XString& a, const XString& b) {
    return QByteArray(a.CStr()).toLower() == QByteArray(b.CStr()).toLower();
}

} // namespace

NClient::NClient() = default;

NClient::~NClient() {
    if (!iFtp_) return;
    // Detached first, because the client can outlive this object until its last worker has left.
    iFtp_->SetCocoaHandler(nullptr, nullptr);
    // Retires the channel, has a worker end the connection and deletes the client once its
    // last worker has left; nothing of it waits here.
    iFtp_.reset();
}

std::shared_ptr<NClient> NClient::ClientWithServerInfo(const CServerInfo& site) {
    auto client = std::make_shared<NClient>();
    if (!client->InitWithServerInfo(site)) return nullptr;
    return client;
}

// The system type counts only for protocol 2: protocol 0 with type 10 is still plain.
int NClient::TlsModeOf(const CServerInfo& site) {
    if (site.iProtocol != 2) return 0;
    return site.iOSType == 10 ? 2 : 1;
}

bool NClient::InitWithServerInfo(const CServerInfo& site) {
    CThreadPtr<CFtpClient> client;
    const auto found = Makers().find(site.iProtocol);
    // A registered maker goes before the built-in client, for protocols 0 and 2 too.
    if (found != Makers().end() && found->second) {
        client = found->second(site);
    } else if (site.iProtocol == 0 || site.iProtocol == 2) {
        client = CThread::Create<CFtpClient>();
    }
    // A maker that returns null ends here, without falling back to the built-in client and before
    // any member has changed.
    if (!client) return false;
    iFtp_ = std::move(client);
    iFtpFromOutside_ = false;
    iSite_ = std::make_unique<CServerInfo>(site);
    iFtp_->SetServerInfo(&site);
    iFtp_->iPassive = site.iPassive;
    TakeConverters(site);
    ApplySiteMode();
    iReleaseTime_.reset();
    return true;
}

// Leaves the client's passive setting, TLS flags and server record as they are. The site is the
// one wanted, not necessarily the one the session is connected to, which is why UsesServer checks
// a lent session separately.
void NClient::InitUsingFtp(CThreadPtr<CFtpClient> client, const CServerInfo& site) {
    iFtp_ = std::move(client);
    iFtpFromOutside_ = iFtp_ != nullptr;
    iSite_ = std::make_unique<CServerInfo>(site);
    if (iFtp_) TakeConverters(site);
}

// Needs a client: iFtp_ is used here without a check.
void NClient::TakeConverters(const CServerInfo& site) {
    iRemoteLocalFNConv_ = CTextConverter::Make(site.iUnicode, CTextConverter::Direction::Decode);
    iLocalRemoteFNConv_ = CTextConverter::Make(site.iUnicode, CTextConverter::Direction::Encode);
    iFtp_->iSiteToUnicode = iRemoteLocalFNConv_;
    iFtp_->iUnicodeToSite = iLocalRemoteFNConv_;
}

void NClient::ApplySiteMode() {
    if (!iFtp_ || !iSite_ || iFtp_->GetClientType() != kClientFtp) return;
    if (iFtp_->iConnected.Get()) return;
    const int mode = TlsModeOf(*iSite_);
    // Mode 0 sets neither flag, mode 1 only the first, mode 2 both.
    iFtp_->iTlsWanted = mode != 0;
    iFtp_->iImplicitTlsWanted = mode == 2;
}

void NClient::PrepareForCommand() {
    ApplySiteMode();
}

NClient::Endpoint NClient::EndpointOf(const CServerInfo& site) {
    Endpoint endpoint;
    XString text = site.iAddr;
    text.Trim();
    XString host, user, portText;
    bool sftp = site.iProtocol == 1;
    if (DecomposeServerUrl(text.CStr(), &host, &sftp, &user, nullptr, nullptr, &portText)) {
        endpoint.host = host;
    } else {
        // Text that does not parse as a server address is cut after its last '@', so
        // "me@corp@host" leaves "host".
        const long at = text.FindLastChar('@');
        endpoint.host = at >= 0 ? text.MidToEnd(at + 1) : text;
    }
    // The record's own user wins over one written in the address.
    endpoint.user = site.iUser.IsEmpty() ? user : site.iUser;
    int fallback = 0;
    if (site.iProtocol == 0 || site.iProtocol == 2)
        fallback = TlsModeOf(site) == 2 ? kImplicitTlsPort : 21;
    else if (site.iProtocol == 1)
        fallback = 22;
    // Other protocols have no default here: port 0 means none given and, since PortOf refuses 0,
    // never equals a port written out.
    endpoint.port = PortOf(portText, fallback);
    return endpoint;
}

bool NClient::UsesServer(const CServerInfo& site) const {
    if (!iFtp_ || !iUpToDate_ || !iSite_) return false;
    if (!iFtp_->ServesProtocol(site.iProtocol) || iSite_->iProtocol != site.iProtocol) return false;
    const int mode = TlsModeOf(site);
    if (TlsModeOf(*iSite_) != mode) return false;
    // An idle connected client has no worker: its session itself must be in the site's mode,
    // and a lent one, whose session the pool did not open, with the site's server.
    if (!iOwner_ && iFtp_->GetClientType() == kClientFtp && iFtp_->iConnected.Get()) {
        if (iFtp_->iTlsOn != (mode != 0) || iFtp_->iImplicitTls != (mode == 2)) return false;
        if (iFtpFromOutside_ && !SessionServes(*iFtp_, site)) return false;
    }

    // Protocols 12 and 13 are settled here by iPass; address, port and user play no part.
    if (site.iProtocol == 12 || site.iProtocol == 13) {
        // The sign-in text names the account of these services.
        const XString& own = iSite_->iPass;
        if (own.IsEmpty()) return true;
        return SameText(own, site.iPass);
    }
    // Both sides get their defaults the same way, so a plain FTP site without a port matches one
    // that spells out 21.
    const Endpoint wanted = EndpointOf(site);
    const Endpoint mine = EndpointOf(*iSite_);
    return SameHost(mine.host, wanted.host) && mine.port == wanted.port && SameText(mine.user, wanted.user);
}

bool NClient::SessionServes(CFtpClient& client, const CServerInfo& site) {
    if (!client.ServesProtocol(site.iProtocol)) return false;
    // Without a live FTP session there is no mode or server to compare, so the protocol alone
    // decides.
    if (client.GetClientType() != kClientFtp || !client.iConnected.Get()) return true;
    const int mode = TlsModeOf(site);
    if (client.iTlsOn != (mode != 0) || client.iImplicitTls != (mode == 2)) return false;
    const Endpoint wanted = EndpointOf(site);
    const int livePort = PortOf(client.iPortText, mode == 2 ? kImplicitTlsPort : 21);
    return SameHost(client.iHost, wanted.host) && livePort == wanted.port &&
           (client.iUser.IsEmpty() || SameText(client.iUser, wanted.user));
}

bool NClient::ContainsSameFTP(const NClient& other) const {
    return iFtp_ && other.iFtp_ && iFtp_->iSerial == other.iFtp_->iSerial;
}

void NClient::UpdateValue(const QVariant&, const QString&) {
    if (!iFtp_) return;
    iUpToDate_ = false;
    const double now = EngineClock::Monotonic();
    // Only moves the time back, never forward: at 1000 s a release at 990 becomes 700, while one
    // at 600 stays. A client never given back has no time yet; NClientManager::ReleaseClient ages
    // it on return.
    if (iReleaseTime_ && now - *iReleaseTime_ < kOutdatedAge) iReleaseTime_ = now - kOutdatedAge;
}

CThreadPtr<CFtpClient> NClient::TakeFtp() {
    if (iFtp_) iFtp_->SetCocoaHandler(nullptr, nullptr);
    iFtpFromOutside_ = false;
    // With iFtp_ empty the destructor has nothing to end, so the connection lives on with whoever
    // takes the client.
    return std::move(iFtp_);
}

void NClient::SetProtocolMaker(int protocol, Maker maker) {
    if (maker)
        Makers()[protocol] = std::move(maker);
    else
        Makers().erase(protocol);
}
