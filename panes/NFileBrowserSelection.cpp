// Selection commands: selecting by a wildcard pattern, walking selection lists, the row to
// select after a removal.
#include "panes/CBrowserFinder.h"
#include "panes/NFileBrowser.h"
#include "panes/NTypeHeadOutline.h"

// Tests just the rows the outline lists now, so children of closed folders keep their state. Rows
// that do not match are left alone, which lets several patterns add up where multiple selection is
// allowed.
void NFileBrowser::SelectGroup(const QString& pattern, bool select) {
    iBrwsFinder = std::make_unique<CBrowserFinder>(pattern);
    if (iBrowser2) {
        const bool multiple = iBrowser2->AllowsMultipleSelection();
        for (int i = 0; i < iBrowser2->NumberOfRows(); ++i) {
            Row* row = iBrowser2->ItemAtRow(i);
            if (!row || !iBrwsFinder->Matches(row->iName)) continue;
            if (select)
                iBrowser2->SelectRow(i, multiple);
            else
                iBrowser2->DeselectRow(i);
        }
    }
    iBrwsFinder.reset();
}

bool NFileBrowser::GetNextFileRowSel(Row** row, SelList& list) {
    if (!row) return false;
    *row = nullptr;
    if (list.empty()) return false;
    // This pointer keeps the row alive during the tree check; after the return the caller relies
    // on the tree to hold it. False can mean an empty list or a row that has left the tree, and in
    // the second case the list may still have more.
    RowPtr first = list.front();
    list.pop_front();
    if (!RowIsInTree(first.get())) return false;
    *row = first.get();
    return true;
}

bool NFileBrowser::GetNextFileSel(FileInfoClass** entry, SelList& list) {
    if (!entry) return false;
    *entry = nullptr;
    Row* row = nullptr;
    if (!GetNextFileRowSel(&row, list) || !row->iItemID()) return false;
    *entry = row->iItemID();
    return true;
}

NFileBrowser::Row* NFileBrowser::GetItemSelAfterRemoving() {
    if (!iBrowser2) return nullptr;
    const std::vector<int> selected = iBrowser2->SelectedRowIndexes();
    if (selected.empty()) return nullptr;
    // Call this before the rows are removed. Of 10 rows with 3 and 4 selected it picks 5; with 8
    // and 9 selected, 10 is past the end and it picks 7.
    int candidate = selected.back() + 1;
    if (candidate >= iBrowser2->NumberOfRows()) candidate = selected.front() - 1;
    return iBrowser2->ItemAtRow(candidate);
}

FileInfoClass* NFileBrowser::GetFileSelAfterRemoving() {
    Row* row = GetItemSelAfterRemoving();
    return row ? row->iItemID() : nullptr;
}

NFileBrowser::Row* NFileBrowser::FileRowAtIndex(int index) {
    if (!iBrowser2 || index < 0) return nullptr;
    return iBrowser2->ItemAtRow(index);
}
