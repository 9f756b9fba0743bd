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

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace {

struct SortContext {
    bool descending = false;
    bool foldersFirst = true;
    bool caseSensitive = false;
    int64_t column = 1;
    int type = 2;
};

bool IsPlainFolder(const FileInfoClass* entry) {
    return entry && (entry->iAttributes & (kFileFolder | kFilePackage)) == kFileFolder;
}

// Names as a file manager orders them: case ignored, runs of digits by their value. ASCII takes
// a short road; other characters are folded by Unicode's rules.
inline bool IsAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

inline char16_t Fold(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    return QChar(c).toCaseFolded().unicode();
}

inline bool IsDigit(char16_t c) {
    return c < 0x80 ? IsAsciiDigit(c) : QChar(c).isDigit();
}

int NaturalCompare(const QString& left, const QString& right) {
    const char16_t* a = reinterpret_cast<const char16_t*>(left.constData());
    const char16_t* b = reinterpret_cast<const char16_t*>(right.constData());
    const qsizetype na = left.size(), nb = right.size();
    qsizetype i = 0, j = 0;
    while (i < na && j < nb) {
        const char16_t ca = a[i], cb = b[j];
        if (IsDigit(ca) && IsDigit(cb)) {
            qsizetype si = i, sj = j;
            while (si < na && a[si] == u'0')
                ++si;
            while (sj < nb && b[sj] == u'0')
                ++sj;
            qsizetype ei = si, ej = sj;
            while (ei < na && IsDigit(a[ei]))
                ++ei;
            while (ej < nb && IsDigit(b[ej]))
                ++ej;
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            for (qsizetype k = 0; k < ei - si; ++k)
                if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (ca != cb) {
            const char16_t fa = Fold(ca), fb = Fold(cb);
            if (fa != fb) return fa < fb ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < na) return 1;
    if (j < nb) return -1;
    return 0;
}

QString Extension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// The order of two entries by their shown names and their records (every column but kind and
// permissions, which only rows have).
int CompareEntries(const QString& nameA, const FileInfoClass* ea, const QString& nameB,
                   const FileInfoClass* eb, const SortContext& context) {
    if (context.foldersFirst && ea && eb) {
        const bool fa = IsPlainFolder(ea), fb = IsPlainFolder(eb);
        if (fa != fb) return fa ? -1 : 1;
    }
    const bool swap = context.descending;
    const QString& nx = swap ? nameB : nameA;
    const QString& ny = swap ? nameA : nameB;
    const FileInfoClass* ex = swap ? eb : ea;
    const FileInfoClass* ey = swap ? ea : eb;
    switch (context.column) {
    case 2:
        if (ex && ey && ex->iSize != ey->iSize) return ex->iSize < ey->iSize ? -1 : 1;
        break;
    case 3:
        if (ex && ey) {
            // Entries without a date are equal to every other; no name decides a tie.
            if (ex->iTime.Seconds() == 0 && ex->iTime.fraction == 0) return 0;
            if (ey->iTime.Seconds() == 0 && ey->iTime.fraction == 0) return 0;
            const int64_t sx = ex->iTime.Seconds(), sy = ey->iTime.Seconds();
            if (sx != sy) return sx < sy ? -1 : 1;
            if (ex->iTime.fraction != ey->iTime.fraction)
                return ex->iTime.fraction < ey->iTime.fraction ? -1 : 1;
            return 0;
        }
        break;
    case 6:
        return Extension(nx).compare(Extension(ny), Qt::CaseInsensitive);
    default:
        break;
    }
    if (ny.isNull()) return -1;
    if (context.caseSensitive) return nx.compare(ny, Qt::CaseSensitive);
    return NaturalCompare(nx, ny);
}

int Compare(const NFileBrowserRow* a, const NFileBrowserRow* b, const SortContext& context) {
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    if (context.column != 4 && context.column != 5)
        return CompareEntries(a->iName, a->iItemID(), b->iName, b->iItemID(), context);
    const FileInfoClass* ea = a->iItemID();
    const FileInfoClass* eb = b->iItemID();
    if (context.foldersFirst && ea && eb) {
        const bool fa = IsPlainFolder(ea), fb = IsPlainFolder(eb);
        if (fa != fb) return fa ? -1 : 1;
    }
    const NFileBrowserRow* x = context.descending ? b : a;
    const NFileBrowserRow* y = context.descending ? a : b;
    if (context.column == 5) return x->iAttr.compare(y->iAttr, Qt::CaseInsensitive);
    NFileBrowser::PrepareItemKind(const_cast<NFileBrowserRow*>(x), context.type);
    if (!x->iKind.isNull()) {
        NFileBrowser::PrepareItemKind(const_cast<NFileBrowserRow*>(y), context.type);
        if (!y->iKind.isNull()) {
            const int byKind = x->iKind.compare(y->iKind, Qt::CaseInsensitive);
            if (byKind != 0) return byKind;
        }
    }
    if (y->iName.isNull()) return -1;
    if (context.caseSensitive) return x->iName.compare(y->iName, Qt::CaseSensitive);
    return NaturalCompare(x->iName, y->iName);
}

} // namespace

int NFileBrowser::CompareRows(const Row* a, const Row* b) const {
    SortContext context;
    context.descending = iSortDescending;
    context.column = iSortingColumnId;
    context.type = iType;
    if (NPrefs* prefs = NPrefs::Shared()) {
        context.foldersFirst = prefs->FolderFirst();
        context.caseSensitive = prefs->CaseComp();
    }
    return Compare(a, b, context);
}

void NFileBrowser::SortArray(Row::Array& rows) {
    SortContext context;
    context.descending = iSortDescending;
    context.column = iSortingColumnId;
    context.type = iType;
    if (NPrefs* prefs = NPrefs::Shared()) {
        context.foldersFirst = prefs->FolderFirst();
        context.caseSensitive = prefs->CaseComp();
    }
    const auto before = [&context](const RowPtr& a, const RowPtr& b) {
        return Compare(a.get(), b.get(), context) < 0;
    };
    // A listing that came in order (the reader sorts it) is not sorted again.
    if (std::is_sorted(rows.begin(), rows.end(), before)) return;
    std::stable_sort(rows.begin(), rows.end(), before);
}

std::function<std::shared_ptr<CFileInfoList>(std::shared_ptr<CFileInfoList>)>
NFileBrowser::ListingOrder() const {
    SortContext context;
    context.descending = iSortDescending;
    context.column = iSortingColumnId;
    context.type = iType;
    if (NPrefs* prefs = NPrefs::Shared()) {
        context.foldersFirst = prefs->FolderFirst();
        context.caseSensitive = prefs->CaseComp();
    }
    // Kinds and permissions are made for rows only: those orders are left to the pane.
    if (context.column == 4 || context.column == 5) return {};
    // Runs on the reader's thread with its own copy of the order; it touches no row.
    return [context](std::shared_ptr<CFileInfoList> list) -> std::shared_ptr<CFileInfoList> {
        if (!list) return list;
        struct Item {
            QString name;
            FileInfoClass* entry;
        };
        std::vector<Item> items;
        items.reserve(size_t(list->GetCount()));
        FileInfoClass* entry = nullptr;
        for (int i = 0; list->GetNext(entry, i);)
            items.push_back({entry->iDisplayName.Value(), entry});
        std::stable_sort(items.begin(), items.end(), [&context](const Item& a, const Item& b) {
            return CompareEntries(a.name, a.entry, b.name, b.entry, context) < 0;
        });
        auto sorted = std::make_shared<CFileInfoList>();
        for (const Item& item : items)
            sorted->AddCopy(*item.entry);
        return sorted;
    };
}

void NFileBrowser::ReSortWithoutStoringSel() {
    SortArray(iNodes);
    ReloadOutline();
}

// --- Folder sizes ------------------------------------------------------------------------------------------

void NFileBrowser::ChangeSizeOfItem(Row* row, uint64_t size, int index) {
    if (!row) return;
    row->iSize = ConvertSize(size);
    if (FileInfoClass* entry = row->iItemID()) entry->iSize = size;
    if (index == -1 && iBrowser2) index = iBrowser2->RowForItem(row);
    if (index < 0) return;
    RefreshRowForObject(row);
}

void NFileBrowser::ChangeSizeItem(const QString& name, uint64_t size) {
    if (Row* row = GetRowNamed(name)) ChangeSizeOfItem(row, size, -1);
}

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
    if (index < 0 || size_t(index) >= iCounterList.size()) return nullptr;
    return iCounterList[size_t(index)].get();
}

void NFileBrowser::RemoveCounterListItem() {
    if (!iCounterList.empty()) iCounterList.erase(iCounterList.begin());
}

void NFileBrowser::DisposeCounterList() {
    iCounterList.clear();
}

void NFileBrowser::StopCounterTimer() {
    if (iCounterTimer) {
        iCounterTimer->stop();
        iCounterTimer->deleteLater();
        iCounterTimer = nullptr;
    }
    DisposeCounterList();
}

void NFileBrowser::CalcDirSize() {
    if (!iCounterList.empty() || !iBrowser2) return;
    const QString indicator = Localization::Text(QStringLiteral(MLOC("CalcIndicator")));
    std::vector<int> rows = iBrowser2->IndexesToProcessForContextMenu();
    for (int index : rows) {
        Row* row = iBrowser2->ItemAtRow(index);
        FileInfoClass* entry = row ? row->iItemID() : nullptr;
        if (!entry || !(entry->iAttributes & (kFileFolder | kFileLink | kFileBucket))) continue;
        auto item = std::make_unique<NCounterItem>();
        if (iType == 2) {
            if (!entry->iPath.Value()) continue;
            item->iPath = entry->iPath;
        } else {
            item->iPath = RealFileName(row->RelativePath());
        }
        item->iDisplayedName = row->RelativePath();
        ChangeSizeItem(item->iDisplayedName, indicator);
        AddCounterListItem(std::move(item));
    }
    if (iCounterList.empty()) return;
    if (iType == 2) {
        if (!iLocalCounter) iLocalCounter = CThread::Create<CLocalCounter>();
        const XString& path = iCounterList.front()->iPath;
        iCounterStarting =
            !iLocalCounter->StartForPath(QByteArray(path.View().data(), qsizetype(path.Length())), 0);
        iCounterTimer = new QTimer(this);
        connect(iCounterTimer, &QTimer::timeout, this, &NFileBrowser::CounterTick);
        iCounterTimer->start(200);
    } else if (iDelegate) {
        iDelegate->BeginAsyncCommand(YNMR_CMD_FOLDERSIZE, CommandParameter::Path(iCounterList.front()->iPath),
                                     this);
    }
}

void NFileBrowser::CounterTick() {
    if (!iLocalCounter || !iLocalCounter->Done() || iCounterList.empty()) return;
    const bool stopped = iLocalCounter->StopRequested();
    if (iCounterStarting) {
        // The next folder waits until the counter's thread has left.
        if (iLocalCounter->IsRunning()) return;
        const XString& path = iCounterList.front()->iPath;
        if (iLocalCounter->StartForPath(QByteArray(path.View().data(), qsizetype(path.Length())), 0))
            iCounterStarting = false;
        return;
    }
    const QString name = iCounterList.front()->iDisplayedName;
    RemoveCounterListItem();
    if (stopped)
        ChangeSizeItem(name, QStringLiteral("-"));
    else
        ChangeSizeItem(name, uint64_t(iLocalCounter->Bytes()));
    if (!iCounterList.empty() && !stopped) {
        const XString& path = iCounterList.front()->iPath;
        if (!iLocalCounter->StartForPath(QByteArray(path.View().data(), qsizetype(path.Length())), 0))
            iCounterStarting = true;
        return;
    }
    for (const auto& item : iCounterList)
        ChangeSizeItem(item->iDisplayedName, QStringLiteral("-"));
    ReSortIfSortedBy(2);
    StopCounterTimer();
}
