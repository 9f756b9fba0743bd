// The transfer window: its toolbar (the stop menu, the status text, the adding progress, the
// parallel-transfer limit, the schedule button, the tab switch and the actions button), its tabs
// (tasks, transfer logs; the observed folders come with their own work), the two lists of queue
// rows and the context menu they share, with its commands.
#include "common/util/NAppHelpUi.h"
#include "common/widgets/CustomBadge.h"
#include "common/widgets/NButtonNewTool.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "transfers/NMTM.h"
#include "transfers/window/NMTMBrowser.h"
#include "transfers/window/NMTMRowsModel.h"
#include "transfers/window/NOutlineTMCell.h"

#include <QAction>
#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

// At most this many files of a group or request are listed in the menu.
constexpr int kMenuFiles = 50;

bool Removable(int state) {
    // Only rows that have ended can be taken off the list. The menu asks this to enable the
    // command, and ContextAction asks it again before removing.
    return state == NMTMRow::kFinished || state == NMTMRow::kError || state == NMTMRow::kAborted ||
           state == NMTMRow::kSkipped;
}

QToolButton* ToolButton(QWidget* parent, const QString& name, const QString& icon, int fallback,
                        const char* tip) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(NAppHelpUi::ThemeIcon(icon, fallback));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    // A null key leaves the button without a tip.
    if (tip) button->setToolTip(Text(tip));
    return button;
}

} // namespace

// ===== Making the window
// ======================================================================================

void NMTM::BuildWindow() {
    // Read before the menu is built, since the compact item takes its check mark from it.
    iCompact_ = UserDefaults::Standard().Bool(QStringLiteral("MTMcompact"));
    iWindow = new QMainWindow(nullptr);
    iWindow->setObjectName(QStringLiteral("MTM"));
    // Closing only hides the window; its lists, toolbar and menu live on, and Show brings the same
    // window back.
    iWindow->setAttribute(Qt::WA_DeleteOnClose, false);

    iTabView = new QStackedWidget(iWindow);
    iTabView->setObjectName(QStringLiteral("MTMTabs"));
    // The cast is not checked, so MakeView must go on creating an NMTMBrowser behind the QTreeView
    // it returns. The same holds for the logs list below.
    iBrowser = static_cast<NMTMBrowser*>(NMTMRowsModel::MakeView(this, iTabView, false));
    iTabView->addWidget(iBrowser);
    auto* logs = new QSplitter(Qt::Vertical, iTabView);
    logs->setObjectName(QStringLiteral("LogsTab"));
    iBrowser2 = static_cast<NMTMBrowser*>(NMTMRowsModel::MakeView(this, logs, true));
    iTextView3 = new QTextEdit(logs);
    iTextView3->setObjectName(QStringLiteral("LogText"));
    iTextView3->setReadOnly(true);
    iTextView3->setLineWrapMode(QTextEdit::NoWrap);
    logs->addWidget(iBrowser2);
    logs->addWidget(iTextView3);
    logs->setStretchFactor(0, 1);
    logs->setStretchFactor(1, 1);
    iTabView->addWidget(logs);
    iWindow->setCentralWidget(iTabView);
    // The selection model belongs to the model set now. Giving the view another model later would
    // make a new one, and this connection would have to be made again.
    connect(iBrowser2->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { outlineViewSelectionDidChange(); });
    // The selected row's transcript grows while it runs.
    connect(this, &NMTM::QueueChanged, this, [this] {
        // The text is hidden on the other tabs, and SelectTab fills it when the logs are opened.
        if (iTabView && iTabView->currentIndex() == 1) outlineViewSelectionDidChange();
    });

    BuildMenu();
    BuildToolbar();
    if (!iStatusDisplayed_) SetTopStatus(Title());
    // Set directly as well, because SetTopStatus sends no signal for an unchanged text and the
    // label, only just made, would miss one that was set earlier. It has to come after
    // BuildToolbar, which creates the label.
    iTopStatus->setText(iTopStatusText);
    UpdateWindowTitle();
    iWindow->resize(820, 420);
}

void NMTM::BuildToolbar() {
    iToolbar = new QToolBar(iWindow);
    iToolbar->setObjectName(QStringLiteral("mrlutoolbarMTM"));
    iToolbar->setMovable(false);
    iToolbar->setFloatable(false);
    iToolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Takes the toolbar out of the main window's own context menu, from which it could otherwise
    // be switched off.
    iToolbar->toggleViewAction()->setVisible(false);
    iWindow->addToolBar(iToolbar);
    const auto add = [this](const QString& identifier, QWidget* view) {
        // The action that addWidget returns is kept, since a widget in a toolbar is shown and
        // hidden through its action and not by its own setVisible.
        iToolbarItems[identifier] = iToolbar->addWidget(view);
    };

    // The stop menu: every row that waits or runs.
    auto* stop = ToolButton(iToolbar, QStringLiteral("MTMtool_stop"), QStringLiteral("process-stop"),
                            QStyle::SP_BrowserStop, MLOC("MTMStopTip"));
    connect(stop, &QToolButton::clicked, this, [this] { StopTasks(iStopBtn); });
    iStopBtn = stop;
    add(QStringLiteral("MTMtool_stop"), stop);

    auto* status = new QLabel(iToolbar);
    status->setObjectName(QStringLiteral("MTMtool_status"));
    status->setMinimumWidth(100);
    status->setMaximumWidth(500);
    status->setTextFormat(Qt::PlainText);
    status->setContentsMargins(8, 0, 8, 0);
    connect(this, &NMTM::TopStatusChanged, status, &QLabel::setText);
    iTopStatus = status;
    add(QStringLiteral("MTMtool_status"), status);

    auto* space = new QWidget(iToolbar);
    // An empty widget that stretches, pushing what follows to the right edge.
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    add(QStringLiteral("flexible"), space);

    auto* adding = new QProgressBar(iToolbar);
    adding->setObjectName(QStringLiteral("MTMtool_progress"));
    // Equal ends make the bar a busy sign without a percentage. It stays hidden until
    // ShowProgress.
    adding->setRange(0, 0);
    adding->setMaximumWidth(80);
    adding->setTextVisible(false);
    iProgressAdding = adding;
    add(QStringLiteral("MTMtool_progress"), adding);
    SetToolbarItemShown(QStringLiteral("MTMtool_progress"), false);

    // The parallel-transfer limit.
    auto* matrix = new QWidget(iToolbar);
    matrix->setObjectName(QStringLiteral("MTMtool_matrix"));
    auto* matrixLayout = new QHBoxLayout(matrix);
    matrixLayout->setContentsMargins(4, 0, 4, 0);
    auto* stepper = new QSpinBox(matrix);
    stepper->setObjectName(QStringLiteral("iStepper"));
    stepper->setRange(1, 99);
    // Set before the signal is connected, so filling in the current limit does not write it back.
    stepper->setValue(MaxNumberOfTasks());
    stepper->setPrefix(Text(MLOC("MTMtask")) + QLatin1Char(' '));
    stepper->setToolTip(Text(MLOC("MTMtaskTip")));
    // The value is taken when the entry is finished: typing 12 does not first set the limit to 1.
    stepper->setKeyboardTracking(false);
    connect(stepper, &QSpinBox::valueChanged, this, [this](int value) { SetMaxNumberOfTasks(value); });
    matrixLayout->addWidget(stepper);
    iStepper = stepper;
    add(QStringLiteral("MTMtool_matrix"), matrix);

    auto* sched = new NButtonNewTool(iToolbar);
    sched->setObjectName(QStringLiteral("MTM_tool_addSched"));
    sched->setIcon(
        NAppHelpUi::ThemeIcon(QStringLiteral("appointment-new"), QStyle::SP_FileDialogDetailedView));
    sched->setIconSize(QSize(18, 18));
    sched->setCheckable(true);
    sched->setFlat(true);
    connect(sched, &QAbstractButton::clicked, this, [this] {
        // The button shows the schedule's state; the sheet changes it.
        SchedButtonLook();
        OpenSchedWindow();
    });
    iSchedBtn = sched;
    add(QStringLiteral("MTM_tool_addSched"), sched);
    SchedButtonLook();

    // The tab switch.
    auto* segments = new QWidget(iToolbar);
    segments->setObjectName(QStringLiteral("MTMtool_seg"));
    auto* segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(4, 0, 4, 0);
    segmentLayout->setSpacing(0);
    auto* group = new QButtonGroup(segments);
    group->setExclusive(true);
    const struct {
        int tag;
        const char* key;
        const char* icon;
        int fallback;
    } tabs[] = {{1, MLOC("MTMtasks"), "format-justify-fill", QStyle::SP_FileDialogListView},
                {2, MLOC("MTMtraces"), "text-x-generic", QStyle::SP_FileDialogInfoView},
                {3, MLOC("MTMobserved"), "folder-visiting", QStyle::SP_DirOpenIcon}};
    // Each tag is the tab's index plus one, which Action takes away again. The buttons go into
    // iSegment in tab order, so SelectTab can find them by index.
    for (const auto& tab : tabs) {
        auto* button = new QToolButton(segments);
        button->setObjectName(QStringLiteral("MTMsegment%1").arg(tab.tag));
        button->setCheckable(true);
        button->setIcon(NAppHelpUi::ThemeIcon(QString::fromLatin1(tab.icon), tab.fallback));
        button->setToolTip(Text(tab.key));
        button->setProperty("tag", tab.tag);
        // The observed folders come with their own work.
        button->setEnabled(tab.tag != 3);
        group->addButton(button, tab.tag);
        segmentLayout->addWidget(button);
        iSegment.push_back(button);
    }
    iSegment.front()->setChecked(true);
    // This signal comes from a user's click and not from setChecked, so SelectTab can check a
    // button without calling Action again. The value 30 stands for "ask the buttons which tab".
    connect(group, &QButtonGroup::idClicked, this, [this](int) { Action(30); });
    add(QStringLiteral("MTMtool_seg"), segments);

    auto* actions = ToolButton(iToolbar, QStringLiteral("MTM_tool_actions"), QStringLiteral("emblem-system"),
                               QStyle::SP_FileDialogDetailedView, MLOC("MTMActionsTip"));
    connect(actions, &QToolButton::clicked, this, [this] { Actions(); });
    iActionsBtn = actions;
    add(QStringLiteral("MTM_tool_actions"), actions);

    // Shown while the queue runs.
    SetToolbarItemShown(QStringLiteral("MTMtool_stop"), iStatusDisplayed_);
}

void NMTM::SetToolbarItemShown(const QString& identifier, bool shown) {
    const auto it = iToolbarItems.find(identifier);
    if (it != iToolbarItems.end()) it->second->setVisible(shown);
}

void NMTM::BuildMenu() {
    auto* menu = new QMenu(iWindow);
    menu->setObjectName(QStringLiteral("MtmMenu"));
    // A command is known by its tag alone, both when it is validated and when it is carried out.
    // With a null `in` the action is made but not placed in a menu.
    const auto item = [this, menu](int tag, const char* key, QMenu* in) {
        auto* action = new QAction(Text(key), menu);
        NAppHelpUi::SetTag(action, tag);
        if (in) in->addAction(action);
        connect(action, &QAction::triggered, this, [this, action] { ContextAction(action); });
        return action;
    };
    item(2, MLOC("MTMShowLog"), menu)->setCheckable(true);
    item(3, MLOC("MTMRemove"), menu);
    iMenuShow1 = item(4, MLOC("MTMShowInFolder"), menu);
    // Made but not placed: MtmMenu puts it in the place of iMenuShow1 when the clicked row has
    // several files to show, and takes it out again otherwise.
    iMenuShow2 = new QAction(Text(MLOC("MTMShowFiles")), menu);
    NAppHelpUi::SetTag(iMenuShow2, 8);
    iMenuShow2->setMenu(new QMenu(menu));
    menu->addSeparator();
    item(1, MLOC("MTMRemoveFinished"), menu);
    item(7, MLOC("MTMRemoveAll"), menu);
    iCompactItem = item(6, MLOC("MTMCompact"), nullptr);
    iCompactItem->setCheckable(true);
    iCompactItem->setChecked(iCompact_);
    iCompactSeparator = new QAction(menu);
    iCompactSeparator->setSeparator(true);
    iCompactSeparator->setObjectName(QStringLiteral("CompactSeparator"));
    // The items are checked each time the menu opens, against the row it was opened for. The loop
    // covers the top level and not the files in the submenu.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) action->setEnabled(validateMenuItem(action));
    });
    iMtmMenu = menu;
}

// ===== The window
// ==================================================================================================

void NMTM::Show(QObject*) {
    // The window is built on first use; until then the accessors below give null and the current
    // tab counts as 0.
    if (!iWindow) BuildWindow();
    // The observed folders come with their own work: the tasks are shown instead.
    if (CurrentTabIndex() == 2) SelectTab(0);
    NAppHelpUi::PlaceOnScreen(iWindow);
    iWindow->show();
    iWindow->raise();
    iWindow->activateWindow();
}

QWidget* NMTM::Window() const {
    return iWindow;
}

bool NMTM::IsVisible() const {
    return iWindow && iWindow->isVisible();
}

NMTMBrowser* NMTM::Browser() const {
    return iBrowser;
}

QAbstractButton* NMTM::StopButton() const {
    return iStopBtn;
}

QAbstractButton* NMTM::SchedButton() const {
    return iSchedBtn;
}

QSpinBox* NMTM::Stepper() const {
    return iStepper;
}

void NMTM::ThemeHasChanged(bool) {
    if (iSchedBtn) iSchedBtn->update();
}

QString NMTM::Title() const {
    switch (CurrentTabIndex()) {
    case 2:
        return Text(MLOC("MTMTitleObserved"));
    case 1:
        return Text(MLOC("MTMTitleLogs"));
    default:
        return Text(MLOC("MTMTitleTasks"));
    }
}

int NMTM::CurrentTabIndex() const {
    return iTabView ? iTabView->currentIndex() : 0;
}

void NMTM::UpdateWindowTitle() {
    if (!iWindow) return;
    // The Dock's badge: the number of running rows.
    const int running = RunningRows();
    // Two running rows add " (2)" to the title; with none the title stands alone.
    iWindow->setWindowTitle(running > 0 ? QStringLiteral("%1 (%2)").arg(Title()).arg(running) : Title());
}

void NMTM::SelectTab(int index) {
    if (index < 0 || index > 2 || !iTabView) return;
    // The observed folders come with their own work.
    if (index == 2) return;
    // The transcript is filled before the logs page is shown, and only when coming from another
    // tab.
    const bool toLogs = index == 1 && iTabView->currentIndex() != 1;
    if (toLogs) outlineViewSelectionDidChange();
    // The log item of the menu carries a check mark while the logs are in front.
    if (iMtmMenu)
        for (QAction* action : iMtmMenu->actions())
            if (NAppHelpUi::Tag(action) == 2) action->setChecked(index == 1);
    iTabView->setCurrentIndex(index);
    if (static_cast<size_t>(index) < iSegment.size() && iSegment[index]) iSegment[index]->setChecked(true);
    // While a run is displayed the status text belongs to it; otherwise the tab's title stands
    // there and must follow the tab.
    if (!iStatusDisplayed_) SetTopStatus(Title());
    UpdateWindowTitle();
}

void NMTM::Action(int value) {
    // The value 30 is replaced by the tag of the checked button; the other accepted values, 1 to
    // 3, name the tab directly.
    if (value == 30) {
        for (const auto& segment : iSegment)
            if (segment && segment->isChecked()) value = segment->property("tag").toInt();
    }
    if (value < 1 || value > 3) return;
    iCurrentTab = value;
    // Clears what an earlier selection left. On the way to the logs SelectTab fills in the
    // selected row's text, and with nothing selected the text stays empty.
    if (value == 2 && iTextView3) iTextView3->clear();
    SelectTab(value - 1);
}

NMTMBrowser* NMTM::ListOfSelectedTab() const {
    return CurrentTabIndex() == 1 ? iBrowser2 : iBrowser;
}

void NMTM::Actions() {
    if (!iActionsBtn) return;
    // Tells RowForCommand that the menu does not belong to a right-clicked row.
    iActionButtonClicked = true;
    QMenu* menu = MtmMenu(ListOfSelectedTab(), true);
    if (menu) menu->popup(iActionsBtn->mapToGlobal(QPoint(0, iActionsBtn->height())));
}

// ===== The context menu
// ================================================================================================

QMenu* NMTM::MtmMenu(NMTMBrowser* list, bool fromActionsButton) {
    if (!iMtmMenu) return nullptr;
    // Remembered because the commands run later, from the menu's signals, and must still know
    // which list they are for.
    iMenuList = list ? list : ListOfSelectedTab();
    iActionButtonClicked = fromActionsButton;
    QMenu* menu = iMtmMenu;
    const auto has = [menu](int tag) {
        for (QAction* action : menu->actions())
            if (NAppHelpUi::Tag(action) == tag) return true;
        return false;
    };
    // The show item has its place right behind Remove. With the log item at 0 and Remove at 1 the
    // result is 2; without Remove it goes to the top.
    const auto indexOfShow = [menu] {
        int index = 0;
        for (QAction* action : menu->actions()) {
            if (NAppHelpUi::Tag(action) == 3) return index + 1;
            ++index;
        }
        return 0;
    };
    const auto placeAt = [menu](QAction* action, int index) {
        const QList<QAction*> actions = menu->actions();
        // An index past the last item gives a null position, which insertAction takes as "at the
        // end".
        menu->insertAction(index < actions.size() ? actions.at(index) : nullptr, action);
    };

    NMTMRow* clicked = nullptr;
    // From the actions button no row counts as clicked, so the menu then has the plain show item
    // and no list of files.
    if (iMenuList && !fromActionsButton) {
        const QModelIndex at = iMenuList->iRightClickedRow();
        clicked = at.isValid() ? iMenuList->Model()->RowAt(at) : nullptr;
    }
    if (clicked && (clicked->IsGroup() || clicked->IsParent())) {
        // Removing an action does not delete it; it stays a child of the menu and can be put back.
        // The checks with `has` keep either item from being placed twice when the menu opens again
        // for a similar row.
        if (has(4)) menu->removeAction(iMenuShow1);
        if (!has(8)) placeAt(iMenuShow2, indexOfShow());
        QMenu* files = iMenuShow2->menu();
        // The entries belong to the submenu, so clearing deletes those of the previous row.
        files->clear();
        iMenuShow2->setEnabled(clicked->iKind != NMTMRow::kDelete);
        int number = 0;
        const auto addFile = [&](const QString& title, const QString& path) {
            auto* action = files->addAction(title);
            // Tags from 11 up mark file entries, above those of the commands. Fifty files take 11
            // to 60. Validation and ContextAction recognise them by this limit, so a new command
            // needs a tag below it.
            NAppHelpUi::SetTag(action, 11 + number);
            // The path travels with the action, so choosing a file does not need the row any more.
            action->setData(path);
            if (!path.isEmpty())
                action->setIcon(NAppHelpUi::ThemeIcon(QStringLiteral("text-x-generic"), QStyle::SP_FileIcon));
            connect(action, &QAction::triggered, this, [this, action] { ContextAction(action); });
            ++number;
        };
        if (clicked->IsGroup()) {
            CFileInfoList* items = clicked->Param();
            // Entry 0 is the header, which carries the destination folder; the files start at
            // entry 1. The loop ends at the first missing entry or at the menu's limit.
            const FileInfoClass* header = NMTMRow::EntryAt(items, 0);
            const QString destination = header ? QFile::decodeName(header->iPath.CStr()) : QString();
            for (int i = 1; number < kMenuFiles; ++i) {
                const FileInfoClass* entry = NMTMRow::EntryAt(items, i);
                if (!entry) break;
                const QString name = NMTMRow::DisplayNameOf(*entry);
                // The path must be the one on this computer: an upload's entry already has it, for
                // other kinds it is made from the destination folder and the name.
                const QString path = clicked->iKind == NMTMRow::kUpload
                                         ? QFile::decodeName(entry->iPath.CStr())
                                         : QDir(destination).filePath(name);
                addFile(name, path);
            }
        } else {
            for (const RowPtr& child : clicked->RawChildren()) {
                if (number >= kMenuFiles) break;
                // A request may hold other kinds of child rows; only file and folder tasks are
                // listed, and the skipped ones do not count towards the limit.
                if (child->iItemKind != NMTMRow::kFileTask && child->iItemKind != NMTMRow::kFolderTask)
                    continue;
                addFile(child->pFileName, child->iKind == NMTMRow::kUpload
                                              ? child->Source()
                                              : QDir(child->Destination()).filePath(child->pFileName));
            }
        }
    } else {
        // For a single file, or no row at all, the exchange is undone.
        if (has(8)) menu->removeAction(iMenuShow2);
        if (!has(4)) placeAt(iMenuShow1, indexOfShow());
    }
    return menu;
}

NMTMRow* NMTM::RowForCommand() const {
    if (!iMenuList) return nullptr;
    // The flag tells the list whether the menu came from the actions button. Of several rows the
    // first is taken, and an empty choice gives null.
    const std::vector<NMTMRow*> rows = iMenuList->IndexesToProcessForContextMenu(iActionButtonClicked);
    return rows.empty() ? nullptr : rows.front();
}

bool NMTM::validateMenuItem(QAction* item) {
    const int tag = NAppHelpUi::Tag(item);
    NMTMRow* row = RowForCommand();
    switch (tag) {
    case 1:
    case 7:
        // These two work on the whole queue and need no row, only a queue that is not empty.
        return !iNodes_.empty();
    case 2:
        return row != nullptr;
    case 3:
        // Only a row without a parent that has ended can be removed; a file shown below its group
        // is not a row of its own.
        return row && !row->iParent() && row->iItemKind != NMTMRow::kDisplayRow && Removable(row->State());
    case 4:
    case 8:
        // A delete leaves nothing to show in a folder.
        return row && row->iKind != NMTMRow::kDelete;
    case 6:
        return true;
    default:
        return tag >= 11;
    }
}

void NMTM::ContextAction(QAction* item) {
    // Asked again, because the row may have started, ended or gone while the menu was open. Past
    // this point the commands that need a row have one.
    if (!item || !validateMenuItem(item)) return;
    const int tag = NAppHelpUi::Tag(item);
    NMTMRow* found = RowForCommand();
    // Holds the row for the length of the command. RemoveTask may drop the queue's own reference,
    // and a bare pointer could then dangle.
    const RowPtr row = found ? found->shared_from_this() : nullptr;
    switch (tag) {
    case 1:
        RemoveFinished();
        break;
    case 2:
        // The same item works both ways: from the logs it goes back to the tasks, from the tasks
        // it opens the logs at this row.
        if (CurrentTabIndex() == 1) {
            Action(1);
        } else if (row) {
            // The row is selected before the tab changes, so that SelectTab already finds it when
            // it fills the transcript.
            ForwardSelectionFromOutline(row.get());
            Action(2);
            outlineViewSelectionDidChange();
        }
        break;
    case 3:
        if (row && Removable(row->State())) RemoveTask(row.get());
        break;
    case 4:
        ShowInFinder(row.get());
        break;
    case 6:
        iCompact_ = !iCompact_;
        iCompactItem->setChecked(iCompact_);
        if (iBrowser2)
            if (auto* cell = qobject_cast<NOutlineTMCell*>(iBrowser2->itemDelegate())) {
                // The delegate gives the row height, so the view must lay out its items anew
                // before the 22 or 34 pixels show.
                cell->SetRowHeight(iCompact_ ? 22 : 34);
                iBrowser2->Model()->Refresh();
                iBrowser2->doItemsLayout();
            }
        UserDefaults::Standard().SetValue(QStringLiteral("MTMcompact"), iCompact_);
        break;
    case 7:
        RemoveAll();
        break;
    default:
        // An entry without a path does nothing when chosen.
        if (tag >= 11 && !item->data().toString().isEmpty())
            NAppHelpUi::RevealInFileManager(item->data().toString());
        break;
    }
    iActionButtonClicked = false;
}

void NMTM::DoubleClick(NMTMBrowser* list, bool onRow) {
    if (!list) return;
    const QModelIndexList selected = list->selectionModel()->selectedRows(0);
    // A double-click beside the rows counts only when exactly one row is selected; on a row the
    // first of the selection is used.
    if (selected.isEmpty() || (!onRow && selected.size() != 1)) return;
    ShowInFinder(list->Model()->RowAt(selected.first()));
}

void NMTM::ShowInFinder(NMTMRow* row) {
    if (!row) return;
    // An upload's file on this computer is its source; for other kinds it lies in the destination
    // folder, and without one nothing happens.
    if (row->iKind == NMTMRow::kUpload) {
        NAppHelpUi::RevealInFileManager(row->Source());
        return;
    }
    if (!row->Destination().isEmpty())
        NAppHelpUi::RevealInFileManager(QDir(row->Destination()).filePath(row->pFileName));
}

void NMTM::ForwardSelectionFromOutline(NMTMRow* row) {
    if (!row || !iBrowser2) return;
    // A group's file is shown as its group in the logs list.
    if (row->iItemKind == NMTMRow::kDisplayRow && row->iParent()) row = row->iParent();
    NMTMRowsModel* model = iBrowser2->Model();
    // The model answers from its last picture, so a row queued a moment ago could not be found
    // without this.
    model->Refresh();
    QModelIndex at = model->IndexOf(row);
    if (!at.isValid()) {
        iBrowser2->expandAll();
        at = model->IndexOf(row);
    }
    if (!at.isValid()) return;
    // Opens the parent, as a selected row below a closed one would not be seen.
    if (at.parent().isValid()) iBrowser2->expand(at.parent());
    iBrowser2->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void NMTM::outlineViewSelectionDidChange() {
    if (!iBrowser2 || !iTextView3) return;
    const QModelIndexList selected = iBrowser2->selectionModel()->selectedRows(0);
    // With no selection the text is left alone, so the last transcript stays readable.
    if (selected.isEmpty()) return;
    NMTMRow* row = iBrowser2->Model()->RowAt(selected.first());
    if (!row) return;
    // A row with no transcript shows where it goes from and to instead.
    const QString text =
        row->HasTrace() || !row->TraceText().isEmpty() ? QString::fromUtf8(row->TraceText()) : row->pFromTo();
    // This runs at every change of the queue. Setting the same text again would throw away the
    // reader's scroll position and selection.
    if (iTextView3->toPlainText() == text) return;
    iTextView3->setPlainText(text);
    // The newest lines are at the end, so the view follows them as the transcript grows.
    iTextView3->moveCursor(QTextCursor::End);
}

// ===== What the status shows
// ==========================================================================================

void NMTM::StatusDisplayShown() {
    // Enabled again here because the end of the previous run switched it off.
    if (iStopBtn) iStopBtn->setEnabled(true);
    SetToolbarItemShown(QStringLiteral("MTMtool_stop"), true);
}

void NMTM::StatusDisplayFinished() {
    // The button stays in place but disabled until the display is hidden a moment later.
    if (iStopBtn) iStopBtn->setEnabled(false);
}

void NMTM::StatusDisplayHidden() {
    SetToolbarItemShown(QStringLiteral("MTMtool_stop"), false);
    UpdateWindowTitle();
}

void NMTM::ShowProgress() {
    SetToolbarItemShown(QStringLiteral("MTMtool_progress"), true);
}

void NMTM::StopProgress() {
    SetToolbarItemShown(QStringLiteral("MTMtool_progress"), false);
}

void NMTM::SchedButtonLook() {
    // Gives null before the toolbar is built, and the method then does nothing; UpdateSched and
    // the checks may call it that early.
    auto* button = qobject_cast<NButtonNewTool*>(iSchedBtn.data());
    if (!button) return;
    const bool active = UserDefaults::Standard().Bool(QStringLiteral("isScheduleActive"));
    // Checking the button in code does not send `clicked`, so the sheet is not opened by this.
    button->setChecked(active);
    // Asked only while the schedule is on, since InsideSchedRange also answers yes when it is off.
    // Green and red are the same colours as the sheet's dial.
    if (active) button->setIColor(InsideSchedRange(nullptr) ? QColor(40, 180, 70) : QColor(220, 50, 50));
    button->setToolTip(SchedTime());
}

// ===== The rows' badges
// ===============================================================================================

void NMTM::SetupBadge(CustomBadge* badge) {
    if (!badge) return;
    const bool dark = NAppHelpUi::DarkModeQuick();
    badge->setBadgeStyle(BadgeStyle::freeStyleWithTextColor(
        Qt::white, QColor::fromRgbF(0.1f, 0.4f, 1.0f), dark ? Qt::black : Qt::white, true, false, false, 0));
    badge->setBadgeScaleFactor(0.6);
    // Marks the badge as done, once its style and scale are set.
    badge->setISetup(true);
}

bool NMTM::UpdateRowBadge(NMTMRow* row) {
    if (!row || !iBrowser) return false;
    NMTMRowsModel* model = iBrowser->Model();
    const QModelIndex at = model->IndexOf(row);
    // The row is not listed at the top yet: it asks again.
    if (!at.isValid() || at.parent().isValid()) return false;
    // Repaints this one item and not the whole list.
    iBrowser->update(at);
    return true;
}
