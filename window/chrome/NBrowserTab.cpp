/*
 * Builds one side of the window as a column: a row with the tab strip and its navigation buttons,
 * the stacked pages, and the status label. It only lays the widgets out; NTabs::SetSide later
 * finds the buttons through the "tag" property and connects them. The tags are therefore a
 * contract between the two classes.
 */
#include "window/chrome/NBrowserTab.h"

#include "common/widgets/NMenuButton.h"
#include "window/chrome/NTabs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Tags 1 and 2 scroll the strip left and right and 3 opens a tab, as NTabs::TabAction reads them.
// Without focus of its own, a click leaves the keyboard in the file list.
QToolButton* NavButton(QWidget* parent, int tag, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton(parent);
    b->setProperty("tag", tag);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setIconSize(QSize(12, 12));
    b->setFixedSize(18, 22);
    return b;
}

} // namespace

NBrowserTab::NBrowserTab(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    iStrip = new NTabs(this);
    // The strip takes the spare width, so it grows when NTabs hides the arrows.
    row->addWidget(iStrip, 1);
    iNavView = new QWidget(this);
    iNavView->setObjectName(QStringLiteral("TabNavView"));
    iNavView->setAutoFillBackground(true);
    auto* nav = new QHBoxLayout(iNavView);
    nav->setContentsMargins(2, 1, 2, 1);
    nav->setSpacing(0);
    nav->addWidget(NavButton(iNavView, 1, QStyle::SP_ArrowLeft));
    nav->addWidget(NavButton(iNavView, 2, QStyle::SP_ArrowRight));
    nav->addWidget(NavButton(iNavView, 3, QStyle::SP_FileDialogNewFolder));
    auto* list = new NMenuButton(iNavView);
    // NTabs::CheckEnableNav enables tag 4 only when there are at least two tabs.
    list->setProperty("tag", 4);
    list->setFlat(true);
    list->setIcon(style()->standardIcon(QStyle::SP_TitleBarUnshadeButton));
    list->setIconSize(QSize(10, 10));
    list->setFixedSize(18, 22);
    nav->addWidget(list);
    row->addWidget(iNavView);
    column->addLayout(row);

    iTabView = new QStackedWidget(this);
    iTabView->setObjectName(QStringLiteral("TabView"));
    column->addWidget(iTabView, 1);

    iStatus = new QLabel(this);
    iStatus->setObjectName(QStringLiteral("SideStatus"));
    iStatus->setAutoFillBackground(true);
    iStatus->setContentsMargins(8, 2, 8, 2);
    iStatus->setMinimumHeight(20);
    column->addWidget(iStatus);

    // The first two terms are the fixed height NTabs gives itself; the last is one extra pixel.
    iTabHeight_ = NTabs::kButtonHeight + 2 + 1;
}
