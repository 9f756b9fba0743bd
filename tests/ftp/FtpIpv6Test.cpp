// FTP over IPv6 against pure-ftpd on ::1: a folder listed through EPSV (passive) and EPRT
// (active), which take the place of PASV and PORT on an IPv6 control connection; the data
// connection meets only the control connection's peer.
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/PureFtpdServer.h"

#include <QByteArrayList>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using clienttest::ClientOwner;

namespace {

// Creating an AF_INET6 socket is not proof enough, since the family can be supported while ::1 is
// assigned to no interface; binding to the address tests that too. The port stays zero, so the
// system picks a free one and a busy port cannot fail the probe.
bool HasIpv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

struct ModeCase {
    const char* name;
    bool passive;
    const char* command; // the line that opens each data connection
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const ModeCase& c, std::ostream* out) {
    *out << c.name;
}

class FtpIpv6PeerTest : public ::testing::TestWithParam<ModeCase> {
protected:
    // Streamed after the assertions, so it runs only once one has failed and reads the client's
    // error at that point.
    std::string Message() {
        CString message;
        iOwner.Client().GetErrorMessage(message);
        return message.Value().toStdString();
    }

    ClientOwner iOwner;
};

TEST_P(FtpIpv6PeerTest, ListsAFolderOverIpv6Loopback) {
    const ModeCase& c = GetParam();
    // The skip returns from the test body, so no server is started without the loopback.
    if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    testpeers::PureFtpdServer server;
    server.UseIpv6(true);
    MORLU_START_PEER_OR_SKIP(server);
    ASSERT_TRUE(server.PutFile(QStringLiteral("v6/one.txt"), "1"));
    ASSERT_TRUE(server.PutFile(QStringLiteral("v6/two.txt"), "22"));

    // The brackets keep the address's own colons apart from the port's: port 2121 gives
    // "[::1]:2121".
    const QByteArray address = "[::1]:" + QByteArray::number(server.Port());
    ASSERT_EQ(
        iOwner.Run(YNMR_CMD_CONNECT, CommandParameter::Strings({XString(address.constData()), XString("")})),
        FtpNoErr)
        << Message();
    // Named locals keep the bytes alive while constData() pointers into them are used below.
    const QByteArray user = server.User().toUtf8();
    const QByteArray password = server.Password().toUtf8();
    ASSERT_EQ(
        iOwner.Run(YNMR_CMD_LOGIN, CommandParameter::Strings({XString(user.constData()),
                                                              XString(password.constData()), XString("")})),
        FtpNoErr)
        << Message();
    // Must be set before LIST, the command here that opens a data connection.
    iOwner.Client().iPassive = c.passive;
    ASSERT_EQ(iOwner.Run(YNMR_CMD_CWD, CommandParameter::Path(XString("v6"))), FtpNoErr) << Message();
    ASSERT_EQ(iOwner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr) << Message();

    std::set<QByteArray> names;
    FileInfoClass* entry = nullptr;
    // The loop has no step of its own: GetNext moves index on and ends the loop by returning
    // false.
    for (int index = 0; iOwner.Client().iListing.GetNext(entry, index);)
        names.insert(QByteArray(entry->iName.CStr()));
    EXPECT_TRUE(names.count("one.txt")) << iOwner.TranscriptText().toStdString();
    EXPECT_TRUE(names.count("two.txt"));
    // Shows that the chosen mode was really used, as the listing alone would look the same either
    // way.
    EXPECT_TRUE(iOwner.TranscriptHas(kStyleCommand, c.command)) << iOwner.TranscriptText().toStdString();
    // PASV and PORT can only name IPv4 addresses: neither is ever sent.
    EXPECT_FALSE(iOwner.TranscriptHas(kStyleCommand, "PASV"));
    EXPECT_FALSE(iOwner.TranscriptHas(kStyleCommand, "PORT"));
    EXPECT_FALSE(iOwner.TranscriptHas(kStyleWarning, "Refused a data connection"));
}

// The last argument names each instance after its case, as in
// Modes/FtpIpv6PeerTest.ListsAFolderOverIpv6Loopback/Passive. The EPRT text stops before the port,
// which differs from run to run; its 2 is the protocol number for IPv6.
INSTANTIATE_TEST_SUITE_P(Modes, FtpIpv6PeerTest,
                         ::testing::Values(ModeCase{"Passive", true, "EPSV\r"},
                                           ModeCase{"Active", false, "EPRT |2|::1|"}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
