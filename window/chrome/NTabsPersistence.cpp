// The tab bar's tabs kept in the user defaults: one dictionary per tab, in strip order.
#include "app/NMain.h"
#include "common/base/NAppHelp.h"
#include "common/prefs/NPrefs.h"
#include "engine/records/CServerInfo.h"
#include "panes/NFileBrowser.h"
#include "panes/PaneSeam.h"
#include "platform/UserDefaults.h"
#include "sites/NNewAddrBook.h"
#include "sites/store/NServerNode.h"
#include "window/chrome/NDragSwitchButton.h"
#include "window/chrome/NTabs.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

namespace {

const QString kSelected = QStringLiteral("Selected");
const QString kTitle = QStringLiteral("Title");
const QString kType = QStringLiteral("Type");
const QString kPathNew = QStringLiteral("PathNew");
const QString kExpItems = QStringLiteral("ExpItems");
const QString kPosX = QStringLiteral("ExpItemsPosX");
const QString kPosY = QStringLiteral("ExpItemsPosY");
const QString kPath = QStringLiteral("Path");
const QString kLPathNew = QStringLiteral("LPathNew");
const QString kGDrive = QStringLiteral("GDrive");
const QString kNABServer = QStringLiteral("NABServer");

// "-" stands for a pane that shows the computer.
const QString kNoFolder = QStringLiteral("-");

QString HomeFolder() {
    return NAppHelp::RealDirectory(0x63757372) /* 'cusr': home */;
}

// Accepts only types that hold a number as such. A number kept as text, such as "12", fails, and
// so does a missing key, whose QVariant is invalid, so the callers need no separate check that the
// key exists.
bool IsNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// The site-manager entry a stored "NABServer" names, or null.
NTreeNode* EntryFor(const QVariantMap& tab) {
    // Ends in null when the key is missing, the text is no valid URL or there is no address book.
    // LoadTabsFromPrefs then drops the tab instead of opening a remote pane without a site.
    const QString text = tab.value(kNABServer).toString();
    if (text.isEmpty()) return nullptr;
    const QUrl url(text);
    if (!url.isValid()) return nullptr;
    NNewAddrBook* book = NNewAddrBook::Shared();
    return book ? book->GetEntryForObjectURL(url) : nullptr;
}

} // namespace

void NTabs::StoreTabsToPrefsAs(const QString& key) const {
    // An empty strip writes nothing, so an older list under this key stays. A strip whose tabs are
    // all passed over below does write, and its empty list makes the next load fall back to a
    // default tab.
    if (iTabArray.isEmpty()) return;
    QVariantList tabs;
    for (int i = 0; i < iTabArray.size(); ++i) {
        const Tab& tab = iTabArray[i];
        NFileBrowser* pane = PaneSeam::CurrentBrowser(tab.view);
        if (!tab.view || !pane || PaneSeam::RemoteZip(pane)) continue;
        QVariantMap dict;
        // The mark compares places in the strip, not in the stored list. With tabs 0, 1 and 2, tab
        // 1 skipped and iSelectedTab 2, two dictionaries are written and the second carries the
        // mark; if the selected tab itself is skipped, none does.
        dict[kSelected] = i == iSelectedTab;
        dict[kTitle] = tab.title;
        switch (PaneSeam::Type(pane)) {
        case PaneSeam::kLocal: {
            dict[kType] = QStringLiteral("L");
            const QString path = PaneSeam::CurrentPath(pane);
            // "-" keeps an empty path apart from a missing key: on loading, "-" gives an empty
            // folder while a missing key gives the home folder.
            dict[kPathNew] = path.isEmpty() ? kNoFolder : path;
            if (!PaneSeam::ContainsZipListing(pane)) {
                dict[kExpItems] = PaneSeam::SaveExpandedItems(pane);
                const QPointF at = PaneSeam::ScrollPosition(pane);
                dict[kPosX] = at.x();
                dict[kPosY] = at.y();
            }
            break;
        }
        case PaneSeam::kRemote: {
            dict[kType] = QStringLiteral("R");
            dict[kPath] = PaneSeam::RemotePath(pane);
            const QString local = PaneSeam::CurrentPath(pane);
            dict[kLPathNew] = local.isEmpty() ? kNoFolder : local;
            const CServerInfo* site = PaneSeam::ConnectInfo(pane);
            if (site && site->iProtocol == 13) dict[kGDrive] = int(site->iOSType);
            // Only the URI of the site's entry is stored, and loading reads the connection data
            // afresh from that entry. A remote tab without an entry is still written, but loading
            // skips it.
            if (site && site->GetABObject())
                dict[kNABServer] = NServerNode::URIOfABObject(site->GetABObject()).toString();
            break;
        }
        case PaneSeam::kBatch: {
            dict[kType] = QStringLiteral("B");
            const QString path = PaneSeam::CurrentPath(PaneSeam::FileBrowser(tab.view));
            dict[kPathNew] = path.isEmpty() ? kNoFolder : path;
            break;
        }
        default:
            // Inside the switch this continues the for loop, so the half-filled dictionary is not
            // appended.
            continue;
        }
        tabs << dict;
    }
    UserDefaults::Standard().SetValue(key, tabs);
}

bool NTabs::LoadTabsFromPrefs(const QString& keyOrPath) {
    const QVariantList tabs = UserDefaults::Standard().Array(keyOrPath);
    // The argument is tried first as a defaults key. With nothing stored there, an existing
    // folder's path opens that folder, "TabR1" opens a pane with an empty path, and another key
    // opens the home folder. False tells the caller that nothing was stored; true below does not
    // promise that a stored tab came back.
    if (tabs.isEmpty()) {
        if (QFileInfo(keyOrPath).isDir())
            AddTab(NAppHelp::ComputerName(), true, keyOrPath);
        else if (keyOrPath == QLatin1String("TabR1"))
            AddTab(NAppHelp::ComputerName(), true, QString());
        else
            AddTab(NAppHelp::ComputerName(), true, HomeFolder());
        return false;
    }

    NPrefs* prefs = NPrefs::Shared();
    const bool restoreConnections = prefs && prefs->OnStartup() == 1;
    int restored = 0;
    QPointer<NDragSwitchButton> remembered;
    for (const QVariant& item : tabs) {
        if (item.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap dict = item.toMap();
        const QString type = dict.value(kType).toString();
        const QString title = dict.contains(kTitle) ? dict.value(kTitle).toString() : QStringLiteral("?");
        NFileBrowser* pane = nullptr;
        bool added = false;
        if (type == QLatin1String("L")) {
            QString folder = dict.contains(kPathNew) ? dict.value(kPathNew).toString() : HomeFolder();
            if (folder == kNoFolder) folder.clear();
            if (!folder.isEmpty()) folder = NAppHelp::StringByResolvingSymlinksAndAliasesFor(folder);
            pane = AddTab(title, true, folder);
            added = pane != nullptr;
            if (pane && dict.contains(kExpItems))
                PaneSeam::RestoreExpandedItems(pane, dict.value(kExpItems).toStringList());
            // The position counts only if both halves are numbers. It is set after the expanded
            // rows are restored, because expanding changes the height the position refers to.
            if (pane && IsNumber(dict.value(kPosX)) && IsNumber(dict.value(kPosY)))
                PaneSeam::SetScrollPosition(
                    pane, QPointF(dict.value(kPosX).toDouble(), dict.value(kPosY).toDouble()));
        } else if (type == QLatin1String("R") && restoreConnections) {
            NTreeNode* entry = EntryFor(dict);
            if (!entry) continue;
            CServerInfo site =
                NNewAddrBook::Shared() ? NNewAddrBook::Shared()->CServerInfoOfOryginal(entry) : CServerInfo();
            pane = AddTab(title, false, dict.value(kPath).toString());
            added = true;
            if (pane) {
                QString local = dict.value(kLPathNew).toString();
                // The local folder may have gone since it was stored, so it must still be a
                // directory; otherwise, or for "-", the home folder is used.
                if (local.isEmpty() || local == kNoFolder || !QFileInfo(local).isDir()) local = HomeFolder();
                PaneSeam::SetCurrentPath(pane, local);
                if (dict.contains(kGDrive) && site.iProtocol == 13)
                    site.iOSType = int16_t(dict.value(kGDrive).toInt());
                PaneSeam::SetConnectInfo(pane, site);
                QPointer<NFileBrowser> target(pane);
                QPointer<WndController> window(iTarget);
                // Connecting waits 100 ms, after path and site are set on the pane. The weak
                // pointers cover a tab or window that is closed in that time.
                QTimer::singleShot(100, this, [target, window] {
                    if (target && window && window->Document())
                        window->Document()->DelayedConnectFtpClientForBrowser(target);
                });
            }
        } else if (type == QLatin1String("B") && restoreConnections) {
            if (!EntryFor(dict)) continue;
            QString folder = dict.contains(kPathNew) ? dict.value(kPathNew).toString() : HomeFolder();
            if (folder == kNoFolder) folder.clear();
            pane = AddTab(title, true, folder);
            added = pane != nullptr;
            // Switching the tab to its batch view comes with the batch panes.
        } else {
            continue;
        }
        if (!added) continue;
        ++restored;
        const QVariant selected = dict.value(kSelected);
        // Skipped dictionaries shift the places, so the button is taken from the end of the strip
        // just after its tab was added, not by stored index. If several carry the mark, the last
        // one wins.
        if (IsNumber(selected) && selected.toBool()) remembered = TabButtonAtIndex(Count() - 1);
    }
    if (restored == 0) AddTab(NAppHelp::ComputerName(), true, HomeFolder());
    // The press is queued on the event loop, so the code that is loading the strips finishes
    // before a tab is switched.
    if (remembered) {
        QPointer<NTabs> self(this);
        QTimer::singleShot(0, this, [self, remembered] {
            if (self && remembered) self->TabPressed(remembered);
        });
    }
    return true;
}
