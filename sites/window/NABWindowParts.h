// The pieces of the site manager's view that NNewAddrBook keeps (its outlets and the state of
// the window): made with the view, a child object of the site manager.
#pragma once

#include "sites/store/NGroupNode.h"
#include "sites/store/NPathNode.h"
#include "sites/store/NServerNode.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>

class IcmpEcho;
class NABListModel;
class NABTableView;
class NBrowserView;
class NButtonInCombo;
class NColorRoundedView;
class NColorView;
class NMenuButton;
class NNewAddrBook;
class NTabs;
class NTextField;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QToolButton;
class QWidget;

struct NABWindowParts : public QObject {
    explicit NABWindowParts(NNewAddrBook* owner);
    ~NABWindowParts() override;
    // Follows the sizes of the view and of the tab it sits in, and the closing of its window.
    bool eventFilter(QObject* watched, QEvent* event) override;

    NNewAddrBook* book;

    // --- The view -----------------------------------------------------------------------------
    QPointer<QWidget> iView1;            // the whole view
    QPointer<QWidget> iWindow;           // its own window
    NColorView* iBgView1 = nullptr;      // top bar
    NColorView* iBgView2 = nullptr;      // the group column's part of the top bar
    NColorView* iToolbarView1 = nullptr; // below the site list
    NColorView* iToolbarView2 = nullptr; // below the group list
    QSplitter* iSplitView = nullptr;
    NABTableView* iABGroups = nullptr;
    NABTableView* iABServers = nullptr;
    NABTableView* iPathsTable = nullptr;
    NABListModel* iGroupModel = nullptr;
    NABListModel* iServerModel = nullptr;
    NABListModel* iPathModel = nullptr;
    QLineEdit* iFilter = nullptr;
    QToolButton* iEditBtn = nullptr;
    QToolButton* iDetachBtn = nullptr;
    NMenuButton* iNew = nullptr;
    NMenuButton* iOptions = nullptr;
    QToolButton* iAddServerBtn = nullptr;
    QToolButton* iRemoveServerBtn = nullptr;
    QToolButton* iRemoveGroupBtn = nullptr;
    QToolButton* iConnectBtn = nullptr;
    QLabel* iServersHeader = nullptr;
    QWidget* iBatchInfoView = nullptr;

    // --- The editor ---------------------------------------------------------------------------
    QScrollArea* iView2 = nullptr; // parked above the view while hidden
    QWidget* iSmallView = nullptr;
    NColorRoundedView* iEditBgView = nullptr;
    QWidget* iDetailsView = nullptr;
    QTabWidget* iTabView = nullptr;
    QLineEdit* iBookmarkName = nullptr;
    QComboBox* iProtocolCombo = nullptr;
    NTextField* iAddress = nullptr;
    NTextField* iUserTF = nullptr;
    NTextField* iPasswordTF = nullptr;
    NTextField* iSshKeyField = nullptr;
    NButtonInCombo* iSshKeyBtn = nullptr;
    QToolButton* iShowPassBtn = nullptr;
    NTextField* iRemoteTF = nullptr;
    QToolButton* iRemoteBtn = nullptr;
    NTextField* iLocalTF = nullptr;
    QToolButton* iLocalBtn = nullptr;
    QLineEdit* iHttpTF = nullptr;
    QCheckBox* iImplicitFTPS = nullptr;
    QCheckBox* iProxySwitch = nullptr;
    QLabel* iProxyLabel = nullptr;
    QCheckBox* iPassiveSwitch = nullptr;
    QCheckBox* iProtCSwitch = nullptr;
    QCheckBox* iPercentSwitch = nullptr;
    QCheckBox* iKeepAliveSwitch = nullptr;
    QSpinBox* iKeepAliveVal = nullptr;
    QCheckBox* iPermSwitch = nullptr;
    QLineEdit* iPermText = nullptr;
    QPushButton* iPermBtn = nullptr;
    QComboBox* iEncoding = nullptr;
    QLabel* iUserLabel = nullptr;
    QLabel* iPasswordLabel = nullptr;
    QLabel* iRemoteLabel = nullptr;
    QLabel* iConnStat = nullptr;
    QPushButton* iDoneBtn = nullptr;
    QPushButton* iCancelBtn = nullptr;
    IcmpEcho* iPing = nullptr;
    QString iLastAddress;
    QVariantList iSshKeys;
    int iSshKeysStartingIndex = 1;
    QTimer iReachabilityTimer; // after a change of the site selection
    QTimer iAddressTimer;      // after typing in the address field
    // The password field holds what the user typed (kept on Done) or what was read for this site.
    bool iPasswordEdited = false;
    QPointer<NServerNode> iPasswordSite;
    // A refresh of the editor's controls is under way (their signals change nothing).
    bool iLoading = false;

    // --- Tab mode -----------------------------------------------------------------------------
    QPointer<NTabs> iTabs;
    QPointer<NBrowserView> iBrwsView;
    QString iBrwsTitle;
    // The tab's own views, hidden while the site manager takes their place.
    QList<QPointer<QWidget>> iPreviousView;
    QPointer<QPropertyAnimation> iAnimation;

    // --- State --------------------------------------------------------------------------------
    bool iDetails = false;
    bool iNewServer = false;
    bool iFavoritesOnly = false;
    bool iSelectionIndexIsSet = false;
    bool iSelectionFromTableView = false;
    bool iFilterRemoved = false;
    bool iDemoShown = false;
    QList<QPointer<NGroupNode>> iGroupRows;
    QList<QPointer<NServerNode>> iServerRows;
    QList<QPointer<NPathNode>> iPathRows;
    QPointer<NGroupNode> iSelectedGroup;
    QTimer iBatchInfoTimer;
    QTimer iReloadTimer; // store changes, gathered
};
