#include "transfers/window/NDownloadItem.h"

#include "common/alerts/NSheetDialog.h"
#include "platform/Localization.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NDownloadItem::NDownloadItem() {
    InitWithNib(QStringLiteral("DownFile"));
    QWidget* w = iWindow;
    auto* title = new QLabel(Localization::Text(QStringLiteral(MLOC("DownFileTitle"))), w);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    iSrcItem = new QLineEdit(w);
    iSrcItem->setObjectName(QStringLiteral("iSrcItem"));
    iSrcItem->setMinimumWidth(360);
    iDstItem = new QLineEdit(w);
    iDstItem->setObjectName(QStringLiteral("iDstItem"));
    iDstItem->setReadOnly(true);
    QPushButton* browse = MakeButton(QStringLiteral(MLOC("BtnBrowse")), kBrowse);

    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(title);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(Localization::Text(QStringLiteral(MLOC("DownFileItem"))), w), 0, 0);
    grid->addWidget(iSrcItem, 0, 1, 1, 2);
    grid->addWidget(new QLabel(Localization::Text(QStringLiteral(MLOC("DownFileTo"))), w), 1, 0);
    grid->addWidget(iDstItem, 1, 1);
    grid->addWidget(browse, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addSpacing(6);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(MakeButton(QStringLiteral(MLOC("BtnCancel")), 2));
    QPushButton* ok = MakeButton(QStringLiteral(MLOC("BtnDown")), 1);
    ok->setDefault(true);
    row->addWidget(ok);
    layout->addLayout(row);
}

NDownloadItem::~NDownloadItem() = default;

void NDownloadItem::SetSrcItem(const QString& name) {
    iSrcItem->setText(name);
}

void NDownloadItem::setIDstPath(const QString& folder) {
    iDstPath_ = folder;
    iDstItem->setText(folder.isNull() ? QStringLiteral("") : folder);
}

void NDownloadItem::ButtonPressed(QAbstractButton* sender) {
    if (sender && sender->property("tag").toInt() == kBrowse) {
        if (iChooser) return;
        iChooser = new QFileDialog(iWindow, QString(), iDstPath_);
        iChooser->setFileMode(QFileDialog::Directory);
        iChooser->setOption(QFileDialog::ShowDirsOnly, true);
        iChooser->setOption(QFileDialog::DontUseNativeDialog, true);
        iChooser->setAttribute(Qt::WA_DeleteOnClose);
        iChooser->setWindowModality(Qt::WindowModal);
        connect(iChooser, &QFileDialog::finished, this, [this](int result) {
            const QStringList chosen = iChooser ? iChooser->selectedFiles() : QStringList();
            iChooser = nullptr;
            BrowseChoosen(result == QDialog::Accepted ? 1 : 0, chosen);
        });
        iChooser->open();
        return;
    }
    iName_ = iSrcItem->text();
    NSheet::ButtonPressed(sender);
}

void NDownloadItem::BrowseChoosen(int code, const QStringList& folders) {
    if (code == 1 && !folders.isEmpty() && !folders.first().isEmpty()) setIDstPath(folders.first());
    if (iWindow) {
        iWindow->raise();
        iWindow->activateWindow();
    }
}
