/*
 * Builds the anonymous log-in sheet in code and hands its text back through a public field.
 * SetPass() and SetPrompt() fill the widgets the constructor made, and ButtonPressed() copies the
 * field out for the caller.
 */
#include "sites/NAnonymous.h"

#include "common/alerts/NSheetDialog.h"
#include "platform/Localization.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

NAnonymous::NAnonymous() {
    InitWithNib(QStringLiteral("Anonymous"));
    iWindow->setWindowTitle(Localization::Text(QStringLiteral(MLOC("AnonTitle"))));
    auto* layout = new QVBoxLayout(iWindow);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    iPrompt = new QLabel(Localization::Text(QStringLiteral(MLOC("AnonPrompt"))), iWindow);
    iPrompt->setObjectName(QStringLiteral("AnonPrompt"));
    iPrompt->setWordWrap(true);
    iPrompt->setMaximumWidth(360);
    layout->addWidget(iPrompt);
    auto* form = new QFormLayout;
    iPassword = new QLineEdit(iWindow);
    iPassword->setObjectName(QStringLiteral("AnonPassword"));
    iPassword->setMinimumWidth(260);
    form->addRow(Localization::Text(QStringLiteral(MLOC("PasswordLabel"))), iPassword);
    layout->addLayout(form);
    AddOkCancelRow(layout);
    iPassword->setFocus();
}

// An empty but non-null text still clears the field; selecting all lets the first keystroke
// replace what was filled in.
void NAnonymous::SetPass(const QString& password) {
    if (password.isNull()) return;
    iPassword->setText(password);
    iPassword->selectAll();
}

void NAnonymous::SetPrompt(const QString& prompt) {
    if (prompt.isNull()) return;
    iPrompt->setText(prompt);
    iPromptSet = true;
}

void NAnonymous::ButtonPressed(QAbstractButton* sender) {
    // Copied before the base class handles the press, so iPass is current when the sheet ends,
    // whichever button was pressed.
    iPass = iPassword->text();
    NSheet::ButtonPressed(sender);
}
