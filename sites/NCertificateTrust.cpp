/*
 * Lays out a warning sheet from a list of certificate facts addressed by position. The constructor
 * does all the work: host and problem go into the message, the five facts between them into a
 * selectable fixed-width block, and the two buttons carry the answer in their tags.
 */
#include "sites/NCertificateTrust.h"

#include "common/alerts/NSheetDialog.h"
#include "platform/Localization.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

NCertificateTrust::NCertificateTrust(const QStringList& facts) : iFacts(facts) {
    // Pads short input, so the fixed indexes 0 to 6 below stay in range: a list of two facts gets
    // five empty strings.
    while (iFacts.size() < 7)
        iFacts << QString();
    InitWithNib(QStringLiteral("CertificateTrust"));
    iWindow->setWindowTitle(Localization::Text(QStringLiteral(MLOC("CertTitle"))));
    auto* layout = new QVBoxLayout(iWindow);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    auto* icon = new QLabel(iWindow);
    icon->setPixmap(iWindow->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    iMessage = new QLabel(iWindow);
    iMessage->setObjectName(QStringLiteral("CertMessage"));
    // Plain text keeps markup inside certificate fields from being rendered.
    iMessage->setTextFormat(Qt::PlainText);
    iMessage->setWordWrap(true);
    iMessage->setMinimumWidth(420);
    // One arg() call with both texts, so a "%2" inside the first is not replaced by the second.
    iMessage->setText(Localization::Text(QStringLiteral(MLOC("CertUntrusted"))).arg(iFacts[0], iFacts[6]));
    top->addWidget(icon);
    top->addWidget(iMessage, 1);
    layout->addLayout(top);

    iDetails = new QLabel(iWindow);
    iDetails->setObjectName(QStringLiteral("CertDetails"));
    iDetails->setTextFormat(Qt::PlainText);
    iDetails->setWordWrap(true);
    iDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(9);
    iDetails->setFont(fixed);
    iDetails->setText(Localization::Text(QStringLiteral(MLOC("CertFacts")))
                          .arg(iFacts[1], iFacts[2], iFacts[3], iFacts[4], iFacts[5]));
    layout->addWidget(iDetails);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* cancel = MakeButton(QStringLiteral(MLOC("BtnCancel")), 2);
    // Return cancels; trusting takes a deliberate choice.
    cancel->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(MakeButton(QStringLiteral(MLOC("CertTrust")), 1));
    layout->addLayout(row);
}
