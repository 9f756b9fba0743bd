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
