// The transfer manager: the one transfer queue of the application with its observed folders,
// offline listing cache and connection pool. Downloads, uploads, deletes and server-to-server
// copies become rows (NMTMRow), small files grouped, one parent row per request; rows start
// oldest first while fewer pooled connections are busy than the parallel limit, within the
// daily time window when one is set; each row's NFtpTask runs its command on a pooled client
// and reports back here (NFtpTaskDelegate).
//
// Everything here runs on the main thread. Other threads hand requests over with
// AddTasksFromAnyThread and never touch a row.
#pragma once

#include "engine/pool/NFtpTaskDelegate.h"
#include "engine/records/CFileInfoList.h"
#include "engine/records/CServerInfo.h"
#include "transfers/queue/NMTMRow.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class CPortComm;
class CustomBadge;
class NMTMBrowser;
class QAbstractButton;
class QAction;
class QLabel;
class QMainWindow;
class QSpinBox;
class QStackedWidget;
class QTextEdit;
class QToolBar;
class DBOfflineBrowser;
class NClientManager;
class NFileBrowser;
class NObservedFolders;
class NStatusForBrowser;
class NStatusForParent;
class QMenu;
class QWidget;

class NMTM : public QObject, public NFtpTaskDelegate {
    Q_OBJECT
public:
    // MainState values.
    static constexpr int kAllEnded = 1, kRunning = 2, kAllEndedWithErrors = 3, kRunningWithErrors = 4;
    // Top-level rows kept at most, and how many of the oldest go when there are more.
    static constexpr size_t kMaxTopRows = 3000, kDroppedRows = 100;
    static constexpr int kDefaultMaxTasks = 4;

    using Row = NMTMRow;
    using RowPtr = NMTMRow::Ptr;
    using Rows = NMTMRow::Array;

    // One request of AddTasks: the transfer kind, the item list (header first), the site, the
    // remote and local folders and the pane that asked.
    struct Request {
        int kind = 0;
        std::unique_ptr<CFileInfoList> items;
        std::unique_ptr<CServerInfo> server;
        QString remotePath;
        QString localPath;
        QPointer<NFileBrowser> browser;
        // Told on the main thread with the rows made (none when nothing was queued), before
        // they start.
        std::function<void(const Rows& rows)> added;
    };

    // What the application lends the queue: the refresh of the remote panes showing a folder of
    // a site (item: the row to update, or none for a full listing), and the opening of a file
    // downloaded for editing.
    using RefreshHook = std::function<void(const CServerInfo& site, const QString& path, NMTMRow* item)>;
    using EditHook = std::function<void(const QString& localPath, NMTMRow* row, const FileInfoClass& entry)>;
    // The front browser window, or null when none is open.
    using BrowserWindowHook = std::function<QWidget*()>;

    NMTM();
    ~NMTM() override;

    // The one manager, or null before Init and after FreeAll.
    static NMTM* Shared();

    // Makes the observed folders, the offline cache and the connection pool, in that order.
    void Init();
    // Stops every row and lets go of the pool, the cache and the observed folders.
    void FreeAll();

    NObservedFolders* iObservedFolders() const { return iObserved.get(); }
    NClientManager* iCM() const { return iPool.get(); }
    NClientManager* CM() override { return iPool.get(); }
    DBOfflineBrowser* OfflineCache() const { return iCache.get(); }
    void UpdateServers(const CServerInfo& site, const QVariant& value, const QString& key) override;

    // --- The queue -------------------------------------------------------------------------------
    // Top-level rows, newest first.
    const Rows& iNodes() const { return iNodes_; }
    // Rows of the current run.
    const Rows& iTransfers() const { return iTransfers_; }
    bool iAddingInProgress() const { return iAddingInProgress_; }
    NMTMRow* iErrorRow() const { return iErrorRow_.lock().get(); }

    // --- Adding --------------------------------------------------------------------------------
    // The rows of a request: none (nullopt) when nothing was queued, an empty list when the
    // request waits behind an adding run still under way (it is run when that one ends, and
    // its rows start by themselves). Main thread.
    std::optional<Rows> AddTasks(int kind, const CFileInfoList* elements, const CServerInfo* server,
                                 const QString& remotePath, const QString& localPath, NFileBrowser* browser);
    // Any thread: the request is handed to the main thread, run in its turn, its `added` told
    // and its rows started.
    void AddTasksFromAnyThread(Request request);
    std::optional<Rows> AddTasks2(int kind, const CFileInfoList* elements, const CServerInfo* server,
                                  const QString& remotePath, const QString& localPath, NFileBrowser* browser);
    void AddTask(const RowPtr& row, bool refresh);
    void CreateTaskForRow(const RowPtr& row, std::shared_ptr<const CServerInfo> server,
                          const QString& remotePath, const QString& localPath, int kind,
                          const CFileInfoList* items, NFileBrowser* browser);
    // The entry's path becomes the folder that holds it below the base (a/b.txt under /x: /x/a).
    static void SetPathIn(FileInfoClass* entry, const XString& base);
    void CalculateFolderSize(const QString& localPath, const RowPtr& row);

    // --- Running ---------------------------------------------------------------------------------
    void StartAddedTasks(const Rows& rows);
    // Starts every startable row of the list (null: the whole queue); false at the first refusal.
    bool StartNextTask(const Rows* rows = nullptr);
    bool Start(NMTMRow* row);
    int MaxNumberOfTasks() const { return iMaxTasks; }
    // The stepper: a new limit starts waiting rows 3 s later.
    void SetMaxNumberOfTasks(int count);
    void StepperAction();
    void Stop(NMTMRow* row);
    // The stop menu of a button: the waiting and running rows (of the pane, when given).
    QMenu* StopTasks(QWidget* button, NFileBrowser* pane = nullptr, bool popUp = true);
    void StopAll(NFileBrowser* pane);
    void CancelWaitingTransfers(CPortComm* channel);
    void AllowOverwrite(int answer);
    bool DuplicateSourceAndDestAtTransfer(const NMTMRow* row) const;
    bool UpdateRowBadge(NMTMRow* row);

    // --- Worker replies (NFtpTaskDelegate) ----------------------------------------------------------
    bool FtpTask_CommandFinished(int code, NFtpTask* sender) override;
    bool FtpTask_WFRMessage(const QByteArray& data, NFtpTask* sender, int error, int buttons,
                            CPortComm* portComm) override;
    void FtpTask_Progress(const QByteArray& payload, NFtpTask* sender, unsigned msgId) override;
    void FtpTask_InFolderProgress(const QByteArray& payload, NFtpTask* sender, unsigned msgId) override;
    void FtpTask_ProgressTO(NFtpTask* sender) override;
    void FtpTask_Trace(const QByteArray& line, NFtpTask* sender) override;
    void FtpTask_Trace(int error, NFtpTask* sender) override;
    // Why the task's item failed, as the user reads it: the server's own refusal when it gave one,
    // else the text of the error.
    QString ReasonOf(int error, NFtpTask* task, const NMTMRow* row) const;
    bool HandleFileExistence(const void* data, int code, NMTMRow* row, int buttons, CPortComm* channel);
    void RemoveOfflineInfoFor(NMTMRow* row);
    void RefreshBrowsersFor(NMTMRow* row);
    void Refresh(NMTMRow* row) { Refresh(row, nullptr, true); }
    void Refresh(NMTMRow* row, bool reload) { Refresh(row, nullptr, reload); }
    void Refresh(NMTMRow* row, NFtpTask* task, bool reload);
    void Refresh2(NMTMRow* row, NFtpTask* task, bool reload, int command);
    bool ShouldRefresh(NMTMRow* row) const;
    QString LocalName(const XString& name, NMTMRow* row) const;
    XString RemoteName(const QString& name, NMTMRow* row) const;
    // Answers the question the row's worker waits in (through the row's own task, and only
    // while its client is still the one that asked); false when nobody waits.
    bool Reply(NMTMRow* row, int code, const QByteArray& text = {});

    // --- Folder tasks -------------------------------------------------------------------------------
    void ListingReady(const CFileInfoList* listing, NMTMRow* folder, const char* folderText);
    void MkdReady(NMTMRow* folder, const char* folderText);
    void ItemFolderFinishedInParent(NMTMRow* folder);

    // --- Schedule ---------------------------------------------------------------------------------
    // Whether now lies in the daily window (always when the schedule is off); with `seconds` also
    // the seconds until the window ends (inside) or next starts (outside).
    bool InsideSchedRange(double* seconds) const;
    // The rule alone, for times of day in seconds since midnight.
    static bool InsideRange(double from, double to, double now, double* seconds, double* length = nullptr);
    void UpdateSched();
    void ScheduleStart();
    void ScheduleStop();
    QString SchedTime() const;
    // The schedule sheet on the transfer window.
    void OpenSchedWindow();
    void CloseSchedWnd();
    QWidget* iSchedWnd() const { return iSchedWnd_; }
    // Scheduling is on and a top-level row waits for its window.
    bool WaitForSchedTransfer() const;

    // --- Rows of the window ---------------------------------------------------------------------------
    bool AddTransferRow(NMTMRow* row);
    Rows RemoveFileBrowser(NFileBrowser* pane);
    void RemoveTask(NMTMRow* row);
    void RemoveTasksFromArray(const Rows& rows);
    void RemoveFinished();
    void RemoveAll();
    int NumberOfTransfers() const;
    void MTMRowActionHandler(int action, NMTMRow* row);
    void UpdateOutlineRows();
    void PrefsHasChanged();
    bool iGroupItems() const { return iGroupItems_; }
    uint64_t iGroupSize() const { return iGroupSize_; }
    // The answer of a question sheet shown for a queued task (the row, its channel; `name` the
    // new name typed in the overwrite sheet).
    void FtpUserInterface(int code, NMTMRow* row, CPortComm* channel, const QString& name);

    // --- Status --------------------------------------------------------------------------------------
    // The queue counters (iIleCzego): pending items, all items, bytes counted as progress, bytes in
    // total, rows with errors, bytes transferred.
    enum Counter { kPendingItems, kAllItems, kProgressBytes, kTotalBytes, kErrorRows, kDoneBytes };
    using Counters = std::array<uint64_t, 6>;

    // The counters over the group's children, or over the current run (filling the panes'
    // records); `connectingOrHeld` tells whether some row connects or is held while none transfers.
    Counters WyznaczIleCzego(bool* connectingOrHeld, NMTMRow* group = nullptr);
    const Counters& iIleCzego() const { return iIleCzego_; }
    NStatusForBrowser* StatusForBrowser(NFileBrowser* pane);
    NStatusForParent* StatusForParent(NMTMRow* row);
    // 1 all ended without errors, 2 running without errors, 3 all ended with errors, 4 running
    // with errors (errors count among ended rows only).
    int MainState() const;
    bool IsRunning() const { return MainState() == kRunning || MainState() == kRunningWithErrors; }
    // Rows of the run that have not ended (and how many of those ended ended with errors).
    bool TransferInProgress(int* running, int* errors) const;
    bool TransferInProgress() const { return TransferInProgress(nullptr, nullptr); }
    // No row of the run and no top-level row is below state 6 (rows waiting for the schedule count
    // as finished).
    bool TransfersFinished() const;
    // The refresh of the counters, texts and progress displays: at most twice a second, or now.
    void UpdateStatusNow();
    void UpdateStatus(bool soon);
    // The end-of-run step a row asks for when its state changes: `notify` when it ended well or
    // failed; the notice's key.
    void UpdateDock(bool notify, const QString& key);
    // The adding progress in the toolbar while many rows are being made.
    void ShowProgress();
    void StopProgress();
    // Ends the status display (2 s after a run finished).
    void HideProgress();
    QString iTransRate() const { return iTransRate_; }
    QString iTmLeftStr() const { return iTmLeftStr_; }
    // Rate and time left, or the finished text.
    QString iStatus3() const { return iStatus3_; }
    // The toolbar's status text: the tab's title, or the counts and bytes of the run.
    QString TopStatus() const { return iTopStatusText; }
    // The counts-and-bytes text of counters.
    QString BytesStatus(const Counters& counters) const;
    // Rows of the run that have not ended (the Dock's badge: the status item's tooltip and the
    // window's title here).
    int RunningRows() const;

    // --- The transfer window -------------------------------------------------------------------------
    // Brings the window forward (the tasks tab when the observed folders were shown).
    void Show(QObject* sender);
    QWidget* Window() const;
    bool IsVisible() const;
    bool IsLocked() const { return iLocked; }
    void SetLocked(bool locked) { iLocked = locked; }
    void ThemeHasChanged(bool dark);
    // The selected tab's title: "Transfer Manager", "Transfer Logs" or "Observed Folders".
    QString Title() const;
    // Tab 0 tasks, 1 logs, 2 observed folders; other values are ignored.
    void SelectTab(int index);
    int CurrentTabIndex() const;
    // The tab switch: 1 tasks, 2 logs (its text emptied first), 30 the toolbar's segments.
    void Action(int value);
    // The toolbar's actions button: the tasks list's menu at the button.
    void Actions();
    // The context menu shared by the lists, shaped for the list's right-clicked row (null: the
    // list of the selected tab); `fromActionsButton` makes its commands take the selection.
    QMenu* MtmMenu(NMTMBrowser* list, bool fromActionsButton);
    // A command of the context menu, by the item's tag, and whether it is enabled.
    void ContextAction(QAction* item);
    bool validateMenuItem(QAction* item);
    // A double-click in a list reveals the selected row's file.
    void DoubleClick(NMTMBrowser* list, bool onRow);
    void ShowInFinder(NMTMRow* row);
    // Selects the row's counterpart in the logs list.
    void ForwardSelectionFromOutline(NMTMRow* row);
    // The logs tab's text follows the logs list's selected row.
    void outlineViewSelectionDidChange();
    NMTMBrowser* Browser() const;
    bool iCompact() const { return iCompact_; }
    QAction* iCompactViewMenuItem() const { return iCompactItem; }
    QAction* CompactSeparator() const { return iCompactSeparator; }
    // The look of the running-tasks badge of the lists' rows.
    static void SetupBadge(CustomBadge* badge);
    // The toolbar's controls, as the user meets them.
    QAbstractButton* StopButton() const;
    QAbstractButton* SchedButton() const;
    QSpinBox* Stepper() const;

    void SetRefreshHook(RefreshHook hook) { iRefreshHook = std::move(hook); }
    void SetEditHook(EditHook hook) { iEditHook = std::move(hook); }
    void SetBrowserWindowHook(BrowserWindowHook hook) { iBrowserWindowHook = std::move(hook); }

    // Stand-ins for a running queue, for the windows' and the quit's questions (tests).
    void SetMainStateForTesting(int state) { iMainStateOverride = state; }

Q_SIGNALS:
    // The queue's rows or states changed (the window's lists redraw).
    void QueueChanged();
    // What the application's status item shows: the queue's main state when it changed, the
    // counters of a refresh (with whether only deletes run), whether its stop button works, the
    // number of running rows, and that a task started (its panel may come forward).
    void StatusItemState(int state);
    void StatusItemCounters(const NMTM::Counters& counters, bool deleteOnly);
    void StatusItemStopEnabled(bool enabled);
    void RunningRowsChanged(int rows);
    void TaskStarted();
    // The toolbar's status text changed.
    void TopStatusChanged(const QString& text);
    // A question of a queued task was shown (the sheet).
    void QuestionShown(QObject* sheet, NMTMRow* row);

private:
    struct Question;

    NMTMRow* RowOf(NFtpTask* task) const;
    // The site's cached listing of the folder is dropped.
    void ForgetCachedFolder(const CServerInfo& server, const char* folder);
    RowPtr Retained(NMTMRow* row) const;
    void RunNextRequest();
    void DropOldestRows();
    void PutBack(NMTMRow* row);
    // A lost connection: the row is put back the first time (true) and fails the second.
    bool PutBackAfterLoss(NMTMRow* row);
    void HandleFinishedSuccess(NMTMRow* row, NFtpTask* task);
    void TurnDuplicateIntoUpload(NMTMRow* row);
    // A task that ended well but left items neither moved nor skipped.
    bool Incomplete(NMTMRow* row, NFtpTask* task) const;
    void GeneralQuestion(const QByteArray& data, NMTMRow* row, int code, int buttons, CPortComm* channel);
    void ShowFtpClientMessage(int code, const void* data, CPortComm* channel, int buttons, const RowPtr& row);
    void ShowQuestionNow(int code, const void* data, CPortComm* channel, int buttons, const RowPtr& row);
    QWidget* SheetParentFor(NMTMRow* row);
    // The first contact with an SFTP server: the user trusts its key or the task stops.
    void AskFirstContact(const QByteArray& data, NMTMRow* row, int buttons, CPortComm* channel);
    QWidget* FirstContactWindow(NMTMRow* row) const;
    void IterateListingReady(const RowPtr& folder, std::vector<std::unique_ptr<CFileInfoList>> lists);
    bool ScheduleActive() const;
    void ArmSchedule();
    void PollSchedule();
    void ArmStartIn(double seconds);
    void ArmStopIn(double seconds);
    void SchedOverwriteChanged();
    // Whether the window shows a sheet already (one question at a time).
    bool QuestionShownOn(QWidget* window) const;
    // Whether the row's task still holds the client of the channel and it waits in a question.
    bool ChannelWaits(NMTMRow* row, CPortComm* channel) const;
    void Notify(const QString& key, const QString& description);
    void Forget(NMTMRow* row);
    struct StatusPass;
    void RunPass(const Rows& rows, bool full, StatusPass& pass);
    void ShowPaneRecords(const StatusPass& pass, bool deleteOnly);
    void SetTopStatus(const QString& text);
    void EndOfRunSteps();
    // The window (NMTMWindow.cpp).
    void BuildWindow();
    void BuildToolbar();
    void BuildMenu();
    void StatusDisplayShown();
    void StatusDisplayFinished();
    void StatusDisplayHidden();
    void UpdateWindowTitle();
    void SchedButtonLook();
    NMTMBrowser* ListOfSelectedTab() const;
    NMTMRow* RowForCommand() const;
    void SetToolbarItemShown(const QString& identifier, bool shown);

    std::unique_ptr<NObservedFolders> iObserved;
    std::unique_ptr<DBOfflineBrowser> iCache;
    std::unique_ptr<NClientManager> iPool;
    QPointer<QMainWindow> iWindow;
    QPointer<QToolBar> iToolbar;
    std::unordered_map<QString, QAction*> iToolbarItems;
    QPointer<QLabel> iTopStatus;
    QPointer<QAbstractButton> iStopBtn, iSchedBtn, iActionsBtn;
    QPointer<QSpinBox> iStepper;
    QPointer<QWidget> iProgressAdding;
    std::vector<QPointer<QAbstractButton>> iSegment;
    QPointer<QStackedWidget> iTabView;
    QPointer<NMTMBrowser> iBrowser, iBrowser2;
    QPointer<QTextEdit> iTextView3;
    QPointer<QMenu> iMtmMenu;
    QPointer<NMTMBrowser> iMenuList;
    QAction* iMenuShow1 = nullptr;
    QAction* iMenuShow2 = nullptr;
    QAction* iCompactItem = nullptr;
    QAction* iCompactSeparator = nullptr;
    bool iActionButtonClicked = false;
    bool iCompact_ = false;
    int iCurrentTab = 1;
    Rows iNodes_;
    Rows iTransfers_;
    std::weak_ptr<NMTMRow> iErrorRow_;
    std::deque<Request> iWaitingRequests;
    bool iAddingInProgress_ = false;
    bool iBatchBrowserAdded = false;
    bool iGroupItems_ = true;
    uint64_t iGroupSize_ = 104857600;
    int iMaxTasks = kDefaultMaxTasks;
    std::optional<int> iMainStateOverride;
    bool iLocked = false;
    int iNumOfUpdatesWaiting = 0;
    QTimer iStepperTimer;
    QTimer iSchedPoll;
    double iSchedStartDeadline = -1;
    double iSchedStopDeadline = -1;
    QPointer<QWidget> iSchedWnd_;
    // The row whose task Start is beginning, and whether its task found no client for it.
    NMTMRow* iStarting = nullptr;
    bool iNoClientDuringStart = false;
    QTimer iSchedSheetTimer;
    // Status: the counters, the records of one refresh, the servers' smoothed rates, the texts.
    Counters iIleCzego_{};
    std::unordered_map<NFileBrowser*, std::unique_ptr<NStatusForBrowser>> iClients;
    std::unordered_map<NMTMRow*, std::unique_ptr<NStatusForParent>> iParents;
    std::unordered_map<QString, int> iServerRates;
    QString iTransRate_, iTmLeftStr_, iStatus3_, iTopStatusText;
    const QString iKropka = QString::fromUtf8(" \xE2\x80\xA7 ");
    bool iStatusDisplayed_ = false;
    bool iProgressWillHide = false;
    int iShownState = 0;
    QTimer iStatusThrottle;
    qint64 iLastUpdateTime = -1;
    QTimer iHideProgressTimer;
    RefreshHook iRefreshHook;
    EditHook iEditHook;
    BrowserWindowHook iBrowserWindowHook;
};
