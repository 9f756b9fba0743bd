// The shared operations of NAppHelp that need widgets or the engine's records: appearance and its
// change fan-out, tinted images, user notifications, colours in preference dictionaries, main-menu
// helpers and small widget helpers. The operations that need neither are in common/base/NAppHelp.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class CPortComm;
class CServerInfo;
class NThemeObserver;
class LBProgressBar;
class QAbstractButton;
class QAction;
class QByteArray;
class QLabel;
class QMenuBar;
class QProgressBar;
class QWidget;

class NAppHelpUi {
public:
    // --- Placement ----------------------------------------------------------------------------

    // Before a window of its own is shown: the first time centred over the front window (or its
    // screen), every time moved wholly onto the screen it stands on.
    static void PlaceOnScreen(QWidget* window);
    // A dialog window over its window: centred on it, moved (and if need be shrunk) only as far
    // as keeps it wholly on that window's screen.
    static void PlaceSheet(QWidget* sheet);
    // From now on every dialog window is placed so (PlaceSheet) each time it is shown.
    static void PlaceSheetsOverTheirWindows();

    // --- Appearance ---------------------------------------------------------------------------

    // Whether the application palette is dark (its window colour darker than mid grey). Not cached.
    static bool DarkMode();
    // The cached answer of DarkMode, asked once and then kept current by palette changes.
    static bool DarkModeQuick();

    // A copy of the image with every visible pixel in the colour, transparency kept. Without a
    // colour: white at level 0.65 in dark mode, 0.35 in light mode.
    static QImage TintedImage(const QImage& image, const std::optional<QColor>& color = std::nullopt);

    // The button's image tinted with the default level; its alternate image (the icon's On
    // state) with the highlight blue of the appearance.
    static void SetTintColorButton(QAbstractButton* button);
    static void SetTintColorButton(QAbstractButton* button, const QColor& alternate);
    static void SetTintColorButton(QAbstractButton* button, const QColor& alternate, const QColor& main);
    // SetTintColorButton on each button directly inside the widget (not deeper).
    static void SetTintColorForButtonsAtView(QWidget* view);

    static QColor TabsColor();
    static QColor TabFocSelColor();

    // "M_" + name, or "I_" + name while the application is inactive; unchanged with the reduced
    // set or when the name begins with "M_".
    static QString ThemeButtonFileName(const QString& name, bool reducedSet);
    // Replaces the button's image (named by its "iImageName" property) and alternate image
    // ("iAlternateImageName") by the themed images of the same names.
    static void SetThemeButtonFromButton(QAbstractButton* button, bool reducedSet = true);
    static void SetAppInactive(bool inactive);
    static bool AppInactive();

    // The icon of the desktop's default web browser, or the generic browser icon.
    static QIcon DefaultBrowserIcon();

    // The alert icons of the desktop's icon theme: 0 stop, 1 note, 2 caution; none above 2.
    static QIcon AlertIcon(int index);
    // An icon of the desktop's icon theme, or the style's own when the theme has none.
    static QIcon ThemeIcon(const QString& name, int fallbackStandardPixmap);
    // Uses the icon theme the program installs with, when the desktop names none.
    static void EnsureIconTheme();

    // An image of the application's resources by name (".tif", else ".png"); null when neither
    // exists. The image carries its name as the text "name".
    static QImage LocalizedImage(const QString& name);

    // --- Appearance change fan-out -------------------------------------------------------------

    // Who is told, in this order: the preference model (always first, when it exists), then the
    // site manager, the folder-compare window, the application delegate and the browser windows'
    // controllers, each once per change.
    enum class ThemeRank { SiteManager = 1, CompareWindow = 2, AppDelegate = 3, WindowController = 4 };
    static void RegisterThemeObserver(NThemeObserver* observer, ThemeRank rank);
    static void UnregisterThemeObserver(NThemeObserver* observer);
    // The browser windows' controllers front to back; without it, in the order they registered.
    static void SetWindowOrder(std::function<QList<NThemeObserver*>()> order);
    // Called on every change of the application palette; public for callers that change the
    // appearance by other means.
    static void ThemeChanged();

    // --- User notifications -----------------------------------------------------------------

    // A desktop notification (freedesktop notifications over the session bus), shown also while
    // the application is in front. Nothing happens without a session bus.
    static void NotifyWithTitle(const QString& title, const QString& description);
    static void NotifyWithTitle(const QString& title, const QString& description, const QString& iconName);
    // Called when the user activates one of our notifications (the application shows the
    // transfer window).
    static void SetNotificationActivated(std::function<void()> activated);
    // Shows the file selected in the desktop's file manager (its folder when none answers).
    static void RevealInFileManager(const QString& path);
    // The notifications sent, newest last, while recording is on (tests and screenshots).
    static void SetRecordNotifications(bool record);
    static QList<QPair<QString, QString>> RecordedNotifications();

    // --- Colours in preference dictionaries ------------------------------------------------

    // The colour under key+"R", key+"G", key+"B" (three numbers); the default when any is missing
    // or no number.
    static QColor GetColorFromPrefsOrSetDef(const QVariantMap& prefs, const QString& key, const QColor& def);
    static void SetColorToPrefs(QVariantMap& prefs, const QColor& color, const QString& name);
    // Removes name+"N", name+"V" and name+"P".
    static void RemoveOldSpecFormat(QVariantMap& prefs, const QString& name);

    // --- Main-menu helpers --------------------------------------------------------------------
    // Menu items carry their tag in the property "tag"; a top-level menu's tag is its menu action's.

    static void SetTag(QAction* action, int tag);
    static int Tag(const QAction* action);
    static QAction* GetMenuItemForTag(QMenuBar* menu, int tag, int parentTag);
    // A named image of the application ("comp": the computer icon) or none; the localised title.
    static void SetMainMenuIconFromFile(QMenuBar* menu, const QString& imageName, const QString& titleKey,
                                        int tag, int parentTag);
    // An image file; no path leaves the image.
    static void SetMainMenuIconFromOutsideFile(QMenuBar* menu, const QString& imagePath,
                                               const QString& titleKey, int tag, int parentTag);
    // The file's icon (no path removes it) and a literal title.
    static void SetMainMenuIconForFile(QMenuBar* menu, const QString& filePath, const QString& title, int tag,
                                       int parentTag);
    // On one item: a named image (none leaves it) or a file's icon (none leaves it).
    static void SetMenuIconFromFile(QAction* item, const QString& imageName, const QString& titleKey);
    static void SetMenuIconFromOutsideFile(QAction* item, const QString& filePath, const QString& titleKey);

    // --- Small widget helpers ---------------------------------------------------------------

    // Every "#AppName" in the window's title (tag 0) or in the text of its child with that tag
    // (property "tag") becomes the application's name.
    static void InsertAppNameWindow(QWidget* window, int tag);
    static void SetPushButtonTextRes(QAbstractButton* button, const QString& key);
    static void SetStaticTextFromResource(QLabel* field, const QString& key);
    static void StartProgress(QProgressBar* progress);
    static void StopProgress(QProgressBar* progress);
    static void StartProgress(LBProgressBar* progress);
    static void StopProgress(LBProgressBar* progress);

    // --- Engine glue --------------------------------------------------------------------------

    // The channel whose address fills the first eight bytes of a worker message's data.
    static CPortComm* GetPortCommFromData(const QByteArray& data);

    // The site manager's answer for an object id: false when there is no such site.
    using SiteLookup = std::function<bool(const QString& objectId, CServerInfo* record)>;
    // The droplet's site with its remote folder; false (record untouched) without an index
    // entry, a lookup, a record or the site.
    static bool LoadDroplet(const QString& key, CServerInfo* record, const SiteLookup& lookup);
};
