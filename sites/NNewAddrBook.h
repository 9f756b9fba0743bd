// The site manager. Its stores and windows come with the site-manager work; what exists is what
// start-up, the windows and quit ask of it: the shared instance, its open state, the look-up of
// a site by its object URL (no site is known yet) and its save and shutdown at quit.
#pragma once

#include "engine/records/CServerInfo.h"

#include <QObject>
#include <QUrl>

class NBrowserView;

class NNewAddrBook : public QObject {
    Q_OBJECT
public:
    // Open states.
    static constexpr int kClosed = 0, kInTab = 1, kInWindow = 2;

    NNewAddrBook();
    ~NNewAddrBook() override;

    static NNewAddrBook* Shared();

    int pNABOpenState() const { return iOpenState; }
    void setPNABOpenState(int state) { iOpenState = state; }
    // The tab view whose place the manager took, or null.
    NBrowserView* iBrwsView() const { return nullptr; }

    // The site entry named by an object URL, or null. The stores are not read yet: always null.
    QObject* GetEntryForObjectURL(const QUrl& url) const;
    // The connection record of an entry; an empty record without one.
    CServerInfo CServerInfoOfOryginal(QObject* entry) const;

    void Save() {}
    void QuickSave() {}
    void Shutdown() {}
    void Close(bool) { iOpenState = kClosed; }

private:
    int iOpenState = kClosed;
};
