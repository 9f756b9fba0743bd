// The trust question of a server certificate that did not pass verification, shared by every
// client that speaks TLS. Verification itself is never switched off: a certificate that fails
// it is shown to the user with its details (question FtpUntrustedCert), and only the very
// certificate the user chose to trust for the site, recognised by its SHA-256 fingerprint, is
// accepted afterwards. The fingerprint is kept in the site record (CServerInfo::iTrustedCert).
#pragma once

#include <QString>
#include <QStringList>

typedef struct x509_st X509;

struct CertificateFacts {
    QString subject;
    QString issuer;
    QString validFrom;
    QString validUntil;
    // SHA-256 of the DER form, upper-case hex pairs joined by ':'.
    QString fingerprint;
    // Why verification failed (OpenSSL's text of the error).
    QString problem;
};

namespace CertificateTrust {

// The facts of a certificate; `verifyError` an X509_V_ERR_* code (0: none known).
CertificateFacts Describe(X509* certificate, long verifyError);

// The SHA-256 fingerprint alone (as in CertificateFacts); "" for none.
QString Fingerprint(X509* certificate);

// The data of question FtpUntrustedCert: host, subject, issuer, valid from, valid until,
// fingerprint and problem, in this order.
QStringList QuestionData(const QString& host, const CertificateFacts& facts);

// Whether a fingerprint the site keeps names this certificate (case and blanks aside).
bool Matches(const QString& trusted, const QString& fingerprint);

} // namespace CertificateTrust
