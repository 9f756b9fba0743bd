/*
 * Builds a pane's tree from rows linked upward by raw parent pointers and downward by shared ones,
 * and derives paths by walking up to the top row. Children() drives loading: a pane of type 2
 * reads the folder on the spot, while another type sends a request and UpdateChildren later hands
 * the listing to the pane for merging. Child rows point into their parent's listing, so array and
 * listing are created and dropped together. A filter builds a second array over the same row
 * objects and leaves the loaded one whole.
 */
#include "panes/NFileBrowserRow.h"

#include "panes/NFileBrowser.h"

#include <QFile>
#include <QStorageInfo>
#include <cstring>

namespace {

// The used fraction of the volume that holds the path, as text; "0" when unknown.
QString UsedFraction(const FileInfoClass* entry) {
    const char* path = entry ? entry->iPath.Value() : nullptr;
    if (!path) return QStringLiteral("0");
    const QStorageInfo volume(QFile::decodeName(path));
    const double total = double(volume.bytesTotal());
    // QStorageInfo reports -1 for an invalid volume, so this test covers that as well as the
    // division by zero.
    if (total <= 0) return QStringLiteral("0");
    // With 1000 bytes in total and 250 available the text is "0.750000".
    return QString::asprintf("%f", (total - double(volume.bytesAvailable())) / total);
}

} // namespace

NFileBrowserRow::NFileBrowserRow(NFileBrowser* pane) : iFBrowser(pane) {}

NFileBrowserRow::~NFileBrowserRow() {
    // Children may outlive this row in a selection list, so their parent pointers must be cleared
    // before it goes.
    if (!iRoot) RemoveChildren();
}

NFileBrowserRow::Ptr NFileBrowserRow::InitAsTopParent(NFileBrowser* pane) {
    auto row = std::make_shared<NFileBrowserRow>(pane);
    // Both pointers are borrowed from the pane, so iOwnChildren and iOwnListing stay empty and the
    // pane must outlive the use of this row.
    row->iChildren = &pane->Nodes();
    row->iListing = &pane->Listing();
    row->iRoot = true;
    row->iExpandable = true;
    row->iOwnRecord = std::make_unique<FileInfoClass>();
    row->iOwnRecord->iAttributes = kFileFolder;
    row->iItemID_ = row->iOwnRecord.get();
    return row;
}

NFileBrowserRow::Ptr NFileBrowserRow::InitWithFileBrowserRow(const NFileBrowserRow& other) {
    auto row = std::make_shared<NFileBrowserRow>(other.iFBrowser);
    // The copy has no parent, so RelativePath() returns its name as it stands: row "b" under "a"
    // gives a copy named "a/b" that still reports "a/b".
    row->iName = other.RelativePath();
    row->iSize = other.iSize;
    row->iDate = other.iDate;
    row->iAttr = other.iAttr;
    row->iKind = other.iKind;
    row->iItemID_ = other.iItemID_;
    return row;
}

void NFileBrowserRow::setIItemID(FileInfoClass* entry) {
    iItemID_ = entry;
    // The flag is only raised here; a plain file or a null entry leaves it as it was.
    if (entry && (entry->iAttributes & (kFileFolder | kFileVolumeOrTop))) iExpandable = true;
}

bool NFileBrowserRow::IsFolderLike() const {
    return iItemID_ && (iItemID_->iAttributes & (kFileFolder | kFileBucket));
}

void NFileBrowserRow::SetSizeDatePermFromFileInfo(const FileInfoClass* entry, bool updateChildren) {
    if (!entry) return;
    if (!entry->iPermissions.IsEmpty()) {
        // Most items of a folder share their permissions: rows share the text.
        static QByteArray lastBytes;
        static QString lastText;
        const std::string_view view = entry->iPermissions.View();
        // Sizes are compared first so that memcmp stays within both buffers.
        if (lastBytes.size() != qsizetype(view.size()) ||
            std::memcmp(lastBytes.constData(), view.data(), view.size()) != 0) {
            lastBytes = QByteArray(view.data(), qsizetype(view.size()));
            lastText = QString::fromLatin1(lastBytes);
        }
        iAttr = lastText;
    }
    if (entry->iAttributes & kFileVolumeOrTop) {
        iDate = UsedFraction(entry);
    } else {
        // A null text marks the date as not prepared yet and drops the one of an earlier entry.
        iDate = QString();
    }
    const uint32_t bits = entry->iAttributes;
    // A folder with a size above zero shows it, but a folder that is also a link gets the dash
    // whatever its size.
    if (((bits & (kFileFolder | kFileBucket)) && entry->iSize == 0) ||
        ((bits & kFileFolder) && (bits & kFileLink))) {
        iSize = QStringLiteral("-");
    } else if (iFBrowser && iFBrowser->Type() == 1 && iFBrowser->ConnectInfo() &&
               iFBrowser->ConnectInfo()->iProtocol == 12) {
        iSize = NBrowser::ConvertSizeToTime(entry->iSize);
    } else {
        iSize = NBrowser::ConvertSize(entry->iSize);
    }
    if (updateChildren) UpdateChildrenPaths();
}

void NFileBrowserRow::EnsureChildren() {
    if (iRoot) return;
    if (!iChildren) {
        iOwnChildren = std::make_unique<Array>();
        iChildren = iOwnChildren.get();
    }
    if (!iListing) {
        iOwnListing = std::make_unique<CFileInfoList>();
        iListing = iOwnListing.get();
    }
}

const NFileBrowserRow::Array* NFileBrowserRow::Children() {
    NFileBrowser* pane = iFBrowser;
    if (!iChildren && pane) {
        if (pane->Type() == 2) {
            // The array is set before the path is checked, so a folder without a path or content
            // counts as loaded and is not read again on the next call.
            iOwnChildren = std::make_unique<Array>();
            iChildren = iOwnChildren.get();
            if (!iListing) {
                iOwnListing = std::make_unique<CFileInfoList>();
                iListing = iOwnListing.get();
            }
            const char* path = iItemID_ ? iItemID_->iPath.Value() : nullptr;
            if (!path) return nullptr;
            iListing->RemoveAll();
            pane->ReadLocalFolderInto(*iListing, QFile::decodeName(path));
            FileInfoClass* entry = nullptr;
            for (int i = 0; iListing->GetNext(entry, i);)
                pane->AddRow(entry, *iChildren, this);
            pane->UpdateFolderSize(this);
            pane->UpdateParentFoldersSize(this);
            pane->SortArray(*iChildren);
        } else {
            // iChildren stays null here, so further calls ask again until UpdateChildren has
            // created the array.
            pane->ListingRequest(RelativePath());
        }
    }
    // The filtered array is rebuilt on each call, which ends the life of the one returned before.
    // A folder whose name does not match stays while it is expanded and has a match below: with
    // the filter "log", an open "var" holding "syslog" is kept, a closed one is not.
    if (pane && !pane->iFilterString().isEmpty() && iChildren) {
        const QString filter = pane->iFilterString();
        auto filtered = std::make_unique<Array>();
        for (const Ptr& child : *iChildren) {
            if (child->iName.contains(filter, Qt::CaseInsensitive) || child->NumberOfFilteredChildren() > 0)
                filtered->push_back(child);
        }
        iFilteredChildren = std::move(filtered);
    } else {
        iFilteredChildren.reset();
    }
    return iFilteredChildren ? iFilteredChildren.get() : iChildren;
}

int NFileBrowserRow::NumberOfFilteredChildren() {
    // Stopping at closed rows also keeps the recursion through Children() from loading folders
    // nobody has opened.
    if (!iExpanded) return 0;
    const Array* children = Children();
    return children ? int(children->size()) : 0;
}

NFileBrowserRow* NFileBrowserRow::ChildAtIndex(size_t index) const {
    const Array* shown = ShownChildren();
    if (!shown || index >= shown->size()) return nullptr;
    return (*shown)[index].get();
}

void NFileBrowserRow::UpdateChildren(CFileInfoList* listing) {
    EnsureChildren();
    if (iFBrowser) iFBrowser->MergeRow(this, listing);
}

void NFileBrowserRow::RemoveChildren() {
    if (iChildren && !iRoot) {
        // Detach the children first, since other holders may keep them alive after the array is
        // gone. Their entries go with the listing below, so such a holder must not read them
        // afterwards.
        for (const Ptr& child : *iChildren)
            child->pParent = nullptr;
    }
    iFilteredChildren.reset();
    if (!iRoot) {
        iOwnChildren.reset();
        iChildren = nullptr;
        iOwnListing.reset();
        iListing = nullptr;
    }
}

QString NFileBrowserRow::RelativePath() const {
    if (iRoot) return QString(QLatin1String(""));
    if (!pParent) return iName.isNull() ? QString(QLatin1String("")) : iName;
    const QString base = pParent->RelativePath();
    // The top row yields an empty text, so its children get no leading slash: "a", then "a/b".
    if (base.isEmpty()) return iName;
    return base + QLatin1Char('/') + iName;
}

QString NFileBrowserRow::RelativeNamePath() const {
    if (iRoot) return iName;
    if (!pParent) return iName.isNull() ? QString(QLatin1String("")) : iName;
    // The top row's own name must stay out of the path, and unlike in RelativePath() it would not
    // come back empty.
    if (pParent->iRoot) return iName;
    return pParent->RelativeNamePath() + QLatin1Char('/') + iName;
}

QByteArray NFileBrowserRow::RelativeRealPath() const {
    if (iRoot || !iItemID_) return {};
    const QByteArray own(iItemID_->iName.View().data(), qsizetype(iItemID_->iName.Length()));
    if (!pParent || pParent->iRoot) return own;
    return pParent->RelativeRealPath() + '/' + own;
}

void NFileBrowserRow::UpdateChildrenPaths() {
    NFileBrowser* pane = iFBrowser;
    if (!pane || pane->Type() != 2 || !iItemID_ || !iChildren) return;
    // The pane's folder is only the fallback. An entry path "/x/a/b" with the relative path "a/b"
    // gives "/x/", trimmed below to "/x"; a lone "/" is kept by the size test.
    QByteArray base = QFile::encodeName(pane->iCurrentPathString());
    // The row's entry path, less the row's own relative path, is where its tree starts.
    if (const char* path = iItemID_->iPath.Value()) {
        const QByteArray own(path);
        const QByteArray relative = RelativeRealPath();
        if (!relative.isEmpty() && own.endsWith(relative)) base = own.left(own.size() - relative.size());
    }
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    UpdatePathsForChildren(*iChildren, base);
}

void NFileBrowserRow::UpdatePathsForChildren(const Array& rows, const QByteArray& base) {
    for (const Ptr& row : rows) {
        if (!row->iItemID_) continue;
        const QByteArray relative = row->RelativeRealPath();
        if (relative.isEmpty()) continue;
        // The base is the same at every depth because the relative path already holds the whole
        // chain from the top. The root case avoids "//etc".
        const QByteArray path = base == "/" ? base + relative : base + '/' + relative;
        row->iItemID_->SetPath(path.constData());
        if (row->iChildren) UpdatePathsForChildren(*row->iChildren, base);
    }
}
