/*
 * Drives one blocking loopback connection, first in plain text and, once StartTls has run, through
 * OpenSSL on the same descriptor. Connect must come first; Send and ReadLine then pick the TLS or
 * plain call by whether iSsl is set. Received bytes gather in iBuffer, from which ReadLine cuts
 * lines and ReadReply builds whole replies. Close undoes it all, and both Connect and the
 * destructor call it.
 */
#include "tests/peers/RawFtpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

RawFtpSocket::~RawFtpSocket() {
    Close();
}

bool RawFtpSocket::Connect(quint16 port) {
    // A TLS write to a server that has gone must fail, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    // Lets one object be used again: the old socket, TLS state and unread bytes are gone before
    // the new connection starts.
    Close();
    iFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iFd < 0) return false;
    // Ten seconds for each receive and each send; on Linux the send limit also bounds connect.
    timeval limit{10, 0};
    ::setsockopt(iFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(iFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Reset here and not in Close, so AtEnd still answers for the old connection after it is
    // closed.
    iAtEnd = false;
    return ::connect(iFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool RawFtpSocket::StartTls(const QString& trustFile, const QString& host) {
    iContext = SSL_CTX_new(TLS_client_method());
    if (!iContext) return false;
    // Without this, an OpenSSL client completes the handshake even if the certificate does not
    // verify.
    SSL_CTX_set_verify(iContext, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(iContext, trustFile.toLocal8Bit().constData(), nullptr) != 1) {
        iTlsError = QStringLiteral("cannot load ") + trustFile;
        return false;
    }
    iSsl = SSL_new(iContext);
    const QByteArray name = host.toLatin1();
    // This only tells the server which name is wanted; the next call is what makes verification
    // compare the certificate with it.
    SSL_set_tlsext_host_name(iSsl, name.constData());
    SSL_set1_host(iSsl, name.constData());
    SSL_set_fd(iSsl, iFd);
    if (SSL_connect(iSsl) != 1) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        iTlsError = QString::fromLatin1(text) + QStringLiteral(" (verify result ") +
                    QString::number(SSL_get_verify_result(iSsl)) + QLatin1Char(')');
        return false;
    }
    return true;
}

bool RawFtpSocket::Send(const QByteArray& bytes) {
    qsizetype done = 0;
    // A call may take only part of the data. If 4 of 10 bytes go out, the next round starts at
    // offset 4 with 6 left.
    while (done < bytes.size()) {
        const long n = iSsl ? SSL_write(iSsl, bytes.constData() + done, static_cast<int>(bytes.size() - done))
                            : ::send(iFd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done),
                                     MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

bool RawFtpSocket::SendUrgent(char byte) {
    // Goes straight to the socket even when TLS is on, since urgent data is a matter of TCP.
    return ::send(iFd, &byte, 1, MSG_OOB | MSG_NOSIGNAL) == 1;
}

QByteArray RawFtpSocket::ReadLine() {
    for (;;) {
        // One receive can bring several lines. With "220 a\r\n331 b\r\n" the first call returns
        // "220 a", and the next returns "331 b" from the buffer without reading the socket.
        const qsizetype end = iBuffer.indexOf('\n');
        if (end >= 0) {
            QByteArray line = iBuffer.left(end);
            iBuffer.remove(0, end + 1);
            if (line.endsWith('\r')) line.chop(1);
            return line;
        }
        char chunk[16384];
        const long n = iSsl ? SSL_read(iSsl, chunk, sizeof chunk) : ::recv(iFd, chunk, sizeof chunk, 0);
        // An expired time limit or an error counts as the end too, so callers need only check
        // AtEnd.
        if (n <= 0) {
            // The end of the connection also ends a last line without a line feed.
            iAtEnd = true;
            QByteArray rest = iBuffer;
            iBuffer.clear();
            return rest;
        }
        iBuffer.append(chunk, n);
    }
}

QByteArrayList RawFtpSocket::ReadReply() {
    QByteArrayList lines;
    QByteArray line = ReadLine();
    if (iAtEnd) return lines;
    lines.append(line);
    if (line.size() < 4 || line[3] != '-') return lines;
    // A reply opening with "211-Features" ends at the first later line starting with "211 "; lines
    // between, even ones starting with "211-", are collected.
    const QByteArray last = line.left(3) + ' ';
    do {
        line = ReadLine();
        if (iAtEnd) break;
        lines.append(line);
    } while (!line.startsWith(last));
    return lines;
}

void RawFtpSocket::Close() {
    if (iSsl) {
        // The TLS closing message is written through the descriptor, so this must come before the
        // socket is closed.
        SSL_shutdown(iSsl);
        SSL_free(iSsl);
        iSsl = nullptr;
    }
    if (iContext) {
        SSL_CTX_free(iContext);
        iContext = nullptr;
    }
    if (iFd >= 0) ::close(iFd);
    iFd = -1;
    iBuffer.clear();
}
