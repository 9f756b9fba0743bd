// One row of a pane's tree: a file, folder, link, volume or inner folder of an archive. A row
// points to its entry in the listing of its parent (the pane's listing for top-level rows) and
// never owns it; the pane's top row alone owns its entry. Folder rows load their children the
// first time the outline asks: a local folder is read at once, a remote one is asked of the
// server and merged in when its listing arrives.
//
// Rows are shared objects: the tree holds them, and so may a selection list for a while.
// Everything here runs on the main thread.
#pragma once

#include "engine/records/CFileInfoList.h"

#include <QColor>
#include <QIcon>
#include <QString>
#include <memory>
#include <vector>

class NFileBrowser;

class NFileBrowserRow : public std::enable_shared_from_this<NFileBrowserRow> {
public:
    using Ptr = std::shared_ptr<NFileBrowserRow>;
    using Array = std::vector<Ptr>;

    // InitWithBrowser: a plain row of the pane.
    explicit NFileBrowserRow(NFileBrowser* pane);
    ~NFileBrowserRow();
    NFileBrowserRow(const NFileBrowserRow&) = delete;
    NFileBrowserRow& operator=(const NFileBrowserRow&) = delete;

    // The pane's top row: its children are the pane's top-level rows, its listing the pane's.
    static Ptr InitAsTopParent(NFileBrowser* pane);
    // A detached copy: the other's relative path as name, its texts and the same entry pointer.
    static Ptr InitWithFileBrowserRow(const NFileBrowserRow& other);

    // --- Entry data ---------------------------------------------------------------------------
    FileInfoClass* iItemID() const { return iItemID_; }
    // Stores the pointer; folders and volumes become expandable.
    void setIItemID(FileInfoClass* entry);
    // Forgets the entry (it was deleted with its listing) without touching the flags.
    void setIItemIDQuietly(FileInfoClass* entry) { iItemID_ = entry; }
    void SetSizeDatePermFromFileInfo(const FileInfoClass* entry, bool updateChildren);
    void SetIcon(const QIcon& icon) { iIcon = icon; }
    NFileBrowser* FBrowser() const { return iFBrowser; }

    // --- Children -----------------------------------------------------------------------------
    // The children as the outline sees them, loading them on first use and filtered while the
    // pane has a filter; null while a remote listing is on its way.
    const Array* Children();
    // The children as last loaded, filtered or not, without loading anything.
    const Array* ShownChildren() const { return iFilteredChildren ? iFilteredChildren.get() : iChildren; }
    int NumberOfFilteredChildren();
    NFileBrowserRow* ChildAtIndex(size_t index) const;
    void UpdateChildren(CFileInfoList* listing);
    void RemoveChildren();
    void UpdateChildrenPaths();
    void UpdatePathsForChildren(const Array& rows, const QByteArray& base);
    // Creates the child array and listing of a non-top row when missing.
    void EnsureChildren();

    // --- Paths and names ------------------------------------------------------------------------
    QString RelativePath() const;
    QString RelativeNamePath() const;
    // The path of the row's entry relative to the pane's folder, built from the entries' own
    // names (the bytes on disk or on the server), not from the shown names.
    QByteArray RelativeRealPath() const;
    // Equality with a text: the row's name.
    bool IsEqualToName(const QString& name) const { return iName == name; }
    QString description() const { return QStringLiteral("NFileBrowserRow: %1").arg(iName); }
    bool IsFolderLike() const;

    // --- Members ----------------------------------------------------------------------------------
    NFileBrowserRow* pParent = nullptr;
    Array* iChildren = nullptr; // owned through iOwnChildren, or the pane's top-level array
    bool iExpandable = false;
    NFileBrowser* iFBrowser = nullptr;
    std::unique_ptr<Array> iFilteredChildren;
    bool iExpanded = false;
    CFileInfoList* iListing = nullptr; // owned through iOwnListing, or the pane's listing
    QString iKind;                     // null until prepared
    QIcon iIcon;
    QString iSize;
    QString iDate; // null until first shown; a volume's used fraction as text
    QString iAttr;
    bool iRoot = false;
    QColor iColor;
    QString iName;

    // For the outline's model: the row's position among its parent's shown children and the
    // model's layout generation when that was set (a row not reached in the latest layout has
    // left the tree), and its position among the shown rows.
    int iIndexInParent = 0;
    unsigned iLayoutStamp = 0;
    int iVisibleIndex = -1;
    unsigned iVisibleStamp = 0;

private:
    FileInfoClass* iItemID_ = nullptr;
    std::unique_ptr<FileInfoClass> iOwnRecord;
    std::unique_ptr<Array> iOwnChildren;
    std::unique_ptr<CFileInfoList> iOwnListing;
};
