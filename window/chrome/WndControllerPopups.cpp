// The window's transient views: a short message in the middle of the window, and the notice on a
// pane that counts the items just queued for transfer. Each fades out by itself.
#include "common/util/NAppHelpUi.h"
#include "panes/NBrowserView.h"
#include "panes/NFileBrowser.h"
#include "platform/Localization.h"
#include "window/chrome/WndController.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPropertyAnimation>
#include <QStyle>
#include <QTimer>

namespace {

// Builds each transient view on first need and keeps it hidden for reuse. Showing one follows a
// fixed order: set the content, fix the size, centre it in its parent, remove the opacity effect
// of an earlier fade, then raise it. The message reaches StartFadeOut through a 600 ms single
// shot, while the notice starts the iNotifyFade timer anew each time.
constexpr int kFadeMs = 1000;

// A dark rounded frame with white text (and an icon for the notice).
QFrame* TransientView(QWidget* parent, const QString& name, QLabel** text, QLabel** image) {
    auto* view = new QFrame(parent);
    view->setObjectName(name);
    // Clicks pass through to the widgets underneath while the view is up.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    // QLabel derives from QFrame, so the object name in the selector keeps the dark background and
    // rounding off the labels.
    view->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: rgba(0, 0, 0, 178); border-radius: 10px; }"
                                       "QLabel { color: white; background: transparent; }")
                            .arg(name));
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(16, 10, 16, 10);
    if (image) {
        *image = new QLabel(view);
        (*image)->setObjectName(QStringLiteral("NoticeImage"));
        layout->addWidget(*image);
    }
    *text = new QLabel(view);
    (*text)->setObjectName(QStringLiteral("NoticeText"));
    QFont font = (*text)->font();
    // A font set in pixels reports a point size of -1, so its pixel size is scaled instead, in
    // integers: 13 becomes 18.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.4);
    else
        font.setPixelSize(font.pixelSize() * 14 / 10);
    font.setBold(true);
    (*text)->setFont(font);
    layout->addWidget(*text, 1);
    view->hide();
    return view;
}

} // namespace

// The width grows in steps with the number of digits: 99 gives 151, 100 gives 160 and 1500 gives
// 185.
int WndController::NoticeWidth(qint64 count) {
    if (count < 100) return 151;
    if (count < 1000) return 160;
    if (count < 10000) return 185;
    if (count < 100000) return 210;
    if (count < 1000000) return 230;
    return 260;
}

void WndController::ShowPopupMsg(const QString& key) {
    QWidget* content = centralWidget();
    if (!content) return;
    if (!iPopupMsgView) iPopupMsgView = TransientView(content, QStringLiteral("PopupMsg"), &iPopupMsgText, nullptr);
    iPopupMsgText->setText(Localization::Text(key));
    iPopupMsgView->adjustSize();
    // The position is relative to the parent, and needs the size adjustSize has just set: a view
    // 200 wide in content 800 wide starts at 300.
    iPopupMsgView->move(content->width() / 2 - iPopupMsgView->width() / 2,
                        content->height() / 2 - iPopupMsgView->height() / 2);
    // A finished fade leaves its effect at opacity 0; without removing it, the view would be shown
    // but invisible.
    iPopupMsgView->setGraphicsEffect(nullptr);
    iPopupMsgView->show();
    iPopupMsgView->raise();
    QPointer<QWidget> view = iPopupMsgView;
    // The guarded pointer covers a view destroyed during the wait, and having the window as
    // context cancels the call if the window goes first.
    QTimer::singleShot(600, this, [this, view] {
        if (view) StartFadeOut(view);
    });
}

void WndController::ShowOverwriteWarning() {
    ShowPopupMsg(QStringLiteral(MLOC("overwriteWarn")));
}

void WndController::ShowTQNotificationForBrowser(NFileBrowser* pane, qint64 count, int type) {
    NBrowserView* tab = pane ? pane->BrowserTab() : nullptr;
    if (!tab) return;
    // A timeout pending from an earlier notice must not start fading the one being set up.
    iNotifyFade.stop();
    // The notice is a child of the pane's tab, so another tab needs a new one. Its labels go with
    // the old view, and TransientView sets both label pointers again.
    if (!iNotifyView || iNotifyView->parentWidget() != tab) {
        delete iNotifyView;
        iNotifyView = TransientView(tab, QStringLiteral("TQNotice"), &iNotifyText, &iNotifyImage);
    }
    iNotifyText->setText(QStringLiteral("+%1").arg(QLocale().toString(count)));
    const char* icon = type == 0 ? "go-down" : type == 1 ? "go-up" : "user-trash";
    const int fallback = type == 0 ? QStyle::SP_ArrowDown : type == 1 ? QStyle::SP_ArrowUp : QStyle::SP_TrashIcon;
    iNotifyImage->setPixmap(NAppHelpUi::ThemeIcon(QString::fromLatin1(icon), fallback).pixmap(32, 32));
    iNotifyView->adjustSize();
    // Replaces the width from adjustSize but keeps its height; it has to precede the move, which
    // centres by the final width.
    iNotifyView->resize(NoticeWidth(count), iNotifyView->height());
    iNotifyView->move(tab->width() / 2 - iNotifyView->width() / 2, tab->height() / 2 - iNotifyView->height() / 2);
    iNotifyView->setGraphicsEffect(nullptr);
    iNotifyView->show();
    iNotifyView->raise();
    iNotifyFade.start(400);
}

void WndController::StartFadeOut(QWidget* view) {
    if (!view) return;
    // iAnimation tracks one fade for the window, so a running one is ended before the next begins.
    if (iAnimation) {
        iAnimation->stop();
        delete iAnimation;
    }
    // The view owns the effect and the window owns the animation, so either can go before the
    // other; hence the guarded pointer to the view below.
    auto* effect = new QGraphicsOpacityEffect(view);
    view->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setDuration(kFadeMs);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    QPointer<QWidget> faded = view;
    connect(animation, &QPropertyAnimation::finished, this, [this, animation, faded] {
        if (faded) faded->hide();
        // Cleared only if it still refers to this animation, so a newer fade is not forgotten.
        if (iAnimation == animation) iAnimation = nullptr;
        // Deletion waits for the event loop because the animation is still emitting its signal
        // here.
        animation->deleteLater();
    });
    iAnimation = animation;
    animation->start();
}
