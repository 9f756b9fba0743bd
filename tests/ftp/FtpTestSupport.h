// Shared pieces of the FTP transport tests: a concrete connection, a transcript recorder, the
// test trust store, and the few command steps the tests need around a transfer.
#pragma once

#include "engine/ftp/CFtpConnection.h"
#include "tests/support/RecordingContext.h"
#include "tests/support/RecordingReceiver.h"
#include "tests/support/ScriptedFtpServer.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace ftptest {

// The transport with the two operations a client adds; RetryConnect says no and counts.
class TestConnection : public CFtpConnection {
public:
    TestConnection() { SetTraceLevel(2); }
    bool IsAborted() override { return iAbort.Get() || StopRequested(); }
    int iRetryCalls = 0;
    std::function<void(TestConnection&)> iWork;

protected:
    void Run() override {
        if (iWork) iWork(*this);
    }
    bool RetryConnect(bool again) override {
        (void)again;
        ++iRetryCalls;
        return false;
    }
};

using ConnectionPtr = CThreadPtr<TestConnection>;
ConnectionPtr MakeConnection();

// Binds the connection's channel and collects its transcript lines (message 10).
class Transcript {
public:
    explicit Transcript(CPortComm& channel);
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    struct Piece {
        int style;
        QByteArray text; // without the style byte
    };
    // Delivers what is queued, then every piece so far.
    std::vector<Piece> Pieces();
    // Every piece's text, joined.
    QByteArray All();
    bool Has(int style, const QByteArray& text);

private:
    CPortComm& iChannel;
    testutil::RecordingReceiver iReceiver;
    testutil::RecordingContext iContext;
};

// A connection with its transcript, and a scripted server to connect it to.
class ScriptedConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        iConnection = MakeConnection();
        iTranscript = std::make_unique<Transcript>(*iConnection);
    }
    void TearDown() override {
        iTranscript.reset();
        iConnection.reset();
    }

    // Starts the server and connects to it, without reading the greeting.
    void Connect(const char* host = "127.0.0.1") {
        ASSERT_TRUE(iServer.Start());
        ASSERT_TRUE(iConnection->ConnectSocket(host, nullptr, iServer.Port())) << iConnection->iLastError;
    }
    void ConnectAndGreet(const char* host = "127.0.0.1") {
        Connect(host);
        ASSERT_GT(iConnection->ReadReply(0), 0);
    }

    testpeers::ScriptedFtpServer iServer;
    ConnectionPtr iConnection;
    std::unique_ptr<Transcript> iTranscript;
};

// The trust store of this test program, set up before any TLS: the localhost and the
// wrong-name certificates are trusted; the "untrusted" one names localhost but is not.
QString UntrustedCertFile();
QString UntrustedKeyFile();

// USER and PASS; true when the server let us in.
bool Login(CFtpConnection& connection, const QString& user, const QString& password);
// TYPE I, then the whole file through ReceiveData; the 226 is read. Fails the test on errors.
// `resumed`, when given, tells whether the data connection resumed a TLS session.
bool Download(CFtpConnection& connection, const char* name, QByteArray& out, bool* resumed = nullptr);
// A transfer's final reply: read now, unless the wait for its data read it already.
int ReadTransferReply(CFtpConnection& connection);
// TYPE I, then the bytes through SendData in blocks of the data buffer; the 226 is read.
bool Upload(CFtpConnection& connection, const char* name, const QByteArray& bytes, bool* resumed = nullptr);

QByteArray RandomBytes(int size, unsigned seed);

} // namespace ftptest
