/*
 * Turns an OpenSSL certificate into display text and a comparable fingerprint. Describe gathers
 * names, dates, fingerprint and the verification error into CertificateFacts, which QuestionData
 * flattens into a list where position alone tells the values apart. Matches compares a kept
 * fingerprint with a fresh one in normalised form. No function frees the certificate, and a null
 * one yields empty strings.
 */
#include "engine/ftp/CertificateTrust.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {

QString NameText(const X509_NAME* name) {
    if (!name) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    // Leaving out the MSB escape keeps non-ASCII letters as UTF-8 bytes, which the conversion
    // below expects.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO and has no terminator, so it is copied by length before the BIO
    // is freed.
    QString text = length > 0 ? QString::fromUtf8(data, static_cast<qsizetype>(length)) : QString();
    BIO_free(bio);
    return text;
}

QString TimeText(const ASN1_TIME* time) {
    if (!time) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    ASN1_TIME_print(bio, time);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QString text = length > 0 ? QString::fromLatin1(data, static_cast<qsizetype>(length)) : QString();
    BIO_free(bio);
    return text;
}

// Drops separators and case: "ab:0c 9F" becomes "AB0C9F".
QString Normalised(const QString& fingerprint) {
    QString out;
    for (const QChar c : fingerprint)
        if (c.isLetterOrNumber()) out += c.toUpper();
    return out;
}

} // namespace

namespace CertificateTrust {

QString Fingerprint(X509* certificate) {
    if (!certificate) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1 || length == 0) return {};
    QString text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0) text += QLatin1Char(':');
        // Byte 10 gives "0A"; the 32 bytes make 95 characters with their colons.
        text += QStringLiteral("%1").arg(digest[i], 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

CertificateFacts Describe(X509* certificate, long verifyError) {
    CertificateFacts facts;
    if (certificate) {
        facts.subject = NameText(X509_get_subject_name(certificate));
        facts.issuer = NameText(X509_get_issuer_name(certificate));
        facts.validFrom = TimeText(X509_get0_notBefore(certificate));
        facts.validUntil = TimeText(X509_get0_notAfter(certificate));
        facts.fingerprint = Fingerprint(certificate);
    }
    if (verifyError != 0) facts.problem = QString::fromUtf8(X509_verify_cert_error_string(verifyError));
    return facts;
}

QStringList QuestionData(const QString& host, const CertificateFacts& facts) {
    return {host,         facts.subject, facts.issuer, facts.validFrom, facts.validUntil, facts.fingerprint,
            facts.problem};
}

bool Matches(const QString& trusted, const QString& fingerprint) {
    const QString a = Normalised(trusted);
    // Without the emptiness test, an unset fingerprint would equal the "" of a null certificate.
    return !a.isEmpty() && a == Normalised(fingerprint);
}

} // namespace CertificateTrust
