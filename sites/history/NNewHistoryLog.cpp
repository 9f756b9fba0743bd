/*
 * Records connection and file events in a store and shows them in a searchable window. Events pass
 * through the Relay to the log's thread, where AddHistoryEvent writes them at once or lets them
 * wait for a flush. WriteWaiting turns them into Log objects below a server record, and
 * CommitWrites saves them and refreshes an open window. The window and the clearing commands work
 * on the same store, which is opened when first needed. Clearing flushes waiting events first, so
 * that they cannot reappear afterwards.
 */
#include "sites/history/NNewHistoryLog.h"

#include "common/util/NAppHelpUi.h"

#include "common/alerts/NAlertFactory.h"
#include "common/alerts/NCustomAlert.h"
#include "common/base/NAppHelp.h"
#include "common/base/NServiceLog.h"
#include "engine/core/EngineClock.h"
#include "platform/Localization.h"
#include "platform/ObjectStore.h"
#include "platform/UserDefaults.h"
#include "sites/history/HistoryLogModel.h"
#include "sites/history/NCommandTransformer.h"
#include "sites/history/NHistoryTableModel.h"
#include "sites/history/NMultiTransformer.h"
#include "sites/history/NStatusTransformer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>
#include <mutex>

namespace {

// The newest log. A destructor clears it only if it still points to the object being destroyed, so
// an older log going away leaves a newer one in place.
NNewHistoryLog* gShared = nullptr;

QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

// WallTime() counts seconds; they are rounded to whole milliseconds, 1.2346 becoming 1235, and
// read as UTC.
QDateTime Now() {
    return QDateTime::fromMSecsSinceEpoch(std::llround(EngineClock::WallTime() * 1000.0), Qt::UTC);
}

const QString kLog = QStringLiteral("Log");
const QString kServer = QStringLiteral("Server_ID");
const QString kKey = QStringLiteral("serwer");

// Closing the window saves the log.
class CloseWatcher : public QObject {
public:
    using QObject::QObject;
    // Runs on each close event before the window itself handles it; it may be left empty.
    std::function<void()> closed;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && closed) closed();
        // The base class returns false, which lets the event go on to the window so that it still
        // closes.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// What the workers' entry points reach: posts each event to the log on the main thread without
// waiting there; forgets the log when it goes, under the same lock, so nothing is posted to it
// after it has gone.
struct NNewHistoryLog::Relay {
    // Guards log, which the destructor sets to null while a worker may be in Post.
    std::mutex mutex;
    NNewHistoryLog* log = nullptr;

    void Post(const HistoryEvent& event) {
        std::unique_lock<std::mutex> lock(mutex);
        NNewHistoryLog* target = log;
        // While logging is off an event is dropped here, before anything is queued.
        if (!target || !target->iActive_.load()) return;
        if (QThread::currentThread() == target->thread()) {
            // The mutex is not recursive: an event reported while this one is being written would
            // enter Post again on the same thread and wait for itself.
            lock.unlock();
            target->AddHistoryEvent(event);
            return;
        }
        // Queued with the lock still held, so the destructor cannot get past its own lock in
        // between. The event is captured by value because the caller's reference will not outlive
        // the call, and Qt discards the queued call if the target is destroyed before it runs.
        QMetaObject::invokeMethod(
            target, [target, event] { target->AddHistoryEvent(event); }, Qt::QueuedConnection);
    }
};

NNewHistoryLog::NNewHistoryLog() {
    gShared = this;
    // Counts as a write, so events in the first kQuietSeconds after the start wait in the buffer.
    iLastUpdate = EngineClock::Monotonic();
    iFlushPoll.setInterval(kPollMs);
    connect(&iFlushPoll, &QTimer::timeout, this, &NNewHistoryLog::PollFlush);
    // Sets iActive_ before the sink is installed below, so that the first event already meets the
    // user's setting.
    PreferencesSaved();
    UserDefaults::Standard().Observe(QStringLiteral("historyLog"), this, [this] { PreferencesSaved(); });
    iRelay = std::make_shared<Relay>();
    iRelay->log = this;
    // The sink shares ownership of the relay and not of the log. A worker still inside it when the
    // log goes finds a null pointer in a living relay.
    SetHistoryLogSink([relay = iRelay](const HistoryEvent& event) { relay->Post(event); });
    NServiceLog::Created(QStringLiteral("NNewHistoryLog"));
}

NNewHistoryLog::~NNewHistoryLog() {
    // The order counts. With the sink removed no new calls start, and taking the lock waits for a
    // Post that is still queuing; only then are the waiting events written and the window deleted.
    SetHistoryLogSink(nullptr);
    {
        const std::lock_guard<std::mutex> lock(iRelay->mutex);
        iRelay->log = nullptr;
    }
    Save();
    delete iWindow;
    if (gShared == this) gShared = nullptr;
}

NNewHistoryLog* NNewHistoryLog::Shared() {
    return gShared;
}

QString NNewHistoryLog::StorePath() {
    return NAppHelp::ApplicationSupportFolder() + QStringLiteral("/HistoryLog");
}

void NNewHistoryLog::PreferencesSaved() {
    setIActive(UserDefaults::Standard().Bool(QStringLiteral("historyLog")));
}

void NNewHistoryLog::setIActive(bool active) {
    // Events already waiting when logging is turned off are not written later, because
    // addHistoryEvent tests this flag again.
    iActive_ = active;
    if (iOffNotice) iOffNotice->setVisible(!active);
}

// ===== Writing ===========================================================================================

void NNewHistoryLog::AddHistoryEvent(const HistoryEvent& event) {
    // An event that comes more than kQuietSeconds after the last write is written at once. One
    // that comes sooner waits, so a burst of events shares one save instead of costing one each.
    const double now = EngineClock::Monotonic();
    if (now - iLastUpdate <= kQuietSeconds) {
        iBufor << event;
        // Only the first waiting event sets the flush time. Later ones do not push it back, so a
        // steady stream cannot put off the write for ever.
        if (!iFlushStarted) {
            iFlushAt = now + kFlushSeconds;
            iFlushStarted = true;
            iFlushPoll.start();
        }
        return;
    }
    // Events still waiting are written before this one, which keeps the order of arrival.
    WriteWaiting(&event);
}

void NNewHistoryLog::Flush() {
    WriteWaiting(nullptr);
}

void NNewHistoryLog::PollFlush() {
    if (!iFlushStarted) {
        iFlushPoll.stop();
        return;
    }
    // The timer only polls; the due time is compared with the monotonic clock, so a late tick or a
    // change of the system time does no harm to the schedule.
    if (EngineClock::Monotonic() >= iFlushAt) Flush();
}

void NNewHistoryLog::WriteWaiting(const HistoryEvent* next) {
    // The buffer is emptied before the writing starts, so an event arriving meanwhile goes into a
    // fresh list and not into the one being walked.
    const QList<HistoryEvent> waiting = std::exchange(iBufor, {});
    for (const HistoryEvent& event : waiting)
        addHistoryEvent(event.host, event.user, event.item, event.code, event.status, event.description,
                        event.start, event.end);
    if (next)
        addHistoryEvent(next->host, next->user, next->item, next->code, next->status, next->description,
                        next->start, next->end);
    // Done even when nothing was waiting, so an explicit Flush() starts a new quiet period too.
    iLastUpdate = EngineClock::Monotonic();
    iFlushStarted = false;
    iFlushPoll.stop();
    CommitWrites();
}

void NNewHistoryLog::CommitWrites() {
    if (!iStore || !iStore->HasChanges()) return;
    QString error;
    // This also runs from the poll timer, and a failure gives only a warning and leaves the window
    // as it is; Save() shows an alert instead.
    if (!iStore->Save(&error)) {
        qWarning("The history log could not be saved: %s", qPrintable(error));
        return;
    }
    if (IsOpen()) {
        ReloadServers();
        ReloadLogs();
    }
}

bool NNewHistoryLog::addHistoryEvent(const QString& server, const QString& user, const QString& fileName,
                                     int command, int status, const QString& description, const QDateTime& start,
                                     const QDateTime& end) {
    // Tested again because logging may have been turned off while the event was queued or waiting.
    if (!iActive_) return false;
    ObjectStore* store = ManagedObjectContext();
    if (!store) return false;
    StoredObject* log = store->Insert(kLog);
    if (!log) return false;
    log->SetValue(QStringLiteral("name"), fileName);
    log->SetValue(QStringLiteral("cmd"), command);
    // An empty result is stored as "OK", which is then what the result column shows and what a
    // text search finds.
    log->SetValue(QStringLiteral("cmd_description"), description.isEmpty() ? QStringLiteral("OK") : description);
    log->SetValue(QStringLiteral("date_b"), start);
    // An event without a valid end is stored as ending when it started.
    log->SetValue(QStringLiteral("date_e"), end.isValid() ? end : start);
    log->SetValue(QStringLiteral("status"), status);
    SetLog(log, user, server);
    return true;
}

// Finds the server record for the key in three steps: among the records used before, then in the
// store, and last by inserting a new one. The first step spares a search of the store for each
// event. Gives null when there is no store or the insertion fails, and the log then has no parent.
StoredObject* NNewHistoryLog::SetLog(StoredObject* log, const QString& user, const QString& server) {
    ObjectStore* store = ManagedObjectContext();
    if (!store || !log) return nullptr;
    const QString key = QStringLiteral("%1@%2").arg(user, server);
    // A QPointer turns null when its record is destroyed, and IsDeleted() catches one that is
    // deleted but still in memory; neither may become a parent.
    for (const QPointer<StoredObject>& cached : iServersId)
        if (cached && !cached->IsDeleted() && cached->Value(kKey).toString() == key) {
            log->SetParent(cached);
            return cached;
        }
    StoredObject* record =
        store->FetchFirst(kServer, [&](const StoredObject* object) { return object->Value(kKey).toString() == key; });
    if (!record) {
        record = store->Insert(kServer);
        if (!record) return nullptr;
        record->SetValue(kKey, key);
    }
    log->SetParent(record);
    iServersId << record;
    return record;
}

bool NNewHistoryLog::Save() {
    // Writing the waiting events already tries to commit them. The code below deals with changes
    // that are still unsaved and reports a failure to the user.
    if (!iBufor.isEmpty()) WriteWaiting(nullptr);
    // A store that was never opened has nothing to save, which counts as success.
    if (!iStore || !iStore->HasChanges()) return true;
    QString error;
    if (iStore->Save(&error)) return true;
    ShowError(error);
    return false;
}

// ===== The store ===========================================================================================

ObjectStore* NNewHistoryLog::ManagedObjectContext() {
    // Opening is tried once in the life of the log. After a failure each later call gives null
    // without another alert, so callers have to test the result.
    if (iStore || iStoreTried) return iStore.get();
    iStoreTried = true;
    QDir().mkpath(NAppHelp::ApplicationSupportFolder());
    auto store = std::make_unique<ObjectStore>(HistoryLogModel::Model());
    ObjectStore::OpenResult result = store->Open(StorePath());
    if (result.status == ObjectStore::OpenStatus::Damaged) {
        // A damaged log is put aside (never deleted) and a new one begins.
        QString why;
        // SetAside gives an empty string when it fails; result then keeps the first error, which
        // is reported below.
        if (!ObjectStore::SetAside(StorePath(), &why).isEmpty()) {
            store = std::make_unique<ObjectStore>(HistoryLogModel::Model());
            // Kept because the second Open() overwrites result, while the message has to name the
            // failure that caused the change.
            const QString first = result.error;
            result = store->Open(StorePath());
            if (result.Ok())
                ShowError(Text(MLOC("hlSetAside")).arg(first));
        }
    }
    if (!result.Ok()) {
        // A store of a newer version gets its own message and stays where it is, neither set aside
        // nor replaced.
        ShowError(result.status == ObjectStore::OpenStatus::Newer ? Text(MLOC("hlNewer")) : result.error);
        return nullptr;
    }
    // Set only after a successful open, so a non-null iStore is an opened one.
    iStore = std::move(store);
    return iStore.get();
}

void NNewHistoryLog::ShowError(const QString& text) {
    // An alert attached to a hidden window would have nothing to appear on, so it then stands
    // alone.
    QWidget* parent = iWindow && iWindow->isVisible() ? iWindow.data() : nullptr;
    QMessageBox* alert = NAlertFactory::AlertWithMessageText(Text(MLOC("hlStoreError")), Text(MLOC("BtnOK")),
                                                             QString(), QString(), text, parent);
    alert->setObjectName(QStringLiteral("HistoryLogError"));
    // open() returns at once and nobody keeps the pointer, so the alert has to delete itself.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

// ===== The window =========================================================================================

bool NNewHistoryLog::IsOpen() const {
    return iActive_ && iWindow && iWindow->isVisible();
}

void NNewHistoryLog::Show(bool show) {
    if (!show) {
        if (iWindow) iWindow->close();
        return;
    }
    MakeWindow();
    // Has to come before the reloads, which read iStore but never open it themselves.
    ManagedObjectContext();
    ReloadServers();
    ReloadLogs();
    NAppHelpUi::PlaceOnScreen(iWindow);
    iWindow->show();
    iWindow->raise();
    iWindow->activateWindow();
}

void NNewHistoryLog::MakeWindow() {
    // Closing only hides the window, so the widgets, the chosen server and the search text are
    // still there at the next Show().
    if (iWindow) return;
    auto* window = new QWidget(nullptr, Qt::Window);
    iWindow = window;
    window->setObjectName(QStringLiteral("NNewHistoryLog"));
    window->setWindowTitle(Text(MLOC("hlTitle")));
    window->resize(980, 480);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(8);

    iOffNotice = new QLabel(Text(MLOC("hlLoggingOff")), window);
    iOffNotice->setObjectName(QStringLiteral("HistoryOffNotice"));
    iOffNotice->setWordWrap(true);
    iOffNotice->setVisible(!iActive_);
    layout->addWidget(iOffNotice);

    auto* top = new QHBoxLayout();
    top->setSpacing(6);
    auto* serverLabel = new QLabel(Text(MLOC("hlServer")), window);
    iServers = new QComboBox(window);
    iServers->setObjectName(QStringLiteral("HistoryServers"));
    iServers->setMinimumContentsLength(24);
    iServers->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    serverLabel->setBuddy(iServers);
    iSearchKind = new QComboBox(window);
    iSearchKind->setObjectName(QStringLiteral("HistorySearchKind"));
    // The kind travels as item data, so CurrentFilter depends neither on the order of the items
    // nor on their translated texts.
    iSearchKind->addItem(Text(MLOC("hlSearchAll")), kSearchAll);
    iSearchKind->addItem(Text(MLOC("hlSearchCommand")), kSearchCommand);
    iSearchKind->addItem(Text(MLOC("hlSearchStatus")), kSearchStatus);
    iSearch = new QLineEdit(window);
    iSearch->setObjectName(QStringLiteral("HistorySearch"));
    iSearch->setPlaceholderText(Text(MLOC("hlSearch")));
    iSearch->setClearButtonEnabled(true);
    iSearch->setMinimumWidth(180);
    iHL = new QPushButton(Text(MLOC("hlClear")), window);
    iHL->setObjectName(QStringLiteral("HistoryClear"));
    top->addWidget(serverLabel);
    top->addWidget(iServers, 1);
    top->addSpacing(12);
    top->addWidget(iSearchKind);
    top->addWidget(iSearch, 1);
    top->addSpacing(12);
    top->addWidget(iHL);
    layout->addLayout(top);

    iLogs = new NHistoryTableModel(window);
    iTable = new QTableView(window);
    iTable->setObjectName(QStringLiteral("HistoryTable"));
    iTable->setModel(iLogs);
    iTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    iTable->setAlternatingRowColors(true);
    iTable->setWordWrap(false);
    iTable->verticalHeader()->hide();
    iTable->verticalHeader()->setDefaultSectionSize(iTable->fontMetrics().height() + 6);
    QHeaderView* header = iTable->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // The call before this one sets the mode of every section, so the exception has to follow it.
    // The result column takes the width the others leave.
    header->setSectionResizeMode(NHistoryTableModel::kResult, QHeaderView::Stretch);
    const int dateWidth = iTable->fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00:00")) + 16;
    header->resizeSection(NHistoryTableModel::kStart, dateWidth);
    header->resizeSection(NHistoryTableModel::kEnd, dateWidth);
    header->resizeSection(NHistoryTableModel::kCommand,
                          iTable->fontMetrics().horizontalAdvance(QStringLiteral("RECONNECT")) + 20);
    header->resizeSection(NHistoryTableModel::kName, 170);
    header->resizeSection(NHistoryTableModel::kStatus,
                          iTable->fontMetrics().horizontalAdvance(QStringLiteral("Status")) + 20);
    layout->addWidget(iTable, 1);

    // Connected last, when the model exists and the boxes are filled, so that building the window
    // causes no reloads.
    connect(iServers, &QComboBox::currentIndexChanged, this, [this] { ReloadLogs(); });
    connect(iSearch, &QLineEdit::textChanged, this, [this] { ReloadLogs(); });
    connect(iSearchKind, &QComboBox::currentIndexChanged, this, [this] { ReloadLogs(); });
    connect(iHL, &QPushButton::clicked, this, &NNewHistoryLog::Clear);
    auto* watcher = new CloseWatcher(window);
    watcher->closed = [this] { Save(); };
    window->installEventFilter(watcher);
}

void NNewHistoryLog::DisableHL() {
    if (iHL) iHL->setEnabled(false);
}

// Rebuilds the list of servers only if the keys have changed. The chosen server is found again by
// its text; if it has gone the first one is chosen, or none in an empty list.
void NNewHistoryLog::ReloadServers() {
    if (!iServers) return;
    const QString current = iServers->currentText();
    QStringList keys;
    if (iStore)
        for (StoredObject* record : iStore->Fetch(kServer))
            keys << record->Value(kKey).toString();
    keys.removeDuplicates();
    keys.sort(Qt::CaseInsensitive);
    QStringList shown;
    for (int i = 0; i < iServers->count(); ++i)
        shown << iServers->itemText(i);
    // This return also skips ReloadLogs, so callers whose entries may have changed call that
    // themselves.
    if (shown == keys) return;
    // Clearing and filling the box would each signal a new index and reload the entries; with
    // signals blocked, the one call at the end does it.
    const QSignalBlocker block(iServers);
    iServers->clear();
    iServers->addItems(keys);
    const int index = int(keys.indexOf(current));
    iServers->setCurrentIndex(index >= 0 ? index : keys.isEmpty() ? -1 : 0);
    ReloadLogs();
}

HistoryFilter NNewHistoryLog::CurrentFilter() const {
    const QString typed = iSearch ? iSearch->text() : QString();
    // Before the window is built there is neither text nor kind, which gives a filter that passes
    // everything.
    switch (iSearchKind ? iSearchKind->currentData().toInt() : kSearchAll) {
    case kSearchCommand:
        return NCommandTransformer::reverseTransformedValue(typed);
    case kSearchStatus:
        return NStatusTransformer::reverseTransformedValue(typed);
    default:
        return NMultiTransformer::reverseTransformedValue(typed);
    }
}

QList<StoredObject*> NNewHistoryLog::SelectedServerRecords() {
    if (!iStore || !iServers || iServers->currentIndex() < 0) return {};
    const QString key = iServers->currentText();
    return iStore->Fetch(kServer, [&](const StoredObject* object) { return object->Value(kKey).toString() == key; });
}

void NNewHistoryLog::ReloadLogs() {
    if (!iLogs) return;
    const QList<StoredObject*> records = SelectedServerRecords();
    // Without a record an empty list is loaded, which clears the rows of the server shown before.
    iLogs->Load(records.isEmpty() ? QList<StoredObject*>() : records.first()->Children(), CurrentFilter());
}

// ===== Clearing ===========================================================================================

void NNewHistoryLog::Clear() {
    if (!iWindow) return;
    auto* alert = new NCustomAlert();
    alert->setMessageText(Text(MLOC("hlClearTitle")));
    alert->setAlertStyle(NCustomAlert::kInformational);
    for (const char* key :
         {MLOC("hlClear1"), MLOC("hlClear2"), MLOC("hlClear3"), MLOC("hlClear4"), MLOC("hlClear5"), MLOC("BtnCancel")})
        alert->addButtonWithTitle(Text(key));
    if (QWidget* panel = alert->window()) panel->setObjectName(QStringLiteral("HistoryClearSheet"));
    alert->beginSheetModalForWindow(iWindow, [this](int code) {
        // The cases follow the order of the titles added above, so a button added or moved there
        // needs the same change here. Cancel, at 5, falls to the default.
        switch (code - NCustomAlert::kFirstButton) {
        case 0:
            clearDay();
            break;
        case 1:
            clearWeek();
            break;
        case 2:
            clear4Weeks();
            break;
        case 3:
            clearOneServer();
            break;
        case 4:
            clearAllServers();
            break;
        default:
            break;
        }
    });
    // Return does not clear anything.
    for (QPushButton* button : alert->buttons()) {
        // Auto-default is turned off as well, since a dialog makes an auto-default button its
        // default when it gets the focus.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

// Keeps deleted records out of the cache SetLog searches.
void NNewHistoryLog::ForgetServerRecords(const QList<StoredObject*>& records) {
    for (StoredObject* record : records)
        iServersId.removeAll(QPointer<StoredObject>(record));
    // Null pointers compare equal, so this drops the places of records that have since been
    // destroyed.
    iServersId.removeAll(QPointer<StoredObject>());
}

void NNewHistoryLog::clearDate(double seconds) {
    // Waiting events have to reach the store first, or they would be written after the clearing
    // and show up again.
    Flush();
    const QList<StoredObject*> records = SelectedServerRecords();
    if (records.isEmpty()) return;
    const QList<StoredObject*> entries = records.first()->Children();
    // The span is added to the present, so it is negative for the past: -86400 gives this time
    // yesterday, and entries that started after it are deleted while older ones stay.
    const QDateTime since = Now().addMSecs(qint64(seconds * 1000.0));
    int deleted = 0;
    for (StoredObject* entry : entries)
        if (entry->Value(QStringLiteral("date_b")).toDateTime() > since) {
            iStore->Delete(entry);
            ++deleted;
        }
    // With no entry left the server goes from the list too. A record that had none to begin with
    // also comes here, as 0 equals 0.
    if (deleted == entries.size()) {
        for (StoredObject* record : records)
            iStore->Delete(record);
        ForgetServerRecords(records);
    }
    CommitWrites();
    ReloadServers();
    ReloadLogs();
}

void NNewHistoryLog::clearOneServer() {
    Flush();
    // Fetched after the flush, which may add a server record and rebuild the list.
    const QList<StoredObject*> records = SelectedServerRecords();
    if (records.isEmpty()) return;
    // Its entries go with it.
    iStore->Delete(records.first());
    ForgetServerRecords({records.first()});
    CommitWrites();
    ReloadServers();
    ReloadLogs();
}

void NNewHistoryLog::clearAllServers() {
    auto* alert = new NCustomAlert();
    alert->setMessageText(Text(MLOC("hlClearAll")));
    alert->addButtonWithTitle(Text(MLOC("BtnOK")));
    alert->addButtonWithTitle(Text(MLOC("BtnCancel")));
    if (QWidget* panel = alert->window()) panel->setObjectName(QStringLiteral("HistoryClearAll"));
    alert->beginSheetModalForWindow(iWindow, [this](int code) {
        // Nothing has been touched up to here, so any other answer leaves the log as it was.
        if (code != NCustomAlert::kFirstButton) return;
        Flush();
        ObjectStore* store = ManagedObjectContext();
        if (!store) return;
        for (StoredObject* record : store->Fetch(kServer))
            store->Delete(record);
        // Catches entries that belong to no server record, which deleting the records does not
        // reach.
        for (StoredObject* entry : store->Fetch(kLog))
            store->Delete(entry);
        iServersId.clear();
        CommitWrites();
        ReloadServers();
        ReloadLogs();
    });
}
