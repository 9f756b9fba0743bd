// The tab bar of one side of a browser window: a strip of tab buttons that scrolls sideways above
// a stack of the tabs' views. It adds, selects, retitles, marks and closes tabs, keeps the window
// controller told which pane of its side is active, and saves and restores its tabs in the user
// defaults as arrays of small dictionaries.
//
// Everything here runs on the main thread.
#pragma once

#include "common/widgets/NButtonMenuDelegate.h"
#include "window/chrome/WndController.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>

class NBrowserView;
class NDragSwitchButton;
class NFileBrowser;
class QAbstractButton;
class QMenu;
class QStackedWidget;
class WndController;

class NTabs : public QScrollArea, public NButtonMenuDelegate {
    Q_OBJECT
public:
    static constexpr int kButtonHeight = 24;
    static constexpr int kLocalMinWidth = 110, kRemoteMinWidth = 80;

    explicit NTabs(QWidget* parent = nullptr);
    ~NTabs() override;

    // side 1 left, 2 right; the tab view, the navigation strip (buttons tagged 1, 2 and 4), the
    // window controller, the pane context menu and the other side's bar.
    void SetSide(int side, QStackedWidget* tabView, QWidget* navView, WndController* target, QMenu* menu,
                 NTabs* opposite);
    int iSide() const { return iSide_; }
    WndController* Target() const { return iTarget; }
    QStackedWidget* TabView() const { return iTabView; }
    void SetTabMenu(QMenu* menu) { iTabMenu = menu; }

    // --- Queries ------------------------------------------------------------------------------
    int Count() const { return int(iTabArray.size()); }
    QList<NBrowserView*> Tabs() const;
    NBrowserView* SelectedTab() const;
    int SelectedTabIndex() const { return iSelectedTab; }
    QList<NFileBrowser*> Browsers() const;
    bool AreThereAnyRemoteBrowsers() const;
    NFileBrowser* CurrentFBrowser(NFileBrowser* pane) const;
    bool IsABOpenInTabs() const;
    NDragSwitchButton* TabButtonAtIndex(int index) const;
    int IndexOfTabButton(const QObject* button) const;
    NBrowserView* BrowserViewForButton(const QObject* button) const;
    bool CanDragTabs() const { return iTabArray.size() > 1; }
    QString TitleAt(int index) const;
    // A remote pane's tab title for a site name: without a scheme, a path or a port.
    static QString RemoteTitle(const QString& name);
    int TabWidthAt(int index) const;
    bool IsBusyAt(int index) const;
    // The icon of a tab for a path or title.
    static QIcon VolumeIconForPath(const QString& text);

    // --- Adding and selecting -------------------------------------------------------------------
    // Adds a tab at the right end and selects it; its file pane, or null when no tab was made.
    NFileBrowser* AddTab(const QString& title, bool local, const QString& path);
    QObject* SetSelectedTab(QObject* button);
    NDragSwitchButton* SetSelectedTabIndex(int index);
    bool TabPressed(QObject* buttonOrView);
    void ChangeTabToNext(bool forward);

    // --- Titles, marks and appearance ---------------------------------------------------------
    // The previous title, or a null string when no tab holds the pane.
    QString SetTitleForTabWithBrowser(NFileBrowser* pane, const QString& title);
    static QString TruncatedTitle(const QString& text);
    // The width of a tab button for a title of that measured width.
    static int ButtonWidthFor(int textWidth, bool local);
    // The width of a title in the tab font (GetTextLength).
    static int GetTextLength(const QString& title);
    void SetBusyTab(bool busy, NFileBrowser* pane);
    // The transfer icon of the pane's tab by its name ("connectIco", "listIco", ...; "" the
    // tab's own icon).
    void SetTransferIcon(NFileBrowser* pane, const QString& name);
    void DimmTabs(bool dim);
    void ThemeHasChanged(bool dark);
    void RefreshTabs();
    void ChangeAllReferencesTo(NFileBrowser* oldPane, NFileBrowser* newPane);

    // --- Closing --------------------------------------------------------------------------------
    // The window's close-tab command: the selected tab.
    void RemoveTab();
    // The close box of a tab button.
    void RemoveTab(QObject* closeBox);
    NFileBrowser* RemoveTabWithBrowser(NFileBrowser* pane);
    // Closes the selected tab when the answer is 1; `select` names the tab to select afterwards.
    bool CanClose(int answer, QObject* select);

    // --- Strip, menus -------------------------------------------------------------------------------
    void TabAction(int tag);
    void TabMenuAction(int tag);
    QMenu* GetButtonMenuFor(NMenuButton* button) override;
    void CheckEnableNav();
    // The strip's visible left edge.
    int StripOffset() const;

    // --- The site manager in the selected tab ------------------------------------------------------
    // Shows it in place of the selected tab's pane (the tab titled "ABook"), after a moment.
    void ShowAddressBook() { ShowAddressBookAnimate(true); }
    void ShowAddressBookAnimate(bool animate);
    // The site manager is asked to take the tab; when it refuses (it is shown in its own window)
    // the tab gets its title back.
    void DealyedABSwitch(const QString& previousTitle, NBrowserView* view, bool animate);
    // The site manager left the tab: its title and pane come back.
    void CloseAddressBook(const QString& previousTitle, NBrowserView* view);
    void ABAnimationOpen(bool opened);

    // --- Persistence ------------------------------------------------------------------------------
    void StoreTabsToPrefsAs(const QString& key) const;
    bool LoadTabsFromPrefs(const QString& keyOrPath);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tab {
        NBrowserView* view = nullptr;
        NDragSwitchButton* button = nullptr;
        QString title;
        int width = 0;
        QIcon idleIcon;
        bool busy = false;
    };

    NDragSwitchButton* CreateTabButton(const QString& title, int x, bool local);
    int IndexOfPane(NFileBrowser* pane) const;
    void LayoutButtons();
    void SlideTabsToSelected(NDragSwitchButton* button);
    bool AskBeforeClosing(NFileBrowser* pane) const;

    int iSide_ = 0;
    QList<Tab> iTabArray;
    int iSelectedTab = -1;
    int iLastTabX = 0;
    QPointer<WndController> iTarget;
    QStackedWidget* iTabView = nullptr;
    QWidget* iNavView = nullptr;
    QPointer<NTabs> iOppositeTab;
    QMenu* iCtxMenu = nullptr;
    QMenu* iTabMenu = nullptr;
    QWidget* iStrip = nullptr;
    bool iDimm = false;
};
