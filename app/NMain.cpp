/*
 * The application delegate owns the long-lived services (settings, transfer queue, address book,
 * status icon) and the list of documents, whose front entry is the one last made or activated. The
 * constructor sets up what windows and clients rely on; ApplicationDidStarted then queues
 * Initialize, which builds the services and opens the first windows through CheckUpgrade. Until
 * then iReady is false and requests for a window are refused or wait. Quitting goes from Terminate
 * through applicationShouldTerminate, which may refuse or ask, to DoQuit and
 * ApplicationWillTerminate, which save and release in order. The count of running transfers drives
 * both the sleep lock and the quit decisions.
 */
#include "app/NMain.h"

#include "app/NQLPreviewMRLU.h"
#include "app/NStatusIcon.h"
#include "clients/s3/CAmazonS3.h"
#include "clients/s3/S3Endpoint.h"
#include "clients/sftp/NSshKeys.h"
#include "clients/sftp/SCFtpClient.h"
#include "clients/webdav/WebDav.h"
#include "common/alerts/NAlertFactory.h"
#include "common/alerts/NCustomAlert.h"
#include "common/base/NAppHelp.h"
#include "common/base/NServiceLog.h"
#include "common/prefs/NPrefs.h"
#include "common/util/NAppHelpUi.h"
#include "engine/core/EngineGlobals.h"
#include "engine/pool/NClient.h"
#include "engine/pool/NClientManager.h"
#include "engine/pool/NFtpTask.h"
#include "platform/IdleSleepGate.h"
#include "platform/Localization.h"
#include "platform/SecretStore.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"
#include "sites/NNewAddrBook.h"
#include "sites/history/NNewHistoryLog.h"
#include "transfers/NMTM.h"
#include "transfers/NObservedFolders.h"
#include "viewers/NExtEditor.h"
#include "window/chrome/NSideBar.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>
#include <QToolButton>
#include <libs3.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Set by the constructor and cleared by the destructor, there only if it still points to that same
// object.
NMain* gShared = nullptr;
bool gShowTitlebar = false;
// True once the user has been told that transfers go on without a window; the close of a last
// window after that announces their end instead.
bool gBackgroundNoticeShown = false;

// The pool makes FTP and FTPS clients itself; the other protocols' clients live outside the engine.
void RegisterPoolClients() {
    // Makers are registered by protocol number: 1 gets SCFtpClient, 4 and 10 get WebDav, 11 gets
    // CAmazonS3. Each returns a new client and ignores the site it is handed.
    NClient::SetProtocolMaker(
        1, [](const CServerInfo&) { return CThreadPtr<CFtpClient>(CThread::Create<SCFtpClient>()); });
    for (int protocol : {4, 10})
        NClient::SetProtocolMaker(
            protocol, [](const CServerInfo&) { return CThreadPtr<CFtpClient>(CThread::Create<WebDav>()); });
    NClient::SetProtocolMaker(
        11, [](const CServerInfo&) { return CThreadPtr<CFtpClient>(CThread::Create<CAmazonS3>()); });
}

// The system's version as major + 1 followed by the two-digit minor, read as hexadecimal.
int VersionValue() {
    // Kernel "6.8.0" gives "7" and "08", joined to "708" and read as 0x708, which is 1800. The
    // padding keeps minor 8 (0x708) below minor 10 (0x710). Parts that are missing or not numeric
    // count as 0.
    const QStringList parts = QSysInfo::kernelVersion().split(QLatin1Char('.'));
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    return QString::number(major + 1)
        .append(QString::number(minor).rightJustified(2, QLatin1Char('0')))
        .toInt(nullptr, 16);
}

} // namespace

NMain::NMain() {
    setIOpeningUntitledDoc(false);
    iObserver = false;
    ChangeS3DefaultHostName();
    iOSVer = VersionValue();
    gShared = this;
    // When settings already exist elsewhere, iPrefs and iSecrets stay null here, so later code
    // tests iPrefs before using it.
    if (!NPrefs::Shared()) {
        // Calls the window makes end quickly; the workers' waits (a key's pass phrase, a stored
        // password) name their own longer limits.
        iSecrets = std::make_unique<SecretStore>(SecretStore::DefaultService(), std::chrono::seconds(3));
        // The settings get a plain pointer to the secret store, so iSecrets has to outlive iPrefs.
        iPrefs = std::make_unique<NPrefs>(UserDefaults::Standard(), iSecrets.get());
        // Stored sites keep references to their passwords; the clients (and the site vault) read
        // them from here.
        CFtpClient::SetSecretStore(iSecrets.get());
        iPrefs->SetSecretNoticeHandler(&NMain::ShowSecretNotice);
        NServiceLog::Created(QStringLiteral("NPrefs"));
    }
    // The four shared converters and the transfer-mode names of the engine's status lines.
    EngineGlobals::Init();
    NServiceLog::Created(QStringLiteral("TextConverters"));
    // Done before any window or queue exists, so the makers are in place when the first connection
    // is requested.
    RegisterPoolClients();
    iExtEditor = std::make_unique<NExtEditor>([](QObject*) {});
    iSideBar = std::make_unique<NSideBar>();
    NAppHelpUi::RegisterThemeObserver(this, NAppHelpUi::ThemeRank::AppDelegate);
    // Goes through gShared and not a captured `this`, so a call without a delegate yields an empty
    // order. Documents without a window are passed over.
    NAppHelpUi::SetWindowOrder([] {
        QList<NThemeObserver*> order;
        if (gShared)
            for (NDocument* doc : gShared->Documents())
                if (doc->WC()) order << doc->WC();
        return order;
    });
    // DoQuit calls this last, after everything has been saved.
    iQuitHandler = [] { QCoreApplication::quit(); };
}

NMain::~NMain() {
    // The clients hold a plain pointer to iSecrets, which is destroyed with this object, so it is
    // withdrawn first.
    CFtpClient::SetSecretStore(nullptr);
    // Does nothing if ApplicationWillTerminate has already run it.
    FreeAll();
    NAppHelpUi::UnregisterThemeObserver(this);
    NAppHelpUi::SetWindowOrder({});
    for (NDocument* doc : iDocuments)
        delete doc;
    iDocuments.clear();
    // Cleared after the documents are gone, so Shared() still answers while they are being
    // destroyed.
    if (gShared == this) gShared = nullptr;
}

void NMain::ShowSecretNotice(const NPrefs::SecretNotice& notice) {
    // Told from the settings at start too, before any window: shown once the event loop runs,
    // without holding it.
    QTimer::singleShot(0, qApp, [notice] {
        // The notice was captured by value because this runs after the caller has returned.
        QMessageBox* alert = NAlertFactory::AlertWithMessageText(
            notice.message, Localization::Text(QStringLiteral(MLOC("BtnOK"))), QString(), QString(),
            notice.error, QApplication::activeWindow());
        alert->setObjectName(QStringLiteral("SecretNotice"));
        alert->setIcon(QMessageBox::Warning);
        // Nothing else keeps the alert, so it deletes itself when closed; open() returns at once.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->open();
    });
}

NMain* NMain::Shared() {
    return gShared;
}

bool NMain::ShowTitlebar() {
    return gShowTitlebar;
}

bool NMain::CloseBtnForActive() {
    return UserDefaults::Standard().Bool(QStringLiteral("closeBtnForActive"));
}

bool NMain::BackgroundNoticeShown() {
    return gBackgroundNoticeShown;
}

void NMain::SetBackgroundNoticeShown(bool shown) {
    gBackgroundNoticeShown = shown;
}

// Starts libs3 again with a user agent that carries the build's version. The null host leaves the
// library's own default host in place.
void NMain::ChangeS3DefaultHostName() {
    // Each start of the library is paired with one stop, so a repeated call first ends the earlier
    // one.
    if (iS3Initialized) S3_deinitialize();
    const QByteArray agent = QStringLiteral("Morlu FTP/%1")
                                 .arg(NAppHelp::BoundleInfoFor(QStringLiteral("CFBundleVersion")).toString())
                                 .toUtf8();
    const S3Status status = S3_initialize(agent.constData(), S3_INIT_ALL, nullptr);
    if (status != S3StatusOK)
        qWarning("libs3 initialization error: %d - %s", int(status), S3_get_status_name(status));
    else
        S3Library::NoteInitialized();
    iS3Initialized = true;
}

// Raises only the soft limit, as far as the hard limit lets it. With soft 1024, hard 4096 and
// 10000 wanted it sets 4096 and still returns true, so true does not promise the wanted number.
bool NMain::RaiseOpenFileLimit(unsigned long wanted) {
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return true;
    if (limit.rlim_cur == RLIM_INFINITY) return true;
    rlim_t target = wanted;
    if (limit.rlim_max != RLIM_INFINITY && target > limit.rlim_max) target = limit.rlim_max;
    // The hard limit leaves no room above the current value, so there is nothing to raise.
    if (target <= limit.rlim_cur) return true;
    limit.rlim_cur = target;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// --- Start-up ---------------------------------------------------------------------------------------------

void NMain::ApplicationDidStarted() {
    // The alias helper's signal and the files it shares come with the droplets.
    CheckForHelper();
    // Done before Initialize creates the queue and the windows, which open files and connections.
    if (!RaiseOpenFileLimit(kOpenFileLimit)) qWarning("The limit of open files could not be raised");
    // Written by applicationShouldTerminate at the last quit; it decides how many windows
    // StartFirstNewDocument opens.
    iLastOpenedDocNumber = int(UserDefaults::Standard().Integer(QStringLiteral("OpenedWindows")));
    gShowTitlebar = UserDefaults::Standard().Bool(QStringLiteral("showTitlebar"));
    // One more turn of the event loop passes before the services are built.
    QTimer::singleShot(0, this, [this] { Initialize(); });
}

void NMain::CheckForHelper() {
    // The login item starts us with its own parent process; on this desktop the autostart entry
    // starts us like any other start, so nothing tells the two apart.
    iOFAutoStart = false;
}

// The order matters: the status icon and the queue exist before they are connected, the hooks are
// set before a window can need them, and CheckUpgrade opens windows only after the address book
// and the history are there.
void NMain::Initialize() {
    iStatusIcon = std::make_unique<NStatusIcon>();
    iMTM = std::make_unique<NMTM>();
    iMTM->Init();
    ConnectStatusItem();
    // A transfer changed a server folder: every window lists the panes that show it again.
    // The queue's questions that belong with a browser (a server's key met for the first time)
    // go to the front browser window when their own is gone.
    iMTM->SetBrowserWindowHook([this]() -> QWidget* {
        // The active visible window wins; otherwise the first visible one in the list, and null
        // when none is visible.
        QWidget* first = nullptr;
        for (NDocument* document : iDocuments) {
            QWidget* window = document->WC();
            if (!window || !window->isVisible()) continue;
            if (window->isActiveWindow()) return window;
            if (!first) first = window;
        }
        return first;
    });
    iMTM->SetRefreshHook([this](const CServerInfo& site, const QString& path, NMTMRow*) {
        for (NDocument* document : iDocuments)
            document->RefreshRemoteBrowsersForServer(site, path.toUtf8());
    });
    // A server that turns the queue's own connection away lends it a pane's.
    NClientManager::SetTryToGrabClientHook([this](const CServerInfo& site) { return TryToGrabClient(site); });
    iSshKeys = std::make_unique<NSshKeys>(iSecrets.get());
    // A start as observer makes sense only while folders are watched; without that a normal start
    // with windows follows.
    if (!iMTM->iObservedFolders() || !iMTM->iObservedFolders()->IsWatchingFolders()) iOFAutoStart = false;
    iTheme = 0;
    iAddrBook = std::make_unique<NNewAddrBook>();
    // Set before Open, so that the address book can already ask for the quit while it is opening.
    iAddrBook->SetQuitHandler([this] { DoQuit(); });
    // An edited site's pooled connections are not lent again.
    iAddrBook->SetUpdateHook(
        [this](const CServerInfo& site, const QVariant& value, const QString& key, bool windows) {
            // The queue is always told about the change; the windows' own pools only when
            // `windows` is set.
            if (iMTM) iMTM->UpdateServers(site, value, key);
            if (!windows) return;
            for (NDocument* document : iDocuments)
                if (document->CM()) document->CM()->UpdateServers(site, value, key);
        });
    // Without an opened address book the start ends here: iReady stays false, no window opens and
    // Ready is not emitted.
    if (!iAddrBook->Open()) return;
    iHistoryLog = std::make_unique<NNewHistoryLog>();
    iPreview = std::make_unique<NQLPreviewMRLU>();
    iMyPid = int(getpid());
    CreateCacheFolders();
    NAppHelpUi::SetNotificationActivated([this] {
        if (iMTM) iMTM->Show(nullptr);
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            ApplicationIsActive();
        else
            ApplicationIsInactive();
    });
    // Hooked up before the first windows open, so the transfers they start are counted.
    SetSleepGate(true);
    CheckUpgrade();
    RemoveOldBDFiles();
    FixOfflineIntegrity();
    iSideBar->InitializeSideBaritems();
}

// Marks the program as ready, opens the first windows and only then emits Ready, so an OpenMorlu
// that was waiting finds those windows instead of opening another.
bool NMain::CheckUpgrade() {
    iReady = true;
    StartFirstNewDocument(QString());
    Q_EMIT Ready();
    return iReady;
}

// A toggle: an address book open in any form is closed. Otherwise only the first document with a
// window is asked to show it.
void NMain::ShowAddrBook() {
    if (!iAddrBook) return;
    if (iAddrBook->pNABOpenState() != NNewAddrBook::kClosed) {
        iAddrBook->Close(false);
        return;
    }
    for (NDocument* doc : iDocuments)
        if (WndController* wc = doc->WC()) {
            if (NTabs* tabs = wc->GetTabForAB()) tabs->ShowAddressBook();
            return;
        }
}

void NMain::StartFirstNewDocument(const QString&) {
    UnhideMainWindows();
    iReady = true;
    // An automatic start with watched folders opens no window at all and goes straight into
    // observer mode.
    if (!iObserver && iOFAutoStart && iMTM && iMTM->iObservedFolders() &&
        iMTM->iObservedFolders()->IsWatchingFolders()) {
        setIObserverMode(true);
        return;
    }
    // iNewDroplet equal to 1 holds the windows back; OpenMorlu resets it for that reason.
    if (NumberOfMainWindows() == 0 && iNewDroplet != 1) {
        if (iLastOpenedDocNumber == 0) {
            // Raised from 0 so that WhatsMyNumber has a number to give to this one window.
            iLastOpenedDocNumber = 1;
            MakeDocument();
        } else {
            for (int i = 0; i < iLastOpenedDocNumber; ++i)
                MakeDocument();
        }
    }
    UserDefaults& defaults = UserDefaults::Standard();
    // The lock is restored only along with the queue's window; a queue that was hidden at quit
    // keeps its own state.
    if (defaults.Bool(QStringLiteral("TQOpen")) && iMTM) {
        iMTM->Show(nullptr);
        iMTM->SetLocked(defaults.Bool(QStringLiteral("TQLock")));
    }
    if (defaults.Integer(QStringLiteral("ABstate")) == NNewAddrBook::kInWindow) ShowAddrBook();
}

bool NMain::applicationShouldOpenUntitledFile() {
    // Remembers that the next window opens untitled, but only once start-up is done.
    iOpeningUntitled = iReady;
    return iReady;
}

void NMain::OpenMorlu() {
    if (iTerminating) return;
    if (!iReady) {
        // Start-up is under way: the window comes to the front once it has opened.
        connect(
            this, &NMain::Ready, this, [this] { OpenMorlu(); }, Qt::SingleShotConnection);
        return;
    }
    // Left at 1 it would keep StartFirstNewDocument from opening a window.
    iNewDroplet = 0;
    // Asked for with no window open, as a click on the Dock icon: the window that opens starts
    // with the tabs of the window closed last.
    if (NumberOfMainWindows() == 0) applicationShouldOpenUntitledFile();
    StartFirstNewDocument(QString());
    setIObserverMode(false);
    // Asking for the program is the way back to a window, even where the settings reopen none.
    if (NumberOfMainWindows() == 0) MakeDocument();
    for (NDocument* doc : iDocuments)
        if (doc->WC()) {
            doc->MakeCurrent();
            break;
        }
}

void NMain::ServeSecondStarts(SingleInstance& instance) {
    // Counts as a way back to a window in HasWayBack, even without a tray.
    iServesSecondStarts = true;
    // The instance may keep its handler longer than this object lives; the guarded pointer turns
    // such a call into nothing.
    QPointer<NMain> self(this);
    instance.SetHandler([self] {
        if (self) self->OpenMorlu();
    });
}

void NMain::CreateCacheFolders() {
    const QString cache = NAppHelp::MainCacheFolder();
    if (cache.isEmpty()) return;
    // mkpath also succeeds when the folder is already there, so repeating it at each start does no
    // harm.
    QDir().mkpath(cache);
    QDir().mkpath(cache + QStringLiteral("/KELDRADB"));
}

void NMain::Restart(const QString& applicationPath) {
    // A path set here makes Terminate skip the offer of observer mode, and
    // ApplicationWillTerminate starts the program at that path.
    iRestartFrom = applicationPath;
    QTimer::singleShot(300, this, [this] { Terminate(); });
}

// Reached from both ApplicationWillTerminate and the destructor; iFreed makes the second call do
// nothing.
void NMain::FreeAll() {
    if (iFreed) return;
    iFreed = true;
    // This hook and the transfer hook removed on the next line capture `this` and must not stay
    // behind.
    NClientManager::SetTryToGrabClientHook({});
    SetSleepGate(false);
    iExtEditor.reset();
    if (iPrefs) {
        // Saved while iSecrets still exists, since the settings point to it.
        iPrefs->Save();
        iPrefs.reset();
    }
    iSideBar.reset();
    if (iS3Initialized) {
        S3_deinitialize();
        iS3Initialized = false;
    }
}

// Switches the sleep lock and the counting of transfers together. The gate is created at the first
// use and kept when switched off.
void NMain::SetSleepGate(bool on) {
    if (on) {
        if (!iSleepGate) iSleepGate = std::make_unique<IdleSleepGate>(QStringLiteral("Morlu FTP"));
        iSleepGate->SetEnabled(true);
        NFtpTask::SetTransferHook([this](bool running) { TransferCounted(running); });
        return;
    }
    NFtpTask::SetTransferHook({});
    // With the hook gone no end is reported any more, so a count left standing would never fall
    // back to 0.
    iRunningTransfers = 0;
    if (iSleepGate) iSleepGate->SetEnabled(false);
}

void NMain::TransferCounted(bool running) {
    // Never below 0: a transfer that began before the hook was set reports only its end, and 0 - 1
    // would spoil the count for the next start.
    iRunningTransfers = std::max(0, iRunningTransfers + (running ? 1 : -1));
    if (!iSleepGate) return;
    if (iRunningTransfers > 0) {
        iSleepGate->SetBusy(true, Localization::Text(QStringLiteral(MLOC("SleepGateReason"))));
        return;
    }
    // One row ends and the next starts in the same turn: the lock is let go only when nothing
    // started again meanwhile.
    QTimer::singleShot(500, this, [this] {
        // The count is read again after half a second; a transfer started meanwhile keeps the
        // lock.
        if (iRunningTransfers == 0 && iSleepGate) iSleepGate->SetBusy(false, QString());
    });
}

void NMain::ConnectStatusItem() {
    NStatusIcon* item = iStatusIcon.get();
    NMTM* mtm = iMTM.get();
    // Both ends must exist, which is why Initialize creates them before calling this.
    if (!item || !mtm) return;
    connect(mtm, &NMTM::StatusItemState, this, [this](int state) { ShowStatusIcon(state); });
    connect(mtm, &NMTM::StatusItemCounters, item, &NStatusIcon::SetIleCzego);
    connect(mtm, &NMTM::StatusItemStopEnabled, item->iStopButton(), &QWidget::setEnabled);
    connect(mtm, &NMTM::RunningRowsChanged, item, &NStatusIcon::SetRunningRows);
    // A running task brings the icon back, unless the user closed it.
    connect(mtm, &NMTM::TaskStarted, item, [item] {
        if (!item->iClosedByUser()) item->ShowForce(false);
    });
    connect(item->iStopButton(), &QToolButton::clicked, mtm,
            [mtm, item] { mtm->StopTasks(item->iStopButton()); });
    connect(item, &NStatusIcon::NewWindowRequested, this, [this] { NewDocument(); });
    connect(item, &NStatusIcon::OpenMorluRequested, this, [this] { OpenMorlu(); });
    connect(item, &NStatusIcon::ShowTransfersRequested, this, [this] {
        if (iMTM) iMTM->Show(nullptr);
    });
    connect(item, &NStatusIcon::QuitRequested, this, [this] { Terminate(); });
    // Where there is no tray the windows' titles carry the percentage.
    connect(item, &NStatusIcon::TextChanged, this, [this] {
        for (NDocument* doc : iDocuments)
            if (doc->WC()) doc->WC()->SetWindowTitle();
    });
    // The signals report changes only, so the present state is shown once by hand.
    ShowStatusIcon(mtm->MainState());
}

bool NMain::ShowStatusIcon(int state) {
    return iStatusIcon && iStatusIcon->ShowWithState(state);
}

void NMain::ApplicationIsActive() {
    if (iStatusIcon) iStatusIcon->AppIsActive(true);
}

void NMain::ApplicationIsInactive() {
    if (iStatusIcon) iStatusIcon->AppIsActive(false);
}

// True when a tray icon or a second start can bring a window back. Without either, observer mode
// would leave the program running out of reach, so it is not offered.
bool NMain::HasWayBack() const {
    return (iStatusIcon && iStatusIcon->IsShown() && iStatusIcon->HasTray()) || iServesSecondStarts;
}

// Asks the queue and also the counted tasks, so a transfer known to only one of them still holds
// up a quit.
bool NMain::TransfersRun() const {
    return (iMTM && iMTM->IsRunning()) || iRunningTransfers > 0;
}

void NMain::setIObserverMode(bool value) {
    iObserver = value;
    if (iStatusIcon) iStatusIcon->SetToObserver(value);
}

void NMain::ThemeHasChanged(bool dark) {
    if (iMTM) iMTM->ThemeHasChanged(dark);
}

// --- Windows --------------------------------------------------------------------------------------------

NDocument* NMain::MakeDocument() {
    auto* doc = new NDocument();
    // Put at the front before its window is made, so code that runs meanwhile already finds it in
    // the list.
    iDocuments.prepend(doc);
    doc->makeWindowControllers();
    if (!doc->WC()) {
        // A document that got no window is taken out again, and the caller receives null.
        iDocuments.removeAll(doc);
        doc->deleteLater();
        return nullptr;
    }
    doc->WC()->show();
    return doc;
}

NDocument* NMain::NewDocument() {
    if (!iReady) return nullptr;
    // Set only while the document is being made, which marks it as the user's own request and not
    // a restored window.
    iUserNewDoc = 1;
    NDocument* doc = MakeDocument();
    iUserNewDoc = 0;
    return doc;
}

int NMain::NumberOfMainWindows() const {
    int count = 0;
    for (NDocument* doc : iDocuments)
        if (doc->WC()) ++count;
    return count;
}

// Numbers the restored windows: with two to restore, the calls give 1, 2 and then 0, where 0 means
// that no saved window is left. WindowWillClose gives a number back.
int NMain::WhatsMyNumber() {
    if (iCurrentDocNumber < iLastOpenedDocNumber) return ++iCurrentDocNumber;
    return 0;
}

void NMain::WindowWillClose() {
    if (iCurrentDocNumber > 0) --iCurrentDocNumber;
}

void NMain::UnhideMainWindows() {
    for (NDocument* doc : iDocuments)
        if (doc->WC()) doc->WC()->show();
}

bool NMain::AreThereAnyRemoteBrowsers() const {
    for (NDocument* doc : iDocuments)
        if (doc->WC() && doc->WC()->AreThereAnyRemoteBrowsers()) return true;
    return false;
}

// Keeps the list in the order of last use, which the search for a front window and the saving at
// quit rely on. Unknown documents are ignored.
void NMain::DocumentActivated(NDocument* document) {
    if (!iDocuments.contains(document) || iDocuments.first() == document) return;
    iDocuments.removeAll(document);
    iDocuments.prepend(document);
}

void NMain::DocumentClosed(NDocument* document) {
    // A second notice for the same document finds nothing to remove and stops here, so it is not
    // deleted twice.
    if (!iDocuments.removeAll(document)) return;
    document->deleteLater();
    if (iTerminating || NumberOfMainWindows() > 0) return;
    if (applicationShouldTerminateAfterLastWindowClosed()) {
        // Queued, so the closing of the window finishes before the quit begins.
        QTimer::singleShot(0, this, [this] { Terminate(); });
    }
}

// --- Quit ------------------------------------------------------------------------------------------------

void NMain::SoftTerminate() {
    // Without a tray the status item cannot bring a window back: starting the program again does.
    if (!(iStatusIcon && iStatusIcon->IsShown() && iStatusIcon->HasTray()))
        NAppHelpUi::NotifyWithTitle(Localization::Text(QStringLiteral(MLOC("ObserverTitle"))),
                                    Localization::Text(QStringLiteral(MLOC("ObserverWayBack"))));
    // Only the windows go; the queue and the watched folders keep working without them.
    for (NDocument* doc : iDocuments)
        if (doc->WC()) doc->WC()->close();
    setIObserverMode(true);
}

// The texts depend on the reason; when folders are watched and a transfer is scheduled, the
// watching texts are used. Terminate reads 1000 as the first button, 1001 as the second and
// anything else as a cancel.
int NMain::AgreeToObserverMode(bool watching) {
    NCustomAlert alert;
    alert.setMessageText(
        Localization::Text(watching ? QStringLiteral(MLOC("foActive1")) : QStringLiteral(MLOC("foActive4"))));
    alert.setInformativeText(
        Localization::Text(watching ? QStringLiteral(MLOC("foActive2")) : QStringLiteral(MLOC("foActive5"))));
    alert.addButtonWithTitle(Localization::Text(QStringLiteral(MLOC("BtnOK"))));
    alert.addButtonWithTitle(Localization::Text(QStringLiteral(MLOC("foActive3"))));
    alert.addButtonWithTitle(Localization::Text(QStringLiteral(MLOC("BtnCancel"))));
    return alert.runModal();
}

// Every request to quit from the menu, the icon or the last window ends up here. An answer other
// than 1 from applicationShouldTerminate means that a window refused or that a question is still
// open; in the second case its answer continues the quit.
void NMain::Terminate() {
    NObservedFolders* observed = iMTM ? iMTM->iObservedFolders() : nullptr;
    const bool watching = observed && observed->IsWatchingFolders();
    const bool scheduled = iMTM && iMTM->WaitForSchedTransfer();
    // Observer mode is offered only where something brings a window back.
    if (iRestartFrom.isEmpty() && !iObserver && (watching || scheduled) && HasWayBack()) {
        if (applicationShouldTerminate(true) != 1) return;
        const int answer = AgreeToObserverMode(watching);
        if (answer == 1000)
            SoftTerminate();
        else if (answer == 1001)
            DoQuit();
        return;
    }
    if (applicationShouldTerminate(true) == 1) DoQuit();
}

void NMain::QuitAfterStoppingTransfers() {
    // The running transfers are stopped so that they end as aborted, their partial files kept for
    // a resume; the quit waits for their ends a moment, never for long.
    if (iMTM) iMTM->StopAll(nullptr);
    auto* wait = new QTimer(this);
    // Shared with the timer's callback, which still needs it after this function has returned.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    connect(wait, &QTimer::timeout, this, [this, wait, started] {
        // Both counts must reach 0, as the queue and the counted tasks can end at different
        // moments.
        const bool ended = (!iMTM || iMTM->NumberOfTransfers() == 0) && iRunningTransfers == 0;
        // Waits at least kQuitPauseMs, even when all has ended, and stops waiting at kQuitLimitMs
        // even when something still runs.
        if (started->elapsed() < kQuitPauseMs || (!ended && started->elapsed() < kQuitLimitMs)) return;
        wait->deleteLater();
        DoQuit();
    });
    wait->start(100);
}

void NMain::DoQuit() {
    if (iTerminating) return;
    // Set before anything is closed: DocumentClosed tests it, so the windows closed below do not
    // ask for another quit.
    iTerminating = true;
    ApplicationWillTerminate();
    if (iQuitHandler) iQuitHandler();
}

// Returns 1 when the program may quit now and 0 when not, or not yet. With 1 from the full path
// the window settings are already stored and the documents freed.
int NMain::applicationShouldTerminate(bool fromApplication) {
    // Before start-up is done there is no window state worth saving, and writing it would replace
    // what the last session stored.
    if (!iReady) return 1;
    if (fromApplication && iMTM && TransfersRun()) {
        iMTM->Show(nullptr);
        auto* alert = new NCustomAlert();
        alert->setMessageText(Localization::Text(QStringLiteral(MLOC("TMTrans2"))));
        alert->setInformativeText(Localization::Text(QStringLiteral(MLOC("TMRealyQuit"))));
        alert->addButtonWithTitle(Localization::Text(QStringLiteral(MLOC("BtnNo"))));
        alert->addButtonWithTitle(Localization::Text(QStringLiteral(MLOC("BtnYes"))));
        QPointer<NMain> self(this);
        // The sheet does not block: 0 is returned at once, and a yes, the second button, starts
        // the quit later from this callback.
        alert->beginSheetModalForWindow(iMTM->Window(), [self](int answer) {
            if (!self || answer != NCustomAlert::kFirstButton + 1) return;
            // The second request quits at once: the application is no longer "ready".
            self->iReady = false;
            self->QuitAfterStoppingTransfers();
        });
        return 0;
    }
    // Observer mode has no windows, so the stored window count and settings stay as they were.
    if (iObserver) return 1;

    QList<WndController*> controllers;
    for (NDocument* doc : iDocuments) {
        if (!doc->WC()) continue;
        // Every window is asked before anything is saved, so one refusal leaves the stored
        // settings alone.
        if (!doc->WindowShouldClose(true)) return 0;
        controllers << doc->WC();
    }
    // Counts down from the front: of three windows the front one is saved as 3 and the last as 1.
    // WhatsMyNumber hands the numbers out upwards, so the former front window is restored last.
    int number = int(controllers.size());
    for (WndController* controller : controllers)
        controller->SaveWindowSettings(number--);
    UserDefaults& defaults = UserDefaults::Standard();
    defaults.SetValue(QStringLiteral("OpenedWindows"), int(controllers.size()));
    defaults.SetValue(QStringLiteral("TQOpen"), iMTM && iMTM->IsVisible());
    defaults.SetValue(QStringLiteral("TQLock"), iMTM && iMTM->IsLocked());
    defaults.SetValue(QStringLiteral("ABstate"), iAddrBook ? iAddrBook->pNABOpenState() : 0);
    for (NDocument* doc : iDocuments) {
        doc->SetWindowIsClosing();
        doc->Free();
    }
    return 1;
}

bool NMain::applicationShouldTerminateAfterLastWindowClosed() {
    NPrefs* prefs = NPrefs::Shared();
    // Without settings, or with the option off, the program stays open when its last window
    // closes.
    if (!prefs || !prefs->QuitOnLast()) return false;
    NObservedFolders* observed = iMTM ? iMTM->iObservedFolders() : nullptr;
    if (((observed && observed->IsWatchingFolders()) || (iMTM && iMTM->WaitForSchedTransfer())) &&
        HasWayBack()) {
        // A refusal here, as when transfers are running, falls through to the checks below.
        if (applicationShouldTerminate(true) == 1) {
            SoftTerminate();
            return false;
        }
    }
    // With no transfer left the program may go. If the user was told about background transfers,
    // their end is announced and the quit follows half a second later; false is returned because
    // that quit is already on its way.
    if (!TransfersRun()) {
        if (gBackgroundNoticeShown && !iObserver) {
            NAppHelpUi::NotifyWithTitle(Localization::Text(QStringLiteral(MLOC("GrowlBcgTransfer2"))),
                                        QStringLiteral("All transfers have been finished."));
            QTimer::singleShot(500, this, [this] { Terminate(); });
            return false;
        }
        return !iObserver;
    }
    // Told once only; the flag set below silences later closes while transfers run.
    if (!gBackgroundNoticeShown && !iObserver)
        NAppHelpUi::NotifyWithTitle(Localization::Text(QStringLiteral(MLOC("GrowlBcgTransfer"))),
                                    QStringLiteral("Transfers will continue until completed."));
    gBackgroundNoticeShown = true;
    if (iStatusIcon) iStatusIcon->AppIsActive(false);
    return false;
}

// Everything that has data saves it before anything is released. The address book shuts down
// before the windows close, and the queue is freed after them.
void NMain::ApplicationWillTerminate() {
    // Settings changed so far reach storage first, whatever happens during the rest of the quit.
    UserDefaults::Standard().Synchronize();
    if (iMTM && iMTM->iObservedFolders()) iMTM->iObservedFolders()->SaveOFolders();
    if (iAddrBook) iAddrBook->Save();
    if (iHistoryLog) iHistoryLog->Save();
    if (iAddrBook) {
        iAddrBook->Shutdown();
        iAddrBook.reset();
    }
    for (NDocument* doc : iDocuments)
        if (doc->WC()) doc->WC()->close();
    // Started detached, so the new process does not end with this one.
    if (!iRestartFrom.isEmpty()) QProcess::startDetached(iRestartFrom, {});
    if (iMTM) {
        // The queue stops its own work before the object itself is destroyed.
        iMTM->FreeAll();
        iMTM.reset();
    }
    iSshKeys.reset();
    FreeAll();
    // FreeAll has just saved the settings once more, so they are written out a second time.
    UserDefaults::Standard().Synchronize();
}
