// The back and forward history of a pane: two stacks of visited folders (the last back entry is
// the folder shown now), each entry with the rows that were expanded and the scroll position,
// and the two buttons that walk them. The pane records each folder it enters (AddPath); going
// back or forward hands the entry to the pane (BackFwdAction), which goes there; a long press
// on a button shows the reachable folders as a menu.
#pragma once

#include "panes/NFileBrowser.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <vector>

class QMenu;

// One history entry.
struct NBackFwdObject {
    QString pPath;         // the folder; inside a local archive: archive path, "*_&_*", inner path
    QStringList pExpanded; // expanded rows (relative name paths)
    QPointF iSPoint;       // scroll point
    static NBackFwdObject ObjectWith(const QString& path, const QStringList& expanded, const QPointF& point) {
        return {path.isNull() ? QString(QLatin1String("")) : path, expanded, point};
    }
    static NBackFwdObject ObjectWithPath(const QString& path) { return ObjectWith(path, {}, {}); }
    static NBackFwdObject ObjectWithObject(const NBackFwdObject& other) { return other; }
};

class NBackFwd : public QObject {
    Q_OBJECT
public:
    static constexpr int kBackTag = 100, kForwardTag = 101;
    static constexpr size_t kMaxEntries = 25;
    static constexpr char kZipMarker[] = "*_&_*";

    explicit NBackFwd(QToolButton* back = nullptr, QToolButton* forward = nullptr, QObject* parent = nullptr);

    void SetDelegate(NFileBrowser* pane) { iDelegate = pane; }
    // Records a visited folder (the same folder twice in a row once; a new one empties the
    // forward stack; at most 25 entries).
    void AddPath(const QString& path);
    void AddPath(const QString& innerFolder, const QString& archivePath);
    void AddObject(const NBackFwdObject& entry);
    // Keeps the expanded rows and the scroll point of a folder the pane leaves.
    void UpdatePath(const QString& path, const QStringList& expanded, const QPointF& scroll);
    // A folder that cannot be entered leaves both stacks (the path in the server's bytes,
    // decoded with the pane's converter).
    void SetFolderAsNotValid(const QByteArray& remotePath);
    // A step back or forward: false when there is nowhere to go.
    bool GoBack();
    bool GoForward();
    // A button (tag 100 or 101) or a menu item (tag -k back, k forward).
    void Action(int tag);
    // The menu of the folders reachable through the button (null: none).
    QMenu* GetButtonMenuFor(QToolButton* button);
    void Clear();
    void SetControls();
    void SetEnabled(bool enabled);
    bool CanGoBack() const { return iBack.size() > 1; }
    bool CanGoForward() const { return !iFwd.empty(); }
    const std::vector<NBackFwdObject>& BackStack() const { return iBack; }
    const std::vector<NBackFwdObject>& ForwardStack() const { return iFwd; }
    QToolButton* iBackButton() const { return iBackBtn; }
    QToolButton* iFwdButton() const { return iFwdBtn; }

private:
    QPointer<QToolButton> iBackBtn;
    QPointer<QToolButton> iFwdBtn;
    QPointer<NFileBrowser> iDelegate;
    std::vector<NBackFwdObject> iBack;
    std::vector<NBackFwdObject> iFwd;
    bool iEnabled = true;
};
