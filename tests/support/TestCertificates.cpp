/*
 * Runs the openssl command line twice to make two self-signed certificate and key pairs in the
 * "certs" folder of the process's scratch folder, then hands out their paths. Get() builds the one
 * instance on its first call, and the constructor keeps the first failure in iError instead of
 * throwing. Ask IsValid() before using a path, because the path functions return one whether or
 * not its file was made.
 */
#include "tests/support/TestCertificates.h"

#include "tests/support/TestUtil.h"

#include <QDir>
#include <QProcess>
#include <cstdlib>
#include <mutex>

namespace testpeers {

namespace {

// The writer and both path functions take the base name from here, so the files made and the files
// handed out cannot drift apart.
QString FileBase(TestCertificates::Name name) {
    return name == TestCertificates::Name::Localhost ? QStringLiteral("localhost")
                                                     : QStringLiteral("wrong-name");
}

// P-256 keys take milliseconds where RSA keys take a good part of a second, and every test
// process that uses TLS makes its own pair.
QString MakeCertificate(const QString& dir, const QString& base, const QString& cn, const QString& san) {
    // With the channels merged, readAll() below also returns what openssl wrote to standard error,
    // which is where its reasons go.
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), dir + QLatin1Char('/') + base + QStringLiteral("-key.pem"),
         QStringLiteral("-out"), dir + QLatin1Char('/') + base + QStringLiteral("-cert.pem"),
         QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
         QStringLiteral("/CN=") + cn, QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + san});
    // waitForFinished() also returns false when the program could not be started. The exit code
    // means something only after a normal exit, so the status is tested first.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0)
        return QStringLiteral("openssl req failed for %1: %2 %3")
            .arg(cn, openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
    return {};
}

} // namespace

TestCertificates::TestCertificates() : iDir(testutil::ScratchDir() + QStringLiteral("/certs")) {
    if (!QDir().mkpath(iDir)) {
        iError = QStringLiteral("cannot make ") + iDir;
        return;
    }
    iError = MakeCertificate(iDir, FileBase(Name::Localhost), QStringLiteral("localhost"),
                             QStringLiteral("DNS:localhost,IP:127.0.0.1,IP:::1"));
    // Runs only after a success, so an error from the first pair is not overwritten.
    if (iError.isEmpty())
        iError = MakeCertificate(iDir, FileBase(Name::Wrong), QStringLiteral("wrong.example"),
                                 QStringLiteral("DNS:wrong.example"));
}

// The constructor needs the scratch folder that the test main creates, so this must not be called
// from a static initializer.
const TestCertificates& TestCertificates::Get() {
    static std::once_flag once;
    static const TestCertificates* certificates = nullptr;
    std::call_once(once, [] { certificates = new TestCertificates(); }); // lives until the process ends
    return *certificates;
}

QString TestCertificates::CertFile(Name name) const {
    return iDir + QLatin1Char('/') + FileBase(name) + QStringLiteral("-cert.pem");
}

QString TestCertificates::KeyFile(Name name) const {
    return iDir + QLatin1Char('/') + FileBase(name) + QStringLiteral("-key.pem");
}

// The 1 replaces a value inherited from the shell. Call this before other threads read the
// environment, since setenv() is not synchronized with them.
void TestCertificates::TrustInThisProcess() const {
    setenv("SSL_CERT_FILE", TrustFile().toLocal8Bit().constData(), 1);
}

} // namespace testpeers
