/*
 * Keeps the tabs of one side: iTabArray pairs each browser view with its button, and iSelectedTab,
 * iLastTabX and the strip's width must change along with it. AddTab and CanClose are where tabs
 * come and go; both end in SetSelectedTab, which tells the window controller and switches the
 * stacked page. SetSide has to run before the first AddTab, since new panes get their target, menu
 * and parent from it. Panes are reached through PaneSeam, and signals from them drive the busy
 * mark and the icon. The site manager can borrow the selected tab, which then keeps its title
 * until that ends.
 */
#include "window/chrome/NTabs.h"

#include "app/NMain.h"
#include "common/alerts/NQuestion.h"
#include "common/base/NAppHelp.h"
#include "common/util/NAppHelpUi.h"
#include "common/widgets/NMenuButton.h"
#include "engine/ftp/CFtpClient.h"
#include "panes/NBrowserView.h"
#include "panes/NFileBrowser.h"
#include "panes/NTypeHeadOutline.h"
#include "panes/PaneSeam.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "sites/NNewAddrBook.h"
#include "sites/dialogs/NFavorButton.h"
#include "sites/window/NABTableView.h"
#include "window/chrome/NBrowserTab.h"
#include "window/chrome/NDragSwitchButton.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

namespace {

// The keep-alive command does not keep a tab from closing.
constexpr int kKeepAliveCommand = 28;

// GetTextLength measures with this font and CreateTabButton sets it on the button; the two must
// stay the same or titles would not fit their widths.
QFont TabFont() {
    QFont f = QApplication::font();
    f.setPixelSize(12);
    return f;
}

// The name a file manager shows for a path: its last component, or the path itself for "/".
QString DisplayName(const QString& path) {
    if (path.isEmpty()) return path;
    // cleanPath drops a trailing slash, without which the file name would be empty: "/a/b/" gives
    // "b". For "/" the name is empty and the path itself is shown.
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    return name.isEmpty() ? QDir::cleanPath(path) : name;
}

QString HomeFolder() {
    return NAppHelp::RealDirectory(0x63757372) /* 'cusr': home */;
}

} // namespace

NTabs::NTabs(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("TabStrip"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip is sized by hand from iLastTabX; were it fitted to the viewport, there would be
    // nothing to scroll.
    setWidgetResizable(false);
    setFixedHeight(kButtonHeight + 2);
    iStrip = new QWidget;
    iStrip->setObjectName(QStringLiteral("TabStripDocument"));
    iStrip->resize(1, kButtonHeight + 2);
    setWidget(iStrip);
    setAutoFillBackground(true);
    viewport()->setAutoFillBackground(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, NAppHelpUi::TabsColor());
    setPalette(pal);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { CheckEnableNav(); });
}

NTabs::~NTabs() {
    // The views are deleted explicitly, while the buttons are children of the strip, which the
    // scroll area deletes.
    for (Tab& tab : iTabArray)
        PaneSeam::DeleteBrowserView(tab.view);
    iTabArray.clear();
}

void NTabs::SetSide(int side, QStackedWidget* tabView, QWidget* navView, WndController* target, QMenu* menu,
                    NTabs* opposite) {
    iSide_ = side;
    iTabView = tabView;
    iNavView = navView;
    iTarget = target;
    iCtxMenu = menu;
    iOppositeTab = opposite;
    if (iNavView) {
        QPalette pal = iNavView->palette();
        pal.setColor(QPalette::Window, NAppHelpUi::TabsColor());
        iNavView->setPalette(pal);
        // The clicks are connected on each call, so calling this twice with the same navigation
        // view would run every action twice.
        for (QAbstractButton* b : iNavView->findChildren<QAbstractButton*>()) {
            const int tag = b->property("tag").toInt();
            if (auto* list = qobject_cast<NMenuButton*>(b)) {
                list->SetDelegate(this);
            } else if (tag == 1 || tag == 2 || tag == 3) {
                connect(b, &QAbstractButton::clicked, this, [this, tag] { TabAction(tag); });
            }
        }
    }
    CheckEnableNav();
}

// --- Queries --------------------------------------------------------------------------------------

QList<NBrowserView*> NTabs::Tabs() const {
    QList<NBrowserView*> views;
    for (const Tab& tab : iTabArray)
        views << tab.view;
    return views;
}

NBrowserView* NTabs::SelectedTab() const {
    // Null stands for no valid selection, as before the first tab is added.
    if (iSelectedTab < 0 || iSelectedTab >= iTabArray.size()) return nullptr;
    return iTabArray[iSelectedTab].view;
}

QList<NFileBrowser*> NTabs::Browsers() const {
    QList<NFileBrowser*> panes;
    for (const Tab& tab : iTabArray)
        if (NFileBrowser* pane = PaneSeam::FileBrowser(tab.view)) panes << pane;
    return panes;
}

bool NTabs::AreThereAnyRemoteBrowsers() const {
    for (NFileBrowser* pane : Browsers())
        if (PaneSeam::Type(pane) == PaneSeam::kRemote) return true;
    return false;
}

// Accepts either a tab's own pane or the one it currently shows and returns the latter; a pane
// found in no tab comes back unchanged.
NFileBrowser* NTabs::CurrentFBrowser(NFileBrowser* pane) const {
    for (const Tab& tab : iTabArray)
        if (PaneSeam::FileBrowser(tab.view) == pane || PaneSeam::CurrentBrowser(tab.view) == pane)
            return PaneSeam::CurrentBrowser(tab.view);
    return pane;
}

bool NTabs::IsABOpenInTabs() const {
    NNewAddrBook* book = NNewAddrBook::Shared();
    NBrowserView* shown = book ? book->iBrwsView() : nullptr;
    if (!shown) return false;
    // The panes are compared rather than the views, and a view without a pane matches nothing.
    NFileBrowser* pane = PaneSeam::FileBrowser(shown);
    for (const Tab& tab : iTabArray)
        if (pane && PaneSeam::FileBrowser(tab.view) == pane) return true;
    return false;
}

NDragSwitchButton* NTabs::TabButtonAtIndex(int index) const {
    if (index < 0 || index >= iTabArray.size()) return nullptr;
    return iTabArray[index].button;
}

int NTabs::IndexOfTabButton(const QObject* button) const {
    if (!button) return -1;
    // Only addresses are compared and the button is not touched, so callers may ask about one that
    // has since been closed and get -1.
    for (int i = 0; i < iTabArray.size(); ++i)
        if (iTabArray[i].button == button) return i;
    return -1;
}

NBrowserView* NTabs::BrowserViewForButton(const QObject* button) const {
    const int i = IndexOfTabButton(button);
    return i < 0 ? nullptr : iTabArray[i].view;
}

QString NTabs::TitleAt(int index) const {
    return index >= 0 && index < iTabArray.size() ? iTabArray[index].title : QString();
}

int NTabs::TabWidthAt(int index) const {
    return index >= 0 && index < iTabArray.size() ? iTabArray[index].width : 0;
}

bool NTabs::IsBusyAt(int index) const {
    return index >= 0 && index < iTabArray.size() && iTabArray[index].busy;
}

int NTabs::IndexOfPane(NFileBrowser* pane) const {
    if (!pane) return -1;
    // A tab is found by its own pane and also by the one currently shown in it, as the two can
    // differ.
    for (int i = 0; i < iTabArray.size(); ++i)
        if (PaneSeam::FileBrowser(iTabArray[i].view) == pane ||
            PaneSeam::CurrentBrowser(iTabArray[i].view) == pane)
            return i;
    return -1;
}

QIcon NTabs::VolumeIconForPath(const QString& text) {
    static QFileIconProvider provider;
    // A leading slash marks a real path. Other texts are titles: the site manager's, the
    // computer's name, or something else that gets a plain folder.
    if (text.startsWith(QLatin1Char('/'))) return provider.icon(QFileInfo(text));
    if (text == Localization::Text(QStringLiteral(MLOC("ABook"))))
        return NAppHelpUi::ThemeIcon(QStringLiteral("address-book-new"), QStyle::SP_DirIcon);
    if (text == NAppHelp::ComputerName()) return provider.icon(QFileIconProvider::Computer);
    return provider.icon(QFileIconProvider::Folder);
}

// --- Titles and widths -------------------------------------------------------------------------------

QString NTabs::TruncatedTitle(const QString& text) {
    // 21 characters stay whole; a title of 30 becomes its first 20 and three dots.
    if (text.size() >= 22) return text.left(20) + QStringLiteral("...");
    return text;
}

int NTabs::ButtonWidthFor(int textWidth, bool local) {
    // Widths go up in steps of 5, so small changes of a title do not move the neighbours: 61
    // pixels round to 65 and give 108 unless the minimum is larger. The 43 covers the 28 pixels
    // left of the title and the 14 kept free for the busy dot.
    const int rounded = (textWidth + 4) / 5 * 5;
    return std::max(local ? kLocalMinWidth : kRemoteMinWidth, rounded + 43);
}

int NTabs::GetTextLength(const QString& title) {
    return QFontMetrics(TabFont()).horizontalAdvance(title);
}

NDragSwitchButton* NTabs::CreateTabButton(const QString& title, int x, bool local) {
    // Null and empty differ: a null title shows "-", an empty one the computer's name.
    QString text = title;
    if (text.isNull())
        text = QStringLiteral("-");
    else if (text.isEmpty())
        text = NAppHelp::ComputerName();
    const int textWidth = GetTextLength(text);
    // Callers treat a missing button as a refusal, so AddTab stops before it makes a pane.
    if (textWidth <= 0) return nullptr;
    const int width = ButtonWidthFor(textWidth, local);
    auto* button = new NDragSwitchButton(iStrip);
    button->setFont(TabFont());
    button->setText(text);
    button->setToolTip(text);
    button->SetLocal(local);
    button->setGeometry(x, 1, width, kButtonHeight);
    connect(button, &QAbstractButton::clicked, this, [this, button] { TabPressed(button); });
    // The close box is passed on, not the button: RemoveTab checks that the box is visible and
    // finds the tab through its parent.
    connect(button->CloseBox(), &QToolButton::clicked, this,
            [this, button] { RemoveTab(button->CloseBox()); });
    // The filter sees the pointer enter and leave, which shows and hides the close box.
    button->installEventFilter(this);
    button->show();
    return button;
}

// --- Adding and selecting -----------------------------------------------------------------------------

NFileBrowser* NTabs::AddTab(const QString& titleIn, bool local, const QString& pathIn) {
    QString title = titleIn;
    QString path = pathIn;
    QIcon icon;
    if (local) {
        // A folder that is gone is replaced by the home folder. An empty path is kept as it is,
        // and the icon and title then come from the title passed in.
        if (!path.isEmpty() && !QFileInfo::exists(path)) path = HomeFolder();
        icon = VolumeIconForPath(path.isEmpty() ? title : path);
        if (!path.isEmpty()) title = DisplayName(path);
    } else {
        title = RemoteTitle(title);
    }
    title = TruncatedTitle(title);

    // iLastTabX is the right end of the last tab, so the new button follows it directly.
    NDragSwitchButton* button = CreateTabButton(title, iLastTabX, local);
    if (!button) return nullptr;

    PaneSeam::TabRequest request;
    request.target = iTarget;
    request.menu = iCtxMenu;
    request.side = iSide_;
    request.local = local;
    request.path = path;
    request.windowNumber = iTarget ? iTarget->iWindowNumber() : 0;
    request.parent = iTabView;
    if (iTarget && iTarget->Document()) request.document = iTarget->Document()->PaneServices();
    // NewBrowserView may fill this in; when it does, the saved layout is restored below, once the
    // page is in the stack.
    QString prefix;
    NBrowserView* view = PaneSeam::NewBrowserView(request, &prefix);
    if (!view || !PaneSeam::FileBrowser(view)) {
        // No pane: no tab, and no button left behind without one.
        PaneSeam::DeleteBrowserView(view);
        button->deleteLater();
        return nullptr;
    }

    Tab tab;
    tab.view = view;
    tab.button = button;
    // The button's text is taken because CreateTabButton may have put "-" or the computer's name
    // in place of the title.
    tab.title = button->text();
    tab.width = button->width();
    // A remote tab has a null idle icon, so its button paints none until a transfer icon is set.
    if (local) tab.idleIcon = icon.isNull() ? VolumeIconForPath(NAppHelp::ComputerName()) : icon;
    button->SetIcon(tab.idleIcon);
    NFileBrowser* pane = PaneSeam::FileBrowser(view);
    PaneSeam::SetTabs(pane, this);
    // The pane's favourites button: its menus come from the window.
    auto* favor = new NFavorButton(view);
    favor->setObjectName(QStringLiteral("PaneFavorites"));
    favor->setFlat(true);
    favor->setIcon(NAppHelpUi::ThemeIcon(QStringLiteral("user-bookmarks"), QStyle::SP_DirLinkIcon));
    favor->setIconSize(QSize(16, 16));
    favor->SetBrowser(pane);
    favor->SetDelegate(iTarget.data());
    favor->SetFavorDelegate(iTarget.data());
    view->SetFavorButton(favor);
    // The tab shows that its pane is busy, and what its remote command does.
    connect(pane, &NFileBrowser::BusyChanged, this, [this, pane](bool busy) { SetBusyTab(busy, pane); });
    connect(pane, &NFileBrowser::TransferIconChanged, this,
            [this, pane](const QString& name) { SetTransferIcon(pane, name); });
    // The window's commands follow the list the user works in; Tab goes to the other side.
    if (NTypeHeadOutline* outline = pane->Browser()) {
        // The guarded pointer turns null with the pane, so a late focus signal does nothing.
        QPointer<NFileBrowser> focused(pane);
        connect(outline, &NTypeHeadOutline::FocusReceived, this, [this, focused] {
            if (focused && iTarget && iTarget->Document()) iTarget->Document()->BecomeFirstResponder(focused);
        });
        outline->iSwitchSides = [this](bool right) {
            if (iTarget) iTarget->SwitchBrowserToRight(right);
        };
    }

    if (iTabView) iTabView->addWidget(PaneSeam::ContentView(view));
    // The size before the append is the new tab's index, for instance 2 for the third tab;
    // appending first would hand over the wrong number.
    if (!prefix.isEmpty()) PaneSeam::RestoreLayoutWithPrefix(pane, prefix, int(iTabArray.size()));

    // The entry must be in the array before TabPressed, which looks the button up there.
    iTabArray.append(tab);
    iLastTabX += tab.width;
    iStrip->resize(std::max(1, iLastTabX), kButtonHeight + 2);
    TabPressed(button);
    CheckEnableNav();
    return pane;
}

QObject* NTabs::SetSelectedTab(QObject* buttonObject) {
    const int index = IndexOfTabButton(buttonObject);
    // A button that belongs to no tab changes nothing and is handed back.
    if (index < 0 || !iTabArray[index].view) return buttonObject;
    // The selected button lies on top; its neighbours overlap towards it.
    for (int i = 0; i < index; ++i)
        iTabArray[i].button->raise();
    // With four tabs and index 1 the buttons are raised in the order 0, 3, 2, 1. The last one
    // raised lies on top, so each neighbour is covered by the one nearer to the selection.
    for (int i = int(iTabArray.size()) - 1; i >= index; --i)
        iTabArray[i].button->raise();

    if (iSelectedTab >= 0 && iSelectedTab < iTabArray.size() && iSelectedTab != index)
        iTabArray[iSelectedTab].button->SetSelected(false);
    iTabArray[index].button->SetSelected(true);
    // The index is set before the controller is called, so SelectedTab already gives the new view
    // if it asks.
    iSelectedTab = index;
    if (iTarget) iTarget->SetActiveBrowser(iTabArray[index].view, iSide_);
    if (iTabView) iTabView->setCurrentWidget(PaneSeam::ContentView(iTabArray[index].view));
    iStrip->update();
    if (iTarget) iTarget->ScheduleMenuValidation();
    return iTabArray[index].button;
}

NDragSwitchButton* NTabs::SetSelectedTabIndex(int index) {
    // -1 stands for the last tab. Unlike TabPressed, this leaves the keyboard focus alone.
    if (index == -1) index = int(iTabArray.size()) - 1;
    if (index < 0 || index >= iTabArray.size()) return nullptr;
    NDragSwitchButton* button = iTabArray[index].button;
    SetSelectedTab(button);
    SlideTabsToSelected(button);
    return button;
}

bool NTabs::TabPressed(QObject* buttonObject) {
    SetSelectedTab(buttonObject);
    NDragSwitchButton* button = TabButtonAtIndex(iSelectedTab);
    if (button) {
        // Scrolling happens only when the button is partly out of sight. Cut off on the right, it
        // is brought in by its right edge: x = 300 and width 100 in a viewport of 250 give an
        // offset of 150.
        const int left = StripOffset();
        if (button->x() < left) {
            SlideTabsToSelected(button);
        } else if (button->x() + button->width() > viewport()->width() + left) {
            horizontalScrollBar()->setValue(button->x() + button->width() - viewport()->width());
        }
        // While the site manager is shown in this tab its group list takes the focus; otherwise
        // the list of the pane on display does.
        NNewAddrBook* book = NNewAddrBook::Shared();
        if (book && book->iBrwsView() && book->iBrwsView() == SelectedTab())
            book->ABGroups()->setFocus(Qt::OtherFocusReason);
        else if (QWidget* outline = PaneSeam::Outline(PaneSeam::CurrentBrowser(SelectedTab())))
            outline->setFocus(Qt::OtherFocusReason);
    }
    return SelectedTab() != nullptr;
}

void NTabs::ChangeTabToNext(bool forward) {
    if (iTabArray.isEmpty()) return;
    const int n = int(iTabArray.size());
    int index = iSelectedTab < 0 ? 0 : iSelectedTab;
    // Adding n keeps the remainder from going negative: going back from 0 among three tabs gives
    // (0 - 1 + 3) % 3 = 2.
    index = forward ? (index + 1) % n : (index - 1 + n) % n;
    TabPressed(iTabArray[index].button);
}

void NTabs::SlideTabsToSelected(NDragSwitchButton* button) {
    if (!button) return;
    if (viewport()->width() > iStrip->width()) {
        horizontalScrollBar()->setValue(0);
        return;
    }
    // The button's left edge is the wanted offset, held between 0 and 95 pixels short of the end.
    // With a strip of 1,000 and a viewport of 400 the cap is 505, so a button at 200 gives 200 and
    // one at 700 gives 505.
    const int limit = iStrip->width() - viewport()->width() - 95;
    horizontalScrollBar()->setValue(std::max(0, std::min(button->x(), limit)));
}

int NTabs::StripOffset() const {
    return horizontalScrollBar()->value();
}

// --- Titles, marks and appearance -----------------------------------------------------------------------

QString NTabs::RemoteTitle(const QString& name) {
    // A site named by its web address (WebDAV, S3) is titled by its host, not by "https".
    QString title = name;
    const qsizetype scheme = title.indexOf(QLatin1String("://"));
    if (scheme > 0) {
        title = title.mid(scheme + 3);
        // The path is cut off before the "@" is looked for, since one in the path would otherwise
        // be taken for the end of the user name: "user@host:8443/dir" becomes "user@host:8443",
        // then "host:8443". Without a slash or "@" the text passes through whole.
        title = title.left(title.indexOf(QLatin1Char('/')));
        title = title.mid(title.lastIndexOf(QLatin1Char('@')) + 1);
    }
    // The port goes; an IPv6 address keeps its colons.
    if (title.startsWith(QLatin1Char('['))) {
        // "[a:b]:21" becomes "[a:b]"; the early return keeps the colon search below from cutting
        // inside the brackets.
        const qsizetype end = title.indexOf(QLatin1Char(']'));
        if (end > 0) return title.left(end + 1);
    }
    const qsizetype colon = title.indexOf(QLatin1Char(':'));
    if (colon > 0) title = title.left(colon);
    return title;
}

QString NTabs::SetTitleForTabWithBrowser(NFileBrowser* pane, const QString& titleIn) {
    // The result tells three cases apart. Null means that nothing was changed, because the pane
    // has no tab here or the title has no width; empty but not null means that the site manager
    // holds the title; otherwise it is the title before this call. ShowAddressBookAnimate relies
    // on the difference.
    const int index = IndexOfPane(pane);
    if (index < 0) return QString();
    // The tab keeps the site manager's title while it shows the site manager.
    if (NNewAddrBook* book = NNewAddrBook::Shared();
        book && book->pNABOpenState() == NNewAddrBook::kInTab && book->iBrwsView() == iTabArray[index].view)
        return QStringLiteral("");
    Tab& tab = iTabArray[index];
    // The pane on display decides the type, which need not be that of the tab's own pane.
    const int type = PaneSeam::Type(PaneSeam::CurrentBrowser(tab.view));
    QString title = titleIn;
    QIcon icon;
    if (type == PaneSeam::kLocal) {
        icon = VolumeIconForPath(title);
        title = DisplayName(title);
    } else {
        title = RemoteTitle(title);
    }
    title = TruncatedTitle(title);
    QString text = title.isNull() ? QStringLiteral("-") : title.isEmpty() ? NAppHelp::ComputerName() : title;
    const int textWidth = GetTextLength(text);
    if (textWidth <= 0) return QString();
    // A null title is turned into an empty one, so that the caller does not mistake it for a
    // refusal.
    const QString previous = tab.title.isNull() ? QStringLiteral("") : tab.title;
    const int width = ButtonWidthFor(textWidth, type == PaneSeam::kLocal);
    // The tabs to the right and the end of the strip move by this difference: growing from 110 to
    // 130 shifts them 20 pixels to the right, and a shorter title pulls them back.
    const int diff = width - tab.width;
    tab.title = text;
    tab.width = width;
    tab.button->setText(text);
    tab.button->setToolTip(text);
    tab.button->resize(width, kButtonHeight);
    // The idle icon is kept apart from the one on the button, because SetTransferIcon goes back to
    // it when the command is over.
    if (type == PaneSeam::kLocal)
        tab.idleIcon = icon.isNull() ? VolumeIconForPath(NAppHelp::ComputerName()) : icon;
    else if (type == PaneSeam::kBatch)
        tab.idleIcon = NAppHelpUi::ThemeIcon(QStringLiteral("folder-templates"), QStyle::SP_DirIcon);
    else
        tab.idleIcon = QIcon();
    tab.button->SetIcon(tab.idleIcon);
    for (int i = index + 1; i < iTabArray.size(); ++i)
        iTabArray[i].button->move(iTabArray[i].button->x() + diff, iTabArray[i].button->y());
    iLastTabX += diff;
    iStrip->resize(std::max(1, iLastTabX), kButtonHeight + 2);
    CheckEnableNav();
    iStrip->update();
    if (iTarget) iTarget->SetWindowTitle();
    return previous;
}

void NTabs::SetBusyTab(bool busy, NFileBrowser* pane) {
    for (Tab& tab : iTabArray) {
        if (PaneSeam::FileBrowser(tab.view) != pane) continue;
        // The end of the remote work does not clear the mark while a local archive job of the same
        // pane is still running.
        tab.busy = busy ? true : PaneSeam::LocalZipInProgress(pane);
        tab.button->SetBusy(tab.busy);
    }
}

void NTabs::DimmTabs(bool dim) {
    iDimm = dim;
    // The selected mark is set again for the whole row, which brings the buttons into line with
    // iSelectedTab.
    for (int i = 0; i < iTabArray.size(); ++i) {
        iTabArray[i].button->SetDimmed(dim);
        iTabArray[i].button->SetSelected(i == iSelectedTab);
    }
}

void NTabs::ThemeHasChanged(bool dark) {
    for (NFileBrowser* pane : Browsers())
        PaneSeam::ThemeHasChanged(pane, dark);
    // The navigation view has its own palette, set in SetSide, and does not take over the strip's
    // colour by itself.
    for (QWidget* w : {static_cast<QWidget*>(this), iNavView}) {
        if (!w) continue;
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, NAppHelpUi::TabsColor());
        w->setPalette(pal);
        w->update();
    }
    RefreshTabs();
}

void NTabs::RefreshTabs() {
    for (Tab& tab : iTabArray)
        tab.button->update();
}

void NTabs::ChangeAllReferencesTo(NFileBrowser* oldPane, NFileBrowser* newPane) {
    // CanClose of the other side calls this before it deletes the old pane, so that no pane here
    // keeps pointing to it.
    for (NFileBrowser* pane : Browsers())
        if (PaneSeam::Opposite(pane) == oldPane) PaneSeam::SetOpposite(pane, newPane);
}

// --- Closing ---------------------------------------------------------------------------------------------

bool NTabs::AskBeforeClosing(NFileBrowser* pane) const {
    // Local panes close without a question, and so does a remote one that is idle (command 0) or
    // only keeping its connection alive.
    if (PaneSeam::Type(pane) != PaneSeam::kRemote) return false;
    const int command = PaneSeam::AsyncCommand(pane);
    return command != 0 && command != kKeepAliveCommand;
}

void NTabs::RemoveTab(QObject* closeBox) {
    // The last tab of a side stays. A hidden close box is refused as well, so a stray signal
    // cannot close a tab.
    if (iTabArray.size() < 2 || !closeBox) return;
    auto* box = qobject_cast<QWidget*>(closeBox);
    if (!box || !box->isVisible()) return;
    const int index = IndexOfTabButton(box->parent());
    if (index < 0) return;
    NFileBrowser* pane = PaneSeam::FileBrowser(iTabArray[index].view);
    if (AskBeforeClosing(pane)) {
        // The answer comes later, when the strip or the tab may be gone. The guard covers the
        // strip; RemoveTabWithBrowser looks the pane up again and does nothing if it has no tab
        // any more.
        QPointer<NTabs> self(this);
        NQuestion::ShowSheetFromRes(QStringLiteral(MLOC("MsgQuit")), QString(), 9, 2, window(),
                                    [self, pane](int answer) {
                                        if (self && answer == 1) self->RemoveTabWithBrowser(pane);
                                    });
        return;
    }
    RemoveTabWithBrowser(pane);
}

void NTabs::RemoveTab() {
    if (iTabArray.size() < 2) return;
    NBrowserView* view = SelectedTab();
    if (!view) return;
    if (AskBeforeClosing(PaneSeam::FileBrowser(view))) {
        QPointer<NTabs> self(this);
        NQuestion::ShowSheetFromRes(QStringLiteral(MLOC("MsgQuit")), QString(), 9, 2, window(),
                                    [self](int answer) {
                                        if (self) self->CanClose(answer, nullptr);
                                    });
        return;
    }
    // 1 is the answer that agrees to closing; nothing had to be asked, so it is passed directly.
    CanClose(1, nullptr);
}

NFileBrowser* NTabs::RemoveTabWithBrowser(NFileBrowser* pane) {
    if (iTabArray.size() < 2) return nullptr;
    const int index = IndexOfPane(pane);
    if (index < 0) return nullptr;
    // CanClose closes the selected tab. To close another, the selection index is pointed at it for
    // the moment, and the button selected until now goes along to be selected again.
    QObject* select = nullptr;
    if (index != iSelectedTab) {
        select = TabButtonAtIndex(iSelectedTab);
        // Only the index changes, not the page or the buttons, so the tab to be closed is never
        // brought to the front.
        iSelectedTab = index;
    }
    if (!CanClose(1, select)) return nullptr;
    return PaneSeam::FileBrowser(SelectedTab());
}

bool NTabs::CanClose(int answer, QObject* select) {
    if (answer != 1) return false;
    if (iSelectedTab < 0 || iSelectedTab >= iTabArray.size() || !iTabArray[iSelectedTab].view) return false;
    const int closed = iSelectedTab;
    // The site manager does not go down with the tab it is shown in.
    if (NNewAddrBook* book = NNewAddrBook::Shared(); book && book->iBrwsView() == iTabArray[closed].view)
        book->Close(false);
    NFileBrowser* closedPane = PaneSeam::FileBrowser(iTabArray[closed].view);
    if (PaneSeam::Type(closedPane) == PaneSeam::kRemote) {
        // The connection is ended while the pane that owns the client still exists.
        if (CFtpClient* client = PaneSeam::Client(closedPane)) client->DisconnectNow();
    }

    // The successor is the button asked for, else the right neighbour, else the left one: closing
    // index 1 of three picks 2, closing index 2 picks 1.
    NDragSwitchButton* next = nullptr;
    if (select && IndexOfTabButton(select) >= 0 && IndexOfTabButton(select) != closed)
        next = static_cast<NDragSwitchButton*>(select);
    else if (closed + 1 < iTabArray.size())
        next = iTabArray[closed + 1].button;
    else if (closed > 0)
        next = iTabArray[closed - 1].button;
    if (!next) return false;

    // The successor is selected while the old view still exists, so the controller and the stack
    // let go of it before it is taken out.
    SetSelectedTab(next);
    // A copy, because removeAt drops the entry while its width and view are needed until the end.
    Tab tab = iTabArray[closed];
    iLastTabX -= tab.width;
    if (iTabView) iTabView->removeWidget(PaneSeam::ContentView(tab.view));
    tab.button->hide();
    // This can run inside the clicked signal of the button's own close box, so the button has to
    // live until control is back in the event loop.
    tab.button->deleteLater();
    for (int i = closed + 1; i < iTabArray.size(); ++i)
        iTabArray[i].button->move(iTabArray[i].button->x() - tab.width, iTabArray[i].button->y());
    iStrip->resize(std::max(1, iLastTabX), kButtonHeight + 2);
    iTabArray.removeAt(closed);
    // Removing the entry shifts those after it: with index 1 closed, the successor at 2 is now at
    // 1. The second SetSelectedTab restacks the remaining buttons and reports the view again.
    iSelectedTab = IndexOfTabButton(next);
    SetSelectedTab(next);
    CheckEnableNav();

    // The other side and the document are told while both panes exist; the view is deleted only
    // after that.
    NFileBrowser* newPane = PaneSeam::FileBrowser(SelectedTab());
    if (iOppositeTab) iOppositeTab->ChangeAllReferencesTo(closedPane, newPane);
    if (iTarget && iTarget->Document()) iTarget->Document()->NFileBrowserDeallocated(closedPane);
    PaneSeam::DeleteBrowserView(tab.view);
    if (iTarget) iTarget->ScheduleMenuValidation();
    return true;
}

// --- Strip, menus, events -------------------------------------------------------------------------------

void NTabs::TabAction(int tag) {
    switch (tag) {
    case 1:
        // A click moves the strip 8 pixels, and the scroll bar itself stops at its ends.
        if (StripOffset() > 0) horizontalScrollBar()->setValue(StripOffset() - 8);
        break;
    case 2:
        if (iStrip->width() > StripOffset() + viewport()->width())
            horizontalScrollBar()->setValue(StripOffset() + 8);
        break;
    case 3:
        // The new tab opens in the folder of the selected tab; an empty path falls back on the
        // computer's name as its title.
        AddTab(NAppHelp::ComputerName(), true, PaneSeam::CurrentPath(PaneSeam::FileBrowser(SelectedTab())));
        break;
    default:
        break;
    }
    CheckEnableNav();
}

void NTabs::TabMenuAction(int tag) {
    // 3 does the same as the new-tab button, while 1 opens a tab without a path, whatever folder
    // is shown now.
    if (tag == 3)
        TabAction(3);
    else if (tag == 1)
        AddTab(NAppHelp::ComputerName(), true, QString());
}

QMenu* NTabs::GetButtonMenuFor(NMenuButton*) {
    // The menu is made without a parent, so whoever receives it is responsible for deleting it.
    auto* menu = new QMenu(QStringLiteral("TabListMenu"));
    QFont f = menu->font();
    f.setPixelSize(11);
    menu->setFont(f);
    menu->setToolTipsVisible(true);
    for (int i = 0; i < iTabArray.size(); ++i) {
        QAction* item = menu->addAction(iTabArray[i].idleIcon, iTabArray[i].title);
        item->setCheckable(true);
        item->setChecked(i == iSelectedTab);
        NFileBrowser* pane = PaneSeam::FileBrowser(iTabArray[i].view);
        if (PaneSeam::Type(pane) == PaneSeam::kLocal) {
            const QString path = PaneSeam::CurrentPath(pane);
            item->setToolTip(path.isEmpty() ? Localization::Text(QStringLiteral(MLOC("MsgDisksView")))
                                            : path);
        } else {
            item->setToolTip(PaneSeam::RemotePath(pane));
        }
        // The menu can outlast a tab. The button is therefore checked against the array before
        // use, and an index is not captured because closing a tab would shift it.
        NDragSwitchButton* button = iTabArray[i].button;
        connect(item, &QAction::triggered, this, [this, button] {
            if (IndexOfTabButton(button) >= 0) TabPressed(button);
        });
    }
    return menu;
}

void NTabs::CheckEnableNav() {
    // The strip scrolls and resizes before SetSide has given it a navigation view.
    if (!iNavView) return;
    const bool left = StripOffset() > 0;
    const bool right = iStrip->width() > StripOffset() + viewport()->width();
    for (QAbstractButton* b : iNavView->findChildren<QAbstractButton*>()) {
        const int tag = b->property("tag").toInt();
        if (tag == 1) {
            b->setEnabled(left);
            // Both arrows show as soon as there is something to scroll either way, and the one
            // without room is disabled; when all tabs fit, both are hidden.
            b->setVisible(left || right);
        } else if (tag == 2) {
            b->setEnabled(right);
            b->setVisible(left || right);
        } else if (tag == 4) {
            b->setEnabled(iTabArray.size() > 1);
        }
    }
}

void NTabs::wheelEvent(QWheelEvent* event) {
    // A vertical wheel scrolls the strip sideways; the vertical part never scrolls it.
    QPoint delta = event->angleDelta();
    // The larger of the two movements counts. A usual wheel notch of 120 moves the strip 30
    // pixels, and a positive one moves it back to the left.
    const int horizontal = std::abs(delta.y()) > std::abs(delta.x()) ? delta.y() : delta.x();
    horizontalScrollBar()->setValue(StripOffset() - horizontal / 4);
    event->accept();
}

void NTabs::contextMenuEvent(QContextMenuEvent* event) {
    if (QWidget* outline = PaneSeam::Outline(PaneSeam::CurrentBrowser(SelectedTab()))) outline->setFocus();
    if (!iTabMenu) return;
    for (QAction* item : iTabMenu->actions())
        if (NAppHelpUi::Tag(item) == 3) item->setEnabled(iTabArray.size() > 1);
    iTabMenu->popup(event->globalPos());
}

void NTabs::resizeEvent(QResizeEvent* event) {
    // The base class goes first, as it updates the scroll range and viewport that CheckEnableNav
    // measures.
    QScrollArea::resizeEvent(event);
    CheckEnableNav();
}

bool NTabs::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        const int index = IndexOfTabButton(watched);
        // With a single tab no close box is offered, in keeping with RemoveTab. When
        // CloseBtnForActive is set, only the selected tab shows one.
        if (index >= 0 && iTabArray.size() >= 2) {
            NDragSwitchButton* button = iTabArray[index].button;
            if (event->type() == QEvent::Leave)
                button->ShowCloseButton(false);
            else if (!NMain::CloseBtnForActive() || index == iSelectedTab)
                button->ShowCloseButton(true);
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void NTabs::SetTransferIcon(NFileBrowser* pane, const QString& name) {
    static const QHash<QString, QString> kIcons = {
        {QStringLiteral("connectIco"), QStringLiteral("network-transmit-receive")},
        {QStringLiteral("listIco"), QStringLiteral("view-list")},
        {QStringLiteral("downIco"), QStringLiteral("go-down")},
        {QStringLiteral("upIco"), QStringLiteral("go-up")},
        {QStringLiteral("deleteIco"), QStringLiteral("edit-delete")},
        {QStringLiteral("delayIco"), QStringLiteral("appointment-soon")},
        {QStringLiteral("copyIco"), QStringLiteral("edit-copy")}};
    for (Tab& tab : iTabArray) {
        if (PaneSeam::FileBrowser(tab.view) != pane) continue;
        // A name not in the table gives an empty string and brings the idle icon back, which is
        // how the end of a command is shown. The idle icon also steps in when the theme lacks the
        // icon.
        const QString theme = kIcons.value(name);
        tab.button->SetIcon(theme.isEmpty() ? tab.idleIcon : QIcon::fromTheme(theme, tab.idleIcon));
    }
}

// --- The site manager in the selected tab ---------------------------------------------------------------

void NTabs::ShowAddressBookAnimate(bool animate) {
    NBrowserView* view = SelectedTab();
    if (!view) return;
    NFileBrowser* pane = PaneSeam::FileBrowser(view);
    if (QWidget* outline = PaneSeam::Outline(PaneSeam::CurrentBrowser(view)))
        outline->setFocus(Qt::OtherFocusReason);
    // The old title travels through the delayed call to DealyedABSwitch, so that it can be put
    // back when the site manager closes or does not open.
    const QString previous =
        SetTitleForTabWithBrowser(pane, Localization::Text(QStringLiteral(MLOC("ABook"))));
    // Null means that the tab could not be retitled, so the switch is not begun.
    if (previous.isNull()) return;
    QPointer<NTabs> self(this);
    QPointer<NBrowserView> tab(view);
    if (animate) {
        QTimer::singleShot(100, this, [self, tab, previous] {
            if (self && tab) self->DealyedABSwitch(previous, tab, true);
        });
        return;
    }
    // Without animation the pane is hidden at once and the switch follows in the next turn of the
    // event loop; with it, the pane stays visible and the switch waits 100 ms.
    PaneSeam::ContentView(view)->hide();
    QTimer::singleShot(0, this, [self, tab, previous] {
        if (self && tab) self->DealyedABSwitch(previous, tab, false);
    });
}

void NTabs::DealyedABSwitch(const QString& previousTitle, NBrowserView* view, bool animate) {
    NNewAddrBook* book = NNewAddrBook::Shared();
    // If the site manager cannot be shown, the steps of ShowAddressBookAnimate are taken back: the
    // pane reappears, provided its tab is still the selected one, and the title returns.
    if (!book || !book->ShowForTabs(this, previousTitle, view, animate)) {
        if (view && !PaneSeam::ContentView(view)->isVisible() && SelectedTab() == view)
            PaneSeam::ContentView(view)->show();
        CloseAddressBook(previousTitle, view);
        return;
    }
    if (!iTarget) return;
    iTarget->TemporarySetOne(true, nullptr);
    // A narrow side shows the site manager alone.
    NBrowserTab* side = nullptr;
    // The strip's own side is the nearest NBrowserTab among its parents; side stays null if there
    // is none.
    for (QWidget* w = parentWidget(); w && !side; w = w->parentWidget())
        side = qobject_cast<NBrowserTab*>(w);
    // This happens only when the ABinWindow setting is off, the side is under 460 pixels wide and
    // neither side is collapsed already.
    if (!UserDefaults::Standard().Bool(QStringLiteral("ABinWindow")) && side && side->width() < 460 &&
        iTarget->CollapsedSide() == WndController::kNoneCollapsed)
        iTarget->TemporarySetOne(true, side);
    iTarget->SetABConstraintForTab(this);
}

void NTabs::CloseAddressBook(const QString& previousTitle, NBrowserView* view) {
    // The view may be null or its tab already closed; then only the constraint is lifted.
    const int index = view ? int(Tabs().indexOf(view)) : -1;
    if (index >= 0) {
        NFileBrowser* pane = PaneSeam::FileBrowser(view);
        // SetTitleForTabWithBrowser refuses while the site manager still counts as shown in this
        // tab, so its state has to change before this call for the title to return.
        SetTitleForTabWithBrowser(pane, previousTitle);
        QPointer<NTabs> self(this);
        QPointer<NBrowserView> tab(view);
        QTimer::singleShot(0, this, [self, tab] {
            // The user may have picked another tab by the time this runs, and the focus must not
            // be pulled away from it.
            if (!self || !tab || self->SelectedTab() != tab) return;
            if (QWidget* outline = PaneSeam::Outline(PaneSeam::CurrentBrowser(tab)))
                outline->setFocus(Qt::OtherFocusReason);
        });
    }
    if (iTarget) iTarget->SetABConstraintForTab(nullptr);
}

void NTabs::ABAnimationOpen(bool opened) {
    // Only closing matters here: it undoes the collapse that DealyedABSwitch may have asked for,
    // and does nothing when both sides are visible.
    if (opened || !iTarget || iTarget->CollapsedSide() == WndController::kNoneCollapsed) return;
    NBrowserTab* side = nullptr;
    for (QWidget* w = parentWidget(); w && !side; w = w->parentWidget())
        side = qobject_cast<NBrowserTab*>(w);
    iTarget->TemporarySetOne(false, side);
}
