/*
 * Carries a sheet from its making to its single answer. A subclass calls InitWithNib first, since
 * the buttons take the window as parent, then adds buttons and calls BeginSheet. A click goes
 * through the virtual ButtonPressed to EndSheet, which accepts the first result, hides the window,
 * tells the caller and schedules the deletion.
 */
#include "common/alerts/NSheet.h"

#include "common/alerts/NSheetDialog.h"
#include "platform/Localization.h"

#include <QBoxLayout>
#include <QPushButton>
#include <QTimer>

NSheet::NSheet() = default;

NSheet::~NSheet() {
    if (iWindow) {
        // Deleting the window emits destroyed, whose handler would call EndSheet and the caller's
        // callback from a half-destroyed sheet; disconnecting first prevents that.
        iWindow->disconnect(this);
        delete iWindow.data();
    }
}

QDialog* NSheet::Window() const {
    return iWindow;
}

void NSheet::InitWithNib(const QString& name) {
    iWindow = new NSheetDialog;
    iWindow->setObjectName(name);
    iWindow->setWindowTitle(QStringLiteral("Morlu FTP"));
    iWindow->onEscape = [this] {
        // Escape and the close box press Cancel where the sheet has one.
        for (QPushButton* button : iWindow->findChildren<QPushButton*>())
            if (button->property("tag").toInt() == 2 && button->isVisible()) {
                button->click();
                return;
            }
    };
    connect(iWindow, &QObject::destroyed, this, [this] {
        if (!iEnded) EndSheet(2);
    });
}

QPushButton* NSheet::MakeButton(const QString& titleKey, int tag) {
    auto* button = new QPushButton(Localization::Text(titleKey), iWindow);
    button->setProperty("tag", tag);
    // Otherwise a focused Cancel would become the default button and take Enter away from OK.
    button->setAutoDefault(false);
    button->setMinimumWidth(88);
    connect(button, &QPushButton::clicked, this, [this, button] { ButtonPressed(button); });
    return button;
}

void NSheet::AddOkCancelRow(QBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(MakeButton(QStringLiteral(MLOC("BtnCancel")), 2));
    QPushButton* ok = MakeButton(QStringLiteral(MLOC("BtnOK")), 1);
    ok->setDefault(true);
    row->addWidget(ok);
    layout->addLayout(row);
}

void NSheet::BeginSheet(QWidget* parent, Ended ended) {
    iOnEnd = std::move(ended);
    if (!iWindow) return;
    if (parent) {
        // setParent with a parent alone would clear the window flags and embed the dialog as a
        // child widget; passing them with Qt::Dialog keeps it a window.
        iWindow->setParent(parent->window(), iWindow->windowFlags() | Qt::Dialog);
        parent->window()->raise();
        parent->window()->activateWindow();
    }
    iWindow->setWindowModality(Qt::WindowModal);
    iWindow->open();
}

void NSheet::ButtonPressed(QAbstractButton* sender) {
    EndSheet(sender ? sender->property("tag").toInt() : 0);
}

void NSheet::EndSheet(int code) {
    if (iEnded) return;
    // Set before hiding and calling back, so a second click or a callback that deletes the window
    // can't report another result.
    iEnded = true;
    if (iWindow) {
        iWindow->setResult(code);
        iWindow->hide();
    }
    if (iOnEnd) iOnEnd(code);
    if (iAutorelease_) QTimer::singleShot(500, this, &QObject::deleteLater);
}
