// The transfer manager: the one transfer queue of the application with its observed folders,
// offline listing cache and connection pool. The queue itself comes with the transfer-queue
// work; what exists is what start-up, the windows and quit ask of it: its parts, its state
// (nothing running) and its window's visibility and lock.
#pragma once

#include <QObject>
#include <memory>

class DBOfflineBrowser;
class NClientManager;
class NObservedFolders;
class QWidget;

class NMTM : public QObject {
    Q_OBJECT
public:
    // MainState values.
    static constexpr int kAllEnded = 1, kRunning = 2, kAllEndedWithErrors = 3, kRunningWithErrors = 4;

    NMTM();
    ~NMTM() override;

    // The one manager, or null before Init and after FreeAll.
    static NMTM* Shared();

    // Makes the observed folders, the offline cache and the connection pool, in that order.
    void Init();
    // Lets go of the pool, the cache and the observed folders.
    void FreeAll();

    NObservedFolders* iObservedFolders() const { return iObserved.get(); }
    NClientManager* iCM() const { return iPool.get(); }
    DBOfflineBrowser* OfflineCache() const { return iCache.get(); }

    // 1 all ended without errors, 2 running without errors, 3 all ended with errors, 4 running
    // with errors.
    int MainState() const { return iMainState; }
    bool IsRunning() const { return iMainState == kRunning || iMainState == kRunningWithErrors; }
    // Whether a scheduled row waits for its time window.
    bool WaitForSchedTransfer() const { return iWaitForSched; }

    // The transfer window: shown, hidden and locked. It has no content yet.
    void Show(QObject* sender);
    QWidget* Window() const { return iWindow; }
    bool IsVisible() const;
    bool IsLocked() const { return iLocked; }
    void SetLocked(bool locked) { iLocked = locked; }
    void ThemeHasChanged(bool) {}

    // Stand-ins for a running queue, for the windows' and the quit's questions (tests).
    void SetMainStateForTesting(int state) { iMainState = state; }
    void SetWaitForSchedForTesting(bool waiting) { iWaitForSched = waiting; }

private:
    std::unique_ptr<NObservedFolders> iObserved;
    std::unique_ptr<DBOfflineBrowser> iCache;
    std::unique_ptr<NClientManager> iPool;
    QWidget* iWindow = nullptr;
    int iMainState = kAllEnded;
    bool iWaitForSched = false;
    bool iLocked = false;
};
