// The back and forward history of a pane: two stacks of visited folders, each with the rows
// that were expanded and the scroll position, and the two buttons that walk them. Going back or
// forward hands the entry to the pane (BackFwdAction), which goes there without adding to the
// history.
#pragma once

#include "panes/NFileBrowser.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <vector>

// One history entry.
struct NBackFwdObject {
    QString pPath;         // the folder; inside a local archive: archive path, "*_&_*", inner path
    QStringList pExpanded; // expanded rows (relative name paths)
    QPointF iSPoint;       // scroll point
    static NBackFwdObject ObjectWithObject(const NBackFwdObject& other) { return other; }
};

class NBackFwd : public QObject {
    Q_OBJECT
public:
    explicit NBackFwd(QToolButton* back = nullptr, QToolButton* forward = nullptr, QObject* parent = nullptr);

    void SetDelegate(NFileBrowser* pane) { iDelegate = pane; }
    // The pane leaves a folder: it goes on the back stack and the forward stack is emptied.
    void AddPath(const NBackFwdObject& entry);
    void AddPath(const QString& innerFolder, const QString& archivePath);
    void Clear();
    void SetEnabled(bool enabled);
    // Tag 100 back, 101 forward; the current place (what the pane shows now) goes on the other
    // stack. False when that stack is empty.
    bool Back(const NBackFwdObject& current);
    bool Forward(const NBackFwdObject& current);
    bool CanGoBack() const { return !iBack.empty(); }
    bool CanGoForward() const { return !iForward.empty(); }
    const std::vector<NBackFwdObject>& BackStack() const { return iBack; }
    const std::vector<NBackFwdObject>& ForwardStack() const { return iForward; }
    QToolButton* iBackButton() const { return iBackBtn; }
    QToolButton* iFwdButton() const { return iFwdBtn; }

private:
    void UpdateButtons();

    QPointer<QToolButton> iBackBtn;
    QPointer<QToolButton> iFwdBtn;
    QPointer<NFileBrowser> iDelegate;
    std::vector<NBackFwdObject> iBack;
    std::vector<NBackFwdObject> iForward;
    bool iEnabled = true;
};
