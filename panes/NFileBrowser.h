// One file list pane of a browser window tab: a local folder, a remote folder of one site, or
// the results of a search. The pane owns its protocol client and site record, its listing and
// the top row of its tree, its folder-size counter and its folder watcher; it is the data
// source of its outline (through NFileBrowserModel), sorts its rows, merges fresh listings
// into them, follows changes on disk and goes through its back and forward history. The
// window's document (NPaneDelegate) drives it: it runs the pane's remote commands and hands it
// listings.
//
// Everything here runs on the main thread; the counter, the folder reader and the icon workers
// hand their results over as messages.
#pragma once

#include "engine/core/CThread.h"
#include "engine/core/PortMessageContext.h"
#include "engine/records/CServerInfo.h"
#include "engine/text/DateTime.h"
#include "panes/NBrowser.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CBrowserFinder;
class NTrace;
class QAbstractButton;
class QComboBox;
class NMainProgress;
class NStatusForObject;
class QSocketNotifier;
class CTextConverter;
class CFtpClient;
class CLocalCounter;
class NLocalCopier;
class CLocalLister;
class FileWatcher;
class NBackFwd;
class NBrowserView;
class NCounterItem;
class NTabs;
class QLabel;
class QMimeData;
class QTimer;
struct NBackFwdObject;

class NFileBrowser : public NBrowser, public PortMessageContext {
    Q_OBJECT
public:
    // Listing request markers.
    static constexpr char kExpandMarker[] = "*#sta1#poz#*";
    static constexpr char kRefreshMarker[] = "*#sta2#poz#*";

    NFileBrowser();
    ~NFileBrowser() override;

    // --- Set-up, type and teardown -------------------------------------------------------------------
    void SetupBrowser(NTypeHeadOutline* outline, NPaneDelegate* delegate, bool editable) override;
    void SetType(int type) override;
    void SetBrowserTab(NBrowserView* tab) { iBrowserTab = tab; }
    NBrowserView* BrowserTab() const { return iBrowserTab; }
    void SetStatusControls(QLabel* status, QLabel* placard);
    // The rest of the status line: the progress bar, the rate and time-left text, the stop button.
    void SetProgressControls(NMainProgress* progress, QLabel* progStatus, QAbstractButton* stopBtn);
    void SetBackFwd(NBackFwd* backFwd) { iBackFwd = backFwd; }
    NBackFwd* BackFwd() const { return iBackFwd; }
    unsigned BrowserId() const { return iBrowserId; }
    void SetHandlerActive(bool active) override { iHandlerActive = active; }
    bool iHandlerActive_() const { return iHandlerActive; }
    void ReleaseTimersAndThreads();
    void ImportantUnregisters();
    void Lock() override;
    void Unlock() override;

    // --- Site, client and names ------------------------------------------------------------------------
    CServerInfo* ConnectInfo() const { return iConnectInfo.get(); }
    void SetConnectInfo(const CServerInfo& record);
    CFtpClient* Client() const { return iFtp.get(); }
    // The pane takes the client over (a client of its site, connected or not).
    void SetClient(CThreadPtr<CFtpClient> client);
    CThreadPtr<CFtpClient> TakeClient();
    void InitConverters();
    XString RealFileName(const QString& name) const;
    int iAsyncCommand = 0;
    bool iLocalCopyInProgress = false;
    bool iLocalZipInProgress = false;
    bool iRemoteZip = false;
    bool iNeedRefresh = false;
    bool iNeedRefresh2 = false;
    bool iLeftSide = true;
    QPointer<NFileBrowser> iOppositeBrowser;
    NTabs* iTabs = nullptr;
    bool SupportTypeAhead() const { return iType == 1 || iType == 2; }
    bool EnterGoesAsDblClk() const { return iType == 1 || iType == 2; }
    // The archive path while a local pane shows the inside of an archive; archives are not
    // listed by this build, so never.
    const char* ContainsZipListing() const { return nullptr; }

    // --- What the window's document keeps on the pane for its commands ---------------------------------
    // How the connection was made (1 quick connect, 2 new, 3 reconnect, 4 restored tab).
    int iConnectType = 0;
    bool iConnecting = false;
    bool iMakeingStoredCmd = false;
    bool iIsReportingError = false;
    // The password is forgotten after this connection attempt.
    bool iClearPassword = false;
    // A log-in chain runs (from the log-in to the first change of folder).
    bool iLogin = false;
    bool iUseOfflineBrowsing = false;
    // The running listing may answer from the offline cache; the remote folders listed from the
    // server since the pane's connection was made (a cached listing of any other folder may be
    // older than the session).
    bool iListingMayBeCached = false;
    QSet<QString> iServerListedFolders;
    bool iListOfflineOptimize = false;
    bool iCwdOnLink = false;
    bool iStopAfterCwd = false;
    bool iDosDriveEnabled = false;
    int iNoData = 0;
    int iActionAfterBBE = 0;
    // While the pane's client is lent to the transfer manager: the folder the pane showed.
    QString iStolenFtpWithPath;
    // The folder to enter right after log-in instead of the site's remote folder.
    QString iChangeDirAfterLogin;
    void SetChangeDirAfterLogin(const QString& folder) { iChangeDirAfterLogin = folder; }
    // The remote home folder in the server's bytes.
    QByteArray iRemoteHome;
    // The name to select after the next listing.
    QString iSelectRemoteOn;
    bool iUseSelectRemoteOn = false;
    void SetSelectRemoteOn(const QString& name) { iSelectRemoteOn = name; }
    void StoreSelectRemoteOn();
    void RestoreSelectRemoteOn();
    // The keep-alive timer between commands.
    QPointer<QTimer> iNoopTimer;
    // Between commands: the watch on the client's idle control connection (the server may end
    // the session), and the keep-alives it started since the last other command.
    QPointer<QSocketNotifier> iIdleWatch;
    int iIdleProbes = 0;
    void StopIdleWatch();
    // The pane's part of the minimised window's title, its percent, a put-aside transfer icon.
    QString pMiniTitle;
    int pProgress = 0;
    QString pTransImage;
    // The pane's transcript (made with the pane).
    NTrace* Trace() const { return iTrace.get(); }
    // The path selector (the folder pop-up) of the pane's tab.
    QComboBox* iPathSelector = nullptr;
    // The server text in the pane's names: decoded with its converter, percent-decoded when the
    // site says its names are percent-encoded.
    QString DecodeRemoteText(const QByteArray& bytes) const;
    // The drive letter and colon a DOS-type remote path begins with, else "".
    QString GetDriveLetterFromRemotePath() const;

    // --- Status line and progress -----------------------------------------------------------------------
    // The tab's transfer icon by name ("connectIco", "listIco", ...; "" none).
    void SetTransferIcon(const QString& name);
    QString TransferIcon() const { return iTransferIcon; }
    void RememberTransferIcon() { pTransImage = iTransferIcon; }
    // The texts before the time left, the time left and the rate; ClearTimeStrings empties them.
    void SetTimeStrings(const QString& left, const QString& time, const QString& rate);
    void SetTimeLeft(const QString& time);
    void SetRate(const QString& rate);
    void ClearTimeStrings();
    QString TimeStatusText() const;
    // The shared status line: an own operation (fromTM NO) or the transfer manager's (YES)
    // starts or ends; animate asks for an indeterminate bar. State 0 idle, 1 transfers in
    // front, 2 own operation, 3 and 4 own operation with transfers behind it. The transfers end
    // with the pane's record of the queue (complete: the bar fills before it goes).
    void TransferStartedFromTM(bool fromTM, bool animate);
    void TransferStarted() { TransferStartedFromTM(false, false); }
    void TransferFinishedFromTM(bool fromTM, const NStatusForObject* values);
    void TransferFromBrwsFinished() { TransferFinishedFromTM(false, nullptr); }
    void TurnOffProgressWithDelay();
    // The transfer manager's report for the pane, about twice a second: its record, whether its
    // rows only wait for a connection or an answer, and whether they all delete.
    void SetBrowserProgress(const NStatusForObject* status, bool waitingFor, bool deleteOnly);
    // The status field shows the transfers' text (SetOrigStatus) or the pane's own (SetStatus).
    void SetOrigStatus();
    void SetStatus();
    // What the status field shows now.
    QString VisibleStatus() const { return iOrigStatus ? iTransferStatusText : iStatusText; }
    // Items were queued for the pane: "added to the queue" blinks in the transfers' status and
    // the text before comes back (FinishNotify).
    void NotifyOfAddedItems(int count, int kind, bool first);
    void FinishNotify();
    int iProgressState() const { return iProgressState_; }
    bool iStopBtnEnabled() const { return iStopBtnEnabled_; }
    // The stopped command's notice in the status line.
    void SetAbortMode(const QString& key);
    // The placard shows the connection (the site) instead of the item count.
    void SetPlacardInfo2(bool on);
    bool PlacardInfo2() const { return iPlacardInfo2; }

    // --- Folders ----------------------------------------------------------------------------------------
    QString iCurrentPathString() const { return iCurrentPath; }
    void setICurrentPathString(const QString& path);
    QString RemotePath() const { return iRemotePath; }
    void SetRemotePath(const QString& path);
    CFileInfoList& Listing() { return *iListing; }
    // Replaces the pane's listing (and so its top-level entries) by this one.
    void SetListing(std::shared_ptr<CFileInfoList> listing);
    Row* pParentRow() const { return iParentRow.get(); }
    bool CanGoUp() const { return iCanGoUp; }
    void CanGoUp(bool flag) { iCanGoUp = flag; }
    // Whether the shown folder may become a favourite; the favourites button follows it unless
    // the pane is busy.
    bool iCanFavor() const { return iCanFavor_; }
    void CanFavor(bool flag);
    // Reads a local folder on the pane's worker and shows it (the document's FillFileListFromDir).
    bool StartLocalRead(const QString& folder, const QString& select);
    // Reads a local folder into the list with the pane's switches (the document's GetListing).
    bool ReadLocalFolderInto(CFileInfoList& list, const QString& folder) const;
    // The volume list (the document's FillVolumeList).
    void FillVolumeList();
    // Replaces the rows by the listing's entries and selects the name (AddFileListToBrowser).
    void AddFileListToBrowser(std::shared_ptr<CFileInfoList> listing, const QString& select);
    // The status line's text and whether the folder shown is watched.
    QString StatusText() const { return iStatusText; }
    void SetStatusText(const QString& text);
    bool FolderWatched() const;
    bool Filling() const;

    // --- Rows (file row tree) --------------------------------------------------------------------------
    Row* AddRow(FileInfoClass* entry, Row::Array& array, Row* parent);
    Row* AddRow(FileInfoClass* entry);
    void AddAndEditNewItem(FileInfoClass* entry);
    bool UpdateFolderSize(Row* row);
    void UpdateParentFoldersSize(Row* row);

    // --- Listings ---------------------------------------------------------------------------------------
    bool ListingRequest(const QString& request);
    void SubfolderListingReady(bool failed);
    bool MergeRow(Row* row, CFileInfoList* listing);
    bool MergeRowWithPath(const QString& path, CFileInfoList* listing);
    Row* GetRowWithPath(const QString& path);
    static QString SubforderWithoutPrefix(const QString& text);
    void SetZipIndicators(CFileInfoList& listing);
    QStringList SaveExpandedItems();
    void RestoreExpandedItems(const QStringList& items);
    QStringList ArrayOfExpandedFolders();
    void UpdateWatchedPath(Row* row, bool add);
    void setIWatchingExpandedFolders(bool flag);
    bool iWatchingExpandedFolders() const { return iWatchingExpanded; }
    QStringList iWatchingPaths() const { return iWatchingPathList; }
    void setIFilterString(const QString& text);
    QString iFilterString() const { return iFilter; }
    void UpdateNames();
    void RemoveAllRows() override;
    void CollapseFolders();
    void ClearWaitingForList() { iWaitingForList.clear(); }
    int WaitingListCount() const { return int(iWaitingForList.size()); }
    QStringList WaitingList() const { return iWaitingForList; }
    void RemoveWaitingRequest(const QString& text) { iWaitingForList.removeAll(text); }
    int ListingRequestTry() const { return iListingRequestTry; }

    // --- Columns, dates, kinds and icons ---------------------------------------------------------------
    void SetNewColumnsViewAndFit(bool fit);
    void UpdateColumnsInfo();
    void SetDateColumn(int mode);
    bool RestoreLayoutWithPrefix(const QString& prefix, int index);
    void CreateDateFormaters();
    // The widest of the texts in the pane's font with a cell's margins, at least the column title's.
    int TextColumnWidth(const QStringList& texts, int column) const;
    QString ConvertDateTime(const UTCDateTime* time) const;
    static QString ConvertDateTimeFull(const UTCDateTime* time);
    static void PrepareItemKind(Row* row, int type);
    QIcon GetRemoteIcon(const FileInfoClass* entry) const;
    static QIcon GetRemoteImage(const FileInfoClass* entry);
    static QIcon LinkIconOn(const QIcon& image, int size);
    bool Perm() const;
    bool Ext() const;
    // The Size column's least width in the pane's font: its title and the widest size texts whole.
    int SizeColumnLeast() const;
    // The Date column's width for a date and time with seconds.
    int DateColumnWanted() const;
    // The list's width for its shown columns whole, the Name column at ease.
    int ColumnsWidth() const;
    static constexpr int kNameAtEase = 260;
    int DateColumnType() const { return iDateColumnType; }

    // --- Order and folder sizes -------------------------------------------------------------------------
    // What the order of rows depends on, copied so that it may be applied on another thread.
    struct SortContext {
        bool descending = false;
        bool foldersFirst = true;
        bool caseSensitive = false;
        int64_t column = 1;
        int type = 2;
        bool operator==(const SortContext&) const = default;
    };
    struct EntryFacts {
        bool present = false;
        uint32_t attributes = 0;
        uint64_t size = 0;
        int64_t seconds = 0;
        uint16_t fraction = 0;
    };
    // One row as the order sees it: its shown name, its entry's facts, its kind and permissions.
    struct SortKey {
        QString name;
        EntryFacts entry;
        QString kind;
        QString attr;
    };
    // Folders with more rows than this are re-sorted on a worker thread.
    static constexpr size_t kSyncSortLimit = 5000;
    SortContext CurrentSortContext() const;
    // Orders the rows shown (a long folder on a worker: the rows change over when it is done).
    void ReSort() override;
    bool Sorting() const { return iSorting; }
    void SortArray(Row::Array& rows) override;
    void ReSortWithoutStoringSel(Row::Array& rows) { SortArray(rows); }
    void ReSortWithoutStoringSel() override;
    // The row comparison: negative when a comes before b.
    int CompareRows(const Row* a, const Row* b) const;
    // The pane's order as a function over a listing, for the folder reader's thread: a copy of
    // the sort state that touches no row; none for orders only rows can give.
    std::function<std::shared_ptr<CFileInfoList>(std::shared_ptr<CFileInfoList>)> ListingOrder() const;
    void ChangeSizeOfItem(Row* row, uint64_t size, int index);
    void ChangeSizeItem(const QString& name, uint64_t size);
    void ChangeSizeItem(const QString& name, const QByteArray& reply, bool itIsSize);
    void ChangeSizeItem(const QString& name, const QString& sign);
    void CreateCounterList();
    void AddCounterListItem(std::unique_ptr<NCounterItem> item);
    NCounterItem* CounterListItem(int index) const;
    int CounterListSize() const { return int(iCounterList.size()); }
    void RemoveCounterListItem();
    void DisposeCounterList();
    void StopCounterTimer();
    CLocalCounter* LocalCounter() const { return iLocalCounter.get(); }
    // The pane's local copier, made on first use; its channel reaches the pane's document.
    NLocalCopier* LocalCopier();
    // Stops a copy that runs and lets the copier's channel go (the window closes).
    void StopLocalCopier();
    // Counts the selected folders one by one (local panes through the counter thread).
    void CalcDirSize();

    // --- Selection commands ------------------------------------------------------------------------------
    void SelectGroup(const QString& pattern, bool select);
    bool GetNextFileRowSel(Row** row, SelList& list);
    bool GetNextFileSel(FileInfoClass** entry, SelList& list);
    Row* GetItemSelAfterRemoving();
    FileInfoClass* GetFileSelAfterRemoving();
    Row* FileRowAtIndex(int index);

    // --- Data source (the outline's questions) -------------------------------------------------------------
    int NumberOfChildren(Row* item);
    QVariant ObjectValue(Row* row, int columnId);
    bool SetObjectValue(Row* row, int columnId, const QString& value);
    bool ShouldEdit(Row* row, int columnId);
    bool ShouldExpand(Row* row);
    // Whether the running command lists this row's folder (its own expansion asked for it).
    bool IsListingFor(const Row* row) const {
        return iAsyncCommand == 5 && row && iListingFor == row->RelativePath();
    }
    void ItemWillExpand(Row* row);
    void ItemDidExpand(Row* row);
    void ItemDidCollapse(Row* row);
    void SelectionDidChange();
    void DidClickTableColumn(int columnId);
    QIcon RowIcon(Row* row);
    QColor TextColor(Row* row, int columnId) const;
    void RowHasChanged(Row* row);
    void OutlineClicked(bool fromClick, int clickedRow);
    void DoubleClick(bool fromClick, int clickedRow);
    // In-place editing.
    void ControlTextDidBeginEditing() { iEditingAccepted = true; }
    void SetEditingAccepted() { iEditingAccepted = true; }
    void ControlTextDidEndEditing(bool cancelled);
    Row* RowBeingEdited() const { return iRowBeingEdited; }
    void SetRowBeingEdited(Row* row) { iRowBeingEdited = row; }
    int iPicturePreview = 0;
    int iColorTags = 0;
    void SetDragging(bool dragging) { iDragInProgress = dragging; }

    // --- Drag and drop, cut, copy and paste ---------------------------------------------------------------
    // Private clipboard and drag types; files travel as text/uri-list (and, on the clipboard, as
    // the file managers' copied-files type, whose first line says "copy" or "cut").
    static constexpr char kMimePromiseDragging[] = "application/x-morlu-promise-dragging";
    static constexpr char kMimePromiseDrag[] = "application/x-morlu-promise-drag";
    static constexpr char kMimeLocalDrag[] = "application/x-morlu-local-drag";
    static constexpr char kMimeCopiedFiles[] = "x-special/gnome-copied-files";
    // Sites dragged from the site manager: a property list, an array with one dictionary per site.
    static constexpr char kMimeSiteDrag[] = "application/x-morlu-ab-drag-info";
    // What the rows carry out of the pane (null: nothing, the pane refuses). Remote rows become
    // the pane's promise (this process alone can take them); local rows their paths. The
    // clipboard form marks its data "copy" (Cut turns it into "cut").
    QMimeData* WriteItems(const std::vector<Row*>& rows, bool clipboard);
    // Whether and how the data may be dropped on the row (null: the pane's folder); `target`
    // receives the folder row the drop goes to (null for the pane's folder).
    Qt::DropAction ValidateDrop(const QMimeData* data, Row* row, Qt::KeyboardModifiers keys, Row** target);
    // Whether a drop of the source pane's rows onto this pane's folder would be taken (the copy
    // commands ask before they offer themselves); nothing is written anywhere.
    Qt::DropAction ValidateRowsDrop(NFileBrowser* source, const std::vector<Row*>& rows);
    // A file manager took the dragged remote rows by direct save: the downloads into the folder
    // it named start ("S"), or nothing does ("E": not a local folder, the Trash, nothing promised).
    QByteArray FulfilDirectSave();
    // Runs the drop (or a paste: `paste`); false when nothing was started.
    bool AcceptDrop(const QMimeData* data, Row* row, Qt::KeyboardModifiers keys, bool paste);
    // The operations the pane's rows offer to a drop target.
    Qt::DropActions DraggingSourceOperationMask() const;
    // The drag of the pane's promise ended.
    void PromisedDragHasFinished();
    // For a drag of exactly one of this pane's own remote rows: the row's remote path (the
    // pane's folder joined with it by the server's path type) and its attribute word.
    bool GetPromisedPath(const QMimeData* data, QString* path, uint32_t* attributes) const;
    // Edit > Cut, Copy and Paste on the pane's chosen rows (the context menu's clicked rows).
    bool CutItems();
    bool CopyItems(bool contextMenu);
    bool PasteItems();
    // Whether the clipboard holds something this pane can take.
    bool CanPaste() const;

    // --- Watching and history ---------------------------------------------------------------------------
    void PathWatcherEventOccurred(const QString& path, uint32_t flags);
    Row* RowForPath(const QString& path);
    Row* RowPath(const QString& path, const Row::Array& rows);
    void RefreshForRow(Row* row);
    void CheckParents();
    void BackFwdAction(int tag, const NBackFwdObject& entry);
    FileWatcher* Watcher() const { return iWatcher; }

Q_SIGNALS:
    // The shown folder or the rows changed (for the tab's path bar and placard).
    void FolderChanged();
    void StatusChanged(const QString& text);
    // The pane was locked (busy) or unlocked.
    void BusyChanged(bool busy);
    void TransferIconChanged(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class NFileBrowserModel;
    void DeliverIcons(const std::vector<std::pair<std::weak_ptr<Row>, QImage>>& icons);
    void StartIconTask();
    void CounterTick();
    void ShowWatchProblem(const QString& path, const QString& reason);
    void RemoveAllRowsQuietly();
    // Shows the listing; one that came in the order `ordered` names is not sorted again, and a
    // long one in no known order is put in the pane's order on a worker first.
    void ShowListing(std::shared_ptr<CFileInfoList> listing, const QString& select,
                     std::optional<SortContext> ordered);
    // Makes the rows of a listing in place of those shown.
    void FillRows(std::shared_ptr<CFileInfoList> listing, const QString& select);
    void FillSlice(std::shared_ptr<CFileInfoList> listing, std::shared_ptr<Row::Array> pending, int start,
                   const QString& select, unsigned generation);
    void FinishFill(const QString& select);
    // The order the listing being filled came in, when one is known.
    std::optional<SortContext> iFillOrder;
    // Rows made per turn of the event loop when a long listing is shown.
    static constexpr int kFillSlice = 10000;
    unsigned iFillGeneration = 0;
    bool iFilling = false;
    bool iChangedWhileFilling = false;
    QString iListingFor;
    bool LocalFolderReaderVolumes(CFileInfoList& list) const;

    void UpdateTimeStatus();
    void ShowStatusField();
    void SetTransferStatus(const QString& text);
    void SetStatusClickable(bool clickable);
    void SetBarAnimated(bool animated);
    void EndOfStatusLine(const NStatusForObject* values, bool determinate);
    QString TransferStatusFor(const NStatusForObject& status, bool deleteOnly) const;
    struct SortJob {
        struct Part {
            Row::Array* array = nullptr;
            std::vector<SortKey> keys;
            std::vector<const Row*> rows;
            std::vector<uint32_t> order;
        };
        std::vector<Part> parts;
    };
    void ApplyOrder(SortJob& job);
    static bool ContainsArray(const Row* row, const Row::Array* array);
    unsigned iSortGeneration = 0;
    bool iSorting = false;
    std::unique_ptr<NTrace> iTrace;
    QString iTransferIcon;
    QString iLeftStat, iTimeStat, iRateStat;
    NMainProgress* iProgress = nullptr;
    // The transfers' side of the status line (see NFileBrowserStatus.cpp).
    bool iOrigStatus = false;
    bool iStatusClickable = false;
    QString iTransferStatusText;
    QString iOrigStatusValueWhenAnimated;
    double iProgressValueWhenAnimated = 0;
    QString iOrigStatusString;
    QString iAddedText;
    QString iTransRate, iTmLeftStr;
    QLabel* iProgStatus = nullptr;
    QAbstractButton* iStopBtn = nullptr;
    int iProgressState_ = 0;
    bool iStopBtnEnabled_ = false;
    bool iPlacardInfo2 = false;
    QString iStoredSelectRemoteOn;
    std::unique_ptr<CTextConverter> iRemoteLocalFNConv;
    std::unique_ptr<CTextConverter> iLocalRemoteFNConv;
    unsigned iBrowserId = 0;
    NBrowserView* iBrowserTab = nullptr;
    NBackFwd* iBackFwd = nullptr;
    QLabel* iStatus = nullptr;
    QLabel* iPlacard = nullptr;
    QString iStatusText;
    QString iCurrentPath;
    QString iRemotePath;
    bool iCanGoUp = false;
    bool iCanFavor_ = true;
    bool iHandlerActive = false;
    std::unique_ptr<CServerInfo> iConnectInfo;
    CThreadPtr<CFtpClient> iFtp;
    std::shared_ptr<CFileInfoList> iListing;
    RowPtr iParentRow;
    QStringList iWaitingForList;
    int iListingRequestTry = 5;
    QStringList iWatchingPathList;
    bool iWatchingExpanded = true;
    QString iFilter;
    FileWatcher* iWatcher = nullptr;
    QString iWatchProblem;
    CThreadPtr<CLocalCounter> iLocalCounter;
    CThreadPtr<NLocalCopier> iLocalCopier;
    // Whether the pane takes drops at all now; a file row gives way to the pane's folder.
    bool ValidateTarget(Row*& row, Row** target);
    // A drop of remote rows (of `promise`) or of local paths onto the row (null: the folder).
    Qt::DropAction ValidateItems(NFileBrowser* promise, const std::vector<const Row*>& promised,
                                 const QStringList& paths, Row* row, Qt::KeyboardModifiers keys, Row** target);
    // The promised rows and the entries they own.
    Row::Array iPromisedNodes;
    std::vector<std::unique_ptr<FileInfoClass>> iPromisedEntries;
    bool iCut = false;
    void SetPromise(const std::vector<Row*>& rows);
    CThreadPtr<CLocalLister> iLister;
    std::vector<std::unique_ptr<NCounterItem>> iCounterList;
    QTimer* iCounterTimer = nullptr;
    bool iCounterStarting = false; // the next count waits for the counter's thread to leave
    std::unique_ptr<CBrowserFinder> iBrwsFinder;
    int iDateColumnType = 0;
    bool iCol3Time = false, iCol3Date = false, iSeconds = false;
    std::unique_ptr<DateFormatter> iDateTimeFormater;
    bool iEditingAccepted = false;
    bool iDragInProgress = false;
    Row* iRowBeingEdited = nullptr;
    std::vector<std::pair<QString, std::weak_ptr<Row>>> iTaskIconArray;
};
