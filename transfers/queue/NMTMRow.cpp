// A queue row: creation, items and paths, sizes and progress, the icon cache and the transcript.
// The state machine and the children are in NMTMRowState.cpp and NMTMRowChildren.cpp.
#include "transfers/queue/NMTMRow.h"

#include "common/base/NAppHelp.h"
#include "common/util/NAppHelpUi.h"
#include "engine/core/EngineClock.h"
#include "engine/core/EngineTypes.h"
#include "engine/pool/NFtpTask.h"
#include "panes/NBrowser.h"
#include "panes/NFileBrowser.h"
#include "platform/Localization.h"
#include "transfers/NMTM.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <memory>

namespace {

// The icon cache of one adding run; none outside a run.
std::unique_ptr<QHash<QString, QImage>> gIconCache;

// A transcript keeps its last lines: a long folder transfer must not grow it without end.
constexpr qsizetype kTraceLimit = 512 * 1024;

// The themed stand-ins of the row images when the application carries none of its own.
QString ThemeNameFor(const QString& name) {
    static const QHash<QString, QString> names{
        {QStringLiteral("tmwait"), QStringLiteral("content-loading-symbolic")},
        {QStringLiteral("tmSchedule"), QStringLiteral("alarm-symbolic")},
        {QStringLiteral("tmconnect"), QStringLiteral("network-transmit-receive")},
        {QStringLiteral("tmarrow_up"), QStringLiteral("go-up")},
        {QStringLiteral("tmarrow_down"), QStringLiteral("go-down")},
        {QStringLiteral("tmdeleted"), QStringLiteral("edit-delete")},
        {QStringLiteral("tmcount"), QStringLiteral("accessories-calculator")},
        {QStringLiteral("tmfinished"), QStringLiteral("object-select-symbolic")},
        {QStringLiteral("tmerror"), QStringLiteral("dialog-error")},
        {QStringLiteral("tmpause"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("tmcopywait"), QStringLiteral("media-skip-forward")},
        {QStringLiteral("tmupload"), QStringLiteral("go-up-symbolic")},
        {QStringLiteral("tmdownload"), QStringLiteral("go-down-symbolic")},
        {QStringLiteral("tmdelete"), QStringLiteral("edit-delete-symbolic")},
        {QStringLiteral("tmduplicate"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("mtmgroup"), QStringLiteral("folder-documents")},
        {QStringLiteral("mtmgroupW"), QStringLiteral("folder-documents")},
        {QStringLiteral("tq_stop"), QStringLiteral("process-stop-symbolic")},
        {QStringLiteral("tq_refresh"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("tq_info"), QStringLiteral("dialog-information")},
    };
    return names.value(name);
}

QImage NamedImage(const QString& name, int size = 16) {
    QImage image = NAppHelpUi::LocalizedImage(name);
    if (!image.isNull()) return image;
    const QString themed = ThemeNameFor(name);
    if (themed.isEmpty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QImage();
    image = QIcon::fromTheme(themed).pixmap(size, size).toImage();
    // The themed picture carries the row image's name, not the theme's, so it can still be
    // identified by that name.
    image.setText(QStringLiteral("name"), name);
    return image;
}

// Works from the name alone: the extension picks the MIME type and the file is never opened, so a
// remote file that doesn't exist here works too. The icon falls back from the exact type to its
// generic family and then to plain text.
QImage FileTypeIcon(const QString& name, bool folder, int size) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QImage();
    if (folder) return QIcon::fromTheme(QStringLiteral("folder")).pixmap(size, size).toImage();
    static QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    return icon.pixmap(size, size).toImage();
}

QString Extension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place doesn't start an extension: ".profile" gives "", while "archive.tar.GZ"
    // gives "gz". Lower case lets names that differ only in case share one cache key in SetImage.
    return dot > 0 ? name.mid(dot + 1).toLower() : QString();
}

// The byte string's folder part ("" when it has none).
XString FolderPart(const XString& path) {
    const std::string_view view = path.View();
    const size_t slash = view.rfind('/');
    if (slash == std::string_view::npos) return XString("");
    // The root keeps its slash: "/a/b" gives "/a", but "/a" gives "/" and not an empty string,
    // which would read as no folder at all.
    if (slash == 0) return XString("/");
    // The view's part isn't terminated where it is cut, so it goes through a std::string before it
    // is passed on as a C string.
    return XString(std::string(view.substr(0, slash)).c_str());
}

QString Utf8(const XString& text) {
    return QString::fromUtf8(text.CStr());
}

} // namespace

// ===== Texts ========================================================================================

FileInfoClass* NMTMRow::EntryAt(const CFileInfoList* list, int wanted) {
    if (!list) return nullptr;
    // GetNext only moves the list's cursor.
    auto* items = const_cast<CFileInfoList*>(list);
    FileInfoClass* entry = nullptr;
    // GetNext has already moved index on when the body runs, so the entry just fetched has the
    // number index - 1. The search is linear from the start; a negative or too large number ends
    // in nullptr, which callers must check.
    for (int index = 0; items->GetNext(entry, index);)
        if (index - 1 == wanted) return entry;
    return nullptr;
}

QString NMTMRow::DisplayNameOf(const FileInfoClass& entry) {
    return entry.iDisplayName.IsNull() ? QString::fromUtf8(entry.iName.CStr()) : entry.iDisplayName.Value();
}

XString NMTMRow::JoinRemote(const XString& folder, const XString& name) {
    const std::string_view text = folder.View();
    // A backslash is the separator only when the folder has backslashes and no slash. "C:\pub" and
    // "a" give "C:\pub\a", while "/x\y" is joined with a slash. An empty folder gets no separator,
    // so the name stays relative.
    const bool backslash =
        text.find('\\') != std::string_view::npos && text.find('/') == std::string_view::npos;
    const char separator = backslash ? '\\' : '/';
    XString joined = folder;
    if (!text.empty() && text.back() != separator) joined.AppendChar(separator);
    joined.Append(name.CStr());
    return joined;
}

QString NMTMRow::Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

// Fills each "%@" in order. Missing values become empty text and spare ones are dropped. The
// search goes on behind the placeholder in the format, not in the result, so a file name that
// itself contains "%@" is copied as it is.
QString NMTMRow::Format(const QString& format, const QStringList& values) {
    QString text;
    qsizetype from = 0;
    int next = 0;
    for (;;) {
        const qsizetype at = format.indexOf(QLatin1String("%@"), from);
        if (at < 0) break;
        text += format.mid(from, at - from);
        text += next < values.size() ? values[next] : QString();
        ++next;
        from = at + 2;
    }
    return text + format.mid(from);
}

QString NMTMRow::ConvertTimeLeft(int seconds) {
    // Negative stands for unknown, as InitTask sets it, and gives no text. Otherwise hours appear
    // only when needed: 65 gives "01:05" and 3725 gives "1:02:05".
    if (seconds < 0) return QString();
    if (seconds >= 3600)
        return QString::asprintf("%d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    return QString::asprintf("%02d:%02d", seconds / 60, seconds % 60);
}

QString NMTMRow::ConvertTransRate(int bytesPerSecond) {
    if (bytesPerSecond < 0) return QString();
    return NAppHelp::BytesToString(bytesPerSecond) + QStringLiteral("/s");
}

// ===== Creation ======================================================================================

NMTMRow::NMTMRow() = default;

NMTMRow::~NMTMRow() {
    // Unfinished: the replaced item comes back; only renames happen on this thread.
    if (iReplacedLocalItem) iReplacedLocalItem->PutBackInBackground();
}

NMTMRow::Ptr NMTMRow::InitWithKind(int kind, const QString& name, uint64_t size, int itemKind, NMTM* delegate,
                                   const Ptr& folderItem) {
    // The shared pointer owns the row before InitTask runs, because weak_from_this, which
    // setINumOfTasks relies on, yields an empty pointer for a row that nobody owns yet.
    Ptr row(new NMTMRow);
    row->InitTask(kind, name, size, itemKind, delegate, folderItem);
    return row;
}

void NMTMRow::InitTask(int kind, const QString& name, uint64_t size, int itemKind, NMTM* delegate,
                       const Ptr& folderItem) {
    // Two of the kinds are downloads with a flag. They are folded into kDownload first, so later
    // tests of iKind see a plain download and must look at iBBEdit or iDuplicate to tell the
    // difference.
    if (kind == kEditDownload) {
        iBBEdit = 1;
        kind = kDownload;
    } else if (kind == kDuplicate) {
        iDuplicate = true;
        kind = kDownload;
    }
    iKind = kind;
    iTaskType = 0;
    iDelegate_ = delegate;
    iItemKind = itemKind;
    // -1 marks rate and time as unknown; SetProgress only overwrites them with values from 0 up.
    iRate = -1;
    iTime = -1;
    iTimeS = QStringLiteral("");
    iAllowErrors = 0;
    iAllowOverwrite = 0;
    // A row has its own transcript when it is a group or a file or folder task that stands alone.
    // Rows inside a folder have none.
    iHasTrace = (itemKind <= kFolderTask && !folderItem) || itemKind == kGroupTask;
    iRootLevel = itemKind == kParentRow;
    if (!folderItem) {
        SetDirectionImage();
    } else {
        iFolderItem_ = folderItem;
        iInFolder = true;
    }
    iConnClosed_ = false;
    iCancelForAll = false;
    SetTaskType(kIdle, false);
    // Must follow the kind, item kind and folder settings above, since SetSize branches on them,
    // and come before SetImage, which takes the extension from the name set here.
    SetName(name, size);
    if (!folderItem) SetImage();
    iTransImage = false;
    // Never a repeat: the first state is always taken.
    iState = kHeld;
    // Without a delegate there is no schedule to ask, so the row simply waits. With one, a row
    // created outside the scheduled hours starts as scheduled.
    SetState(!delegate || delegate->InsideSchedRange(nullptr) ? kWaiting : kScheduled);
}

void NMTMRow::SetDirectionImage() {
    // iDuplicate is tested first because InitTask has already turned such a row's kind into
    // kDownload.
    const char* name = iDuplicate         ? "tmduplicate"
                       : iKind == kUpload ? "tmupload"
                       : iKind == kDelete ? "tmdelete"
                                          : "tmdownload";
    const QColor tint = NAppHelpUi::DarkModeQuick() ? QColor::fromRgbF(0.33f, 0.65f, 0.98f)
                                                    : QColor::fromRgbF(0.076f, 0.388f, 0.9f);
    const QImage image = NamedImage(QString::fromLatin1(name));
    pImage2 = image.isNull() ? QImage() : NAppHelpUi::TintedImage(image, tint);
    pImage2Tooltip = Text(iKind == kUpload ? MLOC("TMUpload") : MLOC("TMDownload"));
}

void NMTMRow::SetSite(const CServerInfo& site) {
    // Makes one immutable copy, so later changes to the caller's object don't reach the row. The
    // overload below shares an existing copy instead, which saves memory when many rows use the
    // same site.
    iSite = std::make_shared<const CServerInfo>(site);
}

void NMTMRow::SetSite(std::shared_ptr<const CServerInfo> site) {
    iSite = std::move(site);
}

NFileBrowser* NMTMRow::iBrowser() const {
    return iBrowser_.data();
}

void NMTMRow::setIBrowser(NFileBrowser* pane) {
    iBrowser_ = pane;
}

void NMTMRow::SetFtpTask(std::unique_ptr<NFtpTask> task) {
    // The row becomes the owner; a task it held before is destroyed by this assignment.
    iTask_ = std::move(task);
}

// ===== Command and items =============================================================================

void NMTMRow::SetCommand(int command, const CFileInfoList* list) {
    // Cleared first, so a null list leaves no active command. Otherwise the row keeps its own copy
    // of the list, and the caller's list may go away.
    iCommand = 0;
    if (!list) return;
    iParam = std::make_unique<CFileInfoList>(*list);
    iCommand = command;
}

void NMTMRow::SetFrom(const QString& from, const QString& to) {
    QString source = from;
    const qsizetype slash = source.lastIndexOf(QLatin1Char('/'));
    // Only a last part equal to pName is cut off, so SetName has to run first. For "a.txt",
    // "/home/a.txt" becomes "/home" and "/a.txt" becomes "/"; a path that is already a folder
    // stays whole.
    if (slash >= 0 && source.mid(slash + 1) == pName)
        source = slash == 0 ? QStringLiteral("/") : source.left(slash);
    pFrom = Format(Text(MLOC("FromW")), {source});
    pTo = to.isNull() ? QStringLiteral("") : Format(Text(MLOC("ToW")), {to});
}

QString NMTMRow::Source() const {
    CFileInfoList* list = iParam.get();
    if (iCommand == YNMR_CMD_QGET) return QString();
    // A display row's list has its item at 0. In other rows entry 0 is a header with the folders,
    // and the items start at 1.
    FileInfoClass* item = NMTMRow::EntryAt(list, iItemKind == kDisplayRow ? 0 : 1);
    return item ? Utf8(item->iPath) : QString();
}

QString NMTMRow::Destination() const {
    CFileInfoList* list = iParam.get();
    int command = iCommand;
    // A display row has no header of its own, so both the list and the command come from the
    // parent. They must be switched together, as the command decides how the list is read.
    if (iItemKind == kDisplayRow) {
        if (NMTMRow* parent = iParent()) {
            list = parent->Param();
            command = parent->iCommand;
        }
    }
    FileInfoClass* header = NMTMRow::EntryAt(list, 0);
    FileInfoClass* item = NMTMRow::EntryAt(list, 1);
    switch (command) {
    case YNMR_CMD_QGET:
        // Duplicates and edited files don't use the header's folder: the destination is the folder
        // part of the first item's own path.
        if (iDuplicate || iBBEdit) return item ? Utf8(FolderPart(item->iPath)) : QStringLiteral("");
        return header ? Utf8(header->iPath) : QStringLiteral("");
    case YNMR_CMD_QPUT:
        return header ? Utf8(header->iName) : QStringLiteral("");
    case YNMR_CMD_QDELETE:
    case YNMR_CMD_QDELDIR:
        if (!item) return QStringLiteral("");
        return Utf8(item->iPath.IsEmpty() ? item->iName : item->iPath);
    default:
        if (!header) return QStringLiteral("");
        return Utf8(iKind == kUpload ? header->iName : header->iPath);
    }
}

bool NMTMRow::GetSrcPath(XString* source, XString* destination, int index) const {
    CFileInfoList* list = iParam.get();
    // Entry 0 is the header, so with three entries only 1 and 2 are valid. Any other index, or a
    // row without a list, returns false before the outputs are touched.
    if (!list || index < 1 || index >= list->GetCount()) return false;
    FileInfoClass* header = NMTMRow::EntryAt(list, 0);
    FileInfoClass* item = NMTMRow::EntryAt(list, index);
    if (!header || !item) return false;
    const QByteArray display = item->iDisplayName.Value().toUtf8();
    auto joined = [&](const XString& folder) {
        XString text = folder;
        text.AppendChar('/');
        text.Append(display.constData());
        return text;
    };
    // The header's iName is the remote folder and its iPath the local one. With iName "/pub" and
    // iPath "/tmp", a download of "a.txt" goes from "/pub/a.txt" to "/tmp/a.txt". An upload takes
    // its source from the item's full path.
    if (iKind == kUpload) {
        *source = item->iPath;
        *destination = joined(header->iName);
    } else {
        *source = joined(header->iName);
        *destination = joined(header->iPath);
    }
    return !source->IsEmpty() && !destination->IsEmpty();
}

// Compares just the first item of each row. Both ends must match byte for byte, so sending one
// file to two folders is no duplicate. Groups and rows whose paths can't be built never match.
bool NMTMRow::HaveDuplicateSourceAndDest(const NMTMRow& other) const {
    if (IsGroup() || other.IsGroup()) return false;
    XString mySource, myDestination, otherSource, otherDestination;
    const bool mine = GetSrcPath(&mySource, &myDestination, 1);
    const bool theirs = other.GetSrcPath(&otherSource, &otherDestination, 1);
    if (!mine || !theirs) return false;
    return mySource.View() == otherSource.View() && myDestination.View() == otherDestination.View();
}

bool NMTMRow::WasTransferredOK(CFileInfoList* list) const {
    FileInfoClass* own = NMTMRow::EntryAt(iParam.get(), 0);
    if (!own || !list) return false;
    const bool upload = iKind == kUpload;
    // Uploads are recognised by their local path, other rows by iName. The row's own entry is at
    // 0, while the search in the given list starts at 1 to pass its header. A match counts only if
    // its attributes carry the kFileVolumeOrTop flag.
    const std::string_view key = upload ? own->iPath.View() : own->iName.View();
    FileInfoClass* entry = nullptr;
    for (int index = 1; list->GetNext(entry, index);) {
        if (!entry) continue;
        const std::string_view other = upload ? entry->iPath.View() : entry->iName.View();
        if (other == key && (entry->iAttributes & kFileVolumeOrTop)) return true;
    }
    return false;
}

// ===== Sizes and progress ============================================================================

void NMTMRow::SetName(const QString& name, uint64_t size) {
    pFileName = name;
    pName = pFileName;
    if (!Deletes()) SetSize(size);
    // SetSize has usually just written the "done of total" text to pSize. It is saved here so that
    // the preparing text can go in front of it; with size 0 only the preparing text is shown.
    const QString previous = pSize;
    pSize = Text(MLOC("TMSPrep"));
    if (size != 0 && !previous.isEmpty()) pSize = Format(QStringLiteral("%@ - %@"), {pSize, previous});
    if (iItemKind == kGroupTask) iGroupName = name;
}

void NMTMRow::SetSize(uint64_t size) {
    iSizeVal = size;
    // Has to be set before SetProgress, which puts pSize1 into the row's text. The -1 values there
    // reset the transferred bytes and leave state, rate and time alone; the null string keeps the
    // time text.
    pSize1 = NBrowser::ConvertSize(size);
    if (iKind == kUpload && iItemKind == kFolderTask && !iInFolder) {
        pProgressAnimate = false;
        pProgressIndeterminate = false;
    } else {
        SetProgress(-1, -1, -1, QString(), QString());
    }
}

void NMTMRow::SetProgress(int percent, int seconds, int rate, const QString& timeText, const QString&) {
    // Null means no news and keeps the old time text; an empty but non-null string clears it.
    if (!timeText.isNull()) iTimeS = timeText;
    if (percent < 0) {
        iCurrentSize = 0;
    } else {
        if (iState != kTransferring) SetState(kTransferring);
        pProgress = percent;
        // Calculated as a double, so a large size times the percentage can't overflow the integer.
        // 50 percent of 2,000 bytes gives 1,000.
        iCurrentSize = static_cast<uint64_t>(static_cast<double>(iSizeVal) * percent / 100.0);
    }
    if (!Deletes()) {
        pSize2 = NBrowser::ConvertSize(iCurrentSize);
        pSize = iTimeS.isEmpty() ? Format(Text(MLOC("TaskOf")), {pSize2, pSize1})
                                 : Format(Text(MLOC("TaskOf1")), {pSize2, pSize1, iTimeS});
    }
    if (seconds >= 0) iTime = seconds;
    if (rate >= 0) iRate = rate;
}

void NMTMRow::SetFolderProgress(uint64_t bytes) {
    // bytes is an increment, not a total; PassBytesToFolder works it out.
    iCurrentSize += bytes;
    const double now = EngineClock::Monotonic();
    const double elapsed = now - iMFTimeStart;
    // The average since iMFTimeStart, not the momentary speed. With 3,000,000 of 9,000,000 bytes
    // done after 10 s, the rate is 300,000 and the time left 20 s. The tests below prevent a
    // division by zero and an unsigned subtraction that would wrap.
    iRate = elapsed > 0 ? static_cast<int>(static_cast<double>(iCurrentSize) / elapsed) : 0;
    iTime = iSizeVal != 0 && iRate >= 1 && iSizeVal > iCurrentSize
                ? static_cast<int>((iSizeVal - iCurrentSize) / static_cast<uint64_t>(iRate))
                : 0;
    // Many small files may report in quick succession, so the texts change at most every half
    // second. The byte count above is updated on every call.
    if (now - iLastMultiFolderDisplay > 0.5 && iRate > 0) {
        pProgress = iSizeVal ? static_cast<double>(iCurrentSize) / static_cast<double>(iSizeVal) * 100.0 : 0;
        pSize2 = NBrowser::ConvertSize(iCurrentSize);
        pSize = iSizeVal ? Format(Text(MLOC("TaskOf1")), {pSize2, pSize1, ConvertTimeLeft(iTime)}) : pSize2;
        iLastMultiFolderDisplay = now;
    }
}

void NMTMRow::SetParentProgress(const NStatusForObject* status) {
    if (!status) return;
    const uint64_t* v = status->iValues;
    // v[2] over v[3] gives the bar: 50 of 200 is 25 percent. It stays at 0 while v[0] or v[3] is
    // 0, or when v[5], shown as the amount done, exceeds the total v[3].
    pProgress = v[0] != 0 && v[3] != 0 && v[5] <= v[3]
                    ? static_cast<double>(v[2]) / static_cast<double>(v[3]) * 100.0
                    : 0;
    iCurrentSize = v[5];
    pSize1 = NAppHelp::BytesToString(static_cast<double>(v[3]));
    if (v[6] != 0) {
        // The whole time, not its last 16 bits: 70,000 s left is not 4,464 s.
        const uint64_t sum = v[6] + v[8];
        iTimeS = ConvertTimeLeft(static_cast<int>(std::min<uint64_t>(sum, INT_MAX)));
    }
    // Without a usable total, "done of total" would make no sense, so the other branch shows just
    // the amount, or the deleting text.
    if (v[3] != 0 && v[3] >= v[5]) {
        const QString done = NAppHelp::BytesToString(static_cast<double>(v[5]));
        pSize = iTimeS.isEmpty() ? Format(Text(MLOC("TaskOf")), {done, pSize1})
                                 : Format(Text(MLOC("TaskOf1")), {done, pSize1, iTimeS});
    } else {
        pSize = Deletes() ? Text(MLOC("TMDeleting")) : NAppHelp::BytesToString(static_cast<double>(v[5]));
    }
}

// ===== Counting and look =============================================================================

void NMTMRow::UpdateTasksCount(int delta) {
    // A task that stands alone counts as 1 or 0 and doesn't add up; only a delta of exactly 1 sets
    // it to 1.
    if ((iItemKind == kFileTask || iItemKind == kGroupTask) && !iInFolder) setINumOfTasks(delta == 1 ? 1 : 0);
    NMTMRow* parent = iParent();
    // A row under a parent row changes that parent's count. Otherwise the change goes to its
    // folder and also to the folder's parent, so both levels stay in step: folder 4 and parent 10
    // become 5 and 11.
    if (parent && parent->iItemKind == kParentRow) {
        parent->setINumOfTasks(parent->iNumOfTasks_ + delta);
    } else if (NMTMRow* folder = iFolderItem()) {
        folder->setINumOfTasks(folder->iNumOfTasks_ + delta);
        if (NMTMRow* folderParent = folder->iParent())
            folderParent->setINumOfTasks(folderParent->iNumOfTasks_ + delta);
    }
}

void NMTMRow::setINumOfTasks(int count) {
    iNumOfTasks_ = count < 0 ? 0 : count;
    if (!iDelegate_ || iDelegate_->UpdateRowBadge(this)) return;
    // The row's view is not there yet: ask again shortly.
    std::weak_ptr<NMTMRow> self = weak_from_this();
    // The weak pointer doesn't keep a removed row alive, and the delegate as context cancels the
    // call if it is destroyed first. The retry reads the count anew, so a change made meanwhile is
    // the one shown. It repeats until UpdateRowBadge succeeds.
    QTimer::singleShot(100, iDelegate_, [self] {
        if (Ptr row = self.lock()) row->setINumOfTasks(row->iNumOfTasks_);
    });
}

bool NMTMRow::SetTaskType(int type, bool refresh) {
    if (type != iTaskType) {
        iTaskType = type;
        if (refresh && iDelegate_) iDelegate_->RefreshBrowsersFor(this);
    }
    return true;
}

void NMTMRow::SetImage() {
    QString key;
    QImage base;
    if (iItemKind == kFileTask) {
        key = Extension(pFileName);
        base = FileTypeIcon(pFileName, false, 32);
    } else if (iItemKind == kFolderTask) {
        key = QStringLiteral(".");
        base = FileTypeIcon(QString(), true, 32);
    } else if (iItemKind == kGroupTask || iItemKind == kParentRow) {
        key = QStringLiteral(",");
        base = NamedImage(
            NAppHelpUi::DarkModeQuick() ? QStringLiteral("mtmgroupW") : QStringLiteral("mtmgroup"), 32);
    }
    if (base.isNull()) {
        // The key changes together with the picture, so the fallback icon isn't cached under a
        // real extension, the folder key or the group key.
        key = QStringLiteral("?");
        base = FileTypeIcon(QStringLiteral("file"), false, 32);
    }
    // Kept without a badge, because MakeIcon paints each new badge over this base.
    iIcon = base;
    // The cache holds finished pictures with the waiting badge, so within an adding run a thousand
    // files of one extension are painted once. Outside a run nothing is found and the icon is
    // painted each time.
    const QImage cached = IconForExt(key);
    if (!cached.isNull()) {
        pImage = cached;
        return;
    }
    pImage = MakeIcon(QStringLiteral("tmwait"));
    AddIcon(pImage, key);
}

QImage NMTMRow::MakeIcon(const QString& name) const {
    const bool group = iItemKind == kGroupTask || iItemKind == kParentRow;
    return MakeIcon(name, group ? (NAppHelpUi::DarkModeQuick() ? 0.4f : 0.3f) : 0.7f);
}

QImage NMTMRow::MakeIcon(const QString& name, float alpha) const {
    const QImage badge = NamedImage(name);
    // Without a base picture the badge stands alone, possibly null itself. Otherwise the base is
    // drawn faded and the badge at full strength: a 16 pixel badge on a 32 pixel icon starts at
    // (16, 16).
    if (iIcon.isNull()) return badge;
    QImage image(iIcon.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setOpacity(alpha);
    painter.drawImage(0, 0, iIcon);
    painter.setOpacity(1.0);
    // In the lower right corner.
    if (!badge.isNull())
        painter.drawImage(image.width() - badge.width(), image.height() - badge.height(), badge);
    painter.end();
    return image;
}

void NMTMRow::SetIconSizeBig() {
    if (!iIcon.isNull()) iIcon = iIcon.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QString NMTMRow::pFromTo() const {
    return Format(QStringLiteral("%@   %@"), {pFrom, pTo});
}

QString NMTMRow::ToolTip() const {
    const QString where = pFromTo().trimmed();
    // An error text can outlast the error, since pError isn't cleared here; it is shown only in
    // the error state or with iHaveErrors set.
    if (pError.isEmpty() || (iState != kError && !iHaveErrors)) return where;
    return where.isEmpty() ? pError : where + QLatin1Char('\n') + pError;
}

void NMTMRow::NoteError(const QString& reason) {
    if (reason.isEmpty()) return;
    // The first reason is kept, for the row and for its folder, so follow-up errors don't hide the
    // cause. The folder's text names the file, as in "a.txt: reason".
    if (pError.isEmpty()) pError = reason;
    if (NMTMRow* folder = iFolderItem(); folder && folder != this && folder->pError.isEmpty())
        folder->pError = Format(QStringLiteral("%@: %@"), {pFileName.isEmpty() ? pName : pFileName, reason});
}

void NMTMRow::PassBytesToFolder() {
    NMTMRow* folder = iFolderItem();
    // Only bytes beyond those already reported go on: with 300 reported and 500 done, the folder
    // gets 200. If a file starts again from 0, nothing is passed until it exceeds the old mark, so
    // no byte counts twice.
    if (!folder || folder == this || iCurrentSize <= iBytesInFolder) return;
    folder->SetFolderProgress(iCurrentSize - iBytesInFolder);
    iBytesInFolder = iCurrentSize;
}

// ===== Icon cache ====================================================================================

void NMTMRow::StartAddingTasks() {
    // Begins with an empty cache, replacing any earlier one. Calls to AddIcon and IconForExt
    // outside a run are harmless: the first does nothing and the second returns a null image.
    gIconCache = std::make_unique<QHash<QString, QImage>>();
}

void NMTMRow::StopAddingTasks() {
    gIconCache.reset();
}

void NMTMRow::AddIcon(const QImage& icon, const QString& key) {
    if (gIconCache) gIconCache->insert(key, icon);
}

QImage NMTMRow::IconForExt(const QString& key) {
    return gIconCache ? gIconCache->value(key) : QImage();
}

// ===== Transcript ====================================================================================

void NMTMRow::AppendTrace(const QByteArray& line) {
    // The first byte isn't part of the text and is dropped below, so a line needs at least two
    // bytes to have any content.
    if (line.size() < 2) return;
    QByteArray text = line.mid(1);
    // Lines come with the engine's line ends and terminator.
    while (!text.isEmpty() && (text.endsWith('\0') || text.endsWith('\r') || text.endsWith('\n')))
        text.chop(1);
    text.replace('\r', '\n');
    iTraceText += text;
    iTraceText += '\n';
    if (iTraceText.size() > kTraceLimit) {
        // Cuts back to about half the limit, so trimming isn't needed again on the next line, and
        // goes on to a line end so the text starts with a whole line. At 524,300 bytes the search
        // starts at 262,156.
        const qsizetype cut = iTraceText.indexOf('\n', iTraceText.size() - kTraceLimit / 2);
        iTraceText.remove(0, cut < 0 ? iTraceText.size() - kTraceLimit / 2 : cut + 1);
    }
}
