// The site manager's lists: the group list (special groups first, then the user's), the sites of
// the selected group, the saved folders of the selected site, selecting groups, renaming them in
// place, the orders, and dragging sites onto groups and within a group.
#include "common/widgets/NSeparatorCell.h"
#include "platform/ObjectStore.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "sites/NNewAddrBook.h"
#include "sites/window/NABListModel.h"
#include "sites/window/NABTableView.h"
#include "sites/window/NABWindowParts.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QToolButton>

namespace {

constexpr int kGroupRowHeight = 24, kSeparatorRowHeight = 5, kSiteRowHeight = 34, kPathRowHeight = 22;

// Leaves out entries whose object is gone, so places in the result may differ from row numbers:
// {A, gone, C} gives {A, C}, with C at 1 instead of 2.
template <typename T>
QList<T*> Live(const QList<QPointer<T>>& rows) {
    QList<T*> live;
    for (const QPointer<T>& row : rows)
        if (row) live << row.data();
    return live;
}

// Keeps length and order. The pointers turn null when an object is deleted, so a row list kept
// between reloads never dangles.
template <typename T>
QList<QPointer<T>> Held(const QList<T*>& objects) {
    QList<QPointer<T>> held;
    for (T* object : objects)
        held << QPointer<T>(object);
    return held;
}

// The sites a drag carries, in the drag's order; entries that name no site are passed over.
QList<NServerNode*> DraggedSites(const NNewAddrBook* book, const QMimeData* data) {
    QList<NServerNode*> sites;
    if (!data || !data->hasFormat(QLatin1String(NABTableView::kDragInfoType))) return sites;
    const PropertyList::ReadResult read =
        PropertyList::Read(data->data(QLatin1String(NABTableView::kDragInfoType)));
    // Data that cannot be read counts as a drag without sites, which ValidateDrop refuses.
    if (!read.Ok()) return sites;
    for (const QVariant& entry : read.value.toList()) {
        // The drag names sites by URI and carries none of their contents, so each one is looked up
        // again. An object of another kind fails the cast and is left out.
        const QUrl uri(entry.toMap().value(QStringLiteral("URIRepresentation")).toString());
        if (auto* site = qobject_cast<NServerNode*>(book->GetEntryForObjectURL(uri))) sites << site;
    }
    return sites;
}

} // namespace

// ===== Rows ================================================================================================

NGroupNode* NNewAddrBook::GroupForIndex(int row) const {
    // Null stands for three things: no view, a row out of range, or a group deleted since the last
    // reload. Callers have to test the result even for a row they know to be listed.
    if (!iW || row < 0 || row >= iW->iGroupRows.size()) return nullptr;
    return iW->iGroupRows[row];
}

int NNewAddrBook::NumberOfGroupRows() const {
    return iW ? int(iW->iGroupRows.size()) : 0;
}

NGroupNode* NNewAddrBook::SelectedGroup() const {
    return iW ? iW->iSelectedGroup.data() : nullptr;
}

QList<NServerNode*> NNewAddrBook::ShownServers() const {
    return iW ? Live(iW->iServerRows) : QList<NServerNode*>();
}

QList<NServerNode*> NNewAddrBook::SelectedServers() const {
    QList<NServerNode*> sites;
    if (!iW) return sites;
    // value() gives null for a row beyond the list, so a selection that is briefly out of step
    // with the rows does no harm.
    for (int row : iW->iABServers->SelectedRows())
        if (NServerNode* site = iW->iServerRows.value(row)) sites << site;
    return sites;
}

NServerNode* NNewAddrBook::SelectedServer() const {
    const QList<NServerNode*> sites = SelectedServers();
    return sites.isEmpty() ? nullptr : sites.first();
}

void NNewAddrBook::ReloadAll() {
    if (!iW) return;
    ReloadGroups();
    // ReloadGroups returns early when its rows are unchanged and then leaves the sites alone,
    // hence the call of its own.
    ReloadServers();
}

void NNewAddrBook::ReloadGroups() {
    if (!iW) return;
    NABWindowParts& w = *iW;
    QList<NGroupNode*> groups = SpecialGroups();
    groups += Groups();
    const QList<QPointer<NGroupNode>> rows = Held(groups);
    // The comparison is by object and order. A group that merely got another name only needs a
    // refresh, which leaves the row delegates and the selection as they are.
    if (rows == w.iGroupRows) {
        w.iGroupModel->Refresh();
        return;
    }
    // The block may run a second later, so it carries the new rows by value and reads the selected
    // group only when it runs.
    w.iABGroups->ReloadData([this, rows] {
        NABWindowParts& parts = *iW;
        const QPointer<NGroupNode> selected = parts.iSelectedGroup;
        parts.iGroupRows = rows;
        // While the flag is set, tableViewSelectionDidChange ignores an empty selection, so one
        // that is lost during the reload does not clear iSelectedGroup. The earlier value is put
        // back instead of false, which keeps an enclosing use of the flag intact.
        const bool before = parts.iSelectionFromTableView;
        parts.iSelectionFromTableView = true;
        parts.iGroupModel->Reload();
        static NSeparatorCell* separator = nullptr;
        // One delegate serves all separator rows. A table does not own the delegates set for its
        // rows, so the application is made its parent.
        if (!separator) separator = new NSeparatorCell(qApp);
        for (int r = 0; r < rows.size(); ++r) {
            const bool line = rows[r] && rows[r]->sortIndex() == NGroupNode::kSeparator;
            parts.iABGroups->setRowHeight(r, line ? kSeparatorRowHeight : kGroupRowHeight);
            // Height and delegate belong to the row number and not to the group. Null gives the
            // table's usual delegate back to a row that held the separator before the reload.
            parts.iABGroups->setItemDelegateForRow(r, line ? separator : nullptr);
        }
        // iSelectedGroup is the source of truth here, and the table's selection follows it. That
        // is how the neighbour chosen by SelectGroupForDelete becomes the selected row.
        const int row = selected ? int(rows.indexOf(selected)) : -1;
        if (row >= 0) parts.iABGroups->selectRow(row);
        parts.iSelectionFromTableView = before;
        // Set before ReloadServers, which lists the sites of this group; a group that has left the
        // list leaves none selected.
        parts.iSelectedGroup = row >= 0 ? selected : nullptr;
        ReloadServers();
        UpdateControls();
    });
}

void NNewAddrBook::ReloadServers() {
    if (!iW) return;
    NABWindowParts& w = *iW;
    NGroupNode* group = w.iSelectedGroup;
    QList<NServerNode*> sites;
    // Bonjour hosts and local favourites are live entries of their own, none of them stored.
    if (group && group->sortIndex() != NGroupNode::kBonjour &&
        group->sortIndex() != NGroupNode::kLocalFavourites)
        sites = SortedServers(group);
    // A filter taken out of a narrow bar hides nothing: the user could not see why sites are missing.
    const QString filter = w.iFilterRemoved ? QString() : w.iFilter->text().trimmed();
    if (!filter.isEmpty()) {
        QList<NServerNode*> kept;
        for (NServerNode* site : sites)
            if (site->name().contains(filter, Qt::CaseInsensitive) ||
                site->address().contains(filter, Qt::CaseInsensitive))
                kept << site;
        sites = kept;
    }
    const QList<QPointer<NServerNode>> rows = Held(sites);
    // Announced before the early return below, because two empty groups have equal rows and the
    // header would otherwise not be asked for again when switching between them.
    Q_EMIT w.iServerModel->headerDataChanged(Qt::Horizontal, 0, 0);
    if (rows == w.iServerRows) {
        w.iServerModel->Refresh();
        // The same rows may now belong to another group, and that decides which buttons are on.
        UpdateControls();
        return;
    }
    w.iABServers->ReloadData([this, rows] {
        NABWindowParts& parts = *iW;
        // This has to be read before iServerRows is replaced: the table knows only row numbers,
        // and afterwards they would stand for other sites.
        const QList<NServerNode*> selected = SelectedServers();
        parts.iServerRows = rows;
        parts.iServerModel->Reload();
        QItemSelection selection;
        // Each site is looked up in the new rows, so one that moves from row 4 to row 2 stays
        // selected, and one that is filtered out or deleted drops out of the selection.
        for (NServerNode* site : selected) {
            const int row = int(rows.indexOf(site));
            if (row >= 0)
                selection.select(parts.iServerModel->index(row, 0), parts.iServerModel->index(row, 0));
        }
        // The whole selection is applied in one call, so no partly restored selection is seen in
        // between. An empty one clears the table.
        parts.iABServers->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect |
                                                                  QItemSelectionModel::Rows);
        // Called directly, so the folders and the editor follow even when the same row numbers are
        // selected as before.
        ServerSelectionDidChange();
    });
}

void NNewAddrBook::ReloadPaths() {
    if (!iW) return;
    NABWindowParts& w = *iW;
    // With several sites selected, the folders of the topmost one are listed.
    const QList<QPointer<NPathNode>> rows = Held(GetPathsOf(SelectedServer()));
    if (rows == w.iPathRows) {
        w.iPathModel->Refresh();
        return;
    }
    w.iPathsTable->ReloadData([this, rows] {
        iW->iPathRows = rows;
        iW->iPathModel->Reload();
    });
}

void NNewAddrBook::UpdateControls() {
    if (!iW) return;
    NABWindowParts& w = *iW;
    NGroupNode* group = w.iSelectedGroup;
    const QList<NServerNode*> selected = SelectedServers();
    w.iAddServerBtn->setEnabled(canAddServer());
    // Removing works on any number of sites, while editing and connecting below need exactly one.
    w.iRemoveServerBtn->setEnabled(!selected.isEmpty() && childrenRemovableForGroup());
    w.iRemoveGroupBtn->setEnabled(group && group->canDelete());
    w.iEditBtn->setEnabled(canEditServer() && selected.size() == 1);
    w.iConnectBtn->setEnabled(selected.size() == 1);
}

// ===== Selection ===========================================================================================

void NNewAddrBook::tableViewSelectionDidChange() {
    if (!iW) return;
    NABWindowParts& w = *iW;
    const QList<int> rows = w.iABGroups->SelectedRows();
    NGroupNode* group = rows.isEmpty() ? nullptr : GroupForIndex(rows.first());
    if (!group && w.iSelectionFromTableView) return; // a reload on its way
    // Ends the second of two calls for one change: SelectGroupRow calls this method itself after
    // selecting the row.
    if (group == w.iSelectedGroup) return;
    w.iSelectedGroup = group;
    ReloadServers();
    UpdateControls();
    // Starting a running timer begins its 100 ms anew, so a quick walk through the groups puts it
    // off until the last one.
    w.iBatchInfoTimer.start(100);
}

void NNewAddrBook::ServerSelectionDidChange() {
    if (!iW) return;
    NABWindowParts& w = *iW;
    ReloadPaths();
    UpdateControls();
    setILastAddress(QString());
    if (w.iDetails) {
        LoadDetails();
        SetProtocol(false);
        // Each further change of the selection starts the second over, so passing through several
        // sites does not set it off for each.
        w.iReachabilityTimer.start(1000);
    }
}

void NNewAddrBook::SelectGroupRow(int row) {
    NABWindowParts& w = W();
    NGroupNode* group = GroupForIndex(row);
    // Also catches the -1 that callers pass on from a failed indexOf, for which GroupForIndex
    // gives null.
    if (!group || group->sortIndex() == NGroupNode::kSeparator) return;
    w.iABGroups->selectRow(row);
    w.iABGroups->scrollTo(w.iGroupModel->index(row, 0));
    // Called directly so that iSelectedGroup and the site list are up to date on return.
    // AcceptDrop and EditGroupAtIndex go on to work with the new group at once.
    tableViewSelectionDidChange();
}

void NNewAddrBook::SelectGroupNamed(const QString& name) {
    // Searched from the bottom because the special groups come first: a user's group that shares
    // its name with a special one is the one found.
    for (int row = NumberOfGroupRows() - 1; row >= 0; --row)
        if (GroupForIndex(row) && GroupForIndex(row)->name() == name) {
            SelectGroupRow(row);
            return;
        }
}

// Works on the rows as they were before the removal, so it must be called before the delete. With
// 5 special groups and user groups in rows 5 to 7, removing row 6 picks row 7, removing row 7
// picks row 6, and removing a sole user group in row 5 picks row 0.
void NNewAddrBook::SelectGroupForDelete(const QString& name) {
    if (!iW) return;
    const int specials = int(SpecialGroups().size());
    const int count = NumberOfGroupRows();
    for (int row = specials; row < count; ++row) {
        if (GroupForIndex(row)->name() != name) continue;
        // The group taking the removed one's place is selected once the list has it: the next
        // one, or the one before the last.
        int target = row + 1;
        if (count - specials == 1)
            target = 0;
        else if (row == count - 1 && row > 1)
            target = row - 1;
        // Only the member changes. The table is left alone until ReloadGroups reads it and selects
        // the matching row.
        iW->iSelectedGroup = GroupForIndex(target);
        return;
    }
}

void NNewAddrBook::EditGroupAtIndex(int row) {
    NABWindowParts& w = W();
    if (!GroupForIndex(row)) return;
    const QModelIndex index = w.iGroupModel->index(row, 0);
    w.iABGroups->scrollTo(index);
    SelectGroupRow(row);
    w.iABGroups->setFocus(Qt::OtherFocusReason);
    // The edit comes last: an open editor makes ReloadData put reloads off, so a caller with a new
    // group has to reload the list before calling this method.
    w.iABGroups->edit(index);
}

void NNewAddrBook::SelectServers(const QList<NServerNode*>& sites) {
    NABWindowParts& w = W();
    QItemSelection selection;
    int first = -1;
    for (NServerNode* site : sites) {
        const int row = int(w.iServerRows.indexOf(site));
        // Sites that are not listed are passed over. If none is listed, the empty selection below
        // clears the table.
        if (row < 0) continue;
        if (first < 0) first = row;
        selection.select(w.iServerModel->index(row, 0), w.iServerModel->index(row, 0));
    }
    w.iABServers->selectionModel()->select(selection,
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (first >= 0) {
        // NoUpdate moves the current cell, from which the arrow keys go on, without reducing a
        // selection of several rows to one. It goes to the first listed site in the caller's
        // order, which need not be the topmost.
        w.iABServers->selectionModel()->setCurrentIndex(w.iServerModel->index(first, 0),
                                                        QItemSelectionModel::NoUpdate);
        w.iABServers->scrollTo(w.iServerModel->index(first, 0));
    }
}

bool NNewAddrBook::SetGroupName(int row, const QString& name) {
    NGroupNode* group = GroupForIndex(row);
    // Only the user's own groups can be renamed; false tells the caller that nothing was changed.
    if (!group || group->sortIndex() < NGroupNode::kUserGroup) return false;
    // The same name saves nothing.
    if (name.isEmpty() || group->name() == name) return false;
    group->setName(name);
    QuickSave(group->Store());
    // The reload waits for the next pass of the event loop, when a call that came from the row's
    // own editor has returned. The group is then found by name, as the new name may have moved it
    // to another row.
    QTimer::singleShot(0, this, [this, name] {
        ReloadGroups();
        SelectGroupNamed(name);
    });
    return true;
}

// ===== Values of the window ================================================================================

QString NNewAddrBook::serversHeader() const {
    NGroupNode* group = SelectedGroup();
    return group ? group->name() : QString();
}

bool NNewAddrBook::canAddServer() const {
    NGroupNode* group = SelectedGroup();
    return group && group->sortIndex() > 39;
}

bool NNewAddrBook::canEditServer() const {
    NGroupNode* group = SelectedGroup();
    if (!group) return false;
    // Quick connections are the exception among the low indexes: their sites can be edited
    // although canAddServer allows no new ones there.
    if (group->sortIndex() <= 39 && group->sortIndex() != NGroupNode::kQuickConnect) return false;
    return SelectedServer() != nullptr;
}

bool NNewAddrBook::childrenRemovableForGroup() const {
    NGroupNode* group = SelectedGroup();
    return group && group->childrenRemovable();
}

void NNewAddrBook::setServerSortDescriptors() {
    // Each call turns the order round, so a second call brings the first order back.
    iServerSort = !iServerSort;
    ReloadServers();
}

void NNewAddrBook::setGroupSortDescriptors() {
    iGroupSort = !iGroupSort;
    ReloadGroups();
}

void NNewAddrBook::ShowDisplayBatchInfo() {
    if (!iW) return;
    NABWindowParts& w = *iW;
    NGroupNode* group = w.iSelectedGroup;
    const bool show = group && group->IsBatch() && GetServersFromGroup(group).isEmpty();
    if (show) {
        // The place is taken anew each time, since the list may have been resized while the view
        // was hidden.
        w.iBatchInfoView->setGeometry(w.iABServers->viewport()->geometry());
        w.iBatchInfoView->raise();
    }
    w.iBatchInfoView->setVisible(show);
}

// ===== Drag and drop =======================================================================================

QMimeData* NNewAddrBook::WriteRows(const QList<int>& rows) const {
    // Null means that no drag may start. Otherwise the caller owns the returned data.
    if (!iW || rows.isEmpty()) return nullptr;
    QList<NServerNode*> sites;
    for (int row : rows)
        if (NServerNode* site = iW->iServerRows.value(row)) sites << site;
    if (sites.isEmpty()) return nullptr;
    // Recent entries and the special groups' sites stay where they are; quick connections may go.
    NGroupNode* source = sites.first()->Group();
    if (!source) return nullptr;
    if (source->sortIndex() < NGroupNode::kUserGroup && source->sortIndex() != NGroupNode::kQuickConnect)
        return nullptr;
    if (sites.first()->protocol() == 34) return nullptr;
    QVariantList archive;
    for (NServerNode* site : sites)
        archive << QVariantMap{{QStringLiteral("URIRepresentation"), site->URI().toString()}};
    const PropertyList::WriteResult written = PropertyList::Write(archive, PropertyList::Format::Xml);
    if (!written.Ok()) return nullptr;
    auto* data = new QMimeData;
    data->setData(QLatin1String(NABTableView::kDragInfoType), written.bytes);
    // A target that takes only text gets this fixed word and nothing about the sites.
    data->setText(QStringLiteral("abc"));
    return data;
}

// Decides without changing anything, so it can be asked again on each move of the drag. In the
// site list only a drop between rows counts, in the group list only one on a row. From one user's
// group to another the sites move; the same drag with the copy key held, or onto a batch group,
// copies them.
Qt::DropAction NNewAddrBook::ValidateDrop(NABTableView* table, const QMimeData* data, int row, bool between,
                                          Qt::KeyboardModifiers modifiers) const {
    if (!iW) return Qt::IgnoreAction;
    const QList<NServerNode*> sites = DraggedSites(this, data);
    if (sites.isEmpty()) return Qt::IgnoreAction;
    NGroupNode* source = sites.first()->Group();
    if (table == iW->iABServers) {
        // Reordering within the group shown.
        NGroupNode* shown = SelectedGroup();
        // Reordering needs the sites to come from the very group on show; sites of another group
        // cannot be dropped into this list.
        if (!between || !shown || shown->sortIndex() < NGroupNode::kUserGroup || shown != source)
            return Qt::IgnoreAction;
        return Qt::MoveAction;
    }
    if (table != iW->iABGroups || between) return Qt::IgnoreAction;
    NGroupNode* target = GroupForIndex(row);
    if (!target || target == source) return Qt::IgnoreAction;
    if (target->sortIndex() < NGroupNode::kUserGroup && target->sortIndex() != NGroupNode::kQuickConnect)
        return Qt::IgnoreAction;
    // Copied onto a batch group, from or to the quick connections, and with the copy key held.
    if (target->IsBatch() || target->sortIndex() == NGroupNode::kQuickConnect || !source ||
        source->sortIndex() == NGroupNode::kQuickConnect || (modifiers & Qt::ControlModifier))
        return Qt::CopyAction;
    return Qt::MoveAction;
}

bool NNewAddrBook::AcceptDrop(NABTableView* table, const QMimeData* data, int row, bool between,
                              Qt::KeyboardModifiers modifiers) {
    if (!iW) return false;
    // Judged again at the drop itself, as rows and selection may have changed since the last move.
    // Passing this test also means that the drag holds at least one site and that a drop on the
    // group list has a target.
    const Qt::DropAction action = ValidateDrop(table, data, row, between, modifiers);
    if (action == Qt::IgnoreAction) return false;
    const QList<NServerNode*> sites = DraggedSites(this, data);
    if (table == iW->iABGroups) {
        NGroupNode* target = GroupForIndex(row);
        QList<QPointer<NServerNode>> copies;
        // The target's store is first in the list and so is saved first: when sites move between
        // two stores, the copies are saved before the removals are. Within a single store one save
        // covers both.
        QList<ObjectStore*> touched{target->Store()};
        for (NServerNode* site : sites) {
            // A move is a copy followed by a delete, and a site whose copy could not be made is
            // left where it was.
            NServerNode* copy = site->InsertCopyWithParent(target);
            if (!copy) continue;
            copies << copy;
            if (action == Qt::MoveAction) {
                if (!touched.contains(site->Store())) touched << site->Store();
                site->Store()->Delete(site);
            }
        }
        for (ObjectStore* store : touched)
            if (const QString error = QuickSave(store); !error.isEmpty())
                qWarning("The dropped sites could not be saved: %s", qPrintable(error));
        SelectGroupRow(row);
        // Needed besides SelectGroupRow, which leaves the site list alone when the target is
        // already the selected group.
        ReloadServers();
        SelectServers(Live(copies));
        return true;
    }
    // Reordering: the dragged sites go before the site at the drop row (after the last when none).
    const QList<NServerNode*> current = ShownServers();
    NServerNode* before = row >= 0 && row < current.size() ? current[row] : nullptr;
    QList<NServerNode*> order;
    for (NServerNode* site : current)
        if (!sites.contains(site)) order << site;
    if (before && !sites.contains(before)) {
        // Makes room with empty places and then fills them, which keeps the dragged sites in their
        // own order. Dragging A and C before D in A, B, C, D leaves B, D, then B, -, -, D with the
        // gap at 1, and ends as B, A, C, D.
        order.insert(order.indexOf(before), sites.size(), nullptr);
        const qsizetype at = order.indexOf(nullptr);
        for (qsizetype i = 0; i < sites.size(); ++i)
            order[at + i] = sites[i];
    } else {
        order << sites;
    }
    // Each site takes the time of its place, one after the other: sites of one name are listed by
    // date, oldest first, whichever way the names go.
    QDateTime stamp = QDateTime::currentDateTimeUtc();
    for (NServerNode* site : order) {
        site->setDate(stamp);
        stamp = stamp.addMSecs(1);
    }
    const bool saved = QuickSave(sites.first()->Store()).isEmpty();
    // The rows have to be in the new order before SelectServers looks the dragged sites up in
    // them.
    ReloadServers();
    SelectServers(sites);
    return saved;
}
