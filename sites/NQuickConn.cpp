/*
 * Runs the quick connection sheet, which edits a copy of a kept entry or starts from a blank
 * record. Fill moves a record into the controls, ProtocolSet adapts them to the protocol, and
 * Record builds a new record from them on top of the selected entry. On OK, ButtonPressed leaves
 * that record in iServerInfo for the caller and hands it to the site manager to keep. iSelected
 * ties these steps together: it is a position in QuickConnections(), oldest first, or -1 when no
 * entry lies behind the fields. The list is read afresh at each use, so a position holds only
 * while the list stays unchanged.
 */
#include "sites/NQuickConn.h"

#include "common/alerts/NSheetDialog.h"
#include "common/base/NAppHelp.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/text/ServerUrl.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "sites/NNewAddrBook.h"
#include "sites/store/NServerNode.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The setting holds a position in the list of quick connections, written on OK and read when the
// next sheet is built.
QString SelectionKey() {
    return QStringLiteral("QuickSelection");
}

// Code 0 and any code without a case are shown as FTP.
const char* ProtocolKey(int protocol) {
    switch (protocol) {
    case 1:
        return MLOC("ProtoSFTP");
    case 2:
        return MLOC("ProtoFTPS");
    case 4:
        return MLOC("ProtoWebDAV");
    case 11:
        return MLOC("ProtoS3");
    default:
        return MLOC("ProtoFTP");
    }
}

// FTP and FTPS share the general hint, so code 2 has no case here.
const char* HostHintKey(int protocol) {
    switch (protocol) {
    case 1:
        return MLOC("QCHostHintSFTP");
    case 4:
        return MLOC("QCHostHintWebDAV");
    case 11:
        return MLOC("QCHostHintS3");
    default:
        return MLOC("QCHostHint");
    }
}

} // namespace

NQuickConn::NQuickConn() {
    InitWithNib(QStringLiteral("QConnect"));
    iWindow->setWindowTitle(Localization::Text(QStringLiteral(MLOC("QCTitle"))));
    auto* layout = new QVBoxLayout(iWindow);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    auto* title = new QLabel(Localization::Text(QStringLiteral(MLOC("QCTitle"))), iWindow);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(8);

    iProtocolCombo = new QComboBox(iWindow);
    iProtocolCombo->setObjectName(QStringLiteral("QCProtocol"));
    for (int protocol : kProtocols)
        iProtocolCombo->addItem(Localization::Text(QLatin1String(ProtocolKey(protocol))), protocol);
    form->addRow(Localization::Text(QStringLiteral(MLOC("ProtocolLabel"))), iProtocolCombo);

    auto* hostRow = new QHBoxLayout;
    hostRow->setSpacing(4);
    iHost2 = new QLineEdit(iWindow);
    iHost2->setObjectName(QStringLiteral("QCHost"));
    iHost2->setMinimumWidth(300);
    iHost2->setPlaceholderText(Localization::Text(QStringLiteral(MLOC("QCHostHint"))));
    iRecentBtn = new QToolButton(iWindow);
    iRecentBtn->setObjectName(QStringLiteral("QCRecent"));
    iRecentBtn->setIcon(QIcon::fromTheme(QStringLiteral("document-open-recent"),
                                         iWindow->style()->standardIcon(QStyle::SP_ArrowDown)));
    iRecentBtn->setToolTip(Localization::Text(QStringLiteral(MLOC("QCRecentTip"))));
    iRecentBtn->setPopupMode(QToolButton::InstantPopup);
    iRecentBtn->setMenu(new QMenu(iRecentBtn));
    // The menu is refilled each time it opens, so its entries and the check mark follow the
    // current list and iSelected.
    connect(iRecentBtn->menu(), &QMenu::aboutToShow, this, [this] {
        QMenu* menu = iRecentBtn->menu();
        menu->clear();
        QMenu* recent = RecentMenu();
        for (QAction* item : recent->actions())
            menu->addAction(item);
    });
    hostRow->addWidget(iHost2, 1);
    hostRow->addWidget(iRecentBtn);
    form->addRow(Localization::Text(QStringLiteral(MLOC("HostLabel"))), hostRow);

    iUser = new QLineEdit(iWindow);
    iUser->setObjectName(QStringLiteral("QCUser"));
    iUserLabel = new QLabel(Localization::Text(QStringLiteral(MLOC("UserLabel"))), iWindow);
    form->addRow(iUserLabel, iUser);
    iPassword = new QLineEdit(iWindow);
    iPassword->setObjectName(QStringLiteral("QCPassword"));
    iPassword->setEchoMode(QLineEdit::Password);
    iPasswordLabel = new QLabel(Localization::Text(QStringLiteral(MLOC("PasswordLabel"))), iWindow);
    form->addRow(iPasswordLabel, iPassword);
    iRemote = new QLineEdit(iWindow);
    iRemote->setObjectName(QStringLiteral("QCRemote"));
    iRemote->setPlaceholderText(Localization::Text(QStringLiteral(MLOC("QCRemoteHint"))));
    iRemoteLabel = new QLabel(Localization::Text(QStringLiteral(MLOC("RemoteS3Label"))), iWindow);
    form->addRow(iRemoteLabel, iRemote);

    auto* options = new QHBoxLayout;
    iPassive = new QCheckBox(Localization::Text(QStringLiteral(MLOC("QCPassive"))), iWindow);
    iPassive->setObjectName(QStringLiteral("QCPassive"));
    iPassive->setChecked(true);
    iImplicitFTPS = new QCheckBox(Localization::Text(QStringLiteral(MLOC("QCImplicit"))), iWindow);
    iImplicitFTPS->setObjectName(QStringLiteral("QCImplicit"));
    options->addWidget(iPassive);
    options->addWidget(iImplicitFTPS);
    options->addStretch(1);
    form->addRow(QString(), options);
    layout->addLayout(form);
    AddOkCancelRow(layout);

    // Connected only after the items were added, because adding the first one already changes the
    // index and would run ProtocolSet before the other controls exist. Unlike activated, this
    // signal also fires when code changes the index, which SetAddr relies on.
    connect(iProtocolCombo, &QComboBox::currentIndexChanged, this, [this] { ProtocolSet(); });

    // The entry chosen last, as the user left it.
    const QList<NNewAddrBook::QuickSite> sites = NNewAddrBook::Shared()
                                                     ? NNewAddrBook::Shared()->QuickConnections()
                                                     : QList<NNewAddrBook::QuickSite>();
    const qint64 stored = UserDefaults::Standard().Integer(SelectionKey());
    // The list may have become shorter since the position was stored, so it is checked against the
    // present size. Without a usable entry ProtocolSet still has to run once, to set hints, labels
    // and visibility for the first protocol.
    if (stored >= 0 && stored < sites.size())
        SelectEntry(int(stored));
    else
        ProtocolSet();
    iHost2->setFocus();
}

// Overwrites every field, so callers set their own values afterwards. It leaves iSelected alone:
// the caller sets that to match the record, since Record takes whatever the controls do not show
// from the selected entry.
void NQuickConn::Fill(const CServerInfo& record) {
    iHost2->setText(QString::fromUtf8(record.iAddr.CStr()));
    iUser->setText(QString::fromUtf8(record.iUser.CStr()));
    // A kept password is a reference into the secret store: it is used when the field is left
    // empty and never shown.
    const bool kept = CFtpClient::IsSecretReference(record.iPass);
    iPassword->setText(kept ? QString() : QString::fromUtf8(record.iPass.CStr()));
    iPassword->setPlaceholderText(kept ? Localization::Text(QStringLiteral(MLOC("QCPasswordKept")))
                                       : QString());
    iRemote->setText(record.iRemote.Value());
    iPassive->setChecked(record.iPassive);
    // The value 10 in iOSType marks implicit FTPS for protocol 2 only; with another protocol the
    // box is cleared. Record writes the same pair back.
    iImplicitFTPS->setChecked(record.iProtocol == 2 && record.iOSType == 10);
    const int index = iProtocolCombo->findData(int(record.iProtocol));
    // The host is already filled in at this point, so the S3 default in ProtocolSet cannot replace
    // a stored address. An unknown protocol falls back to the first item.
    iProtocolCombo->setCurrentIndex(index >= 0 ? index : 0);
    // Called directly because the combo box emits nothing when the index stays the same, as
    // between two entries of one protocol.
    ProtocolSet();
}

// A position outside the list is no error: it empties the sheet and leaves no entry selected, so
// Record starts from a default record.
void NQuickConn::SelectEntry(int index) {
    const QList<NNewAddrBook::QuickSite> sites = NNewAddrBook::Shared()
                                                     ? NNewAddrBook::Shared()->QuickConnections()
                                                     : QList<NNewAddrBook::QuickSite>();
    if (index < 0 || index >= sites.size()) {
        iSelected = -1;
        Fill(CServerInfo());
        return;
    }
    iSelected = index;
    Fill(sites[index].record);
}

// Prepares a new SFTP connection to the given host; an empty host leaves the sheet as it was.
// Dropping the selection keeps the name, password reference and trusted certificate of the
// previous entry out of the new record. The host is set after Fill, which would otherwise blank
// it.
void NQuickConn::SetAddr(const QString& host) {
    if (host.isEmpty()) return;
    iSelected = -1;
    Fill(CServerInfo());
    iHost2->setText(host);
    iProtocolCombo->setCurrentIndex(iProtocolCombo->findData(1));
    iUser->setFocus();
}

QMenu* NQuickConn::RecentMenu() {
    auto* menu = new QMenu(iWindow);
    menu->setTitle(QStringLiteral("qConnectMenu"));
    const QList<NNewAddrBook::QuickSite> sites = NNewAddrBook::Shared()
                                                     ? NNewAddrBook::Shared()->QuickConnections()
                                                     : QList<NNewAddrBook::QuickSite>();
    // Counts down to list the newest entry first: with three entries i takes 2, 1 and 0. Each item
    // keeps its position in the oldest-first list, which is what SelectEntry expects.
    for (qsizetype i = sites.size(); i-- > 0;) {
        const CServerInfo& record = sites[i].record;
        QString title = record.iName.Value();
        if (title.isEmpty()) title = Localization::Text(QStringLiteral(MLOC("QCNewEntry")));
        QAction* item = menu->addAction(title);
        item->setCheckable(true);
        item->setChecked(int(i) == iSelected);
        item->setData(int(i));
        connect(item, &QAction::triggered, this, [this, i] { SelectEntry(int(i)); });
    }
    return menu;
}

void NQuickConn::ProtocolSet() {
    const int protocol = iProtocolCombo->currentData().toInt();
    // The example names only address forms this protocol takes.
    iHost2->setPlaceholderText(Localization::Text(QLatin1String(HostHintKey(protocol))));
    // A disabled passive box keeps its state, and Record reads it for every protocol.
    iPassive->setEnabled(protocol == 0 || protocol == 2);
    iImplicitFTPS->setVisible(protocol == 2);
    if (protocol == 11) {
        // Amazon S3: its own host when none is typed; the secret key and the bucket.
        if (iHost2->text().trimmed().isEmpty()) iHost2->setText(NAppHelp::GetS3HostName());
        iUserLabel->setText(Localization::Text(QStringLiteral(MLOC("UserS3Label"))));
        iPasswordLabel->setText(Localization::Text(QStringLiteral(MLOC("PasswordS3Label"))));
        iRemoteLabel->setText(Localization::Text(QStringLiteral(MLOC("BucketS3Label"))));
    } else {
        iUserLabel->setText(Localization::Text(QStringLiteral(MLOC("UserLabel"))));
        iPasswordLabel->setText(Localization::Text(QStringLiteral(MLOC("PasswordLabel"))));
        iRemoteLabel->setText(Localization::Text(QStringLiteral(MLOC("RemoteS3Label"))));
    }
}

// Has no effect on the stores or the controls. Starting from the selected entry carries over the
// settings the sheet has no control for. A password found in the address goes out through
// addressPassword and is not put into the record, so the caller decides about its use.
CServerInfo NQuickConn::Record(XString* addressPassword) const {
    CServerInfo record;
    if (iSelected >= 0 && NNewAddrBook::Shared()) {
        const QList<NNewAddrBook::QuickSite> sites = NNewAddrBook::Shared()->QuickConnections();
        if (iSelected < sites.size()) record = sites[iSelected].record;
    }
    // A password written in the address is never stored, named or logged with it: it serves
    // this connection only, when the password field is empty.
    const XString address =
        AddressWithoutPassword(XString(iHost2->text().trimmed().toUtf8().constData()), addressPassword);
    const QString host = QString::fromUtf8(address.CStr());
    // Compared before the record's address and user are overwritten below; afterwards the two
    // would always match.
    const bool sameAccount = QString::fromUtf8(record.iAddr.CStr()) == host &&
                             QString::fromUtf8(record.iUser.CStr()) == iUser->text();
    // An entry whose address changed is another site: its name and trusted certificate go.
    if (QString::fromUtf8(record.iAddr.CStr()) != host) {
        record.iName.AssignCFString(host);
        record.iTrustedCert = XString("");
    }
    record.iAddr = address;
    record.iProtocol = int16_t(iProtocolCombo->currentData().toInt());
    record.iUser = XString(iUser->text().toUtf8().constData());
    // The kept reference survives only with an empty password field and the same address and user.
    // If the entry was for "anna" and the user name is now "ben", an empty field gives an empty
    // password, so the secret of one account is not used for another.
    if (!(iPassword->text().isEmpty() && sameAccount && CFtpClient::IsSecretReference(record.iPass)))
        record.iPass = XString(iPassword->text().toUtf8().constData());
    record.iRemote.AssignCFString(iRemote->text().trimmed());
    record.iPassive = iPassive->isChecked();
    // The protocol is checked too, because the implicit box is merely hidden for other protocols
    // and may still be ticked.
    record.iOSType = record.iProtocol == 2 && iImplicitFTPS->isChecked() ? 10 : 1;
    return record;
}

// A missing sender counts as tag 0, which is not OK. Ctrl is read at the moment of the press and
// asks for a new tab, on OK only.
void NQuickConn::ButtonPressed(QAbstractButton* sender) {
    const int tag = sender ? sender->property("tag").toInt() : 0;
    iOK = tag == 1;
    iNewTab = iOK && (QApplication::keyboardModifiers() & Qt::ControlModifier);
    if (iOK) {
        XString addressPassword;
        const CServerInfo record = Record(&addressPassword);
        // Nothing to connect to: the sheet stays.
        if (record.iAddr.IsEmpty()) {
            iHost2->setFocus();
            return;
        }
        iServerInfo = record;
        // The address password goes into iServerInfo alone, where it also takes precedence over a
        // kept reference. The record stored below is the separate copy without it.
        if (iPassword->text().isEmpty() && !addressPassword.IsEmpty()) iServerInfo.iPass = addressPassword;
        if (NNewAddrBook* book = NNewAddrBook::Shared()) {
            // The connection is the stored site's, so that what is learnt on the way (a trusted
            // certificate, a corrected password) is kept with it.
            iServerInfo.SetABObject(NServerNode::ABObjectOf(book->StoreQuickConnection(record)));
            // The entry just stored is the newest and so the last one: with three entries kept, 2
            // is written. The size has to be read after storing, as that can add an entry or drop
            // the oldest.
            UserDefaults::Standard().SetValue(SelectionKey(), book->QuickConnections().size() - 1);
        }
    }
    NSheet::ButtonPressed(sender);
}
