// The application delegate: the one application-wide object of the interface side. It makes the
// global services in their order, opens the first browser windows, keeps the list of browser
// documents (front to back), numbers the windows whose settings they restore, carries the
// application's menu commands, and asks, saves and frees everything when the application quits.
//
// Everything here runs on the main thread.
#pragma once

#include "common/prefs/NPrefs.h"
#include "common/util/NThemeObserver.h"
#include "engine/core/CThread.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class IdleSleepGate;
class NDocument;
class CFtpClient;
class CServerInfo;
class NExtEditor;
class NFileBrowser;
class NMTM;
class NNewAddrBook;
class NNewHistoryLog;
class NPrefs;
class NQLPreviewMRLU;
class NSideBar;
class NSshKeys;
class NStatusIcon;
class QAction;
class QMenu;
class QMenuBar;
class SecretStore;
class SingleInstance;
class WndController;

class NMain : public QObject, public NThemeObserver {
    Q_OBJECT
public:
    // init: makes the delegate and the services of its own (preferences, converters, the
    // external-editing manager, the sidebar model).
    NMain();
    ~NMain() override;

    // The delegate, or null before it exists and after it has gone.
    static NMain* Shared();
    // Tells the user that a secret of the settings could not be kept in (or read from) the
    // secret store.
    static void ShowSecretNotice(const NPrefs::SecretNotice& notice);

    // --- Start-up ------------------------------------------------------------------------
    // The application has started: first step; Initialize follows on the next turn of the loop.
    void ApplicationDidStarted();
    // Makes the global services, then opens the first windows (CheckUpgrade).
    void Initialize();
    void StartFirstNewDocument(const QString& text);
    void CheckForHelper();
    bool CheckUpgrade();
    bool applicationShouldOpenUntitledFile();
    // The way back to a window (the status item's command and a second start of the program):
    // leaves observer mode, opens the first windows when none is open and brings the front one
    // forward. Asked for during start-up, it waits until the first windows are open.
    void OpenMorlu();
    // A later start of the program on the same settings asks this process for a window.
    void ServeSecondStarts(SingleInstance& instance);
    void ChangeS3DefaultHostName();
    void CreateCacheFolders();
    void Restart(const QString& applicationPath);
    int OSVersion() const { return iOSVer; }
    void FreeAll();
    bool IsReady() const { return iReady; }
    void ActivateWindows() {}
    void EmptyCacheFolder() {}
    // Start-up housekeeping, after the first windows opened: transcripts ("trace." files of the
    // cache folder) made before this launch go when "ClearDate2" is more than 20 days old (the
    // first start only notes the date), on a thread of their own; with offline browsing on, the
    // listing cache purges its old listings.
    static constexpr qint64 kTranscriptAge = 1728000;
    void RemoveOldBDFiles();
    void FixOfflineIntegrity();

    // The open-file limit start-up asks for.
    static constexpr unsigned long kOpenFileLimit = 1024;
    // Raises the soft open-file limit to `wanted` when it is lower, never above the hard limit,
    // and never touches the hard limit; false when the limit could not be read or set.
    static bool RaiseOpenFileLimit(unsigned long wanted);

    // --- State read by the windows ---------------------------------------------------------
    int iUserNewDocument() const { return iUserNewDoc; }
    bool iOpeningUntitledDoc() const { return iOpeningUntitled; }
    void setIOpeningUntitledDoc(bool value) { iOpeningUntitled = value; }
    bool iObserverMode() const { return iObserver; }
    void setIObserverMode(bool value);
    int iMorluTheme() const { return iTheme; }
    void setIMorluTheme(int theme) { iTheme = theme; }
    NStatusIcon* iSI() const { return iStatusIcon.get(); }
    NExtEditor* ExtEditor() const { return iExtEditor.get(); }
    NSideBar* SideBar() const { return iSideBar.get(); }
    // "showTitlebar" as read at start, and "closeBtnForActive" (which follows later changes).
    static bool ShowTitlebar();
    static bool CloseBtnForActive();
    // The notice that transfers go on after the last window closed was posted.
    static bool BackgroundNoticeShown();
    static void SetBackgroundNoticeShown(bool shown);

    // --- Windows ---------------------------------------------------------------------------
    // The user's New Window command: a new window with one local tab per side.
    NDocument* NewDocument();
    // A new browser window as the application opens it (restoring numbered settings).
    NDocument* MakeDocument();
    // The browser documents, front to back.
    QList<NDocument*> Documents() const { return iDocuments; }
    int NumberOfMainWindows() const;
    // The number under which a window being opened at start restores its settings; 0 after all
    // windows to reopen have taken theirs.
    int WhatsMyNumber();
    void WindowWillClose();
    void UnhideMainWindows();
    bool AreThereAnyRemoteBrowsers() const;
    // A window came to the front, or its document has gone.
    void DocumentActivated(NDocument* document);
    void DocumentClosed(NDocument* document);

    // --- The window enumerator (one walk at a time, started and released in one operation) ----
    // Takes a snapshot of the browser windows, front to back; answers their number.
    int StartWindowEnumerator();
    // The next window's document (and controller), or null at the end.
    NDocument* GetLastEnumeratedDocument(WndController** controller = nullptr);
    void ReleaseWindowEnumerator();

    // --- Connections -----------------------------------------------------------------------
    // Opens a site (or, without one, a local folder) in a pane: a window that lets its pane take a
    // new connection (brought to the front), else a new tab beside `pane` or the front window's
    // pane for sites, else a new window. A path that names a file opens its folder with the file
    // selected. Answers the pane used, or null.
    NFileBrowser* MakeConnection(const CServerInfo* server, const QString& path, bool folder, bool createNew,
                                 NFileBrowser* pane = nullptr);

    // Asked by the transfer queue when a server turned its connection away: the first idle pane,
    // front to back, logged in to the site lends its client (and keeps a stand-in); null when none.
    CThreadPtr<CFtpClient> TryToGrabClient(const CServerInfo& site);

    // Window > Sites: closes the site manager when it is open, else shows it in the front
    // window's tab for it (or in its own window, "ABinWindow").
    void ShowAddrBook();

    // --- Quit ------------------------------------------------------------------------------
    void SoftTerminate();
    // Something brings a window back from observer mode: the status item in a tray, or a second
    // start of the program (this process answers it).
    bool HasWayBack() const;
    // Transfers run: rows of the queue's run have not ended, or the task runner counts one.
    bool TransfersRun() const;
    // The status item shows the queue's state; false when it was shown already.
    bool ShowStatusIcon(int state);
    void ApplicationIsActive();
    void ApplicationIsInactive();
    // The Quit command.
    void Terminate();
    // 1 terminate now, 0 cancel.
    int applicationShouldTerminate(bool fromApplication);
    bool applicationShouldTerminateAfterLastWindowClosed();
    void ApplicationWillTerminate();
    // 1000 stay in observer mode, 1001 quit, 1002 cancel.
    int AgreeToObserverMode(bool watching);
    // What ends the event loop once the delegate has shut down (the tests keep the loop).
    void SetQuitHandler(std::function<void()> handler) { iQuitHandler = std::move(handler); }

    // --- Menus -----------------------------------------------------------------------------
    // The main menu of a browser window (each window has its own menu bar on this desktop).
    void BuildMainMenu(QMenuBar* bar, WndController* controller);
    // Whether the item is enabled: nothing before the application is ready; items of commands
    // that do not exist yet stay disabled.
    bool validateMenuItem(QAction* item);
    // Runs an application command; false when there is no such command.
    bool PerformCommand(QAction* item);
    bool HasCommand(const QString& action) const { return iCommands.contains(action); }
    void SetTransferType(QAction* item);
    // Window > History: the history log's window in front.
    void ShowHL();
    // The local favourites menu of a pane's favourites button ("FVL" left, "FVR" right): the
    // program's own favourites while "tlmxFavor" is on; null when it has no item. Its items
    // carry an NSpec with their path; the caller acts on the menu's triggered().
    QMenu* FavoritesMenuFor(bool left);
    void CorrectMenuAppName(QMenuBar* bar);
    // File > Connect To: the user's groups and sites; a chosen site opens through MakeConnection.
    void FillConnectTo(QMenu* menu);
    void IconsForMenu(QMenuBar* bar);

    void ThemeHasChanged(bool dark) override;

    // --- Sleep gate --------------------------------------------------------------------------
    // Turned on at start: while transfers run an idle-sleep lock is held; off at quit.
    void SetSleepGate(bool on);

Q_SIGNALS:
    // The application is ready (its first windows were asked for).
    void Ready();

private:
    void InstallCommands();
    void DoQuit();
    void TransferCounted(bool running);
    void ConnectStatusItem();
    void QuitAfterStoppingTransfers();
    // A confirmed quit pauses this long, and waits at most so long for stopped transfers to end.
    static constexpr qint64 kQuitPauseMs = 500, kQuitLimitMs = 1500;

    int iMyPid = 0;
    // When this launch began (files changed since belong to it).
    QDateTime iLaunchTime = QDateTime::currentDateTimeUtc();
    std::unique_ptr<NExtEditor> iExtEditor;
    std::unique_ptr<NSideBar> iSideBar;
    std::unique_ptr<NStatusIcon> iStatusIcon;
    std::unique_ptr<NMTM> iMTM;
    std::unique_ptr<NSshKeys> iSshKeys;
    std::unique_ptr<NNewAddrBook> iAddrBook;
    std::unique_ptr<NNewHistoryLog> iHistoryLog;
    std::unique_ptr<NQLPreviewMRLU> iPreview;
    std::unique_ptr<SecretStore> iSecrets;
    std::unique_ptr<NPrefs> iPrefs;
    std::unique_ptr<IdleSleepGate> iSleepGate;
    int iRunningTransfers = 0;
    bool iServesSecondStarts = false;
    bool iOFAutoStart = false;
    int iOSVer = 0;
    int iCurrentDocNumber = 0;
    int iLastOpenedDocNumber = 0;
    QString iRestartFrom;
    int iUserNewDoc = 0;
    bool iOpeningUntitled = false;
    int iNewDroplet = 0;
    bool iObserver = false;
    int iTheme = 0;
    bool iReady = false;
    bool iFreed = false;
    bool iTerminating = false;
    bool iS3Initialized = false;
    QList<NDocument*> iDocuments;
    QList<QPointer<NDocument>> iWindows; // the enumerator's snapshot
    qsizetype iWndEnumerator = 0;
    QHash<QString, std::function<void(QAction*)>> iCommands;
    std::function<void()> iQuitHandler;
};
