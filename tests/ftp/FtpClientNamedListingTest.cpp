// Command 5, a pane's listing of one of its sub-folders against vsftpd: the folder named by the
// command path is listed without leaving the current folder; a marked request is listed fresh
// (not from the cache) without its marker, and the command path holds the whole request again
// afterwards so that the pane finds its row.
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/support/VsftpdServer.h"

#include <gtest/gtest.h>

using clienttest::ClientOwner;
using testpeers::VsftpdServer;

namespace {

QStringList Names(CFileInfoList& list) {
    QStringList names;
    FileInfoClass* entry = nullptr;
    for (int i = 0; list.GetNext(entry, i);)
        names << QString::fromUtf8(entry->iName.CStr());
    names.removeAll(QStringLiteral("."));
    names.removeAll(QStringLiteral(".."));
    names.sort();
    return names;
}

TEST(FtpClientNamedListingTest, ListsASubfolderByNameWithOrWithoutAMarker) {
    VsftpdServer server;
    ASSERT_TRUE(server.PutFile("docs/a.txt", "a"));
    ASSERT_TRUE(server.PutFile("docs/inner/b.txt", "b"));
    ASSERT_TRUE(server.PutFile("top.txt", "t"));
    MORLU_START_PEER_OR_SKIP(server);
    ClientOwner owner;
    CFtpClient& client = owner.Client();
    const XString address(("127.0.0.1:" + QByteArray::number(server.Port())).constData());
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, CommandParameter::Strings({address, XString("")})), FtpNoErr);
    ASSERT_EQ(owner.Run(YNMR_CMD_LOGIN, CommandParameter::Strings(
                                            {XString(server.User().toUtf8().constData()),
                                             XString(server.Password().toUtf8().constData()), XString("")})),
              FtpNoErr);
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr);

    struct Case {
        const char* request;
        QStringList names;
    };
    const Case cases[] = {
        {"docs", {"a.txt", "inner"}},
        {"*#sta1#poz#*docs/inner", {"b.txt"}},
        {"*#sta2#poz#*docs", {"a.txt", "inner"}},
        {"*#sta2#poz#*", {"docs", "top.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_EQ(owner.Run(YNMR_CMD_LISTDIR, CommandParameter::Path(XString(c.request))), FtpNoErr);
        EXPECT_EQ(Names(client.iListing), c.names);
        EXPECT_STREQ(client.iCmdPath.CStr(), c.request);
    }
    // The connection stays in the folder it was in.
    EXPECT_STREQ(client.iCurrentPath.CStr(), "/");
    // A folder that is not there ends the command with an error.
    EXPECT_NE(owner.Run(YNMR_CMD_LISTDIR, CommandParameter::Path(XString("missing"))), FtpNoErr);
}

} // namespace
