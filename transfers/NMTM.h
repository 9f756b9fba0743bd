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
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CPortComm;
class DBOfflineBrowser;
class NClientManager;
class NFileBrowser;
class NObservedFolders;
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
    // 1 all ended without errors, 2 running without errors, 3 all ended with errors, 4 running
    // with errors.
    int MainState() const { return iMainState; }
    bool IsRunning() const { return iMainState == kRunning || iMainState == kRunningWithErrors; }
    void UpdateStatusNow();
    void UpdateStatus(bool soon);
    // A row ended (finished, failed, aborted): `ok` when it ended well; the notice key.
    void UpdateDock(bool ok, const QString& key);

    // --- The transfer window -------------------------------------------------------------------------
    void Show(QObject* sender);
    QWidget* Window() const { return iWindow; }
    bool IsVisible() const;
    bool IsLocked() const { return iLocked; }
    void SetLocked(bool locked) { iLocked = locked; }
    void ThemeHasChanged(bool) {}

    void SetRefreshHook(RefreshHook hook) { iRefreshHook = std::move(hook); }
    void SetEditHook(EditHook hook) { iEditHook = std::move(hook); }

    // Stand-ins for a running queue, for the windows' and the quit's questions (tests).
    void SetMainStateForTesting(int state) { iMainState = state; }
    void SetWaitForSchedForTesting(bool waiting) { iWaitForSchedOverride = waiting; }

Q_SIGNALS:
    // The queue's rows or states changed (the window's lists redraw).
    void QueueChanged();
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

    std::unique_ptr<NObservedFolders> iObserved;
    std::unique_ptr<DBOfflineBrowser> iCache;
    std::unique_ptr<NClientManager> iPool;
    QPointer<QWidget> iWindow;
    Rows iNodes_;
    Rows iTransfers_;
    std::weak_ptr<NMTMRow> iErrorRow_;
    std::deque<Request> iWaitingRequests;
    bool iAddingInProgress_ = false;
    bool iBatchBrowserAdded = false;
    bool iGroupItems_ = true;
    uint64_t iGroupSize_ = 104857600;
    int iMaxTasks = kDefaultMaxTasks;
    int iMainState = kAllEnded;
    std::optional<bool> iWaitForSchedOverride;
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
    RefreshHook iRefreshHook;
    EditHook iEditHook;
};
