// The quick-connect sheet: host, protocol, user, password and remote folder typed in and
// connected at once. Every quick connection is kept as a site of the quick-connect group
// (NNewAddrBook::QuickConnections), so the sheet offers the earlier ones in the host field's
// menu, newest first, and reopens with the one chosen last ("QuickSelection").
//
// The browser window's document opens it and, when it ends with OK, takes ServerInfo() and
// iNewTab (Ctrl held on OK: a new tab).
#pragma once

#include "common/alerts/NSheet.h"
#include "engine/records/CServerInfo.h"

#include <QList>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

class NQuickConn : public NSheet {
    Q_OBJECT
public:
    // Protocols the sheet offers (the tag of each pop-up item).
    static constexpr int kProtocols[] = {0, 2, 1, 4, 11};

    NQuickConn();

    // The sheet's window (made here; InitWithNib).
    QDialog* Window() const { return NSheet::Window(); }
    // A host to connect to (Bonjour, a typed address): a new entry with it, SFTP chosen, the
    // user field next.
    void SetAddr(const QString& host);
    // The connection record (valid after OK).
    const CServerInfo& ServerInfo() const { return iServerInfo; }
    bool iOK = false;
    bool iNewTab = false;

    // The entry shown now: -1 a new one, else the index in the quick connections (oldest first).
    int SelectedIndex() const { return iSelected; }
    void SelectEntry(int index);
    // The host field's menu of earlier quick connections, newest first.
    QMenu* RecentMenu();
    // Fits the fields to the chosen protocol.
    void ProtocolSet();

    void ButtonPressed(QAbstractButton* sender) override;

    QLineEdit* iHost2 = nullptr;
    QLineEdit* iUser = nullptr;
    QLineEdit* iPassword = nullptr;
    QLineEdit* iRemote = nullptr;
    QComboBox* iProtocolCombo = nullptr;
    QCheckBox* iPassive = nullptr;
    QCheckBox* iImplicitFTPS = nullptr;
    QToolButton* iRecentBtn = nullptr;
    QLabel* iUserLabel = nullptr;
    QLabel* iPasswordLabel = nullptr;
    QLabel* iRemoteLabel = nullptr;

private:
    void Fill(const CServerInfo& record);
    // The sheet's record; a password written in the address is left out of it, into
    // `addressPassword` when given.
    CServerInfo Record(XString* addressPassword = nullptr) const;

    CServerInfo iServerInfo;
    int iSelected = -1;
};
