// A bare control connection for the smoke tests of the test servers: lines in and out over
// a loopback socket, optionally through TLS that checks the certificate against a given trust
// file and host name. Every read gives up after 10 s so that a broken server fails the test.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

struct ssl_st;
struct ssl_ctx_st;

class RawFtpSocket {
public:
    RawFtpSocket() = default;
    ~RawFtpSocket();
    RawFtpSocket(const RawFtpSocket&) = delete;
    RawFtpSocket& operator=(const RawFtpSocket&) = delete;

    bool Connect(quint16 port);
    // TLS client handshake; the certificate must verify against trustFile and name host.
    bool StartTls(const QString& trustFile, const QString& host);
    QString TlsError() const { return iTlsError; }

    bool Send(const QByteArray& bytes);
    bool SendLine(const QByteArray& line) { return Send(line + "\r\n"); }
    // Sends one byte as TCP urgent data, as a client does with the Telnet bytes before ABOR.
    bool SendUrgent(char byte);

    // One line without its CR LF. When the connection ends, AtEnd() becomes true and the
    // line holds what came after the last line feed (often nothing).
    QByteArray ReadLine();
    // A whole reply, multi-line ones up to their last line; the lines without CR LF.
    QByteArrayList ReadReply();
    bool AtEnd() const { return iAtEnd; }

    void Close();

private:
    int iFd = -1;
    ssl_ctx_st* iContext = nullptr;
    ssl_st* iSsl = nullptr;
    QByteArray iBuffer;
    bool iAtEnd = false;
    QString iTlsError;
};
