// The site manager. Its stores and windows come with the site-manager work; what exists is what
// start-up, the windows and quit ask of it: the shared instance, its open state, the look-up of
// a site by its object URL (no site is known yet), its save and shutdown at quit, and the
// least of the special groups the browser window needs: the quick connections, newest last,
// each with the date it was last used. Until the site stores exist they are kept in the user
// defaults ("QuickConnectSites"), without their passwords.
#pragma once

#include "engine/records/CServerInfo.h"

#include <QDateTime>
#include <QList>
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

    // --- Quick connections (the special group of sort index 33) ---------------------------------
    struct QuickSite {
        CServerInfo record; // the password is not kept
        QDateTime date;
    };
    // Oldest first.
    QList<QuickSite> QuickConnections() const;
    // Adds the record as the newest quick connection, or moves an entry of the same protocol,
    // address, user and folder to the end with the record's settings; at most 20 are kept.
    void StoreQuickConnection(const CServerInfo& record);
    // Records the site as recently used: a quick connection of that site gets today's date.
    void StoreRecentConnection(const CServerInfo& record);
    // The user trusts a server certificate for the site: its quick connection keeps the fingerprint.
    void RememberTrustedCertificate(const CServerInfo& record);

    void Save() {}
    void QuickSave() {}
    void Shutdown() {}
    void Close(bool) { iOpenState = kClosed; }

private:
    int iOpenState = kClosed;
};
