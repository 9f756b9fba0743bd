/*
 * Gathers the GUI helpers the windows share: images tinted for a light or dark look, theme
 * notices, desktop notifications, colours in dictionaries, menu icons, progress bars and window
 * placement. The look rests on a cached dark flag; a filter on the application object sees a
 * palette change and calls ThemeChanged, which renews the flag and then tells the registered
 * observers, window controllers last. Placement first works out what the desktop's frame adds,
 * then fits the whole frame into the screen's available area. The shared state is plain statics,
 * meant for the GUI thread.
 */
#include "common/util/NAppHelpUi.h"

#include "common/base/NAppHelp.h"
#include "common/prefs/NPrefs.h"
#include "common/prefs/PrefsDictionary.h"
#include "common/util/NDesktopNotifier.h"
#include "common/util/NThemeObserver.h"
#include "common/widgets/LBProgressBar.h"
#include "engine/records/CServerInfo.h"
#include "platform/Localization.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// -1 means not asked yet, 0 light and 1 dark. DarkModeQuick fills it on first use and ThemeChanged
// overwrites it.
int gDarkCache = -1;
bool gAppInactive = false;

struct ThemeEntry {
    NThemeObserver* observer;
    NAppHelpUi::ThemeRank rank;
};

// The list holds plain pointers and owns none of them, so an observer has to be out of it before
// it is destroyed.
std::vector<ThemeEntry>& Observers() {
    static std::vector<ThemeEntry> observers;
    return observers;
}

// Empty until SetWindowOrder is called; until then ThemeChanged tells the window controllers in
// the order they registered.
std::function<QList<NThemeObserver*>()>& WindowOrder() {
    static std::function<QList<NThemeObserver*>()> order;
    return order;
}

// While set, the title and description of each notification are also kept in Recorded. Switching
// it off through SetRecordNotifications empties that list.
bool gRecordNotifications = false;
QList<QPair<QString, QString>>& Recorded() {
    static QList<QPair<QString, QString>> recorded;
    return recorded;
}

// Watches the application object for palette changes; made once, with the application.
class ThemeWatcher : public QObject {
public:
    // A filter on the application object also sees events bound for other objects, hence the test
    // of watched. Returning false lets the event go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) NAppHelpUi::ThemeChanged();
        return false;
    }
};

void EnsureThemeWatcher() {
    // The watcher is a child of the application and goes with it; the QPointer then turns null, so
    // a later application object gets a watcher of its own. Without an application nothing is made
    // and the next call tries again.
    static QPointer<ThemeWatcher> watcher;
    if (watcher || !qApp) return;
    watcher = new ThemeWatcher;
    watcher->setParent(qApp);
    qApp->installEventFilter(watcher);
}

QColor White(double level) {
    return QColor::fromRgbF(float(level), float(level), float(level), 1.0f);
}

QColor Rgb(double r, double g, double b) {
    return QColor::fromRgbF(float(r), float(g), float(b), 1.0f);
}

// Compares sizes by area, so of 16x16 and 32x32 it takes the second. An icon that lists no sizes
// for the state is asked for 32x32.
QImage LargestImage(const QIcon& icon, QIcon::State state) {
    QList<QSize> sizes = icon.availableSizes(QIcon::Normal, state);
    QSize size = sizes.isEmpty() ? QSize(32, 32) : sizes.first();
    for (const QSize& s : sizes)
        if (s.width() * s.height() > size.width() * size.height()) size = s;
    return icon.pixmap(size, QIcon::Normal, state).toImage();
}

// Tells whether the icon has an image of its own for the state. Asking for a pixmap would not show
// this, as Qt puts another state's image in place of a missing one.
bool HasState(const QIcon& icon, QIcon::State state) {
    return !icon.availableSizes(QIcon::Normal, state).isEmpty();
}

// A checkable button shows the Off image when unchecked and the On image when checked. Without an
// alternate, Qt uses the Off image for both.
QIcon TwoStateIcon(const QImage& main, const std::optional<QImage>& alternate) {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(main), QIcon::Normal, QIcon::Off);
    if (alternate) icon.addPixmap(QPixmap::fromImage(*alternate), QIcon::Normal, QIcon::On);
    return icon;
}

QIcon MenuSized(const QIcon& icon) {
    if (icon.isNull()) return icon;
    return QIcon(icon.pixmap(16, 16));
}

void SetLocalizedTitle(QAction* item, const QString& key) {
    if (!key.isEmpty()) item->setText(Localization::Text(key));
}

// Apart from "comp", an image in the program's resources goes before a desktop theme icon of the
// same name. The result is a null icon when neither has it.
QIcon NamedIcon(const QString& name) {
    if (name == QLatin1String("comp"))
        return NAppHelpUi::ThemeIcon(QStringLiteral("computer"), QStyle::SP_ComputerIcon);
    const QImage image = NAppHelpUi::LocalizedImage(name);
    if (!image.isNull()) return QIcon(QPixmap::fromImage(image));
    return QIcon::fromTheme(name);
}

QString DefaultBrowserId() {
    // The desktop keeps it in mimeapps.list; the user's own file comes first.
    QStringList files;
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        files << dir + QStringLiteral("/mimeapps.list");
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        files << dir + QStringLiteral("/applications/mimeapps.list");
    // The first file that names a handler wins, and files without the entry are passed over. The
    // value may be a list: of "firefox.desktop;chromium.desktop;" only "firefox.desktop" is
    // returned.
    for (const QString& file : files) {
        if (!QFileInfo::exists(file)) continue;
        QSettings list(file, QSettings::IniFormat);
        list.beginGroup(QStringLiteral("Default Applications"));
        const QString id = list.value(QStringLiteral("x-scheme-handler/https")).toString();
        if (!id.isEmpty()) return id.section(QLatin1Char(';'), 0, 0);
    }
    return QString();
}

} // namespace

// --- Appearance ---------------------------------------------------------------------------------

bool NAppHelpUi::DarkMode() {
    // The palette needs a GUI application; without one the answer is light.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    // Judged by the window background alone: a grey of 48 out of 255 has a lightness of about 0.19
    // and counts as dark.
    return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

// Reads the palette on the first call and then answers from the cache. The watcher is set up
// before the cache is filled, so that later palette changes renew it.
bool NAppHelpUi::DarkModeQuick() {
    EnsureThemeWatcher();
    if (gDarkCache < 0) gDarkCache = DarkMode() ? 1 : 0;
    return gDarkCache == 1;
}

QImage NAppHelpUi::TintedImage(const QImage& image, const std::optional<QColor>& color) {
    // The painting is done on a converted copy, so the caller's image stays as it is. A null image
    // is returned before a painter is opened on it.
    QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (tinted.isNull()) return tinted;
    const QColor fill = color ? *color : White(DarkModeQuick() ? 0.65 : 0.35);
    QPainter painter(&tinted);
    // SourceAtop keeps the alpha of the image and replaces only its colour, so an opaque fill
    // leaves the outline, soft edges included, in a single colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(tinted.rect(), fill);
    painter.end();
    tinted.setText(QStringLiteral("template"), QStringLiteral("no"));
    return tinted;
}

void NAppHelpUi::SetTintColorButton(QAbstractButton* button) {
    if (!button || button->icon().isNull()) return;
    const QIcon icon = button->icon();
    const QImage main = TintedImage(LargestImage(icon, QIcon::Off));
    std::optional<QImage> alternate;
    // The On image is made only if the icon had one, and it is drawn from the tinted Off image,
    // not from the old On picture. The blue covers the grey wholly, so this equals tinting the
    // untinted Off image.
    if (HasState(icon, QIcon::On))
        alternate = TintedImage(main, DarkModeQuick() ? Rgb(0.33, 0.65, 0.98) : Rgb(0, 0.4, 0.9));
    button->setIcon(TwoStateIcon(main, alternate));
}

void NAppHelpUi::SetTintColorButton(QAbstractButton* button, const QColor& alternate) {
    SetTintColorButton(button, alternate, White(DarkModeQuick() ? 0.65 : 0.35));
}

// Unlike the form that takes only a button, this one adds an On image whether or not the icon had
// one. Both images come from the largest Off image.
void NAppHelpUi::SetTintColorButton(QAbstractButton* button, const QColor& alternate, const QColor& main) {
    if (!button || button->icon().isNull()) return;
    const QImage image = LargestImage(button->icon(), QIcon::Off);
    button->setIcon(TwoStateIcon(TintedImage(image, main), TintedImage(image, alternate)));
}

// Only direct children are tinted; buttons inside a nested container need a call of their own with
// that container.
void NAppHelpUi::SetTintColorForButtonsAtView(QWidget* view) {
    if (!view) return;
    for (QAbstractButton* button : view->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
        SetTintColorButton(button);
}

QColor NAppHelpUi::TabsColor() {
    return DarkModeQuick() ? Rgb(0.133, 0.137, 0.141) : White(0.9);
}

QColor NAppHelpUi::TabFocSelColor() {
    return DarkModeQuick() ? Rgb(0.284, 0.292, 0.3) : Rgb(0.81, 0.95, 1.0);
}

// The prefix stands for the state of the application: "Stop" becomes "M_Stop", or "I_Stop" while
// gAppInactive is set. A name that already begins with "M_" is kept, and so is any name when
// reducedSet is true.
QString NAppHelpUi::ThemeButtonFileName(const QString& name, bool reducedSet) {
    if (name.startsWith(QLatin1String("M_")) || reducedSet) return name;
    return (gAppInactive ? QStringLiteral("I_") : QStringLiteral("M_")) + name;
}

void NAppHelpUi::SetThemeButtonFromButton(QAbstractButton* button, bool reducedSet) {
    if (!button) return;
    // Handles one of the two name properties: works out the file for the present state, loads it,
    // and gives nothing if the name is empty or the image cannot be loaded.
    auto themed = [&](const char* property) -> std::optional<QImage> {
        QString name = button->property(property).toString();
        if (name.isEmpty()) return std::nullopt;
        // Drops the prefix that an earlier call stored, so the name can take the one for the
        // present state: "I_Stop" is cut to "Stop" and then becomes "M_Stop". Any other name with
        // an underscore as its second character is cut as well.
        if (name.size() > 1 && name[1] == QLatin1Char('_')) name = name.mid(2);
        const QString file = ThemeButtonFileName(name, reducedSet);
        const QImage image = LocalizedImage(file);
        if (image.isNull()) return std::nullopt;
        // Stored back only once the image has loaded, so a missing picture leaves the property as
        // it was.
        button->setProperty(property, file);
        return image;
    };
    const std::optional<QImage> main = themed("iImageName");
    const std::optional<QImage> alternate = themed("iAlternateImageName");
    if (!main && !alternate) return;
    const QIcon old = button->icon();
    // A state without a new image keeps the picture it had, and an On image is set only if there
    // is a new or an old one.
    button->setIcon(TwoStateIcon(main ? *main : LargestImage(old, QIcon::Off),
                                 alternate ? alternate
                                 : HasState(old, QIcon::On)
                                     ? std::optional<QImage>(LargestImage(old, QIcon::On))
                                     : std::nullopt));
}

// Sets only the flag. Buttons take the other look when SetThemeButtonFromButton is next run on
// them.
void NAppHelpUi::SetAppInactive(bool inactive) {
    gAppInactive = inactive;
}

bool NAppHelpUi::AppInactive() {
    return gAppInactive;
}

// The id is looked up once per run, so a new default browser shows after a restart. It is matched
// by a part of its lower-case form: "chrom" covers both "google-chrome.desktop" and
// "chromium.desktop". An unknown browser, or a theme without the named icon, gives the generic
// one.
QIcon NAppHelpUi::DefaultBrowserIcon() {
    static std::once_flag once;
    static QString id;
    std::call_once(once, [] { id = DefaultBrowserId().toLower(); });
    const QIcon generic = QIcon::fromTheme(QStringLiteral("web-browser"));
    QString name;
    if (id.contains(QLatin1String("opera")))
        name = QStringLiteral("opera");
    else if (id.contains(QLatin1String("firefox")))
        name = QStringLiteral("firefox");
    else if (id.contains(QLatin1String("chrom")))
        name = QStringLiteral("google-chrome");
    return name.isEmpty() ? generic : QIcon::fromTheme(name, generic);
}

void NAppHelpUi::EnsureIconTheme() {
    static bool done = false;
    if (done) return;
    done = true;
    const QString theme = QIcon::themeName();
    // An empty name or "hicolor", the bare fallback theme, means that no real icon theme is set.
    // Any other theme is left alone; otherwise Adwaita is chosen if its index file is found.
    if (!theme.isEmpty() && theme != QLatin1String("hicolor")) return;
    for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        if (QFileInfo::exists(base + QStringLiteral("/icons/Adwaita/index.theme"))) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
            return;
        }
}

QIcon NAppHelpUi::ThemeIcon(const QString& name, int fallbackStandardPixmap) {
    // Has to come before the lookup, as fromTheme searches the theme that is current at that
    // moment.
    EnsureIconTheme();
    const QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull()) return icon;
    return QApplication::style()->standardIcon(QStyle::StandardPixmap(fallbackStandardPixmap));
}

QIcon NAppHelpUi::AlertIcon(int index) {
    switch (index) {
    case 0:
        return ThemeIcon(QStringLiteral("dialog-error"), QStyle::SP_MessageBoxCritical);
    case 1:
        return ThemeIcon(QStringLiteral("dialog-information"), QStyle::SP_MessageBoxInformation);
    case 2:
        return ThemeIcon(QStringLiteral("dialog-warning"), QStyle::SP_MessageBoxWarning);
    default:
        return QIcon();
    }
}

QImage NAppHelpUi::LocalizedImage(const QString& name) {
    if (name.isEmpty()) return QImage();
    // The .tif goes before the .png of the same name. A file that exists but cannot be decoded,
    // say for want of a TIFF plugin, is passed over in the same way as a missing one.
    for (const char* extension : {".tif", ".png"}) {
        const QString path = QStringLiteral(":/images/") + name + QLatin1String(extension);
        if (!QFile::exists(path)) continue;
        QImage image(path);
        if (image.isNull()) continue;
        image.setText(QStringLiteral("name"), name);
        return image;
    }
    return QImage();
}

// --- Fan-out ------------------------------------------------------------------------------------

void NAppHelpUi::RegisterThemeObserver(NThemeObserver* observer, ThemeRank rank) {
    if (!observer) return;
    EnsureThemeWatcher();
    // Removing first keeps one entry per observer: registering again changes its rank and moves it
    // to the end, where a second entry would have it told twice.
    UnregisterThemeObserver(observer);
    Observers().push_back({observer, rank});
}

void NAppHelpUi::UnregisterThemeObserver(NThemeObserver* observer) {
    auto& list = Observers();
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const ThemeEntry& e) { return e.observer == observer; }),
        list.end());
}

void NAppHelpUi::SetWindowOrder(std::function<QList<NThemeObserver*>()> order) {
    WindowOrder() = std::move(order);
}

// The cache and the preferences are brought up to date before the observers run, so one that calls
// DarkModeQuick while it is told gets the new answer. The others go by ascending rank, while
// window controllers are collected and told after them.
void NAppHelpUi::ThemeChanged() {
    const bool dark = DarkMode();
    gDarkCache = dark ? 1 : 0;
    if (NPrefs* prefs = NPrefs::Shared()) prefs->ThemeHasChanged(dark);

    // A snapshot: an observer may register or go away while it is told.
    std::vector<ThemeEntry> entries = Observers();
    // The stable sort keeps the order of registration within a rank.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ThemeEntry& a, const ThemeEntry& b) { return a.rank < b.rank; });
    // A pointer in the snapshot may have gone stale during an earlier call, so it is compared by
    // address with the live list before it is used. An observer added during the round is not in
    // the snapshot and is first told at the next change.
    auto stillRegistered = [](NThemeObserver* o) {
        const auto& now = Observers();
        return std::any_of(now.begin(), now.end(), [&](const ThemeEntry& e) { return e.observer == o; });
    };
    std::vector<NThemeObserver*> windows;
    for (const ThemeEntry& e : entries) {
        if (e.rank == ThemeRank::WindowController) {
            windows.push_back(e.observer);
            continue;
        }
        if (stillRegistered(e.observer)) e.observer->ThemeHasChanged(dark);
    }
    if (WindowOrder()) {
        // Front to back as the shell knows them; registered ones it does not name come last.
        std::vector<NThemeObserver*> ordered;
        // Only registered window controllers are taken from the shell's order, and each one once.
        // With A, B and C registered and an order of C, X, A, C, the windows are told as C, A, B.
        for (NThemeObserver* o : WindowOrder()())
            if (std::find(windows.begin(), windows.end(), o) != windows.end() &&
                std::find(ordered.begin(), ordered.end(), o) == ordered.end())
                ordered.push_back(o);
        for (NThemeObserver* o : windows)
            if (std::find(ordered.begin(), ordered.end(), o) == ordered.end()) ordered.push_back(o);
        windows = ordered;
    }
    for (NThemeObserver* o : windows)
        if (stillRegistered(o)) o->ThemeHasChanged(dark);
}

// --- Notifications ------------------------------------------------------------------------------

void NAppHelpUi::NotifyWithTitle(const QString& title, const QString& description) {
    NotifyWithTitle(title, description, QString());
}

void NAppHelpUi::NotifyWithTitle(const QString& title, const QString& description, const QString& iconName) {
    // Recording comes on top of showing: the notification still goes to the desktop. The icon name
    // is not recorded.
    if (gRecordNotifications) Recorded().append({title, description});
    NDesktopNotifier::Shared()->Notify(title, description, iconName);
}

void NAppHelpUi::SetNotificationActivated(std::function<void()> activated) {
    NDesktopNotifier::Shared()->SetActivated(std::move(activated));
}

void NAppHelpUi::RevealInFileManager(const QString& path) {
    if (path.isEmpty()) return;
    const QUrl item = QUrl::fromLocalFile(path);
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no session bus there is no file manager to ask, so the containing folder is opened at
    // once.
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    // The file manager selects the item; without one on the bus the folder is opened.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{item.toString()} << QString();
    // The call does not wait, so a file manager that is slow to start cannot hold up the GUI. The
    // reply arrives after this method has returned, which is why the folder is captured by value
    // and the watcher deletes itself.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [folder](QDBusPendingCallWatcher* w) {
        if (w->isError()) QDesktopServices::openUrl(folder);
        w->deleteLater();
    });
}

void NAppHelpUi::SetRecordNotifications(bool record) {
    gRecordNotifications = record;
    if (!record) Recorded().clear();
}

QList<QPair<QString, QString>> NAppHelpUi::RecordedNotifications() {
    return Recorded();
}

// --- Colours in dictionaries --------------------------------------------------------------------

QColor NAppHelpUi::GetColorFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key,
                                             const QColor& def) {
    float parts[3];
    const char* suffix[3] = {"R", "G", "B"};
    // All three parts must be numbers. If one is missing or of another kind the whole default is
    // returned, not a mix of stored and default parts.
    for (int i = 0; i < 3; ++i) {
        const QVariant value = prefs.value(key + QLatin1String(suffix[i]));
        if (!PrefsDictionary::IsNumber(value)) return def;
        parts[i] = value.toFloat();
    }
    // Parts outside the range are moved to its nearer end, so 1.2 is read as 1. No alpha is read,
    // and the colour is opaque.
    return QColor::fromRgbF(std::clamp(parts[0], 0.0f, 1.0f), std::clamp(parts[1], 0.0f, 1.0f),
                            std::clamp(parts[2], 0.0f, 1.0f), 1.0f);
}

// For the name "Back" this writes "BackR", "BackG" and "BackB", the keys GetColorFromPrefsOrSetDef
// reads. Alpha is not kept, so a translucent colour comes back opaque.
void NAppHelpUi::SetColorToPrefs(QVariantMap& prefs, const QColor& color, const QString& name) {
    const QColor rgb = color.toRgb();
    prefs.insert(name + QLatin1Char('R'), rgb.redF());
    prefs.insert(name + QLatin1Char('G'), rgb.greenF());
    prefs.insert(name + QLatin1Char('B'), rgb.blueF());
}

// For "Back" this drops "BackN", "BackV" and "BackP" and leaves the R, G and B keys of
// SetColorToPrefs in place.
void NAppHelpUi::RemoveOldSpecFormat(QVariantMap& prefs, const QString& name) {
    for (const char c : {'N', 'V', 'P'})
        prefs.remove(name + QLatin1Char(c));
}

// --- Menus --------------------------------------------------------------------------------------

void NAppHelpUi::SetTag(QAction* action, int tag) {
    if (action) action->setProperty("tag", tag);
}

// An action that was never tagged answers 0, just like a null one, so 0 cannot mark a particular
// item.
int NAppHelpUi::Tag(const QAction* action) {
    return action ? action->property("tag").toInt() : 0;
}

// Looks at the direct items of each top menu with the parent tag and returns the first match;
// items in deeper submenus are not found. As untagged menus count as 0, a parentTag of 0 searches
// all of those.
QAction* NAppHelpUi::GetMenuItemForTag(QMenuBar* menu, int tag, int parentTag) {
    if (!menu) return nullptr;
    for (QAction* top : menu->actions()) {
        if (Tag(top) != parentTag || !top->menu()) continue;
        for (QAction* item : top->menu()->actions())
            if (Tag(item) == tag) return item;
    }
    return nullptr;
}

void NAppHelpUi::SetMainMenuIconFromFile(QMenuBar* menu, const QString& imageName, const QString& titleKey,
                                         int tag, int parentTag) {
    QAction* item = GetMenuItemForTag(menu, tag, parentTag);
    if (!item) return;
    // An empty image name clears the icon, while an empty title key leaves the text as it was.
    item->setIcon(imageName.isEmpty() ? QIcon() : MenuSized(NamedIcon(imageName)));
    SetLocalizedTitle(item, titleKey);
}

void NAppHelpUi::SetMainMenuIconFromOutsideFile(QMenuBar* menu, const QString& imagePath,
                                                const QString& titleKey, int tag, int parentTag) {
    QAction* item = GetMenuItemForTag(menu, tag, parentTag);
    if (!item) return;
    // Here the file is itself the picture. An empty path or an unreadable image keeps the present
    // icon, where SetMainMenuIconFromFile would clear it for an empty name.
    if (!imagePath.isEmpty()) {
        const QImage image(imagePath);
        if (!image.isNull()) item->setIcon(MenuSized(QIcon(QPixmap::fromImage(image))));
    }
    SetLocalizedTitle(item, titleKey);
}

// Shows the icon the desktop gives the file, not its contents as a picture. The title is used as
// it stands and is not a localization key.
void NAppHelpUi::SetMainMenuIconForFile(QMenuBar* menu, const QString& filePath, const QString& title,
                                        int tag, int parentTag) {
    QAction* item = GetMenuItemForTag(menu, tag, parentTag);
    if (!item) return;
    item->setIcon(filePath.isEmpty() ? QIcon() : MenuSized(QFileIconProvider().icon(QFileInfo(filePath))));
    if (!title.isEmpty()) item->setText(title);
}

void NAppHelpUi::SetMenuIconFromFile(QAction* item, const QString& imageName, const QString& titleKey) {
    if (!item) return;
    // Unlike in the main menu form, an empty name keeps the present icon.
    if (!imageName.isEmpty()) item->setIcon(MenuSized(NamedIcon(imageName)));
    SetLocalizedTitle(item, titleKey);
}

void NAppHelpUi::SetMenuIconFromOutsideFile(QAction* item, const QString& filePath, const QString& titleKey) {
    if (!item) return;
    // Despite the likeness to SetMainMenuIconFromOutsideFile, this takes the file's desktop icon
    // and does not load the file as an image.
    if (!filePath.isEmpty()) item->setIcon(MenuSized(QFileIconProvider().icon(QFileInfo(filePath))));
    SetLocalizedTitle(item, titleKey);
}

// --- Small helpers ------------------------------------------------------------------------------

void NAppHelpUi::InsertAppNameWindow(QWidget* window, int tag) {
    if (!window) return;
    const QString name = NAppHelp::BoundleInfoFor(QStringLiteral("CFBundleName")).toString();
    const QString marker = QStringLiteral("#AppName");
    // Tag 0 stands for the window title. It could not pick out a child, because untagged widgets
    // read as 0 too.
    if (tag == 0) {
        window->setWindowTitle(window->windowTitle().replace(marker, name));
        return;
    }
    for (QWidget* child : window->findChildren<QWidget*>()) {
        // Children at any depth are searched. The first one with the tag ends the search, even if
        // it is of a kind whose text is not handled here.
        if (child->property("tag").toInt() != tag) continue;
        if (auto* label = qobject_cast<QLabel*>(child))
            label->setText(label->text().replace(marker, name));
        else if (auto* field = qobject_cast<QLineEdit*>(child))
            field->setText(field->text().replace(marker, name));
        else if (auto* button = qobject_cast<QAbstractButton*>(child))
            button->setText(button->text().replace(marker, name));
        return;
    }
}

void NAppHelpUi::SetPushButtonTextRes(QAbstractButton* button, const QString& key) {
    if (button) button->setText(Localization::Text(key));
}

void NAppHelpUi::SetStaticTextFromResource(QLabel* field, const QString& key) {
    if (field) field->setText(Localization::Text(key));
}

void NAppHelpUi::StartProgress(QProgressBar* progress) {
    if (!progress) return;
    progress->show();
    progress->setValue(0);
    progress->setRange(0, 0); // the busy animation
}

void NAppHelpUi::StopProgress(QProgressBar* progress) {
    if (!progress) return;
    // A real range ends the busy state, which Qt shows while minimum and maximum are both 0.
    progress->setRange(0, 100);
    progress->hide();
}

void NAppHelpUi::StartProgress(LBProgressBar* progress) {
    if (!progress) return;
    progress->setHidden(false);
    progress->setDoubleValue(0);
    progress->startAnimation(nullptr);
}

void NAppHelpUi::StopProgress(LBProgressBar* progress) {
    if (!progress) return;
    progress->stopAnimation(nullptr);
    progress->setHidden(true);
}

// --- Engine glue --------------------------------------------------------------------------------

CPortComm* NAppHelpUi::GetPortCommFromData(const QByteArray& data) {
    // The bytes hold the value of a pointer, not the object itself. They mean something only in
    // the process that wrote them and while the object lives, and no ownership passes to the
    // caller.
    if (data.size() < qsizetype(sizeof(void*))) return nullptr;
    void* pointer = nullptr;
    // Copied byte by byte, as the buffer need not be aligned for a pointer.
    std::memcpy(&pointer, data.constData(), sizeof pointer);
    return static_cast<CPortComm*>(pointer);
}

// The droplet gives a site id and a folder, and lookup turns the id into a site record. That
// record is read into a local first, so a failed lookup leaves the caller's record untouched. The
// droplet's folder then takes the place of the site's own iRemote.
bool NAppHelpUi::LoadDroplet(const QString& key, CServerInfo* record, const SiteLookup& lookup) {
    NAppHelp::DropletEntry entry;
    if (!record || !lookup || !NAppHelp::ReadDroplet(key, &entry)) return false;
    CServerInfo site;
    if (!lookup(entry.objectId, &site)) return false;
    *record = site;
    record->iRemote.AssignCFString(entry.folder);
    return true;
}

namespace {

// The frame's thickness on each side: an outer left edge at 100 and an inner one at 104 give a
// left margin of 4. No window, or one without a frame, gives four zeros, which FrameMargins takes
// as not yet known.
QMargins FrameOf(const QWidget* window) {
    if (!window) return {};
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

// What the desktop's frame adds around a window: its own once known, else that of the window it
// opens over (the same desktop draws both).
QMargins FrameMargins(const QWidget* window, const QWidget* over) {
    const QMargins own = FrameOf(window);
    return own.isNull() ? FrameOf(over) : own;
}

// The window's frame centred at `centre`, then moved (and if need be shrunk) as little as keeps
// it wholly inside `room`.
void FitInto(QWidget* window, QPoint centre, const QRect& room, const QMargins& frame) {
    // The most the content may measure is the room less the frame. A window is only ever shrunk to
    // this, never enlarged.
    const QSize most = room.size().shrunkBy(frame);
    if (window->width() > most.width() || window->height() > most.height())
        window->resize(window->size().boundedTo(most));
    // From here on the rectangle is the outer one, frame included. The margins come off again at
    // the end because setGeometry takes the inner rectangle.
    QRect outer(QPoint(), window->size().grownBy(frame));
    outer.moveCenter(centre);
    // In a room from 0 to 1919 a frame 800 wide centred at 1700 spans 1301 to 2100 and is moved to
    // 1120 to 1919. Left and top are corrected last, so if a minimum size keeps the window larger
    // than the room, its top left corner with the title bar stays in view.
    if (outer.right() > room.right()) outer.moveRight(room.right());
    if (outer.bottom() > room.bottom()) outer.moveBottom(room.bottom());
    if (outer.left() < room.left()) outer.moveLeft(room.left());
    if (outer.top() < room.top()) outer.moveTop(room.top());
    window->setGeometry(outer.marginsRemoved(frame));
}

// Places every dialog window over its window as it is shown.
class SheetPlacer : public QObject {
public:
    using QObject::QObject;

protected:
    // Qt sends Show just before the window appears, so the dialog is moved before it can be seen
    // in the wrong place. Child widgets and windows that are no dialogs pass by.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && qobject_cast<QDialog*>(widget)) NAppHelpUi::PlaceSheet(widget);
        }
        return false;
    }
};

} // namespace

void NAppHelpUi::PlaceOnScreen(QWidget* window) {
    // A window already on screen is not moved from under the user.
    if (!window || window->isVisible()) return;
    const char* const placed = "morluPlaced";
    QWidget* front = nullptr;
    std::optional<QPoint> centre;
    // The mark is a property of the window itself, so the first placing happens once for each
    // window object, however often it is hidden and shown.
    if (!window->property(placed).toBool()) {
        front = QApplication::activeWindow();
        // With no other active window of the program, the first visible top-level window stands
        // in. Menus are left out, since they close too soon to serve as an anchor.
        if (!front || front == window) {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != window && top->isVisible() && top->isWindow() && !top->inherits("QMenu")) {
                    front = top;
                    break;
                }
        }
        if (front == window) front = nullptr;
        QScreen* screen = front ? front->screen() : QGuiApplication::primaryScreen();
        // Set before the fit, because window->screen() below decides which area the window has to
        // fit into.
        if (screen) window->setScreen(screen);
        if (front || screen)
            centre = front ? front->frameGeometry().center() : screen->availableGeometry().center();
        window->setProperty(placed, true);
    }
    QScreen* screen = window->screen();
    if (!screen) return;
    // The first time over the front window (or mid-screen), later where it was left; always
    // wholly on its screen, frame included.
    const QMargins frame = FrameMargins(window, front);
    // Without a chosen centre the present one is used, so a window that still fits stays where it
    // is and one left partly outside is pulled back in. On such later calls front is null, and
    // only the window's own frame is counted.
    FitInto(window, centre.value_or(window->geometry().marginsAdded(frame).center()), screen->availableGeometry(),
            frame);
}

// Nothing is remembered here, unlike in PlaceOnScreen: the sheet is centred over its parent's
// window at each call. A sheet without a parent, or one whose parent window is hidden, keeps its
// place.
void NAppHelpUi::PlaceSheet(QWidget* sheet) {
    QWidget* over = sheet && sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
    if (!over || over == sheet || !over->isVisible() || !over->screen()) return;
    sheet->setScreen(over->screen());
    FitInto(sheet, over->frameGeometry().center(), over->screen()->availableGeometry(), FrameMargins(sheet, over));
}

// Needs the application object, and without one does nothing. Repeated calls add no second filter
// while the first one lives, and the filter goes with the application that owns it.
void NAppHelpUi::PlaceSheetsOverTheirWindows() {
    static QPointer<SheetPlacer> placer;
    if (placer || !qApp) return;
    placer = new SheetPlacer(qApp);
    qApp->installEventFilter(placer);
}
