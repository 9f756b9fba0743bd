// The window controller of a browser window (the window itself): two sides of tabs in a split
// view, three drawers (preview at the right, sidebar at the left, transfers at the bottom), the
// per-window settings it restores when it opens and saves or removes when it closes, its title,
// and its colours.
//
// The split view's first subview is the side-2 container (iRightView): every divider position is
// that container's width.
//
// Everything here runs on the main thread.
#pragma once

#include "common/util/NThemeObserver.h"
#include "common/widgets/NButtonMenuDelegate.h"
#include "sites/dialogs/NFavorMenuDelegate.h"
#include "window/document/NDocument.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

class NBrowserTab;
class NBrowserView;
class NDocument;
class NFileBrowser;
class NMainSplitView;
class NTabs;
class QAction;
class QLabel;
class QComboBox;
class QFrame;
class QPropertyAnimation;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QStackedWidget;

class WndController : public QMainWindow,
                     public NThemeObserver,
                     public NButtonMenuDelegate,
                     public NFavorMenuDelegate {
    Q_OBJECT
public:
    // Drawer bits.
    static constexpr int kPreviewDrawer = 1, kSidebarDrawer = 2, kTransferDrawer = 4;
    // Collapsed side codes.
    static constexpr int kNoneCollapsed = 0, kLeftCollapsed = 5, kRightCollapsed = 10;

    // init and the window's making: builds the window, restores its drawers, divider, tabs and
    // frame (awakeFromNib), then sets up the rest and tells the document (windowDidLoad).
    explicit WndController(NDocument* document);
    ~WndController() override;

    NDocument* Document() const { return iDocument; }
    int iWindowNumber() const { return iWindowNumber_; }
    NTabs* LTab() const { return iLTab; }
    NTabs* RTab() const { return iRTab; }
    NMainSplitView* SplitView() const { return iSplitView; }
    NBrowserTab* LeftView() const { return iLeftView; }
    NBrowserTab* RightView() const { return iRightView; }
    QMenu* CtxMenu() const { return iCtxMenu; }
    QMenu* TabMenu() const { return iTabMenu; }

    // The menu of a menu button of the window (the panes' site buttons: tags 3, 8, 20 and 21;
    // their favourites buttons: 2 and 7): the document's menu for the button's tag.
    QMenu* GetButtonMenuFor(NMenuButton* button) override;
    // The favourites button's right-click menu (iFavorMenu): item 1 adds the button's pane's
    // folder, item 2 arranges the favourites; both act on the button that asked.
    QMenu* FavorMenuFor(NFavorButton* button) override;

    // --- Panes and title ----------------------------------------------------------------------
    void SetActiveBrowser(NBrowserView* tab, int side);
    void GetActiveBrowserL(QWidget** left, QWidget** right) const;
    void SetWindowTitle();
    // The protocol's name in the title of a window with one remote pane.
    static QString ProtocolLabel(int protocol);
    void RefreshTabs();
    bool AreThereAnyRemoteBrowsers() const;
    void CloseTab();

    // --- Settings -----------------------------------------------------------------------------
    void SaveWindowSettings(int number) { SaveWindowSettings(number, false); }
    void SaveWindowSettings(int number, bool remove);
    bool iSettingsSaved() const { return iSettingsSaved_; }

    // --- Appearance ---------------------------------------------------------------------------
    void SetColors();
    void ThemeHasChanged(bool dark) override;

    // --- The site manager in a tab ------------------------------------------------------------
    // The tab bar the site manager opens in: the side that is not collapsed, else the side with
    // the focus when it is wider than 460, else the wider side (the right one on a tie).
    NTabs* GetTabForAB() const;
    // While the site manager is shown on a side, that side keeps room for it (null: no longer).
    void SetABConstraintForTab(NTabs* tabs);

    // --- Split view and one or two sides ----------------------------------------------------
    int CollapsedSide() const;
    void ChangeTwoOneBrowser();
    void TemporarySetOne(bool one, NBrowserTab* container);
    void SwitchBrowserToRight(bool toRight);
    void SetSplitFromPrefs(int number);
    void SetDefNewWindowSize();
    void SizeToFit();
    void SetFirstResponder();
    void CorrectViewControls() { iCtrlsNeedCorrection = false; }
    bool BrowserHasCollapsed(NBrowserTab* container);
    bool BrowserHasUncollapsed();
    void SetWindowMinSizeFor2Panels();
    int MinWndSizeFor(int base) const;
    void AdjustWindowUp();
    void AdjustWindowDown();
    float iLastSplitViewLeftWidth() const { return iLastSplitViewLeftWidth_; }
    float iTempSplitViewWidth() const { return iTempSplitViewWidth_; }
    bool iSplitAnimate() const { return iSplitAnimate_; }
    void setISplitAnimate(bool value);
    // Where the divider stands (the width of iRightView).
    int DividerPosition() const;
    void SetDividerPosition(int position);

    // --- Drawers ------------------------------------------------------------------------------
    int iWndDrawerState() const { return iWndDrawerState_; }
    void ToggleDrawer(int bits) { ToggleDrawer(bits, true); }
    void ToggleDrawer(int bits, bool resizeWindow);
    QWidget* DrawerView(int bit) const;

    // --- Transient views ------------------------------------------------------------------------
    // A short message in the middle of the window (a localisation key), fading after a moment.
    void ShowPopupMsg(const QString& key);
    // The notice that existing files are replaced without a question.
    void ShowOverwriteWarning();
    // "+N" over the pane with the kind's image (0 download, 1 upload, else delete): the items
    // just queued for it; it fades out by itself.
    void ShowTQNotificationForBrowser(NFileBrowser* pane, qint64 count, int type);
    void StartFadeOut(QWidget* view);
    // The notice's width for a count.
    static int NoticeWidth(qint64 count);
    QWidget* NotifyView() const { return iNotifyView; }
    QWidget* PopupMsgView() const { return iPopupMsgView; }

    // --- Transcript -----------------------------------------------------------------------------
    // The window's transcript view (in the bottom drawer): the active remote pane's transcript.
    QPlainTextEdit* iTextView1() const { return iTextView1_; }

    // --- Path combos (a pane's folder pop-up: the current folder first, the root last) -------
    // A local folder and its ancestors, the computer last; an empty path shows the computer.
    static void SetLocalCombo(QComboBox* combo, const QString& path);
    // The pane's remote folder by the server's path form; the pane's history records it (unless
    // the pop-up is only redrawn).
    static void SetRemoteComboPath(NFileBrowser* pane, bool record = true);
    static void SetComputerItemInCombo(QComboBox* combo, bool select);
    static void SetRootItemInCombo(QComboBox* combo);
    // The entry one level up (its folder) and the title of the folder being left; invalid with
    // fewer than two entries.
    static QVariant GetUpFolderFromCombo(QComboBox* combo, QString* itemTitle);
    // The chosen entry, the title of the folder one level below it and its index (levels).
    static QVariant GetSelectedFolderFromCombo(QComboBox* combo, QString* itemTitle, int* levels);
    static void RemoveLastFolderFromCombo(QComboBox* combo);
    static void RemoveLastFoldersFromCombo(QComboBox* combo, int count);

    // --- Menus --------------------------------------------------------------------------------
    // Enables and checks the main menu's items for the window's state now.
    void ValidateMenus();
    // Asks for ValidateMenus on the next turn of the event loop.
    void ScheduleMenuValidation();

    // Window-level commands of the menus.
    bool HasCommand(const QString& action) const;
    void BuildContextMenu();
    bool PerformCommand(QAction* item);
    // The pane commands the document carries out.
    bool PerformPaneCommand(const QString& action, int tag);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    // A key typed in this window: its commands' items are validated before the key looks for
    // its command, so a key acts on the window as it is now (the menus are validated otherwise
    // only when one opens).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void awakeFromNib();
    void windowDidLoad();
    bool windowShouldClose();
    void windowWillClose();
    void splitViewDidResizeSubviews();
    void ObserveDefaults();
    void ApplyGridStyle();
    void ShowDrawerView(int bit, bool show);
    void SetContentMinSize(int width, int height);
    bool FullScreen() const;
    QByteArray SavedFrame(int number) const;

    QPointer<NDocument> iDocument;
    int iWindowNumber_ = 0;
    NMainSplitView* iSplitView = nullptr;
    NBrowserTab* iLeftView = nullptr;
    NBrowserTab* iRightView = nullptr;
    NTabs* iLTab = nullptr;
    NTabs* iRTab = nullptr;
    QStackedWidget* iLTabView = nullptr;
    QStackedWidget* iRTabView = nullptr;
    QWidget* iLTabNavView = nullptr;
    QWidget* iRTabNavView = nullptr;
    QMenu* iCtxMenu = nullptr;
    QMenu* iTabMenu = nullptr;
    QMenu* iFavorMenu = nullptr;
    QSplitter* iDrawerRow = nullptr;    // sidebar | split view | preview
    QSplitter* iDrawerColumn = nullptr; // the row above the transfer drawer
    QWidget* iABDrawerView = nullptr;
    QWidget* iMTMDrawerView = nullptr;
    QPlainTextEdit* iTextView1_ = nullptr;
    QWidget* iPVView = nullptr;
    QLabel* iLStatus = nullptr;
    QLabel* iRStatus = nullptr;
    int iWndDrawerState_ = 0;
    float iLastSplitViewLeftWidth_ = 0;
    float iTempSplitViewWidth_ = -1.0f;
    NBrowserTab* iCollapsedView = nullptr;
    bool iSplitAnimate_ = false;
    bool iCtrlsNeedCorrection = false;
    bool iSettingsSaved_ = false;
    bool iClosed = false;
    bool iMenuValidationPending = false;
    // No frame was kept for the window: it takes its first one from its panes and its screen.
    bool iFirstFrame = false;
    int iPVWidth = 300;
    int iABWidth = 200;
    int iMTMHeight = 180;
    // How much the window grew for each drawer it opened (less than the drawer on a full screen).
    QHash<int, int> iDrawerGrowth;
    QPointer<QWidget> iPopupMsgView;
    QLabel* iPopupMsgText = nullptr;
    QPointer<QWidget> iNotifyView;
    QLabel* iNotifyText = nullptr;
    QLabel* iNotifyImage = nullptr;
    QTimer iNotifyFade;
    QPointer<QPropertyAnimation> iAnimation;
};
