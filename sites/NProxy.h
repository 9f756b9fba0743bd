// The sheet of a site's FTP proxy: its host, the way the proxy is told the site (the method),
// and whether to log in to the proxy itself with a user name and password.
//
// Methods with a proxy log-in are the one above their base (1 → 2, 4 → 5, 6 → 7): the sheet
// shows such a method as its base with the log-in box on and turns it back on OK.
#pragma once

#include "common/alerts/NSheet.h"

#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;

class NProxy : public NSheet {
    Q_OBJECT
public:
    // The pop-up's items in order (item tags are method codes). The items at positions 2 and 5
    // name the proxy's user themselves, so they turn the log-in box on.
    static constexpr int kMethods[] = {1, 4, 3, 6, 255, 8};

    NProxy();

    // An empty host leaves all three fields empty; a null password leaves user and password
    // untouched. Method 0 shows the first method.
    void SetHost(const QString& host, const QString& user, const QString& password, int method);
    // The pop-up (`fromMenu`) or the log-in box changed: the box follows the chosen item's
    // position, the user and password fields follow the box.
    void MethodChanged(bool fromMenu);

    void ButtonPressed(QAbstractButton* sender) override;

    // Read by the caller after the sheet ended.
    QString iSHost, iSUser, iSPass;
    int iIMethod = 0;
    bool iPromptSet = true;

    QLineEdit* iHost = nullptr;
    QLineEdit* iUser = nullptr;
    QLineEdit* iPassword = nullptr;
    QComboBox* iMethod = nullptr;
    QCheckBox* iLogSwitch = nullptr;
};
