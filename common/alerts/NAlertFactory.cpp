/*
 * Builds alerts but does not show them: either a QMessageBox whose buttons carry their answer as a
 * property, which ResultCode reads back once one is pressed, or an NCustomAlert filled with its
 * texts.
 */
#include "common/alerts/NAlertFactory.h"

#include "common/alerts/NCustomAlert.h"

#include <QMessageBox>
#include <QPushButton>

QMessageBox* NAlertFactory::AlertWithMessageText(const QString& message, const QString& defaultButton,
                                                 const QString& alternateButton, const QString& otherButton,
                                                 const QString& informativeText, QWidget* parent) {
    auto* alert = new QMessageBox(parent);
    alert->setWindowTitle(QStringLiteral("Morlu FTP"));
    alert->setText(message);
    if (!informativeText.isNull()) alert->setInformativeText(informativeText);
    int code = 1000;
    const QMessageBox::ButtonRole roles[3] = {QMessageBox::AcceptRole, QMessageBox::RejectRole,
                                              QMessageBox::DestructiveRole};
    const QString* titles[3] = {&defaultButton, &alternateButton, &otherButton};
    for (int i = 0; i < 3; ++i) {
        // Codes count the buttons made, not the places of the titles: with only the alternate
        // title null, default gets 1000 and other gets 1001. A title that is empty but not null
        // still makes a button.
        if (titles[i]->isNull()) continue;
        QPushButton* button = alert->addButton(*titles[i], roles[i]);
        button->setProperty("alertCode", code++);
        // The code has already moved on, so 1001 here means that this was the first button made.
        if (code == 1001) alert->setDefaultButton(button);
    }
    return alert;
}

int NAlertFactory::ResultCode(const QAbstractButton* button) {
    return button ? button->property("alertCode").toInt() : 0;
}

NCustomAlert* NAlertFactory::alertForMessageText(const QString& message, const QString& informativeText) {
    auto* alert = new NCustomAlert;
    alert->setMessageText(message.isNull() ? QString("") : message);
    alert->setInformativeText(informativeText.isNull() ? QString("") : informativeText);
    return alert;
}

NCustomAlert* NAlertFactory::alertWithError(const QString&) {
    return new NCustomAlert;
}
