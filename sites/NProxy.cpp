/*
 * Builds the proxy sheet and translates between its controls and a single method code. The caller
 * fills the controls through SetHost, later changes by the user go through MethodChanged, and
 * ButtonPressed copies the controls into plain result fields before the base class handles the
 * button. The log-in box has no result field of its own: its state travels inside the method code.
 */
#include "sites/NProxy.h"

#include "common/alerts/NSheetDialog.h"
#include "platform/Localization.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// The default covers code 8, the one entry of kMethods without a case of its own.
const char* MethodKey(int method) {
    switch (method) {
    case 1:
        return MLOC("ProxyUserAtHost");
    case 4:
        return MLOC("ProxySite");
    case 3:
        return MLOC("ProxyUserAtProxyUser");
    case 6:
        return MLOC("ProxyOpen");
    case 255:
        return MLOC("ProxyAutomatic");
    default:
        return MLOC("ProxyUserHostProxyUser");
    }
}

} // namespace

NProxy::NProxy() {
    InitWithNib(QStringLiteral("Proxy"));
    iWindow->setWindowTitle(Localization::Text(QStringLiteral(MLOC("ProxyTitle"))));
    auto* layout = new QVBoxLayout(iWindow);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    iHost = new QLineEdit(iWindow);
    iHost->setObjectName(QStringLiteral("ProxyHost"));
    iHost->setMinimumWidth(280);
    iMethod = new QComboBox(iWindow);
    iMethod->setObjectName(QStringLiteral("ProxyMethod"));
    for (int method : kMethods)
        iMethod->addItem(Localization::Text(QLatin1String(MethodKey(method))), method);
    iLogSwitch = new QCheckBox(Localization::Text(QStringLiteral(MLOC("ProxyLogIn"))), iWindow);
    iLogSwitch->setObjectName(QStringLiteral("ProxyLogIn"));
    iUser = new QLineEdit(iWindow);
    iUser->setObjectName(QStringLiteral("ProxyUser"));
    iPassword = new QLineEdit(iWindow);
    iPassword->setObjectName(QStringLiteral("ProxyPassword"));
    iPassword->setEchoMode(QLineEdit::Password);
    form->addRow(Localization::Text(QStringLiteral(MLOC("ProxyHostLabel"))), iHost);
    form->addRow(Localization::Text(QStringLiteral(MLOC("ProxyMethodLabel"))), iMethod);
    form->addRow(QString(), iLogSwitch);
    form->addRow(Localization::Text(QStringLiteral(MLOC("UserLabel"))), iUser);
    form->addRow(Localization::Text(QStringLiteral(MLOC("PasswordLabel"))), iPassword);
    layout->addLayout(form);
    AddOkCancelRow(layout);
    // Qt emits activated and clicked for user actions only, not for setCurrentIndex or setChecked,
    // so SetHost has to call MethodChanged itself.
    connect(iMethod, &QComboBox::activated, this, [this] { MethodChanged(true); });
    connect(iLogSwitch, &QCheckBox::clicked, this, [this] { MethodChanged(false); });
    MethodChanged(true);
    MethodChanged(false);
}

void NProxy::SetHost(const QString& hostIn, const QString& userIn, const QString& passwordIn, int method) {
    const bool any = !hostIn.isEmpty();
    const QString host = any ? hostIn : QString();
    iHost->setText(host);
    // Null and empty differ here: an empty password clears the field, a null one skips it and the
    // user name as well.
    if (!passwordIn.isNull()) {
        iUser->setText(any ? userIn : QString());
        iPassword->setText(any ? passwordIn : QString());
    }
    bool logIn = false;
    // Code 5, for example, becomes 4, shown at position 1, and logIn remembers the box;
    // ButtonPressed turns 4 with the box on back into 5.
    if (method == 2 || method == 5 || method == 7) {
        logIn = true;
        --method;
    }
    const int index = iMethod->findData(method == 0 ? 1 : method);
    iMethod->setCurrentIndex(index < 0 ? 0 : index);
    // Has to follow setCurrentIndex, whose position it reads, and precede the tick below, which it
    // would clear at any position but 2 and 5.
    MethodChanged(true);
    // A method with its proxy log-in keeps the box on whatever the position says.
    if (logIn) iLogSwitch->setChecked(true);
    MethodChanged(false);
}

void NProxy::MethodChanged(bool fromMenu) {
    if (fromMenu) {
        const int position = iMethod->currentIndex();
        iLogSwitch->setChecked(position == 2 || position == 5);
    }
    const bool on = iLogSwitch->isChecked();
    iUser->setEnabled(on);
    iPassword->setEnabled(on);
}

// The sender is not looked at, so the result fields are filled whichever button was pressed.
void NProxy::ButtonPressed(QAbstractButton* sender) {
    iSHost = iHost->text();
    iSUser = iUser->text();
    iSPass = iPassword->text();
    iIMethod = iMethod->currentData().toInt();
    // Codes 3, 8 and 255 are returned unchanged, whether the box is on or off.
    if (iLogSwitch->isChecked() && (iIMethod == 1 || iIMethod == 4 || iIMethod == 6)) ++iIMethod;
    NSheet::ButtonPressed(sender);
}
