// A server certificate that fails verification is never accepted silently: the client asks
// (question FtpUntrustedCert, with the certificate's facts), connects only when the user trusts
// it, and then accepts exactly that certificate on the control and data connections. A site
// that keeps the fingerprint connects without a question; a site that keeps another one is
// asked again.
#include "tests/ftp/FtpClientTestSupport.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QFile>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using clienttest::ClientOwner;
using clienttest::Question;
using testpeers::ScriptedFtpServer;
using testutil::RecordingReceiver;

namespace {

constexpr char kListing[] = "-rw-r--r-- 1 joe joe 5 Jan 01 2024 one.txt\r\n";

QString FingerprintOf(const QString& pemFile) {
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray pem = file.readAll();
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    const QString fingerprint = CertificateTrust::Fingerprint(certificate);
    X509_free(certificate);
    return fingerprint;
}

struct TrustCase {
    const char* name;
    const char* kept; // the site's trusted fingerprint: "" none, "own" the server's, else another
    int answer;       // the user's answer to the question, when one is asked
    bool asked;
    bool connects;
};

void PrintTo(const TrustCase& c, std::ostream* out) {
    *out << c.name;
}

class FtpClientCertificateTrustTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(FtpClientCertificateTrustTest, AnUntrustedCertificateIsShownAndAcceptedOnlyWhenTrusted) {
    const TrustCase& c = GetParam();
    ScriptedFtpServer server;
    server.SetCertificateFiles(ftptest::UntrustedCertFile(), ftptest::UntrustedKeyFile());
    server.On("AUTH TLS").Reply("234 Proceed.").StartTls();
    server.On("USER joe").Reply("331 Password required.");
    server.On("PASS secret").Reply("230 Logged in.");
    server.On("SYST").Reply("215 UNIX Type: L8");
    server.On("PWD").Reply("257 \"/home/joe\" is current.");
    server.On("PBSZ 0").Reply("200 PBSZ=0");
    server.On("PROT P").Reply("200 Protection set to Private.").ProtectData(true);
    server.On("QUIT").Reply("221 Goodbye.");
    server.On("PASV").Passive();
    server.OnPrefix("LIST").Reply("150 Here it comes.").SendData(kListing).Reply("226 Done.");
    ASSERT_TRUE(server.Start());
    const QString own = FingerprintOf(ftptest::UntrustedCertFile());
    ASSERT_FALSE(own.isEmpty());

    ClientOwner owner;
    CServerInfo site;
    const QString kept = QString::fromLatin1(c.kept) == QLatin1String("own") ? own
                         : QString::fromLatin1(c.kept).isEmpty()
                             ? QString()
                             : QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");
    site.iTrustedCert = XString(kept.toUtf8().constData());
    owner.Client().SetServerInfo(&site);
    owner.SetAnswer([&](const Question&) { return RecordingReceiver::Reply{c.answer, {}}; });
    const QByteArray address = "localhost:" + QByteArray::number(server.Port());
    const int outcome = owner.Run(YNMR_CMD_CONNECT,
                                  CommandParameter::Strings({XString(address.constData()), XString("SSL")}));

    ASSERT_EQ(owner.Questions().size(), c.asked ? 1u : 0u);
    if (c.asked) {
        const Question& question = owner.Questions().front();
        EXPECT_EQ(question.code, FtpUntrustedCert);
        EXPECT_EQ(question.buttons, kAnswerYes | kAnswerStop);
        // Host, subject, issuer, valid from, valid until, fingerprint, problem.
        ASSERT_EQ(question.facts.size(), 7);
        EXPECT_EQ(question.facts[0], "localhost");
        EXPECT_FALSE(question.facts[1].isEmpty());
        EXPECT_FALSE(question.facts[3].isEmpty());
        EXPECT_EQ(question.facts[5], own);
        EXPECT_FALSE(question.facts[6].isEmpty());
    }
    if (!c.connects) {
        EXPECT_EQ(outcome, FtpReplyErr);
        EXPECT_FALSE(owner.Client().iConnected.Get());
        EXPECT_TRUE(owner.Client().TrustedCertificate() != own);
        // Nothing was ever sent inside the refused session.
        EXPECT_EQ(server.ReceivedLines(), QByteArrayList{"AUTH TLS"});
        return;
    }
    ASSERT_EQ(outcome, FtpNoErr);
    EXPECT_EQ(owner.Client().TrustedCertificate(), own);
    // The refused handshake spent its connection: the trusted session is a new one.
    EXPECT_EQ(server.Connections(), c.asked ? 2 : 1);
    ASSERT_EQ(owner.Run(YNMR_CMD_LOGIN,
                        CommandParameter::Strings({XString("joe"), XString("secret"), XString("")})),
              FtpNoErr);
    // The data connection shows the same certificate and is accepted for it.
    ASSERT_EQ(owner.Run(YNMR_CMD_LIST, CommandParameter::Path(XString(""))), FtpNoErr);
    EXPECT_FALSE(owner.Client().iClearData);
    EXPECT_EQ(owner.Client().iListing.GetCount(), 1);
    // The server saw no failure but the refused first handshake.
    EXPECT_EQ(server.Errors().size(), c.asked ? 1 : 0)
        << server.Errors().join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sites, FtpClientCertificateTrustTest,
                         ::testing::Values(TrustCase{"RefusedByTheUser", "", kAnswerStop, true, false},
                                           TrustCase{"TrustedByTheUser", "", kAnswerYes, true, true},
                                           TrustCase{"KeptByTheSite", "own", kAnswerStop, false, true},
                                           TrustCase{"TheSiteKeepsAnother", "other", kAnswerStop, true,
                                                     false}),
                         [](const ::testing::TestParamInfo<TrustCase>& param) { return param.param.name; });

} // namespace
