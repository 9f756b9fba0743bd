// The base of every file list pane: the tie to one outline view, the top-level rows, the pane
// type, the lock and editing switches, and everything that works on rows without knowing where
// they come from: finding rows by name or path, keeping the selection and scroll position
// around a refresh, selection lists for commands, the stored column layout, the sort state,
// typed-prefix selection, row height by font size, and the texts of sizes and durations.
//
// Everything here runs on the main thread.
#pragma once

#include "panes/NFileBrowserRow.h"

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class NPaneDelegate;
class NTypeHeadOutline;
class NFileBrowserModel;
class QTimer;

class NBrowser : public QObject {
    Q_OBJECT
public:
    using Row = NFileBrowserRow;
    using RowPtr = NFileBrowserRow::Ptr;
    // A selection list: rows taken from the front.
    using SelList = std::deque<RowPtr>;

    // Column identifiers: "1" name, "2" size, "3" date, "4" kind, "5" permissions, "6" extension.
    static constexpr int kColumnCount = 6;
    // The icon size of list rows in points, set from the list font size.
    static double BrowserIconSize;

    NBrowser();
    ~NBrowser() override;

    // --- Set-up and accessors -----------------------------------------------------------------
    virtual void SetupBrowser(NTypeHeadOutline* outline, NPaneDelegate* delegate, bool editable);
    void SetDelegate(NPaneDelegate* delegate) { iDelegate = delegate; }
    NPaneDelegate* Document() const { return iDelegate; }
    NPaneDelegate* Delegate() const { return iDelegate; }
    NTypeHeadOutline* Browser() const { return iBrowser2; }
    NFileBrowserModel* Model() const { return iModel; }
    int Type() const { return iType; }
    virtual void SetType(int type);
    int64_t SortingColumn() const { return iSortingColumnId; }
    bool SortDescending() const { return iSortDescending; }
    bool Editable() const { return iIsEditable; }
    void SetEditable(bool editable) { iIsEditable = editable; }
    bool Locked() const { return iLocked; }
    virtual void Lock() { iLocked = true; }
    virtual void Unlock() { iLocked = false; }
    bool EditInProgress() const;
    const Row::Array& Nodes() const { return iNodes; }
    Row::Array& Nodes() { return iNodes; }

    static QString ConvertSize(uint64_t bytes);
    static QString ConvertSizeToTime(uint64_t seconds);

    // --- Rows --------------------------------------------------------------------------------------
    qsizetype GetRowNamedIndex2(const QString& name) const;
    int GetMainRowIndexNamed(const QString& name);
    Row* GetRowNamed(const QString& path, const Row::Array& rows) const;
    Row* GetRowNamed(const QString& path) const { return GetRowNamed(path, iNodes); }
    // The row index of each path, in the set's order (-1 where none).
    std::vector<int> RowIndexesNamed(const QSet<QString>& paths);
    // The rows shown at the paths, in the list's order, leaving out paths not shown.
    QList<Row*> RowsNamed(const QStringList& paths) const;
    int GetRowIndexNamed(const QString& path);
    bool FileNameExists(const QString& name);
    Row* SelectedRow();
    void RefreshRow(int index);
    void RefreshRowForObject(Row* row);
    void RemoveRowAtIndex(int index);
    virtual void RemoveAllRows();
    // Whether the row is still in the pane's tree.
    static bool RowIsInTree(const Row* row);

    // --- Selection ---------------------------------------------------------------------------------
    QSet<QString> SaveSelection(QPointF* point);
    void RestoreSelection(const QSet<QString>& selection, QPointF point);
    void SaveSelectionInternally();
    void RestoreSelectionInternally();
    bool IsStoredSelectionInternally() const { return !iStoredSelection.isEmpty(); }
    void SelectItem(Row* row);
    int SelectName(const QString& name);
    virtual void SelectAll();
    void UnselectAll();
    virtual void InvertSelection();
    virtual bool AreAllSelected();
    // Rows at the given outline indexes (the selection without), in index order; null when none.
    std::shared_ptr<SelList> StartSelEnumeratorForItems(const std::vector<int>* indexes);
    std::shared_ptr<SelList> StartSelEnumerator() { return StartSelEnumeratorForItems(nullptr); }
    bool GetNextSel(QString* name, SelList& list);

    // --- Refresh ----------------------------------------------------------------------------------
    // `inOrder`: the rows are known to be in the pane's order already and are not sorted again.
    virtual void RefreshRestoreSelection(bool keep, bool inOrder = false);
    void RefreshAndSelect(const QString& name, bool inOrder = false);
    void RefreshAndSelectFirstElement();
    void RefreshAndEditNewItem(const QString& name);
    int RefreshMergeFiles(bool keep);
    QPointF ScrollPosition() const;
    void SetScrollPosition(QPointF point);

    // --- Keys ----------------------------------------------------------------------------------------
    void QuickPreview();
    void TypeAheadString(const QString& text);
    int GetRowIndexWithPrefix(const QString& text);

    // --- Columns and sorting -------------------------------------------------------------------------
    bool RestoreLayoutWithPrefix(const QString& prefix, int index);
    QVariantMap GetLayoutWithPrefix(const QString& prefix) const;
    static int GetUnusedColId(const QStringList& identifiers, int maximum);
    void SortByColumnId(int64_t identifier, bool descending);
    void SortByColumnId(int64_t identifier, bool descending, bool manual);
    virtual void ReSort();
    bool ReSortIfSortedBy(int64_t identifier);
    virtual void SortArray(Row::Array& rows);
    virtual void ReSortWithoutStoringSel();
    void UpdateFontSize(int size);

    // --- Delayed calls (cancelled together when the type changes or the pane goes) -----------------
    void PerformAfter(const QString& key, int milliseconds, std::function<void()> call);
    void CancelPerform(const QString& key);
    void CancelAllPerforms();

    // Reloads the outline from the rows (reloadData).
    void ReloadOutline();

protected:
    // Every row below the rows by its path, the first one where two share a path.
    void AddRowsByPath(const Row::Array& rows, QHash<QString, Row*>& paths) const;

    NTypeHeadOutline* iBrowser2 = nullptr;
    NFileBrowserModel* iModel = nullptr;
    NPaneDelegate* iDelegate = nullptr;
    int iType = 0;
    bool iSortDescending = false;
    int64_t iSortingColumnId = 0;
    int64_t iLastSelected = -1;
    bool iLocked = false;
    bool iIsEditable = false;
    QSet<QString> iStoredSelection;
    QPointF iScrollPoint;
    bool iCanCrash = false;
    Row::Array iNodes;
    QHash<QString, QTimer*> iPerforms;
};
