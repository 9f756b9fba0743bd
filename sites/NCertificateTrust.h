// The sheet of a server certificate that failed verification: who it names, who issued it, how
// long it is valid, its fingerprint and why it failed. The connection goes on only when the user
// trusts it for the site (OK, tag 1); it is never accepted without this sheet.
#pragma once

#include "common/alerts/NSheet.h"

#include <QStringList>

class QLabel;

class NCertificateTrust : public NSheet {
    Q_OBJECT
public:
    // The facts as the engine's question gives them: host, subject, issuer, valid from, valid
    // until, fingerprint, problem.
    explicit NCertificateTrust(const QStringList& facts);

    QString Fingerprint() const { return iFacts.value(5); }

    QLabel* iMessage = nullptr;
    QLabel* iDetails = nullptr;

private:
    QStringList iFacts;
};
