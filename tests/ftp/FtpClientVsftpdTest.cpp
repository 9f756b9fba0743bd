// The command engine against vsftpd on loopback, plain and with explicit and implicit TLS:
// connect, log in, the system type and the home folder, changes of folder, a keep-alive and a
// refused command, each ending with message 4 and an outcome the owner reads from the client;
// and a connection the server ends for idleness, restored into the same folder.
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/VsftpdServer.h"

#include <gtest/gtest.h>
#include <thread>

using clienttest::ClientOwner;
using clienttest::HookedClient;
using testpeers::VsftpdServer;

namespace {

using namespace std::chrono_literals;

enum class Security { Plain, Explicit, Implicit };

struct SecurityCase {
    const char* name;
    Security security;
};

void PrintTo(const SecurityCase& c, std::ostream* out) {
    *out << c.name;
}

QString ErrorMessage(CFtpClient& client) {
    CString message;
    client.GetErrorMessage(message);
    return message.Value();
}

CommandParameter ConnectTo(const VsftpdServer& server, Security security) {
    // The name the certificate carries.
    const QByteArray address = "localhost:" + QByteArray::number(server.Port());
    const char* mode = security == Security::Explicit ? "SSL" : security == Security::Implicit ? "SSL2" : "";
    return CommandParameter::Strings({XString(address.constData()), XString(mode)});
}

CommandParameter Credentials(const VsftpdServer& server) {
    return CommandParameter::Strings({XString(server.User().toUtf8().constData()),
                                      XString(server.Password().toUtf8().constData()), XString("")});
}

class FtpClientVsftpdTest : public ::testing::TestWithParam<SecurityCase> {};

TEST_P(FtpClientVsftpdTest, ConnectsLogsInAndWorksInFolders) {
    const SecurityCase& c = GetParam();
    VsftpdServer server(c.security == Security::Implicit ? VsftpdServer::Tls::Implicit
                                                         : VsftpdServer::Tls::Explicit);
    ASSERT_TRUE(server.MakeFolder(QStringLiteral("docs/inner")));
    MORLU_START_PEER_OR_SKIP(server);

    ClientOwner owner;
    CFtpClient& client = owner.Client();
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, ConnectTo(server, c.security)), FtpNoErr)
        << ErrorMessage(client).toStdString();
    EXPECT_EQ(owner.Finished(), 1);
    EXPECT_TRUE(client.iConnected.Get());
    EXPECT_EQ(client.iTlsOn, c.security != Security::Plain);
    EXPECT_EQ(client.iImplicitTls, c.security == Security::Implicit);

    ASSERT_EQ(owner.Run(YNMR_CMD_LOGIN, Credentials(server)), FtpNoErr) << ErrorMessage(client).toStdString();
    EXPECT_EQ(owner.Finished(), 2);
    EXPECT_TRUE(client.iLoggedIn.Get());
    EXPECT_STREQ(client.iSystemType.CStr(), "UNIX Type: L8");
    EXPECT_TRUE(client.iUnixServer);
    // The served folder is the account's root.
    EXPECT_STREQ(client.iHomePath.CStr(), "/");
    EXPECT_FALSE(client.iClearData);

    EXPECT_EQ(owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("docs"))), FtpNoErr);
    EXPECT_STREQ(client.iCurrentPath.CStr(), "/docs");
    EXPECT_EQ(owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("/docs/inner/"))), FtpNoErr);
    client.ForgetCurrentFolder();
    client.iPwdText = XString("");
    EXPECT_EQ(owner.Run(YNMR_CMD_PWD), FtpNoErr);
    EXPECT_STREQ(client.iResult.CStr(), "/docs/inner");
    EXPECT_EQ(owner.Run(YNMR_CMD_NOOP), FtpNoErr);
    EXPECT_EQ(owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("missing"))), FtpReplyErr);
    EXPECT_EQ(ErrorMessage(client), QStringLiteral("Failed to change directory."));
    EXPECT_FALSE(client.iCurrentPathKnown);
    EXPECT_EQ(owner.Finished(), 7);
    EXPECT_FALSE(owner.TranscriptText().contains(server.Password().toUtf8()));

    // The owner lets go: the client says goodbye.
    owner.Release();
}

TEST_P(FtpClientVsftpdTest, ARefusedPasswordIsFtpLogin5Err) {
    const SecurityCase& c = GetParam();
    VsftpdServer server(c.security == Security::Implicit ? VsftpdServer::Tls::Implicit
                                                         : VsftpdServer::Tls::Explicit);
    MORLU_START_PEER_OR_SKIP(server);
    ClientOwner owner;
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, ConnectTo(server, c.security)), FtpNoErr);
    const QByteArray user = server.User().toUtf8();
    EXPECT_EQ(
        owner.Run(YNMR_CMD_LOGIN, CommandParameter::Strings(
                                      {XString(user.constData()), XString("not the password"), XString("")})),
        FtpLogin5Err);
    EXPECT_FALSE(owner.Client().iLoggedIn.Get());
    CString message;
    owner.Client().GetErrorMessage(message);
    EXPECT_TRUE(message.Value().contains(QStringLiteral("localhost"))) << message.Value().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Vsftpd, FtpClientVsftpdTest,
                         ::testing::Values(SecurityCase{"Plain", Security::Plain},
                                           SecurityCase{"ExplicitTls", Security::Explicit},
                                           SecurityCase{"ImplicitTls", Security::Implicit}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(FtpClientVsftpdRestore, AConnectionEndedForIdlenessIsRestoredIntoTheSameFolder) {
    VsftpdServer server;
    server.SetOption(QStringLiteral("idle_session_timeout"), QStringLiteral("1"));
    ASSERT_TRUE(server.PutFile(QStringLiteral("docs/a.txt"), QByteArray(1234, 'a')));
    MORLU_START_PEER_OR_SKIP(server);

    ClientOwner owner{CThread::Create<HookedClient>()};
    auto& client = owner.As<HookedClient>();
    // On a loaded machine the server's one-second idle timer can end the session between two of
    // these steps already; that is not what is tested here, so such a session is started again.
    bool ready = false;
    for (int attempt = 0; attempt < 5 && !ready; ++attempt) {
        ready = owner.Run(YNMR_CMD_CONNECT, ConnectTo(server, Security::Plain)) == FtpNoErr &&
                owner.Run(YNMR_CMD_LOGIN, Credentials(server)) == FtpNoErr &&
                owner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("docs"))) == FtpNoErr;
    }
    ASSERT_TRUE(ready) << ErrorMessage(client).toStdString();

    std::atomic<bool> restored{false};
    client.iGetFileSize = [&](HookedClient& self) {
        auto askSize = [&] { return self.SendCommand("SIZE", self.iCmdPath) > 0 && self.ReadCommandReply(); };
        if (askSize()) return true;
        const XString folder = self.iCurrentPath;
        if (!self.RestoreConnection(&folder)) return false;
        restored = true;
        if (!askSize()) return false;
        self.iResult = XString(self.iReply.GetText());
        return true;
    };
    // The server's own idle timer ends the session meanwhile.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(owner.Run(YNMR_CMD_SIZE, CommandParameter::Path(XString("a.txt"))), FtpNoErr)
        << ErrorMessage(client).toStdString();
    EXPECT_TRUE(restored.load());
    EXPECT_STREQ(client.iResult.CStr(), "1234");
    EXPECT_STREQ(client.iCurrentPath.CStr(), "/docs");
    EXPECT_TRUE(client.iLoggedIn.Get());
}

} // namespace
