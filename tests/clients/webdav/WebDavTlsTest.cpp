// The WebDAV client's certificate checks against lighttpd over HTTPS: a certificate that does not
// chain to the trust store is shown to the user and taken only when the user trusts it (then it
// is known by its fingerprint); a certificate for another name the same, and once pinned it passes
// whatever its name says.
#include "engine/ftp/CertificateTrust.h"
#include "tests/clients/webdav/WebDavTestSupport.h"
#include "tests/support/LighttpdServer.h"
#include "tests/support/TestCertificates.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <openssl/pem.h>

using clienttest::ClientOwner;
using davtest::Address;
using davtest::Credentials;
using davtest::ErrorText;
using davtest::TestDav;
using testpeers::LighttpdServer;
using testpeers::TestCertificates;

namespace {

QString FingerprintOf(const QString& pemFile) {
    FILE* file = std::fopen(QFile::encodeName(pemFile).constData(), "r");
    if (!file) return {};
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    const QString fingerprint = CertificateTrust::Fingerprint(certificate);
    X509_free(certificate);
    return fingerprint;
}

// The process trusts only this certificate file.
void TrustOnly(TestCertificates::Name name) {
    setenv("SSL_CERT_FILE", QFile::encodeName(TestCertificates::Get().CertFile(name)).constData(), 1);
}

TEST(WebDavTlsTest, UntrustedCertificateIsShownAndTakenOnlyWhenTrusted) {
    ASSERT_TRUE(TestCertificates::Get().IsValid()) << TestCertificates::Get().Error().toStdString();
    LighttpdServer server(LighttpdServer::Auth::Digest, true);
    MORLU_START_PEER_OR_SKIP(server);
    // The server's certificate chains to nothing the client trusts.
    TrustOnly(TestCertificates::Name::Wrong);
    const QString fingerprint = FingerprintOf(TestCertificates::Get().CertFile());
    ASSERT_FALSE(fingerprint.isEmpty());

    {
        ClientOwner owner(davtest::MakeClient());
        auto& client = owner.As<TestDav>();
        EXPECT_NE(owner.Run(YNMR_CMD_CONNECT, Address(server.Url())), FtpNoErr);
        ASSERT_EQ(owner.Questions().size(), 1u);
        EXPECT_EQ(owner.Questions()[0].code, FtpUntrustedCert);
        EXPECT_TRUE(ErrorText(client).contains(QStringLiteral("not trusted")))
            << ErrorText(client).toStdString();
        EXPECT_TRUE(client.TrustedFingerprint().isEmpty());
    }
    QString trusted;
    {
        ClientOwner owner(davtest::MakeClient());
        auto& client = owner.As<TestDav>();
        owner.SetAnswer(clienttest::AnswerAll(kAnswerYes));
        ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, Address(server.Url())), FtpNoErr)
            << ErrorText(client).toStdString();
        ASSERT_EQ(
            owner.Run(YNMR_CMD_LOGIN, Credentials(LighttpdServer::WebUser(), LighttpdServer::WebPassword())),
            FtpNoErr)
            << ErrorText(client).toStdString();
        EXPECT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr) << ErrorText(client).toStdString();
        EXPECT_EQ(owner.Questions().size(), 1u) << "asked once for the site";
        trusted = client.TrustedFingerprint();
        EXPECT_EQ(trusted, fingerprint);
    }
    // The site record keeps the fingerprint: no question any more.
    ClientOwner owner(davtest::MakeClient());
    auto& client = owner.As<TestDav>();
    CServerInfo site;
    site.iProtocol = 4;
    site.iTrustedCert = XString(trusted.toUtf8().constData());
    client.SetServerInfo(&site);
    ASSERT_EQ(owner.Run(YNMR_CMD_CONNECT, Address(server.Url())), FtpNoErr)
        << ErrorText(client).toStdString();
    EXPECT_TRUE(owner.Questions().empty());
}

// As with FTPS, a name that does not match is shown like any other fault of the certificate:
// refused unless the user trusts it, and a certificate pinned by its fingerprint passes whatever
// its name says, for the connection and every request after it.
TEST(WebDavTlsTest, CertificateOfAnotherNameIsTakenOnlyWhenTheUserTrustsIt) {
    ASSERT_TRUE(TestCertificates::Get().IsValid()) << TestCertificates::Get().Error().toStdString();
    LighttpdServer server(LighttpdServer::Auth::Basic, true);
    server.SetCertificate(TestCertificates::Name::Wrong);
    MORLU_START_PEER_OR_SKIP(server);
    // Its chain is trusted, but it names wrong.example, not localhost.
    TrustOnly(TestCertificates::Name::Wrong);
    const QString wrong = FingerprintOf(TestCertificates::Get().CertFile(TestCertificates::Name::Wrong));
    ASSERT_FALSE(wrong.isEmpty());
    struct Case {
        const char* name;
        bool pinned;
        int answer;
        size_t asked;
        bool connects;
    };
    const Case cases[] = {
        {"refused by the user", false, kAnswerStop, 1, false},
        {"trusted by the user", false, kAnswerYes, 1, true},
        {"pinned for the site", true, kAnswerStop, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientOwner owner(davtest::MakeClient());
        auto& client = owner.As<TestDav>();
        owner.SetAnswer(clienttest::AnswerAll(c.answer));
        CServerInfo site;
        if (c.pinned) site.iTrustedCert = XString(wrong.toUtf8().constData());
        client.SetServerInfo(&site);
        const int connected = owner.Run(YNMR_CMD_CONNECT, Address(server.Url()));
        ASSERT_EQ(owner.Questions().size(), c.asked);
        if (c.asked) {
            EXPECT_EQ(owner.Questions()[0].code, FtpUntrustedCert);
            EXPECT_EQ(owner.Questions()[0].facts.value(5), wrong);
        }
        if (!c.connects) {
            EXPECT_NE(connected, FtpNoErr);
            EXPECT_TRUE(ErrorText(client).contains(QStringLiteral("certificate")))
                << ErrorText(client).toStdString();
            continue;
        }
        ASSERT_EQ(connected, FtpNoErr) << ErrorText(client).toStdString();
        EXPECT_EQ(client.TrustedFingerprint(), wrong);
        ASSERT_EQ(
            owner.Run(YNMR_CMD_LOGIN, Credentials(LighttpdServer::WebUser(), LighttpdServer::WebPassword())),
            FtpNoErr)
            << ErrorText(client).toStdString();
        EXPECT_EQ(owner.Run(YNMR_CMD_LIST), FtpNoErr) << ErrorText(client).toStdString();
        EXPECT_EQ(owner.Questions().size(), c.asked);
    }
}

} // namespace
