// The connection pool: which pooled client serves which site, handing out and giving back,
// lent clients, expiry on the engine clock, and how a dropped client is let go of.
#include "engine/pool/NClientManager.h"

#include "tests/engine/pool/PoolTestKit.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>
#include <memory>

using pooltest::ScriptClient;

namespace {

// Two sites differ only in what a test passes here. Protocol 2 with the default osType 1 asks for
// explicit TLS, protocol 2 with 10 for implicit TLS.
CServerInfo Site(const char* address, const char* user = "joe", int protocol = 0, int osType = 1) {
    CServerInfo site;
    site.iAddr = XString(address);
    site.iUser = XString(user);
    site.iPass = XString("secret");
    site.iProtocol = static_cast<int16_t>(protocol);
    site.iOSType = static_cast<int16_t>(osType);
    return site;
}

// Clients of every protocol a table needs, without a network.
class PoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only these three protocols get scripted clients. Protocols 0 and 2 are left to what
        // NClient makes by itself, and 11 gets no maker here, which a test below relies on.
        for (int protocol : {1, 12, 13}) {
            NClient::SetProtocolMaker(protocol, [protocol](const CServerInfo&) {
                auto client = CThread::Create<ScriptClient>();
                client->iType = protocol == 1 ? kClientSftp : protocol == 12 ? kClientYouTube : kClientGDrive;
                return CThreadPtr<CFtpClient>(std::move(client));
            });
        }
    }
    // Makers and the grab hook are set through static functions, so they would outlive the test
    // that set them. Protocol 0 is cleared too, because the test of the dropped client installs a
    // maker for it. The hooks capture locals by reference; one left in place would touch variables
    // that are gone.
    void TearDown() override {
        for (int protocol : {0, 1, 12, 13})
            NClient::SetProtocolMaker(protocol, {});
        NClientManager::SetTryToGrabClientHook({});
    }

    testutil::FakeClock iClock;
    int iOwnerA = 0, iOwnerB = 0;
};

// One question to UsesServer: a client is built from made and then asked about asked. The order
// matters: in the drive rows an empty password on the made side accepts a site that has one.
struct MatchCase {
    const char* name;
    CServerInfo made;
    CServerInfo asked;
    bool match;
};

TEST_F(PoolTest, ServesASiteOnlyWhenProtocolTlsModeHostPortAndUserAllMatch) {
    auto withPassword = [](CServerInfo site, const char* password) {
        site.iPass = XString(password);
        return site;
    };
    const MatchCase cases[] = {
        {"same site", Site("files.example"), Site("files.example"), true},
        {"host written otherwise", Site("files.example"), Site("Files.Example"), true},
        {"default port written out", Site("files.example"), Site("files.example:21"), true},
        {"scheme and default port", Site("files.example"), Site("ftp://files.example:21/pub"), true},
        {"user in the address", Site("files.example"), Site("ftp://joe@files.example", ""), true},
        {"password does not count for FTP", Site("files.example"),
         withPassword(Site("files.example"), "other"), true},
        {"other host", Site("files.example"), Site("other.example"), false},
        {"other port", Site("files.example"), Site("files.example:2121"), false},
        {"scheme and other port", Site("files.example"), Site("ftp://files.example:2121"), false},
        {"other user", Site("files.example"), Site("files.example", "ann"), false},
        {"no user asked, one made", Site("files.example"), Site("files.example", ""), false},
        {"user asked, none made", Site("files.example", ""), Site("files.example"), false},
        {"plain client, FTPS site", Site("files.example"), Site("files.example", "joe", 2), false},
        {"FTPS client, plain site", Site("files.example", "joe", 2), Site("files.example"), false},
        {"explicit client, implicit site", Site("files.example", "joe", 2),
         Site("files.example", "joe", 2, 10), false},
        {"implicit on its own port", Site("files.example", "joe", 2, 10),
         Site("files.example:990", "joe", 2, 10), true},
        {"FTP client, SFTP site", Site("files.example"), Site("files.example", "joe", 1), false},
        {"SFTP on its port", Site("files.example", "joe", 1), Site("files.example:22", "joe", 1), true},
        {"drive: same sign-in", Site("drive", "", 13), Site("drive", "x", 13), true},
        {"drive: other sign-in", Site("drive", "", 13), withPassword(Site("drive", "", 13), "token2"), false},
        {"drive: client without sign-in", withPassword(Site("drive", "", 13), ""),
         withPassword(Site("drive", "", 13), "token2"), true},
        {"video is not drive", Site("drive", "", 13), Site("drive", "", 12), false},
    };
    for (const MatchCase& c : cases) {
        std::shared_ptr<NClient> client = NClient::ClientWithServerInfo(c.made);
        ASSERT_TRUE(client) << c.name;
        EXPECT_EQ(client->UsesServer(c.asked), c.match) << c.name;
    }
}

TEST_F(PoolTest, AnIdleConnectionInAnotherTlsModeServesNoFtpsSite) {
    const CServerInfo ftps = Site("files.example", "joe", 2);
    std::shared_ptr<NClient> client = NClient::ClientWithServerInfo(ftps);
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->iFtp()->iTlsWanted);
    EXPECT_FALSE(client->iFtp()->iImplicitTlsWanted);

    // A session that is up in the clear (a failed connect left the mode off, a lent client).
    client->iFtp()->iConnected.Set(true);
    // iTlsOn is the mode of the session that is up, iTlsWanted the mode for the next connect.
    // While connected the first decides: the client still wants TLS here, yet it must not serve
    // the FTPS site over a clear session.
    client->iFtp()->iTlsOn = false;
    EXPECT_FALSE(client->UsesServer(ftps));
    client->iFtp()->iTlsOn = true;
    EXPECT_TRUE(client->UsesServer(ftps));

    // Not connected: the next command connects in the site's mode again.
    client->iFtp()->iConnected.Set(false);
    client->iFtp()->iTlsOn = false;
    // With both flags off, PrepareForCommand has to find the wanted mode in the client's own site;
    // the flags of the ended session no longer tell it.
    client->iFtp()->iTlsWanted = false;
    client->PrepareForCommand();
    EXPECT_TRUE(client->iFtp()->iTlsWanted);

    std::shared_ptr<NClient> implicit = NClient::ClientWithServerInfo(Site("files.example", "joe", 2, 10));
    EXPECT_TRUE(implicit->iFtp()->iTlsWanted);
    EXPECT_TRUE(implicit->iFtp()->iImplicitTlsWanted);
    EXPECT_FALSE(NClient::ClientWithServerInfo(Site("files.example"))->iFtp()->iTlsWanted);
}

TEST_F(PoolTest, ASiteWithoutAClientKindGetsNone) {
    NClientManager pool;
    EXPECT_FALSE(NClient::ClientWithServerInfo(Site("bucket", "", 11)));
    EXPECT_FALSE(pool.RetainClientCanCreate(Site("bucket", "", 11), &iOwnerA, true));
    EXPECT_EQ(pool.Count(), 0);
}

TEST_F(PoolTest, AReleasedClientIsHandedOutAgainAndTwoOwnersAtOnceGetTwo) {
    NClientManager pool;
    const CServerInfo site = Site("files.example");
    auto first = pool.RetainClientGrabClient(site, &iOwnerA, false);
    auto second = pool.RetainClientGrabClient(site, &iOwnerB, false);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(pool.NumberOfActiveClients(), 2);

    pool.ReleaseClient(first.get(), &iOwnerA);
    EXPECT_EQ(pool.NumberOfActiveClients(), 1);
    // Creation is forbidden here, so only an idle client can be returned. The second one is still
    // held, which leaves first; iOwnerB now holds both.
    EXPECT_EQ(pool.RetainClientCanCreate(site, &iOwnerB, false), first);
    // Another site finds nothing idle and may not make one here.
    EXPECT_FALSE(pool.RetainClientCanCreate(Site("other.example"), &iOwnerA, false));
    EXPECT_EQ(pool.Count(), 2);
}

TEST_F(PoolTest, OnlyTheOwnerGivesAClientBack) {
    NClientManager pool;
    auto client = pool.RetainClientCanCreate(Site("files.example"), &iOwnerA, true);
    // A release by a stranger changes nothing: owner and release time stay as they were, so the
    // client neither becomes free for others nor starts to expire.
    pool.ReleaseClient(client.get(), &iOwnerB);
    EXPECT_EQ(client->iOwner(), &iOwnerA);
    EXPECT_FALSE(client->iReleaseTime());
    pool.ReleaseClient(nullptr, &iOwnerA);
    pool.ReleaseClient(client.get(), &iOwnerA);
    EXPECT_EQ(client->iOwner(), nullptr);
    EXPECT_EQ(client->iReleaseTime(), iClock.Now());
}

TEST_F(PoolTest, AClientBeingAbortedOrStillAtWorkIsNotHandedOut) {
    NClientManager pool;
    const CServerInfo site = Site("files.example");
    auto client = pool.RetainClientCanCreate(site, &iOwnerA, true);
    pool.ReleaseClient(client.get(), &iOwnerA);
    // The client has no owner at this point, so the abort flag alone keeps it back. Since creation
    // is allowed, the request makes a second client instead of failing.
    client->setIAborting(true);
    auto other = pool.RetainClientCanCreate(site, &iOwnerB, true);
    EXPECT_NE(other, client);
    client->setIAborting(false);
    EXPECT_EQ(pool.RetainClientCanCreate(site, &iOwnerA, false), client);
}

// Time runs from the release of kept and outdated at 0: checks follow at 59, 61, 359 and 361 s.
// The edited site's client goes at 61, the current one at 361, and the client with an owner
// outlasts both limits.
TEST_F(PoolTest, IdleClientsGoAfterSixMinutesAndEditedSitesAfterOne) {
    NClientManager pool;
    const CServerInfo site = Site("files.example");
    const CServerInfo edited = Site("edited.example");
    auto kept = pool.RetainClientCanCreate(site, &iOwnerA, true);
    auto outdated = pool.RetainClientCanCreate(edited, &iOwnerA, true);
    auto neverReleased = pool.RetainClientCanCreate(Site("busy.example"), &iOwnerB, true);
    pool.ReleaseClient(kept.get(), &iOwnerA);
    pool.ReleaseClient(outdated.get(), &iOwnerA);
    // Marks the client of this one site out of date. From here it no longer counts for a lookup or
    // a reuse, though its entry stays in the pool until it expires.
    pool.UpdateServers(edited, QVariant(), QStringLiteral("addr"));
    EXPECT_FALSE(outdated->iUpToDate());
    EXPECT_FALSE(pool.IsThereAnyConnectedClient(edited));
    EXPECT_FALSE(pool.RetainClientCanCreate(edited, &iOwnerB, false));

    iClock.Advance(59);
    pool.CheckForUnusedClients();
    EXPECT_EQ(pool.Count(), 3);
    iClock.Advance(2);
    pool.CheckForUnusedClients();
    EXPECT_EQ(pool.Count(), 2);

    iClock.Advance(298); // 359 s after the release
    pool.CheckForUnusedClients();
    EXPECT_EQ(pool.Count(), 2);
    iClock.Advance(2);
    pool.CheckForUnusedClients();
    ASSERT_EQ(pool.Count(), 1);
    EXPECT_EQ(pool.Clients().front(), neverReleased);

    // A client given back while its site is out of date goes at the next check a minute on.
    neverReleased->UpdateValue(QVariant(), QString());
    pool.ReleaseClient(neverReleased.get(), &iOwnerB);
    // The minute counts from this release, not from the start of the test: before it the client
    // had no release time to expire by.
    iClock.Advance(61);
    pool.CheckForUnusedClients();
    EXPECT_EQ(pool.Count(), 0);
}

TEST_F(PoolTest, LentClientsComeFromTheApplicationAndAreFoundForTheirPane) {
    NClientManager pool;
    const CServerInfo site = Site("files.example");
    int asked = 0;
    CFtpClient* lentClient = nullptr;
    // Plays the application that lends its pane's client. A throwaway client for site does the
    // matching, so only requests for that site get a client; others get null, and asked counts
    // both.
    NClientManager::SetTryToGrabClientHook([&](const CServerInfo& wanted) -> CThreadPtr<CFtpClient> {
        ++asked;
        if (!NClient::ClientWithServerInfo(site)->UsesServer(wanted)) return nullptr;
        auto lent = CThread::Create<CFtpClient>();
        lentClient = lent.get();
        return lent;
    });

    // Starts at -1 to prove that the call writes the state even when it finds nothing. The states
    // seen in this test are 0 for no lent client, 1 for one with an owner and 2 for one that is
    // idle.
    int state = -1;
    EXPECT_FALSE(pool.RetainClientGrabBackState(site, nullptr, &state));
    EXPECT_EQ(state, 0);

    // Without grab the application is not asked.
    auto made = pool.RetainClientGrabClient(site, &iOwnerA, false);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(made->iFtpFromOutside());

    auto lent = pool.RetainClientGrabClient(site, &iOwnerB, true);
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(lent);
    EXPECT_TRUE(lent->iFtpFromOutside());
    EXPECT_EQ(lent->iFtp(), lentClient);
    EXPECT_EQ(pool.RetainClientGrabBackState(site, nullptr, &state), lent);
    EXPECT_EQ(state, 1);
    pool.ReleaseClient(lent.get(), &iOwnerB);
    EXPECT_EQ(pool.RetainClientGrabBackState(site, nullptr, &state), lent);
    EXPECT_EQ(state, 2);

    // An idle client goes first; a site no pane has makes a new client.
    pool.ReleaseClient(made.get(), &iOwnerA);
    // Both made and lent are idle now; the pool's own client is returned, and asked stays at 1.
    EXPECT_EQ(pool.RetainClientGrabClient(site, &iOwnerA, true), made);
    EXPECT_EQ(asked, 1);
    auto fresh = pool.RetainClientGrabClient(Site("other.example"), &iOwnerA, true);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(fresh->iFtpFromOutside());

    // The pane takes its client back: the emptied entry leaves at the next check.
    CThreadPtr<CFtpClient> back = lent->TakeFtp();
    EXPECT_EQ(back.get(), lentClient);
    // Without its inner client the entry no longer matches even its own site, so it cannot be
    // handed out before the next check removes it.
    EXPECT_FALSE(lent->UsesServer(site));
    // made and fresh both have an owner and cannot expire, so only the emptied entry can go.
    const int before = pool.Count();
    pool.CheckForUnusedClients();
    EXPECT_EQ(pool.Count(), before - 1);
}

TEST_F(PoolTest, ALentSessionServesOnlyItsOwnServerInItsOwnMode) {
    NClientManager pool;
    const CServerInfo ftps = Site("files.example:2121", "joe", 2);
    struct Lent {
        const char* name;
        const char* host;
        const char* port;
        const char* user;
        bool tls;
        bool taken;
    };
    const Lent cases[] = {
        {"the site's session", "files.example", "2121", "joe", true, true},
        {"in the clear", "files.example", "2121", "joe", false, false},
        {"another host", "other.example", "2121", "joe", true, false},
        {"the default port", "files.example", "", "joe", true, false},
        {"another user", "files.example", "2121", "ann", true, false},
    };
    for (const Lent& c : cases) {
        // This hook ignores which site is wanted and offers its session to every request, so the
        // refusal has to come from the pool's own comparison. After a refusal the pool makes a
        // client itself, which is why client is never null.
        NClientManager::SetTryToGrabClientHook([&](const CServerInfo&) -> CThreadPtr<CFtpClient> {
            auto lent = CThread::Create<CFtpClient>();
            // A connected session is judged by its own host, port, user and iTlsOn. The empty port
            // text of one row stands for the default port and so differs from 2121.
            lent->iConnected.Set(true);
            lent->iHost = XString(c.host);
            lent->iPortText = XString(c.port);
            lent->iUser = XString(c.user);
            lent->iTlsOn = c.tls;
            return lent;
        });
        auto client = pool.RetainClientGrabClient(ftps, &iOwnerA, true);
        ASSERT_TRUE(client) << c.name;
        EXPECT_EQ(client->iFtpFromOutside(), c.taken) << c.name;
        std::shared_ptr<NClient> reference = client;
        // The client still has its owner and would stay in the pool; dropping it lets each row
        // start with an empty one. The call empties its argument.
        pool.DeallocClient(reference);
    }
}

TEST_F(PoolTest, ADroppedClientIsDeletedOnlyAfterItsWorkerHasEnded) {
    NClientManager pool;
    NClient::SetProtocolMaker(
        0, [](const CServerInfo&) { return CThreadPtr<CFtpClient>(CThread::Create<ScriptClient>()); });
    const CServerInfo site = Site("files.example");
    auto client = pool.RetainClientCanCreate(site, &iOwnerA, true);
    auto* script = static_cast<ScriptClient*>(client->iFtp());
    std::atomic<bool> release{false};
    std::atomic<bool> running{false};
    script->iBody = [&](ScriptClient&) {
        running = true;
        while (!release)
            SleepMicroseconds(1000);
        return true;
    };
    auto items = std::make_unique<CFileInfoList>();
    items->AddNew();
    ASSERT_TRUE(script->BeginAsyncCommand(YNMR_CMD_QGET, CommandParameter::Items(items.get())));
    // Without this wait the drop could come before the worker has entered the body, and the busy
    // case would go untested.
    ASSERT_TRUE(testutil::WaitFor([&] { return running.load(); }));
    // Watches the object without keeping it alive, so expired() tells when it has really been
    // deleted.
    const std::weak_ptr<CThread> object = script->weak_from_this();

    // Busy: not handed out, and dropping it does not wait for the worker.
    pool.ReleaseClient(client.get(), &iOwnerA);
    EXPECT_NE(pool.RetainClientCanCreate(site, &iOwnerB, true), client);
    std::shared_ptr<NClient> reference = client;
    pool.DeallocClient(reference);
    EXPECT_FALSE(reference);
    // The last handle this test has. The inner object must survive it, because its worker is still
    // inside the body.
    client.reset();
    EXPECT_FALSE(object.expired());
    release = true;
    EXPECT_TRUE(testutil::WaitFor([&] { return object.expired(); }));
}

} // namespace
