// The sheet that asks for the password of an anonymous log-in (by custom an e-mail address),
// with an optional prompt above the field.
#pragma once

#include "common/alerts/NSheet.h"

#include <QString>

class QLabel;
class QLineEdit;

class NAnonymous : public NSheet {
    Q_OBJECT
public:
    NAnonymous();

    // A password into the field (a null text is ignored).
    void SetPass(const QString& password);
    // The text above the field (a null text is ignored).
    void SetPrompt(const QString& prompt);

    void ButtonPressed(QAbstractButton* sender) override;

    // Read by the caller after the sheet ended.
    QString iPass;
    bool iPromptSet = false;

    QLineEdit* iPassword = nullptr;
    QLabel* iPrompt = nullptr;
};
