/*
 * Builds one pane as a widget, with a navigation bar, the outline and a status line, and joins it
 * to an NFileBrowser that holds the rows and state. Button clicks go to the document together with
 * the pane; the pane's signals come back to UpdateChrome, and changes in the outline's model to
 * UpdatePlacard. The header menu writes column choices to the preferences of this side and then
 * has the pane rebuild its columns, while its tick marks are read afresh at each opening. The
 * constructor creates the controls first, hands them to the pane, and opens a folder only once
 * everything is connected.
 */
#include "panes/NBrowserView.h"

#include "common/widgets/NMainProgress.h"

#include "common/prefs/NPrefs.h"
#include "common/widgets/NButtonMenuDelegate.h"
#include "common/widgets/NMenuButton.h"
#include "engine/ftp/CFtpClient.h"
#include "panes/NBackFwd.h"
#include "panes/NBrowserCell.h"
#include "panes/NFileBrowser.h"
#include "panes/NPaneDocument.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/Localization.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* MakeButton(QWidget* parent, const QString& icon, QStyle::StandardPixmap fallback,
                        const char* tip) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // The style's standard icon stands in when the icon theme lacks the named one.
    button->setIcon(QIcon::fromTheme(icon, parent->style()->standardIcon(fallback)));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(Localization::Text(QLatin1String(tip)));
    return button;
}

// The tag travels as the action's data and selects the case in OutlineHeaderMenuAction and
// MenuNeedsUpdate; the key is looked up as localized text. Array order is menu order, so it need
// not follow the tags.
struct ColumnItem {
    int tag;
    const char* key;
};

constexpr ColumnItem kColumnItems[] = {{1, MLOC("FBSize")}, {2, MLOC("FBDate")}, {5, MLOC("FBTime")},
                                       {6, MLOC("FBSec")},  {3, MLOC("FBKind")}, {4, MLOC("FBPermissions")},
                                       {7, MLOC("FBExt")}};
// Sort tags are 20 plus the column identifier, so 23 means column "3". This keeps them apart from
// the column tags 1 to 7, since one state function serves both menus.
constexpr ColumnItem kSortItems[] = {
    {21, MLOC("FBName")}, {22, MLOC("FBSize")}, {23, MLOC("FBDate")}, {24, MLOC("FBKind")}};

} // namespace

// Side 3 is stored as side 1, so it uses the left-hand tags and preferences. The raw argument is
// still checked below, because such a pane is not editable, shows no site button and neither
// restores a column layout nor returns a prefix for one.
NBrowserView::NBrowserView(QObject* target, QMenu* menu, int side, bool local, const QString& pathIn,
                           int windowNumber, NPaneDocument* document, QString* prefix, QWidget* parent)
    : QWidget(parent), iTarget(target), iSide(side == 3 ? 1 : side) {
    setObjectName(QStringLiteral("NBrowserView"));
    // A view created without a document makes its own and owns it; one passed in remains the
    // caller's.
    if (!document) {
        iOwnDocument = std::make_unique<NPaneDocument>();
        document = iOwnDocument.get();
    }
    iDocument = document;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("PaneTopBar"));
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(4, 2, 4, 2);
    topLayout->setSpacing(2);
    iBack = MakeButton(top, QStringLiteral("go-previous"), QStyle::SP_ArrowBack, MLOC("GoBack"));
    iForward = MakeButton(top, QStringLiteral("go-next"), QStyle::SP_ArrowForward, MLOC("GoForward"));
    iUp = MakeButton(top, QStringLiteral("go-up"), QStyle::SP_ArrowUp, MLOC("UpTool"));
    iPathCombo = new QComboBox(top);
    iPathCombo->setObjectName(QStringLiteral("PanePathCombo"));
    iPathCombo->setMinimumWidth(40);
    iPathCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    iPathCombo->setMinimumContentsLength(8);
    // Ignoring the width hint keeps a long path from widening the pane; the combo takes whatever
    // space the buttons leave.
    iPathCombo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    iPathCombo->setIconSize(QSize(16, 16));
    // The site buttons pop the sites menu the window builds for their tag.
    auto siteButton = [&](const char* name, int tag) {
        auto* button = new NMenuButton(top);
        button->setObjectName(QLatin1String(name));
        button->setProperty("tag", tag);
        button->setFlat(true);
        button->setIcon(QIcon::fromTheme(QStringLiteral("network-server"),
                                         style()->standardIcon(QStyle::SP_DriveNetIcon)));
        button->setIconSize(QSize(16, 16));
        button->setToolTip(Localization::Text(QStringLiteral(MLOC("ABConnect"))));
        // A target that does not implement the delegate interface gives a null pointer here.
        button->SetDelegate(dynamic_cast<NButtonMenuDelegate*>(target));
        return button;
    };
    iAB_ = siteButton("PaneSites", iSide == 1 ? 3 : 8);
    iAB2_ = siteButton("PaneBatchSites", iSide == 1 ? 20 : 21);
    iAB2_->hide();
    if (side == 3) iAB_->hide();
    topLayout->addWidget(iAB_);
    topLayout->addWidget(iAB2_);
    topLayout->addWidget(iBack);
    topLayout->addWidget(iForward);
    topLayout->addWidget(iUp);
    topLayout->addSpacing(4);
    topLayout->addWidget(iPathCombo, 1);
    layout->addWidget(top);

    iOutline = new NTypeHeadOutline(this);
    iOutline->setObjectName(QStringLiteral("PaneOutline"));
    // The menu is captured as a bare pointer, so it has to outlive the connection to this view.
    if (menu) {
        iOutline->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(iOutline, &QWidget::customContextMenuRequested, this,
                [this, menu](const QPoint& at) { iOutline->PopUpContextMenu(menu, at); });
    }
    layout->addWidget(iOutline, 1);

    auto* status = new QWidget(this);
    status->setObjectName(QStringLiteral("PaneStatusLine"));
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(6, 1, 6, 1);
    iStatus1 = new QLabel(status);
    iStatus1->setObjectName(QStringLiteral("PaneStatus"));
    // As with the path combo, long status text cannot force the pane wider; the label's stretch
    // gives it the spare room.
    iStatus1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    iStatus2 = new QLabel(status);
    iStatus2->setObjectName(QStringLiteral("PanePlacard"));
    iMainProgress = new NMainProgress(status);
    iMainProgress->setObjectName(QStringLiteral("PaneProgress"));
    iMainProgress->setFixedHeight(16);
    iMainProgress->setMaximumWidth(120);
    iMainProgress->setMinimumWidth(60);
    // The progress controls and the stop button start hidden and take no room in the layout until
    // they are shown.
    iMainProgress->hide();
    iProgStatus = new QLabel(status);
    iProgStatus->setObjectName(QStringLiteral("PaneProgressStatus"));
    iProgStatus->hide();
    iNewStopBtn = MakeButton(status, QStringLiteral("process-stop"), QStyle::SP_BrowserStop, MLOC("BtnStop"));
    iNewStopBtn->setObjectName(QStringLiteral("PaneStop"));
    iNewStopBtn->hide();
    statusLayout->addWidget(iStatus1, 1);
    statusLayout->addWidget(iProgStatus);
    statusLayout->addWidget(iMainProgress);
    statusLayout->addWidget(iStatus2);
    statusLayout->addWidget(iNewStopBtn);
    layout->addWidget(status);

    iPane = std::make_unique<NFileBrowser>();
    NFileBrowser* pane = iPane.get();
    pane->iLeftSide = iSide == 1;
    // Type 2 is a local pane and type 1 a remote one. Each pane is set up as local first, and the
    // remote branch near the end switches it over.
    pane->SetType(2);
    pane->SetupBrowser(iOutline, iDocument, side != 3);
    iOutline->setItemDelegate(new NBrowserCell(pane, iOutline));
    pane->SetBrowserTab(this);
    iBackFwd = new NBackFwd(iBack, iForward, this);
    iBackFwd->SetDelegate(pane);
    pane->SetBackFwd(iBackFwd);
    pane->SetStatusControls(iStatus1, iStatus2);
    pane->SetProgressControls(iMainProgress, iProgStatus, iNewStopBtn);
    pane->iPathSelector = iPathCombo;
    // The pane is looked up at each click instead of being captured, so the handlers follow iPane.
    connect(iBack, &QToolButton::clicked, this, [this] { iDocument->GoBack(iPane.get()); });
    connect(iForward, &QToolButton::clicked, this, [this] { iDocument->GoForward(iPane.get()); });
    connect(iUp, &QToolButton::clicked, this, [this] { iDocument->GoUp(iPane.get()); });
    connect(iPathCombo, &QComboBox::activated, this,
            [this](int index) { iDocument->ChangeDirByCombo(iPane.get(), index); });
    connect(pane, &NFileBrowser::FolderChanged, this, &NBrowserView::UpdateChrome);
    connect(pane, &NFileBrowser::BusyChanged, this, [this] { UpdateChrome(); });
    // The item count follows the rows however they change (a merge of a fresh listing, a change
    // on disk).
    if (QAbstractItemModel* model = iOutline->model()) {
        connect(model, &QAbstractItemModel::layoutChanged, this, &NBrowserView::UpdatePlacard);
        connect(model, &QAbstractItemModel::modelReset, this, &NBrowserView::UpdatePlacard);
        connect(model, &QAbstractItemModel::rowsInserted, this, &NBrowserView::UpdatePlacard);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &NBrowserView::UpdatePlacard);
    }
    connect(iNewStopBtn, &QToolButton::clicked, this, [this] { iDocument->StopBtnAction(iPane.get()); });

    // Header menu of the columns.
    iHeaderMenu = new QMenu(this);
    for (const ColumnItem& item : kColumnItems) {
        QAction* action = iHeaderMenu->addAction(Localization::Text(QLatin1String(item.key)));
        action->setCheckable(true);
        action->setData(item.tag);
        connect(action, &QAction::triggered, this, [this, tag = item.tag] { OutlineHeaderMenuAction(tag); });
    }
    QMenu* sortMenu = iHeaderMenu->addMenu(Localization::Text(QStringLiteral(MLOC("FBSortBy"))));
    for (const ColumnItem& item : kSortItems) {
        QAction* action = sortMenu->addAction(Localization::Text(QLatin1String(item.key)));
        action->setCheckable(true);
        action->setData(item.tag);
        connect(action, &QAction::triggered, this, [this, tag = item.tag] { SortBy(tag); });
    }
    // Both menus refresh the ticks on opening, because a sort or preference can change elsewhere
    // while they are closed. Each opening updates the whole tree, not only the menu being shown.
    connect(iHeaderMenu, &QMenu::aboutToShow, this, &NBrowserView::MenuNeedsUpdate);
    connect(sortMenu, &QMenu::aboutToShow, this, &NBrowserView::MenuNeedsUpdate);
    iOutline->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(iOutline->header(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { iHeaderMenu->popup(iOutline->header()->mapToGlobal(at)); });

    // Layouts are kept per side and window: the left pane of window 2 uses "L2" and the right one
    // "R2".
    const QString layoutPrefix =
        (iSide == 1 ? QStringLiteral("L") : QStringLiteral("R")) + QString::number(windowNumber);
    if (side != 3) {
        pane->RestoreLayoutWithPrefix(layoutPrefix, 0);
        pane->SetNewColumnsViewAndFit(false);
        if (NPrefs* prefs = NPrefs::Shared()) iOutline->setAlternatingRowColors(prefs->Alternating());
    }
    if (prefix) *prefix = side == 3 ? QString() : layoutPrefix;

    if (local) {
        // The window asks for the computer (the volumes) with an empty path.
        const QString path = pathIn;
        // A path that is missing or names a file falls back to the volumes too. A valid one is
        // tidied first, so "/a//b/" is opened as "/a/b".
        if (!path.isEmpty() && QFileInfo(path).isDir()) {
            iDocument->ShowLocalFolder(pane, QDir::cleanPath(path), QString(), false);
        } else {
            iDocument->ShowLocalFolder(pane, QString(), QString(), false);
        }
    } else {
        // No connection is started here. The path serves both as the pane's present remote path
        // and as the folder to enter later.
        pane->SetType(1);
        pane->SetRemotePath(pathIn);
        // The folder the pane enters once it has logged in.
        pane->SetChangeDirAfterLogin(pathIn);
    }
    // Comes last because the button states depend on the type and path that have just been set.
    UpdateChrome();
}

void NBrowserView::SetFavorButton(NMenuButton* button) {
    // Only the first button is accepted; a null pointer or a later button changes nothing.
    if (!button || iFavor_) return;
    iFavor_ = button;
    // Moving a widget to a new parent hides it, which is why show() is needed once it is in the
    // layout, directly after the Up button.
    button->setParent(iUp->parentWidget());
    button->setProperty("tag", iSide == 1 ? 2 : 7);
    button->setToolTip(Localization::Text(QStringLiteral(MLOC("FavTool"))));
    if (auto* row = qobject_cast<QHBoxLayout*>(iUp->parentWidget()->layout()))
        row->insertWidget(row->indexOf(iUp) + 1, button);
    button->show();
    // The button can arrive after the constructor's UpdateChrome has run, so its enabled state is
    // brought up to date here.
    UpdateFavorButton();
}

void NBrowserView::UpdateFavorButton() {
    NFileBrowser* pane = iPane.get();
    if (iFavor_ && pane) iFavor_->setEnabled(!pane->Locked() && pane->iCanFavor());
}

NBrowserView::~NBrowserView() {
    // The pane unregisters and is destroyed while the outline, labels and buttons it was given
    // still exist, since Qt deletes child widgets only later, in the base destructor. Doing it in
    // the body also makes the pane go before a document owned by this view, whatever the order of
    // the members.
    if (iPane) iPane->ImportantUnregisters();
    iPane.reset();
}

void NBrowserView::UpdateChrome() {
    NFileBrowser* pane = iPane.get();
    if (!pane) return;
    iDocument->UpdatePathSelector(pane);
    // A local pane can go up unless its path string is null; an empty string that is not null
    // still counts as a path. A remote pane needs a path other than the root, so "/pub" enables
    // the button and "/" does not. A locked pane disables it in both cases.
    iUp->setEnabled(!pane->Locked() && (pane->Type() == 2 ? !pane->iCurrentPathString().isNull()
                                                          : !pane->RemotePath().isEmpty() &&
                                                                pane->RemotePath() != QLatin1String("/")));
    UpdateFavorButton();
    UpdatePlacard();
    // The connected server's address becomes the tooltip only when the pane has both placard
    // information and connection details; otherwise any earlier tooltip is cleared.
    iStatus2->setToolTip(pane->PlacardInfo2() && pane->ConnectInfo()
                             ? QString::fromUtf8(pane->ConnectInfo()->iAddr.CStr())
                             : QString());
}

void NBrowserView::UpdatePlacard() {
    NFileBrowser* pane = iPane.get();
    if (!pane) return;
    // Counts the pane's top-level rows, not the rows inside expanded folders.
    const int count = int(pane->Nodes().size());
    const int selected = iOutline->NumberOfSelectedRows();
    QString placard = count == 1 ? Localization::Text(QStringLiteral(MLOC("PlacardItem")))
                                 : Localization::Text(QStringLiteral(MLOC("PlacardItems"))).arg(count);
    // A selection replaces the plain count. The selected number is filled in first and the total
    // second, so 3 of 10 passes 3 and then 10.
    if (selected > 0)
        placard = Localization::Text(QStringLiteral(MLOC("PlacardSelected"))).arg(selected).arg(count);
    iStatus2->setText(placard);
}

void NBrowserView::OutlineHeaderMenuAction(int tag) {
    NPrefs* prefs = NPrefs::Shared();
    if (!prefs) return;
    const bool left = iSide == 1;
    // Flips one preference through its getter and setter and returns the new value, which the time
    // and seconds cases need. The action's own check mark is not consulted, so the preference
    // alone decides.
    auto toggle = [&](bool (NPrefs::*get)() const, void (NPrefs::*set)(bool)) {
        const bool value = !(prefs->*get)();
        (prefs->*set)(value);
        return value;
    };
    switch (tag) {
    case 1:
        left ? toggle(&NPrefs::Col2, &NPrefs::SetCol2) : toggle(&NPrefs::Col2R, &NPrefs::SetCol2R);
        break;
    case 2:
        left ? toggle(&NPrefs::Col3Date, &NPrefs::SetCol3Date)
             : toggle(&NPrefs::Col3DateR, &NPrefs::SetCol3DateR);
        break;
    case 3:
        left ? toggle(&NPrefs::Col4, &NPrefs::SetCol4) : toggle(&NPrefs::Col4R, &NPrefs::SetCol4R);
        break;
    case 4:
        left ? toggle(&NPrefs::Col5, &NPrefs::SetCol5) : toggle(&NPrefs::Col5R, &NPrefs::SetCol5R);
        break;
    case 5: {
        const bool on = left ? toggle(&NPrefs::Col3Time, &NPrefs::SetCol3Time)
                             : toggle(&NPrefs::Col3TimeR, &NPrefs::SetCol3TimeR);
        // Time and seconds are tied together: switching time off also switches seconds off, and
        // switching seconds on below brings time back. Seconds therefore do not stay on without
        // the time after either choice.
        if (!on) left ? prefs->SetSeconds(false) : prefs->SetSecondsR(false);
        break;
    }
    case 6: {
        const bool on = left ? toggle(&NPrefs::Seconds, &NPrefs::SetSeconds)
                             : toggle(&NPrefs::SecondsR, &NPrefs::SetSecondsR);
        if (on) left ? prefs->SetCol3Time(true) : prefs->SetCol3TimeR(true);
        break;
    }
    case 7:
        left ? toggle(&NPrefs::Col6, &NPrefs::SetCol6) : toggle(&NPrefs::Col6R, &NPrefs::SetCol6R);
        break;
    default:
        break;
    }
    // The date column itself is derived from its parts. With the date off and the time on it stays
    // visible, and it goes once date, time and seconds are all off. This runs after the switch so
    // that it sees the new values.
    const bool dateShown = left ? (prefs->Col3Date() || prefs->Col3Time() || prefs->Seconds())
                                : (prefs->Col3DateR() || prefs->Col3TimeR() || prefs->SecondsR());
    left ? prefs->SetCol3(dateShown) : prefs->SetCol3R(dateShown);
    iPane->SetNewColumnsViewAndFit(true);
    iPane->ReloadOutline();
}

void NBrowserView::SortBy(int tag) {
    // Tag 22 becomes column 2. The date starts in descending order and the others ascending;
    // choosing the same entry again asks for the same direction and does not reverse it. The last
    // argument passes the sort as not manual.
    iPane->SortByColumnId(tag - 20, tag == 23, false);
}

void NBrowserView::MenuNeedsUpdate() {
    NPrefs* prefs = NPrefs::Shared();
    const bool left = iSide == 1;
    auto state = [&](int tag) -> bool {
        // Without preferences everything is unticked, the sort entries included.
        if (!prefs) return false;
        switch (tag) {
        case 1:
            return left ? prefs->Col2() : prefs->Col2R();
        case 2:
            return left ? prefs->Col3Date() : prefs->Col3DateR();
        case 3:
            return left ? prefs->Col4() : prefs->Col4R();
        case 4:
            return left ? prefs->Col5() : prefs->Col5R();
        case 5:
            return left ? prefs->Col3Time() : prefs->Col3TimeR();
        case 6:
            return left ? prefs->Seconds() : prefs->SecondsR();
        case 7:
            return left ? prefs->Col6() : prefs->Col6R();
        default:
            // Sort entries end up here: with sorting column 3, only tag 23 is ticked. Sorting by a
            // column that has no entry, such as 5, leaves them all unticked.
            return tag == 20 + iPane->SortingColumn();
        }
    };
    // The lambda receives itself as an argument because it cannot refer to its own name while its
    // type is being deduced. Actions that open a submenu are descended into, and those without
    // data, such as separators, are left alone.
    const auto update = [&](QMenu* menu, auto&& self) -> void {
        for (QAction* action : menu->actions()) {
            if (action->menu())
                self(action->menu(), self);
            else if (action->data().isValid())
                action->setChecked(state(action->data().toInt()));
        }
    };
    update(iHeaderMenu, update);
}

void NBrowserView::SetProgressValue(int percent) {
    // While the transfers are in front the bar is theirs.
    if (iPane && iPane->iProgressState() == 1) return;
    // Exactly -1 hides the bar. Other negative values and a repeat of the last stored percentage
    // are ignored, and the rest is passed on as a fraction, 45 as 0.45.
    if (percent == -1) {
        iMainProgress->hide();
        return;
    }
    if (percent < 0 || percent == iProgress) return;
    iProgress = percent;
    iMainProgress->show();
    iMainProgress->SetValue(percent / 100.0);
}

void NBrowserView::ThemeHasChanged(bool) {
    update();
}

bool NBrowserView::refreshBtnEnabled() const {
    if (!iPane) return false;
    // What blocks a refresh depends on the type: a running local copy for a local pane, any
    // nonzero asynchronous command for a remote one. A local zip operation blocks it for both.
    if (iPane->Type() == 2 ? iPane->iLocalCopyInProgress : iPane->iAsyncCommand != 0) return false;
    return !iPane->iLocalZipInProgress;
}
