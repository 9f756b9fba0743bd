/*
 * Keeps a list of protocol clients and hands them out by site, so that a connection can be used
 * again once its holder gives it back. A request looks for an idle matching client first, then may
 * borrow one through the grab hook, and last makes a new one. The owner pointer marks a client as
 * taken; ReleaseClient clears it and stamps the time, and a timer drops clients that stay unowned
 * too long or have been emptied.
 */
#include "engine/pool/NClientManager.h"

#include "engine/core/EngineClock.h"

#include <algorithm>

namespace {

// One hook serves every manager, and it can be set before the first manager exists.
NClientManager::GrabHook& GrabHookSlot() {
    static NClientManager::GrabHook hook;
    return hook;
}

} // namespace

NClientManager::NClientManager() {
    iCheckTimer.setInterval(kCheckIntervalMs);
    // No context object is given, so the connection lasts as long as the timer, which must not
    // outlive the manager whose address the lambda holds.
    QObject::connect(&iCheckTimer, &QTimer::timeout, [this] { CheckForUnusedClients(); });
    iCheckTimer.start();
}

NClientManager::~NClientManager() {
    iCheckTimer.stop();
    // Each client lets go of its connection without waiting (see NClient).
    iClients.clear();
}

void NClientManager::SetTryToGrabClientHook(GrabHook hook) {
    GrabHookSlot() = std::move(hook);
}

// Gives the first match in list order, not the one released last. The owner must not be null,
// since a null owner is what marks a client as idle.
std::shared_ptr<NClient> NClientManager::TakeIdle(const CServerInfo& site, const void* owner) {
    for (const auto& client : iClients) {
        if (client->iOwner() || client->iAborting()) continue;
        // A worker still at work (a command that outlived its task) keeps the client out of use.
        if (client->iFtp() && !client->iFtp()->IsIdle()) continue;
        if (!client->UsesServer(site)) continue;
        // The old release time stays, but the expiry check passes over owned clients and
        // ReleaseClient stamps a new one.
        client->setIOwner(owner);
        return client;
    }
    return nullptr;
}

std::shared_ptr<NClient> NClientManager::AddNew(const CServerInfo& site, const void* owner) {
    std::shared_ptr<NClient> client = NClient::ClientWithServerInfo(site);
    if (!client) return nullptr;
    client->setIOwner(owner);
    iClients.push_back(client);
    return client;
}

std::shared_ptr<NClient> NClientManager::RetainClientCanCreate(const CServerInfo& site, const void* owner,
                                                               bool canCreate) {
    if (auto client = TakeIdle(site, owner)) return client;
    // With canCreate set, null means that no client could be made for the protocol; without it,
    // only that no idle one matched.
    return canCreate ? AddNew(site, owner) : nullptr;
}

std::shared_ptr<NClient> NClientManager::RetainClientGrabClient(const CServerInfo& site, const void* owner,
                                                                bool grabClient) {
    if (!grabClient) return RetainClientCanCreate(site, owner, true);
    if (auto client = TakeIdle(site, owner)) return client;
    if (const GrabHook& hook = GrabHookSlot()) {
        if (CThreadPtr<CFtpClient> lent = hook(site)) {
            auto client = std::make_shared<NClient>();
            client->InitUsingFtp(std::move(lent), site);
            // A lent session serves the site only in its TLS mode and with its server; another
            // is let go of, and a new client serves instead.
            if (client->UsesServer(site)) {
                // Set only after the check: UsesServer looks at the live session only while there
                // is no owner, so an earlier call would let a session with another server through.
                client->setIOwner(owner);
                iClients.push_back(client);
                return client;
            }
        }
    }
    return AddNew(site, owner);
}

// Only looks: no owner or release time changes, and the owner argument is not used. The state,
// which may be null, becomes 1 for a lent client in use, 2 for an idle one and 0 when none
// matches.
std::shared_ptr<NClient> NClientManager::RetainClientGrabBackState(const CServerInfo& site, const void*,
                                                                   int* state) {
    for (const auto& client : iClients) {
        if (!client->iFtpFromOutside() || !client->UsesServer(site)) continue;
        if (state) *state = client->iOwner() ? 1 : 2;
        return client;
    }
    if (state) *state = 0;
    return nullptr;
}

void NClientManager::ReleaseClient(const NClient* client, const void* owner) {
    if (!client) return;
    for (const auto& pooled : iClients) {
        // Another wrapper of the same connection also finds the pooled client, by its serial
        // number.
        if (pooled.get() != client && !pooled->ContainsSameFTP(*client)) continue;
        // A late or repeated release changes nothing once the client belongs to somebody else.
        if (pooled->iOwner() != owner) return;
        pooled->setIOwner(nullptr);
        const double now = EngineClock::Monotonic();
        // A client whose site was edited is stamped as already aged: at 1000 s it gets 700.
        pooled->setIReleaseTime(pooled->iUpToDate() ? now : now - NClient::kOutdatedAge);
        return;
    }
}

void NClientManager::DeallocClient(std::shared_ptr<NClient>& client) {
    if (!client) return;
    const auto found = std::find_if(iClients.begin(), iClients.end(), [&](const auto& pooled) {
        return pooled == client || pooled->ContainsSameFTP(*client);
    });
    // A client that is not in the list leaves the caller's pointer untouched. One that is goes
    // whoever owns it, though other holders of the shared pointer keep it alive.
    if (found == iClients.end()) return;
    iClients.erase(found);
    client.reset();
}

// Clients are found by the values they were made with, so a record that already carries a new host
// misses those of the old one.
void NClientManager::UpdateServers(const CServerInfo& site, const QVariant& value, const QString& key) {
    for (const auto& client : iClients)
        if (client->UsesServer(site)) client->UpdateValue(value, key);
}

int NClientManager::NumberOfActiveClients() const {
    return static_cast<int>(
        std::count_if(iClients.begin(), iClients.end(), [](const auto& client) { return client->iOwner(); }));
}

// UsesServer alone decides, so a matching client counts whether or not it is connected or owned.
bool NClientManager::IsThereAnyConnectedClient(const CServerInfo& site) const {
    return std::any_of(iClients.begin(), iClients.end(),
                       [&](const auto& client) { return client->UsesServer(site); });
}

void NClientManager::CheckForUnusedClients() {
    const double now = EngineClock::Monotonic();
    // Taken out first and let go afterwards, so that nothing a client's end does can change the
    // array under the loop.
    std::vector<std::shared_ptr<NClient>> expired;
    for (auto it = iClients.begin(); it != iClients.end();) {
        const auto released = (*it)->iReleaseTime();
        // An emptied client (its pane took it back) has nothing left to keep.
        const bool empty = !(*it)->iFtp();
        // An owned client stays whatever its age. An unowned one that was never released has no
        // age and goes only when empty.
        if (!(*it)->iOwner() && ((released && now - *released > kIdleSeconds) || empty)) {
            expired.push_back(std::move(*it));
            // The move left a null pointer in this slot, so it is erased at once; erase already
            // answers the next element.
            it = iClients.erase(it);
        } else {
            ++it;
        }
    }
}
