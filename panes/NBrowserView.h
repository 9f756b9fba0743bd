// The view of one tab: the pane's header bar (back, forward, up, the folder shown), its outline
// with the column header and its menu, and the status line. It makes and wires the tab's file
// pane, restores the pane's column layout and shows its first folder.
#pragma once

#include "common/widgets/NMenuButton.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class NBackFwd;
class NFileBrowser;
class NPaneDocument;
class NTypeHeadOutline;
class QComboBox;
class QLabel;
class QMenu;
class QObject;
class NMainProgress;
class QToolButton;

class NBrowserView : public QWidget {
    Q_OBJECT
public:
    // side: 1 left, 2 right, 3 the folder chooser. `document` serves the pane (one of the view's
    // own when null). `prefix` receives the layout prefix ("L"/"R" and the window number).
    NBrowserView(QObject* target, QMenu* menu, int side, bool local, const QString& path, int windowNumber,
                 NPaneDocument* document, QString* prefix, QWidget* parent = nullptr);
    ~NBrowserView() override;

    NFileBrowser* iFBrowser() const { return iPane.get(); }
    NFileBrowser* FBrowser() const { return iPane.get(); }
    NTypeHeadOutline* Browser() const { return iOutline; }
    NPaneDocument* Document() const { return iDocument; }
    NBackFwd* BackFwd() const { return iBackFwd; }
    QWidget* View() { return this; }
    int Side() const { return iSide; }
    QLabel* StatusField() const { return iStatus1; }
    QLabel* PlacardField() const { return iStatus2; }
    QLabel* ProgressStatusField() const { return iProgStatus; }
    // The folder pop-up of the pane (its path selector).
    QComboBox* PathSelector() const { return iPathCombo; }
    NMainProgress* MainProgress() const { return iMainProgress; }
    QToolButton* StopButton() const { return iNewStopBtn; }
    QToolButton* UpButton() const { return iUp; }
    // The site buttons: the pane's (tags 3 left, 8 right) and the batch view's (20, 21; shown with
    // batch panes).
    NMenuButton* iAB() const { return iAB_; }
    NMenuButton* iAB2() const { return iAB2_; }
    // The favourites button (tags 2 left, 7 right), made by the window and placed after the up
    // button; enabled while the pane may add favourites and is not busy.
    void SetFavorButton(NMenuButton* button);
    NMenuButton* iFavor() const { return iFavor_; }
    void UpdateFavorButton();

    // Header menu: the column items (tags 1-7) and the sort items (21-24).
    QMenu* HeaderMenu() const { return iHeaderMenu; }
    void OutlineHeaderMenuAction(int tag);
    void SortBy(int tag);
    void MenuNeedsUpdate();
    // The tab's progress: 0-100 shows it, -1 hides it (the busy look stays with the lock).
    void SetProgressValue(int percent);
    int ProgressValue() const { return iProgress; }
    void ThemeHasChanged(bool dark);
    // Whether the pane may be refreshed now.
    bool refreshBtnEnabled() const;

private:
    void UpdateChrome();
    // The status line's item count (and how many are selected).
    void UpdatePlacard();

    QPointer<QObject> iTarget;
    int iSide = 1;
    std::unique_ptr<NPaneDocument> iOwnDocument;
    NPaneDocument* iDocument = nullptr;
    std::unique_ptr<NFileBrowser> iPane;
    NTypeHeadOutline* iOutline = nullptr;
    NBackFwd* iBackFwd = nullptr;
    QToolButton* iBack = nullptr;
    QToolButton* iForward = nullptr;
    QToolButton* iUp = nullptr;
    NMenuButton* iAB_ = nullptr;
    NMenuButton* iAB2_ = nullptr;
    QPointer<NMenuButton> iFavor_;
    QComboBox* iPathCombo = nullptr;
    QLabel* iStatus1 = nullptr;
    QLabel* iProgStatus = nullptr;
    QLabel* iStatus2 = nullptr;
    NMainProgress* iMainProgress = nullptr;
    QToolButton* iNewStopBtn = nullptr;
    QMenu* iHeaderMenu = nullptr;
    int iProgress = -1;
};
