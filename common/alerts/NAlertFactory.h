// The ways to build an alert: the standard alert (QMessageBox) from a message, up to three
// button titles and an informative text, and our own NCustomAlert.
#pragma once

#include <QString>

class NCustomAlert;
class QAbstractButton;
class QMessageBox;
class QWidget;

class NAlertFactory {
public:
    // A standard alert with the message and informative text, and a button for each title given,
    // in the order default, alternate, other. Its answers are 1000, 1001, 1002 (ResultCode).
    static QMessageBox* AlertWithMessageText(const QString& message, const QString& defaultButton,
                                             const QString& alternateButton, const QString& otherButton,
                                             const QString& informativeText, QWidget* parent = nullptr);
    // The code of a button of such an alert (1000 + its place); 0 for none.
    static int ResultCode(const QAbstractButton* button);

    // Our own alert with the two texts (null texts become empty).
    static NCustomAlert* alertForMessageText(const QString& message, const QString& informativeText);
    // Our own alert; the error text is not used.
    static NCustomAlert* alertWithError(const QString& error);
};
