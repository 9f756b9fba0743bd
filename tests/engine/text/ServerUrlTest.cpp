#include "engine/text/ServerUrl.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

struct UrlCase {
    const char* address;
    bool sftpIn;
    bool sftpOut;
    const char* host;
    const char* user;
    const char* password;
    const char* path;
    const char* port;
};

// Short, printable names for the test list.
void PrintTo(const UrlCase& c, std::ostream* out) {
    for (const char* p = c.address; *p; ++p)
        *out << (static_cast<unsigned char>(*p) < 0x20 ? '.' : *p);
}

class DecomposeServerUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(DecomposeServerUrlTest, SplitsTheParts) {
    const UrlCase& c = GetParam();
    XString host, user, password, path, port;
    bool sftp = c.sftpIn;
    ASSERT_TRUE(DecomposeServerUrl(c.address, &host, &sftp, &user, &password, &path, &port));
    EXPECT_EQ(sftp, c.sftpOut);
    EXPECT_STREQ(host.CStr(), c.host);
    EXPECT_STREQ(user.CStr(), c.user);
    EXPECT_STREQ(password.CStr(), c.password);
    EXPECT_STREQ(path.CStr(), c.path);
    EXPECT_STREQ(port.CStr(), c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, DecomposeServerUrlTest,
    ::testing::Values(
        UrlCase{"ftp.example.com", false, false, "ftp.example.com", "", "", "", ""},
        UrlCase{"ftp://joe:secret@h:2121/dir", false, false, "h", "joe", "secret", "dir", "2121"},
        UrlCase{"sftp://host", false, true, "host", "", "", "", ""},
        UrlCase{"FTP://host/a%20b", true, false, "host", "", "", "a b", ""},
        UrlCase{"host:21/pub/x", false, false, "host", "", "", "pub/x", "21"},
        UrlCase{"ftp://[::1]:2121/", false, false, "::1", "", "", "", "2121"},
        // the URL parser refuses the blanks: the fallback cuts by hand
        UrlCase{"us er:pa ss@my host:99/a%41 b", false, false, "my host", "us er", "pa ss", "aA b", "99"},
        UrlCase{"joe@odd host/dir", true, true, "odd host", "joe", "", "dir", ""}));

TEST(DecomposeServerUrl, NullTextAndHostlessUrls) {
    XString host("before");
    EXPECT_FALSE(DecomposeServerUrl(nullptr, &host, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(host.CStr(), "before");
    EXPECT_FALSE(DecomposeServerUrl("ftp:///path", &host, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(host.CStr(), "ftp:///path");
    // every out argument may be absent
    EXPECT_TRUE(DecomposeServerUrl("h:1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

} // namespace

namespace {

// The password leaves every form of address; the rest stays as typed.
TEST(AddressWithoutPassword, TakesOutThePasswordAndNothingElse) {
    struct Case {
        const char* address;
        const char* kept;
        const char* password;
    };
    const Case cases[] = {
        {"ftp://bob:secret@host/dir", "ftp://bob@host/dir", "secret"},
        {"sftp://bob:secret@host:2222", "sftp://bob@host:2222", "secret"},
        {"https://bob:s%40c%20t@dav.example:8443/remote.php/dav",
         "https://bob@dav.example:8443/remote.php/dav", "s@c t"},
        {"bob:secret@127.0.0.1:2121", "bob@127.0.0.1:2121", "secret"},
        // an '@' of the password itself, written as it is
        {"http://bob:p@ss@host/x", "http://bob@host/x", "p@ss"},
        {"ftp://bob:@host", "ftp://bob@host", ""},
        // nothing to take out
        {"ftp://bob@host/a:b@c", "ftp://bob@host/a:b@c", ""},
        {"host:21/pub", "host:21/pub", ""},
        {"[::1]:2121", "[::1]:2121", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        XString password("before");
        EXPECT_STREQ(AddressWithoutPassword(XString(c.address), &password).CStr(), c.kept);
        EXPECT_STREQ(password.CStr(), c.password);
        EXPECT_STREQ(AddressWithoutPassword(XString(c.address)).CStr(), c.kept);
    }
}

} // namespace
