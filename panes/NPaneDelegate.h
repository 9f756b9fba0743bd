// What a pane asks of its window's document: the commands on the pane's client, the end of an
// in-place rename, opening a row, re-reading the pane and going to a folder of the history.
// The window's document answers them; panes made without a window (the folder chooser, tests)
// use NPaneDocument, which answers them for one pane at a time.
#pragma once

#include "engine/core/EngineTypes.h"
#include "engine/ftp/CommandParameter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <Qt>

class FileInfoClass;
class NFileBrowser;
class NFileBrowserRow;

// What a drop or a paste onto a pane hands to the window: the items, where they go and how.
struct NDropRequest {
    enum Kind { kLocalToLocal, kLocalToRemote, kRemoteToLocal, kRemoteToRemote, kSite };
    Kind kind = kLocalToLocal;
    QStringList paths;              // local items
    QList<NFileBrowserRow*> rows;   // remote items of `source`
    NFileBrowser* source = nullptr; // the pane the remote items come from
    NFileBrowserRow* row = nullptr; // the folder row dropped on, or null (the pane's folder)
    QString folder;                 // a local destination folder
    QString srcDir;                 // the remote folder of the items when the source moved on
    QVariantMap site;               // kSite: the dragged site (its URI, or all its attributes)
    // Local to local: 0 copy, 2 move, 1 the keys decide. Else: move (download and delete,
    // relay and delete, or a move inside one server).
    int moveFlag = 0;
    bool cut = false;
    Qt::KeyboardModifiers keys = Qt::NoModifier;
};

class NPaneDelegate {
public:
    virtual ~NPaneDelegate() = default;

    // Starts a command on the pane's client and locks the pane for it (every command but 0, 7,
    // 8, 9, 26, 28, 44 and 45); false when the pane or its client is busy.
    virtual bool BeginAsyncCommand(ECommands command, const CommandParameter& parameter,
                                   NFileBrowser* pane) = 0;
    // The end of an in-place rename: the item gets its new name (on disk or on the server);
    // true when the pane may take the new name.
    virtual bool ItemNameHasChanged(NFileBrowser* pane, NFileBrowserRow* row, const QString& newName) = 0;
    // An item just created in place was not named after all: it is removed; true when it was.
    virtual bool NewItemCreationAborted(NFileBrowser* pane, FileInfoClass* entry) = 0;
    // Opens the entry (a folder is entered).
    virtual void DoubleClick(NFileBrowser* pane, FileInfoClass* entry, Qt::KeyboardModifiers modifiers) = 0;
    // Opens the row's folder (or the pane's) in a new tab of the same side.
    virtual void DuplicateTab(NFileBrowser* pane, NFileBrowserRow* row) = 0;
    // Reads the pane's folder again and merges it.
    virtual void RefreshBrowser(NFileBrowser* pane) = 0;
    // Views the selected files.
    virtual void ViewFile(NFileBrowser* pane) = 0;
    // Goes to a folder of the history without adding to it; an empty local path is the list of
    // volumes.
    virtual void SwitchToVisitedLocalFolder(const QString& path, NFileBrowser* pane) = 0;
    virtual void SwitchToVisitedRemoteFolder(const QByteArray& path, NFileBrowser* pane) = 0;
    // Counts the sizes of the selected folders of the pane.
    virtual void CalcDirSize(NFileBrowser* pane) = 0;
    // The pane goes away.
    virtual void NFileBrowserDeallocated(NFileBrowser* pane) = 0;
    // Items dropped or pasted onto the pane: the window starts their copy, move, upload,
    // download or relay; false when nothing was started (a pane without a window takes none).
    virtual bool HandDrop(NFileBrowser* target, const NDropRequest& request) {
        (void)target;
        (void)request;
        return false;
    }
};
