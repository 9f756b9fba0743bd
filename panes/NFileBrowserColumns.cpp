// Columns, dates, kinds and icons: which optional columns a side shows, what the date column
// holds and how its dates read, the kind text of a row, and the icon of a remote entry.
#include "common/prefs/NPrefs.h"
#include "local/NMacFS.h"
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserModel.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"

#include <QFileIconProvider>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>

namespace {

// The icon is built on the first call, not at program start, because theme icons need the running
// GUI application. The platform's folder icon stands in where the theme has none.
QIcon FolderIcon() {
    static const QIcon icon =
        QIcon::fromTheme(QStringLiteral("folder"), QFileIconProvider().icon(QFileIconProvider::Folder));
    return icon;
}

QIcon DocumentIcon() {
    static const QIcon icon =
        QIcon::fromTheme(QStringLiteral("text-x-generic"), QFileIconProvider().icon(QFileIconProvider::File));
    return icon;
}

// The last dot counts and the result is lower case, so "a.tar.GZ" gives "gz". A dot at the start
// or the end gives nothing: ".profile" and "name." both have no extension.
QString ExtensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < name.size() - 1 ? name.mid(dot + 1).toLower() : QString();
}

// The icon of a file type by its name's extension, looked up once per extension.
QIcon IconForExtension(const QString& extension) {
    static QHash<QString, QIcon> cache;
    auto it = cache.constFind(extension);
    // A hit may be a null icon: extensions without a usable type are cached too, so they are not
    // looked up again.
    if (it != cache.constEnd()) return *it;
    QIcon icon;
    if (!extension.isEmpty()) {
        static const QMimeDatabase database;
        // MatchExtension goes by the name alone and reads no file. The stem "x." only makes the
        // extension look like a file name.
        const QMimeType type =
            database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
        // The database's default type means that the extension is unknown. The icon then stays
        // null and the callers put the generic document icon in its place.
        if (type.isValid() && !type.isDefault())
            icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    }
    cache.insert(extension, icon);
    return icon;
}

// Works like IconForExtension but keeps the type's description. The result is null for an empty or
// unknown extension, which PrepareItemKind turns into an empty text.
QString KindForExtension(const QString& extension) {
    static QHash<QString, QString> cache;
    auto it = cache.constFind(extension);
    if (it != cache.constEnd()) return *it;
    QString kind;
    if (!extension.isEmpty()) {
        static const QMimeDatabase database;
        const QMimeType type =
            database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
        if (type.isValid() && !type.isDefault()) kind = type.comment();
    }
    cache.insert(extension, kind);
    return kind;
}

// Takes both sides' getters as member pointers so that each caller names its pair once. The
// fallback answers while there is no shared preferences object.
bool SidePref(bool left, bool (NPrefs::*leftGetter)() const, bool (NPrefs::*rightGetter)() const,
              bool fallback) {
    NPrefs* prefs = NPrefs::Shared();
    if (!prefs) return fallback;
    return left ? (prefs->*leftGetter)() : (prefs->*rightGetter)();
}

} // namespace

bool NFileBrowser::Perm() const {
    return SidePref(iLeftSide, &NPrefs::Col5, &NPrefs::Col5R, false);
}

bool NFileBrowser::Ext() const {
    return SidePref(iLeftSide, &NPrefs::Col6, &NPrefs::Col6R, false);
}

// Brings the header in line with the side's preferences, then rebuilds the date form, and only
// then measures widths, so that the date column is fitted to the new texts.
void NFileBrowser::SetNewColumnsViewAndFit(bool fit) {
    if (!iBrowser2) return;
    const bool left = iLeftSide;
    // Indexed by column number, which is one more than the header's logical section: show[3], the
    // date column, is section 2. The loop below starts at 2, so the first two entries are
    // placeholders.
    const bool show[7] = {true,
                          true,
                          SidePref(left, &NPrefs::Col2, &NPrefs::Col2R, true),
                          SidePref(left, &NPrefs::Col3Date, &NPrefs::Col3DateR, true) ||
                              SidePref(left, &NPrefs::Col3Time, &NPrefs::Col3TimeR, true),
                          SidePref(left, &NPrefs::Col4, &NPrefs::Col4R, false),
                          SidePref(left, &NPrefs::Col5, &NPrefs::Col5R, false),
                          SidePref(left, &NPrefs::Col6, &NPrefs::Col6R, false)};
    QHeaderView* header = iBrowser2->header();
    bool changed = false;
    for (int n = 2; n <= 6; ++n) {
        const int logical = n - 1;
        const bool shown = !header->isSectionHidden(logical);
        if (show[n] && !shown) {
            header->setSectionHidden(logical, false);
            if (n == 2) header->moveSection(header->visualIndex(logical), 1);
            if (n == 6) {
                // The extension column goes next to the Name column wherever the user has dragged
                // that: with Name at visual position 0 it lands at 1.
                header->moveSection(header->visualIndex(logical), header->visualIndex(0) + 1);
                header->resizeSection(logical, 48);
            }
            changed = fit;
        } else if (!show[n] && shown) {
            header->setSectionHidden(logical, true);
            changed = fit;
        }
    }
    // Runs even if no column appeared or went, since switching only the time or the seconds
    // changes the date texts while the column stays shown.
    UpdateColumnsInfo();
    if (changed) {
        // Starts at 1 so that the Name column keeps its width.
        for (int c = 1; c < kColumnCount; ++c)
            if (!header->isSectionHidden(c)) iBrowser2->resizeColumnToContents(c);
        // Fitted to today's rows, the sizes still have room for the longest.
        header->resizeSection(1, std::max(header->sectionSize(1), SizeColumnLeast()));
    }
}

void NFileBrowser::UpdateColumnsInfo() {
    // Types 3 and 4 show date and time whatever the preferences say, and leave iSeconds as it was.
    if (iType == 3 || iType == 4) {
        iCol3Date = iCol3Time = true;
    } else if (iType == 1 || iType == 2 || iType == 0) {
        iCol3Date = SidePref(iLeftSide, &NPrefs::Col3Date, &NPrefs::Col3DateR, true);
        iCol3Time = SidePref(iLeftSide, &NPrefs::Col3Time, &NPrefs::Col3TimeR, true);
        iSeconds = SidePref(iLeftSide, &NPrefs::Seconds, &NPrefs::SecondsR, false);
    }
    CreateDateFormaters();
    // Dates already made for rows are made again with the new form.
    std::vector<Row*> pending{iParentRow.get()};
    // Walks the tree with its own stack instead of recursion. Children of collapsed folders are
    // reached too, as long as their rows exist.
    while (!pending.empty()) {
        Row* row = pending.back();
        pending.pop_back();
        if (!row->iChildren) continue;
        // Volume and top entries keep the text in iDate; rows without an entry are cleared like
        // ordinary files.
        for (const RowPtr& child : *row->iChildren) {
            if (!(child->iItemID() && (child->iItemID()->iAttributes & kFileVolumeOrTop)))
                child->iDate = QString();
            if (child->iChildren) pending.push_back(child.get());
        }
    }
}

// Modes other than 0 and 1 leave the title alone but are still stored, as is the mode when there
// is no model yet.
void NFileBrowser::SetDateColumn(int mode) {
    if (iModel) {
        if (mode == 0)
            iModel->SetHeaderTitle(2, Localization::Text(QStringLiteral(MLOC("Date"))));
        else if (mode == 1)
            iModel->SetHeaderTitle(2, Localization::Text(QStringLiteral(MLOC("DiscUsed"))));
    }
    iDateColumnType = mode;
}

bool NFileBrowser::RestoreLayoutWithPrefix(const QString& prefix, int index) {
    NBrowser::RestoreLayoutWithPrefix(prefix, index);
    // A layout kept from a narrower font never cuts the sizes short.
    if (QHeaderView* header = iBrowser2 ? iBrowser2->header() : nullptr)
        header->resizeSection(1, std::max(header->sectionSize(1), SizeColumnLeast()));
    return true;
}

// Reads iCol3Date, iCol3Time and iSeconds, so it must run again after any of them changes;
// UpdateColumnsInfo does so.
void NFileBrowser::CreateDateFormaters() {
    const bool relative = UserDefaults::Standard().Bool(QStringLiteral("brwsRelativeDates"));
    iDateTimeFormater =
        std::make_unique<DateFormatter>(NMacFS::MakeFormatter(iCol3Date, iCol3Time, iSeconds, relative));
}

QString NFileBrowser::ConvertDateTime(const UTCDateTime* time) const {
    // A time with both seconds and fraction at zero counts as no date and gives an empty text.
    if (!time || (!iCol3Date && !iCol3Time) || (time->Seconds() == 0 && time->fraction == 0))
        return QString(QLatin1String(""));
    QString text;
    if (iCol3Date && iCol3Time)
        text = NMacFS::UTCDateTimeToString(*time, iDateTimeFormater.get(), 1, iSeconds);
    else if (iCol3Date)
        text = NMacFS::UTCDateToString(*time, iDateTimeFormater.get(), 1);
    else
        text = NMacFS::UTCTimeToString(*time, iDateTimeFormater.get(), iSeconds);
    return text;
}

// Independent of the pane's columns and formatter. Unlike ConvertDateTime it does not blank a zero
// time; only a missing one gives "-".
QString NFileBrowser::ConvertDateTimeFull(const UTCDateTime* time) {
    if (!time) return QStringLiteral("-");
    return NMacFS::UTCDateTimeToString(*time, nullptr, 0, true);
}

void NFileBrowser::PrepareItemKind(Row* row, int type) {
    // A null iKind means not worked out yet. Each path below stores a non-null text, if need be an
    // empty one, so the lookup happens once per row.
    if (!row || !row->iKind.isNull()) return;
    if (row->iName == QLatin1String("..")) {
        row->iKind = QString(QLatin1String(""));
        return;
    }
    (void)type;
    const FileInfoClass* entry = row->iItemID();
    QString kind;
    if (entry && (entry->iAttributes & kFileFolder))
        kind = Localization::Text(QStringLiteral(MLOC("BFolder")));
    else if (!row->iName.isEmpty())
        kind = KindForExtension(ExtensionOf(row->iName));
    row->iKind = kind.isNull() ? QString(QLatin1String("")) : kind;
}

QIcon NFileBrowser::LinkIconOn(const QIcon& image, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    image.paint(&painter, QRect(0, 0, size, size));
    const QIcon badge = QIcon::fromTheme(QStringLiteral("emblem-symbolic-link"));
    if (!badge.isNull()) {
        // The badge fills the lower left quarter: at size 16 it is 8 by 8 pixels from (0, 8).
        badge.paint(&painter, QRect(0, size / 2, size / 2, size / 2));
    } else {
        // A small arrow of our own where the theme has no link emblem.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::white);
        painter.setPen(QPen(Qt::black, 1));
        // At size 16, s is 8: the box starts at (0, 8) and the stroke rises from (2, 14) to (6,
        // 10).
        const int s = size / 2;
        painter.drawRect(0, size - s, s - 1, s - 1);
        painter.drawLine(2, size - 2, s - 2, size - s + 2);
    }
    // Painting must end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

QIcon NFileBrowser::GetRemoteIcon(const FileInfoClass* entry) const {
    if (!entry) return {};
    QIcon icon;
    if (entry->iAttributes & kFileFolder) {
        icon = FolderIcon();
    } else {
        // These attributes outrank the name: a video entry gets the "mov" icon whatever its
        // extension.
        if (entry->iAttributes & kFileBucket)
            icon = QIcon::fromTheme(QStringLiteral("drive-harddisk"));
        else if (entry->iAttributes & kFileVideo)
            icon = IconForExtension(QStringLiteral("mov"));
        else
            icon = IconForExtension(ExtensionOf(entry->iDisplayName.Value()));
        if (icon.isNull()) icon = DocumentIcon();
    }
    if (entry->iAttributes & kFileLink) {
        static QHash<qint64, QIcon> linked;
        // Badged icons are shared by base icon, so linked folders are painted once. This works
        // because the folder, document and extension icons are kept in statics and their keys stay
        // the same.
        const qint64 key = icon.cacheKey();
        auto it = linked.constFind(key);
        if (it != linked.constEnd()) return *it;
        const QIcon withBadge = LinkIconOn(icon, 16);
        linked.insert(key, withBadge);
        return withBadge;
    }
    return icon;
}

// A simpler choice than GetRemoteIcon: buckets and videos get no icon of their own, and the link
// badge is painted anew on each call.
QIcon NFileBrowser::GetRemoteImage(const FileInfoClass* entry) {
    if (!entry) return {};
    QIcon icon = (entry->iAttributes & kFileFolder)
                     ? FolderIcon()
                     : IconForExtension(ExtensionOf(entry->iDisplayName.Value()));
    if (icon.isNull()) icon = DocumentIcon();
    if (entry->iAttributes & kFileLink) icon = LinkIconOn(icon, 16);
    return icon;
}
