/*
 * Keeps the folders a pane has visited in two vectors whose last elements are the nearest steps,
 * and moves entries between them. Menu items, GoBack and GoForward end in Action, which changes
 * the stacks and the buttons first and then passes the new current entry to the pane. If the pane
 * answers by recording that same folder, AddObject finds it already last in iBack and leaves the
 * forward stack alone. The two stacks together hold at most kMaxEntries entries, since a new
 * folder empties iFwd and a move adds none.
 */
#include "panes/NBackFwd.h"

#include "common/base/NAppHelp.h"
#include "engine/text/TextEncoding.h"
#include "panes/NFileBrowser.h"
#include "platform/Localization.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>
#include <QStyle>
#include <QToolButton>

NBackFwd::NBackFwd(QToolButton* back, QToolButton* forward, QObject* parent)
    : QObject(parent), iBackBtn(back), iFwdBtn(forward) {
    for (QToolButton* button : {back, forward}) {
        if (!button) continue;
        // A long press shows the history as a menu.
        button->setPopupMode(QToolButton::DelayedPopup);
        auto* menu = new QMenu(button);
        button->setMenu(menu);
        connect(menu, &QMenu::aboutToShow, this, [this, button, menu] {
            menu->clear();
            QMenu* entries = GetButtonMenuFor(button);
            if (!entries) return;
            // addAction leaves the ownership where it was: these actions belong to the menu
            // GetButtonMenuFor made, so deleting that menu here would empty this one.
            for (QAction* item : entries->actions())
                menu->addAction(item);
        });
    }
    Clear();
}

void NBackFwd::AddPath(const QString& path) {
    AddObject(NBackFwdObject::ObjectWithPath(path));
}

void NBackFwd::AddPath(const QString& innerFolder, const QString& archivePath) {
    if (archivePath.isEmpty()) return;
    AddPath(archivePath + QLatin1String(kZipMarker) + innerFolder);
}

void NBackFwd::AddObject(const NBackFwdObject& entry) {
    if (!iBack.empty() && iBack.back().pPath == entry.pPath) return;
    iFwd.clear();
    iBack.push_back(entry);
    if (iBack.size() > kMaxEntries) iBack.erase(iBack.begin());
    SetControls();
}

void NBackFwd::UpdatePath(const QString& path, const QStringList& expanded, const QPointF& scroll) {
    for (std::vector<NBackFwdObject>* stack : {&iBack, &iFwd})
        for (NBackFwdObject& entry : *stack)
            if (entry.pPath == path) {
                entry = NBackFwdObject::ObjectWith(path, expanded, scroll);
                break;
            }
}

void NBackFwd::SetFolderAsNotValid(const QByteArray& remotePath) {
    if (remotePath.isEmpty() || !iDelegate) return;
    const QString path = iDelegate->DecodeRemoteText(remotePath);
    // An empty path is also that of the computer entry in the menu, so a text that decodes to
    // nothing must not remove it.
    if (path.isEmpty()) return;
    for (std::vector<NBackFwdObject>* stack : {&iBack, &iFwd})
        std::erase_if(*stack, [&](const NBackFwdObject& entry) { return entry.pPath == path; });
    SetControls();
}

bool NBackFwd::GoBack() {
    if (iBack.size() < 2) return false;
    Action(kBackTag);
    return true;
}

bool NBackFwd::GoForward() {
    if (iFwd.empty()) return false;
    Action(kForwardTag);
    return true;
}

void NBackFwd::Action(int tag) {
    if (tag == kBackTag) {
        if (iBack.size() > 1) {
            iFwd.push_back(iBack.back());
            iBack.pop_back();
            SetControls();
            // A copy, because the pane may change iBack during the call and a reference into the
            // vector could then dangle.
            const NBackFwdObject entry = iBack.back();
            if (iDelegate) iDelegate->BackFwdAction(kBackTag, entry);
        }
    } else if (tag == kForwardTag) {
        if (!iFwd.empty()) {
            iBack.push_back(iFwd.back());
            iFwd.pop_back();
            SetControls();
            const NBackFwdObject entry = iBack.back();
            if (iDelegate) iDelegate->BackFwdAction(kForwardTag, entry);
        }
    } else if (tag < 0) {
        // A back menu item: the entry at index k - 1 becomes current, those after it go.
        const size_t keep = size_t(-tag);
        // With A, B, C, D in iBack and tag -2, D goes to iFwd, C is dropped and B becomes current.
        // A keep equal to the size would mean the current folder itself, so it is refused.
        if (keep >= 1 && keep < iBack.size()) {
            iFwd.push_back(iBack.back());
            iBack.erase(iBack.begin() + std::ptrdiff_t(keep), iBack.end());
            SetControls();
            const NBackFwdObject entry = iBack.back();
            if (iDelegate) iDelegate->BackFwdAction(0, entry);
        }
    } else if (tag > 0) {
        // A forward menu item: forward entry k - 1 becomes current; the nearer ones go.
        const size_t index = size_t(tag - 1);
        // With X, Y, Z in iFwd, Z being the nearest, tag 2 makes Y current, drops Z and leaves X
        // as the next forward step.
        if (index < iFwd.size()) {
            iBack.push_back(iFwd[index]);
            iFwd.erase(iFwd.begin() + std::ptrdiff_t(index), iFwd.end());
            SetControls();
            const NBackFwdObject entry = iBack.back();
            if (iDelegate) iDelegate->BackFwdAction(0, entry);
        }
    }
    SetControls();
}

QMenu* NBackFwd::GetButtonMenuFor(QToolButton* button) {
    const bool back = button && button == iBackBtn;
    if (back ? iBack.size() <= 1 : iFwd.empty()) return nullptr;
    auto* menu = new QMenu(button);
    menu->setTitle(QStringLiteral("BackFwdMenu"));
    QStringList titles;
    const QIcon folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
    auto add = [&](const NBackFwdObject& entry, int tag) {
        QString title = entry.pPath;
        QIcon icon = folderIcon;
        // "/a.zip*_&_*in" is shown as "/a.zip/in"; at the archive's top the inner path is empty,
        // and the slash left at the end is cut.
        if (title.contains(QLatin1String(kZipMarker))) {
            title.replace(QLatin1String(kZipMarker), QLatin1String("/"));
            if (title.endsWith(QLatin1Char('/'))) title.chop(1);
        } else if (title.isEmpty()) {
            title = NAppHelp::ComputerName();
            icon = QIcon::fromTheme(QStringLiteral("computer"), folderIcon);
        } else if (iDelegate && iDelegate->Type() == 2 && QFileInfo(title).isDir()) {
            icon = QFileIconProvider().icon(QFileInfo(title));
        }
        // The loops below start with the nearest entry, so of several visits to a folder the
        // nearest one keeps its place and tag.
        if (titles.contains(title)) return;
        titles << title;
        QAction* item = menu->addAction(icon, title);
        connect(item, &QAction::triggered, this, [this, tag] { Action(tag); });
    };
    if (back) {
        // Starts below the current folder: three entries give tags -2 and -1 for indexes 1 and 0.
        // Testing before the decrement keeps the unsigned i from wrapping.
        for (size_t i = iBack.size() - 1; i-- > 0;)
            add(iBack[i], -int(i + 1));
    } else {
        for (size_t i = iFwd.size(); i-- > 0;)
            add(iFwd[i], int(i + 1));
    }
    return menu;
}

void NBackFwd::Clear() {
    iBack.clear();
    iFwd.clear();
    SetControls();
}

void NBackFwd::SetControls() {
    if (iBackBtn) iBackBtn->setEnabled(iEnabled && iBack.size() > 1);
    if (iFwdBtn) iFwdBtn->setEnabled(iEnabled && !iFwd.empty());
}

void NBackFwd::SetEnabled(bool enabled) {
    // The state is remembered, so that history recorded while the buttons are off does not switch
    // them on again through SetControls.
    iEnabled = enabled;
    if (enabled) {
        SetControls();
        return;
    }
    if (iBackBtn) iBackBtn->setEnabled(false);
    if (iFwdBtn) iFwdBtn->setEnabled(false);
}
