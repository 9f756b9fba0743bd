// The offline cache through the client: servers that share a host keep their listings apart,
// and the owner reads the cache while a command of the worker uses it.
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/records/CServerInfo.h"
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/TestUtil.h"

#include <QByteArrayList>
#include <gtest/gtest.h>
#include <memory>

using clienttest::ClientOwner;
using testpeers::ScriptedFtpServer;

namespace {

QByteArray Lines(const QByteArrayList& lines) {
    return lines.join("\r\n") + "\r\n";
}

void Script(ScriptedFtpServer& server, const QByteArray& fileName) {
    server.On("USER joe").Reply("331 Password required.");
    server.On("PASS secret").Reply("230 Logged in.");
    server.On("SYST").Reply("215 UNIX Type: L8");
    server.On("PWD").Reply("257 \"/home/joe\" is current.");
    server.On("QUIT").Reply("221 Goodbye.");
    server.On("PASV").Passive();
    server.On("MKD new").Reply("257 \"/home/joe/new\" created.");
    server.On("LIST -la")
        .Reply("150 Here comes the directory listing.")
        .SendData(Lines({"total 1", "-rw-r--r-- 1 joe users 7 Mar  3  2021 " + fileName}))
        .Reply("226 Directory send OK.");
}

class Session {
public:
    explicit Session(ScriptedFtpServer& server, int protocol) : iServer(server) {
        CServerInfo site;
        site.iProtocol = static_cast<int16_t>(protocol);
        iOwner.Client().SetServerInfo(&site);
        EXPECT_TRUE(iOwner.Client().SetOfflineCache(std::make_unique<DBOfflineBrowser>()));
    }
    int LogIn() {
        const int connected = iOwner.Run(YNMR_CMD_CONNECT, clienttest::ConnectTo(iServer));
        if (connected != FtpNoErr) return connected;
        return iOwner.Run(YNMR_CMD_LOGIN, clienttest::Credentials());
    }
    // Command 4 with "O": the cached listing when there is one, else the server's.
    int ListOffline() { return iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString("O"))); }
    int Lists() const { return static_cast<int>(iServer.ReceivedLines().count("LIST -la")); }
    QByteArray FirstName() {
        FileInfoClass* entry = nullptr;
        int index = 0;
        return Client().iListing.GetNext(entry, index) ? QByteArray(entry->iName.CStr()) : QByteArray();
    }
    bool Cached() { return !Client().CachedListingFile(XString("/home/joe")).IsEmpty(); }
    CFtpClient& Client() { return iOwner.Client(); }
    ClientOwner iOwner;

private:
    ScriptedFtpServer& iServer;
};

struct SiteCase {
    const char* name;
    bool otherPort;     // the second site is another server on the same host
    int secondProtocol; // the second site's protocol number (the first is plain FTP)
};

class FtpClientCacheSitesTest : public ::testing::TestWithParam<SiteCase> {};

} // namespace

// Two sites on one host with one user and one folder: neither reads nor drops the other's
// listing. Both panes use the shared cache, as a window's panes do.
TEST_P(FtpClientCacheSitesTest, SitesOnOneHostKeepTheirListingsApart) {
    const SiteCase& c = GetParam();
    ScriptedFtpServer first;
    ScriptedFtpServer second;
    Script(first, "first.txt");
    Script(second, "second.txt");
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    Session a(first, 0);
    Session b(c.otherPort ? second : first, c.secondProtocol);
    ASSERT_EQ(a.LogIn(), FtpNoErr);
    ASSERT_EQ(b.LogIn(), FtpNoErr);

    ASSERT_EQ(a.ListOffline(), FtpNoErr);
    EXPECT_TRUE(a.Cached());
    EXPECT_FALSE(b.Cached()) << "the other site's listing counts as this one's";

    const int before = b.Lists();
    ASSERT_EQ(b.ListOffline(), FtpNoErr);
    EXPECT_EQ(b.Lists(), before + 1) << "the listing came from the other site's cache";
    EXPECT_EQ(b.FirstName(), c.otherPort ? "second.txt" : "first.txt");

    // A change on the second site drops its own listing only.
    ASSERT_EQ(b.iOwner.Run(YNMR_CMD_MKD, CommandParameter::Path(XString("new"))), FtpNoErr);
    EXPECT_FALSE(b.Cached());
    EXPECT_TRUE(a.Cached()) << "a change on the other site dropped this one's listing";
}

INSTANTIATE_TEST_SUITE_P(Sites, FtpClientCacheSitesTest,
                         ::testing::Values(SiteCase{"AnotherPort", true, 0},
                                           SiteCase{"AnotherProtocol", false, 2},
                                           SiteCase{"AnotherPortAndProtocol", true, 2}),
                         [](const auto& param) { return std::string(param.param.name); });

// The owner looks up cached listings while the worker lists and records them, each through a
// connection of its own; one connection used from both threads crashed in SQLite.
TEST(FtpClientCacheThreadsTest, TheOwnerReadsTheCacheWhileTheWorkerFillsIt) {
    ScriptedFtpServer server;
    Script(server, "a.txt");
    ASSERT_TRUE(server.Start());
    ClientOwner owner;
    CFtpClient& client = owner.Client();
    ASSERT_TRUE(client.SetOfflineCache(std::make_unique<DBOfflineBrowser>(true)));
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, clienttest::ConnectTo(server)), FtpNoErr);
    ASSERT_EQ(owner.Run(YNMR_CMD_LOGIN, clienttest::Credentials()), FtpNoErr);

    long lookups = 0;
    long lookupsWhileBusy = 0;
    for (int round = 0; round < 20; ++round) {
        const int finished = owner.Finished();
        ASSERT_TRUE(owner.Start(YNMR_CMD_LIST, CommandParameter::Path(XString(""))));
        // The cache is the worker's now: it cannot be swapped under it.
        EXPECT_FALSE(client.SetOfflineCache(std::make_unique<DBOfflineBrowser>(true)));
        while (owner.Finished() <= finished) {
            const bool busy = !client.IsIdle();
            client.CachedListingFile(XString("/home/joe"));
            ++lookups;
            if (busy) ++lookupsWhileBusy;
            testutil::ProcessEventsFor(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(client.iLastError, FtpNoErr);
    }
    EXPECT_GT(lookupsWhileBusy, 0) << "no lookup overlapped a command (of " << lookups << ")";
    EXPECT_FALSE(client.CachedListingFile(XString("/home/joe")).IsEmpty());
}
