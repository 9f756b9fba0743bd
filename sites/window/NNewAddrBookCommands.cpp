// The site manager's commands: opening a site with a double click, new groups, batch groups and
// sites, duplicating a site, saved folders, removing after a question, and the site list's
// context menu.
#include "app/NMain.h"
#include "common/alerts/NCustomAlert.h"
#include "common/alerts/NQuestion.h"
#include "panes/NFileBrowser.h"
#include "panes/PaneSeam.h"
#include "platform/Localization.h"
#include "platform/ObjectStore.h"
#include "sites/NNewAddrBook.h"
#include "sites/window/NABListModel.h"
#include "sites/window/NABTableView.h"
#include "sites/window/NABWindowParts.h"

#include <QAction>
#include <QPushButton>
#include <QTimer>

namespace {

QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

// A localised text with the name in place of its "%@".
QString Formatted(const char* key, const QString& name) {
    // A plain replace fills in each "%@" and leaves percent signs and digits in the name alone, as
    // QString::arg might not; a text without "%@" comes back unchanged.
    QString text = Text(key);
    text.replace(QLatin1String("%@"), name);
    return text;
}

} // namespace

// ===== Opening =============================================================================================

void NNewAddrBook::DoubleClick() {
    NServerNode* site = SelectedServer();
    if (!site) return;
    // The site's own group decides; the selected group only stands in for a site that has none.
    NGroupNode* group = site->Group() ? site->Group() : SelectedGroup();
    if (!group) return;
    // A batch group's site is edited, not opened, and the site manager stays.
    if (group->IsBatch()) {
        EditServer(0);
        return;
    }
    // The record is taken before Close, so what gets opened does not depend on what closing does
    // to the selection. The pane stays null outside tab mode.
    const CServerInfo record = CServerInfoOfOryginal(site);
    NFileBrowser* pane = nullptr;
    if (iOpenState == kInTab) {
        pane = PaneSeam::FileBrowser(iBrwsView());
        Close(true);
    }
    // Bonjour hosts and local favourites are not listed here yet: nothing else opens.
    if (group->sortIndex() == NGroupNode::kBonjour || group->sortIndex() == NGroupNode::kLocalFavourites)
        return;
    if (NMain* main = NMain::Shared()) main->MakeConnection(&record, QString(), false, false, pane);
}

// ===== New entries =========================================================================================

void NNewAddrBook::NewGroup() {
    NGroupNode* group = NewGroupWithName(Text(MLOC("NewGroup")));
    if (!group) return;
    ReloadGroups();
    QPointer<NGroupNode> made(group);
    // The row is looked up only when the timer fires, because ReloadGroups may itself be waiting
    // for another row's edit to end. A group deleted meanwhile leaves the pointer null, and a
    // group not yet listed gives -1, which EditGroupAtIndex turns away.
    QTimer::singleShot(0, this, [this, made] {
        if (made && iW) EditGroupAtIndex(int(iW->iGroupRows.indexOf(made.data())));
    });
}

void NNewAddrBook::NewBatch() {
    // Batch groups are all named alike at first; the user renames them in place.
    NGroupNode* group = NewBatchWithName(QStringLiteral("Batch"));
    if (!group) return;
    ReloadGroups();
    QPointer<NGroupNode> made(group);
    // If the reload was put off, indexOf gives -1 here and SelectGroupRow does nothing.
    SelectGroupRow(int(W().iGroupRows.indexOf(group)));
    QTimer::singleShot(0, this, [this, made] {
        if (made && iW) EditGroupAtIndex(int(iW->iGroupRows.indexOf(made.data())));
    });
}

void NNewAddrBook::NewServer() {
    NGroupNode* group = SelectedGroup();
    // canAddServer comes first because it also turns away a missing group, so the store is asked
    // of a real one.
    if (!canAddServer() || !group->Store()) return;
    auto* site = qobject_cast<NServerNode*>(group->Store()->Insert(QStringLiteral("Server")));
    if (!site) return;
    site->SetParent(group);
    site->setName(Text(MLOC("NewServer")));
    // The reload has to come before SelectServers, which finds sites by their row and passes over
    // those that have none.
    ReloadServers();
    SelectServers({site});
    EditServer(1);
    W().iNewServer = true;
    ShowDisplayBatchInfo();
}

// Counts up from 1 until a name is free in the selected group: "Web" gives "Web.1", or "Web.3"
// when "Web.1" and "Web.2" are taken. An existing number is not counted on, so "Web.1" gives
// "Web.1.1". The comparison minds upper and lower case, and the result is empty when no group is
// selected.
QString NNewAddrBook::NextUniqueNameFrom(const QString& name) const {
    NGroupNode* group = SelectedGroup();
    if (!group) return QString();
    QSet<QString> taken;
    for (NServerNode* site : GetServersFromGroup(group))
        taken.insert(site->name());
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1.%2").arg(name).arg(n);
        if (!taken.contains(candidate)) return candidate;
    }
}

void NNewAddrBook::DuplicateServer() {
    const QList<NServerNode*> selected = SelectedServers();
    NGroupNode* group = SelectedGroup();
    if (selected.size() != 1 || !group) return;
    // The sheet answers later, so site and group are held weakly and tested again in the handler.
    QPointer<NServerNode> site(selected.first());
    QPointer<NGroupNode> target(group);
    auto* alert = new NCustomAlert;
    alert->setMessageText(Text(MLOC("WantDuplicate1")));
    alert->setInformativeText(Formatted(MLOC("WantDuplicate2"), site->name()));
    alert->addButtonWithTitle(Text(MLOC("Duplicate")));
    alert->addButtonWithTitle(Text(MLOC("BtnCancel")));
    alert->window()->setObjectName(QStringLiteral("ABDuplicateSheet"));
    alert->beginSheetModalForWindow(iView1(), [this, site, target](int code) {
        // Buttons are numbered in the order they were added: Duplicate is first here, whereas the
        // remove sheet has Cancel first.
        if (code != NCustomAlert::kFirstButton || !site || !target) return;
        const QString name = NextUniqueNameFrom(site->name());
        NServerNode* copy = site->InsertCopyWithParent(target);
        if (!copy) return;
        // The new name is empty when no group is selected by the time of the answer; the copy then
        // carries the site's own name.
        copy->setName(name.isEmpty() ? site->name() : name);
        QPointer<NServerNode> made(copy);
        if (const QString error = QuickSave(target->Store()); !error.isEmpty())
            NQuestion::ShowErrorSheet(error, QStringLiteral(MLOC("ABNotSaved")), iView1());
        ReloadServers();
        if (made) SelectServers({made.data()});
    });
}

void NNewAddrBook::AddPath() {
    NServerNode* site = SelectedServer();
    if (!site) return;
    AddPath(QString(), QStringLiteral("Folder"), QStringLiteral("D"), site);
    ReloadPaths();
    if (iW && !iW->iPathRows.isEmpty()) {
        const QModelIndex last = iW->iPathModel->index(int(iW->iPathRows.size()) - 1, 0);
        iW->iPathsTable->scrollTo(last);
        iW->iPathsTable->selectRow(last.row());
    }
}

// ===== Removing ============================================================================================

void NNewAddrBook::RemoveGroup() {
    NGroupNode* group = SelectedGroup();
    // The same border as in canAddServer: an index of 39 or less stays, 40 and up may go.
    if (!group || group->sortIndex() <= 39) return;
    ConfirmRemoveFrom({group});
}

void NNewAddrBook::RemoveServer() {
    QList<NTreeNode*> objects;
    for (NServerNode* site : SelectedServers())
        objects << site;
    if (!childrenRemovableForGroup()) return;
    ConfirmRemoveFrom(objects);
}

// Works on what the right click was aimed at, which need not be the selection that RemoveServer
// uses.
void NNewAddrBook::RemoveServerFromMenu() {
    QList<NTreeNode*> objects;
    for (NServerNode* site : ObjectsToProcessForContextMenu())
        objects << site;
    ConfirmRemoveFrom(objects);
}

void NNewAddrBook::RemovePath() {
    if (!iW) return;
    const QList<int> rows = iW->iPathsTable->SelectedRows();
    if (rows.isEmpty()) return;
    NPathNode* path = iW->iPathRows.value(rows.first());
    if (!path || !path->Store()) return;
    // The store is fetched first because it is still needed for saving once the folder is deleted.
    ObjectStore* store = path->Store();
    store->Delete(path);
    QuickSave(store);
    ReloadPaths();
}

// Takes groups and sites alike and judges the kind by the first object alone, so a caller must not
// mix the two in one list.
void NNewAddrBook::ConfirmRemoveFrom(const QList<NTreeNode*>& objects) {
    if (objects.isEmpty()) return;
    QList<QPointer<NTreeNode>> held;
    for (NTreeNode* object : objects)
        held << object;
    NTreeNode* first = objects.first();
    auto* group = qobject_cast<NGroupNode*>(first);
    // An empty group goes without a question.
    if (group && objects.size() == 1 && GetServersFromGroup(group).isEmpty()) {
        // Passes on the code of the Delete button, as if the user had pressed it.
        ConfirmRemoveItem(held, NCustomAlert::kFirstButton + 1);
        return;
    }
    QString informative = objects.size() == 1 ? Formatted(MLOC("MsgRemove1"), first->name())
                                              : Formatted(MLOC("MsgRemove3"), first->name());
    // Only what follows the first line break is shown, since the title already asks the question:
    // "A\nB" becomes "B". A text without a break is shown whole.
    if (const qsizetype lineBreak = informative.indexOf(QLatin1Char('\n')); lineBreak >= 0)
        informative = informative.mid(lineBreak + 1);
    const char* title = group ? MLOC("DelGrp") : objects.size() == 1 ? MLOC("DelSrv") : MLOC("DelSrvs");
    auto* alert = new NCustomAlert;
    alert->setMessageText(Formatted(title, first->name()));
    alert->setInformativeText(informative);
    alert->addButtonWithTitle(Text(MLOC("BtnCancel")));
    // Added second, so it answers kFirstButton + 1, the one code ConfirmRemoveItem deletes on.
    // Changing the order of the buttons means changing that test too.
    alert->addButtonWithTitle(Text(MLOC("MBtnDele")));
    alert->window()->setObjectName(QStringLiteral("ABRemoveSheet"));
    alert->beginSheetModalForWindow(iView1(), [this, held](int code) { ConfirmRemoveItem(held, code); });
}

void NNewAddrBook::ConfirmRemoveItem(const QList<QPointer<NTreeNode>>& objects, int answer) {
    if (answer == NCustomAlert::kFirstButton + 1) {
        // Each store is noted once and saved after all the deletions, so removing ten sites of one
        // store saves it once.
        QList<ObjectStore*> stores;
        for (const QPointer<NTreeNode>& object : objects) {
            if (!object || !object->Store() || object->IsDeleted()) continue;
            // This has to run before the delete, while the group is still in the rows and its
            // neighbour can be found.
            if (qobject_cast<NGroupNode*>(object.data())) SelectGroupForDelete(object->name());
            if (!stores.contains(object->Store())) stores << object->Store();
            object->Store()->Delete(object);
        }
        for (ObjectStore* store : stores)
            if (const QString error = QuickSave(store); !error.isEmpty())
                NQuestion::ShowErrorSheet(error, QStringLiteral(MLOC("ABNotSaved")), iView1());
        ShowDisplayBatchInfo();
    }
    // The lists are reloaded after either answer, on the next pass of the event loop; with this
    // object as context the timer is dropped if the site manager goes first.
    QTimer::singleShot(0, this, [this] {
        ReloadGroups();
        ReloadServers();
        ShowDisplayBatchInfo();
    });
}

// ===== The site list's context menu ========================================================================

QList<NServerNode*> NNewAddrBook::ObjectsToProcessForContextMenu() const {
    if (!iW) return {};
    // With rows 2 and 3 selected, a right click on row 5 yields that site alone, while one on row
    // 3 yields both. The upper bound matters because the list may have become shorter since the
    // click.
    const int clicked = iW->iABServers->ClickedRow();
    if (clicked >= 0 && clicked < iW->iServerRows.size() &&
        !iW->iABServers->SelectedRows().contains(clicked)) {
        if (NServerNode* site = iW->iServerRows[clicked]) return {site};
        return {};
    }
    return SelectedServers();
}

bool NNewAddrBook::validateMenuItem(QAction* item) const {
    // Items not marked "siteMenu" are none of this method's business and stay enabled.
    if (!item || !item->property("siteMenu").toBool()) return true;
    NGroupNode* group = SelectedGroup();
    const QList<NServerNode*> objects = ObjectsToProcessForContextMenu();
    if (!iW || iW->iABServers->ClickedRow() < 0 || !group ||
        group->sortIndex() == NGroupNode::kLocalFavourites || objects.isEmpty())
        return false;
    // A missing tag reads as 0, so an untagged item of the site menu follows the strictest rule
    // below.
    const int tag = item->property("tag").toInt();
    if (tag == 3) return childrenRemovableForGroup();
    if (tag == 0 || tag == 1) {
        if (objects.size() != 1 || !childrenRemovableForGroup()) return false;
        // Tags 0 and 1 both need a single site; only tag 0 is also refused among the recent
        // entries.
        return !(tag == 0 && group->sortIndex() == NGroupNode::kRecent);
    }
    return true;
}

void NNewAddrBook::EditServerFromMenu() {
    const QList<NServerNode*> objects = ObjectsToProcessForContextMenu();
    if (objects.size() != 1) return;
    SelectServers(objects);
    QTimer::singleShot(0, this, [this] { EditServer(0); });
}

void NNewAddrBook::ConnectServerFromMenu() {
    const QList<NServerNode*> objects = ObjectsToProcessForContextMenu();
    if (objects.size() != 1) return;
    // DoubleClick opens the selected site and knows nothing of the clicked row, so the clicked
    // site is made the selection first.
    SelectServers(objects);
    QTimer::singleShot(0, this, [this] { DoubleClick(); });
}
