/*
 * Turns the transfer queue's counters into the labels, bar and percentage of a status item and its
 * floating panel. The constructor builds menu and panel once; the tray icon comes and goes
 * separately, so iTray may be null. Counters enter through SetIleCzego, which fills the panel, and
 * UpdateTexts then joins the labels into the tooltip and signals a change. The bar's hidden flag
 * doubles as the record of whether a batch is on display. When a batch ends, one timer clears the
 * progress and another closes the panel.
 */
#include "app/NStatusIcon.h"

#include "common/base/NAppHelp.h"
#include "common/base/NServiceLog.h"
#include "common/base/NTransferTexts.h"
#include "common/util/NAppHelpUi.h"
#include "common/widgets/MDBorderlessWindow.h"
#include "common/widgets/NMainProgress.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolButton>

namespace {

// Shared by both timers, so the finished state stays readable for two seconds before the panel
// goes.
constexpr int kHideAfterMs = 2000;

QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

bool Defaults(const char* key) {
    return UserDefaults::Standard().Bool(QString::fromLatin1(key));
}

QString AppName() {
    return NAppHelp::BoundleInfoFor(QStringLiteral("CFBundleName")).toString();
}

// Gives the first item with the tag, or null. Null is an ordinary result for kHistoryLog, whose
// item exists only while its setting is on.
QAction* ItemTagged(QMenu* menu, int tag) {
    for (QAction* item : menu->actions())
        if (NAppHelpUi::Tag(item) == tag) return item;
    return nullptr;
}

} // namespace

NStatusIcon::NStatusIcon() {
    NServiceLog::Created(QStringLiteral("NStatusIcon"));
    iHideTimer.setSingleShot(true);
    connect(&iHideTimer, &QTimer::timeout, this, &NStatusIcon::HideProgress);
    iCloseTimer.setSingleShot(true);
    connect(&iCloseTimer, &QTimer::timeout, this, [this] {
        if (iPanel_->isVisible()) iPanel_->performClose();
    });
    // The order matters: GetSettings uses iPanel_ and may hand iMenu_ to a tray icon, and
    // UpdateTexts reads the panel's labels.
    BuildMenu();
    BuildPanel();
    GetSettings();
    UpdateTexts();
}

NStatusIcon::~NStatusIcon() {
    // The tray icon goes before the menu it points to, since setContextMenu takes no ownership.
    // Panel and menu have no parent, so they must be deleted here.
    delete iTray.data();
    delete iPanel_;
    delete iMenu_;
}

// ===== Making it
// ===================================================================================================

void NStatusIcon::BuildMenu() {
    iMenu_ = new QMenu;
    iMenu_->setObjectName(QStringLiteral("StatusIconMenu"));
    // The open and quit items start with empty titles; SetToObserver fills them in at the end,
    // finding them by the tags set here.
    const auto add = [this](int tag, const QString& title) {
        QAction* item = iMenu_->addAction(title);
        NAppHelpUi::SetTag(item, tag);
        return item;
    };
    QAction* open = add(kOpenWindow, QString());
    connect(open, &QAction::triggered, this, [this] {
        if (iObserver)
            Q_EMIT OpenMorluRequested();
        else
            Q_EMIT NewWindowRequested();
    });
    QAction* panel = add(kPanel, Text(MLOC("SIProgressPanel")));
    // Qt flips the check mark on each click, so menuWillOpen sets it again from the panel's real
    // visibility.
    panel->setCheckable(true);
    connect(panel, &QAction::triggered, this, [this] { StatusIconClicked(); });
    connect(add(kTransfers, Text(MLOC("SITransfers"))), &QAction::triggered, this,
            [this] { Q_EMIT ShowTransfersRequested(); });
    iMenu_->addSeparator();
    // The preferences window comes with its own work.
    add(kPreferences, Text(MLOC("SIPreferences")))->setEnabled(false);
    iMenu_->addSeparator();
    connect(add(kQuit, QString()), &QAction::triggered, this, [this] { Q_EMIT QuitRequested(); });
    connect(iMenu_, &QMenu::aboutToShow, this, &NStatusIcon::menuWillOpen);
    SetToObserver(false);
}

void NStatusIcon::BuildPanel() {
    iPanel_ = new MDBorderlessWindow;
    iPanel_->setObjectName(QStringLiteral("StatusIconPanel"));
    iPanel_->setWindowTitle(AppName());
    QPalette palette = iPanel_->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.22f, 0.28f, 0.39f));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    iPanel_->setPalette(palette);
    iPanel_->SetWillOpen([this] { WindowWillOpen(); });

    auto* layout = new QGridLayout(iPanel_);
    layout->setContentsMargins(14, 10, 10, 12);
    layout->setHorizontalSpacing(8);
    iTransfered = new QLabel(iPanel_);
    iTransfered->setObjectName(QStringLiteral("iTransfered"));
    // Plain text keeps characters such as < in the status from being read as markup.
    iTransfered->setTextFormat(Qt::PlainText);
    iMessage = new QLabel(Text(MLOC("SINoTransfers")), iPanel_);
    iMessage->setObjectName(QStringLiteral("iMessage"));
    iRateLeft = new QLabel(iPanel_);
    iRateLeft->setObjectName(QStringLiteral("iRateLeft"));
    iRateLeft->setTextFormat(Qt::PlainText);
    iProgress = new NMainProgress(iPanel_);
    iProgress->setObjectName(QStringLiteral("iProgress"));
    iProgress->setFixedHeight(16);
    // An explicit hide keeps the bar from appearing with the other children when the panel opens.
    // It shares a grid cell with iMessage, so whoever shows one must hide the other.
    iProgress->hide();
    iStopButton_ = new QToolButton(iPanel_);
    iStopButton_->setObjectName(QStringLiteral("iStopButton"));
    iStopButton_->setIcon(NAppHelpUi::ThemeIcon(QStringLiteral("process-stop"), QStyle::SP_BrowserStop));
    iStopButton_->setToolTip(Text(MLOC("MTMStopTip")));
    iStopButton_->setAutoRaise(true);
    iStopButton_->setEnabled(false);
    auto* close = new QToolButton(iPanel_);
    close->setObjectName(QStringLiteral("iCloseButton"));
    // A plain mark in the panel's own light text colour: the theme's icon is dark on its dark blue.
    close->setText(QStringLiteral("\u2715"));
    close->setToolButtonStyle(Qt::ToolButtonTextOnly);
    close->setToolTip(Text(MLOC("SIClose")));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &NStatusIcon::CloseWindow);
    layout->addWidget(iTransfered, 0, 0);
    layout->addWidget(close, 0, 1, Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(iMessage, 1, 0);
    layout->addWidget(iProgress, 1, 0);
    layout->addWidget(iStopButton_, 1, 1);
    layout->addWidget(iRateLeft, 2, 0, 1, 2);
    layout->setColumnStretch(0, 1);
    iPanel_->setFixedWidth(340);
}

// ===== Settings and the item
// ==========================================================================================

bool NStatusIcon::HasTray() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// Passing 0 asks for the item without naming a new state. The flags read afterwards switch nothing
// themselves: the percentage, for instance, is turned on only in TransferStarted.
void NStatusIcon::GetSettings() {
    const bool wanted = Defaults("showSI");
    if (!iShown && wanted)
        ShowWithState(0);
    else if (iShown && !wanted)
        Hide();
    iStatBarProg = Defaults("statBarProg");
    iShowProgView = Defaults("showProgView");
    iPanel_->SetFloating(Defaults("lockProgView"));
}

// The comparison comes first, so repeating the current state does nothing, even while the item is
// hidden. With iState_ at 3 and the item hidden, a call with 0 passes the test, makes the item if
// "showSI" is on, and leaves the state at 3 because setIState ignores 0.
bool NStatusIcon::ShowWithState(int state) {
    if (state == iState_) return false;
    if (!iShown && Defaults("showSI")) {
        iShown = true;
        iView = NStatusView();
        if (HasTray()) {
            iTray = new QSystemTrayIcon(this);
            iTray->setContextMenu(iMenu_);
            connect(iTray, &QSystemTrayIcon::activated, this,
                    [this](QSystemTrayIcon::ActivationReason reason) {
                        if (reason == QSystemTrayIcon::Trigger) StatusIconClicked();
                    });
            // Qt warns when a tray icon is shown without an image, so the image is set first.
            SetIconImages();
            iTray->show();
        }
    }
    setIState(state);
    return true;
}

void NStatusIcon::setIState(int state) {
    if (state == 0 || state == iState_) return;
    iState_ = state;
    UpdateTexts();
}

// On the early return iShown stays true, so the next GetSettings with "showSI" off tries again.
// Deleting the tray icon also nulls iTray, which is a QPointer.
void NStatusIcon::Hide() {
    // An open question is never lost.
    if (iPanel_->findChild<QDialog*>() && iPanel_->findChild<QDialog*>()->isVisible()) return;
    iPanel_->performClose();
    delete iTray.data();
    iShown = false;
    iView = NStatusView();
    UpdateTexts();
}

void NStatusIcon::SetIconImages() {
    if (iTray)
        iTray->setIcon(
            NAppHelpUi::ThemeIcon(QStringLiteral("network-transmit-receive"), QStyle::SP_DriveNetIcon));
}

// ===== The queue's progress
// =============================================================================================

QString NStatusIcon::StatusText() const {
    return iTransfered->text();
}

bool NStatusIcon::ProgressShown() const {
    // isVisible would be false whenever the panel is closed; isHidden reports the bar's own flag,
    // so progress counts as shown even then.
    return !iProgress->isHidden();
}

void NStatusIcon::SetIleCzego(const NMTM::Counters& c, bool deleteOnly) {
    if (!iShown) return;
    if (c[NMTM::kPendingItems] > 0) {
        iTransfered->setText(NTransferTexts::ShortStatus(c.data(), deleteOnly));
        NMTM* mtm = NMTM::Shared();
        iRateLeft->setText(mtm ? mtm->iStatus3() : QString());
        // A new batch may begin within the two seconds after the last one; without this the old
        // timer would hide its bar.
        iHideTimer.stop();
        if (iProgress->isHidden()) {
            iMessage->hide();
            TransferStarted(true);
            iProgress->show();
        }
        iHidePending = false;
    } else {
        // The end of a batch is handled only while the bar is still shown. Equal done and total
        // bytes count as finished and fill the bar; otherwise it stays at 0. Each further call
        // with nothing pending starts the two seconds again.
        iProgress->SetValue(0);
        if (!iProgress->isHidden()) {
            TransferStarted(false);
            iHideTimer.stop();
            if (c[NMTM::kDoneBytes] == c[NMTM::kTotalBytes]) {
                iProgress->SetValue(1);
                iRateLeft->setText(Text(MLOC("Finished")));
            }
            iHidePending = true;
            iHideTimer.start(kHideAfterMs);
        }
    }
    // While the hide is pending the bar keeps the 0 or 1 set above instead of the byte ratio.
    // Otherwise 512 of 1024 bytes gives 0.5, and a total of zero gives 0 rather than a division by
    // zero.
    if (c[NMTM::kPendingItems] > 0 || !iHidePending)
        iProgress->SetValue(
            c[NMTM::kTotalBytes] ? double(c[NMTM::kProgressBytes]) / double(c[NMTM::kTotalBytes]) : 0);
    // The cast cuts off decimals, so a fraction of 0.999 reads as 99.
    const int percent = static_cast<int>(iProgress->Fraction() * 100);
    if (iView.iProgress && percent != iView.iProgressValue) iView.setIProgressValue(percent);
    UpdateTexts();
}

void NStatusIcon::HideProgress() {
    iHideTimer.stop();
    iTransfered->clear();
    iRateLeft->clear();
    iProgress->hide();
    iMessage->show();
    iHidePending = false;
    UpdateTexts();
}

// SetIleCzego calls this when a batch starts and when it ends. A start cancels the pending close,
// so a panel left open from the previous batch stays; it opens a closed panel only if the setting
// asks for it and the application is in the background.
void NStatusIcon::TransferStarted(bool running) {
    const bool shown = running && iStatBarProg;
    if (iView.iProgress != shown) {
        iView.setIProgress(shown);
        if (!shown) iView.setIProgressValue(0);
    }
    if (running) {
        iCloseTimer.stop();
        if (iShowProgView && !iPanel_->isVisible() && !iActive) iPanel_->orderFront();
    } else if (iPanel_->isVisible()) {
        iCloseTimer.start(kHideAfterMs);
    }
    UpdateTexts();
}

void NStatusIcon::RefreshFromQueue() {
    if (NMTM* mtm = NMTM::Shared()) SetIleCzego(mtm->iIleCzego());
}

void NStatusIcon::AppIsActive(bool active) {
    iActive = active;
    // With this setting off only iActive is recorded, for TransferStarted and ShowForce to
    // consult.
    if (!iStatBarProg) return;
    if (iShowProgView && !iPanel_->isVisible() && !active) iPanel_->orderFront();
    if (!active) RefreshFromQueue();
}

// Force overrides both the active application and the showProgView setting. The counters are
// refreshed even if the panel was already open.
void NStatusIcon::ShowForce(bool force) {
    if (!force && iActive) return;
    if (!iPanel_->isVisible() && (force || iShowProgView)) {
        PlacePanel();
        iPanel_->orderFront();
    }
    RefreshFromQueue();
}

void NStatusIcon::SetRunningRows(int rows) {
    if (rows == iRunningRows) return;
    iRunningRows = rows;
    UpdateTexts();
}

void NStatusIcon::UpdateTexts() {
    QString tip = iRunningRows > 0 ? QStringLiteral("%1 (%2)").arg(AppName()).arg(iRunningRows) : AppName();
    tip += iView.Title();
    if (!iTransfered->text().isEmpty()) tip += QLatin1Char('\n') + iTransfered->text();
    if (!iRateLeft->text().isEmpty()) tip += QLatin1Char('\n') + iRateLeft->text();
    // Set before the equality test, so a newly made tray icon gets its text even when the text is
    // unchanged. Three running rows at 45% give the name followed by "(3) 45%", then the status
    // and rate on their own lines.
    if (iTray) iTray->setToolTip(tip);
    if (tip == iToolTip) return;
    iToolTip = tip;
    Q_EMIT TextChanged();
}

// ===== The panel and the menu
// ===========================================================================================

void NStatusIcon::PlacePanel() {
    if (Defaults("statusPositioned")) return;
    const QRect item = iTray ? iTray->geometry() : QRect();
    // Coordinates of 10 or less are treated as no usable position. With the item's right edge at
    // 1500 and the panel 340 wide, the panel's left edge lands at 1160.
    if (item.isValid() && item.x() > 10 && item.y() > 10) {
        iPanel_->adjustSize();
        iPanel_->move(item.right() - iPanel_->width(), item.bottom());
        return;
    }
    // No tray to stand under: the top right of the screen.
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        iPanel_->adjustSize();
        iPanel_->move(area.right() - iPanel_->width() - 10, area.top() + 10);
    }
}

void NStatusIcon::StatusIconClicked() {
    if (iPanel_->isVisible()) {
        // A visible dialog is a question awaiting its answer, so the click must not close the
        // panel under it.
        for (QDialog* sheet : iPanel_->findChildren<QDialog*>())
            if (sheet->isVisible()) return;
        iPanel_->performClose();
        iClosedByUser_ = ProgressShown();
        return;
    }
    PlacePanel();
    iPanel_->orderFront();
    // Opening with the bar hidden clears the labels through WindowWillOpen, so the refresh has to
    // follow.
    RefreshFromQueue();
    iClosedByUser_ = false;
}

void NStatusIcon::CloseWindow() {
    iClosedByUser_ = ProgressShown();
    iPanel_->performClose();
}

void NStatusIcon::WindowWillOpen() {
    if (iProgress->isHidden()) {
        iRateLeft->clear();
        iTransfered->clear();
    }
}

void NStatusIcon::SetToObserver(bool observer) {
    iObserver = observer;
    if (QAction* open = ItemTagged(iMenu_, kOpenWindow)) {
        open->setText(Text(observer ? MLOC("openMRLU") : MLOC("newWindow")));
        open->setIcon(
            observer ? QApplication::windowIcon()
                     : NAppHelpUi::ThemeIcon(QStringLiteral("window-new"), QStyle::SP_FileDialogNewFolder));
    }
    // Both parts go into one arg call, so a percent sign in the first is not taken for a
    // placeholder.
    if (QAction* quit = ItemTagged(iMenu_, kQuit))
        quit->setText(QStringLiteral("%1 %2").arg(Text(MLOC("Exit")),
                                                  observer ? Text(MLOC("foldObserver")) : AppName()));
}

void NStatusIcon::menuWillOpen() {
    if (QAction* panel = ItemTagged(iMenu_, kPanel)) panel->setChecked(iPanel_->isVisible());
    QAction* history = ItemTagged(iMenu_, kHistoryLog);
    // The setting is read at each opening, so the item follows it without a restart. The tag set
    // below lets the next opening find the item instead of adding a second.
    if (Defaults("historyLog") && !history) {
        QAction* after = ItemTagged(iMenu_, kPreferences);
        const QList<QAction*> items = iMenu_->actions();
        // Normally preferences is at index 4, so the new item goes in at 5, ahead of the
        // separator. If nothing follows, insertAction gets null and appends.
        const qsizetype at = after ? items.indexOf(after) + 1 : items.size();
        history = new QAction(Text(MLOC("hisLog")), iMenu_);
        NAppHelpUi::SetTag(history, kHistoryLog);
        // The history log's window comes with its own work.
        history->setEnabled(false);
        iMenu_->insertAction(at < items.size() ? items.at(at) : nullptr, history);
    } else if (!Defaults("historyLog") && history) {
        iMenu_->removeAction(history);
        delete history;
    }
}
