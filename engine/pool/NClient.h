// One pooled protocol client: the client, the text converters of its site, its owner (the task
// that holds it, none while idle), when it was last given back, and the site it serves.
//
// A client serves a site only when protocol, TLS mode (plain, explicit, implicit), host, port
// and user all match, so that a queued FTPS transfer never runs on a plain FTP connection and
// one account's connection never serves another. Before every command the TLS mode the client
// asks for is set again from its site while it is not connected.
//
// Letting go of an NClient lets go of its protocol client the engine's way: the channel is
// retired (a question still waiting is answered with stop), a worker ends the connection, and
// the client is deleted only when its last worker has ended; nothing waits on the main thread.
// Main thread only.
#pragma once

#include "engine/ftp/CFtpClient.h"
#include "engine/records/CServerInfo.h"
#include "engine/text/CTextConverter.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class NClient {
public:
    // A site edited since its client was given back counts as given back this long ago (s).
    static constexpr double kOutdatedAge = 300;

    // Makes the protocol client of a site's protocol; null when there is none.
    using Maker = std::function<CThreadPtr<CFtpClient>(const CServerInfo& site)>;

    // Up to date, without a client.
    NClient();
    ~NClient();
    NClient(const NClient&) = delete;
    NClient& operator=(const NClient&) = delete;

    // A pooled client made for the site; null when its protocol has no client here.
    static std::shared_ptr<NClient> ClientWithServerInfo(const CServerInfo& site);
    // Makes the protocol client by the site's protocol (FTP, FTP over TLS explicit or implicit,
    // or a registered maker) with a copy of the record, the site's passive mode and converters.
    // False when the protocol has no client.
    bool InitWithServerInfo(const CServerInfo& site);
    // Takes a client lent by a pane (iFtpFromOutside when one is given) and gives it the
    // site's converters.
    void InitUsingFtp(CThreadPtr<CFtpClient> client, const CServerInfo& site);

    bool UsesServer(const CServerInfo& site) const;
    // Whether a client's own session (a pane's, to be lent) may serve the site: its protocol,
    // and for a connected FTP session its TLS mode, host, port and user.
    static bool SessionServes(CFtpClient& client, const CServerInfo& site);
    // Both wrap a client, and the two are one connection (same serial number).
    bool ContainsSameFTP(const NClient& other) const;
    // The site was edited: not handed out again, and gone at the next expiry check a minute on.
    void UpdateValue(const QVariant& value, const QString& key);
    // Before a command: while not connected, the client's TLS mode is its site's again.
    void PrepareForCommand();
    // Hands the protocol client out (a pane takes its lent client back); the NClient is empty
    // afterwards and serves no site.
    CThreadPtr<CFtpClient> TakeFtp();

    // Who makes the clients of protocols other than FTP and FTP over TLS (the other protocol
    // clients register at start-up; tests put clients of their own in). An empty maker removes
    // the registration; protocols 0 and 2 may be replaced too.
    static void SetProtocolMaker(int protocol, Maker maker);

    // The TLS mode a site asks for: 0 plain, 1 explicit, 2 implicit (FTP over TLS with the
    // system type 10).
    static int TlsModeOf(const CServerInfo& site);

    CFtpClient* iFtp() const { return iFtp_.get(); }
    const CServerInfo* Site() const { return iSite_.get(); }
    bool iAborting() const { return iAborting_; }
    void setIAborting(bool aborting) { iAborting_ = aborting; }
    bool iFtpFromOutside() const { return iFtpFromOutside_; }
    bool iUpToDate() const { return iUpToDate_; }
    const void* iOwner() const { return iOwner_; }
    void setIOwner(const void* owner) { iOwner_ = owner; }
    // EngineClock::Monotonic seconds; none when never given back.
    std::optional<double> iReleaseTime() const { return iReleaseTime_; }
    void setIReleaseTime(std::optional<double> time) { iReleaseTime_ = time; }

private:
    // Host, port and user as a connection to the site would use them.
    struct Endpoint {
        XString host;
        int port = 0;
        XString user;
    };
    static Endpoint EndpointOf(const CServerInfo& site);
    void TakeConverters(const CServerInfo& site);
    void ApplySiteMode();

    CThreadPtr<CFtpClient> iFtp_;
    std::unique_ptr<CServerInfo> iSite_;
    std::shared_ptr<const CTextConverter> iLocalRemoteFNConv_;
    std::shared_ptr<const CTextConverter> iRemoteLocalFNConv_;
    bool iAborting_ = false;
    bool iFtpFromOutside_ = false;
    bool iUpToDate_ = true;
    const void* iOwner_ = nullptr;
    std::optional<double> iReleaseTime_;
};
