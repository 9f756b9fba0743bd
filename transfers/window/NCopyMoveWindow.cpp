#include "transfers/window/NCopyMoveWindow.h"

#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserRow.h"
#include "platform/Localization.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NCopyMoveWindow::NCopyMoveWindow(QWidget* parent) : NSheetDialog(parent) {
    setObjectName(QStringLiteral("CopyMove"));
    setWindowTitle(QStringLiteral("Morlu FTP"));
    iIcon = new QLabel(this);
    iIcon->setProperty("tag", kIconTag);
    iIcon->setFixedSize(48, 48);
    iIcon->setAlignment(Qt::AlignCenter);
    iMessage = new QLabel(this);
    iMessage->setProperty("tag", kMessageTag);
    iMessage->setWordWrap(true);
    iMessage->setTextFormat(Qt::PlainText);
    QFont bold = iMessage->font();
    bold.setBold(true);
    iMessage->setFont(bold);
    iName = new QLabel(this);
    iName->setProperty("tag", kNameTag);
    iName->setTextFormat(Qt::PlainText);
    iPath = new QLineEdit(this);
    iPath->setProperty("tag", kPathTag);
    iPath->setMinimumWidth(380);

    auto* cancel = new QPushButton(Localization::Text(QStringLiteral(MLOC("BtnCancel"))), this);
    auto* ok = new QPushButton(Localization::Text(QStringLiteral(MLOC("BtnOK"))), this);
    cancel->setAutoDefault(false);
    ok->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, [this] { End(kCancel); });
    connect(ok, &QPushButton::clicked, this, [this] { End(kContinue); });
    onEscape = [this] { End(kCancel); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(iIcon, 0, Qt::AlignTop);
    auto* right = new QVBoxLayout;
    right->addWidget(iMessage);
    right->addWidget(iName);
    right->addWidget(iPath);
    top->addLayout(right, 1);
    layout->addLayout(top);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
}

QWidget* NCopyMoveWindow::ViewWithTag(int tag) const {
    for (QWidget* child : findChildren<QWidget*>())
        if (child->property("tag").toInt() == tag) return child;
    return nullptr;
}

void NCopyMoveWindow::BeginSheet(QWidget* parent, Ended ended) {
    iEnded = std::move(ended);
    if (parent && parentWidget() != parent->window()) setParent(parent->window(), windowFlags() | Qt::Dialog);
    setWindowModality(Qt::WindowModal);
    open();
}

void NCopyMoveWindow::End(int code) {
    Ended ended = std::move(iEnded);
    iEnded = nullptr;
    hide();
    if (ended) ended(code);
}

void NCopyMoveWindow::orderOut() {
    hide();
    setIItems({});
}
