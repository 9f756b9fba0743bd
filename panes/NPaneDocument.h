// What a window's document does for its panes, for panes that are made without the full
// document: runs a remote pane's commands on its client (listing its folder, listing the
// folders it expands, changing folder, counting folder sizes, renaming) and takes their end
// messages; reads local folders; renames local items on disk; opens folders and walks the back
// and forward history. The browser window's document hands its panes here for these services.
//
// Main thread only. The clients' messages arrive through the engine's channel.
#pragma once

#include "engine/core/CThread.h"
#include "engine/core/PortMessageReceiver.h"
#include "panes/NPaneDelegate.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class CFtpClient;
class CServerInfo;
struct NBackFwdObject;

class NPaneDocument : public QObject, public NPaneDelegate, public PortMessageReceiver {
    Q_OBJECT
public:
    explicit NPaneDocument(QObject* parent = nullptr);
    ~NPaneDocument() override;

    // --- Remote panes ------------------------------------------------------------------------------
    // The pane becomes a remote pane of the site on this client (connected and logged in, or
    // not yet) and, when the client is logged in, lists its current folder.
    void ConnectClient(NFileBrowser* pane, CThreadPtr<CFtpClient> client, const CServerInfo& site);
    // Lists the pane's remote folder; with `merge` the listing is merged into the rows shown
    // (keeping expansion and selection) and expanded folders are listed again.
    bool ListRemoteFolder(NFileBrowser* pane, bool merge);
    // Goes into a remote folder (a path relative to the current one, or absolute).
    bool ChangeRemoteFolder(NFileBrowser* pane, const QByteArray& path, bool record);

    // --- Local panes ---------------------------------------------------------------------------------
    // Shows a local folder (on the pane's reader); an empty path shows the volumes.
    void ShowLocalFolder(NFileBrowser* pane, const QString& path, const QString& select, bool record);
    // The same, read at once on this thread.
    bool ShowLocalFolderNow(NFileBrowser* pane, const QString& path, const QString& select);
    // Back and forward of the pane's history.
    virtual bool GoBack(NFileBrowser* pane);
    virtual bool GoForward(NFileBrowser* pane);
    // The parent folder.
    virtual void GoUp(NFileBrowser* pane);
    // The folder chosen in the pane's folder pop-up (its index there).
    virtual void ChangeDirByCombo(NFileBrowser* pane, int index);
    // The pane's folder pop-up after its folder changed.
    virtual void UpdatePathSelector(NFileBrowser* pane);
    // The stop button of the pane's status line.
    virtual void StopBtnAction(NFileBrowser* pane);
    // The place the pane shows now, as a history entry.
    static NBackFwdObject CurrentPlace(NFileBrowser* pane);

    // Why a new local name is refused ("" when it is allowed): empty, ".", "..", with a '/' or a
    // NUL, or an item of that name exists already.
    static QString LocalRenameProblem(const QString& folder, const QString& name);

    // Called after each command's end with the command and its outcome (for tests and the window).
    std::function<void(NFileBrowser* pane, int command, int error)> iCommandEnded;

    // --- NPaneDelegate ------------------------------------------------------------------------------
    bool BeginAsyncCommand(ECommands command, const CommandParameter& parameter, NFileBrowser* pane) override;
    bool ItemNameHasChanged(NFileBrowser* pane, NFileBrowserRow* row, const QString& newName) override;
    bool NewItemCreationAborted(NFileBrowser* pane, FileInfoClass* entry) override;
    void DoubleClick(NFileBrowser* pane, FileInfoClass* entry, Qt::KeyboardModifiers modifiers) override;
    void DuplicateTab(NFileBrowser* pane, NFileBrowserRow* row) override;
    void RefreshBrowser(NFileBrowser* pane) override;
    void ViewFile(NFileBrowser* pane) override;
    void SwitchToVisitedLocalFolder(const QString& path, NFileBrowser* pane) override;
    void SwitchToVisitedRemoteFolder(const QByteArray& path, NFileBrowser* pane) override;
    void CalcDirSize(NFileBrowser* pane) override;
    void NFileBrowserDeallocated(NFileBrowser* pane) override;

    // --- PortMessageReceiver ------------------------------------------------------------------------
    void CocoaResponseHandler(const PortMessage& message) override;

Q_SIGNALS:
    // A tab is asked for: the folder (local) to open beside the pane.
    void DuplicateTabRequested(NFileBrowser* pane, const QString& folder);
    // A file is to be opened or viewed.
    void OpenFileRequested(NFileBrowser* pane, const QString& path);

protected:
    // Whether the command keeps the pane locked while it runs (listing, changing folder and the
    // like do not).
    static bool LocksPane(int command);
    // The pane leaves its folder: the history keeps its expanded rows and scroll point.
    static void KeepPlace(NFileBrowser* pane);

private:
    void FinishAsyncCommand(NFileBrowser* pane);
};
