// The site manager's view: how it is built and coloured, shown in a tab or in its own window,
// moved between the two and closed; its icons and its menu buttons.
#include "app/NMain.h"
#include "common/util/NAppHelpUi.h"
#include "common/widgets/NButtonInCombo.h"
#include "common/widgets/NColorRoundedView.h"
#include "common/widgets/NColorView.h"
#include "common/widgets/NMenuButton.h"
#include "panes/NBrowserView.h"
#include "panes/NFileBrowser.h"
#include "panes/PaneSeam.h"
#include "platform/IcmpEcho.h"
#include "platform/Localization.h"
#include "platform/ObjectStore.h"
#include "platform/UserDefaults.h"
#include "sites/NNewAddrBook.h"
#include "sites/window/ImageAndTextCellGroup.h"
#include "sites/window/ImageAndTextCellPath.h"
#include "sites/window/ImageAndTextCellServer.h"
#include "sites/window/NABListModel.h"
#include "sites/window/NABTableView.h"
#include "sites/window/NABWindowParts.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace {

// The key is read as Latin-1, which suits the plain keys passed here through MLOC; text from the
// user would not survive the conversion if it held other characters.
QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

UserDefaults& Defaults() {
    return UserDefaults::Standard();
}

QToolButton* BarButton(QWidget* parent, const char* name, const QString& icon,
                       QStyle::StandardPixmap fallback, const char* tipKey) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    // Without focus of its own, a click on a bar button leaves the keyboard in the list or filter
    // where the user was working.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(NAppHelpUi::ThemeIcon(icon, fallback));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(26, 24);
    button->setToolTip(Text(tipKey));
    return button;
}

NMenuButton* MenuButton(QWidget* parent, const char* name, int tag, const QString& icon,
                        QStyle::StandardPixmap fallback, const char* tipKey) {
    auto* button = new NMenuButton(parent);
    button->setObjectName(QLatin1String(name));
    // GetButtonMenuFor picks the menu by this tag: 1 gives Options, 2 the SSH key menu, and any
    // other value the New menu.
    button->setProperty("tag", tag);
    button->setFlat(true);
    button->setIcon(NAppHelpUi::ThemeIcon(icon, fallback));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(34, 24);
    button->setToolTip(Text(tipKey));
    return button;
}

// A coloured bar with a row of buttons.
NColorView* Bar(QWidget* parent, const char* name, int height, QHBoxLayout** row, const QMargins& margins,
                int spacing) {
    // The bar owns the layout that is handed back through row, so callers only add widgets to it
    // and must not delete it. The pointer is good for as long as the bar lives.
    auto* bar = new NColorView(parent);
    bar->setObjectName(QLatin1String(name));
    bar->setFixedHeight(height);
    *row = new QHBoxLayout(bar);
    (*row)->setContentsMargins(margins);
    (*row)->setSpacing(spacing);
    return bar;
}

// A bar's colour and the pen of its upper edge.
void SetBarColour(NColorView* bar, const QColor& colour, bool outline) {
    if (!bar) return;
    bar->setIColor(colour);
    bar->setIOutline(0);
    Q_UNUSED(outline);
    bar->update();
}

} // namespace

// ===== The parts
// ============================================================================================

NABWindowParts::NABWindowParts(NNewAddrBook* owner) : QObject(owner), book(owner) {
    // Each of these timers fires once per start, and starting one that is already running sets its
    // wait anew. That lets a burst of requests end in a single timeout.
    iReachabilityTimer.setSingleShot(true);
    iAddressTimer.setSingleShot(true);
    iBatchInfoTimer.setSingleShot(true);
    iReloadTimer.setSingleShot(true);
}

NABWindowParts::~NABWindowParts() {
    // BuildView registers the site manager itself, not this object, as the theme observer, so the
    // same pointer has to be taken off here before the widgets it would recolour are gone.
    NAppHelpUi::UnregisterThemeObserver(book);
    // The views go without telling a site manager that is going too.
    if (iView1) {
        iView1->disconnect();
        delete iView1.data();
    }
    if (iWindow) {
        // The filter comes off first, so that no close event from the dying window can call
        // windowWillClose on the site manager.
        iWindow->removeEventFilter(this);
        delete iWindow.data();
    }
}

// Watches the tab's content view, the site manager's view, its top bar, its window and the box
// around the key button. Events are only observed: the result is that of QObject::eventFilter,
// which is false, so resizing and closing go on as usual.
bool NABWindowParts::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        // The view lies in the tab's content view without a layout, so its size is copied by hand
        // on each resize. The parent is checked because the view may by then have moved to its own
        // window.
        if (iBrwsView && watched == PaneSeam::ContentView(iBrwsView) && iView1 &&
            iView1->parentWidget() == watched)
            iView1->setGeometry(static_cast<QWidget*>(watched)->rect());
        if (watched == iView1.data()) book->PositionView2();
        if (watched == iBgView1) book->FrameDidChangeNotification();
        if (iSshKeyBtn && watched == iSshKeyBtn->parentWidget()) {
            // The key button sits inside the right end of the password and key fields.
            const QWidget* box = iSshKeyBtn->parentWidget();
            // In a box 200 wide and 24 high, a button of 20 by 20 lands at x = 177 and y = 2,
            // which leaves 3 pixels free on its right.
            iSshKeyBtn->move(box->width() - iSshKeyBtn->width() - 3,
                             (box->height() - iSshKeyBtn->height()) / 2);
            iSshKeyBtn->raise();
        }
    } else if (event->type() == QEvent::Close && watched == iWindow.data()) {
        // Runs while the window is still closing, whether the user closed it or Close and
        // SwitchWindow did, so one place handles the cleanup for these cases.
        book->windowWillClose();
    }
    return QObject::eventFilter(watched, event);
}

// Builds the view on first use. Code that must not cause a build, such as Close or the const
// getters below, tests iW instead of calling this.
NABWindowParts& NNewAddrBook::W() {
    if (!iW) BuildView();
    return *iW;
}

QWidget* NNewAddrBook::iView1() {
    return W().iView1;
}

NABTableView* NNewAddrBook::ABGroups() {
    return W().iABGroups;
}

NABTableView* NNewAddrBook::ABServers() {
    return W().iABServers;
}

NTabs* NNewAddrBook::iTabs() const {
    // Before the view is built there is no tab to name, so this getter and the next two answer
    // with null or an empty string rather than building anything.
    return iW ? iW->iTabs.data() : nullptr;
}

NBrowserView* NNewAddrBook::iBrwsView() const {
    return iW ? iW->iBrwsView.data() : nullptr;
}

QString NNewAddrBook::iBrwsTitle() const {
    return iW ? iW->iBrwsTitle : QString();
}

// ===== Icons ===============================================================================================

QIcon NNewAddrBook::IconForGroup(int sortIndex) {
    // Fixed groups are matched by their exact index first, then the ranges are tried. What is left
    // over, below kSeparator and not listed, gets the server icon.
    switch (sortIndex) {
    case 10:
        return NAppHelpUi::ThemeIcon(QStringLiteral("network-wired"), QStyle::SP_DriveNetIcon);
    case NGroupNode::kBonjour:
        return NAppHelpUi::ThemeIcon(QStringLiteral("network-workgroup"), QStyle::SP_DriveNetIcon);
    case NGroupNode::kRecent:
        return NAppHelpUi::ThemeIcon(QStringLiteral("document-open-recent"),
                                     QStyle::SP_FileDialogDetailedView);
    case NGroupNode::kQuickConnect:
        return NAppHelpUi::ThemeIcon(QStringLiteral("go-jump"), QStyle::SP_ArrowRight);
    case NGroupNode::kLocalFavourites:
        return NAppHelpUi::ThemeIcon(QStringLiteral("user-bookmarks"), QStyle::SP_DirHomeIcon);
    case NGroupNode::kSeparator:
        return QIcon();
    default:
        break;
    }
    // Tested before the folder range, because an index from kBatch up would otherwise also pass
    // the test against kSeparator and be drawn as a plain folder.
    if (sortIndex >= NGroupNode::kBatch)
        return NAppHelpUi::ThemeIcon(QStringLiteral("folder-templates"), QStyle::SP_FileDialogListView);
    if (sortIndex > NGroupNode::kSeparator)
        return NAppHelpUi::ThemeIcon(QStringLiteral("folder"), QStyle::SP_DirIcon);
    return NAppHelpUi::ThemeIcon(QStringLiteral("network-server"), QStyle::SP_DriveNetIcon);
}

// ===== Building the view ===================================================================================

void NNewAddrBook::BuildView() {
    // Set before anything else is made, so a call to W() from the building code below finds the
    // parts and does not start a second build.
    iW = new NABWindowParts(this);
    NABWindowParts& w = *iW;

    w.iView1 = new QWidget;
    w.iView1->setObjectName(QStringLiteral("SiteManager"));
    w.iView1->setAutoFillBackground(true);
    // Narrower than 200 the bar drops its filter; a tab keeps 440 for it (SetABConstraintForTab).
    w.iView1->setMinimumSize(160, 320);
    auto* column = new QVBoxLayout(w.iView1);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The top bar: edit, the site filter, the detach button.
    QHBoxLayout* top = nullptr;
    w.iBgView1 = Bar(w.iView1, "ABTopBar", 34, &top, QMargins(8, 4, 6, 4), 8);
    w.iEditBtn = BarButton(w.iBgView1, "ABEdit", QStringLiteral("accessories-text-editor"),
                           QStyle::SP_FileDialogInfoView, MLOC("ABEditTip"));
    w.iFilter = new QLineEdit(w.iBgView1);
    w.iFilter->setObjectName(QStringLiteral("ABFilter"));
    w.iFilter->setPlaceholderText(Text(MLOC("ABFilterHint")));
    w.iFilter->setClearButtonEnabled(true);
    w.iDetachBtn = BarButton(w.iBgView1, "ABDetach", QStringLiteral("window-new"),
                             QStyle::SP_TitleBarNormalButton, MLOC("ABDetachTip"));
    top->addWidget(w.iEditBtn);
    top->addWidget(w.iFilter, 1);
    // Holds the buttons at the ends while a narrow bar has no filter between them.
    top->addStretch(0);
    top->addWidget(w.iDetachBtn);
    column->addWidget(w.iBgView1);

    w.iSplitView = new QSplitter(Qt::Horizontal, w.iView1);
    w.iSplitView->setObjectName(QStringLiteral("ABSplit"));
    // Neither column can be dragged shut, so the width that StoreSplit keeps stays one that can
    // usefully be restored.
    w.iSplitView->setChildrenCollapsible(false);
    w.iSplitView->setHandleWidth(1);

    // The group column with its bar: New, remove, Options.
    auto* groups = new QWidget(w.iSplitView);
    auto* groupColumn = new QVBoxLayout(groups);
    groupColumn->setContentsMargins(0, 0, 0, 0);
    groupColumn->setSpacing(0);
    w.iABGroups = new NABTableView(this, groups);
    w.iABGroups->setObjectName(QStringLiteral("ABGroups"));
    w.iABGroups->setIGroupTable(true);
    w.iGroupModel = new NABListModel(this, NABListModel::Groups, w.iABGroups);
    w.iABGroups->setModel(w.iGroupModel);
    // A view does not take ownership of its delegate, so the table is also given as the parent,
    // which deletes the delegate along with it.
    w.iABGroups->setItemDelegate(new ImageAndTextCellGroup(w.iABGroups));
    w.iABGroups->setSelectionMode(QAbstractItemView::SingleSelection);
    w.iABGroups->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked |
                                 QAbstractItemView::DoubleClicked);
    w.iABGroups->setAcceptDrops(true);
    w.iABGroups->setDropIndicatorShown(true);
    // Groups take drops but cannot be dragged themselves; the site table below allows both.
    w.iABGroups->setDragDropMode(QAbstractItemView::DropOnly);
    w.iABGroups->verticalHeader()->setDefaultSectionSize(24);
    groupColumn->addWidget(w.iABGroups, 1);
    QHBoxLayout* groupBar = nullptr;
    w.iToolbarView2 = Bar(groups, "ABGroupBar", 30, &groupBar, QMargins(6, 3, 6, 3), 2);
    w.iNew = MenuButton(w.iToolbarView2, "ABNew", 0, QStringLiteral("list-add"),
                        QStyle::SP_FileDialogNewFolder, MLOC("ABNewTip"));
    w.iRemoveGroupBtn = BarButton(w.iToolbarView2, "ABRemoveGroup", QStringLiteral("list-remove"),
                                  QStyle::SP_TrashIcon, MLOC("ABRemoveGroupTip"));
    w.iOptions = MenuButton(w.iToolbarView2, "ABOptions", 1, QStringLiteral("preferences-system"),
                            QStyle::SP_FileDialogDetailedView, MLOC("ABOptionsTip"));
    w.iNew->SetDelegate(this);
    w.iOptions->SetDelegate(this);
    groupBar->addWidget(w.iNew);
    groupBar->addWidget(w.iRemoveGroupBtn);
    groupBar->addStretch(1);
    groupBar->addWidget(w.iOptions);
    groupColumn->addWidget(w.iToolbarView2);

    // The site column: the list, the hint over an empty batch group, the bar.
    auto* sites = new QWidget(w.iSplitView);
    auto* siteColumn = new QVBoxLayout(sites);
    siteColumn->setContentsMargins(0, 0, 0, 0);
    siteColumn->setSpacing(0);
    w.iABServers = new NABTableView(this, sites);
    w.iABServers->setObjectName(QStringLiteral("ABServers"));
    w.iServerModel = new NABListModel(this, NABListModel::Servers, w.iABServers);
    w.iABServers->setModel(w.iServerModel);
    w.iABServers->setItemDelegate(new ImageAndTextCellServer(w.iABServers));
    w.iABServers->setSelectionMode(QAbstractItemView::ExtendedSelection);
    w.iABServers->setDragEnabled(true);
    w.iABServers->setAcceptDrops(true);
    w.iABServers->setDragDropMode(QAbstractItemView::DragDrop);
    w.iABServers->verticalHeader()->setDefaultSectionSize(34);
    siteColumn->addWidget(w.iABServers, 1);
    // The hint is a child of the table and is not added to the column, so it floats over the list
    // and takes no room from it. It needs to be placed by hand and starts hidden.
    w.iBatchInfoView = new QLabel(Text(MLOC("ABBatchInfo")), w.iABServers);
    w.iBatchInfoView->setObjectName(QStringLiteral("ABBatchInfo"));
    static_cast<QLabel*>(w.iBatchInfoView)->setWordWrap(true);
    static_cast<QLabel*>(w.iBatchInfoView)->setAlignment(Qt::AlignCenter);
    w.iBatchInfoView->setContentsMargins(24, 24, 24, 24);
    w.iBatchInfoView->hide();
    QHBoxLayout* siteBar = nullptr;
    w.iToolbarView1 = Bar(sites, "ABSiteBar", 30, &siteBar, QMargins(6, 3, 6, 3), 2);
    w.iAddServerBtn = BarButton(w.iToolbarView1, "ABAddServer", QStringLiteral("list-add"),
                                QStyle::SP_FileDialogNewFolder, MLOC("AddServer"));
    w.iRemoveServerBtn = BarButton(w.iToolbarView1, "ABRemoveServer", QStringLiteral("list-remove"),
                                   QStyle::SP_TrashIcon, MLOC("ABRemoveServerTip"));
    w.iConnectBtn = BarButton(w.iToolbarView1, "ABConnect", QStringLiteral("go-next"), QStyle::SP_ArrowRight,
                              MLOC("ABConnectTip"));
    siteBar->addWidget(w.iAddServerBtn);
    siteBar->addWidget(w.iRemoveServerBtn);
    siteBar->addStretch(1);
    siteBar->addWidget(w.iConnectBtn);
    siteColumn->addWidget(w.iToolbarView1);

    w.iSplitView->addWidget(groups);
    w.iSplitView->addWidget(sites);
    // When the view grows, the extra width goes to the sites and the groups keep theirs. The 200
    // and 400 below are only the starting sizes, used until RestoreSplit finds a stored width.
    w.iSplitView->setStretchFactor(0, 0);
    w.iSplitView->setStretchFactor(1, 1);
    w.iSplitView->setSizes({200, 400});
    column->addWidget(w.iSplitView, 1);

    // The editor's parts must exist before the first ReloadAll, ThemeHasChanged and PositionView2
    // at the end of this method.
    BuildEditor();

    // The actions.
    connect(w.iEditBtn, &QToolButton::clicked, this, [this] { EditServer(0); });
    connect(w.iDetachBtn, &QToolButton::clicked, this, [this] { SwitchWindow(); });
    connect(w.iAddServerBtn, &QToolButton::clicked, this, [this] { NewServer(); });
    connect(w.iRemoveServerBtn, &QToolButton::clicked, this, [this] { RemoveServer(); });
    connect(w.iRemoveGroupBtn, &QToolButton::clicked, this, [this] { RemoveGroup(); });
    connect(w.iConnectBtn, &QToolButton::clicked, this, [this] { DoubleClick(); });
    connect(w.iABServers, &NABTableView::RowDoubleClicked, this, [this] { DoubleClick(); });
    // textChanged also comes when the clear button empties the field or code sets the text, so the
    // list follows those changes as well as typing.
    connect(w.iFilter, &QLineEdit::textChanged, this, [this] { ReloadServers(); });
    connect(w.iABServers->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this] { setServerSortDescriptors(); });
    connect(w.iABGroups->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this] { setGroupSortDescriptors(); });
    w.iABServers->SetMenuMaker([this] { return SiteListMenu(); });
    w.iABGroups->SetMenuMaker([this] { return GroupListMenu(); });
    // setModel gives a table a new selection model, so these two connections have to come after
    // the models are set; made earlier, they would listen to an object the table no longer uses.
    connect(w.iABGroups->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    connect(w.iABServers->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ServerSelectionDidChange(); });
    connect(&w.iBatchInfoTimer, &QTimer::timeout, this, [this] { ShowDisplayBatchInfo(); });
    connect(&w.iReloadTimer, &QTimer::timeout, this, [this] { ReloadAll(); });
    for (ObjectStore* store : Stores())
        connect(store, &ObjectStore::ObjectsDidChange, this, [this] {
            // A wait of zero puts the reload off to the event loop, and further changes only
            // restart the timer. Ten objects changed in one go therefore cause one reload, after
            // the change is complete.
            if (iW) iW->iReloadTimer.start(0);
        });

    w.iView1->installEventFilter(&w);
    w.iBgView1->installEventFilter(&w);
    NAppHelpUi::RegisterThemeObserver(this, NAppHelpUi::ThemeRank::SiteManager);
    // At quit the selection is kept and the view closes before the stores are saved.
    SetBeforeSave([this] {
        // The selected row is read before Close, which also takes over changes still open in the
        // editor, so those are in the store when it is saved. Without a selection, row 0 is kept.
        if (!iW) return;
        const QList<int> rows = iW->iABGroups->SelectedRows();
        Defaults().SetValue(QStringLiteral("ABGroupSelection"), rows.isEmpty() ? 0 : rows.first());
        Close(false);
    });
    // The first fill comes after the connections, so the selection changes it causes reach the
    // handlers. Colours and the editor's place follow once there is content to apply them to.
    ReloadAll();
    ThemeHasChanged(NAppHelpUi::DarkModeQuick());
    PositionView2();
}

// ===== Appearance ==========================================================================================

void NNewAddrBook::ThemeHasChanged(bool dark) {
    if (!iW) return;
    NABWindowParts& w = *iW;
    const QColor top = dark ? QColor::fromRgbF(0.2, 0.2, 0.2) : QColor(Qt::white);
    const QColor details =
        dark ? QApplication::palette().color(QPalette::Window) : QColor::fromRgbF(0.94, 0.95, 0.96);
    const QColor bars = dark ? QColor::fromRgbF(0.22, 0.22, 0.22) : QColor::fromRgbF(0.9, 0.9, 0.9);
    SetBarColour(w.iBgView1, top, false);
    SetBarColour(w.iToolbarView1, bars, true);
    SetBarColour(w.iToolbarView2, bars, true);
    // BuildView does not make this view itself, so it is tested before use, as are the editor's
    // background and the bookmark name further down.
    if (w.iSmallView) {
        QPalette pal = w.iSmallView->palette();
        pal.setColor(QPalette::Window, details);
        w.iSmallView->setPalette(pal);
    }
    if (w.iEditBgView) {
        // In dark mode the editor's background is the palette's base colour made 15 percent
        // brighter, so it stands out from the fields drawn in the base colour.
        w.iEditBgView->setIColor(dark ? QApplication::palette().color(QPalette::Base).lighter(115)
                                      : QColor(Qt::white));
        w.iEditBgView->update();
    }
    QPalette groupPal = w.iABGroups->palette();
    groupPal.setColor(QPalette::Base, details);
    w.iABGroups->setPalette(groupPal);
    if (w.iBookmarkName) {
        QPalette pal = w.iBookmarkName->palette();
        pal.setColor(QPalette::Text, dark ? QColor::fromRgbF(0.33, 0.65, 0.98) : QColor(Qt::blue));
        w.iBookmarkName->setPalette(pal);
    }
    for (QWidget* bar : {static_cast<QWidget*>(w.iToolbarView1), static_cast<QWidget*>(w.iToolbarView2)})
        NAppHelpUi::SetTintColorForButtonsAtView(bar);
    w.iView1->update();
}

void NNewAddrBook::FrameDidChangeNotification() {
    if (!iW) return;
    NABWindowParts& w = *iW;
    // A narrow bar has no room for the site filter.
    const bool narrow = w.iBgView1->width() < 200;
    // A resize sends many events, but work is done only when the width crosses the limit: going
    // from 210 to 199 hides the filter, from 199 to 150 does nothing, and 200 shows it again.
    if (narrow == w.iFilterRemoved) return;
    w.iFilterRemoved = narrow;
    w.iFilter->setVisible(!narrow);
    // The flag is already up to date here, so the reload works with the new state. When the field
    // holds nothing but spaces, the reload is skipped.
    if (!w.iFilter->text().trimmed().isEmpty()) ReloadServers();
}

// ===== Open state ==========================================================================================

void NNewAddrBook::setPNABOpenState(int state) {
    iOpenState = state;
    // The remembered group is selected only at the first opening after the view is built. Later
    // openings, and moves between tab and window, keep whatever the user has selected since.
    if (!iW || state == kClosed || iW->iSelectionIndexIsSet) return;
    iW->iSelectionIndexIsSet = true;
    const qint64 saved = Defaults().Integer(QStringLiteral("ABGroupSelection"));
    // A missing or negative setting leads to row 0; a stored 3 selects row 3.
    SelectGroupRow(saved < 1 ? 0 : int(saved));
}

QWidget* NNewAddrBook::iWindow() {
    NABWindowParts& w = W();
    // The window is made once and then reused: closing it only hides it, since it is not set to
    // delete itself on close. Its layout stays empty until ShowInWindow puts the view in.
    if (!w.iWindow) {
        w.iWindow = new QWidget(nullptr, Qt::Window);
        w.iWindow->setObjectName(QStringLiteral("SiteManagerWindow"));
        w.iWindow->setWindowTitle(Text(MLOC("ABook")));
        w.iWindow->resize(760, 520);
        auto* layout = new QVBoxLayout(w.iWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        w.iWindow->installEventFilter(&w);
    }
    return w.iWindow;
}

void NNewAddrBook::ShowInWindow() {
    NABWindowParts& w = W();
    QWidget* window = iWindow();
    if (w.iView1->parentWidget() != window) {
        w.iView1->hide();
        w.iView1->setParent(window);
        window->layout()->addWidget(w.iView1);
    }
    // Changing a widget's parent leaves it hidden, so it has to be shown again even if it was
    // visible in the tab a moment before.
    w.iView1->show();
    window->show();
    window->raise();
    window->activateWindow();
    w.iDetachBtn->setIcon(
        NAppHelpUi::ThemeIcon(QStringLiteral("view-restore"), QStyle::SP_TitleBarNormalButton));
    setPNABOpenState(kInWindow);
    RestoreSplit();
}

void NNewAddrBook::RestoreSplit() {
    const qint64 width = Defaults().Integer(QStringLiteral("abSplit64"));
    if (width <= 0 || !iW) return;
    // A splitter that has no width yet is taken as 600 wide. A stored 200 then gives 200 and 400,
    // and in a splitter of 760 it gives 200 and 560. The second size never goes below 1, even if
    // the stored width exceeds the total.
    const int total = iW->iSplitView->width() > 0 ? iW->iSplitView->width() : 600;
    iW->iSplitView->setSizes({int(width), std::max(1, total - int(width))});
}

void NNewAddrBook::StoreSplit() {
    if (!iW) return;
    const QList<int> sizes = iW->iSplitView->sizes();
    // A first size of zero is not stored, because it would replace a good width with a value that
    // RestoreSplit takes to mean that nothing is stored.
    if (!sizes.isEmpty() && sizes.first() > 0)
        Defaults().SetValue(QStringLiteral("abSplit64"), sizes.first());
}

// Returns true only if the view was placed in the given tab. False means that the window was
// raised or opened instead, or that the tab has no content view to hold it.
bool NNewAddrBook::ShowForTabs(NTabs* tabs, const QString& brwsTitle, NBrowserView* view, bool animate) {
    NABWindowParts& w = W();
    if (iOpenState == kInWindow && w.iWindow && w.iWindow->isVisible()) {
        w.iWindow->raise();
        w.iWindow->activateWindow();
        return false;
    }
    // Leaving the earlier tab first brings back that tab's own views. Otherwise the list of hidden
    // views would be overwritten below and they would stay hidden.
    if (iOpenState == kInTab) Close(false);
    if (Defaults().Bool(QStringLiteral("ABinWindow")) || !view) {
        ShowInWindow();
        return false;
    }
    QWidget* host = PaneSeam::ContentView(view);
    if (!host) return false;
    w.iTabs = tabs;
    w.iBrwsView = view;
    w.iBrwsTitle = brwsTitle;
    // The tab's own views step aside for the site manager and come back when it closes.
    w.iPreviousView.clear();
    for (QWidget* child : host->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Children that are already hidden are left out, so that Close does not show something the
        // tab itself had put away. isHidden looks at the child's own state, so one in a tab that
        // is not on screen still counts as shown and is remembered.
        if (child == w.iView1 || child->isWindow() || child->isHidden()) continue;
        w.iPreviousView << child;
        child->hide();
    }
    w.iView1->setParent(host);
    w.iView1->setGeometry(host->rect());
    // From here on the filter keeps the view as large as the tab's content. Close removes it from
    // this host again.
    host->installEventFilter(&w);
    w.iView1->show();
    w.iView1->raise();
    host->show();
    w.iDetachBtn->setIcon(
        NAppHelpUi::ThemeIcon(QStringLiteral("window-new"), QStyle::SP_TitleBarNormalButton));
    setPNABOpenState(kInTab);
    RestoreSplit();
    w.iABGroups->setFocus(Qt::OtherFocusReason);
    if (animate) {
        auto* animation = new QPropertyAnimation(w.iView1, "pos", w.iView1);
        animation->setDuration(250);
        // In a content view 600 high, the slide runs from y = -600, just out of sight above, down
        // to 0.
        animation->setStartValue(QPoint(0, -host->height()));
        animation->setEndValue(QPoint(0, 0));
        w.iAnimation = animation;
        // The tabs may be destroyed during the 250 milliseconds of the slide, so the handler holds
        // a guarded pointer and tests it. Without animation, the same call is made at once below.
        QPointer<NTabs> bar(tabs);
        connect(animation, &QPropertyAnimation::finished, this, [bar] {
            if (bar) bar->ABAnimationOpen(true);
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else if (tabs) {
        tabs->ABAnimationOpen(true);
    }
    return true;
}

void NNewAddrBook::Close(bool animate) {
    if (!iW) {
        // With no view built there is nothing to store or detach, and calling W() here would build
        // the whole view just to close it.
        iOpenState = kClosed;
        return;
    }
    NABWindowParts& w = *iW;
    w.iFavoritesOnly = false;
    StoreSplit();
    if (iOpenState == kInWindow) {
        // Closing the window sends a close event, which the filter passes to windowWillClose. The
        // rest of the work is done there, so nothing more may be done here.
        if (w.iWindow) w.iWindow->close();
        return;
    }
    if (iOpenState != kInTab) return;
    // Open edits are taken over while the view is still in its tab and the state is still kInTab,
    // before the parts are moved away.
    if (w.iDetails) AcceptChanges();
    // An opening slide that is stopped early does not emit finished, so the tabs are not told that
    // the manager is open after they have been told below that it has closed.
    if (w.iAnimation) w.iAnimation->stop();
    QWidget* host = w.iView1->parentWidget();
    if (animate && host && host->isVisible()) {
        // The view slides up out of the tab as a picture, while the pane is back beneath it.
        auto* picture = new QLabel(host);
        // The picture must be taken before the view is hidden and detached further down. It
        // belongs to the host, so it goes with the host if the tab closes during the slide.
        picture->setPixmap(w.iView1->grab());
        picture->setGeometry(w.iView1->geometry());
        picture->show();
        picture->raise();
        auto* slide = new QPropertyAnimation(picture, "pos", picture);
        slide->setDuration(200);
        // No start value is set, so the slide begins where the picture lies at that moment.
        slide->setEndValue(QPoint(0, -host->height()));
        connect(slide, &QPropertyAnimation::finished, picture, &QObject::deleteLater);
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    if (host) host->removeEventFilter(&w);
    w.iView1->hide();
    // Without a parent, the view survives when the tab's content is destroyed and can be shown
    // again later with its state kept.
    w.iView1->setParent(nullptr);
    for (const QPointer<QWidget>& view : w.iPreviousView)
        if (view) view->show();
    w.iPreviousView.clear();
    ParkView2();
    setPNABOpenState(kClosed);
    // The tab details are copied and the fields cleared before the tabs are called, so code that
    // comes back into the site manager from those calls finds it closed and tied to no tab.
    const QPointer<NTabs> tabs = w.iTabs;
    const QPointer<NBrowserView> view = w.iBrwsView;
    const QString title = w.iBrwsTitle;
    w.iTabs = nullptr;
    w.iBrwsView = nullptr;
    w.iBrwsTitle.clear();
    if (tabs) {
        tabs->CloseAddressBook(title, view);
        tabs->ABAnimationOpen(false);
    }
}

void NNewAddrBook::windowWillClose() {
    // Only a manager that is really in its window is handled. Once the state is kClosed, a further
    // close event does nothing.
    if (!iW || iOpenState != kInWindow) return;
    NABWindowParts& w = *iW;
    if (w.iDetails) AcceptChanges();
    StoreSplit();
    ParkView2();
    w.iView1->hide();
    if (w.iWindow && w.iView1->parentWidget() == w.iWindow) {
        // The view is taken out of the window but the window itself is kept, so iWindow can hand
        // out the same one next time and the view is free to go into a tab.
        w.iWindow->layout()->removeWidget(w.iView1);
        w.iView1->setParent(nullptr);
    }
    setPNABOpenState(kClosed);
}

void NNewAddrBook::SwitchWindow() {
    NABWindowParts& w = W();
    if (iOpenState == kInWindow) {
        // Into the front browser window's tab; without a browser window nothing moves.
        WndController* front = nullptr;
        if (NMain* main = NMain::Shared())
            for (NDocument* document : main->Documents())
                if (document->WC()) {
                    front = document->WC();
                    break;
                }
        // Left before the window is closed or the setting changed, so the manager stays just as it
        // was.
        if (!front) return;
        if (w.iWindow) w.iWindow->close();
        // Has to be false before the tab is asked to show the manager, because ShowForTabs opens
        // the window whenever this setting is true.
        Defaults().SetValue(QStringLiteral("ABinWindow"), false);
        ParkView2();
        if (NTabs* tabs = front->GetTabForAB()) tabs->ShowAddressBook();
    } else {
        Close(false);
        ShowInWindow();
    }
    // Written again from the state actually reached, so the setting, icon and tip agree with where
    // the manager is now. The tip offers the opposite move: attach while in the window, detach
    // otherwise.
    Defaults().SetValue(QStringLiteral("ABinWindow"), iOpenState == kInWindow);
    w.iDetachBtn->setIcon(
        iOpenState == kInWindow
            ? NAppHelpUi::ThemeIcon(QStringLiteral("view-restore"), QStyle::SP_TitleBarNormalButton)
            : NAppHelpUi::ThemeIcon(QStringLiteral("window-new"), QStyle::SP_TitleBarNormalButton));
    w.iDetachBtn->setToolTip(Text(iOpenState == kInWindow ? MLOC("ABAttachTip") : MLOC("ABDetachTip")));
}

// ===== Menu buttons ========================================================================================

void NNewAddrBook::ShowRemoteFavoritesFor(const QUrl& siteUri, NFileBrowser* pane) {
    auto* entry = qobject_cast<NServerNode*>(GetEntryForObjectURL(siteUri));
    // The saved folders belong to the source site (a recent entry lists none of its own).
    NServerNode* site = entry ? GetOryginalOf(entry) : nullptr;
    // A site outside any group has no row that could be selected, and an address that leads to no
    // site ends here too.
    if (!site || !site->Group()) return;
    if (iOpenState != kInTab && pane && pane->iTabs) pane->iTabs->ShowAddressBook();
    QPointer<NServerNode> held(site);
    // Once the manager is shown (its first showing selects the remembered group), the site is
    // selected; on the next turn its editor opens on the saved folders without sliding.
    auto select = std::make_shared<std::function<void(int)>>();
    *select = [this, held, select](int triesLeft) {
        // The site may be deleted or lose its group while the steps wait, so both are tested again
        // on each try.
        if (!held || !held->Group()) return;
        // The first try comes after 100 milliseconds, followed by up to 40 more at steps of 50,
        // about 2.1 seconds in all. After that the selection is made even if the manager is still
        // closed, and W() builds the view if needed.
        if (iOpenState == kClosed && triesLeft > 0) {
            QTimer::singleShot(50, this, [select, triesLeft] { (*select)(triesLeft - 1); });
            return;
        }
        NABWindowParts& w = W();
        SelectGroupRow(int(w.iGroupRows.indexOf(held->Group())));
        SelectServers({held.data()});
        QTimer::singleShot(0, this, [this, held] {
            // If the user has picked another site in the meantime, the editor is not opened for
            // the wrong one.
            if (!held || !iW || SelectedServer() != held) return;
            // Set before EditServer so that it is in force while the editor opens; Close clears it
            // again.
            iW->iFavoritesOnly = true;
            if (!iW->iDetails) EditServer(0);
            iW->iTabView->setCurrentIndex(2);
        });
    };
    QTimer::singleShot(100, this, [select] { (*select)(40); });
}

QMenu* NNewAddrBook::GetButtonMenuFor(NMenuButton* button) {
    // A missing button counts as tag 0 and gets the New menu. The menus built here are made anew
    // on each call, so what is enabled reflects the selection and store at that moment.
    const int tag = button ? button->property("tag").toInt() : 0;
    if (tag == 2) return SshKeyMenu();
    auto* menu = new QMenu;
    if (tag == 1) {
        // Mirroring to iCloud has no place here.
        menu->setObjectName(QStringLiteral("ABOptionsMenu"));
        for (auto [itemTag, key] : {std::pair{1, MLOC("ABExport")}, std::pair{2, MLOC("ABImport")},
                                    std::pair{3, MLOC("ABCloud")}}) {
            QAction* item = menu->addAction(Text(key));
            item->setObjectName(QString::fromLatin1(key));
            item->setProperty("tag", itemTag);
            // Entry 3 is shown but stays disabled. Export and import need an open store, and their
            // tags 1 and 2 are what ExportImport2 decides by.
            item->setEnabled(itemTag != 3 && ManagedObjectContext() != nullptr);
            connect(item, &QAction::triggered, this, [this, item] { OptionsMenuSelected(item); });
        }
        return menu;
    }
    menu->setObjectName(QStringLiteral("ABNewMenu"));
    QAction* site = menu->addAction(Text(MLOC("ABNewServer")), this, [this] { NewServer(); });
    site->setObjectName(QStringLiteral("ABNewServer"));
    site->setEnabled(canAddServer());
    QAction* group = menu->addAction(Text(MLOC("ABNewGroup")), this, [this] { NewGroup(); });
    group->setObjectName(QStringLiteral("ABNewGroup"));
    group->setEnabled(ManagedObjectContext() != nullptr);
    QAction* batch = menu->addAction(Text(MLOC("ABNewBatch")), this, [this] { NewBatch(); });
    batch->setObjectName(QStringLiteral("ABNewBatch"));
    batch->setEnabled(ManagedObjectContext() != nullptr);
    menu->addSeparator();
    QAction* duplicate = menu->addAction(Text(MLOC("ABDuplicate")), this, [this] { DuplicateServer(); });
    duplicate->setObjectName(QStringLiteral("ABDuplicate"));
    // Duplicating needs exactly one selected site in a group with an index of kUserGroup or
    // higher, so it is off in the built-in groups below that index. The group is tested for null
    // before its index is read.
    duplicate->setEnabled(SelectedServers().size() == 1 && SelectedGroup() &&
                          SelectedGroup()->sortIndex() >= NGroupNode::kUserGroup);
    return menu;
}

QMenu* NNewAddrBook::GroupListMenu() {
    NGroupNode* group = SelectedGroup();
    if (!group) return nullptr;
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("ABGroupMenu"));
    // The clicked row is noted now and carried into the action, so renaming applies to the row
    // under the menu even if the table's clicked row changes before the action runs.
    const int row = iW->iABGroups->ClickedRow();
    QAction* rename =
        menu->addAction(Text(MLOC("ABRenameGroup")), this, [this, row] { EditGroupAtIndex(row); });
    rename->setEnabled(group->sortIndex() >= NGroupNode::kUserGroup);
    QAction* remove = menu->addAction(Text(MLOC("ABRemoveGroup")), this, [this] { RemoveGroup(); });
    remove->setEnabled(group->canDelete());
    return menu;
}

QMenu* NNewAddrBook::SiteListMenu() {
    auto* menu = new QMenu;
    menu->setObjectName(QStringLiteral("ABSiteMenu"));
    // Each row ties an entry's tag and text to the method it calls, so a new command needs only a
    // row here and a matching answer from validateMenuItem.
    const struct {
        int tag;
        const char* key;
        void (NNewAddrBook::*command)();
    } items[] = {{0, MLOC("ABEditServer"), &NNewAddrBook::EditServerFromMenu},
                 {1, MLOC("ABConnectServer"), &NNewAddrBook::ConnectServerFromMenu},
                 {2, MLOC("ABDuplicate"), &NNewAddrBook::DuplicateServer},
                 {3, MLOC("ABRemoveServer"), &NNewAddrBook::RemoveServerFromMenu}};
    for (const auto& entry : items) {
        if (entry.tag == 3) menu->addSeparator();
        QAction* item = menu->addAction(Text(entry.key), this, entry.command);
        item->setProperty("tag", entry.tag);
        item->setProperty("siteMenu", true);
        // The tag and the siteMenu mark are set first, so the item already carries them when
        // validateMenuItem is asked whether it may be used.
        item->setEnabled(validateMenuItem(item));
    }
    return menu;
}
