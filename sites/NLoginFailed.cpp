/*
 * Builds the log-in sheet in its constructor and carries the answers out in plain fields. The
 * caller fills it through SetUser, SetMessage and, where needed, DisableAddToAB before showing it;
 * ButtonPressed then copies the widgets into iUserS, iPassS and iRememberUserPass for the caller
 * to read.
 */
#include "sites/NLoginFailed.h"

#include "common/alerts/NSheetDialog.h"
#include "platform/Localization.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

NLoginFailed::NLoginFailed() {
    InitWithNib(QStringLiteral("LoginFailed"));
    iWindow->setWindowTitle(Localization::Text(QStringLiteral(MLOC("LFTitle"))));
    auto* layout = new QVBoxLayout(iWindow);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    iIcon = new QLabel(iWindow);
    iIcon->setPixmap(iWindow->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    iIcon->setAlignment(Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* headline = new QLabel(Localization::Text(QStringLiteral(MLOC("LFHeadline"))), iWindow);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    headline->setWordWrap(true);
    iMessage = new QLabel(iWindow);
    iMessage->setObjectName(QStringLiteral("LFMessage"));
    iMessage->setWordWrap(true);
    // The text comes from the server, so it is shown as plain characters; the label's automatic
    // format could otherwise take tags in a reply for markup.
    iMessage->setTextFormat(Qt::PlainText);
    iMessage->setMaximumWidth(380);
    iMessage->hide();
    texts->addWidget(headline);
    texts->addWidget(iMessage);
    top->addWidget(iIcon);
    top->addLayout(texts, 1);
    layout->addLayout(top);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    iUser = new QLineEdit(iWindow);
    iUser->setObjectName(QStringLiteral("LFUser"));
    iUser->setMinimumWidth(260);
    iPassword = new QLineEdit(iWindow);
    iPassword->setObjectName(QStringLiteral("LFPassword"));
    iPassword->setEchoMode(QLineEdit::Password);
    form->addRow(Localization::Text(QStringLiteral(MLOC("UserLabel"))), iUser);
    form->addRow(Localization::Text(QStringLiteral(MLOC("PasswordLabel"))), iPassword);
    iSwitch = new QCheckBox(Localization::Text(QStringLiteral(MLOC("LFRemember"))), iWindow);
    iSwitch->setObjectName(QStringLiteral("LFRemember"));
    form->addRow(QString(), iSwitch);
    layout->addLayout(form);
    AddOkCancelRow(layout);
    iPassword->setFocus();
}

// The byte 0xB6 cannot stand alone in UTF-8, so a reference decoded as UTF-8 begins with the
// replacement character, while one decoded as Latin-1 begins with 0xB6. Both forms are tested, and
// mid(1) skips the marker before the prefix is compared.
void NLoginFailed::SetUser(const QString& user, const QString& password) {
    iUser->setText(user);
    // A stored site's password is a reference into the secret store: never shown.
    const bool reference =
        (password.startsWith(QChar(0xB6)) || password.startsWith(QChar::ReplacementCharacter)) &&
        password.mid(1).startsWith(QLatin1String("site-password/"));
    iPassword->setText(reference ? QString() : password);
    iPassword->selectAll();
}

void NLoginFailed::SetMessage(const QString& reply) {
    // An empty reply leaves the label hidden, as the constructor made it, so the sheet has no lone
    // "Srv" line.
    if (reply.isEmpty()) return;
    iMessage->setText(Localization::Text(QStringLiteral(MLOC("Srv"))) + QLatin1Char(' ') + reply);
    iMessage->show();
}

void NLoginFailed::DisableAddToAB() {
    iSwitch->setChecked(false);
    iSwitch->setEnabled(false);
}

// The fields are copied before the base class handles the button, because that may end the sheet.
// They are filled whichever button was pressed, so they alone do not tell whether the user
// confirmed.
void NLoginFailed::ButtonPressed(QAbstractButton* sender) {
    iUserS = iUser->text();
    iPassS = iPassword->text();
    iRememberUserPass = iSwitch->isChecked();
    NSheet::ButtonPressed(sender);
}
