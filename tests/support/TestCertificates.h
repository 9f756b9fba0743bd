// Self-signed certificates for the loopback TLS peers, made once per test process.
#pragma once

#include <QString>

namespace testpeers {

class TestCertificates {
public:
    enum class Name {
        Localhost, // CN and alternative names localhost, 127.0.0.1 and ::1
        Wrong,     // CN and alternative name wrong.example: must fail a host-name check
    };

    // Makes both certificates on first use (thread-safe); later calls return the same files.
    static const TestCertificates& Get();

    bool IsValid() const { return iError.isEmpty(); }
    QString Error() const { return iError; }

    QString CertFile(Name name = Name::Localhost) const;
    QString KeyFile(Name name = Name::Localhost) const;

    // The file a client should trust (SSL_CERT_FILE or --cacert): the localhost certificate.
    QString TrustFile() const { return CertFile(Name::Localhost); }

    // Points SSL_CERT_FILE of this process at TrustFile(), so that OpenSSL's default verify
    // paths trust the test servers and nothing else.
    void TrustInThisProcess() const;

private:
    TestCertificates();
    QString iDir;
    QString iError;
};

} // namespace testpeers
