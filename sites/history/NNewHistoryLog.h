// The history log of connections and transfers: its store "HistoryLog" (model HistoryLogModel)
// in the data folder, the writer that takes the protocol clients' events, and the window that
// lists, searches and clears them. The application makes one at start and saves it at quit.
//
// Events come from the clients' workers through the entry points of engine/records/HistoryLog.h:
// each is posted to the main thread without waiting there (the events of one client keep their
// order, since its commands run one after the other). While "historyLog" is off nothing is taken.
//
// Writes are batched: an event more than 3 s after the last write is written at once with those
// waiting; one within 3 s waits for a flush 5 s later. Every write is saved to the file, so a
// crash loses at most the last 5 s; Save writes what waits first. The delays run on the engine
// clock, so tests drive them.
//
// Main thread only (the entry points excepted).
#pragma once

#include "engine/records/HistoryLog.h"
#include "sites/history/HistoryFilter.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>

class NHistoryTableModel;
class ObjectStore;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class StoredObject;

class NNewHistoryLog : public QObject {
    Q_OBJECT
public:
    // An event this long after the last write is written at once; sooner, it waits for a flush
    // this long after it (seconds).
    static constexpr double kQuietSeconds = 3.0, kFlushSeconds = 5.0;
    // How often a waiting flush looks at the clock (ms).
    static constexpr int kPollMs = 100;
    // The search kinds of the window's search field.
    enum SearchKind { kSearchAll = 0, kSearchCommand = 1, kSearchStatus = 2 };

    NNewHistoryLog();
    ~NNewHistoryLog() override;

    static NNewHistoryLog* Shared();
    // "<data folder>/HistoryLog".
    static QString StorePath();

    // Logging follows "historyLog" (read again whenever it changes).
    void PreferencesSaved();
    bool iActive() const { return iActive_; }
    void setIActive(bool active);

    // --- Writing -------------------------------------------------------------------------------
    // One event on the main thread (see above).
    void AddHistoryEvent(const HistoryEvent& event);
    // Writes every waiting event and saves.
    void Flush();
    // Inserts one entry (nothing while logging is off, or without a store); not saved yet.
    bool addHistoryEvent(const QString& server, const QString& user, const QString& fileName, int command,
                         int status, const QString& description, const QDateTime& start, const QDateTime& end);
    // Attaches the entry to the server record of "user@server" (made when missing); the record.
    StoredObject* SetLog(StoredObject* log, const QString& user, const QString& server);
    int WaitingEvents() const { return int(iBufor.size()); }
    // Writes what waits and saves the store; false (the error shown) when the save failed.
    bool Save();

    // --- The store -----------------------------------------------------------------------------
    // Opened on first use; null when it cannot be opened (the user was told).
    ObjectStore* ManagedObjectContext();

    // --- The window ----------------------------------------------------------------------------
    bool IsOpen() const;
    // Shows the window in front (made on first use), or closes it.
    void Show(bool show);
    QWidget* Window() const { return iWindow; }
    // The clearing sheet on the window.
    void Clear();
    void clearDay() { clearDate(-86400); }
    void clearWeek() { clearDate(-604800); }
    void clear4Weeks() { clearDate(-2419200); }
    // Deletes the selected server's entries that started within the last -seconds; the server
    // goes with them when none is left.
    void clearDate(double seconds);
    void clearOneServer();
    // Asks "Clear whole history logs?" first.
    void clearAllServers();
    void DisableHL();
    // The servers pop-up, the table, the search field and its kind (tests, screenshots).
    QComboBox* serversPopUpButton() const { return iServers; }
    QTableView* tableView() const { return iTable; }
    QLineEdit* SearchField() const { return iSearch; }
    QComboBox* SearchKindPopUp() const { return iSearchKind; }
    NHistoryTableModel* logsArray() const { return iLogs; }
    QLabel* OffNotice() const { return iOffNotice; }

private:
    struct Relay;
    void WriteWaiting(const HistoryEvent* next);
    void CommitWrites();
    void PollFlush();
    void MakeWindow();
    void ReloadServers();
    void ReloadLogs();
    QList<StoredObject*> SelectedServerRecords();
    void ForgetServerRecords(const QList<StoredObject*>& records);
    HistoryFilter CurrentFilter() const;
    void ShowError(const QString& text);

    std::shared_ptr<Relay> iRelay;
    std::unique_ptr<ObjectStore> iStore;
    bool iStoreTried = false;
    std::atomic<bool> iActive_{false};
    QList<HistoryEvent> iBufor;
    QList<QPointer<StoredObject>> iServersId;
    bool iFlushStarted = false;
    double iFlushAt = 0;
    double iLastUpdate = 0; // engine clock, monotonic seconds
    QTimer iFlushPoll;

    QPointer<QWidget> iWindow;
    QComboBox* iServers = nullptr;
    QComboBox* iSearchKind = nullptr;
    QLineEdit* iSearch = nullptr;
    QTableView* iTable = nullptr;
    NHistoryTableModel* iLogs = nullptr;
    QPushButton* iHL = nullptr;
    QLabel* iOffNotice = nullptr;
};
