/*
 * Asks for a drive in a small sheet and makes a root path from the first character typed.
 */
#include "common/alerts/NDosDrive.h"

#include "common/alerts/NSheetDialog.h"
#include "platform/Localization.h"

#include <QAbstractButton>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

NDosDrive::NDosDrive() {
    InitWithNib(QStringLiteral("DosDrive"));
    setIAutorelease(false);
    iDrive = new QLineEdit(iWindow);
    iDrive->setMaxLength(8);
    iDrive->setMaximumWidth(80);
    auto* form = new QFormLayout;
    form->addRow(Localization::Text(QStringLiteral(MLOC("DosDrivePrompt"))), iDrive);
    auto* layout = new QVBoxLayout(iWindow);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    layout->addLayout(form);
    AddOkCancelRow(layout);
}

void NDosDrive::ButtonPressed(QAbstractButton* sender) {
    const QString typed = iDrive->text();
    if (!typed.isEmpty()) {
        // Typing "data" gives "d:" and a backslash, in the case typed. The path is set before the
        // base class handles the button, so it is ready when the sheet ends.
        iDrivePath = typed.left(1) + QStringLiteral(":\\");
        NSheet::ButtonPressed(sender);
        return;
    }
    EndSheet(2);
}
