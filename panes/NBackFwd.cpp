#include "panes/NBackFwd.h"

#include "panes/NFileBrowser.h"

#include <QToolButton>

namespace {

// The history keeps this many places on each side.
constexpr size_t kMaxEntries = 50;

} // namespace

NBackFwd::NBackFwd(QToolButton* back, QToolButton* forward, QObject* parent)
    : QObject(parent), iBackBtn(back), iFwdBtn(forward) {
    UpdateButtons();
}

void NBackFwd::AddPath(const NBackFwdObject& entry) {
    if (!iBack.empty() && iBack.back().pPath == entry.pPath)
        iBack.back() = entry;
    else
        iBack.push_back(entry);
    if (iBack.size() > kMaxEntries) iBack.erase(iBack.begin());
    iForward.clear();
    UpdateButtons();
}

void NBackFwd::AddPath(const QString& innerFolder, const QString& archivePath) {
    NBackFwdObject entry;
    entry.pPath = archivePath + QStringLiteral("*_&_*") + innerFolder;
    AddPath(entry);
}

void NBackFwd::Clear() {
    iBack.clear();
    iForward.clear();
    UpdateButtons();
}

void NBackFwd::SetEnabled(bool enabled) {
    iEnabled = enabled;
    UpdateButtons();
}

bool NBackFwd::Back(const NBackFwdObject& current) {
    if (iBack.empty()) return false;
    const NBackFwdObject entry = iBack.back();
    iBack.pop_back();
    iForward.push_back(current);
    UpdateButtons();
    if (iDelegate) iDelegate->BackFwdAction(100, entry);
    return true;
}

bool NBackFwd::Forward(const NBackFwdObject& current) {
    if (iForward.empty()) return false;
    const NBackFwdObject entry = iForward.back();
    iForward.pop_back();
    iBack.push_back(current);
    UpdateButtons();
    if (iDelegate) iDelegate->BackFwdAction(101, entry);
    return true;
}

void NBackFwd::UpdateButtons() {
    if (iBackBtn) iBackBtn->setEnabled(iEnabled && !iBack.empty());
    if (iFwdBtn) iFwdBtn->setEnabled(iEnabled && !iForward.empty());
}
