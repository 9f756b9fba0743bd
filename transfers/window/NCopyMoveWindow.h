// The copy-or-move confirmation of a browser window: a sheet that names the destination (server
// or computer, with its icon), shows the message and lets the user edit the destination path,
// while it carries the mode, the source and destination panes and the items. It ends with
// kContinue (-1002) for OK and kCancel (-1001) otherwise.
#pragma once

#include "common/alerts/NSheetDialog.h"
#include "panes/NFileBrowser.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class NFileBrowserRow;
class QLabel;
class QLineEdit;

class NCopyMoveWindow : public NSheetDialog {
    Q_OBJECT
public:
    static constexpr int kContinue = -1002, kCancel = -1001;
    // The tags of the content views.
    static constexpr int kNameTag = 3, kPathTag = 4, kMessageTag = 5, kIconTag = 6;

    using Items = std::vector<std::shared_ptr<NFileBrowserRow>>;
    using Ended = std::function<void(int code)>;

    explicit NCopyMoveWindow(QWidget* parent = nullptr);

    bool iMove() const { return iMove_; }
    void setIMove(bool move) { iMove_ = move; }
    NFileBrowser* iBrowser() const { return iBrowser_; }
    void setIBrowser(NFileBrowser* pane) { iBrowser_ = pane; }
    NFileBrowser* iDestBrws() const { return iDestBrws_; }
    void setIDestBrws(NFileBrowser* pane) { iDestBrws_ = pane; }
    const Items& iItems() const { return iItems_; }
    void setIItems(Items items) { iItems_ = std::move(items); }

    // The content view with a tag (3 name, 4 path, 5 message, 6 icon).
    QWidget* ViewWithTag(int tag) const;
    QLabel* NameField() const { return iName; }
    QLineEdit* PathField() const { return iPath; }
    QLabel* MessageField() const { return iMessage; }
    QLabel* IconView() const { return iIcon; }

    // Shows the window as a sheet on the parent's window; `ended` gets the code.
    void BeginSheet(QWidget* parent, Ended ended);
    // Hides the window and lets go of the items.
    void orderOut();

private:
    void End(int code);

    bool iMove_ = false;
    QPointer<NFileBrowser> iBrowser_;
    QPointer<NFileBrowser> iDestBrws_;
    Items iItems_;
    QLabel* iName = nullptr;
    QLineEdit* iPath = nullptr;
    QLabel* iMessage = nullptr;
    QLabel* iIcon = nullptr;
    Ended iEnded;
};
