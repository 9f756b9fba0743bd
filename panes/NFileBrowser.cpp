/*
 * Runs one file pane, local or remote: it holds the listing, turns its entries into rows, follows
 * the folder shown and owns the worker threads, the watcher and the FTP client. A listing comes in
 * through StartLocalRead, FillVolumeList or AddFileListToBrowser, passes ShowListing and FillRows,
 * and ends in FinishFill. The sorting and row-making steps in between may be spread over a worker
 * and several event loop turns; iFillGeneration lets a newer listing cancel them. Teardown cuts
 * the client's handler first, then the threads and the watcher, and drops the rows last.
 */
#include "panes/NFileBrowser.h"

#include "common/prefs/NPrefs.h"
#include "engine/core/PortMessageReceiver.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/text/CTextConverter.h"
#include "engine/text/TextEncoding.h"
#include "local/CLocalCounter.h"
#include "local/CLocalLister.h"
#include "local/LocalFolderReader.h"
#include "local/NLocalCopier.h"
#include "local/NMacFS.h"
#include "panes/CBrowserFinder.h"
#include "panes/NBackFwd.h"
#include "panes/NBrowserView.h"
#include "panes/NCounterItem.h"
#include "panes/NFileBrowserModel.h"
#include "panes/NPaneDelegate.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/FileWatcher.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "viewers/NTrace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QSocketNotifier>
#include <QTimer>
#include <thread>

namespace {

// A plain counter without a lock, so panes have to be made on one thread. The first id is 1.
unsigned gNextBrowserId = 1;

} // namespace

NFileBrowser::NFileBrowser() {
    iBrowserId = gNextBrowserId++;
    iListing = std::make_shared<CFileInfoList>();
    iConnectInfo = std::make_unique<CServerInfo>();
    iLocalCounter = CThread::Create<CLocalCounter>();
    iLister = CThread::Create<CLocalLister>();
    iParentRow = NFileBrowserRow::InitAsTopParent(this);
    iTrace = std::make_unique<NTrace>();
    iWatcher = new FileWatcher(this);
    connect(iWatcher, &FileWatcher::EventOccurred, this,
            [this](const QString& path, uint32_t flags) { PathWatcherEventOccurred(path, flags); });
    connect(iWatcher, &FileWatcher::WatchFailed, this,
            [this](const QString& path, const QString& reason) { ShowWatchProblem(path, reason); });
}

NFileBrowser::~NFileBrowser() {
    iHandlerActive = false;
    ImportantUnregisters();
    if (iTrace) iTrace->Release();
    DisposeCounterList();
    // Rows point back at the pane: they go first.
    RemoveAllRowsQuietly();
    iParentRow.reset();
}

// Rows are shared, so one held elsewhere can outlive this call; clearing pParent first keeps it
// from pointing at a parent that is gone. This works on iNodes alone and does not go through the
// base class as RemoveAllRows does.
void NFileBrowser::RemoveAllRowsQuietly() {
    for (const RowPtr& row : iNodes)
        row->pParent = nullptr;
    iNodes.clear();
}

void NFileBrowser::SetupBrowser(NTypeHeadOutline* outline, NPaneDelegate* delegate, bool editable) {
    NBrowser::SetupBrowser(outline, delegate, editable);
    iModel = new NFileBrowserModel(this, this);
    outline->setModel(iModel);
    outline->SetPane(this);
    // A missing or non-positive preference gives 12. The font size comes before the column widths
    // because those are measured with the outline's font.
    const int fontSize = int(UserDefaults::Standard().Integer(QStringLiteral("brwsFontSize")));
    UpdateFontSize(fontSize > 0 ? fontSize : 12);
    static const char* const kTitles[] = {MLOC("FBName"), MLOC("FBSize"),        MLOC("FBDate"),
                                          MLOC("FBKind"), MLOC("FBPermissions"), MLOC("FBExt")};
    for (int i = 0; i < kColumnCount; ++i)
        iModel->SetHeaderTitle(i, Localization::Text(QLatin1String(kTitles[i])));
    QHeaderView* header = outline->header();
    header->resizeSection(0, kNameAtEase);
    header->resizeSection(1, SizeColumnLeast());
    header->resizeSection(2, std::max(170, DateColumnWanted()));
    header->resizeSection(3, 120);
    header->resizeSection(4, 90);
    header->resizeSection(5, 48);
}

// The result is never narrower than the header's own hint for that column, so an empty list of
// texts still leaves room for the title. Without an outline there is no font to measure and the
// answer is 0.
int NFileBrowser::TextColumnWidth(const QStringList& texts, int column) const {
    if (!iBrowser2) return 0;
    const QFontMetrics metrics(iBrowser2->font());
    // The cell's own margins on both sides, and a little air.
    const int margins = 2 * (iBrowser2->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, iBrowser2) + 1);
    int widest = 0;
    for (const QString& text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    return std::max(widest + margins + 6, iBrowser2->header()->sectionSizeHint(column));
}

int NFileBrowser::SizeColumnLeast() const {
    // The widest texts of every unit: a size is never cut short.
    QStringList texts;
    // Each number sits just below a rounding step in decimal units, which gives the most digits:
    // 999'499 is 999.499 thousand and rounds to 999, while 999'949'999 is 999.949999 million and
    // rounds to 999.9 with one decimal. One more would round up to a shorter or different text.
    for (uint64_t bytes : {999ull, 999'499ull, 999'949'999ull, 999'994'999'999ull, 999'994'999'999'999ull,
                           999'994'999'999'999'999ull})
        texts << ConvertSize(bytes);
    return TextColumnWidth(texts, 1);
}

int NFileBrowser::DateColumnWanted() const {
    // A date and time with seconds in every month, as the column shows them at their longest.
    const DateFormatter formatter = NMacFS::MakeFormatter(true, true, true, false);
    QStringList texts;
    for (int month = 1; month <= 12; ++month) {
        // Day 28 exists in every month, and 23:58:58 has two digits in each part. Only the month
        // varies, since month names differ in width by language.
        const QDateTime when(QDate(2026, month, 28), QTime(23, 58, 58));
        const UTCDateTime time = UTCDateTime::FromUnix(when.toSecsSinceEpoch());
        texts << NMacFS::UTCDateTimeToString(time, &formatter, 1, true);
    }
    return TextColumnWidth(texts, 2);
}

int NFileBrowser::ColumnsWidth() const {
    if (!iBrowser2) return 0;
    const QHeaderView* header = iBrowser2->header();
    // The name column counts with its comfortable width, not its present one, so the result does
    // not depend on how far the user has squeezed or stretched it. The loop therefore starts at
    // column 1.
    int width = kNameAtEase;
    for (int c = 1; c < header->count(); ++c)
        if (!header->isSectionHidden(c)) width += header->sectionSize(c);
    return width + iBrowser2->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, iBrowser2) +
           2 * iBrowser2->frameWidth();
}

void NFileBrowser::SetStatusControls(QLabel* status, QLabel* placard) {
    iStatus = status;
    iPlacard = placard;
    ShowStatusField();
}

void NFileBrowser::SetStatusText(const QString& text) {
    // The text is kept even while it is not shown, and the signal goes out in either case.
    iStatusText = text;
    // While the transfers are in front the own texts are not shown.
    if (!iOrigStatus) ShowStatusField();
    Q_EMIT StatusChanged(text);
}

void NFileBrowser::SetType(int type) {
    // iType still holds the old type until NBrowser::SetType runs near the end, so the tests in
    // this block compare the type being left with the one being entered. Type 2 is the local one:
    // only it watches a folder and has copy or zip work in progress, while the others may have an
    // asynchronous command. Each side's flags are reset when the pane changes over.
    const bool changed = type != iType;
    if (changed) {
        if (iType == 1) iNeedRefresh = false;
        if (type != 2) {
            iWatcher->StopWatchingPaths();
        } else {
            iWatchingPathList.clear();
            if (!iCurrentPath.isEmpty() && QFileInfo(iCurrentPath).isDir())
                iWatcher->StartWatchingPath(iCurrentPath);
        }
        if (type == 2)
            iAsyncCommand = 0;
        else
            iLocalCopyInProgress = iLocalZipInProgress = false;
    }
    if (type != 2 && type != 8) SetDateColumn(0);
    // From here on everything also happens when the type stays the same, so calling this again
    // empties the back and forward history.
    ClearWaitingForList();
    if (iBackFwd) iBackFwd->Clear();
    NBrowser::SetType(type);
    // A remote folder becomes a favourite of its site only: a connection without a stored site
    // has none to keep it.
    if (type != 2) CanFavor(iConnectInfo && iConnectInfo->GetABObject());
}

void NFileBrowser::CanFavor(bool flag) {
    iCanFavor_ = flag;
    // A locked pane only stores the flag; the button is left as it is.
    if (!Locked() && iBrowserTab) iBrowserTab->UpdateFavorButton();
}

// Can run more than once, because each pointer is tested or simply reset. The copier and the
// lister are made again on demand by LocalCopier and StartLocalRead; the counter and the finder
// are not made again by those.
void NFileBrowser::ReleaseTimersAndThreads() {
    CancelAllPerforms();
    if (iBrowser2) iBrowser2->ClearAccumulatingTypeahead();
    if (iCounterTimer) {
        iCounterTimer->stop();
        delete iCounterTimer;
        iCounterTimer = nullptr;
    }
    iLocalCounter.reset();
    StopLocalCopier();
    iLister.reset();
    iBrwsFinder.reset();
    if (iNoopTimer) {
        iNoopTimer->stop();
        iNoopTimer->deleteLater();
        iNoopTimer = nullptr;
    }
    // The notifier goes before the client, so that it never watches a socket the client has
    // already closed.
    StopIdleWatch();
    iFtp.reset();
    iAsyncCommand = 0;
}

NLocalCopier* NFileBrowser::LocalCopier() {
    if (!iLocalCopier) {
        iLocalCopier = CThread::Create<NLocalCopier>();
        // Only a delegate that is also a PortMessageReceiver gets the copier's messages; with
        // another delegate the copier runs without a handler.
        if (auto* receiver = dynamic_cast<PortMessageReceiver*>(iDelegate))
            iLocalCopier->PortComm()->SetCocoaHandler(receiver, this);
    }
    return iLocalCopier.get();
}

void NFileBrowser::StopLocalCopier() {
    if (!iLocalCopier) return;
    iLocalCopier->Abort();
    // Letting go retires the channel: a question the copier waits in is answered with stop.
    iLocalCopier.reset();
    // A copy in progress holds the pane's lock, and this is where it is given back. The flag is
    // cleared before Unlock so that code run by Unlock sees no copy, and a second call does not
    // unlock twice.
    if (iLocalCopyInProgress) {
        iLocalCopyInProgress = false;
        Unlock();
    }
}

void NFileBrowser::StopIdleWatch() {
    if (QSocketNotifier* watch = iIdleWatch) {
        // The member is cleared first and the object deleted later, so this may be called from the
        // notifier's own signal. Disabling it at once stops further signals until the deletion
        // happens.
        iIdleWatch = nullptr;
        watch->setEnabled(false);
        watch->deleteLater();
    }
}

void NFileBrowser::ImportantUnregisters() {
    // The client loses its handler before it is released, so that nothing it reports during its
    // shutdown is sent to a pane being taken apart.
    if (iFtp) iFtp->SetCocoaHandler(nullptr, nullptr);
    ReleaseTimersAndThreads();
    if (iWatcher) iWatcher->StopWatchingPaths();
}

// --- Site, client and names -------------------------------------------------------------------------

void NFileBrowser::SetConnectInfo(const CServerInfo& record) {
    // The pane works on its own copy of the record. The converters depend on its encoding and have
    // to be rebuilt with it.
    iConnectInfo = std::make_unique<CServerInfo>(record);
    InitConverters();
}

// The old client is detached before it is let go. The new one gets no handler here; the caller has
// to set it.
void NFileBrowser::SetClient(CThreadPtr<CFtpClient> client) {
    StopIdleWatch();
    if (iFtp) iFtp->SetCocoaHandler(nullptr, nullptr);
    iFtp = std::move(client);
}

// Hands the client over to the caller, detached from this pane, and leaves the pane without one.
// The result is null when there was none.
CThreadPtr<CFtpClient> NFileBrowser::TakeClient() {
    StopIdleWatch();
    if (iFtp) iFtp->SetCocoaHandler(nullptr, nullptr);
    return std::move(iFtp);
}

void NFileBrowser::InitConverters() {
    if (!iConnectInfo) return;
    iRemoteLocalFNConv.reset();
    iLocalRemoteFNConv.reset();
    // Protocols 12 and 13 use the default encoding whatever the record says; the change is made in
    // the pane's copy, before both converters are made from it.
    if (iConnectInfo->iProtocol == 12 || iConnectInfo->iProtocol == 13)
        iConnectInfo->iUnicode = CServerInfo::kDefaultEncoding;
    // Encoding fails on a character the server's encoding lacks instead of replacing it, since a
    // replaced character would name a different file. RealFileName relies on that failure to
    // choose UTF-8.
    iLocalRemoteFNConv =
        CTextConverter::Make(StringEncoding(iConnectInfo->iUnicode), CTextConverter::Direction::Encode,
                             CTextConverter::Invalid::Fail);
    iRemoteLocalFNConv =
        CTextConverter::Make(StringEncoding(iConnectInfo->iUnicode), CTextConverter::Direction::Decode);
}

// Gives the bytes the server knows the name by. A null name gives an empty string; a name that
// cannot be encoded, or that the converter refuses for the 4096-byte buffer, goes out as UTF-8.
XString NFileBrowser::RealFileName(const QString& name) const {
    if (name.isNull()) return XString("");
    char buffer[4096];
    if (iLocalRemoteFNConv && EncodeCFStringToText(name, buffer, sizeof buffer, iLocalRemoteFNConv.get()))
        return XString(buffer);
    return XString(name.toUtf8().constData());
}

// --- Folders ----------------------------------------------------------------------------------------------

bool NFileBrowser::FolderWatched() const {
    return iWatcher && iWatcher->IsWatchingPaths() && iWatcher->FirstPath() == iCurrentPath;
}

void NFileBrowser::ShowWatchProblem(const QString& path, const QString& reason) {
    // The message is remembered apart from the status text, so that setICurrentPathString can
    // later remove it only if it is still the one showing.
    iWatchProblem = Localization::Text(QStringLiteral(MLOC("FolderNotWatched")))
                        .arg(QDir::toNativeSeparators(path), reason);
    SetStatusText(iWatchProblem);
}

void NFileBrowser::setICurrentPathString(const QString& pathIn) {
    // An empty path becomes a null one. Null stands for the list of volumes, and the tests below
    // and in FinishFill ask for null only.
    const QString path = pathIn.isEmpty() ? QString() : pathIn;
    if (iType == 2) {
        // Setting the same folder again keeps a running watch. If the watch is not running, for
        // example after it failed, the same path starts it anew.
        const bool same = iWatcher->IsWatchingPaths() && !path.isNull() && path == iCurrentPath;
        if (!same) {
            iWatchingPathList.clear();
            iWatcher->StopWatchingPaths();
            if (iWatchProblem == iStatusText && !iWatchProblem.isEmpty()) SetStatusText(QString());
            iWatchProblem.clear();
            // A path that is no folder is left unwatched, while the volume list watches the root
            // instead.
            if (!path.isNull() && QFileInfo(path).isDir())
                iWatcher->StartWatchingPath(path);
            else if (path.isNull())
                iWatcher->StartWatchingPath(QStringLiteral("/"));
        }
    }
    iCurrentPath = path;
    if (FileInfoClass* top = iParentRow->iItemID()) {
        // The path is stored as the bytes the file system uses, which need not be UTF-8.
        top->SetPath(path.isNull() ? nullptr : QFile::encodeName(path).constData());
        if (!path.isNull()) {
            // The file name of "/" is empty, so the root shows its path; "/usr/lib" shows "lib". A
            // path ending in a slash would give an empty name.
            iParentRow->iName = path == QLatin1String("/") ? path : QFileInfo(path).fileName();
            UTCDateTime time;
            const QFileInfo info(path);
            // The path is looked up on this machine, so the time is taken only in a local pane; if
            // the folder is gone or its date cannot be converted, the old time stays.
            if (iType == 2 && info.exists() && CFDateToUTCDateTime(info.lastModified(), time))
                top->iTime = time;
        } else {
            iParentRow->iName = Localization::Text(QStringLiteral(MLOC("CompCombo")));
        }
    }
    Q_EMIT FolderChanged();
}

void NFileBrowser::SetRemotePath(const QString& path) {
    // Protocol 12 has one fixed folder, and the path passed in is ignored for it. The path is
    // stored for every type, but the top row and the signal follow only in type 1.
    iRemotePath = (iConnectInfo && iConnectInfo->iProtocol == 12) ? QStringLiteral("Uploads") : path;
    if (iType == 1) {
        iParentRow->iName = iRemotePath;
        Q_EMIT FolderChanged();
    }
}

// The top row keeps a bare pointer to the listing that iListing owns, so the two must change
// together. A null listing becomes an empty one, which lets the other methods use iListing without
// a test.
void NFileBrowser::SetListing(std::shared_ptr<CFileInfoList> listing) {
    if (!listing) listing = std::make_shared<CFileInfoList>();
    iListing = std::move(listing);
    iParentRow->iListing = iListing.get();
}

// Reads in the calling thread and returns when done, unlike StartLocalRead. Hidden files are left
// out when there are no preferences to ask.
bool NFileBrowser::ReadLocalFolderInto(CFileInfoList& list, const QString& folder) const {
    LocalFolderReader::Options options;
    options.showHidden = NPrefs::Shared() ? NPrefs::Shared()->ShowHidden() : false;
    return LocalFolderReader::ReadFolder(list, folder, options);
}

bool NFileBrowser::StartLocalRead(const QString& folder, const QString& select) {
    // A read still running is let go of (its result is dropped) and a new reader takes over.
    iLister = CThread::Create<CLocalLister>();
    LocalFolderReader::Options options;
    options.showHidden = NPrefs::Shared() ? NPrefs::Shared()->ShowHidden() : false;
    // The pane may be gone when the result arrives, so the callback holds a guarded pointer and
    // tests it first.
    QPointer<NFileBrowser> self(this);
    auto order = ListingOrder();
    // The reader leaves the listing in the pane's order of now, when there is one to give it.
    const std::optional<SortContext> ordered =
        order ? std::optional<SortContext>(CurrentSortContext()) : std::nullopt;
    return iLister->StartReading(
        folder, options,
        [self, select, ordered](std::shared_ptr<CFileInfoList> list, const QString& read) {
            if (!self) return;
            if (!list) {
                // A folder that cannot be read falls back to the volumes.
                self->FillVolumeList();
                return;
            }
            // The folder that was read becomes the current one before its rows are shown, because
            // FinishFill judges the way up by the current path.
            if (read != self->iCurrentPath) self->setICurrentPathString(read);
            self->ShowListing(std::move(list), select, ordered);
        },
        std::move(order));
}

void NFileBrowser::FillVolumeList() {
    auto list = std::make_shared<CFileInfoList>();
    LocalFolderReader::ReadVolumes(*list);
    // The null path has to be set before the rows are filled: FinishFill takes it as the sign that
    // there is no way up, and leaves the date column at the 1 set here.
    setICurrentPathString(QString());
    SetDateColumn(1);
    AddFileListToBrowser(std::move(list), QString());
}

void NFileBrowser::AddFileListToBrowser(std::shared_ptr<CFileInfoList> listing, const QString& select) {
    ShowListing(std::move(listing), select, std::nullopt);
}

void NFileBrowser::ShowListing(std::shared_ptr<CFileInfoList> listing, const QString& select,
                               std::optional<SortContext> ordered) {
    // Each listing gets a new number, and work started for an earlier one compares its own number
    // and gives up.
    const unsigned generation = ++iFillGeneration;
    if (!listing) listing = std::make_shared<CFileInfoList>();
    const SortContext context = CurrentSortContext();
    // The order a reader used is worth nothing if the user chose another sort in the meantime.
    if (ordered && !(*ordered == context)) ordered.reset();
    // Three kinds of listing skip the worker: one already in order, one short enough to sort here,
    // and one for which the pane has no order to give. Only the first leaves iFillOrder set, so
    // the others are sorted in FinishFill.
    auto order = ordered || size_t(listing->GetCount()) <= kSyncSortLimit ? nullptr : ListingOrder();
    if (!order) {
        iFillOrder = ordered;
        FillRows(std::move(listing), select);
        return;
    }
    // A long listing (a remote one) is put in order on a worker, so that the main thread never
    // sorts its rows; the rows shown stay until it comes back, and a newer listing makes it void.
    iFilling = true;
    QPointer<NFileBrowser> self(this);
    // The listing is moved into the thread, which does not touch the pane. The result is posted to
    // the application object, not to the pane, so the guarded pointer is tested on the main
    // thread, where the pane is deleted.
    std::thread([self, listing = std::move(listing), order = std::move(order), context, select,
                 generation]() mutable {
        std::shared_ptr<CFileInfoList> sorted = order(std::move(listing));
        QMetaObject::invokeMethod(
            qApp,
            [self, sorted = std::move(sorted), context, select, generation]() mutable {
                // If listing 5 is still being sorted when listing 6 arrives, the result of 5 finds
                // 6 here and is dropped.
                if (!self || self->iFillGeneration != generation) return;
                self->iFillOrder = context;
                self->FillRows(std::move(sorted), select);
            },
            Qt::QueuedConnection);
    }).detach();
}

void NFileBrowser::FillRows(std::shared_ptr<CFileInfoList> listing, const QString& select) {
    if (listing->GetCount() <= kFillSlice) {
        // The old rows go while the listing they were made from is still held; replacing the
        // listing first could free entries they refer to. The new rows are then made by
        // FinishFill, which finds iNodes empty.
        RemoveAllRows();
        SetListing(std::move(listing));
        FinishFill(select);
        return;
    }
    // A long listing becomes rows a slice per turn of the event loop, aside from the rows shown,
    // so that the window never waits long; the rows change over at once at the end.
    iFilling = true;
    auto pending = std::make_shared<Row::Array>();
    pending->reserve(size_t(listing->GetCount()));
    FillSlice(std::move(listing), std::move(pending), 0, select, iFillGeneration);
}

void NFileBrowser::FillSlice(std::shared_ptr<CFileInfoList> listing, std::shared_ptr<Row::Array> pending,
                             int start, const QString& select, unsigned generation) {
    // Tested at the start of each slice, so an outdated fill ends here and the rows it has
    // gathered are freed with it.
    if (generation != iFillGeneration) return;
    FileInfoClass* entry = nullptr;
    int index = start;
    const int end = start + kFillSlice;
    // GetNext moves the index on itself. Entries that AddRow skips still count towards the slice.
    while (index < end && listing->GetNext(entry, index))
        AddRow(entry, *pending, iParentRow.get());
    if (listing->HasItemAt(index)) {
        QPointer<NFileBrowser> self(this);
        // A timer of zero lets waiting events run before the next slice. Listing and rows travel
        // along in the lambda, since no member holds them yet.
        QTimer::singleShot(0, this, [self, listing, pending, index, select, generation]() mutable {
            if (self) self->FillSlice(std::move(listing), std::move(pending), index, select, generation);
        });
        return;
    }
    RemoveAllRows();
    SetListing(std::move(listing));
    // RemoveAllRows has emptied the pane, so the swap puts the finished rows in place without
    // copying them.
    iNodes.swap(*pending);
    FinishFill(select);
}

// The common end of both ways of filling. iFilling drops first, so that whatever the refresh and
// the signal set off sees a pane that is done.
void NFileBrowser::FinishFill(const QString& select) {
    iFilling = false;
    if (iType == 2 && !iCurrentPath.isNull()) SetDateColumn(0);
    // Empty means the short way, where the rows are still to be made. After slices the rows are
    // there already and must not be added twice.
    if (iNodes.empty()) {
        iNodes.reserve(size_t(iListing->GetCount()));
        FileInfoClass* entry = nullptr;
        for (int i = 0; iListing->GetNext(entry, i);)
            AddRow(entry, iNodes, iParentRow.get());
    }
    // A local pane can go up even from "/", to the volume list; a remote one stops at "/".
    iCanGoUp = iType == 2 ? !iCurrentPath.isNull() : iRemotePath != QLatin1String("/");
    // Rows that came in the pane's order (a sort may have been chosen meanwhile) are not sorted again.
    const bool inOrder = iFillOrder && *iFillOrder == CurrentSortContext();
    iFillOrder.reset();
    RefreshAndSelect(select, inOrder);
    Q_EMIT FolderChanged();
    if (iChangedWhileFilling) {
        // The flag is cleared before the delayed refresh is set, so a change during the next fill
        // is noted afresh.
        iChangedWhileFilling = false;
        PerformAfter(QStringLiteral("RefreshAfterFill"), 1000, [this] { RefreshForRow(iParentRow.get()); });
    }
}

// --- Rows
// ----------------------------------------------------------------------------------------------------

NFileBrowser::Row* NFileBrowser::AddRow(FileInfoClass* entry, Row::Array& array, Row* parent) {
    // Returns null for a missing entry and for "..", which gets no row because going up has its
    // own control. Callers have to allow for that.
    if (!entry) return nullptr;
    const QString name = entry->iDisplayName.Value();
    if (name.compare(QLatin1String(".."), Qt::CaseInsensitive) == 0) return nullptr;
    auto row = std::make_shared<NFileBrowserRow>(this);
    row->iName = name;
    row->setIItemID(entry);
    row->SetSizeDatePermFromFileInfo(entry, false);
    if (entry->iAttributes & kFileOverwrite) row->SetIcon(GetRemoteIcon(entry));
    row->pParent = parent;
    array.push_back(std::move(row));
    // The array owns the row, and the row is allocated on its own, so the bare pointer stays good
    // when the array grows, until the row is removed.
    return array.back().get();
}

NFileBrowser::Row* NFileBrowser::AddRow(FileInfoClass* entry) {
    Row* row = AddRow(entry, iNodes, iParentRow.get());
    // Paste is switched off even when the entry was skipped.
    if (iBrowser2) iBrowser2->SetPasteAvailable(false);
    return row;
}

void NFileBrowser::AddAndEditNewItem(FileInfoClass* entry) {
    // The item is found again by its shown name, since the refresh may sort its row elsewhere.
    if (AddRow(entry)) RefreshAndEditNewItem(entry->iDisplayName.Value());
}

// Adds up the direct children only, so subfolders must have their sizes first. Children of 100 and
// 250 give 350; a single child showing "-" has no known size, and then the folder stays untouched
// and the answer is false. A folder whose child list is there but empty gets 0.
bool NFileBrowser::UpdateFolderSize(Row* row) {
    if (!row || !row->iChildren) return false;
    uint64_t sum = 0;
    for (const RowPtr& child : *row->iChildren) {
        if (child->iSize == QLatin1String("-") || !child->iItemID()) return false;
        sum += child->iItemID()->iSize;
    }
    if (FileInfoClass* entry = row->iItemID()) entry->iSize = sum;
    row->iSize = ConvertSize(sum);
    return true;
}

void NFileBrowser::UpdateParentFoldersSize(Row* row) {
    // Goes from the inside out, because each folder's sum uses the one just stored below it. It
    // stops before the root row, or at the first folder that cannot be summed, as those above
    // would be wrong too.
    for (Row* parent = row ? row->pParent : nullptr; parent && !parent->iRoot; parent = parent->pParent)
        if (!UpdateFolderSize(parent)) break;
}

void NFileBrowser::RemoveAllRows() {
    NBrowser::RemoveAllRows();
}

// True from the start of a sort on the worker or of a sliced fill until FinishFill; short listings
// do not set it.
bool NFileBrowser::Filling() const {
    return iFilling;
}

bool NFileBrowser::LocalFolderReaderVolumes(CFileInfoList& list) const {
    return LocalFolderReader::ReadVolumes(list);
}
