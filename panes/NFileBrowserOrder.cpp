// Row order (folders first, by any column, names with their numbers in numeric order) and the
// pane's side of folder-size counting.
#include "common/prefs/NPrefs.h"
#include "engine/ftp/CFtpClient.h"
#include "local/CLocalCounter.h"
#include "panes/NCounterItem.h"
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserModel.h"
#include "panes/NPaneDelegate.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/Localization.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <thread>

namespace {

using SortContext = NFileBrowser::SortContext;

// Names as a file manager orders them: case ignored, runs of digits by their value. ASCII takes
// a short road; other characters are folded by Unicode's rules.
inline bool IsAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

inline char16_t Fold(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    return QChar(c).toCaseFolded().unicode();
}

// Digits of other scripts count too, so their runs are also compared as numbers.
inline bool IsDigit(char16_t c) {
    return c < 0x80 ? IsAsciiDigit(c) : QChar(c).isDigit();
}

// Returns a negative, zero or positive result. Zero does not mean identical: "a01" and "A1"
// compare equal, and the stable sort then leaves them in their former order.
int NaturalCompare(const QString& left, const QString& right) {
    const char16_t* a = reinterpret_cast<const char16_t*>(left.constData());
    const char16_t* b = reinterpret_cast<const char16_t*>(right.constData());
    const qsizetype na = left.size(), nb = right.size();
    qsizetype i = 0, j = 0;
    while (i < na && j < nb) {
        const char16_t ca = a[i], cb = b[j];
        if (IsDigit(ca) && IsDigit(cb)) {
            qsizetype si = i, sj = j;
            // Leading zeros carry no value: "007" and "7" both come down to the single digit 7.
            while (si < na && a[si] == u'0')
                ++si;
            while (sj < nb && b[sj] == u'0')
                ++sj;
            qsizetype ei = si, ej = sj;
            while (ei < na && IsDigit(a[ei]))
                ++ei;
            while (ej < nb && IsDigit(b[ej]))
                ++ej;
            // Without leading zeros the longer run is the larger number, so "file9" comes before
            // "file10". Runs of equal length are decided by their first different digit. Nothing
            // is converted to an integer, so a run of any length is handled without overflow.
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            for (qsizetype k = 0; k < ei - si; ++k)
                if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        // Equal characters skip the folding, which is the usual case in names that share a
        // beginning.
        if (ca != cb) {
            const char16_t fa = Fold(ca), fb = Fold(cb);
            if (fa != fb) return fa < fb ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // One name is used up: the shorter one comes first, as "note" before "notes".
    if (i < na) return 1;
    if (j < nb) return -1;
    return 0;
}

QString Extension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at the start does not begin an extension, so ".profile" has none, while "a.tar.gz"
    // gives "gz".
    return dot > 0 ? name.mid(dot + 1) : QString();
}

using EntryFacts = NFileBrowser::EntryFacts;

// Copies the plain values an order needs, so that comparing on another thread does not touch the
// record. Without a record, present stays at its default and the comparisons pass over the values.
EntryFacts FactsOf(const FileInfoClass* entry) {
    EntryFacts facts;
    if (!entry) return facts;
    facts.present = true;
    facts.attributes = entry->iAttributes;
    facts.size = entry->iSize;
    facts.seconds = entry->iTime.Seconds();
    facts.fraction = entry->iTime.fraction;
    return facts;
}

using SortKey = NFileBrowser::SortKey;

bool IsPlainFolder(const EntryFacts& entry) {
    // The folder bit must be set and the package bit clear. A package is therefore ordered among
    // the files.
    return entry.present && (entry.attributes & (kFileFolder | kFilePackage)) == kFileFolder;
}

// The order of two entries by their shown names and their records (every column but kind and
// permissions, which only rows have).
int CompareEntries(const QString& nameA, const EntryFacts& ea, const QString& nameB, const EntryFacts& eb,
                   const SortContext& context) {
    // Decided before the sides are swapped, so folders stay on top in descending order too.
    if (context.foldersFirst && ea.present && eb.present) {
        const bool fa = IsPlainFolder(ea), fb = IsPlainFolder(eb);
        if (fa != fb) return fa ? -1 : 1;
    }
    // Descending order exchanges the two sides and leaves the rules below as they are. Entries
    // that tie still give zero, so the stable sort keeps their order in both directions.
    const bool swap = context.descending;
    const QString& nx = swap ? nameB : nameA;
    const QString& ny = swap ? nameA : nameB;
    const EntryFacts& ex = swap ? eb : ea;
    const EntryFacts& ey = swap ? ea : eb;
    switch (context.column) {
    case 2:
        // Equal sizes, or a missing record on either side, fall through to the comparison by name.
        if (ex.present && ey.present && ex.size != ey.size) return ex.size < ey.size ? -1 : 1;
        break;
    case 3:
        if (ex.present && ey.present) {
            // Entries without a date are equal to every other; no name decides a tie.
            if (ex.seconds == 0 && ex.fraction == 0) return 0;
            if (ey.seconds == 0 && ey.fraction == 0) return 0;
            if (ex.seconds != ey.seconds) return ex.seconds < ey.seconds ? -1 : 1;
            if (ex.fraction != ey.fraction) return ex.fraction < ey.fraction ? -1 : 1;
            return 0;
        }
        break;
    case 6:
        // Entries with the same extension are equal here; the name is not asked, and they keep the
        // order they had.
        return Extension(nx).compare(Extension(ny), Qt::CaseInsensitive);
    default:
        break;
    }
    if (ny.isNull()) return -1;
    if (context.caseSensitive) return nx.compare(ny, Qt::CaseSensitive);
    return NaturalCompare(nx, ny);
}

int CompareKeys(const SortKey& a, const SortKey& b, const SortContext& context) {
    // Kind (4) and permissions (5) come from the row and are handled below. The other columns need
    // just the name and the record.
    if (context.column != 4 && context.column != 5)
        return CompareEntries(a.name, a.entry, b.name, b.entry, context);
    if (context.foldersFirst && a.entry.present && b.entry.present) {
        const bool fa = IsPlainFolder(a.entry), fb = IsPlainFolder(b.entry);
        if (fa != fb) return fa ? -1 : 1;
    }
    const SortKey& x = context.descending ? b : a;
    const SortKey& y = context.descending ? a : b;
    if (context.column == 5) return x.attr.compare(y.attr, Qt::CaseInsensitive);
    // Rows of the same kind, or with a kind missing on either side, are ordered by name.
    if (!x.kind.isNull() && !y.kind.isNull()) {
        const int byKind = x.kind.compare(y.kind, Qt::CaseInsensitive);
        if (byKind != 0) return byKind;
    }
    if (y.name.isNull()) return -1;
    if (context.caseSensitive) return x.name.compare(y.name, Qt::CaseSensitive);
    return NaturalCompare(x.name, y.name);
}

SortKey KeyOf(const NFileBrowserRow* row, const SortContext& context) {
    SortKey key;
    key.name = row->iName;
    key.entry = FactsOf(row->iItemID());
    if (context.column == 4) {
        // Fills in the row's kind through the const_cast, so building a key can write to the row.
        // Keys of rows must be made on the pane's own thread, before any worker starts.
        NFileBrowser::PrepareItemKind(const_cast<NFileBrowserRow*>(row), context.type);
        key.kind = row->iKind;
    } else if (context.column == 5) {
        key.attr = row->iAttr;
    }
    return key;
}

// The stable order of the keys as positions into them.
std::vector<uint32_t> Order(const std::vector<SortKey>& keys, const SortContext& context) {
    // Each place in the result holds the position of the key that belongs there. Keys "c", "a",
    // "b" in ascending order give 1, 2, 0.
    std::vector<uint32_t> order(keys.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto before = [&](uint32_t a, uint32_t b) { return CompareKeys(keys[a], keys[b], context) < 0; };
    // Input already in order comes back as 0, 1, 2 and so on, which SortArray recognises and
    // leaves alone.
    if (std::is_sorted(order.begin(), order.end(), before)) return order;
    std::stable_sort(order.begin(), order.end(), before);
    return order;
}

} // namespace

SortContext NFileBrowser::CurrentSortContext() const {
    SortContext context;
    context.descending = iSortDescending;
    context.column = iSortingColumnId;
    context.type = iType;
    // Without preferences the two flags keep the defaults of SortContext. The result is a plain
    // copy, so a sort in progress does not notice a later change of column or direction.
    if (NPrefs* prefs = NPrefs::Shared()) {
        context.foldersFirst = prefs->FolderFirst();
        context.caseSensitive = prefs->CaseComp();
    }
    return context;
}

int NFileBrowser::CompareRows(const Row* a, const Row* b) const {
    // A missing row comes before an existing one, and two missing rows are equal.
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    const SortContext context = CurrentSortContext();
    return CompareKeys(KeyOf(a, context), KeyOf(b, context), context);
}

void NFileBrowser::SortArray(Row::Array& rows) {
    const SortContext context = CurrentSortContext();
    std::vector<SortKey> keys;
    // One key per row is made up front, so a kind is prepared once per row and not at each
    // comparison.
    keys.reserve(rows.size());
    for (const RowPtr& row : rows)
        keys.push_back(KeyOf(row.get(), context));
    const std::vector<uint32_t> order = Order(keys, context);
    // A listing that came in order (the reader sorts it) is not moved.
    bool moved = false;
    for (uint32_t i = 0; i < order.size() && !moved; ++i)
        moved = order[i] != i;
    if (!moved) return;
    Row::Array sorted;
    sorted.reserve(rows.size());
    // Moving leaves empty pointers behind in rows. The swap below has to follow before anything
    // reads that array again.
    for (uint32_t index : order)
        sorted.push_back(std::move(rows[index]));
    rows.swap(sorted);
}

void NFileBrowser::ReSort() {
    // The rows to order: the pane's own and those of every expanded folder shown.
    std::vector<Row::Array*> arrays{&iNodes};
    // The limit applies to all shown rows together, so many small expanded folders can also take
    // the worker's road.
    size_t total = iNodes.size();
    if (iBrowser2) {
        const int count = iBrowser2->NumberOfRows();
        for (int i = 0; i < count; ++i) {
            Row* row = iBrowser2->ItemAtRow(i);
            if (row && row->iExpanded && row->iChildren) {
                arrays.push_back(row->iChildren);
                total += row->iChildren->size();
            }
        }
    }
    // Raised before the road is chosen: a short sort done at once also voids the result of a
    // worker that is still busy.
    ++iSortGeneration;
    if (total <= kSyncSortLimit) {
        NBrowser::ReSort();
        return;
    }
    // A long folder is ordered on a worker from a copy of what the order reads; the rows stay
    // as they are until the order comes back, and a change meanwhile makes it void.
    const SortContext context = CurrentSortContext();
    auto job = std::make_shared<SortJob>();
    // This copying runs on the pane's thread. The row pointers in part.rows are kept to compare
    // addresses later, and the worker does not follow them.
    for (Row::Array* array : arrays) {
        SortJob::Part part;
        part.array = array;
        part.keys.reserve(array->size());
        part.rows.reserve(array->size());
        for (const RowPtr& row : *array) {
            part.keys.push_back(KeyOf(row.get(), context));
            part.rows.push_back(row.get());
        }
        job->parts.push_back(std::move(part));
    }
    const unsigned generation = iSortGeneration;
    QPointer<NFileBrowser> self(this);
    iSorting = true;
    // The worker reads and writes the job alone. It hands self on without using it, since the pane
    // may be deleted while the sort runs.
    std::thread([self, job, context, generation] {
        for (SortJob::Part& part : job->parts) {
            part.order = Order(part.keys, context);
            // The copies of the names go with the worker.
            part.keys.clear();
            part.keys.shrink_to_fit();
        }
        // Queued to the application object because the pane may be gone by then. The block runs on
        // the main thread, where self can be tested and used without a race.
        QMetaObject::invokeMethod(
            qApp,
            [self, job, generation] {
                // A newer ReSort has its own result on the way or already applied, so this one is
                // dropped.
                if (!self || self->iSortGeneration != generation) return;
                self->iSorting = false;
                self->ApplyOrder(*job);
            },
            Qt::QueuedConnection);
    }).detach();
}

// Checks all parts before moving any row, so the order is applied as a whole or not at all.
void NFileBrowser::ApplyOrder(SortJob& job) {
    // Every array must still be one the pane shows, holding the very rows it held.
    for (const SortJob::Part& part : job.parts) {
        Row::Array* array = part.array;
        // Looks for the array's address among the live rows first. The pointer may belong to a
        // folder that is gone, and it must not be followed until it has been found here.
        const bool shown = array == &iNodes ||
                           std::any_of(iNodes.begin(), iNodes.end(),
                                       [&](const RowPtr& row) { return ContainsArray(row.get(), array); });
        // Besides the size, each position must hold the same row as when the keys were copied, or
        // the order would send rows to wrong places.
        bool same = shown && array->size() == part.rows.size() && part.order.size() == part.rows.size();
        for (size_t i = 0; same && i < part.rows.size(); ++i)
            same = (*array)[i].get() == part.rows[i];
        if (!same) {
            // The rows changed meanwhile: order them again as they are now.
            ReSort();
            return;
        }
    }
    QPointF point;
    // Taken before the rows move, while positions in the view still match them, and put back by
    // path after the reload.
    const QSet<QString> selection = SaveSelection(&point);
    for (const SortJob::Part& part : job.parts) {
        Row::Array sorted;
        sorted.reserve(part.array->size());
        // With the order 1, 2, 0 the second row moves to the front, then the third, then the
        // first.
        for (uint32_t index : part.order)
            sorted.push_back(std::move((*part.array)[index]));
        part.array->swap(sorted);
    }
    ReloadOutline();
    RestoreSelection(selection, point);
}

bool NFileBrowser::ContainsArray(const Row* row, const Row::Array* array) {
    if (!row || !row->iChildren) return false;
    // Compares addresses and goes down through all loaded children, whether expanded or not. The
    // array passed in is not read.
    if (row->iChildren == array) return true;
    for (const RowPtr& child : *row->iChildren)
        if (ContainsArray(child.get(), array)) return true;
    return false;
}

// Gives a listing reader the order in force at the time of the call. The result is an empty
// function for two columns, so test it before calling.
std::function<std::shared_ptr<CFileInfoList>(std::shared_ptr<CFileInfoList>)>
NFileBrowser::ListingOrder() const {
    const SortContext context = CurrentSortContext();
    // Kinds and permissions are made for rows only: those orders are left to the pane.
    if (context.column == 4 || context.column == 5) return {};
    // Runs on the reader's thread with its own copy of the order; it touches no row.
    return [context](std::shared_ptr<CFileInfoList> list) -> std::shared_ptr<CFileInfoList> {
        if (!list) return list;
        std::vector<SortKey> keys;
        std::vector<FileInfoClass*> entries;
        keys.reserve(size_t(list->GetCount()));
        entries.reserve(size_t(list->GetCount()));
        FileInfoClass* entry = nullptr;
        for (int i = 0; list->GetNext(entry, i);) {
            keys.push_back({entry->iDisplayName.Value(), FactsOf(entry), {}, {}});
            entries.push_back(entry);
        }
        auto sorted = std::make_shared<CFileInfoList>();
        // Builds a new list and leaves the one passed in unchanged. The pointers in entries point
        // into that list, which the parameter keeps alive until the copying is done.
        for (uint32_t index : Order(keys, context))
            sorted->AddCopy(*entries[index]);
        return sorted;
    };
}

void NFileBrowser::ReSortWithoutStoringSel() {
    // Orders the top rows alone; children of expanded folders keep their places.
    SortArray(iNodes);
    ReloadOutline();
}

// --- Folder sizes ------------------------------------------------------------------------------------------

void NFileBrowser::ChangeSizeOfItem(Row* row, uint64_t size, int index) {
    if (!row) return;
    row->iSize = ConvertSize(size);
    if (FileInfoClass* entry = row->iItemID()) entry->iSize = size;
    // An index of -1 asks for the row number to be looked up. A row the outline does not show
    // still gets its new size and is just not repainted.
    if (index == -1 && iBrowser2) index = iBrowser2->RowForItem(row);
    if (index < 0) return;
    RefreshRowForObject(row);
}

void NFileBrowser::ChangeSizeItem(const QString& name, uint64_t size) {
    if (Row* row = GetRowNamed(name)) ChangeSizeOfItem(row, size, -1);
}

// Reads a reply of bytes, files, folders and a state letter, of which the byte count is enough.
// "2048 3 1 a" shows the size of 2048 bytes with "~" in front; "2048" alone shows it without.
void NFileBrowser::ChangeSizeItem(const QString& name, const QByteArray& reply, bool) {
    Row* row = GetRowNamed(name);
    if (!row) return;
    unsigned long long bytes = 0;
    unsigned files = 0, folders = 0;
    char state = 0;
    const bool parsed =
        !reply.isEmpty() && std::isdigit(static_cast<unsigned char>(reply.at(0))) &&
        std::sscanf(reply.constData(), "%llu %u %u %c", &bytes, &files, &folders, &state) >= 1;
    if (!parsed || bytes == std::numeric_limits<unsigned long long>::max()) {
        // An unreadable reply or the largest possible value shows as "-". The record's size
        // becomes 0, so the row sorts with the empty ones.
        row->iSize = QStringLiteral("-");
        if (row->iItemID()) row->iItemID()->iSize = 0;
    } else {
        row->iSize = ConvertSize(bytes);
        if (state >= 'a' && state <= 'z') row->iSize.prepend(QLatin1Char('~'));
        if (row->iItemID()) row->iItemID()->iSize = bytes;
    }
    RefreshRowForObject(row);
}

void NFileBrowser::ChangeSizeItem(const QString& name, const QString& sign) {
    Row* row = GetRowNamed(name);
    if (!row) return;
    // Puts any text in the size column, such as the counting indicator or "-", and drops the old
    // number so that it does not take part in sorting.
    row->iSize = sign;
    if (row->iItemID()) row->iItemID()->iSize = 0;
    RefreshRowForObject(row);
}

void NFileBrowser::CreateCounterList() {
    iCounterList.clear();
}

void NFileBrowser::AddCounterListItem(std::unique_ptr<NCounterItem> item) {
    iCounterList.push_back(std::move(item));
}

NCounterItem* NFileBrowser::CounterListItem(int index) const {
    // Null for an index outside the list, so callers can ask without checking the count.
    if (index < 0 || size_t(index) >= iCounterList.size()) return nullptr;
    return iCounterList[size_t(index)].get();
}

void NFileBrowser::RemoveCounterListItem() {
    // The front item is the folder being counted, so removing it makes the next one current.
    if (!iCounterList.empty()) iCounterList.erase(iCounterList.begin());
}

void NFileBrowser::DisposeCounterList() {
    iCounterList.clear();
}

void NFileBrowser::StopCounterTimer() {
    if (iCounterTimer) {
        iCounterTimer->stop();
        // Deleted later because CounterTick calls this from the timer's own timeout signal;
        // deleting the sender there would pull it away while it is still in use.
        iCounterTimer->deleteLater();
        iCounterTimer = nullptr;
    }
    DisposeCounterList();
}

void NFileBrowser::CalcDirSize() {
    // Items left in the list mean a count is under way, and a second one is not started beside it.
    if (!iCounterList.empty() || !iBrowser2) return;
    const QString indicator = Localization::Text(QStringLiteral(MLOC("CalcIndicator")));
    std::vector<int> rows = iBrowser2->IndexesToProcessForContextMenu();
    for (int index : rows) {
        Row* row = iBrowser2->ItemAtRow(index);
        FileInfoClass* entry = row ? row->iItemID() : nullptr;
        // Rows that are not a folder, link or bucket are passed over, so a mixed selection counts
        // just these.
        if (!entry || !(entry->iAttributes & (kFileFolder | kFileLink | kFileBucket))) continue;
        auto item = std::make_unique<NCounterItem>();
        if (iType == 2) {
            if (!entry->iPath.Value()) continue;
            item->iPath = entry->iPath;
        } else {
            item->iPath = RealFileName(row->RelativePath());
        }
        // The relative path serves as the key by which ChangeSizeItem finds the row again later.
        // No row pointer is kept, since the rows may be replaced during a long count.
        item->iDisplayedName = row->RelativePath();
        ChangeSizeItem(item->iDisplayedName, indicator);
        AddCounterListItem(std::move(item));
    }
    if (iCounterList.empty()) return;
    if (iType == 2) {
        if (!iLocalCounter) iLocalCounter = CThread::Create<CLocalCounter>();
        const XString& path = iCounterList.front()->iPath;
        // StartForPath can refuse. The flag then leaves the first folder at the front, and
        // CounterTick tries it again.
        iCounterStarting =
            !iLocalCounter->StartForPath(QByteArray(path.View().data(), qsizetype(path.Length())), 0);
        iCounterTimer = new QTimer(this);
        connect(iCounterTimer, &QTimer::timeout, this, &NFileBrowser::CounterTick);
        // The counter runs on its own thread and is polled five times a second, so the rows are
        // changed on the pane's thread.
        iCounterTimer->start(200);
    } else if (iDelegate) {
        // Sends the first folder alone; the others stay in iCounterList.
        iDelegate->BeginAsyncCommand(YNMR_CMD_FOLDERSIZE, CommandParameter::Path(iCounterList.front()->iPath),
                                     this);
    }
}

// Takes one step per tick. With folders A, B and C listed, the tick that finds A done writes its
// size and starts B. The tick that finds C done empties the list, sorts and stops the timer.
void NFileBrowser::CounterTick() {
    if (!iLocalCounter || !iLocalCounter->Done() || iCounterList.empty()) return;
    const bool stopped = iLocalCounter->StopRequested();
    // The front folder has not been started yet, so this branch returns before the counter's bytes
    // could be written to it.
    if (iCounterStarting) {
        // The next folder waits until the counter's thread has left.
        if (iLocalCounter->IsRunning()) return;
        const XString& path = iCounterList.front()->iPath;
        if (iLocalCounter->StartForPath(QByteArray(path.View().data(), qsizetype(path.Length())), 0))
            iCounterStarting = false;
        return;
    }
    // Copied first, because removing the front item destroys the string it came from.
    const QString name = iCounterList.front()->iDisplayedName;
    RemoveCounterListItem();
    if (stopped)
        ChangeSizeItem(name, QStringLiteral("-"));
    else
        ChangeSizeItem(name, uint64_t(iLocalCounter->Bytes()));
    // A stop ends the whole list: the remaining folders are not started and get their "-" below.
    if (!iCounterList.empty() && !stopped) {
        const XString& path = iCounterList.front()->iPath;
        if (!iLocalCounter->StartForPath(QByteArray(path.View().data(), qsizetype(path.Length())), 0))
            iCounterStarting = true;
        return;
    }
    // After a normal end the list is empty and this loop does nothing. After a stop it replaces
    // the indicator on each folder that was still waiting.
    for (const auto& item : iCounterList)
        ChangeSizeItem(item->iDisplayedName, QStringLiteral("-"));
    ReSortIfSortedBy(2);
    // Comes last because it clears iCounterList, which the loop above still reads and which
    // CalcDirSize needs empty before it can start again.
    StopCounterTimer();
}
