// The document of one browser window: it holds the active pane of each side (the tab bars own
// the panes of all tabs), knows which pane the user works in, finds panes connected to a site,
// and starts and ends with its window controller.
//
// Everything here runs on the main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class CServerInfo;
class NClientManager;
class NFileBrowser;
class NPaneDocument;
class QAction;
class QMenu;
class WndController;

class NDocument : public QObject {
    Q_OBJECT
public:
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
    void NFileBrowserDeallocated(NFileBrowser* pane);
    NFileBrowser* iLastResponder() const { return iLastResponder_; }
    void setILastResponder(NFileBrowser* pane) { iLastResponder_ = pane; }
    bool iSynchroBrowsing() const;
    void setISynchroBrowsing(bool value) { iSynchroBrowsing_ = value; }
    bool iAddingDnDItems() const { return iAddingDnDItems_; }
    void setIAddingDnDItems(bool value) { iAddingDnDItems_ = value; }
    NClientManager* CM() const { return iCM.get(); }
    // What the panes of this window ask of their document (listings, renames, history).
    NPaneDocument* PaneServices();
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
    bool validateMenuItem(QAction* item) const;
    bool HasCommand(const QString& action) const;
    bool PerformCommand(QAction* item);

private:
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
    std::unique_ptr<NPaneDocument> iPaneServices;
    std::function<void()> iReadFromUrlSelector;
    bool iUpdateMiniTitle = false;
    bool iSynchroBrowsing_ = false;
    bool iAddingDnDItems_ = false;
    NFileBrowser* iLastResponder_ = nullptr;
    QString iReadFromUrlPath_;
    bool iFreed = false;
};
