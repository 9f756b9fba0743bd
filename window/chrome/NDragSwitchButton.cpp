/*
 * Draws one tab by hand and reports the pointer entering and leaving it. The setters store a mark
 * and ask for a repaint, and paintEvent combines the marks into fill, border, icon, title and busy
 * dot. NTabs sets the geometry, decides which tab is selected and when the close box shows.
 */
#include "window/chrome/NDragSwitchButton.h"

#include "common/util/NAppHelpUi.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>

namespace {

constexpr int kCloseSize = 14;

} // namespace

NDragSwitchButton::NDragSwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    // Hover makes the widget repaint when the pointer enters or leaves.
    setAttribute(Qt::WA_Hover);
    iClose = new QToolButton(this);
    iClose->setObjectName(QStringLiteral("TabCloseBox"));
    iClose->setAutoRaise(true);
    iClose->setFocusPolicy(Qt::NoFocus);
    iClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    iClose->setIconSize(QSize(8, 8));
    iClose->setFixedSize(kCloseSize, kCloseSize);
    iClose->hide();
}

void NDragSwitchButton::SetIcon(const QIcon& icon) {
    iIcon = icon;
    update();
}

void NDragSwitchButton::SetSelected(bool selected) {
    // NTabs sets marks on whole rows of buttons, so an unchanged value must not cost a repaint.
    if (iSelected == selected) return;
    iSelected = selected;
    update();
}

void NDragSwitchButton::SetDimmed(bool dimmed) {
    if (iDimmed == dimmed) return;
    iDimmed = dimmed;
    update();
}

void NDragSwitchButton::SetBusy(bool busy) {
    if (iBusy == busy) return;
    iBusy = busy;
    update();
}

void NDragSwitchButton::ShowCloseButton(bool show) {
    iClose->setVisible(show);
}

QSize NDragSwitchButton::sizeHint() const {
    // The width is the one NTabs worked out from the title, so the hint repeats it.
    return QSize(width(), 24);
}

void NDragSwitchButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    Q_EMIT Entered(this);
}

void NDragSwitchButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    Q_EMIT Exited(this);
}

void NDragSwitchButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // At a height of 24 the box lands at y = 6, over the place where paintEvent puts the icon.
    iClose->move(9, (height() - kCloseSize) / 2 + 1);
}

void NDragSwitchButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const bool dark = NAppHelpUi::DarkModeQuick();
    const QRectF r = QRectF(rect()).adjusted(1.5, 2.5, -1.5, 0.5);
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    // darker() with a factor below 100 lightens: 80 and 90 lift the colour in the dark appearance,
    // where 104 and 103 shade it slightly in the light one.
    QColor fill;
    if (iSelected)
        fill = pal.color(QPalette::Base);
    else
        fill = NAppHelpUi::TabsColor().darker(dark ? 80 : 104);
    if (iSelected && iDimmed) fill = fill.darker(dark ? 90 : 103);
    p.fillPath(path, fill);
    QColor border = pal.color(QPalette::Mid);
    if (iSelected && !iDimmed) border = NAppHelpUi::TabFocSelColor();
    p.setPen(QPen(border, 1));
    p.drawPath(path);
    if (iSelected && !iDimmed) {
        // A thin line of the focus colour says which side has the keyboard.
        p.fillRect(QRectF(r.left() + 4, r.top(), r.width() - 8, 2), NAppHelpUi::TabFocSelColor());
    }

    // The close box, while shown, covers the icon.
    int x = 8;
    if (!iIcon.isNull() && !iClose->isVisible()) iIcon.paint(&p, QRect(x, (height() - 16) / 2 + 1, 16, 16));
    // The title starts at x = 28 whether or not there is an icon, so it does not shift when the
    // icon comes or goes.
    x += 20;
    QColor ink = pal.color(QPalette::WindowText);
    if (!iSelected) ink.setAlphaF(0.75f);
    p.setPen(ink);
    p.setFont(font());
    // A busy tab gives up 14 pixels instead of 6. At a width of 120 the title ends at 106 and the
    // dot spans 108 to 114.
    const QRect textRect(x, 2, width() - x - (iBusy ? 14 : 6), height() - 1);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    if (iBusy) {
        // The busy mark: a small dot of the highlight colour at the right end.
        p.setPen(Qt::NoPen);
        p.setBrush(pal.color(QPalette::Highlight));
        p.drawEllipse(QPointF(width() - 9, height() / 2.0 + 1), 3, 3);
    }
}
