/*
 * Takes one line of text, plain or masked, in a sheet below a prompt. One of the two fields exists
 * at a time, and ButtonPressed copies its text before the base class handles the button.
 */
#include "common/alerts/NNewEntry.h"

#include "common/alerts/NSheetDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

NNewEntry::NNewEntry() {
    InitWithNib(QStringLiteral("NewValue"));
    iPrompt = new QLabel(iWindow);
    iPrompt->setWordWrap(true);
    iNewEntryField = new QLineEdit(iWindow);
    iNewEntryField->setMinimumWidth(340);
    auto* layout = new QVBoxLayout(iWindow);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(iPrompt);
    layout->addWidget(iNewEntryField);
    layout->addSpacing(6);
    AddOkCancelRow(layout);
}

void NNewEntry::SetPrompt(const QString& text) {
    iPrompt->setText(text);
}

void NNewEntry::SetPromptFont(const QFont& font) {
    iPrompt->setFont(font);
}

void NNewEntry::SetNewEntry(const QString& text) {
    if (iNewEntryField) iNewEntryField->setText(text);
}

void NNewEntry::SetToolTip(const QString& text) {
    if (iNewEntryField) iNewEntryField->setToolTip(text);
}

void NNewEntry::SetPasswordType() {
    // A second call keeps the password field and what was typed in it.
    if (iSecText || !iNewEntryField) return;
    iSecText = new QLineEdit(iWindow);
    iSecText->setEchoMode(QLineEdit::Password);
    iSecText->setMinimumWidth(iNewEntryField->minimumWidth());
    iWindow->layout()->replaceWidget(iNewEntryField, iSecText);
    // replaceWidget only takes the old field out of the layout, so it is deleted here; its text is
    // not carried over. The null pointer then tells the other methods that it is gone.
    delete iNewEntryField;
    iNewEntryField = nullptr;
    iSecText->setFocus();
}

void NNewEntry::ButtonPressed(QAbstractButton* sender) {
    iNewEntry = iNewEntryField ? iNewEntryField->text() : iSecText ? iSecText->text() : QString();
    NSheet::ButtonPressed(sender);
}
