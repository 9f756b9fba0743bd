/*
 * Holds the rows of a file listing as a tree in iNodes and drives the outline that shows them:
 * finding, selecting, sorting, scrolling, column layout and delayed calls. SetupBrowser has to
 * supply the outline before the methods that work on the view can have an effect. Changes to
 * iNodes reach the screen through ReloadOutline, and since row numbers can shift with it, the
 * selection is saved as relative paths before and looked up again after. Two kinds of index are in
 * use: positions in iNodes, and row numbers of the outline, which can also count rows below
 * expanded folders.
 */
#include "panes/NBrowser.h"

#include "panes/NFileBrowserModel.h"
#include "panes/NPaneDelegate.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

// Shared by all browsers: UpdateFontSize of any one of them sets it.
double NBrowser::BrowserIconSize = 12;

NBrowser::NBrowser() = default;

NBrowser::~NBrowser() {
    CancelAllPerforms();
}

void NBrowser::SetupBrowser(NTypeHeadOutline* outline, NPaneDelegate* delegate, bool editable) {
    iDelegate = delegate;
    iIsEditable = editable;
    iBrowser2 = outline;
}

void NBrowser::SetType(int type) {
    if (type != iType) CancelAllPerforms();
    iType = type;
}

bool NBrowser::EditInProgress() const {
    return iBrowser2 && iBrowser2->IsEditing();
}

// --- Texts ---------------------------------------------------------------------------------------------

QString NBrowser::ConvertSize(uint64_t bytes) {
    // Decimal units as a file manager shows them: whole bytes and kilobytes, one decimal for
    // megabytes, two above. Integer arithmetic: a listing of many rows makes one per row.
    if (bytes == 1) return QStringLiteral("1 byte");
    if (bytes < 1000) return QString::number(bytes) + QLatin1String(" bytes");
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    uint64_t scale = 1000;
    // For 1,250,000 bytes, 1250 thousands are too many, so the scale becomes 1,000,000 and the
    // unit MB. The limit of 5 keeps the index inside kUnits and the scale at 10^18, which still
    // fits 64 bits.
    while (unit < 5 && bytes / scale >= 1000 && (bytes + scale / 2) / scale >= 999) {
        scale *= 1000;
        ++unit;
    }
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    uint64_t factor = 1;
    for (int i = 0; i < decimals; ++i)
        factor *= 10;
    // Rounded to the shown decimals, without floating point.
    const uint64_t step = scale / factor;
    uint64_t whole = bytes / scale;
    // 1,250,000 has a step of 100,000: (250,000 + 50,000) / 100,000 gives 3, so the text is "1.3
    // MB".
    uint64_t fraction = (bytes % scale + step / 2) / step;
    // Rounding can reach a full unit: 1,960,000 gives whole 1 and fraction 10, which becomes "2.0
    // MB". For kilobytes the factor is 1, so this carry does all the rounding: 1500 becomes "2
    // KB".
    if (fraction >= factor) {
        ++whole;
        fraction -= factor;
    }
    QString text = QString::number(whole);
    if (decimals > 0) {
        QString digits = QString::number(fraction);
        while (digits.size() < decimals)
            digits.prepend(QLatin1Char('0'));
        text += QLatin1Char('.') + digits;
    }
    return text + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString NBrowser::ConvertSizeToTime(uint64_t seconds) {
    const int32_t s = int32_t(uint32_t(seconds));
    // Hours are not wrapped into days: 3661 gives "01:01:01" and 360000 gives "100:00:00".
    return QString::asprintf("%02d:%02d:%02d", s / 3600, (s % 3600) / 60, s % 60);
}

// --- Rows -------------------------------------------------------------------------------------------------

bool NBrowser::RowIsInTree(const Row* row) {
    // RemoveRowAtIndex and RemoveAllRows clear pParent of the rows they take out, so the climb
    // from such a row, or from one below it, ends without meeting the root.
    for (const Row* at = row; at; at = at->pParent)
        if (at->iRoot) return true;
    return false;
}

// The result is a position in iNodes, as RemoveRowAtIndex takes it, not a row of the outline: an
// expanded folder higher up makes the two differ. GetMainRowIndexNamed gives the outline's row.
qsizetype NBrowser::GetRowNamedIndex2(const QString& name) const {
    if (name.isEmpty()) return -1;
    for (size_t i = 0; i < iNodes.size(); ++i)
        if (iNodes[i]->iName == name) return qsizetype(i);
    return -1;
}

int NBrowser::GetMainRowIndexNamed(const QString& name) {
    if (!iBrowser2 || iNodes.empty()) return -1;
    for (const RowPtr& row : iNodes)
        if (row->iName == name) return iBrowser2->RowForItem(row.get());
    return -1;
}

NBrowser::Row* NBrowser::GetRowNamed(const QString& path, const Row::Array& rows) const {
    for (const RowPtr& row : rows) {
        if (row->RelativePath() == path) return row.get();
        // The slash keeps "docs2/a" from being searched below "docs"; branches that cannot hold
        // the path are skipped whole.
        if (row->iChildren && path.startsWith(row->RelativePath() + QLatin1Char('/')))
            if (Row* found = GetRowNamed(path, *row->iChildren)) return found;
    }
    return nullptr;
}

void NBrowser::AddRowsByPath(const Row::Array& rows, QHash<QString, Row*>& paths) const {
    // The same rows, and the same first match, as GetRowNamed finds one path at a time.
    for (const RowPtr& row : rows) {
        const QString path = row->RelativePath();
        if (!paths.contains(path)) paths.insert(path, row.get());
        if (row->iChildren && !path.isEmpty()) AddRowsByPath(*row->iChildren, paths);
    }
}

std::vector<int> NBrowser::RowIndexesNamed(const QSet<QString>& paths) {
    std::vector<int> indexes;
    if (paths.isEmpty() || !iBrowser2) return indexes;
    // One walk for the whole set: a search per path would make a large selection quadratic.
    QHash<QString, Row*> rows;
    AddRowsByPath(iNodes, rows);
    for (const QString& path : paths) {
        const auto found = rows.constFind(path);
        // A missing path gives -1, and the order is that of the hash set, so callers cannot rely
        // on positions in the result.
        indexes.push_back(found == rows.constEnd() ? -1 : iBrowser2->RowForItem(found.value()));
    }
    return indexes;
}

QList<NBrowser::Row*> NBrowser::RowsNamed(const QStringList& paths) const {
    QList<Row*> found;
    if (paths.isEmpty()) return found;
    QHash<QString, Row*> rows;
    AddRowsByPath(iNodes, rows);
    for (const QString& path : paths)
        if (Row* row = rows.value(path)) found << row;
    return found;
}

int NBrowser::GetRowIndexNamed(const QString& path) {
    Row* row = GetRowNamed(path);
    if (!row || !iBrowser2) return -1;
    return iBrowser2->RowForItem(row);
}

bool NBrowser::FileNameExists(const QString& name) {
    // A name with a slash is a path into the tree; a plain name is looked for at the top level
    // alone.
    if (name.contains(QLatin1Char('/'))) return GetRowIndexNamed(name) >= 0;
    return GetMainRowIndexNamed(name) >= 0;
}

NBrowser::Row* NBrowser::SelectedRow() {
    if (!iBrowser2) return nullptr;
    const std::vector<int> selected = iBrowser2->SelectedRowIndexes();
    return selected.empty() ? nullptr : iBrowser2->ItemAtRow(selected.front());
}

void NBrowser::RefreshRow(int index) {
    if (iBrowser2 && iModel) iModel->RefreshRow(iBrowser2->ItemAtRow(index));
}

void NBrowser::RefreshRowForObject(Row* row) {
    if (iModel && row) iModel->RefreshRow(row);
}

// Takes a position in iNodes. The outline is not reloaded here, unlike in RemoveAllRows, so that
// is left to the caller.
void NBrowser::RemoveRowAtIndex(int index) {
    if (index < 0 || size_t(index) >= iNodes.size()) return;
    iNodes[size_t(index)]->pParent = nullptr;
    iNodes.erase(iNodes.begin() + index);
}

void NBrowser::RemoveAllRows() {
    if (iBrowser2) {
        iBrowser2->SetPasteAvailable(false);
        // clearSelection emits its signals before it returns; iCanCrash is up for just that time,
        // and the rows still exist then, as iNodes is emptied afterwards.
        iCanCrash = true;
        if (iBrowser2->selectionModel()) iBrowser2->selectionModel()->clearSelection();
        iCanCrash = false;
    }
    // A row may outlive iNodes in a selection list that shares it; without a parent, RowIsInTree
    // reports it as gone.
    for (const RowPtr& row : iNodes)
        row->pParent = nullptr;
    iNodes.clear();
    ReloadOutline();
}

void NBrowser::ReloadOutline() {
    if (iModel) iModel->Reload();
    if (iBrowser2) iBrowser2->InvalidateRows();
}

// --- Selection ---------------------------------------------------------------------------------------------

QSet<QString> NBrowser::SaveSelection(QPointF* point) {
    QSet<QString> paths;
    if (!iBrowser2) return paths;
    for (int index : iBrowser2->SelectedRowIndexes())
        if (Row* row = iBrowser2->ItemAtRow(index)) paths.insert(row->RelativePath());
    if (point) *point = ScrollPosition();
    return paths;
}

void NBrowser::RestoreSelection(const QSet<QString>& selection, QPointF point) {
    if (!iBrowser2) return;
    UnselectAll();
    const bool multiple = iBrowser2->AllowsMultipleSelection();
    const bool locked = iLocked;
    iLocked = false;
    for (const int index : RowIndexesNamed(selection))
        if (index >= 0) iBrowser2->SelectRow(index, multiple);
    iLocked = locked;
    // Comes after the selecting so that the saved position has the last word; the 2 has no effect,
    // as SetScrollPosition reads y alone.
    SetScrollPosition(QPointF(2, point.y()));
}

void NBrowser::SaveSelectionInternally() {
    iStoredSelection = SaveSelection(&iScrollPoint);
}

void NBrowser::RestoreSelectionInternally() {
    RestoreSelection(iStoredSelection, iScrollPoint);
    // A second restore without a save in between therefore clears the selection.
    iStoredSelection.clear();
}

void NBrowser::SelectItem(Row* row) {
    if (!row || !iBrowser2) return;
    const int index = iBrowser2->RowForItem(row);
    if (index >= 0) iBrowser2->SelectRow(index, false);
}

// Selects the top-level row of that name, or the first row when there is none. Returns the
// selected row, -1 for an outline without rows, and 0 also for a null name or no outline, so 0
// does not prove a selection.
int NBrowser::SelectName(const QString& name) {
    if (name.isNull() || !iBrowser2) return 0;
    int index = GetMainRowIndexNamed(name);
    if (index < 0) {
        if (iBrowser2->NumberOfRows() == 0) return -1;
        index = 0;
    }
    iBrowser2->SelectRow(index, false);
    iBrowser2->ScrollRowToVisible(index);
    iLastSelected = index;
    return index;
}

void NBrowser::SelectAll() {
    if (iBrowser2) iBrowser2->selectAll();
}

void NBrowser::UnselectAll() {
    if (iBrowser2 && iBrowser2->selectionModel()) iBrowser2->selectionModel()->clearSelection();
}

void NBrowser::InvertSelection() {
    if (!iBrowser2) return;
    const int count = iBrowser2->NumberOfRows();
    // Collected first and toggled in one call, so the selection changes once and not row by row;
    // the Rows flag widens each index to its whole row.
    QItemSelection toggle;
    for (int i = 0; i < count; ++i) {
        const QModelIndex at = iBrowser2->IndexAtRow(i);
        if (at.isValid()) toggle.select(at, at);
    }
    iBrowser2->selectionModel()->select(toggle, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

bool NBrowser::AreAllSelected() {
    if (!iBrowser2) return false;
    // Also true for an outline without rows, 0 being equal to 0.
    return iBrowser2->NumberOfSelectedRows() == iBrowser2->NumberOfRows();
}

std::shared_ptr<NBrowser::SelList> NBrowser::StartSelEnumeratorForItems(const std::vector<int>* indexes) {
    if (!iBrowser2) return nullptr;
    std::vector<int> rows = indexes ? *indexes : iBrowser2->SelectedRowIndexes();
    if (rows.empty()) return nullptr;
    std::sort(rows.begin(), rows.end());
    auto list = std::make_shared<SelList>();
    // The shared pointers keep the rows alive if the listing changes while the caller works
    // through the list; GetNextSel then detects the removed ones.
    for (int index : rows)
        if (Row* row = iBrowser2->ItemAtRow(index)) list->push_back(row->shared_from_this());
    return list;
}

bool NBrowser::GetNextSel(QString* name, SelList& list) {
    if (name) *name = QString();
    if (list.empty()) return false;
    RowPtr row = list.front();
    list.pop_front();
    // The row has already been taken off, so false with a list that is not empty means a row
    // removed meanwhile, and a further call goes on with the next.
    if (!RowIsInTree(row.get())) return false;
    if (name) *name = row->iName;
    return true;
}

// --- Refresh
// -------------------------------------------------------------------------------------------------

void NBrowser::RefreshRestoreSelection(bool keep, bool inOrder) {
    QSet<QString> selection;
    QPointF point;
    if (keep) selection = SaveSelection(&point);
    // inOrder says that iNodes is already in its final order; otherwise the top level is sorted
    // before the reload.
    if (inOrder)
        ReloadOutline();
    else
        ReSortWithoutStoringSel();
    if (iBrowser2) iBrowser2->ClearAccumulatingTypeahead();
    if (keep) RestoreSelection(selection, point);
}

void NBrowser::RefreshAndSelect(const QString& name, bool inOrder) {
    if (EditInProgress() && iBrowser2) iBrowser2->CancelEditing();
    RefreshRestoreSelection(false, inOrder);
    SelectName(name);
}

void NBrowser::RefreshAndSelectFirstElement() {
    RefreshRestoreSelection(false);
    if (iBrowser2) iBrowser2->SelectRow(0, false);
}

void NBrowser::RefreshAndEditNewItem(const QString& name) {
    RefreshAndSelect(name);
    if (iBrowser2 && iLastSelected >= 0) iBrowser2->EditRow(int(iLastSelected));
}

int NBrowser::RefreshMergeFiles(bool keep) {
    QSet<QString> selection;
    QPointF point;
    if (keep) selection = SaveSelection(&point);
    ReSortWithoutStoringSel();
    int last = -1;
    for (const int index : RowIndexesNamed(selection)) {
        if (index >= 0) {
            iBrowser2->SelectRow(index, false);
            last = index;
        }
    }
    if (keep) SetScrollPosition(point);
    return last;
}

QPointF NBrowser::ScrollPosition() const {
    if (!iBrowser2) return {};
    // The vertical bar counts rows, so its value is turned into points: row 12 at height 17 gives
    // 204, and SetScrollPosition divides that back to 12.
    return QPointF(iBrowser2->horizontalScrollBar()->value(),
                   iBrowser2->verticalScrollBar()->value() * iBrowser2->sizeHintForRow(0));
}

void NBrowser::SetScrollPosition(QPointF point) {
    if (!iBrowser2) return;
    // Positions are kept in points; the view scrolls by rows.
    const int rowHeight = std::max(1, iBrowser2->sizeHintForRow(0));
    QScrollBar* bar = iBrowser2->verticalScrollBar();
    bar->setValue(std::clamp(int(point.y()) / rowHeight, 0, bar->maximum()));
}

// --- Keys
// ------------------------------------------------------------------------------------------------------

void NBrowser::QuickPreview() {
    if (iDelegate) iDelegate->ViewFile(nullptr);
}

void NBrowser::TypeAheadString(const QString& text) {
    const int index = GetRowIndexWithPrefix(text);
    if (index < 0 || !iBrowser2) return;
    iBrowser2->SelectRow(index, false);
    iBrowser2->ScrollRowToVisible(index);
}

int NBrowser::GetRowIndexWithPrefix(const QString& text) {
    if (text.isNull() || !iBrowser2) return -1;
    const QString upper = text.toUpper();
    const int count = iBrowser2->NumberOfRows();
    // Names that start with the text win over earlier ones that just contain it: "re" picks
    // "Readme" even below "Core". An empty text matches the first row.
    for (int i = 0; i < count; ++i)
        if (iBrowser2->ItemAtRow(i)->iName.toUpper().startsWith(upper)) return i;
    for (int i = 0; i < count; ++i)
        if (iBrowser2->ItemAtRow(i)->iName.toUpper().contains(upper)) return i;
    return -1;
}

// --- Columns and sorting
// -----------------------------------------------------------------------------------------

bool NBrowser::RestoreLayoutWithPrefix(const QString& prefix, int index) {
    if (!iBrowser2) return false;
    QHeaderView* header = iBrowser2->header();
    const QVariantList stored = UserDefaults::Standard().Value(prefix + QStringLiteral("Browser3")).toList();
    if (stored.isEmpty()) {
        SortByColumnId(1, false);
        return false;
    }
    const QVariantMap layout = stored.value(std::min<qsizetype>(index, stored.size() - 1)).toMap();
    const int count = header->count();
    for (int i = 0; i < count; ++i) {
        const QVariant width = layout.value(QStringLiteral("XCol%1Width").arg(i));
        const QVariant id = layout.value(QStringLiteral("XCol%1Id").arg(i));
        if (!width.isValid() || !id.isValid()) continue;
        // Ids count from 1 and sections from 0. A text that is no number converts to 0 and is
        // thrown out by the range test.
        const int logical = id.toString().toInt() - 1;
        if (logical < 0 || logical >= count) continue;
        header->resizeSection(logical, int(width.toDouble()));
        const int visual = header->visualIndex(logical);
        // Slots are handled from left to right: with no slot missing, a section moved to place i
        // comes from further right, so the places already filled stay as they are. With id 3 in
        // XCol0, section 2 goes to place 0.
        if (visual >= 0 && visual != i && i < count) header->moveSection(visual, i);
    }
    if (layout.contains(QStringLiteral("XSort")) && layout.contains(QStringLiteral("XDesc")))
        SortByColumnId(layout.value(QStringLiteral("XSort")).toString().toLongLong(),
                       layout.value(QStringLiteral("XDesc")).toBool());
    else
        SortByColumnId(1, false);
    return true;
}

QVariantMap NBrowser::GetLayoutWithPrefix(const QString&) const {
    QVariantMap layout;
    if (!iBrowser2) return layout;
    QHeaderView* header = iBrowser2->header();
    QStringList ids;
    int position = 0;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical)) continue;
        const QString id = QString::number(logical + 1);
        layout.insert(QStringLiteral("XCol%1Width").arg(position), double(header->sectionSize(logical)));
        layout.insert(QStringLiteral("XCol%1Id").arg(position), id);
        ids << id;
        ++position;
    }
    // Hidden columns keep a slot.
    for (; position < kColumnCount; ++position) {
        // With column 2 hidden, the free id found is 2; it goes behind the shown columns with a
        // width of 100.
        const int free = GetUnusedColId(ids, kColumnCount);
        if (free < 0) break;
        ids << QString::number(free);
        layout.insert(QStringLiteral("XCol%1Width").arg(position), 100.0);
        layout.insert(QStringLiteral("XCol%1Id").arg(position), QString::number(free));
    }
    if (iSortingColumnId > 0) {
        layout.insert(QStringLiteral("XSort"), QString::number(iSortingColumnId));
        layout.insert(QStringLiteral("XDesc"), iSortDescending);
    }
    return layout;
}

int NBrowser::GetUnusedColId(const QStringList& identifiers, int maximum) {
    for (int id = 1; id <= maximum; ++id)
        if (!identifiers.contains(QString::number(id))) return id;
    return -1;
}

void NBrowser::SortByColumnId(int64_t identifier, bool descending) {
    iSortDescending = descending;
    SortByColumnId(identifier, descending, true);
}

void NBrowser::SortByColumnId(int64_t identifier, bool descending, bool manual) {
    // With manual false, naming the current column again flips the order, so a second call for
    // column 2 turns ascending into descending; another column starts with the direction passed.
    if (manual || identifier != iSortingColumnId) {
        iSortDescending = descending;
        iSortingColumnId = identifier;
    } else {
        iSortDescending = !iSortDescending;
    }
    if (identifier < 1) {
        // Section -1 takes the arrow away. The rows stay as they are, but a later ReSort orders
        // them by name, the fallback in SortArray.
        if (iBrowser2) iBrowser2->header()->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    if (iBrowser2)
        iBrowser2->header()->setSortIndicator(int(identifier - 1),
                                              iSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
    ReSort();
}

void NBrowser::ReSort() {
    QPointF point;
    const QSet<QString> selection = SaveSelection(&point);
    if (iBrowser2) {
        const int count = iBrowser2->NumberOfRows();
        // Collected before anything is sorted, while the outline's rows still match the tree. The
        // pointers stay good, as sorting moves the shared pointers and not the rows themselves.
        std::vector<Row*> expanded;
        for (int i = 0; i < count; ++i) {
            Row* row = iBrowser2->ItemAtRow(i);
            if (row && row->iExpanded && row->iChildren) expanded.push_back(row);
        }
        for (Row* row : expanded)
            SortArray(*row->iChildren);
    }
    SortArray(iNodes);
    ReloadOutline();
    RestoreSelection(selection, point);
}

bool NBrowser::ReSortIfSortedBy(int64_t identifier) {
    if (iSortingColumnId != identifier) return false;
    ReSort();
    return true;
}

void NBrowser::SortArray(Row::Array& rows) {
    const int64_t column = iSortingColumnId;
    const bool descending = iSortDescending;
    std::stable_sort(rows.begin(), rows.end(), [column, descending](const RowPtr& a, const RowPtr& b) {
        // Descending swaps the two sides instead of negating the result: equal rows still compare
        // as not less, as stable_sort requires, and keep their earlier order in both directions.
        const QString& x = descending ? b->iName : a->iName;
        const QString& y = descending ? a->iName : b->iName;
        if (column == 3)
            return (descending ? b : a)->iDate.compare((descending ? a : b)->iDate, Qt::CaseInsensitive) < 0;
        if (column == 2)
            return (descending ? b : a)->iSize.compare((descending ? a : b)->iSize, Qt::CaseInsensitive) < 0;
        return x.compare(y, Qt::CaseInsensitive) < 0;
    });
}

void NBrowser::ReSortWithoutStoringSel() {
    // Sorts the top level alone; ReSort also sorts inside the expanded folders.
    SortArray(iNodes);
    ReloadOutline();
}

void NBrowser::UpdateFontSize(int size) {
    int height = 17;
    double icon = 16;
    switch (size) {
    case 10:
    case 11:
        height = 14;
        icon = 14;
        break;
    case 12:
    case 13:
        break;
    case 14:
    case 15:
        height = 18;
        icon = 18;
        break;
    case 16:
        height = 19;
        icon = 18;
        break;
    // Other sizes fall back to 12 with the height and icon set at the top, so 20 gives the same as
    // 12.
    default:
        size = 12;
        break;
    }
    BrowserIconSize = icon;
    if (!iBrowser2) return;
    QFont font = QApplication::font();
    font.setPointSize(size);
    iBrowser2->setFont(font);
    iBrowser2->setIconSize(QSize(int(icon), int(icon)));
    // The platform's text needs a little more room than the points the table names.
    iBrowser2->setProperty("morluRowHeight", std::max(height, QFontMetrics(font).height() + 4));
    ReloadOutline();
}

// --- Delayed calls
// -------------------------------------------------------------------------------------------------

void NBrowser::PerformAfter(const QString& key, int milliseconds, std::function<void()> call) {
    // At most one call is pending per key: a new one replaces the old and starts the wait again.
    CancelPerform(key);
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, key, timer, call = std::move(call)]() {
        // Removed before the call, so that the call may schedule the same key anew; removing it
        // afterwards would lose track of the new timer. deleteLater is used because the timer is
        // still emitting.
        iPerforms.remove(key);
        timer->deleteLater();
        call();
    });
    iPerforms.insert(key, timer);
    timer->start(milliseconds);
}

void NBrowser::CancelPerform(const QString& key) {
    if (QTimer* timer = iPerforms.take(key)) {
        // Stopped at once, since deleteLater alone would leave the timer able to fire until the
        // event loop deletes it.
        timer->stop();
        timer->deleteLater();
    }
}

void NBrowser::CancelAllPerforms() {
    for (QTimer* timer : std::as_const(iPerforms)) {
        timer->stop();
        timer->deleteLater();
    }
    iPerforms.clear();
}
