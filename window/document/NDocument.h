// The document of one browser window: it holds the active pane of each side (the tab bars own
// the panes of all tabs) and is the hub of the window's remote work. It connects panes to
// sites, starts every remote command of a pane (BeginAsyncCommand), receives every message of
// the panes' workers on the main thread (CocoaResponseHandler: questions, progress, status and
// transcript lines, the end of a command), decides in one place what follows a command
// (FinishAsyncCommand), and carries out the window's pane commands: navigation, refresh, stop and
// disconnect, opening, rename, new folder and delete.
//
// It is the panes' document too (NPaneDocument, whose local-folder work it uses as it stands):
// the window's panes reach it through NPaneDelegate.
//
// Everything here runs on the main thread; nothing here waits for a worker or the network.
#pragma once

#include "common/base/NTransferTexts.h"
#include "engine/core/CThread.h"
#include "engine/core/EngineTypes.h"
#include "engine/ftp/CommandParameter.h"
#include "panes/NPaneDocument.h"
#include "window/document/SheetContext.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class CFileInfoList;
class CFtpClient;
class CServerInfo;
class FileInfoClass;
class NClientManager;
class NFileBrowser;
class NFileBrowserRow;
class NServerPath;
class NTrace;
class QAction;
class QComboBox;
class QMenu;
class QTimer;
class WndController;

class NDocument : public NPaneDocument {
    Q_OBJECT
public:
    // Connect types of ConnectFtpClient.
    static constexpr int kQuickConnect = 1, kNewConnection = 2, kReconnect = 3, kRestoredTab = 4,
                         kForLending = 5;
    // Pane tags of the window's controls.
    static constexpr int kLeftTags[] = {1, 4, 5, 12, 16, 18};
    static constexpr int kRightTags[] = {6, 9, 10, 13, 17, 19};

    // Pane sides as passed to Browser().
    static constexpr int kLeftSide = 5, kRightSide = 10;

    // init
    NDocument();
    ~NDocument() override;

    void Activate();
    void InstallHandlers() {}
    // Makes the window controller (none when the document is to close at once); the controller
    // builds the window, restores it and calls Initialize.
    void makeWindowControllers();
    WndController* WC() const { return iWC; }
    void SetWC(WndController* controller) { iWC = controller; }
    void Initialize();

    // --- Panes ------------------------------------------------------------------------------
    void SetLeftBrowser(NFileBrowser* pane);
    void SetRightBrowser(NFileBrowser* pane);
    NFileBrowser* LeftBrowser() const { return iLBrws; }
    NFileBrowser* RightBrowser() const { return iRBrws; }
    NFileBrowser* Browser(int side) const;
    NFileBrowser* CollapsedBrws() const;
    NFileBrowser* SelectedBrowser() const;
    NFileBrowser* GetBrowserForConnectFromAB() const;
    bool AllowNewConnection(NFileBrowser* pane) const;
    NFileBrowser* GetAnyLocalBrowser() const;
    void NFileBrowserDeallocated(NFileBrowser* pane) override;
    NFileBrowser* iLastResponder() const { return iLastResponder_; }
    // The pane items were dragged from to a remote pane (the sending side of a server-to-server copy).
    QPointer<NFileBrowser> iSrcPromiseBrowser;
    void setILastResponder(NFileBrowser* pane) { iLastResponder_ = pane; }
    // The pane's list took the keyboard focus: the window's commands act on it from now on and
    // the log view shows its transcript.
    void BecomeFirstResponder(NFileBrowser* pane);
    bool iSynchroBrowsing() const;
    void setISynchroBrowsing(bool value) { iSynchroBrowsing_ = value; }
    bool iAddingDnDItems() const { return iAddingDnDItems_; }
    void setIAddingDnDItems(bool value) { iAddingDnDItems_ = value; }
    NClientManager* CM() const { return iCM.get(); }
    // What the panes of this window ask of their document: the document itself.
    NPaneDocument* PaneServices() { return this; }
    int Session() const { return iSession; }
    void SetUpdateMiniTitle(bool value) { iUpdateMiniTitle = value; }
    bool iWindowIsClosing() const { return iWindowIsClosing_; }
    QString iReadFromUrlPath() const { return iReadFromUrlPath_; }
    void setIReadFromUrlPath(const QString& path) { iReadFromUrlPath_ = path; }

    // --- Connection queries --------------------------------------------------------------------
    bool IsBrowserConnected(NFileBrowser* pane, const CServerInfo* server, bool ready = true) const;
    NFileBrowser* IsConnectedWithReady(const CServerInfo* server, bool ready, const char* path) const;

    // --- Window chrome -----------------------------------------------------------------------
    // Check marks of the view menu's drawer and pane items (tags 4, 5, 7, 8).
    void UpdateTraceState(QMenu* menu) const;
    // "transferType" (1 to 3; anything else counts as 1).
    static int TransferType();
    void UpdateTT(QMenu* menu) const;
    void MakeCurrent();
    void SetWindowIsClosing() { iWindowIsClosing_ = true; }
    void WindowDidResize() {}
    void WindowDidBecomeKey() {}

    // --- Opening ------------------------------------------------------------------------------
    // Whether the pane's rows (null: its selection) can be opened; the placeholder panes have no
    // rows, so this answers for a pane without selection.
    bool ReadFromFile(const QString& path, const QString& type);
    void RFUOpenFolder();
    bool iIShouldBeClosed() const { return iIShouldBeClosed_; }

    // --- Closing ------------------------------------------------------------------------------
    // Always YES: remembers the panes' folders and disconnects them. `quitting` is YES when the
    // application quits.
    bool WindowShouldClose(bool quitting);
    void SaveWindowSettings(int number, bool remove);
    void Free();

    // --- Menu commands of the window ------------------------------------------------------------
    // Whether the item's command may run now (its title follows the situation too).
    bool validateMenuItem(QAction* item) const;
    // The availability questions. Copy code: low four bits the direction (1 same kinds, 2 upload,
    // 3 download, 4 and 5 one pane shown, local or remote), 0xF0 added when disabled. Delete
    // code: 1 delete, 2 eject, 0xF1 and 0xF2 their disabled forms.
    int DetermineCopyFunctionFor(NFileBrowser* pane) const;
    int DetermineDeleteFunctionFor(NFileBrowser* pane, const QList<NFileBrowserRow*>& rows) const;
    bool DetermineRenameFunctionFor(NFileBrowser* pane, bool checkSelection,
                                    const QList<NFileBrowserRow*>& rows) const;
    bool DetermineAliasFunctionFor(NFileBrowser* pane, const QList<NFileBrowserRow*>& rows) const;
    bool DetermineNewFolderFunctionFor(NFileBrowser* pane) const;
    static bool AnyFileSelectedOtherThenUpDir(const QList<NFileBrowserRow*>& rows);
    // The rows a command acts on: the context menu's, else the selection.
    static QList<NFileBrowserRow*> ChosenRows(NFileBrowser* pane);
    // A remote pane whose connection runs a command.
    static bool BusyRemote(const NFileBrowser* pane);
    bool HasCommand(const QString& action) const;
    bool PerformCommand(QAction* item);

    // ===== Connecting a pane ===========================================================================
    // The pane takes a client of the site's protocol (type 3 keeps its own) and connects.
    void ConnectFtpClient(NFileBrowser* pane, const CServerInfo* record, int type);
    void InitFtp(NFileBrowser* pane);
    void ConnectFtpClientForBrowser(NFileBrowser* pane);
    void DelayedConnectFtpClientForBrowser(NFileBrowser* pane);
    // The same 0.5 s later with a copy of the record (the quick-connect sheet has gone by then).
    void ConnectFtpClientLater(NFileBrowser* pane, const CServerInfo& record, int type, int milliseconds);
    static void CorrectWebDavAddress(CServerInfo* record);
    static void CorrectiDiskAddress(CServerInfo* record);
    // A new client of the protocol's class; whether the pane may rename in place with it.
    static CThreadPtr<CFtpClient> NewClientForProtocol(int protocol, bool* editable = nullptr);

    // ===== Lending a pane's connection to the transfer queue ===========================================
    // An idle pane of this window logged in to the site, whose connection may serve it; null when none.
    NFileBrowser* PaneToLend(const CServerInfo& site) const;
    // Takes the pane's client out for the queue; the pane keeps a stand-in that knows the session
    // and remembers its folder (iStolenFtpWithPath) until it takes a client back.
    CThreadPtr<CFtpClient> LendClient(NFileBrowser* pane);
    // Some pane's client of the site is in the queue's pool.
    bool IsLentToQueue(const CServerInfo& site) const;
    // The pooled client becomes the pane's again and leaves the pool (the reference is cleared).
    void AdoptGrabbedBackClient(std::shared_ptr<class NClient>& pooled, NFileBrowser* pane);

    // ===== Starting remote commands ===================================================================
    bool BeginAsyncCommand(ECommands command, const CommandParameter& parameter, NFileBrowser* pane) override;
    bool BeginAsyncCommand(int command, const CommandParameter& parameter, NFileBrowser* pane) {
        return BeginAsyncCommand(static_cast<ECommands>(command), parameter, pane);
    }
    void BeginCommand(int command, NFileBrowser* pane);
    bool BrowserSupportsSegmenting(NFileBrowser* pane) const;

    // ===== Worker messages ============================================================================
    void CocoaResponseHandler(const PortMessage& message) override;
    void SetProgress(unsigned id, const QByteArray& payload, NFileBrowser* pane);
    void SetName(const QString& text, NFileBrowser* pane);
    void SetProgressForCopy(bool flag, NFileBrowser* pane);
    void ShowProgress(NFileBrowser* pane);
    void NoopTimer(NFileBrowser* pane);
    // Between commands the pane watches its idle control connection: when the server ends the
    // session (end of file, or a closing reply that a keep-alive reads) the pane shows the
    // disconnected state at once instead of claiming a connection.
    void WatchIdleConnection(NFileBrowser* pane);
    void IdleConnectionStirred(NFileBrowser* pane, int socket);
    void SessionEndedByServer(NFileBrowser* pane);
    static QString ConvertTimeLeft(uint32_t seconds) { return NTransferTexts::ConvertTimeLeft(seconds); }
    static QString ConvertTransRate(uint32_t bytesPerSecond) {
        return NTransferTexts::ConvertTransRate(bytesPerSecond);
    }
    using TransferTotals = NTransferTotals;
    // The counts and bytes text of the transfer totals (plain text; the colours go with the caller).
    static QString ConvertBytesStatus(const TransferTotals& totals, const QString& separator, bool) {
        return NTransferTexts::ConvertBytesStatus(totals, separator);
    }

    // ===== Worker questions ===========================================================================
    // A pane's worker asks (question code and buttons from the worker); the sheet's answer goes
    // back on the channel. `data` points at the question's payload.
    void ShowFtpClientMessage(NFileBrowser* owner, int kind, const void* data, CPortComm* sender);
    // The window the document's sheets go on, and whether one is up.
    QWidget* SheetWindow() const;
    bool SheetIsUp() const { return iOpenSheet && iOpenSheet->isVisible(); }

    // ===== Connection sheets, site menus, stop and disconnect =========================================
    void QuickConnect(NFileBrowser* pane = nullptr);
    void QuickConnect2();
    void QuickConnectAtBrowser(NFileBrowser* pane, const QString& address = QString());
    void ReconnectAnswer(const SheetContext& context, int code);
    void UserPassPrompt(const SheetContext& context, int code, const QString& entry);
    // The login-failed sheet's remember box: the pane's site keeps the user name and password.
    void RememberUserPass(const CServerInfo& site, const QString& user, const QString& password);
    void UserPassRetype(const SheetContext& context, int code, const QString& user, const QString& password,
                        bool remember);
    void DisconnectFtp();
    void StopFtp(NFileBrowser* pane = nullptr);
    bool Stop(NFileBrowser* pane);
    bool Stop(NFileBrowser* pane, bool disconnect);
    bool BrowserCanBeStopped(NFileBrowser* pane) const;
    bool BrowserCanBeDisconnected(NFileBrowser* pane) const;
    bool AnyBrowserCanBeStopped() const;
    bool AnyBrowserCanBeDisconnected() const;
    NFileBrowser* GetBrowserObjectForType(int tag) const;
    QWidget* GetControl(int type, NFileBrowser* pane) const;
    QString GetRemoteNewFolderName(NFileBrowser* pane) const;
    // The pane's sites menu (types 3 and 8): disconnect or quick connect, the sites, and the
    // recent quick connections; its favourites (2 left, 7 right): the local favourites of a local
    // pane, the saved folders of a remote pane's site (none on YouTube or without any).
    QMenu* GetMenuFor(int type);
    // An item of a pane's favourites menu (titles "FVL"/"FVR" local, "FVReL"/"FVReR" remote) or
    // sites menu: a favourite opens in the pane; of a sites menu its fixed items by tag, else the
    // site it carries.
    void ABChosen(QAction* item, NFileBrowser* pane);
    // The pane connects to the site (a site chosen from a menu or dropped on the pane).
    void OpenSite(const CServerInfo& record, NFileBrowser* pane);
    void SetFolder(uint32_t code, NFileBrowser* pane);

    // ===== Command completion ========================================================================
    void FinishAsyncCommand(NFileBrowser* pane);
    bool FinishLISTCommand(NFileBrowser* pane, bool* nextCmd, int command, CFileInfoList& listing);
    void FinishPwdCommand(NFileBrowser* pane, int lastError);
    // The pane becomes local again (its client disconnects without waiting); null does nothing.
    void SetDisconnectedState(NFileBrowser* pane);
    // A remote pane lost its connection: the transfer manager forgets it and, when it still held
    // rows of this pane, the user is told that they go on (TransferInProgressNotify).
    void BrowserRemoteDisconnected(NFileBrowser* pane);
    void TransferInProgressNotify(NFileBrowser* pane);
    // The pane's login was refused while its client is lent to the queue: an idle lent client
    // comes back (into the site's folder); a busy one leaves the pane waiting for it and the user
    // told. False when nothing of the pane's site is lent.
    bool HaveGrabbedClient(NFileBrowser* pane);
    void UpdateControlItems(NFileBrowser* pane);
    void EnableDosDrive(NFileBrowser* pane, bool enable);
    void GoBackFolder(NFileBrowser* pane);
    // Called after each command's completion with the command and its outcome (tests, menus).
    std::function<void(NFileBrowser* pane, int command, int error)> iCommandFinished;

    // ===== Navigation =================================================================================
    void GoFolderUp(int tag);
    void GoFolderUp(NFileBrowser* pane);
    bool GoLocalFolderUp(NFileBrowser* pane);
    bool GoRemoteFolderUp(NFileBrowser* pane);
    bool GoLocalFolderDown(NFileBrowser* pane, FileInfoClass* entry);
    void GoRemoteFolderDown(NFileBrowser* pane, const FileInfoClass* entry);
    void SwitchToVisitedLocalFolder(const QString& path, NFileBrowser* pane) override;
    void SwitchToVisitedRemoteFolder(const QByteArray& path, NFileBrowser* pane) override;
    void ChangeDirByCombo(NFileBrowser* pane, int index) override;
    void ChangeLocalDirByCombo(NFileBrowser* pane, int index);
    void ChangeRemoteDirByCombo(NFileBrowser* pane, int index);
    void UpdatePathSelector(NFileBrowser* pane) override;
    void SynchroActionForBrowser(NFileBrowser* pane,
                                 const std::function<bool(NFileBrowser*, QString*)>& condition,
                                 const std::function<void(NFileBrowser*, const QString&)>& action);
    bool GoBack(NFileBrowser* pane) override;
    bool GoForward(NFileBrowser* pane) override;
    void GoUp(NFileBrowser* pane) override { GoFolderUp(pane); }
    void StopBtnAction(NFileBrowser* pane) override;

    // ===== Refresh ====================================================================================
    bool RefreshBrowser(NFileBrowser* pane, const QString& dir, const QString& select);
    bool RefreshBrowserAndCombo(NFileBrowser* pane, const QString& dir, const QString& select);
    void RefreshBrowser(NFileBrowser* pane) override;
    void RefreshBrowser(NFileBrowser* pane, bool force);
    void RefreshLocalBrowsersWithDir(const QString& path);
    void RefreshLocalBrowsers();
    // A transfer ended in a server folder: the panes showing it are listed again 1 s later, one
    // listing for a burst of requests of the same server, user and folder.
    void RefreshRemoteBrowsersForServer(const CServerInfo& server, const QByteArray& path);
    void RefreshRemoteBrowsersForServerPath(const NServerPath& request);

    // ===== Opening, rename, new folder and delete =======================================================
    void DoubleClick(NFileBrowser* pane, FileInfoClass* entry, Qt::KeyboardModifiers modifiers) override;
    void OpenSelectedFiles(NFileBrowser* pane);
    void RenameItem();
    bool ItemNameHasChanged(NFileBrowser* pane, NFileBrowserRow* row, const QString& newName) override;
    bool NewItemCreationAborted(NFileBrowser* pane, FileInfoClass* entry) override;
    void NewFolder();
    void DeleteItem();
    void DeleteDraggedItems(const QList<NFileBrowserRow*>& rows, NFileBrowser* pane);
    void DeleteItems(const SheetContext& context, const QList<NFileBrowserRow*>& rows, int code);
    static bool PathIsSuperPathFor(const QStringList& a, const QStringList& b);
    static bool RowSuperpath(const QString& path, const QList<NFileBrowserRow*>& rows);
    static void RemoveRedundancePaths(QList<NFileBrowserRow*>& rows);
    void ShowTrace();

    // ===== Transfers handed to the queue ================================================================
    // Uploads, downloads and deletes become rows of the transfer queue; one request of the window
    // is built at a time (iAddingDnDItems). Server-to-server copies run as command 36 on the
    // destination pane, moves inside one server as command 15.
    static QStringList FilterFilesToCopy(const QStringList& paths);
    static QList<NFileBrowserRow*> FilterFilesToCopy(const QList<NFileBrowserRow*>& rows);
    QStringList SelectedLocalFilesToArray(NFileBrowser* pane) const;
    QList<NFileBrowserRow*> SelectedRemoteFilesToArray(NFileBrowser* pane) const;
    // `row`: the folder row the files were dropped on, or null (the pane's folder).
    bool CopyLocalFilesToRemoteFromArray(const QStringList& paths, NFileBrowserRow* row, NFileBrowser* pane,
                                         bool cut);
    bool CopySelectedLocalFilesToRemote(NFileBrowser* pane, NFileBrowserRow* row = nullptr, bool cut = false);
    bool CopyRemoteFilesToLocal(const QList<NFileBrowserRow*>& rows, NFileBrowser* pane,
                                const QString& folder, const QString& srcDir = QString(), bool cut = false);
    bool DeleteRemoteFiles(const QList<NFileBrowserRow*>& rows, NFileBrowser* pane);
    // A relay between two remote panes (command 36), or a move inside one (command 15).
    bool CopyRemoteFilesToRemoteFromArray(const QList<NFileBrowserRow*>& rows, NFileBrowser* source,
                                          NFileBrowserRow* target, NFileBrowser* destination,
                                          const QString& srcDir = QString(), bool cut = false);
    bool MoveRemoteFilesInside(NFileBrowser* pane, const QList<NFileBrowserRow*>& rows,
                               const QString& target);
    void AddingDnDItemsFinished() { iAddingDnDItems_ = false; }
    void NotifyOfAddedItem(NFileBrowser* pane, int entries, int kind, bool progressHidden);
    // The service's parallel-transfer limit is below the queue's: true when the user goes on.
    bool ParallelWarningAllows(int protocol, int count, bool folder);

    // ===== Transfer commands ===========================================================================
    bool DownloadSelectedItems(NFileBrowser* pane, const QString& toFolder = QString(), bool cut = false,
                               bool folderGiven = false);
    void UploadDownload();
    void UploadTo(NFileBrowser* pane);
    void UploadItems();
    void DownloadItems(NFileBrowser* pane, bool move);
    void DownloadItemsAsk(NFileBrowser* pane, bool move);
    void UpDownCopy(NFileBrowser* sender = nullptr);
    void ConfirmCopy(NFileBrowser* pane, int tag);
    void MakeAlias();

    // ===== Local copy and move ===========================================================================
    // Local items copied, moved or linked into a local pane's folder (or the row's folder) by
    // the pane's local copier. Move flag: 0 copy, 2 move, 1 the keys held decide (Shift moves,
    // Ctrl+Shift links). False when nothing was started.
    bool CopyLocalFilesToLocalFromArray(const QStringList& paths, NFileBrowserRow* row, NFileBrowser* pane,
                                        int moveFlag, Qt::KeyboardModifiers keys = Qt::NoModifier);
    // The same into a folder given by its path.
    bool CopyLocalFilesToFolder(const QStringList& paths, const QString& folder, NFileBrowser* pane, int operation);
    // Every selected local item copied beside itself under a free name.
    void MakeDuplicate();
    // The pane's copier ended: the pane is free again and the folders it changed are read again.
    void LocalCopyFinished(NFileBrowser* pane);

    // ===== Drops, cut, copy and paste ===================================================================
    bool HandDrop(NFileBrowser* target, const NDropRequest& request) override;
    // Edit > Cut, Copy and Paste on the selected pane (a context-menu command: on its rows).
    void CutItems();
    void CopyItems(bool contextMenu);
    void PasteItems();
    // The pane's context menu at its current row (the Menu key and Shift+F10).
    void ShowContextMenu();

    // ===== Tabs and selection ==========================================================================
    // A new local tab beside the selected pane's tabs, showing what "newTabContent" says (1 the
    // home folder, 2 and 3 the selected pane's folder, else the computer's volumes); the new
    // tab's pane, or null without a selected pane.
    NFileBrowser* NewTab();
    // Selects every row of the selected pane.
    void SelectAll();
    // The sheet of a transfer command now up (tests), or null.
    QWidget* TransferSheet() const { return iOpenSheet; }

private:
    // Notes the window of a sheet just shown (null: none was shown).
    void NoteSheet(QWidget* window) { iOpenSheet = window; }
    void NoteSheet(class NQuestion* question);
    void NoteSheet(class NSheet* sheet);
    QMenu* GetFavoritesMenuFor(int type);
    void FavoriteChosen(QAction* item, NFileBrowser* pane, bool remote);
    void ShowQuestionSheet(NFileBrowser* owner, const QString& message, uint32_t buttons, int icon,
                           const SheetContext& context);
    void ShowLoginFailed(NFileBrowser* pane, const SheetContext& context, const QString& user,
                         const QString& password, const QString& message);
    void ShowTrustQuestion(NFileBrowser* pane, const QStringList& facts, const SheetContext& context);
    void ShowLocalCopierMessage(NFileBrowser* owner, const void* data, CPortComm* sender);
    void ShowOverwriteSheet(NFileBrowser* owner, const QString& key, const QStringList& question, int buttons,
                            bool folder, const SheetContext& context);
    void ArmKeepAlive(NFileBrowser* pane, bool followUp, int command);
    // A command of a pane whose client is lent: the client comes back from the queue's pool and
    // the pane goes back to its folder before the command runs; none free: the user is asked.
    bool TakeBackLentClient(ECommands command, const CommandParameter& parameter, NFileBrowser* pane);
    void ShowOneLimitAlert(NFileBrowser* pane);
    // Opens the alert as a sheet of the window under the name; false (and the alert gone) without one.
    bool OpenAlertSheet(class QMessageBox* box, const QString& name);
    void ListFromServerOnFirstVisit(NFileBrowser* pane, bool* followUp);
    void ErrorAlert(NFileBrowser* pane, int command);
    void AfterChangeOfFolder(NFileBrowser* pane, int command, bool success, bool* followUp);
    void ListingAfterChange(NFileBrowser* pane, bool* followUp);
    void TransferTail(NFileBrowser* pane, int command, int error, bool* followUp);
    void LoggedIn(NFileBrowser* pane, bool* followUp);
    void Connected(NFileBrowser* pane, bool* followUp);
    bool IsPaneOfWindow(NFileBrowser* pane) const;
    void SetStatusKey(NFileBrowser* pane, const char* key);
    void SetMiniTitle(NFileBrowser* pane, const QString& part);
    void CancelShowProgress(NFileBrowser* pane);
    QByteArray EncodeForServer(NFileBrowser* pane, const QString& text, bool* ok = nullptr) const;
    void ClearTraceAssigments();
    void DeleteItemsNow(NFileBrowser* pane, const QList<NFileBrowserRow*>& rows);
    void RefreshRemoteLater(NFileBrowser* pane);
    // A hand-off that cannot start: a sheet tells the user why (the text of `reason`, given
    // `detail` for its %1); answers false.
    bool Refused(const char* reason, const QString& detail = QString());
    bool UploadPaths(const QStringList& paths, const QString& destination, uint32_t rowBits,
                     const QString& rowName, bool onRow, NFileBrowser* pane, bool cut);
    bool RelayTo(const QList<NFileBrowserRow*>& rows, NFileBrowser* source, const QString& targetPath,
                 const QString& targetName, NFileBrowser* destination, const QString& srcDir, bool cut);

    NFileBrowser* iLBrws = nullptr;
    NFileBrowser* iRBrws = nullptr;
    QPointer<WndController> iWC;
    int iSession = 0;
    QStringList iLocalErrors;
    bool iWindowIsClosing_ = false;
    bool iIShouldBeClosed_ = false;
    bool iSynchroBrowsingLocked = false;
    bool iPVDrawerIsOpen = false;
    std::unique_ptr<NClientManager> iCM;
    std::function<void()> iReadFromUrlSelector;
    bool iUpdateMiniTitle = false;
    bool iSynchroBrowsing_ = false;
    bool iAddingDnDItems_ = false;
    NFileBrowser* iLastResponder_ = nullptr;
    QString iReadFromUrlPath_;
    bool iFreed = false;
    // The transcript shown in the window's log view.
    NTrace* iTrace = nullptr;
    // The sheet the document shows now (one at a time per window).
    QPointer<QWidget> iOpenSheet;
    // Delayed "show progress" of each pane, and the waiting delayed remote refreshes.
    QHash<NFileBrowser*, QTimer*> iShowProgress;
    std::vector<std::pair<std::unique_ptr<NServerPath>, QTimer*>> iPendingRefresh;
};
