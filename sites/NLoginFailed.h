// The sheet after a refused log-in: the server's answer, a new user name and password, and
// whether to keep them in the site manager.
#pragma once

#include "common/alerts/NSheet.h"

#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;

class NLoginFailed : public NSheet {
    Q_OBJECT
public:
    NLoginFailed();

    void SetUser(const QString& user, const QString& password);
    // The server's reply, shown after "Srv".
    void SetMessage(const QString& reply);
    // The connection has no site entry: the remember box is off and disabled.
    void DisableAddToAB();

    void ButtonPressed(QAbstractButton* sender) override;

    // Read by the caller after the sheet ended.
    QString iUserS;
    QString iPassS;
    bool iRememberUserPass = false;

    QLabel* iIcon = nullptr;
    QLabel* iMessage = nullptr;
    QLineEdit* iUser = nullptr;
    QLineEdit* iPassword = nullptr;
    QCheckBox* iSwitch = nullptr;
};
