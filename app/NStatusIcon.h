// The application's status item: an icon in the desktop's tray (a StatusNotifierItem) with the
// application's menu, and a small floating progress panel with the queue's status text, its rate
// and time left, a progress bar and a stop button. In observer mode (no windows) it is the
// application's only visible part and its menu offers the main window back.
//
// Where the desktop has no tray the item's menu and state still exist: its text goes to the
// tooltip text (ToolTip) and its percentage to the browser windows' titles (TitleProgress).
//
// One object for the application, made first among the global services. Main thread only.
#pragma once

#include "app/NStatusView.h"
#include "transfers/NMTM.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

class MDBorderlessWindow;
class NMainProgress;
class QAction;
class QLabel;
class QMenu;

class QToolButton;

class NStatusIcon : public QObject {
    Q_OBJECT
public:
    // Menu item tags.
    enum Tag { kOpenWindow = 1, kPanel = 2, kTransfers = 3, kPreferences = 4, kHistoryLog = 6, kQuit = 9 };

    NStatusIcon();
    ~NStatusIcon() override;

    // Reads "showSI", "statBarProg", "showProgView" and "lockProgView" (the item appears or goes).
    void GetSettings();
    // The queue's main state: false when it is the one shown. Makes the item when there is none
    // and "showSI" is on.
    bool ShowWithState(int state);
    int iState() const { return iState_; }
    void setIState(int state);
    // Takes the item away (not while the panel shows a sheet).
    void Hide();
    // Whether the item exists (in the tray, or only as its menu and state where there is none).
    bool IsShown() const { return iShown; }
    // The desktop shows a tray for the item.
    bool HasTray() const;
    void SetIconImages();

    // The application came to the front (true) or left it.
    void AppIsActive(bool active);
    void TransferStarted(bool running);
    // The queue's counters (with whether only deletes run).
    void SetIleCzego(const NMTM::Counters& counters, bool deleteOnly = false);
    void HideProgress();
    // Brings the panel forward for a question when no window suits (force), or when the user
    // wants it while the application is in the background.
    void ShowForce(bool force);
    // The number of running rows (the Dock's badge elsewhere): the tooltip shows it.
    void SetRunningRows(int rows);

    // A click on the item: the panel shows or goes.
    void StatusIconClicked();
    // The panel's close button.
    void CloseWindow();
    // The panel is about to appear.
    void WindowWillOpen();
    void SetToObserver(bool observer);
    void menuWillOpen();

    QMenu* iMenu() const { return iMenu_; }
    QSystemTrayIcon* iSI() const { return iTray; }
    MDBorderlessWindow* iPanel() const { return iPanel_; }
    QToolButton* iStopButton() const { return iStopButton_; }
    bool iClosedByUser() const { return iClosedByUser_; }
    // The texts of the panel.
    QString StatusText() const;
    bool ProgressShown() const;
    NMainProgress* Progress() const { return iProgress; }
    // What the item's tooltip says: the application, the running rows, the status and the rate.
    QString ToolTip() const { return iToolTip; }
    // " 45%" while the percentage is shown, else empty.
    QString TitleProgress() const { return iView.Title(); }

Q_SIGNALS:
    // The text shown around the item changed (its tooltip or the percentage of the titles).
    void TextChanged();
    // The menu's commands.
    void NewWindowRequested();
    void OpenMorluRequested();
    void ShowTransfersRequested();
    void QuitRequested();

private:
    void BuildMenu();
    void BuildPanel();
    void RefreshFromQueue();
    void UpdateTexts();
    void PlacePanel();

    int iState_ = 0;
    bool iShown = false;
    bool iActive = true;
    bool iClosedByUser_ = false;
    bool iStatBarProg = true;
    bool iShowProgView = false;
    bool iObserver = false;
    bool iHidePending = false;
    int iRunningRows = 0;
    QString iToolTip;
    NStatusView iView;
    QMenu* iMenu_ = nullptr;
    QPointer<QSystemTrayIcon> iTray;
    MDBorderlessWindow* iPanel_ = nullptr;
    QLabel* iTransfered = nullptr;
    QLabel* iMessage = nullptr;
    QLabel* iRateLeft = nullptr;
    NMainProgress* iProgress = nullptr;
    QToolButton* iStopButton_ = nullptr;
    QTimer iHideTimer;
    QTimer iCloseTimer;
};
