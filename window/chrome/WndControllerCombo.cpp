// The path combos: a pane's folder pop-up lists the folders from the current one (item 0) up to
// the root, and for local folders the computer last. Each item's data is the folder it stands
// for (a local path, or the accumulated remote path); the computer and the root item have none
// of their own.
#include "common/base/NAppHelp.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/records/CServerInfo.h"
#include "engine/text/GDriveExtension.h"
#include "panes/NBackFwd.h"
#include "panes/NFileBrowser.h"
#include "platform/Localization.h"
#include "window/chrome/WndController.h"

#include <QComboBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>

namespace {

// Fills and reads a path combo, which itself holds the state between calls. The two path setters
// walk a path from its root down and insert each deeper folder at index 0, so an entry's index
// equals the number of levels above the current folder. The getters rely on that order to find the
// parent, the chosen folder and the name one level below it. The removers drop entries from the
// front, which moves the combo up without parsing a path again.
QIcon FolderIcon() {
    static const QIcon icon = QFileIconProvider().icon(QFileIconProvider::Folder);
    return icon;
}

QIcon ComputerIcon() {
    // The platform's icon stands in when the icon theme has no entry of this name.
    return QIcon::fromTheme(QStringLiteral("computer"),
                            QFileIconProvider().icon(QFileIconProvider::Computer));
}

QString DisplayNameOf(const QString& path) {
    if (path == QLatin1String("/")) return QStringLiteral("/");
    const QString name = QFileInfo(path).fileName();
    // A path ending in a slash has an empty file name, so the whole path is shown rather than a
    // blank entry.
    return name.isEmpty() ? path : name;
}

} // namespace

// Signals are not blocked here; SetLocalCombo calls this under its own blocker. The entry carries
// no data, so reading it gives an invalid QVariant.
void WndController::SetComputerItemInCombo(QComboBox* combo, bool select) {
    if (!combo) return;
    combo->clear();
    combo->addItem(ComputerIcon(), Localization::Text(QStringLiteral(MLOC("MsgDisksView"))));
    if (select) combo->setCurrentIndex(0);
}

void WndController::SetRootItemInCombo(QComboBox* combo) {
    if (!combo) return;
    combo->clear();
    combo->addItem(FolderIcon(), QStringLiteral("/"));
    combo->setCurrentIndex(0);
}

void WndController::SetLocalCombo(QComboBox* combo, const QString& pathIn) {
    if (!combo) return;
    // Clearing and refilling would otherwise emit index changes, as if the user had picked a
    // folder.
    const QSignalBlocker quiet(combo);
    if (pathIn.isEmpty()) {
        SetComputerItemInCombo(combo, true);
        return;
    }
    QString path = pathIn;
    // The size check keeps "/" itself from being cut to an empty path.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    combo->clear();
    combo->addItem(ComputerIcon(), Localization::Text(QStringLiteral(MLOC("MsgDisksView"))));
    const QFileIconProvider icons;
    QString accumulated;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // For "/a/b" the list becomes "/", "/a", "/a/b". Inserting each at index 0 ahead of the
    // computer entry gives b, a, "/", computer.
    QStringList folders{QStringLiteral("/")};
    for (const QString& part : parts) {
        accumulated += QLatin1Char('/') + part;
        folders << accumulated;
    }
    for (const QString& folder : folders) {
        const QFileInfo info(folder);
        combo->insertItem(0, info.isDir() ? icons.icon(info) : FolderIcon(), DisplayNameOf(folder), folder);
    }
    combo->setCurrentIndex(0);
    combo->setToolTip(QDir::toNativeSeparators(path));
}

void WndController::SetRemoteComboPath(NFileBrowser* pane, bool record) {
    QComboBox* combo = pane ? pane->iPathSelector : nullptr;
    if (!combo) return;
    const QSignalBlocker quiet(combo);
    const QString p = pane->RemotePath();
    // For this protocol a combo that already has two or more entries is kept as it stands, and the
    // history gets no new path either.
    if (pane->ConnectInfo() && pane->ConnectInfo()->iProtocol == 12 && combo->count() > 1) return;
    if (p.isEmpty()) return;
    // The form decides how the path is split: 3 is a bracketed list with dots, 2 uses backslashes,
    // and other values use slashes. A leading slash overrides form 3. With form 0 the path itself
    // is examined, and as a last resort any slash in it selects 1, otherwise 2.
    int form = pane->Client() ? pane->Client()->iPathType : 0;
    if (form == 3 && p.startsWith(QLatin1Char('/'))) form = 1;
    if (form == 0) {
        form = GDriveExtension::GuessPathType(p);
        if (form == 0) form = p.contains(QLatin1Char('/')) ? 1 : 2;
    }
    QStringList components;
    QString prefix;
    QString separator = QStringLiteral("/");
    bool driveRule = false;
    if (form == 3) {
        const qsizetype open = p.indexOf(QLatin1Char('['));
        const qsizetype close = p.indexOf(QLatin1Char(']'));
        if (open < 0 || close < open) {
            combo->clear();
            return;
        }
        // The prefix keeps the opening bracket. "D:[A.B]" gives prefix "D:[" and the names A and
        // B, whose entries stand for "D:[A]" and "D:[A.B]"; the closing bracket is added per entry
        // below.
        prefix = p.left(open + 1);
        components = p.mid(open + 1, close - open - 1).split(QLatin1Char('.'));
        separator = QStringLiteral(".");
    } else if (form == 2) {
        components = p.split(QLatin1Char('\\'));
        separator = QStringLiteral("\\");
        driveRule = true;
    } else {
        components = p.split(QLatin1Char('/'));
    }
    combo->clear();
    QString accumulated = prefix;
    bool first = true;
    for (QString component : components) {
        if (component.isEmpty()) continue;
        // A drive name gets its backslash at once, so "C:\Docs" yields "C:\" and "C:\Docs". The
        // separator test at the loop's end then adds no second one.
        if (driveRule && first && component.size() >= 2 && component.at(1) == QLatin1Char(':'))
            component += QLatin1Char('\\');
        first = false;
        // Splitting dropped the leading slash as an empty component; it is put back so that the
        // entries stay absolute.
        if (form == 1 && accumulated.isEmpty() && p.startsWith(QLatin1Char('/')))
            accumulated = QStringLiteral("/");
        accumulated += component;
        const QString represented = form == 3 ? accumulated + QLatin1Char(']') : accumulated;
        combo->insertItem(0, FolderIcon(), component, represented);
        if (!accumulated.endsWith(separator)) accumulated += separator;
    }
    // The root at the root end, unless the first name is one already.
    if ((p.startsWith(QLatin1Char('/')) || p.startsWith(QLatin1Char('\\'))) && combo->count() > 0) {
        const QString rootMost = combo->itemText(combo->count() - 1);
        // Unlike the entry made by SetRootItemInCombo, this one carries "/" as its data, so
        // choosing it yields a path.
        if (!rootMost.isEmpty() && !rootMost.startsWith(p.at(0)))
            combo->addItem(FolderIcon(), QStringLiteral("/"), QStringLiteral("/"));
    }
    // A path made of separators alone, such as "/", leaves no components and becomes the single
    // entry.
    if (combo->count() == 0) combo->addItem(FolderIcon(), p, p);
    combo->setCurrentIndex(0);
    combo->setToolTip(p);
    if (NBackFwd* history = pane->BackFwd(); history && record) history->AddPath(p);
}

// Only reads; the combo keeps its entries. In a local combo standing at "/", the next entry is the
// computer, so the result is invalid although the title is "/". With fewer than two entries the
// title is empty as well.
QVariant WndController::GetUpFolderFromCombo(QComboBox* combo, QString* itemTitle) {
    if (itemTitle) *itemTitle = QString();
    if (!combo || combo->count() < 2) return {};
    if (itemTitle) *itemTitle = combo->itemText(0);
    return combo->itemData(1);
}

// With entries b, a, "/" and index 2 chosen, levels is 2, the title is "a" and the result is the
// data of "/". At index 0 there is no folder below, so the title stays empty.
QVariant WndController::GetSelectedFolderFromCombo(QComboBox* combo, QString* itemTitle, int* levels) {
    if (itemTitle) *itemTitle = QString();
    if (levels) *levels = 0;
    if (!combo || combo->currentIndex() < 0) return {};
    const int index = combo->currentIndex();
    if (levels) *levels = index;
    if (itemTitle && index > 0) *itemTitle = combo->itemText(index - 1);
    return combo->itemData(index);
}

// The last remaining entry is never removed, unlike in RemoveLastFoldersFromCombo, which can empty
// the combo.
void WndController::RemoveLastFolderFromCombo(QComboBox* combo) {
    if (!combo || combo->count() <= 1) return;
    combo->removeItem(0);
    combo->setCurrentIndex(0);
}

// A count equal to the levels from GetSelectedFolderFromCombo brings the chosen entry to index 0.
// A count beyond the number of entries stops when the combo is empty.
void WndController::RemoveLastFoldersFromCombo(QComboBox* combo, int count) {
    if (!combo) return;
    for (int i = 0; i < count && combo->count() > 0; ++i)
        combo->removeItem(0);
    if (combo->count() > 0) combo->setCurrentIndex(0);
}
