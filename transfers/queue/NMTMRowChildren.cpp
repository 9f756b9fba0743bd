// A queue row's children: the display rows of a group, the tasks of a parent, the rows of a
// folder task, and the lookups and bulk state changes over them.
#include "common/util/NAppHelpUi.h"
#include "panes/NBrowser.h"
#include "platform/Localization.h"
#include "transfers/queue/NMTMRow.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMimeDatabase>

namespace {

// Children() is the gate to a row's list, and what it returns depends on the item kind: a group's
// display rows are built from its command list on the first call, a parent gives back the rows
// handed to SetChildren, and a folder task gives an empty list. The lookups, sums and bulk changes
// walk that result, so on a folder task they find nothing unless they read iChildren directly. The
// bulk changes go through each child's SetState, which decides what else follows. Everything here
// compares exact text or pointers.
const NMTMRow::Array& NoChildren() {
    static const NMTMRow::Array none;
    return none;
}

FileInfoClass* FirstEntry(CFileInfoList* list) {
    if (!list) return nullptr;
    FileInfoClass* entry = nullptr;
    int index = 0;
    return list->GetNext(entry, index) ? entry : nullptr;
}

// The type is matched on the name alone, so a file that exists only on the server gets an icon
// too. Without a GUI application there is no icon theme to ask, and the row keeps a null image.
QImage SmallFileIcon(const QString& name) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QImage();
    static QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    return icon.pixmap(16, 16).toImage();
}

} // namespace

NMTMRow::Ptr NMTMRow::InitAsChildName(const FileInfoClass& entry, int kind, const QString& from,
                                      const XString& to, NMTM* delegate) {
    Ptr row(new NMTMRow);
    row->iItemKind = kDisplayRow;
    row->iKind = kind;
    row->iDelegate_ = delegate;
    row->iRate = -1;
    row->iTime = -1;
    const QString name =
        entry.iDisplayName.IsNull() ? QString::fromUtf8(entry.iName.CStr()) : entry.iDisplayName.Value();
    row->SetName(name, entry.iSize);
    // The row gets a one-entry list of its own, so the path change below leaves the group's entry
    // as it was.
    row->iParam = std::make_unique<CFileInfoList>();
    FileInfoClass* copy = row->iParam->AddCopy(entry);
    if (kind != kUpload) copy->iPath = to;

    // The file's folder below the group's base, when it lies deeper.
    QString relative;
    // Outside uploads the entry's name can carry folders: "a/b/c.txt" gives "a/b", shown as "sub:
    // a/b/". A slash at position 0 alone gives nothing.
    if (kind != kUpload) {
        const std::string_view text = entry.iName.View();
        const size_t slash = text.rfind('/');
        if (slash != std::string_view::npos && slash > 0)
            relative = QString::fromUtf8(text.data(), qsizetype(slash));
    } else {
        // An upload's entry holds a full local path instead, so the base is cut off its folder.
        // The from-text first loses its localized lead-in, found by formatting the text with an
        // empty value. With base "/home/u", the file "/home/u/docs/a.txt" has the folder
        // "/home/u/docs" and shows "sub: docs/".
        QString base = from;
        const QString prefix = Format(Text(MLOC("FromW")), {QString()});
        if (!prefix.isEmpty() && base.startsWith(prefix)) base = base.mid(prefix.size());
        QString folder = QString::fromUtf8(entry.iPath.CStr());
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        folder = slash > 0 ? folder.left(slash) : QString();
        if (!base.isEmpty() && folder.startsWith(base) && folder.size() > base.size())
            relative = folder.mid(base.size() + (folder.at(base.size()) == QLatin1Char('/') ? 1 : 0));
    }
    row->pFrom =
        relative.isEmpty() ? QStringLiteral("") : QStringLiteral("sub: ") + relative + QLatin1Char('/');
    // Kept apart from pImage, which changes with the state; SetState takes the file's icon from
    // here when the row waits again.
    row->iIcon = SmallFileIcon(name);
    row->pImage = row->iIcon;
    row->pSize = NBrowser::ConvertSize(entry.iSize);
    row->iState = kWaiting;
    return row;
}

const NMTMRow::Array& NMTMRow::Children() {
    if (iItemKind == kFolderTask) return NoChildren();
    // A parent's list is returned even when empty. iChildrenBuilt does the same for a group whose
    // list held no files, so it is not built again on each call.
    if (!iChildren.empty() || iItemKind == kParentRow || iChildrenBuilt) return iChildren;
    if (iItemKind != kGroupTask || !iParam) return NoChildren();
    // Set only once a command list exists: a group asked before it has one can still be built
    // later.
    iChildrenBuilt = true;
    FileInfoClass* header = FirstEntry(iParam.get());
    // SetChildren blanks a child's from-text when it equals the parent's, so an empty one here
    // means that the parent's applies.
    QString from = pFrom;
    if (from.isEmpty())
        if (NMTMRow* parent = iParent()) from = parent->pFrom;
    const XString base = header ? header->iPath : XString("");
    FileInfoClass* entry = nullptr;
    // Index 0 is the header, which holds the base folder and is no file.
    for (int index = 1; iParam->GetNext(entry, index);) {
        if (!entry) continue;
        Ptr child = InitAsChildName(*entry, iKind, from, base, iDelegate_);
        child->iParent_ = weak_from_this();
        iChildren.push_back(std::move(child));
    }
    return iChildren;
}

// Counts an unbuilt group from its list, less the header, so asking for the number does not create
// the rows: a header and three files give 3.
int NMTMRow::ChildrenCount() const {
    if (iItemKind == kFolderTask) return 0;
    if (iItemKind == kGroupTask && !iChildrenBuilt) return iParam ? iParam->GetCount() - 1 : 0;
    return static_cast<int>(iChildren.size());
}

const NMTMRow::Array& NMTMRow::Children2() {
    if (iItemKind == kGroupTask) return NoChildren();
    return Children();
}

int NMTMRow::Children2Count() const {
    if (iItemKind == kGroupTask) return 0;
    return ChildrenCount();
}

// Only a parent row takes the list; other kinds ignore it. The children's weak parent reference is
// not set here but through setIParent. From-texts are shortened against the parent's: under "From
// /srv", a child's "From /srv" becomes empty and "From /srv/a" becomes "sub: a/".
void NMTMRow::SetChildren(Array children) {
    if (iItemKind != kParentRow) return;
    iChildren = std::move(children);
    if (pFrom.isEmpty()) return;
    for (const Ptr& child : iChildren) {
        if (child->pFrom == pFrom)
            child->pFrom = QStringLiteral("");
        else if (child->pFrom.size() > pFrom.size() && child->pFrom.startsWith(pFrom))
            child->pFrom = Format(QStringLiteral("sub: %@/"), {child->pFrom.mid(pFrom.size() + 1)});
    }
}

// Compares the path of the child's first entry byte for byte. The files of a download group all
// carry the group's base folder as path, so there the first child answers for all of them.
NMTMRow* NMTMRow::ChildWithPath(const char* path) {
    if (!path) return nullptr;
    for (const Ptr& child : Children()) {
        FileInfoClass* entry = FirstEntry(child->iParam.get());
        if (entry && entry->iPath.View() == std::string_view(path)) return child.get();
    }
    return nullptr;
}

NMTMRow* NMTMRow::ChildWithName(const char* name) {
    if (!name) return nullptr;
    for (const Ptr& child : Children()) {
        FileInfoClass* entry = FirstEntry(child->iParam.get());
        if (entry && entry->iName.View() == std::string_view(name)) return child.get();
    }
    return nullptr;
}

NMTMRow* NMTMRow::ChildWithCName(const QString& name) {
    if (name.isEmpty()) return nullptr;
    for (const Ptr& child : Children())
        if (child->pFileName == name) return child.get();
    return nullptr;
}

// Not a plain getter: the sum is also stored in iCurrentSize, which the ready text reads later.
// Waiting and running children count in full; 100 finished, 50 waiting and 30 failed give 150.
uint64_t NMTMRow::ChildrenSize() {
    uint64_t total = 0;
    for (const Ptr& child : Children())
        if (child->iState != kAborted && child->iState != kError && child->iState != kSkipped)
            total += child->iSizeVal;
    iCurrentSize = total;
    return total;
}

bool NMTMRow::AnyChildSkipped() {
    for (const Ptr& child : Children())
        if (child->iState == kSkipped) return true;
    return false;
}

void NMTMRow::ResetChildrenIcons() {
    for (const Ptr& child : Children())
        child->SetState(kWaiting);
}

void NMTMRow::SetChildrenAsAborted() {
    // Works on a copy, since a state change can reach code that alters the list. A folder task's
    // rows are taken directly because Children() hides them.
    const Array rows = iItemKind == kFolderTask ? iChildren : Children();
    for (const Ptr& child : rows) {
        if (child->iState >= kFinished) continue;
        child->SetState(kAborted);
        // A row inside a folder task only stores its state, so its own rows have to be aborted
        // from here.
        if (child->iInFolder && !child->iChildren.empty()) child->SetChildrenAsAborted();
    }
}

void NMTMRow::SetChildrenAsAborted(CFileInfoList* list) {
    Array rows;
    // Called on a row inside a folder task, this acts on the whole folder: the folder row is
    // aborted along with all rows beside this one, except those that failed or that the list shows
    // as transferred.
    if (Ptr folder = FolderItemPtr()) {
        rows = folder->iChildren;
        folder->SetState(kAborted);
    } else if (iItemKind == kFolderTask) {
        rows = iChildren;
    } else {
        rows = Children();
    }
    for (const Ptr& child : rows)
        if (child->iState != kError && !child->WasTransferredOK(list)) child->SetState(kAborted);
}

void NMTMRow::SetFinsihedChildrenAsDone(CFileInfoList* list) {
    for (const Ptr& child : Children())
        if (child->iState != kError && child->WasTransferredOK(list)) child->SetState(kFinished);
}

// Overwrites the group's own name while it runs; EnterState brings it back from iGroupName at the
// end.
void NMTMRow::DisplayCurrentChild(const QString& name) {
    pName = name;
    pFileName = QStringLiteral(">> ") + name;
}

bool NMTMRow::RemoveChild(const NMTMRow* child) {
    for (auto it = iChildren.begin(); it != iChildren.end(); ++it)
        if (it->get() == child) {
            // This can drop the last reference to the row, so a caller that still needs it must
            // hold a Ptr.
            iChildren.erase(it);
            return true;
        }
    return false;
}
