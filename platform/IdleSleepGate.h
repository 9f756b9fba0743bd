// Keeps the machine from idling to sleep while transfers run: a logind inhibitor lock
// (Inhibit "idle", mode "block") taken over the system bus while wanted and released when not.
// Only idle sleep is refused; a sleep the user asks for still happens.
//
// Nothing here waits on the bus: the lock is asked for asynchronously, and a lock that arrives
// after it stopped being wanted is let go at once. Without a system bus or logind the gate
// holds nothing and says so once in the log. Main thread only.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

class IdleSleepGate : public QObject {
    Q_OBJECT
public:
    explicit IdleSleepGate(const QString& who, QObject* parent = nullptr);
    ~IdleSleepGate() override;

    // Turns the gate on (it may take locks from now on) or off (lets go of any lock it holds).
    void SetEnabled(bool enabled);

    // Whether transfers run (the lock is wanted), with the reason logind shows for the lock.
    void SetBusy(bool busy, const QString& reason);
    // A lock descriptor is held now.
    bool Holds() const { return iLock.isValid(); }

Q_SIGNALS:
    // A lock was taken (true) or let go of (false).
    void HoldingChanged(bool holding);

private:
    bool Wanted() const { return iEnabled && iBusy; }
    void Follow();
    void Release();

    QString iWho;
    QString iReason;
    bool iEnabled = false;
    bool iBusy = false;
    bool iAsking = false;
    bool iWarned = false;
    QDBusUnixFileDescriptor iLock;
};
