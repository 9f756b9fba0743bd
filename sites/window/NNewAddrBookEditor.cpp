// The site editor: the panel that slides down over the lists, its controls bound to the selected
// site, the rules each protocol sets for them, the address presets, the SSH key choice that takes
// the password's place, the proxy and anonymous sheets, the local folder chooser and the
// reachability indicator.
//
// Values are written to the site as the user leaves a field or flips a switch; the password as
// typed waits in its field until Done, when it goes to the secret store. Done saves the site's
// store, Cancel rolls it back.
#include "clients/sftp/NSshKeyTransformer.h"
#include "clients/sftp/NSshKeys.h"
#include "common/alerts/NCustomAlert.h"
#include "common/alerts/NQuestion.h"
#include "common/base/NAppHelp.h"
#include "common/base/NServiceHosts.h"
#include "common/prefs/NPrefs.h"
#include "common/util/NAppHelpUi.h"
#include "common/widgets/NButtonInCombo.h"
#include "common/widgets/NColorRoundedView.h"
#include "common/widgets/NTextField.h"
#include "engine/text/CTextConverter.h"
#include "platform/IcmpEcho.h"
#include "platform/Localization.h"
#include "platform/ObjectStore.h"
#include "sites/NAnonymous.h"
#include "sites/NNewAddrBook.h"
#include "sites/NProxy.h"
#include "sites/window/ImageAndTextCellPath.h"
#include "sites/window/NABListModel.h"
#include "sites/window/NABTableView.h"
#include "sites/window/NABWindowParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Call sites wrap their keys in MLOC and this looks up the translation at run time, so a title
// follows the language in force when the widget is built. Keys are read as Latin-1 and must stay
// plain ASCII.
QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

// Keeps the protocol rules readable as sets: In(11, {0, 1, 2}) is false, In(2, {0, 1, 2}) is true.
// The numbers are the stored protocol numbers, not positions in the pop-up.
bool In(int protocol, std::initializer_list<int> set) {
    return std::find(set.begin(), set.end(), protocol) != set.end();
}

// The protocols the pop-up offers, in its order, with their titles.
const std::pair<int, const char*> kProtocols[] = {
    {0, MLOC("ProtoFTP")},      {2, MLOC("ProtoFTPS")},       {1, MLOC("ProtoSFTP")},
    {4, MLOC("ProtoWebDAV")},   {10, MLOC("ProtoDavPreset")}, {11, MLOC("ProtoS3")},
    {12, MLOC("ProtoYouTube")}, {13, MLOC("ProtoGDrive")},    {14, MLOC("ProtoDropbox")}};

// File-name encodings by their stored numbers.
const std::pair<StringEncoding, const char*> kEncodings[] = {
    {kStringEncodingUTF8, "Unicode (UTF-8)"},
    {kStringEncodingISOLatin1, "Western (ISO Latin 1)"},
    {kStringEncodingWindowsLatin1, "Western (Windows Latin 1)"},
    {kStringEncodingMacRoman, "Western (Mac OS Roman)"},
    {kStringEncodingISOLatin2, "Central European (ISO Latin 2)"},
    {kStringEncodingWindowsLatin2, "Central European (Windows Latin 2)"},
    {kStringEncodingWindowsCyrillic, "Cyrillic (Windows)"},
    {kStringEncodingKOI8R, "Cyrillic (KOI8-R)"},
    {kStringEncodingShiftJIS, "Japanese (Shift JIS)"},
    {kStringEncodingEUCJP, "Japanese (EUC)"},
    {kStringEncodingEUCKR, "Korean (EUC)"},
    {kStringEncodingGB18030, "Chinese (GB 18030)"},
    {kStringEncodingBig5, "Traditional Chinese (Big 5)"}};

// The circle is inset by 1.5 pixels on a 12-pixel square, which leaves room for the smoothed
// outline. The result fits the 14 by 14 indicator label without scaling, so a larger dot needs a
// larger label too.
QPixmap Dot(const QColor& colour) {
    QPixmap dot(12, 12);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour.darker(130));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    return dot;
}

// Hands the control back with its own type, so creation, tagging and assignment fit in one
// expression. The number is what ApplyTaggedRules switches on when the protocol changes; a control
// without it is left alone there.
template <typename T>
T* Tagged(T* control, int tag) {
    control->setProperty("tag", tag);
    return control;
}

QCheckBox* Switch(QWidget* parent, const char* name, const char* key) {
    auto* box = new QCheckBox(Text(key), parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

NTextField* Field(QWidget* parent, const char* name, NTextField::Cell cell = NTextField::Cell::Plain) {
    auto* field = new NTextField(parent, cell);
    field->setObjectName(QLatin1String(name));
    field->setMinimumWidth(220);
    return field;
}

// A folder field with its chooser button beside it.
QHBoxLayout* FolderRow(QWidget* parent, const char* fieldName, const char* buttonName, const char* tipKey,
                       NTextField** field, QToolButton** button) {
    // The row is made without a parent and belongs to nobody until the caller adds it to a form.
    // The field and button are handed out through the two pointers, which must not be null.
    auto* row = new QHBoxLayout;
    *field = Field(parent, fieldName);
    *button = new QToolButton(parent);
    (*button)->setObjectName(QLatin1String(buttonName));
    (*button)->setText(QStringLiteral("…"));
    (*button)->setFixedWidth(28);
    (*button)->setToolTip(Text(tipKey));
    // The field takes the spare width; the button keeps its fixed 28 pixels.
    row->addWidget(*field, 1);
    row->addWidget(*button);
    return row;
}

} // namespace

// ===== Building ============================================================================================

void NNewAddrBook::BuildEditor() {
    // Widgets are built first and signals connected last, so the changes made while filling combos
    // and setting ranges reach no handler. SelectedServer and the other handlers are consulted
    // only when a signal fires, not while building.
    NABWindowParts& w = *iW;
    // A child of iView1 placed by hand: PositionView2 and AnimateDown set its geometry in iView1's
    // coordinates, which is what lets it slide over the lists.
    w.iView2 = new QScrollArea(w.iView1);
    w.iView2->setObjectName(QStringLiteral("ABDetails"));
    w.iView2->setFrameShape(QFrame::NoFrame);
    // The inner widget grows with the scroll area, while the panel inside it stays at most 620
    // pixels wide, centred at the top. On a low window the content scrolls instead of being
    // squeezed.
    w.iView2->setWidgetResizable(true);
    w.iView2->hide();
    w.iSmallView = new QWidget;
    w.iSmallView->setAutoFillBackground(true);
    auto* centre = new QGridLayout(w.iSmallView);
    centre->setContentsMargins(16, 14, 16, 14);
    w.iEditBgView = new NColorRoundedView(w.iSmallView);
    w.iEditBgView->setMaximumWidth(620);
    centre->addWidget(w.iEditBgView, 0, 0, Qt::AlignHCenter | Qt::AlignTop);
    // iSmallView was created without a parent; the scroll area takes ownership here.
    w.iView2->setWidget(w.iSmallView);

    auto* panel = new QVBoxLayout(w.iEditBgView);
    panel->setContentsMargins(18, 14, 18, 14);
    panel->setSpacing(10);
    w.iDetailsView = w.iEditBgView;

    // The site's name and its protocol.
    auto* head = new QHBoxLayout;
    w.iBookmarkName = new QLineEdit(w.iEditBgView);
    w.iBookmarkName->setObjectName(QStringLiteral("ABSiteName"));
    QFont big = w.iBookmarkName->font();
    // A font set in points reports a pixel size of -1. Adding 4 to that would give a 3-pixel font,
    // so such a font is only made bold.
    if (big.pixelSize() > 0) big.setPixelSize(big.pixelSize() + 4);
    big.setBold(true);
    w.iBookmarkName->setFont(big);
    w.iBookmarkName->setFrame(false);
    w.iBookmarkName->setMinimumWidth(300);
    w.iConnStat = new QLabel(w.iEditBgView);
    w.iConnStat->setObjectName(QStringLiteral("ABConnStat"));
    w.iConnStat->setFixedSize(14, 14);
    head->addWidget(w.iBookmarkName, 1);
    head->addWidget(w.iConnStat);
    panel->addLayout(head);
    auto* protocolRow = new QHBoxLayout;
    auto* protocolLabel = new QLabel(Text(MLOC("ProtocolLabel")), w.iEditBgView);
    w.iProtocolCombo = new QComboBox(w.iEditBgView);
    w.iProtocolCombo->setObjectName(QStringLiteral("ABProtocol"));
    w.iProtocolCombo->setIconSize(QSize(18, 18));
    // The protocol number travels as item data because the order of the pop-up differs from the
    // numbers: protocol 1 sits at index 2. Reading or selecting by index would pick the wrong
    // protocol.
    for (const auto& [protocol, key] : kProtocols)
        w.iProtocolCombo->addItem(SmallIconForProtocol(protocol), Text(key), protocol);
    protocolRow->addWidget(protocolLabel);
    protocolRow->addWidget(w.iProtocolCombo);
    protocolRow->addStretch(1);
    panel->addLayout(protocolRow);

    w.iTabView = new QTabWidget(w.iEditBgView);
    w.iTabView->setObjectName(QStringLiteral("ABEditorTabs"));
    panel->addWidget(w.iTabView, 1);

    // Tab "1": where and who.
    auto* general = new QWidget;
    general->setObjectName(QStringLiteral("1"));
    auto* form = new QFormLayout(general);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setContentsMargins(12, 12, 12, 12);
    w.iAddress = Field(general, "ABAddress");
    form->addRow(Text(MLOC("HostLabel")), w.iAddress);
    auto* userRow = new QHBoxLayout;
    w.iUserTF = Field(general, "ABUser");
    auto* anonymous = Tagged(new QPushButton(Text(MLOC("ABAnonymous")), general), 11);
    anonymous->setObjectName(QStringLiteral("ABAnonymousBtn"));
    userRow->addWidget(w.iUserTF, 1);
    userRow->addWidget(anonymous);
    w.iUserLabel = new QLabel(Text(MLOC("UserLabel")), general);
    form->addRow(w.iUserLabel, userRow);
    auto* passwordRow = new QHBoxLayout;
    auto* passwordBox = new QWidget(general);
    passwordBox->setObjectName(QStringLiteral("ABPasswordBox"));
    // The password field and the key field share one grid cell. ShowSshKey shows one and hides the
    // other, so the form does not shift when a key takes the password's place.
    auto* stack = new QGridLayout(passwordBox);
    stack->setContentsMargins(0, 0, 0, 0);
    w.iPasswordTF = Field(passwordBox, "ABPassword", NTextField::Cell::Secure);
    w.iSshKeyField = Field(passwordBox, "ABSshKey", NTextField::Cell::Secure);
    // This field shows the name of a key, not a secret, so its text is readable. What stands for
    // the key itself is kept in its "reference" property, apart from the displayed name.
    w.iSshKeyField->setEchoMode(QLineEdit::Normal);
    w.iSshKeyField->setReadOnly(true);
    w.iSshKeyField->hide();
    stack->addWidget(w.iPasswordTF, 0, 0);
    stack->addWidget(w.iSshKeyField, 0, 0);
    w.iSshKeyBtn = Tagged(new NButtonInCombo(passwordBox), 12);
    w.iSshKeyBtn->setObjectName(QStringLiteral("ABSshKeyBtn"));
    w.iSshKeyBtn->setProperty("tag", 2); // the key menu of GetButtonMenuFor
    // The button's "tag" has to be 2 for its menu, a number the proxy switch also uses.
    // ApplyTaggedRules reads "editorTag" first, so the button follows rule 12, SFTP alone, instead
    // of the proxy's rule.
    w.iSshKeyBtn->setProperty("editorTag", 12);
    // The checked state stands for "a key is in use". ShowSshKey sets it, and SshKeyMenu reads it
    // to decide between offering keys and taking the choice back.
    w.iSshKeyBtn->setCheckable(true);
    w.iSshKeyBtn->setFlat(true);
    w.iSshKeyBtn->setIcon(
        NAppHelpUi::ThemeIcon(QStringLiteral("dialog-password"), QStyle::SP_DialogOkButton));
    w.iSshKeyBtn->setIconSize(QSize(14, 14));
    w.iSshKeyBtn->setFixedSize(22, 20);
    w.iSshKeyBtn->setToolTip(Text(MLOC("ABSshKeyTip")));
    w.iSshKeyBtn->SetDelegate(this);
    w.iSshKeyBtn->setITextField(w.iPasswordTF);
    passwordBox->installEventFilter(&w);
    w.iShowPassBtn = new QToolButton(general);
    w.iShowPassBtn->setObjectName(QStringLiteral("ABShowPassword"));
    w.iShowPassBtn->setIcon(
        NAppHelpUi::ThemeIcon(QStringLiteral("edit-find"), QStyle::SP_FileDialogContentsView));
    w.iShowPassBtn->setToolTip(Text(MLOC("ABShowPasswordTip")));
    // Showing a stored password waits for the session owner's authorisation.
    w.iShowPassBtn->setEnabled(false);
    passwordRow->addWidget(passwordBox, 1);
    passwordRow->addWidget(w.iShowPassBtn);
    w.iPasswordLabel = new QLabel(Text(MLOC("PasswordLabel")), general);
    form->addRow(w.iPasswordLabel, passwordRow);
    auto* keyHint = Tagged(new QLabel(Text(MLOC("ABSshKeyHint")), general), 9);
    keyHint->setWordWrap(true);
    keyHint->setObjectName(QStringLiteral("ABSshKeyHint"));
    form->addRow(QString(), keyHint);
    // The remote folder chooser comes with the folder browser of its own.
    QHBoxLayout* remoteRow =
        FolderRow(general, "ABRemote", "ABRemoteBtn", MLOC("ABRemoteChooseTip"), &w.iRemoteTF, &w.iRemoteBtn);
    w.iRemoteLabel = new QLabel(Text(MLOC("RemoteS3Label")), general);
    form->addRow(w.iRemoteLabel, remoteRow);
    form->addRow(Text(MLOC("ABLocalLabel")), FolderRow(general, "ABLocal", "ABLocalBtn",
                                                       MLOC("ABLocalChooseTip"), &w.iLocalTF, &w.iLocalBtn));
    w.iPassiveSwitch = Tagged(Switch(general, "ABPassive", MLOC("QCPassive")), 1);
    // Carries no tag on purpose of the rules: SetProtocol shows it for FTPS and hides it
    // otherwise, so ApplyTaggedRules passes over it.
    w.iImplicitFTPS = Switch(general, "ABImplicit", MLOC("QCImplicit"));
    form->addRow(QString(), w.iPassiveSwitch);
    form->addRow(QString(), w.iImplicitFTPS);
    w.iTabView->addTab(general, Text(MLOC("ABTabGeneral")));

    // Tab "2": the connection's finer settings.
    auto* advanced = new QWidget;
    advanced->setObjectName(QStringLiteral("2"));
    auto* more = new QFormLayout(advanced);
    more->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    more->setContentsMargins(12, 12, 12, 12);
    w.iProtCSwitch = Tagged(Switch(advanced, "ABProtC", MLOC("ABProtC")), 3);
    more->addRow(QString(), w.iProtCSwitch);
    w.iPercentSwitch = Tagged(Switch(advanced, "ABPercent", MLOC("ABPercent")), 4);
    more->addRow(QString(), w.iPercentSwitch);
    auto* keepRow = new QHBoxLayout;
    w.iKeepAliveSwitch = Tagged(Switch(advanced, "ABKeepAlive", MLOC("ABKeepAlive")), 5);
    w.iKeepAliveVal = Tagged(new QSpinBox(advanced), 6);
    w.iKeepAliveVal->setObjectName(QStringLiteral("ABKeepAliveVal"));
    // A new spin box stands at 0, so setting this range moves it to 10 and emits valueChanged.
    // Nothing is connected yet, so no site receives that 10.
    w.iKeepAliveVal->setRange(10, 3600);
    w.iKeepAliveVal->setSuffix(Text(MLOC("ABSeconds")));
    keepRow->addWidget(w.iKeepAliveSwitch);
    keepRow->addWidget(w.iKeepAliveVal);
    keepRow->addStretch(1);
    more->addRow(QString(), keepRow);
    auto* permRow = new QHBoxLayout;
    w.iPermSwitch = Tagged(Switch(advanced, "ABPerm", MLOC("ABUpPerm")), 7);
    // Tags 15, 8 and 6 have no case in ApplyTaggedRules. The permission text and button are set
    // after its loop and in SetPerm, the seconds in SetNOOP.
    w.iPermText = Tagged(new QLineEdit(advanced), 15);
    w.iPermText->setObjectName(QStringLiteral("ABPermText"));
    w.iPermText->setFixedWidth(56);
    w.iPermText->setMaxLength(3);
    w.iPermBtn = Tagged(new QPushButton(Text(MLOC("ABPermissions")), advanced), 8);
    w.iPermBtn->setObjectName(QStringLiteral("ABPermBtn"));
    permRow->addWidget(w.iPermSwitch);
    permRow->addWidget(w.iPermText);
    permRow->addWidget(w.iPermBtn);
    permRow->addStretch(1);
    more->addRow(QString(), permRow);
    // The label has a tag of its own so that it is greyed together with the encoding pop-up.
    auto* encodingLabel = Tagged(new QLabel(Text(MLOC("ABEncoding")), advanced), 13);
    w.iEncoding = Tagged(new QComboBox(advanced), 10);
    w.iEncoding->setObjectName(QStringLiteral("ABEncodingPopup"));
    // The number is stored as qlonglong, and LoadDetails and ApplyTaggedRules look it up as
    // qlonglong too. Keep the types alike, or findData may miss the entry and the pop-up falls
    // back to its first one.
    for (const auto& [number, name] : kEncodings)
        w.iEncoding->addItem(QString::fromLatin1(name), qlonglong(number));
    more->addRow(encodingLabel, w.iEncoding);
    auto* proxyRow = new QHBoxLayout;
    w.iProxySwitch = Tagged(Switch(advanced, "ABProxySwitch", MLOC("ABProxy")), 2);
    // No member keeps this button; its tag is the way ApplyTaggedRules finds it among the panel's
    // children.
    auto* proxyEdit = Tagged(new QPushButton(Text(MLOC("ABProxyEdit")), advanced), 14);
    proxyEdit->setObjectName(QStringLiteral("ABProxyEdit"));
    proxyRow->addWidget(w.iProxySwitch);
    proxyRow->addWidget(proxyEdit);
    proxyRow->addStretch(1);
    more->addRow(QString(), proxyRow);
    w.iHttpTF = new QLineEdit(advanced);
    w.iHttpTF->setObjectName(QStringLiteral("ABHttp"));
    more->addRow(Text(MLOC("ABHttpLabel")), w.iHttpTF);
    w.iTabView->addTab(advanced, Text(MLOC("ABTabAdvanced")));

    // Tab "3": the saved folders.
    auto* folders = new QWidget;
    folders->setObjectName(QStringLiteral("3"));
    auto* folderColumn = new QVBoxLayout(folders);
    folderColumn->setContentsMargins(8, 8, 8, 8);
    w.iPathsTable = new NABTableView(this, folders);
    w.iPathsTable->setObjectName(QStringLiteral("ABPaths"));
    w.iPathModel = new NABListModel(this, NABListModel::Paths, w.iPathsTable);
    w.iPathsTable->setModel(w.iPathModel);
    w.iPathsTable->setItemDelegateForColumn(0, new ImageAndTextCellPath(w.iPathsTable));
    w.iPathsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    w.iPathsTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    w.iPathsTable->verticalHeader()->setDefaultSectionSize(22);
    w.iPathsTable->horizontalHeader()->resizeSection(0, 180);
    w.iPathsTable->setMinimumHeight(160);
    folderColumn->addWidget(w.iPathsTable, 1);
    auto* folderBar = new QHBoxLayout;
    auto* addPath = new QToolButton(folders);
    addPath->setObjectName(QStringLiteral("ABAddPath"));
    addPath->setIcon(NAppHelpUi::ThemeIcon(QStringLiteral("list-add"), QStyle::SP_FileDialogNewFolder));
    auto* removePath = new QToolButton(folders);
    removePath->setObjectName(QStringLiteral("ABRemovePath"));
    removePath->setIcon(NAppHelpUi::ThemeIcon(QStringLiteral("list-remove"), QStyle::SP_TrashIcon));
    folderBar->addWidget(addPath);
    folderBar->addWidget(removePath);
    folderBar->addStretch(1);
    folderColumn->addLayout(folderBar);
    w.iTabView->addTab(folders, Text(MLOC("ABTabFolders")));

    // Cancel (3) and Done (2).
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Tags 3 and 2 repeat numbers that mean encrypted data and proxy in the protocol rules.
    // ApplyTaggedRules therefore skips these two buttons by pointer; without that, Done would be
    // greyed for S3 and Cancel for anything but FTPS.
    w.iCancelBtn = Tagged(new QPushButton(Text(MLOC("BtnCancel")), w.iEditBgView), 3);
    w.iCancelBtn->setObjectName(QStringLiteral("ABEditCancel"));
    w.iDoneBtn = Tagged(new QPushButton(Text(MLOC("ABDone")), w.iEditBgView), 2);
    w.iDoneBtn->setObjectName(QStringLiteral("ABEditDone"));
    w.iDoneBtn->setDefault(true);
    for (QPushButton* b : {w.iCancelBtn, w.iDoneBtn})
        b->setMinimumWidth(96);
    buttons->addWidget(w.iCancelBtn);
    buttons->addWidget(w.iDoneBtn);
    panel->addLayout(buttons);

    // The site's values as the user changes them.
    auto site = [this]() -> NServerNode* { return iW && !iW->iLoading ? SelectedServer() : nullptr; };
    // editingFinished also comes when the user just leaves the field, so the value is compared
    // first and an untouched site is not written. While iLoading is set, site() gives null, and
    // filling the controls from code cannot be mistaken for an edit.
    connect(w.iBookmarkName, &QLineEdit::editingFinished, this, [this, site] {
        if (NServerNode* s = site(); s && s->StoredName() != iW->iBookmarkName->text())
            s->setName(iW->iBookmarkName->text());
    });
    // activated comes from the user's choice, not from setCurrentIndex, so loading a site does not
    // run the presets. It comes also when the same entry is picked again, which applies them once
    // more.
    connect(w.iProtocolCombo, &QComboBox::activated, this, [this, site] {
        NServerNode* s = site();
        if (!s) return;
        // The site must hold the new protocol before SetProtocol runs, since that method reads it
        // from the site and not from the pop-up.
        s->setProtocol(iW->iProtocolCombo->currentData().toInt());
        SetProtocol(true);
    });
    connect(w.iAddress, &QLineEdit::editingFinished, this, [this, site] {
        if (NServerNode* s = site(); s && s->address() != iW->iAddress->text())
            s->setAddress(iW->iAddress->text());
    });
    // Each keystroke restarts the one-second wait, so a half-typed host is not tested while typing
    // goes on.
    connect(w.iAddress, &QLineEdit::textEdited, this, [this] { iW->iAddressTimer.start(1000); });
    // The field itself is passed because the site still holds the old address until the field is
    // left.
    connect(&w.iAddressTimer, &QTimer::timeout, this, [this] { TestReachability(iW->iAddress); });
    connect(&w.iReachabilityTimer, &QTimer::timeout, this, [this] { TestReachability(nullptr); });
    connect(w.iUserTF, &QLineEdit::editingFinished, this, [this, site] {
        NServerNode* s = site();
        if (!s || s->user() == iW->iUserTF->text()) return;
        // When setUser answers false the name was not taken, and CheckCredentials examines both
        // credential fields and raises its sheet if either is unfit.
        if (!s->setUser(iW->iUserTF->text())) CheckCredentials();
    });
    // textEdited comes from typing and not from setText, so a stored password arriving in the
    // field does not count as an edit. Code that sets a new password has to raise the flag itself,
    // as Anonymous and SshKeyMenu do.
    connect(w.iPasswordTF, &QLineEdit::textEdited, this, [this] { iW->iPasswordEdited = true; });
    // Both folder fields share one handler that differs by the key it writes. The pair is copied
    // into each lambda, so nothing refers to the loop variables afterwards.
    for (auto [field, key] : {std::pair{w.iRemoteTF, "rfolder"}, std::pair{w.iLocalTF, "lfolder"}}) {
        connect(field, &QLineEdit::editingFinished, this, [site, field, key] {
            if (NServerNode* s = site(); s && s->Value(QLatin1String(key)).toString() != field->text())
                s->SetValue(QLatin1String(key), field->text());
        });
    }
    connect(w.iHttpTF, &QLineEdit::editingFinished, this, [this, site] {
        if (NServerNode* s = site(); s && s->http() != iW->iHttpTF->text()) s->setHttp(iW->iHttpTF->text());
    });
    // The switches listen to clicked, which setChecked does not emit. LoadDetails and
    // ApplyTaggedRules can therefore set them without writing to the site.
    connect(w.iPassiveSwitch, &QCheckBox::clicked, this, [site](bool on) {
        if (NServerNode* s = site()) s->setPassive(on);
    });
    connect(w.iProtCSwitch, &QCheckBox::clicked, this, [site](bool on) {
        if (NServerNode* s = site()) s->setProtC(on);
    });
    connect(w.iPercentSwitch, &QCheckBox::clicked, this, [site](bool on) {
        if (NServerNode* s = site()) s->setConvertNN(on);
    });
    connect(w.iKeepAliveSwitch, &QCheckBox::clicked, this, [this, site](bool on) {
        if (NServerNode* s = site()) s->setKeepAlive(on);
        // The seconds can be edited only while the switch is on, so their state is worked out
        // again after each click.
        SetNOOP();
    });
    // Unlike clicked, valueChanged also fires when code calls setValue. The iLoading check inside
    // site() keeps LoadDetails from writing here; the comparison spares a write of the same
    // number.
    connect(w.iKeepAliveVal, &QSpinBox::valueChanged, this, [site](int seconds) {
        if (NServerNode* s = site(); s && s->keepAliveVal() != seconds) s->setKeepAliveVal(seconds);
    });
    connect(w.iPermSwitch, &QCheckBox::clicked, this, [this, site](bool on) {
        if (NServerNode* s = site()) s->setChmod(on);
        SetPerm();
    });
    connect(w.iPermText, &QLineEdit::editingFinished, this, [this, site] {
        NServerNode* s = site();
        if (!s) return;
        // Three octal digits; anything else keeps the value there was.
        bool ok = false;
        // Read in base 8: "755" gives 493, which is 0755, while "789" fails to parse and leaves
        // the site as it was.
        const int bits = iW->iPermText->text().toInt(&ok, 8);
        if (ok && bits >= 0 && bits <= 0777 && !iW->iPermText->text().isEmpty()) s->setChmodVal(bits);
        // The text is always rewritten from the site, so a refused entry is replaced by the old
        // value and an accepted one appears in its plain form: "007" becomes "7".
        iW->iPermText->setText(QString::number(s->chmodVal(), 8));
    });
    connect(w.iEncoding, &QComboBox::activated, this, [this, site] {
        if (NServerNode* s = site()) s->setEncoding(quint32(iW->iEncoding->currentData().toLongLong()));
    });
    // Has to check iLoading itself, since it goes through SetImplicitFTPS instead of site().
    connect(w.iImplicitFTPS, &QCheckBox::clicked, this, [this](bool on) {
        if (!iW->iLoading) SetImplicitFTPS(on);
    });
    connect(w.iProxySwitch, &QCheckBox::clicked, this, [this, site](bool on) {
        if (NServerNode* s = site()) s->setProxySet(on);
        // Switching on leads straight to the proxy sheet. Switching off makes EditProxy return at
        // once, so the proxy details already stored stay for the next time.
        EditProxy(on);
    });
    // With the proxy switched off the call gets false and no sheet opens.
    connect(proxyEdit, &QPushButton::clicked, this, [this] { EditProxy(iW->iProxySwitch->isChecked()); });
    connect(anonymous, &QPushButton::clicked, this, [this] { Anonymous(); });
    connect(w.iLocalBtn, &QToolButton::clicked, this, [this] { GetLocal(); });
    connect(w.iSshKeyBtn, &QPushButton::clicked, this, [this] { SshKeyBtnAction(); });
    connect(addPath, &QToolButton::clicked, this, [this] { AddPath(); });
    connect(removePath, &QToolButton::clicked, this, [this] { RemovePath(); });
    connect(w.iDoneBtn, &QPushButton::clicked, this, [this] { EditServer(2); });
    connect(w.iCancelBtn, &QPushButton::clicked, this, [this] { EditServer(3); });
    connect(w.iTabView, &QTabWidget::currentChanged, this, [this](int index) {
        // The saved folders only for a site that keeps them.
        if (index != 2 || !iW) return;
        // Index 2 is the folders tab. It is refused without a selected site, in a batch group, in
        // the recent group and for YouTube.
        NGroupNode* group = SelectedGroup();
        NServerNode* s = SelectedServer();
        const bool allowed = group && !group->IsBatch() && group->sortIndex() != NGroupNode::kRecent && s &&
                             s->protocol() != 12;
        // This emits currentChanged again, now with index 0, and that call returns at the first
        // check, so the handler does not loop.
        if (!allowed) iW->iTabView->setCurrentIndex(0);
    });
}

// ===== Opening and closing =================================================================================

bool NNewAddrBook::iDetails() const {
    // The window's parts may not exist, and then the editor counts as closed.
    return iW && iW->iDetails;
}

void NNewAddrBook::PositionView2() {
    // Keeps the panel fitted to iView1. A closed panel is parked exactly one height above: with a
    // view 600 pixels high its top lies at -600, ready to slide down.
    if (!iW || !iW->iView1) return;
    NABWindowParts& w = *iW;
    const QRect all = w.iView1->rect();
    if (w.iDetails) {
        // During a slide the animation sets the geometry; writing it here as well would make the
        // panel jump.
        if (!w.iAnimation) w.iView2->setGeometry(all);
    } else {
        w.iView2->setGeometry(all.translated(0, -all.height()));
    }
}

// Closes the editor at once, without a slide, and brings the lists back. It neither saves nor
// rolls back, so a caller with changes to keep or drop must settle them itself.
void NNewAddrBook::ParkView2() {
    if (!iW) return;
    NABWindowParts& w = *iW;
    if (w.iDetails) {
        if (w.iPing) w.iPing->Stop();
        w.iReachabilityTimer.stop();
        w.iAddressTimer.stop();
    }
    // Must be cleared before PositionView2 is called below, which otherwise would lay the panel
    // over the whole view instead of parking it.
    w.iDetails = false;
    w.iNewServer = false;
    w.iView2->hide();
    w.iSplitView->show();
    PositionView2();
}

// Sets iDetails at the start of the slide, in both directions, so EditServer sees the coming state
// at once: a second Done or Cancel during the closing slide does nothing.
void NNewAddrBook::AnimateDown(bool open) {
    NABWindowParts& w = W();
    const QRect all = w.iView1->rect();
    const QRect above = all.translated(0, -all.height());
    if (open) {
        w.iDetails = true;
        w.iView2->setGeometry(above);
        w.iView2->show();
        w.iView2->raise();
        // LoadDetails goes before SetProtocol, because the protocol rules read the controls:
        // SetPerm and SetNOOP look at their switches, which must already show this site's values.
        LoadDetails();
        // False, because opening a site must not apply the presets, which would replace its
        // address or clear its user.
        SetProtocol(false);
        w.iTabView->setCurrentIndex(0);
    } else {
        w.iDetails = false;
        if (w.iPing) w.iPing->Stop();
        w.iReachabilityTimer.stop();
        w.iAddressTimer.stop();
        // The lists are shown before the panel leaves, so they are there to be uncovered by the
        // slide.
        w.iSplitView->show();
    }
    auto* animation = new QPropertyAnimation(w.iView2, "geometry", w.iView2);
    // The favourites-only window skips the slide by taking 0 milliseconds; otherwise opening takes
    // 400 and closing 200. The finished handler does its work in each case.
    animation->setDuration(w.iFavoritesOnly ? 0 : open ? 400 : 200);
    animation->setStartValue(open ? above : w.iView2->geometry());
    animation->setEndValue(open ? all : above);
    w.iAnimation = animation;
    connect(animation, &QPropertyAnimation::finished, this, [this, open] {
        // The window's parts can be gone by the time the slide ends.
        if (!iW) return;
        NABWindowParts& parts = *iW;
        if (open) {
            // The lists are hidden only when the panel covers them fully; earlier they would
            // vanish under the moving edge.
            parts.iSplitView->hide();
            TestReachability(nullptr);
            parts.iBookmarkName->setFocus(Qt::OtherFocusReason);
        } else {
            parts.iView2->hide();
            // The list is rebuilt after the slide and not during it, so changed names and icons
            // show once the editor is out of the way.
            ReloadServers();
            parts.iABServers->setFocus(Qt::OtherFocusReason);
            parts.iNewServer = false;
        }
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The tags stand for commands: 0 and 1 open the editor on the selected site, 2 is Done, 3 is
// Cancel. Opening an open editor, and Done or Cancel on a closed one, are ignored.
void NNewAddrBook::EditServer(int tag) {
    NABWindowParts& w = W();
    switch (tag) {
    case 0:
    case 1:
        if (!SelectedServer() || w.iDetails) return;
        AnimateDown(true);
        return;
    case 2:
        if (!w.iDetails) return;
        // Moving the focus makes the field being typed in emit editingFinished, so its handler
        // runs before the credentials are checked.
        w.iBookmarkName->setFocus(Qt::OtherFocusReason);
        // Unfit credentials leave the editor open with the fields as they are, and nothing is
        // saved.
        if (!CheckCredentials()) return;
        AcceptChanges();
        if (w.iFavoritesOnly) Close(true);
        return;
    case 3: {
        if (!w.iDetails) return;
        NServerNode* site = SelectedServer();
        // Without a selected site the store is found through the selected group, so Cancel can
        // still roll back.
        ObjectStore* store = site ? site->Store() : (SelectedGroup() ? SelectedGroup()->Store() : nullptr);
        w.iPasswordEdited = false;
        // With this cleared, the next SetPasswordField call for the same site fetches the stored
        // password again; otherwise it would take the site as already loaded and keep the
        // discarded text.
        w.iPasswordSite = nullptr;
        // Rolls back one store, that of the selected site or group, while Done saves all of them.
        if (store) store->Rollback();
        AnimateDown(false);
        if (w.iFavoritesOnly) Close(true);
        return;
    }
    default:
        return;
    }
}

bool NNewAddrBook::CheckCredentials() {
    NABWindowParts& w = W();
    // Looks at what the two fields hold now and not at the site, so a password that has not been
    // stored yet is checked as well.
    const bool clean = NServerFields::IsCleanCredential(w.iUserTF->text()) &&
                       NServerFields::IsCleanCredential(w.iPasswordTF->text());
    if (clean) return true;
    auto* alert = new NCustomAlert;
    alert->setMessageText(Text(MLOC("ABBadCredential")));
    alert->setInformativeText(Text(MLOC("ABBadCredential2")));
    alert->addButtonWithTitle(Text(MLOC("BtnOK")));
    alert->window()->setObjectName(QStringLiteral("ABCredentialSheet"));
    // The sheet has only one button and its answer is not needed, hence the empty handler. Callers
    // act on the returned false.
    alert->beginSheetModalForWindow(iView1(), [](int) {});
    return false;
}

bool NNewAddrBook::AcceptChanges() {
    NABWindowParts& w = W();
    NServerNode* site = SelectedServer();
    if (site) {
        // What the fields hold now, also the one still being typed in.
        if (site->StoredName() != w.iBookmarkName->text()) site->setName(w.iBookmarkName->text());
        if (site->address() != w.iAddress->text()) site->setAddress(w.iAddress->text());
        if (site->user() != w.iUserTF->text()) site->setUser(w.iUserTF->text());
        if (site->rfolder() != w.iRemoteTF->text()) site->setRfolder(w.iRemoteTF->text());
        if (site->lfolder() != w.iLocalTF->text()) site->setLfolder(w.iLocalTF->text());
        if (site->http() != w.iHttpTF->text()) site->setHttp(w.iHttpTF->text());
        // A password is sent only when it was changed and the change was made for this very site.
        // The second test keeps a pending edit from ending up on another site after the selection
        // has moved.
        if (w.iPasswordEdited && w.iPasswordSite == site) {
            const QString secret = w.iSshKeyField->isVisible()
                                       ? w.iSshKeyField->property("reference").toString()
                                       : w.iPasswordTF->text();
            // The secret store answers later, when the site may be deleted already; the guarded
            // pointer then reads null and the late save is skipped.
            QPointer<NServerNode> held(site);
            // The store is saved again once the secret store holds the password.
            site->SetPass(secret, [this, held](const NSecretVault::Result& result) {
                if (!result.Ok()) {
                    NQuestion::ShowErrorSheet(Text(MLOC("ABPasswordNotKept")).arg(result.error),
                                              QStringLiteral(MLOC("ABNotSaved")), iView1());
                    return;
                }
                if (held) QuickSave(held->Store());
            });
        }
    }
    // The secret has been handed over by now, so the pending mark can go. Clearing the site as
    // well makes the next opening read the password from the secret store afresh.
    w.iPasswordEdited = false;
    w.iPasswordSite = nullptr;
    bool saved = true;
    // A failing store does not stop the others: each one is tried and shows its own error sheet,
    // and the method returns false if at least one failed. QuickSave reports success by an empty
    // text.
    for (ObjectStore* store : Stores()) {
        if (const QString error = QuickSave(store); !error.isEmpty()) {
            saved = false;
            NQuestion::ShowErrorSheet(error, QStringLiteral(MLOC("ABNotSaved")), iView1());
        }
    }
    if (w.iDetails) AnimateDown(false);
    return saved;
}

// ===== The controls and the selected site ==================================================================

void NNewAddrBook::LoadDetails() {
    NABWindowParts& w = W();
    NServerNode* site = SelectedServer();
    // Blocks the handlers that go through site(), above all the one on the seconds, whose
    // valueChanged fires on setValue.
    w.iLoading = true;
    w.iBookmarkName->setText(site ? site->StoredName() : QString());
    // A protocol the pop-up does not offer gives -1 from findData, and the first entry is shown
    // instead. The site's own number is not changed by that.
    w.iProtocolCombo->setCurrentIndex(site ? std::max(0, w.iProtocolCombo->findData(site->protocol())) : 0);
    w.iAddress->setText(site ? site->address() : QString());
    w.iUserTF->setText(site ? site->user() : QString());
    w.iRemoteTF->setText(site ? site->rfolder() : QString());
    w.iLocalTF->setText(site ? site->lfolder() : QString());
    w.iHttpTF->setText(site ? site->http() : QString());
    w.iPassiveSwitch->setChecked(site && site->passive());
    w.iProtCSwitch->setChecked(site && site->protC());
    w.iPercentSwitch->setChecked(site && site->convertNN());
    w.iKeepAliveSwitch->setChecked(site && site->keepAlive());
    // 90 seconds stand in when no site is selected. A stored value below 10 is shown as 10 by the
    // spin box's range, while the site keeps its number.
    w.iKeepAliveVal->setValue(site ? site->keepAliveVal() : 90);
    w.iPermSwitch->setChecked(site && site->chmod());
    // Shown in octal, to match how the field is read back: 0755 appears as "755".
    w.iPermText->setText(QString::number(site ? site->chmodVal() : 0755, 8));
    const int encoding = site ? w.iEncoding->findData(qlonglong(site->encoding())) : 0;
    // An encoding missing from the list is shown as the first entry, UTF-8, and the site keeps its
    // stored number until the user picks one.
    w.iEncoding->setCurrentIndex(std::max(0, encoding));
    w.iProxySwitch->setChecked(site && site->proxySet());
    // Implicit TLS has no field of its own: it is osType 10, which SetImplicitFTPS writes. This 10
    // has nothing to do with protocol 10.
    w.iImplicitFTPS->setChecked(site && site->osType() == 10);
    w.iLoading = false;
    SetPasswordField(site);
}

void NNewAddrBook::SetPasswordField(NServerNode* site) {
    NABWindowParts& w = W();
    // Loading the same site again leaves the password alone, so text typed but not yet stored
    // survives. To force a fresh read, iPasswordSite has to be cleared first.
    if (site == w.iPasswordSite) return;
    w.iPasswordSite = site;
    w.iPasswordEdited = false;
    w.iPasswordTF->clear();
    w.iSshKeyField->setProperty("reference", QString());
    // Starts from the plain password field; a key is shown later, when the stored text proves to
    // be a reference to one.
    ShowSshKey(false);
    if (!site) return;
    QPointer<NServerNode> held(site);
    // The stored password arrives from the secret store a moment later; what the user typed
    // meanwhile stays.
    site->Password([this, held](const QString& text, const NSecretVault::Result&) {
        // The answer is dropped if the window is gone, the site was deleted, another site has been
        // loaded meanwhile, or the user has begun typing. Without these tests one site's password
        // could appear under another.
        if (!iW || !held || iW->iPasswordSite != held || iW->iPasswordEdited) return;
        NABWindowParts& parts = *iW;
        // A stored password may be text of the user's or an encoded reference to an SSH key. Only
        // a reference is decoded to an id and looked up by name; a null name means that no such
        // key exists any more.
        if (NSshKeyTransformer::PasswordIsSshKey(text)) {
            const qint64 id = NSshKeyTransformer::DecodedSshKeyId(text);
            const QString name = NSshKeys::NameForId(id);
            if (!name.isNull()) {
                parts.iSshKeyField->setText(name);
                parts.iSshKeyField->setProperty("reference", text);
                // For other protocols the name and reference stay in the hidden field, so
                // SetProtocol can bring the key up if the user changes to SFTP.
                if (held->protocol() == 1) ShowSshKey(true);
                return;
            }
            // The key is gone: its reference gives way to an empty password.
            if (held->protocol() == 1) {
                // Marks the cleared field as an edit, so Done replaces the dead reference by an
                // empty password.
                parts.iPasswordEdited = true;
                return;
            }
        }
        parts.iPasswordTF->setText(text);
    });
}

// Sets each control's state from the protocol p alone, by its tag. S3, number 11, belongs to
// neither classic nor web, so it loses passive mode and the proxy but keeps percent conversion and
// upload permissions. SetPerm and SetNOOP then refine the result.
void NNewAddrBook::ApplyTaggedRules(int p) {
    NABWindowParts& w = *iW;
    const bool classic = In(p, {0, 1, 2});
    const bool web = In(p, {4, 10, 12, 13, 14});
    const bool cloud = In(p, {12, 13, 14});
    // The search goes through all levels, so controls inside the tabs are found. A new control
    // joins the rules just by having a tag.
    for (QWidget* control : w.iDetailsView->findChildren<QWidget*>()) {
        const int tag = control->property("editorTag").isValid() ? control->property("editorTag").toInt()
                                                                 : control->property("tag").toInt();
        // Widgets without a tag would read as 0. Done and Cancel have tags whose numbers mean
        // something else here, so they are left out by pointer.
        if (!control->property("tag").isValid() || control == w.iDoneBtn || control == w.iCancelBtn) continue;
        switch (tag) {
        case 1:
            control->setEnabled(p == 0 || p == 2);
            break;
        case 2:
        case 11:
        case 14:
        case 5:
            control->setEnabled(classic);
            break;
        case 3:
            control->setEnabled(p == 2);
            break;
        case 4:
            if (web) {
                // setChecked does not emit clicked, so the site is changed separately. The cast
                // relies on tag 4 being given to check boxes only, as is the case for tag 7 below.
                static_cast<QCheckBox*>(control)->setChecked(false);
                if (NServerNode* site = SelectedServer(); site && site->convertNN())
                    site->setConvertNN(false);
            }
            control->setEnabled(!web);
            break;
        case 7:
            // The title is set for each protocol, so the ordinary wording returns when the user
            // leaves S3.
            static_cast<QCheckBox*>(control)->setText(Text(p == 11 ? MLOC("ABS3UpPerm") : MLOC("ABUpPerm")));
            control->setEnabled(!web);
            break;
        case 9:
            // The hint on keys is for SFTP alone.
            control->setEnabled(p == 1);
            control->setVisible(p == 1);
            break;
        case 12:
            control->setEnabled(p == 1);
            break;
        case 10:
            if (cloud) {
                auto* combo = static_cast<QComboBox*>(control);
                // The pop-up is moved to UTF-8 and the site set to match, since a greyed control
                // showing another encoding than the site holds would mislead. setCurrentIndex does
                // not emit activated, so the handler does not write it.
                combo->setCurrentIndex(std::max(0, combo->findData(qlonglong(kStringEncodingUTF8))));
                if (NServerNode* site = SelectedServer(); site && site->encoding() != kStringEncodingUTF8)
                    site->setEncoding(kStringEncodingUTF8);
            }
            control->setEnabled(!cloud);
            break;
        case 13:
            control->setEnabled(!cloud);
            break;
        default:
            break;
        }
    }
    // 8 and 15: the permission button and text, hidden for S3; for FTP and FTPS they follow the
    // upload-permission switch.
    w.iPermBtn->setVisible(p != 11);
    w.iPermText->setVisible(p != 11);
    // These two come after the loop because SetNOOP reads whether its switch is enabled, which the
    // loop has just decided.
    SetPerm();
    SetNOOP();
}

void NNewAddrBook::SetNOOP() {
    if (!iW) return;
    NABWindowParts& w = *iW;
    // Both conditions count: a switch left checked but greyed by the protocol must not leave the
    // seconds editable.
    w.iKeepAliveVal->setEnabled(w.iKeepAliveSwitch->isEnabled() && w.iKeepAliveSwitch->isChecked());
}

void NNewAddrBook::SetPerm() {
    if (!iW) return;
    NABWindowParts& w = *iW;
    NServerNode* site = SelectedServer();
    const int p = site ? site->protocol() : 0;
    // For FTP and FTPS the text also needs the switch to be on; SFTP has it enabled whatever the
    // switch says, and the other protocols not at all. Without a site the FTP rule applies.
    bool rule = In(p, {0, 1, 2});
    if (p == 0 || p == 2) rule = rule && w.iPermSwitch->isChecked();
    w.iPermText->setEnabled(rule);
    // The permissions sheet comes with the local operations; until then the text is the way in.
    w.iPermBtn->setEnabled(false);
}

void NNewAddrBook::SetImplicitFTPS(bool on) {
    // Switching off writes 1 and does not bring back an earlier osType, so the value from before
    // is lost once the switch has been on.
    if (NServerNode* site = SelectedServer()) site->setOsType(on ? 10 : 1);
}

QString NNewAddrBook::iLastAddress() const {
    return iW ? iW->iLastAddress : QString();
}

void NNewAddrBook::setILastAddress(const QString& address) {
    NABWindowParts& w = W();
    // Goes out for each address passed in, also for a preset host that is not remembered below.
    Q_EMIT iLastAddressChanged(address);
    // The preset hosts of the WebDAV service and YouTube are never kept.
    if (address == NServiceHosts::Host(10) || address == NServiceHosts::Host(12)) return;
    // Say the user typed a host of their own, then chose protocol 10 and after it YouTube. The
    // first change stores that host; the second passes the preset of 10, which is not stored. A
    // change to FTP can then still bring the user's host back.
    w.iLastAddress = address;
}

// Brings the panel in line with the selected site's protocol. With byUser false it adapts the
// controls but leaves the user, address and remote folder alone; with true it also writes the
// presets. The site must hold the protocol already, and the order of the numbered steps matters:
// labels and rules first, fields refreshed from the site afterwards.
void NNewAddrBook::SetProtocol(bool byUser) {
    NABWindowParts& w = W();
    NServerNode* site = SelectedServer();
    if (!site) return;
    const int p = site->protocol();
    // Everything below sets controls from code, so the handlers are held off; values meant for the
    // site are written to it directly.
    w.iLoading = true;
    // 1. Implicit TLS for FTPS only.
    w.iImplicitFTPS->setVisible(p == 2);
    w.iImplicitFTPS->setChecked(site->osType() == 10);
    // 2. SFTP may log in with a key in the password's place.
    if (p != 1)
        ShowSshKey(false);
    else if (!w.iSshKeyField->property("reference").toString().isEmpty() && !w.iPasswordEdited)
        ShowSshKey(true);
    w.iSshKeyBtn->setVisible(p == 1);
    // 3. The tagged controls.
    ApplyTaggedRules(p);
    // 4. The services sign in by themselves; YouTube has no folder to start in.
    const bool cloud = In(p, {12, 13, 14});
    // Protocols 12, 13 and 14 take neither a user name nor a password here, and their address is
    // fixed as well further down.
    w.iUserTF->setEnabled(!cloud);
    w.iPasswordTF->setEnabled(!cloud);
    w.iRemoteTF->setEnabled(p != 12);
    // The remote folder chooser comes with its folder browser.
    w.iRemoteBtn->setEnabled(false);
    // 5. Labels, and S3's web address.
    w.iUserLabel->setText(Text(p == 11 ? MLOC("UserS3Label") : MLOC("UserLabel")));
    // S3 uses the same three fields under other names. Its web address is built from the site's
    // address, or from the default S3 host name while that is empty.
    if (p == 11) {
        w.iPasswordLabel->setText(Text(MLOC("PasswordS3Label")));
        w.iRemoteLabel->setText(Text(MLOC("BucketS3Label")));
        site->setHttp(QStringLiteral("https://%1")
                          .arg(site->address().isEmpty() ? NAppHelp::GetS3HostName() : site->address()));
    } else {
        if (p != 1 || !w.iSshKeyField->isVisible()) w.iPasswordLabel->setText(Text(MLOC("PasswordLabel")));
        w.iRemoteLabel->setText(Text(MLOC("RemoteS3Label")));
    }
    // 6. Presets of a protocol the user chose.
    if (byUser) {
        if (cloud) {
            site->setHttp(NServiceHosts::BaseAddress(p));
            // The old address has to be remembered before the next statement replaces it with the
            // service's host.
            setILastAddress(site->address());
            site->setAddress(NServiceHosts::Host(p));
            site->setUser(QString());
            w.iPasswordTF->clear();
            // Marking the emptied field as an edit of this site makes Done replace the password
            // kept for the former protocol.
            w.iPasswordEdited = true;
            w.iPasswordSite = site;
            w.iSshKeyField->setProperty("reference", QString());
            if (p == 12) site->setRfolder(QString());
        } else if (p == 10) {
            // As above, remembered first and replaced second.
            setILastAddress(site->address());
            site->setAddress(NServiceHosts::Host(10));
        } else {
            if (p == 11) {
                setILastAddress(site->address());
                // S3 has a default host, so an empty address is filled in instead of being left
                // for the user to find.
                if (site->address().isEmpty()) site->setAddress(NAppHelp::GetS3HostName());
            }
            const QString address = site->address();
            // The preset host of 10, 12 or 13 is of no use to a protocol that has a server of its
            // own, so the address remembered before the preset takes its place.
            if (address == NServiceHosts::Host(10) || address == NServiceHosts::Host(12) ||
                address == NServiceHosts::Host(13))
                site->setAddress(w.iLastAddress);
        }
        // The presets went straight to the site, so the fields have to be read from it again.
        w.iAddress->setText(site->address());
        w.iUserTF->setText(site->user());
        w.iRemoteTF->setText(site->rfolder());
    }
    w.iHttpTF->setText(site->http());
    // 7. The address, and no local folder for a batch group's site.
    w.iAddress->setEnabled(!cloud);
    NGroupNode* group = site->Group();
    const bool batch = group && group->IsBatch();
    // A site in a batch group has no local folder of its own, so one it brought along is removed
    // from the site, and both the field and the chooser are disabled.
    if (batch && !site->lfolder().isEmpty()) site->setLfolder(QString());
    if (batch) w.iLocalTF->clear();
    w.iLocalTF->setEnabled(!batch);
    w.iLocalBtn->setEnabled(!batch);
    w.iLoading = false;
    // 8.
    TestReachability(nullptr);
}

// ===== SSH keys ============================================================================================

QMenu* NNewAddrBook::SshKeyMenu() {
    NABWindowParts& w = W();
    // Returns null when a key is in use: the click then means going back to a password. The
    // emptied field is marked as an edit, so Done stores an empty password unless the user types
    // one.
    if (w.iSshKeyBtn->isChecked()) {
        // A key is chosen: the button takes the choice back instead.
        ShowSshKey(false);
        w.iPasswordTF->clear();
        w.iSshKeyField->setProperty("reference", QString());
        w.iPasswordEdited = true;
        w.iPasswordSite = SelectedServer();
        return nullptr;
    }
    // Read anew each time the menu is built, so keys added or removed since then are taken into
    // account.
    w.iSshKeys = NSshKeys::Keys();
    // Has no parent, so it belongs to the caller.
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("sshKeyMenu"));
    // The position of the first key: with keys, the edit entry is at 0, the separator at 1 and the
    // first key at 2. Without keys there is no separator, and 1 is just past the edit entry.
    w.iSshKeysStartingIndex = w.iSshKeys.isEmpty() ? 1 : 2;
    // Keys are imported and named in the preferences, which come later.
    QAction* edit = menu->addAction(
        NAppHelpUi::ThemeIcon(QStringLiteral("document-properties"), QStyle::SP_FileDialogInfoView),
        Text(MLOC("EditKeys")));
    edit->setEnabled(false);
    if (!w.iSshKeys.isEmpty()) menu->addSeparator();
    for (const QVariant& entry : w.iSshKeys) {
        const QVariantMap key = entry.toMap();
        QAction* item = menu->addAction(
            NAppHelpUi::ThemeIcon(QStringLiteral("dialog-password"), QStyle::SP_DialogOkButton),
            key.value(QStringLiteral("w3")).toString());
        // The key's id goes along as data, because the title is only for display and SshKeyChosen
        // needs the number.
        item->setData(key.value(QStringLiteral("w0")));
        connect(item, &QAction::triggered, this, [this, item] { SshKeyChosen(item); });
    }
    return menu;
}

void NNewAddrBook::SshKeyChosen(QAction* item) {
    // The edit entry carries no data and is turned away here, as is a choice that comes after the
    // window is gone.
    if (!item || !item->data().isValid() || !iW) return;
    NABWindowParts& w = *iW;
    const qint64 id = item->data().toLongLong();
    w.iSshKeyField->setText(NSshKeys::NameForId(id));
    // The field shows the name while its property carries the encoded form of the id, the same
    // form SetPasswordField recognises when it loads a site.
    w.iSshKeyField->setProperty("reference", NSshKeyTransformer::SshKeyWithId(id));
    // Nothing goes to the secret store here; the choice is only marked as pending for the selected
    // site, and Cancel drops it.
    w.iPasswordEdited = true;
    w.iPasswordSite = SelectedServer();
    ShowSshKey(true);
}

// Changes the look alone: which field is visible, which one the button sits in, its check mark and
// icon, and the label. The reference and the pending mark are the caller's business, so hiding a
// key does not forget it.
void NNewAddrBook::ShowSshKey(bool show) {
    NABWindowParts& w = W();
    w.iPasswordTF->setVisible(!show);
    w.iSshKeyField->setVisible(show);
    w.iSshKeyBtn->setITextField(show ? w.iSshKeyField : w.iPasswordTF);
    w.iSshKeyBtn->setChecked(show);
    w.iSshKeyBtn->setIcon(
        NAppHelpUi::ThemeIcon(show ? QStringLiteral("emblem-ok-symbolic") : QStringLiteral("dialog-password"),
                              QStyle::SP_DialogOkButton));
    w.iPasswordLabel->setText(Text(show ? MLOC("PasswordKey") : MLOC("PasswordLabel")));
    w.iShowPassBtn->setEnabled(false);
}

void NNewAddrBook::SshKeyBtnAction() {
    if (!iW) return;
    // A click on a checkable button toggles it by itself. If no key field is shown, the check is
    // taken back so that it keeps meaning that a key is in use. isHidden tells the field's own
    // state, whatever tab is in front.
    if (iW->iSshKeyField->isHidden()) iW->iSshKeyBtn->setChecked(false);
}

// ===== Sheets and choosers =================================================================================

void NNewAddrBook::GetLocal() {
    NServerNode* site = SelectedServer();
    if (!site) return;
    auto* chooser = new QFileDialog(iView1()->window(), Text(MLOC("ABLocalChooseTip")), site->lfolder());
    chooser->setObjectName(QStringLiteral("ABLocalChooser"));
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // The chooser opens without blocking, so the site may be deleted before a folder is picked.
    QPointer<NServerNode> held(site);
    connect(chooser, &QFileDialog::fileSelected, this, [this, held](const QString& path) {
        if (!held || path.isEmpty()) return;
        // The folder goes to the site the chooser was opened for. The field is refreshed only if
        // that site is still selected, since it may be showing another one by then.
        held->setLfolder(path);
        if (iW && SelectedServer() == held) iW->iLocalTF->setText(path);
    });
    chooser->open();
}

void NNewAddrBook::EditProxy(bool on) {
    NServerNode* site = SelectedServer();
    // Called with the switch's state, so turning the proxy off ends here and leaves the stored
    // details untouched.
    if (!on || !site) return;
    QPointer<NServerNode> held(site);
    site->ProxyVal([this, held](const QString& text, const NSecretVault::Result&) {
        // The proxy text arrives later from the secret store; if the editor has closed or shows
        // another site by then, no sheet is opened.
        if (!held || !iW || !iW->iDetails || SelectedServer() != held) return;
        CServerInfo record;
        const QByteArray bytes = text.toUtf8();
        // Host, user and password are kept as one packed text. CServerInfo does the unpacking here
        // and the packing below, so both directions use the same format.
        record.iProxy = XString::FromBytes(bytes.constData(), size_t(bytes.size()));
        record.SetProxyMethodValue(uint16_t(held->proxy()));
        XString host, user, password;
        // When the text does not unpack completely, the password field of the sheet is left empty.
        const bool whole = record.GetProxy(host, user, password);
        auto* sheet = new NProxy;
        sheet->SetHost(QString::fromUtf8(host.View().data(), qsizetype(host.Length())),
                       QString::fromUtf8(user.View().data(), qsizetype(user.Length())),
                       whole ? QString::fromUtf8(password.View().data(), qsizetype(password.Length()))
                             : QString(),
                       record.GetProxyMethod());
        sheet->BeginSheet(iView1(), [this, held, sheet](int code) {
            if (code != 1 || !held) return;
            CServerInfo answer;
            answer.SetProxy(sheet->iSHost.toUtf8().constData(), sheet->iSUser.toUtf8().constData(),
                            sheet->iSPass.toUtf8().constData());
            answer.SetProxyMethodValue(uint16_t(sheet->iIMethod));
            // The method is a plain value on the site, while the packed host, user and password go
            // to the secret store by the next call.
            held->setProxy(sheet->iIMethod);
            const QString proxyText =
                QString::fromUtf8(answer.iProxy.View().data(), qsizetype(answer.iProxy.Length()));
            held->SetProxyVal(proxyText, [this, held](const NSecretVault::Result& result) {
                if (!held) return;
                if (!result.Ok()) {
                    NQuestion::ShowErrorSheet(Text(MLOC("ABPasswordNotKept")).arg(result.error),
                                              QStringLiteral(MLOC("ABNotSaved")), iView1());
                    return;
                }
                // Kept by the editor's Done; an editor already closed saves it now, a cancelled
                // one has rolled the site back.
                if (!iW || !iW->iDetails) QuickSave(held->Store());
            });
        });
    });
}

void NNewAddrBook::Anonymous() {
    if (!SelectedServer()) return;
    auto* sheet = new NAnonymous;
    // Offers the password used last time, taken from the preferences.
    if (NPrefs* prefs = NPrefs::Shared()) sheet->SetPass(prefs->AnonPass());
    sheet->BeginSheet(iView1(), [this, sheet](int code) {
        if (code != 1 || !iW) return;
        // Remembered before the test for an empty text, so clearing the field and confirming also
        // clears the remembered password, while the site stays as it is.
        if (NPrefs* prefs = NPrefs::Shared()) prefs->SetAnonPass(sheet->iPass);
        NServerNode* site = SelectedServer();
        if (sheet->iPass.isEmpty() || !site) return;
        site->setUser(QStringLiteral("anonymous"));
        iW->iUserTF->setText(QStringLiteral("anonymous"));
        // Brings back the plain password field first, so the new text is not set behind a key that
        // is still shown.
        ShowSshKey(false);
        iW->iPasswordTF->setText(sheet->iPass);
        // setText does not count as typing, so the flag is raised by hand. The user name is on the
        // site at once, the password waits for Done.
        iW->iPasswordEdited = true;
        iW->iPasswordSite = site;
    });
}

// ===== Reachability ========================================================================================

QString NNewAddrBook::ReachabilityHost(const QString& address) {
    QString host = address.trimmed();
    if (const qsizetype scheme = host.indexOf(QLatin1String("://")); scheme >= 0) host = host.mid(scheme + 3);
    // A user in the address, a port and a folder after the name are no part of the host.
    if (const qsizetype at = host.lastIndexOf(QLatin1Char('@')); at >= 0) host = host.mid(at + 1);
    // A bracketed IPv6 address has colons of its own, so it is taken out before the port is cut:
    // "[::1]:22" gives "::1". Without a closing bracket the text is returned as it stands.
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype end = host.indexOf(QLatin1Char(']'));
        return end > 0 ? host.mid(1, end - 1) : host;
    }
    if (const qsizetype colon = host.indexOf(QLatin1Char(':')); colon >= 0) host = host.left(colon);
    if (const qsizetype slash = host.indexOf(QLatin1Char('/')); slash >= 0) host = host.left(slash);
    return host;
}

// Tests the text of the given field, or the selected site's stored address when the field is null.
// A new call replaces the test still running, so the indicator speaks for the latest host.
void NNewAddrBook::TestReachability(QLineEdit* field) {
    NABWindowParts& w = W();
    QString text;
    if (field) {
        text = field->text();
    } else {
        NServerNode* site = SelectedServer();
        if (!site) return;
        text = site->address();
    }
    if (w.iPing) {
        // The old test is stopped and dropped first, so that a late answer about the former host
        // cannot colour the dot of the new one.
        w.iPing->Stop();
        w.iPing->deleteLater();
        w.iPing = nullptr;
    }
    // An empty indicator means that there is no answer yet or no host to ask; it stays empty when
    // the host is empty.
    w.iConnStat->clear();
    w.iConnStat->setToolTip(QString());
    const QString host = ReachabilityHost(text);
    if (host.isEmpty()) return;
    w.iPing = new IcmpEcho(host, &w);
    // Connected before Start, so an immediate result is not missed. Any result other than Answered
    // gives the red dot, also when the test itself could not be made.
    connect(w.iPing, &IcmpEcho::Finished, this, [this](IcmpEcho::Result result) {
        if (!iW) return;
        const bool answered = result == IcmpEcho::Result::Answered;
        iW->iConnStat->setPixmap(Dot(answered ? QColor(52, 199, 89) : QColor(255, 59, 48)));
        iW->iConnStat->setToolTip(Text(answered ? MLOC("AccSrvOK") : MLOC("CantAccSrv")));
    });
    w.iPing->Start();
}
