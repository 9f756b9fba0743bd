// The connection pool: logged-in clients kept by site so that consecutive transfers to a site
// reuse a connection. The transfer queue owns one, and each browser window one for its preview
// downloads. A client is in use (it has an owner, the task that holds it) or idle (no owner,
// and the time it was given back); idle clients are dropped after 360 s, checked every 60 s
// on the main thread's event loop against the engine clock.
//
// The pool never hands out a client that is being aborted or still runs a command. Main
// thread only.
#pragma once

#include "engine/pool/NClient.h"

#include <QString>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class NClientManager {
public:
    static constexpr double kIdleSeconds = 360;
    static constexpr int kCheckIntervalMs = 60000;

    // Asked for a pane's idle connected client of a site (the application installs it): the
    // pane gets a fresh client of its own and gives its connected one to the pool; null when
    // no pane can lend one.
    using GrabHook = std::function<CThreadPtr<CFtpClient>(const CServerInfo& site)>;

    NClientManager();
    ~NClientManager();
    NClientManager(const NClientManager&) = delete;
    NClientManager& operator=(const NClientManager&) = delete;

    // The first idle client of the site, or with `canCreate` a new one; null otherwise.
    std::shared_ptr<NClient> RetainClientCanCreate(const CServerInfo& site, const void* owner,
                                                   bool canCreate);
    // Without grab: as RetainClientCanCreate with creation allowed. With grab: an idle client,
    // else a pane's lent client, else a new one.
    std::shared_ptr<NClient> RetainClientGrabClient(const CServerInfo& site, const void* owner,
                                                    bool grabClient);
    // The first lent client of the site; the state is 1 while a task holds it, 2 when idle,
    // 0 (and null) when there is none. The owner is not read.
    std::shared_ptr<NClient> RetainClientGrabBackState(const CServerInfo& site, const void* owner,
                                                       int* state);
    // The pooled client that is the same connection as `client` goes idle when `owner` holds it.
    void ReleaseClient(const NClient* client, const void* owner);
    // Removes the pooled client that is the same connection and clears the reference.
    void DeallocClient(std::shared_ptr<NClient>& client);
    // A site was edited: its clients are not handed out again.
    void UpdateServers(const CServerInfo& site, const QVariant& value, const QString& key);
    int NumberOfActiveClients() const;
    // Some pooled client, in use or idle, serves the site.
    bool IsThereAnyConnectedClient(const CServerInfo& site) const;
    // Drops idle clients given back more than 360 s ago.
    void CheckForUnusedClients();

    int Count() const { return static_cast<int>(iClients.size()); }
    const std::vector<std::shared_ptr<NClient>>& Clients() const { return iClients; }

    static void SetTryToGrabClientHook(GrabHook hook);

    // Expires when the pool is gone; a task that outlives its pool no longer gives clients back.
    std::weak_ptr<const int> Guard() const { return iGuard; }

private:
    std::shared_ptr<NClient> TakeIdle(const CServerInfo& site, const void* owner);
    std::shared_ptr<NClient> AddNew(const CServerInfo& site, const void* owner);

    std::vector<std::shared_ptr<NClient>> iClients;
    QTimer iCheckTimer;
    std::shared_ptr<const int> iGuard = std::make_shared<const int>(0);
};
