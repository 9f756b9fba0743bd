/*
 * Sets up the certificates and environment variables that decide which servers this test process
 * trusts, and drives an FTP connection through login, download and upload one reply at a time. The
 * trust store is built by a global test environment, so it exists before a test opens TLS. The
 * transfer helpers expect a connection that is already greeted, and they leave their results in
 * its shared state: the last reply in iReply, the current block in iDataBuffer. Control replies
 * have to be read in the order they are caused, or the next step judges the wrong one. Transcript
 * records what the connection reports meanwhile and hands it over on request.
 */
#include "tests/ftp/FtpTestSupport.h"

#include "tests/support/TestCertificates.h"
#include "tests/support/TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <random>

namespace ftptest {

namespace {

// Also serves as SSL_CERT_DIR. OpenSSL finds certificates in such a directory by subject-hash file
// names, so untrusted-cert.pem can lie here without becoming trusted.
QString TrustDir() {
    return testutil::ScratchDir() + QStringLiteral("/ftp-trust");
}

// Made before the first test, so that the process-wide TLS context reads this trust store.
class TrustEnvironment : public ::testing::Environment {
public:
    // A fatal failure here makes Google Test skip the tests, so none runs against a half-built
    // trust store.
    void SetUp() override {
        using testpeers::TestCertificates;
        const TestCertificates& certificates = TestCertificates::Get();
        ASSERT_TRUE(certificates.IsValid()) << certificates.Error().toStdString();
        ASSERT_TRUE(QDir().mkpath(TrustDir()));
        QProcess openssl;
        // openssl writes its complaints to stderr; merged, they show up in the failure text below.
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), UntrustedKeyFile(), QStringLiteral("-out"),
                       UntrustedCertFile(), QStringLiteral("-days"), QStringLiteral("30"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
        ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0)
            << openssl.readAll().toStdString();

        QByteArray bundle;
        // The wrong-name certificate is trusted on purpose, so that it can fail only for its name.
        // PEM files may simply be concatenated.
        for (auto name : {TestCertificates::Name::Localhost, TestCertificates::Name::Wrong}) {
            QFile file(certificates.CertFile(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            bundle += file.readAll();
        }
        const QString bundlePath = TrustDir() + QStringLiteral("/trusted.pem");
        QFile out(bundlePath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bundle);
        out.close();
        // The last argument replaces a value inherited from the shell. OpenSSL reads the variable
        // when a context loads its default paths, so setting it later would not change that
        // context.
        setenv("SSL_CERT_FILE", bundlePath.toLocal8Bit().constData(), 1);
        // No system certificates: the test trusts exactly the two above.
        setenv("SSL_CERT_DIR", TrustDir().toLocal8Bit().constData(), 1);
    }
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS. Google Test takes ownership, so
// the pointer must not be deleted.
[[maybe_unused]] ::testing::Environment* const gTrust =
    ::testing::AddGlobalTestEnvironment(new TrustEnvironment);

// Delivers what is queued for the calling thread; messages queued for another thread are not
// touched.
void Drain() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

QString UntrustedCertFile() {
    return TrustDir() + QStringLiteral("/untrusted-cert.pem");
}

QString UntrustedKeyFile() {
    return TrustDir() + QStringLiteral("/untrusted-key.pem");
}

ConnectionPtr MakeConnection() {
    return CThread::Create<TestConnection>();
}

// The channel is given pointers to two members of this object, so the destructor has to take them
// back.
Transcript::Transcript(CPortComm& channel) : iChannel(channel) {
    iChannel.SetCocoaHandler(&iReceiver, &iContext);
}

// Detaches first, then drains while iReceiver and iContext still exist, because the members are
// destroyed only after this body.
Transcript::~Transcript() {
    iChannel.SetCocoaHandler(nullptr, nullptr);
    Drain();
}

// The first byte of a message is its style and the rest its text: the bytes 3, 'O', 'K' become
// style 3 with "OK". An empty message has no style byte and is skipped. The unsigned cast keeps a
// style such as 0x80 at 128 instead of -128.
std::vector<Transcript::Piece> Transcript::Pieces() {
    Drain();
    std::vector<Piece> pieces;
    for (const auto& message : iReceiver.WithId(kMsgTranscript)) {
        const QByteArray data = message.data.value_or(QByteArray());
        if (data.isEmpty()) continue;
        pieces.push_back({static_cast<unsigned char>(data[0]), data.mid(1)});
    }
    return pieces;
}

QByteArray Transcript::All() {
    QByteArray all;
    for (const Piece& piece : Pieces())
        all += piece.text;
    return all;
}

// The text has to lie within one piece; a phrase split over two pieces is found only through
// All().
bool Transcript::Has(int style, const QByteArray& text) {
    for (const Piece& piece : Pieces())
        if (piece.style == style && piece.text.contains(text)) return true;
    return false;
}

// A 3xx reply to USER asks for the password; a 2xx reply means the login is complete and PASS is
// not sent. On false, either the exchange failed or the server refused.
bool Login(CFtpConnection& connection, const QString& user, const QString& password) {
    if (connection.SendCommand("USER", user.toUtf8().constData()) <= 0) return false;
    if (connection.ReadReply(0) <= 0) return false;
    if (connection.iReply.iClass == 3) {
        if (connection.SendCommand("PASS", password.toUtf8().constData()) <= 0) return false;
        if (connection.ReadReply(0) <= 0) return false;
    }
    return connection.iReply.iClass == 2;
}

namespace {
// Must be called between opening and closing the data connection, as closing it clears iDataTls. A
// plain data connection counts as not resumed.
void NoteResumed(CFtpConnection& connection, bool* resumed) {
    if (resumed) *resumed = connection.iDataTls && SSL_session_reused(connection.iDataTls) == 1;
}
} // namespace

// A refused TYPE or a final reply other than 226 only returns false, so callers assert the result.
// After a failed receive, out keeps the bytes that came before it.
bool Download(CFtpConnection& connection, const char* name, QByteArray& out, bool* resumed) {
    out.clear();
    if (connection.SendCommand("TYPE", "I") <= 0 || !connection.ReadCommandReply()) return false;
    if (!connection.OpenDataConnection("RETR", name, false, 0)) {
        ADD_FAILURE() << "RETR could not open: error " << connection.iLastError << " "
                      << connection.iReply.GetText();
        return false;
    }
    NoteResumed(connection, resumed);
    for (;;) {
        const long count = connection.ReceiveData(0);
        if (count == 0) break;
        if (count < 0) {
            ADD_FAILURE() << "ReceiveData failed: error " << connection.iLastError;
            connection.CloseDataConnection();
            return false;
        }
        out.append(connection.iDataBuffer, count);
    }
    connection.CloseDataConnection();
    return ReadTransferReply(connection) > 0 && connection.iReply.iCode == 226;
}

// Once iTransferAnswered is set the reply is already in iReply, and another read would wait for
// one that is not coming.
int ReadTransferReply(CFtpConnection& connection) {
    return connection.iTransferAnswered ? 1 : connection.ReadReply(0);
}

// Empty input skips the loop and stores an empty file. Two and a half buffers of data go out as
// two full blocks and a half one.
bool Upload(CFtpConnection& connection, const char* name, const QByteArray& bytes, bool* resumed) {
    if (connection.SendCommand("TYPE", "I") <= 0 || !connection.ReadCommandReply()) return false;
    if (!connection.OpenDataConnection("STOR", name, false, 0)) {
        ADD_FAILURE() << "STOR could not open: error " << connection.iLastError << " "
                      << connection.iReply.GetText();
        return false;
    }
    NoteResumed(connection, resumed);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const size_t block =
            std::min<size_t>(CFtpConnection::kDataBufferSize, static_cast<size_t>(bytes.size() - done));
        // SendData takes only a length, so the bytes have to be in iDataBuffer first.
        std::memcpy(connection.iDataBuffer, bytes.constData() + done, block);
        // A short count is treated as a failure too, since the loop advances by whole blocks.
        if (connection.SendData(block) != static_cast<long>(block)) {
            ADD_FAILURE() << "SendData failed: error " << connection.iLastError;
            connection.CloseDataConnection();
            return false;
        }
        done += static_cast<qsizetype>(block);
    }
    // Closing marks the end of the file for the server, so its 226 can be awaited only afterwards.
    connection.CloseDataConnection();
    const bool ok = connection.ReadReply(0) > 0 && connection.iReply.iCode == 226;
    if (!ok) ADD_FAILURE() << "after STOR: " << connection.iReply.iCode << " " << connection.iReply.GetText();
    return ok;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on each run and
// platform. One draw is used per byte, of which the low eight bits are kept.
QByteArray RandomBytes(int size, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

} // namespace ftptest
