// A one-line entry as a sheet ("NewValue"): a prompt and a text or password field. Every button
// records the text; the caller tells OK (1) from Cancel (2) by the result code.
#pragma once

#include "common/alerts/NSheet.h"

#include <QFont>
#include <QString>

class QLabel;
class QLineEdit;

class NNewEntry : public NSheet {
    Q_OBJECT
public:
    NNewEntry();

    void SetPrompt(const QString& text);
    void SetPromptFont(const QFont& font);
    void SetNewEntry(const QString& text);
    void SetToolTip(const QString& text);
    // Replaces the plain field by a password field in its place; from then on SetNewEntry and
    // SetToolTip have no field to act on.
    void SetPasswordType();

    void ButtonPressed(QAbstractButton* sender) override;

    // The text entered, set when a button is pressed.
    QString iNewEntry;

    QLabel* iPrompt = nullptr;
    QLineEdit* iNewEntryField = nullptr;
    QLineEdit* iSecText = nullptr;
};
