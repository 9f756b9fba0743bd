/*
 * Keeps the application's preferences in memory, between the defaults store and the engine. The
 * constructor registers defaults, reads the stored dictionaries, sorts the text extensions, sets
 * the colours and publishes a snapshot of values to the engine; Save writes the members back.
 * Plain settings run through three key tables that ReadPrefs and Save share. The anonymous and
 * proxy passwords go through an asynchronous secret store instead, with a count of open requests
 * and a change number that tells late answers from current ones. Some switches stay in the
 * defaults store and are read there on demand.
 */
#include "common/prefs/NPrefs.h"

#include "common/base/NAppHelp.h"
#include "common/prefs/PrefsDictionary.h"
#include "common/prefs/UserDefaultsCollections.h"
#include "engine/text/GDriveExtension.h"
#include "platform/Localization.h"
#include "platform/PropertyList.h"
#include "common/util/FixedPitchFont.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QStandardPaths>
#include <QtDebug>
#include <algorithm>

namespace {

// The instance made last, not owned. Its destructor sets this back to null.
NPrefs* gShared = nullptr;

// The segment size is stored as a count of this unit: the default 100 stands for 52,428,800.
constexpr int64_t kSegmentUnit = 524288;

const QString kPrefs = QStringLiteral("Prefs");
const QString kSynchro = QStringLiteral("Synchro");
const QString kSrvListOpt = QStringLiteral("SrvListOpt");
const QString kMainWnd = QStringLiteral("MainWnd");
// A password held in the secret store is represented in "Prefs" by a small dictionary with this
// key, whose value is the account name. ReadSecret tells the two forms apart by the type of the
// entry.
const QString kSecretReference = QStringLiteral("SecretStoreAccount");

// The text-mode extension list of a first start.
const QString kDefaultAsText = QStringLiteral("txt, htm, html, php, shtml, phtml, pl, dhtml, jhtml, vbs, "
                                              "log, c, cpp, h, hpp, m, js, cgi, cfm, css, csv, "
                                              "tsv, text, conf, def, list, wri, rb, ruby, rtx, rt, rtf, "
                                              "sgml, sgm, s, asm, cc, hh, dic, mm, f, for, f77, "
                                              "f90, java, opml, p, pas, vcs, vcf, as, md, asp, rss, swift, "
                                              "xsl, xslt, dtd, xhtml, xht, xspf, xml, xsl, sql, "
                                              "sh, atom, atomcat, ecma, es6, es7, js, json, webapp");

// False for a console application and also when no application object exists. Fonts and palettes
// must not be asked for in either case.
bool HaveGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// The font database needs a GUI application; without one a name is taken as it stands.
bool FontInstalled(const QString& family) {
    if (!HaveGuiApplication()) return true;
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

// Judged by the window colour: a lightness below one half counts as dark. Without a GUI the
// appearance counts as light.
bool DarkAppearance() {
    if (!HaveGuiApplication()) return false;
    return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

QColor LabelColor() {
    if (!HaveGuiApplication()) return QColor(Qt::black);
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QColor Rgb(double r, double g, double b) {
    return QColor::fromRgbF(float(r), float(g), float(b), 1.0f);
}

QString Latin1(const char* text) {
    return QString::fromLatin1(text);
}

// A URL in the archive form of our own: {"NS.relative": text}.
QByteArray UrlArchive(const QUrl& url) {
    return PropertyList::Write(QVariantMap{{QStringLiteral("NS.relative"), url.toString()}},
                               PropertyList::Format::Binary)
        .bytes;
}

// Each failed step (unreadable data, no dictionary, no text, an invalid URL) gives an empty URL,
// so the caller can assign the result without a check.
QUrl UrlFromArchive(const QByteArray& archive) {
    const PropertyList::ReadResult read = PropertyList::Read(archive);
    if (!read.Ok() || read.value.typeId() != QMetaType::QVariantMap) return {};
    const QVariant text = read.value.toMap().value(QStringLiteral("NS.relative"));
    if (text.typeId() != QMetaType::QString) return {};
    const QUrl url(text.toString());
    return url.isValid() ? url : QUrl();
}

// A missing value or one of another type counts as an empty dictionary, so Save can insert into
// the result either way.
QVariantMap StoredDictionary(const UserDefaults& defaults, const QString& key) {
    const QVariant value = defaults.StoredValue(key);
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

} // namespace

// One row ties a stored key to the member that holds it. ReadPrefs assigns through the member
// pointer, using the default when the key gives no value; Save reads through the same pointer.
struct NPrefs::BoolKey {
    const char* key;
    bool NPrefs::*member;
    bool def;
    // False means that the key is read but not written by Save. An entry already stored under it
    // stays, because Save starts from the stored dictionary.
    bool written;
};

// The same row for whole numbers; no range is attached, so users of a member must check it
// themselves.
struct NPrefs::IntKey {
    const char* key;
    int32_t NPrefs::*member;
    int32_t def;
    bool written;
};

// The same row for texts, with the default as a Latin-1 literal.
struct NPrefs::StringKey {
    const char* key;
    QString NPrefs::*member;
    const char* def; // null: no default (a null string)
    bool written;
};

// The table is built once and lives as long as the process, so the returned pointer stays valid.
// The key texts are the storage format: a renamed key makes the stored setting fall back to its
// default.
const NPrefs::BoolKey* NPrefs::BoolKeys(size_t* count) {
    static const BoolKey keys[] = {
        {"ResolveLinks44", &NPrefs::iResolveLinks, false, true},
        {"QuitOnLast", &NPrefs::iQuitOnLast, false, true},
        {"ForceAscii", &NPrefs::iForceAscii, false, true},
        {"FollowLinks", &NPrefs::iFollowLinks, false, true},
        {"LocalLinks", &NPrefs::iLocalLinks, true, true},
        {"MacNewsAdded", &NPrefs::iMacNewsAdded, false, true},
        {"ShowQuick", &NPrefs::iShowQuick, false, true},
        {"Offline44", &NPrefs::iOfflineBrws, true, true},
        {"MoveToTrash", &NPrefs::iMoveToTrash, true, true},
        {"BeepWhenDone", &NPrefs::iBeepWhenDone, true, true},
        {"MouseConf", &NPrefs::iCopyConf, false, true},
        {"ColSize", &NPrefs::iCol2, true, true},
        {"ColDate", &NPrefs::iCol3, true, true},
        {"ColKind", &NPrefs::iCol4, false, true},
        {"ColAttr", &NPrefs::iCol5, false, true},
        {"ColExt", &NPrefs::iCol6, false, true},
        {"ColDDate", &NPrefs::iCol3Date, true, true},
        {"ColDTime", &NPrefs::iCol3Time, true, true},
        {"TimeSec", &NPrefs::iSeconds, false, true},
        {"ColSizeR", &NPrefs::iCol2R, true, true},
        {"ColDateR", &NPrefs::iCol3R, false, true},
        {"ColKindR", &NPrefs::iCol4R, false, true},
        {"ColAttrR", &NPrefs::iCol5R, false, true},
        {"ColExtR", &NPrefs::iCol6R, false, true},
        {"ColDDateR", &NPrefs::iCol3DateR, false, true},
        {"ColDTimeR", &NPrefs::iCol3TimeR, false, true},
        {"TimeSecR", &NPrefs::iSecondsR, false, true},
        {"CFU40", &NPrefs::iCFU, true, true},
        {"PreserveDate", &NPrefs::iPresDate, true, true},
        {"DefPerm", &NPrefs::iDefPerm, false, true},
        {"SetTxt", &NPrefs::iSetTxt, false, true},
        {"OptTextFiles4", &NPrefs::iOptTextFiles, false, true},
        {"EnableSD", &NPrefs::iEnableSD, true, true},
        {"SegmentsInTM6", &NPrefs::iSegmentsInTM, false, true},
        {"ABAdvanced", &NPrefs::iABAdvanced, false, true},
        {"SortAB", &NPrefs::iSortAB, false, true},
        {"ABCDOpen", &NPrefs::iABCDOpen, false, true},
        {"FavorPrefStatic", &NPrefs::iFavorPrefStatic, false, true},
        {"ShowCtC", &NPrefs::iDontShowCtCDesc, false, true},
        {"MakeDefAct", &NPrefs::iMakeDefAct, false, true},
        {"v3Started", &NPrefs::iV3Started, false, true},
        {"RemoveFromTM", &NPrefs::iRemoveDoneFromTM, true, true},
        {"TMAuto", &NPrefs::iTMAuto, false, true},
        {"TMCron", &NPrefs::iTMCron, true, true},
        {"TMSOT", &NPrefs::iTMSOT, false, true},
        {"CacheLimit", &NPrefs::iCacheLimit, true, true},
        {"AutoClose", &NPrefs::iAutoClose, true, true},
        {"QOWCheck", &NPrefs::iQOWCheck, true, true},
        {"TMUploadAgain", &NPrefs::iTMUploadAgain, true, true},
        {"DownDefFolder", &NPrefs::iDownDefFolder, true, true},
        {"AltSound", &NPrefs::iAltSound, false, true},
        {"AutoMacB", &NPrefs::iAutoMacB, true, false},
        {"DSStore6", &NPrefs::iDSStore, true, true},
        {"LeoFileSelect", &NPrefs::iLeoSelect, true, true},
        {"PathTabName", &NPrefs::iPathTabName, false, true},
        {"FullSynchro", &NPrefs::iFullSynchro, false, true},
        {"CtCSSL", &NPrefs::iSsl, false, false},
        {"CtCChroot", &NPrefs::iChroot, false, false},
        {"CtCAllow", &NPrefs::iCtCAllow, false, false},
    };
    *count = std::size(keys);
    return keys;
}

// Values are taken as stored. The synchro combos are brought into range only when they are read
// through Combos, and an OnStartup of 0 is replaced at the end of ReadPrefs.
const NPrefs::IntKey* NPrefs::IntKeys(size_t* count) {
    static const IntKey keys[] = {
        {"StartWith", &NPrefs::iStartWith, 2, true},
        {"NewConn", &NPrefs::iConnMode, 2, true},
        {"ToolSelect", &NPrefs::iToolSelect, 0, true},
        {"NumOfTMAuto6", &NPrefs::iMaxNumOfAutoTransfer, 6, true},
        {"SplitState", &NPrefs::iSplitLeftView, 0, true},
        {"SynchroCombo1SL", &NPrefs::iSynchroCombo1SL, 1, true},
        {"SynchroCombo2SL", &NPrefs::iSynchroCombo2SL, 1, true},
        {"SynchroCombo3SL", &NPrefs::iSynchroCombo3SL, 0, true},
        {"SynchroCombo4SL", &NPrefs::iSynchroCombo4SL, 0, true},
        {"SynchroCombo1SR", &NPrefs::iSynchroCombo1SR, 0, true},
        {"SynchroCombo2SR", &NPrefs::iSynchroCombo2SR, 0, true},
        {"SynchroCombo3SR", &NPrefs::iSynchroCombo3SR, 1, true},
        {"SynchroCombo4SR", &NPrefs::iSynchroCombo4SR, 1, true},
        {"SynchroCombo1M", &NPrefs::iSynchroCombo1M, 1, true},
        {"SynchroCombo2M", &NPrefs::iSynchroCombo2M, 1, true},
        {"SynchroCombo3M", &NPrefs::iSynchroCombo3M, 1, true},
        {"SynchroCombo4M", &NPrefs::iSynchroCombo4M, 1, true},
        {"SynchroType", &NPrefs::iSynchroType, 1, true},
        {"ConnRetry", &NPrefs::iConnRetry, 30, true},
        {"ConnRetryDelay", &NPrefs::iConnRetryDelay, 15, true},
        {"PxMethod", &NPrefs::iPxMethod, 1, true},
        {"OnStartup", &NPrefs::iOnStartup, 2, true},
        {"CtCPort", &NPrefs::iCtCPort, 3822, false},
        {"PABPort", &NPrefs::iPABPort, 3823, false},
        {"CtC1Port", &NPrefs::iCtC1Port, 0, false},
    };
    *count = std::size(keys);
    return keys;
}

// The two current folders default to a null string, but Save stores null as "", so after one save
// they come back empty instead of null. The "*" of DefDownPath stands for "not chosen" and is
// replaced in ReadPrefs.
const NPrefs::StringKey* NPrefs::StringKeys(size_t* count) {
    static const StringKey keys[] = {
        {"PxHost", &NPrefs::iPxHost, "", true},
        {"PxUser", &NPrefs::iPxUser, "", true},
        {"FontName", &NPrefs::iLBrwsFontName, "Lucida Grande", true},
        {"Font2Name", &NPrefs::iRBrwsFontName, "Lucida Grande", true},
        {"LastSel", &NPrefs::iLastSel, "*", true},
        {"DefDownPath", &NPrefs::iDefDownPath, "*", true},
        {"LastSelAB", &NPrefs::iLastSelAB, "", true},
        {"Sound", &NPrefs::iSound, "", true},
        {"EditorPath", &NPrefs::iEditor, "", true},
        {"TMUploadPath", &NPrefs::iTMUploadPath, "", true},
        {"DefActionFor", &NPrefs::iDefActionFor, "*.sit *.dmg", false},
        {"CurrDirLn", &NPrefs::iCurrDirSpecL, nullptr, true},
        {"CurrDirRn", &NPrefs::iCurrDirSpecR, nullptr, true},
        {"CtCIP", &NPrefs::iIP, "", false},
        {"CtCHome", &NPrefs::iHomeDir, "", false},
        {"CtCUser", &NPrefs::iCtCUser, "", false},
    };
    *count = std::size(keys);
    return keys;
}

// ------------------------------------------------------------------------------------------------

NPrefs::NPrefs(UserDefaults& defaults, SecretStore* secrets) : defaults_(defaults), secrets_(secrets) {
    // Must come before the first read below: showFileExt, for one, is true only through its
    // registered default when nothing is stored.
    RegisterDefaults(defaults_);
    gShared = this;
    iAnonPass.clear();

    // The extension setting is pushed into GDriveExtension, which does not ask for it. It is set
    // once now and again by the observer at each change.
    GDriveExtension::SetSetExtension(defaults_.Bool(QStringLiteral("showFileExt")));
    defaults_.Observe(QStringLiteral("showFileExt"), &context_, [this] {
        GDriveExtension::SetSetExtension(defaults_.Bool(QStringLiteral("showFileExt")));
    });

    iLastTab = -1;
    iLeftStr = Localization::Text(QStringLiteral(MLOC("TimeLeft")));
    iLinkingStr = Localization::Text(QStringLiteral(MLOC("LinkingStr")));
    iSynchroBrowsing = defaults_.Bool(QStringLiteral("synchroBrowsing"));

    // The order matters: SortAsText works on the list that ReadPrefs has just loaded. The colours
    // are not among the stored settings and are set from the current appearance.
    ReadPrefs();
    SortAsText();
    ThemeHasChanged(DarkAppearance());

    // These switches live in the defaults store and not in a member, so a change made anywhere
    // must trigger a new snapshot for the engine.
    for (const char* key : {"showHidden", "showAlias", "linkErrors"})
        defaults_.Observe(Latin1(key), &context_, [this] { PublishToEngine(); });
    // Publishing comes before installing, so the provider already holds real values when the
    // engine can first ask it.
    PublishToEngine();
    InstallPrefsProvider(engine_);
}

NPrefs::~NPrefs() {
    Save();
    // If a newer instance has taken over, its provider and the shared pointer must stay in place;
    // only the current instance withdraws them.
    if (gShared == this) {
        InstallPrefsProvider(nullptr);
        gShared = nullptr;
    }
}

// Null before the first instance is made and after the shared one is gone, so callers must check.
NPrefs* NPrefs::Shared() {
    return gShared;
}

// The key "PxPass" gives the account "Prefs/PxPass". Stored references hold this name, so changing
// the prefix affects newly written secrets only.
QString NPrefs::SecretAccount(const QString& key) {
    return QStringLiteral("Prefs/") + key;
}

QString NPrefs::DefaultAnonPass() {
    return QStringLiteral("guest@example.com");
}

// The fallback values for keys that live directly in the defaults store. The settings inside the
// "Prefs" dictionary take their defaults from the key tables instead.
QVariantMap NPrefs::RegisteredDefaults() {
    QVariantMap d;
    auto set = [&d](const char* key, const QVariant& value) { d.insert(Latin1(key), value); };
    for (const char* key :
         {"historyLog",     "retSelect",       "showProgView",       "lockProgView",     "tqNotify",
          "notifLogged",    "closeAllLocked",  "zavErivaruvEzeveru", "dontCheckCrashes", "dontShowObsMsg",
          "optIgnoreDates", "colorBcg",        "brwsCollLines",      "brwsRowLines",     "brwsRelativeDates",
          "brwsSmallFonts", "synchroBrowsing", "caseComp64",         "indicateFocTab",   "isScheduleActive",
          "showTitlebar"})
        set(key, false);
    for (const char* key : {"showSI",
                            "statBarProg",
                            "saveConn",
                            "warnExisting",
                            "notifyOnce",
                            "notifTransfer2",
                            "notifTransferErr",
                            "mtmGroupItems",
                            "mtmDontGroupBig",
                            "showFileExt",
                            "adjustWindow",
                            "autoPreviewPV",
                            "useGeoIP",
                            "closeBtnForActive",
                            "opCmpSubfolders",
                            "optCmpContents",
                            "optInclEmptyDirs",
                            "shIdent",
                            "shDiff",
                            "shLeft",
                            "shRight",
                            "sideBarRdv",
                            "brwsAlternateRows",
                            "tlmxFavor",
                            "sideBarFavor",
                            "foldersFirst",
                            "showAlias",
                            "showHidden",
                            "askForDownFolder",
                            "brwsRemoteUseColor",
                            "abCloud",
                            "schedOverwrite",
                            "autoEncoding",
                            "sideBarDisc"})
        set(key, true);
    set("OnStartup", 2);
    set("transferType", 1);
    set("showDemo", qint64(0xFFFFFFFF));
    set("mtmGroupSize", 1);
    set("dragPopup", 0);
    set("picturePreview", 2);
    set("colorTags", 2);
    set("tbColor56", 0);
    set("hlMode", 2);
    set("morluTheme", 0);
    set("geoDisplay", QStringLiteral("country"));
    set("zipAction", 0);
    set("defDblClickDownload", 0);
    set("brwsFontSize", 12);
    set("RdvLast", 6);
    set("ASCIIEditorEncoding", 1);
    // Only the time of day counts; the day is the first one a property list can hold with room.
    set("schedFrom", QDateTime(QDate(2001, 1, 1), QTime(22, 0), Qt::LocalTime));
    set("schedTo", QDateTime(QDate(2001, 1, 1), QTime(5, 0), Qt::LocalTime));
    set("brwsRemoteColorL", UserDefaultsCollections::ColorArchive(Rgb(0.929, 0.953, 0.996)));
    set("brwsRemoteColorD", UserDefaultsCollections::ColorArchive(Rgb(0.07, 0.15, 0.28)));
    // The fixed-pitch system font can only be asked for with a GUI application.
    if (HaveGuiApplication()) {
        // If the font cannot be archived, fcFont is left without a default instead of getting
        // empty data.
        const QByteArray archive = UserDefaultsCollections::FontArchive(FixedPitchFont(11));
        if (!archive.isEmpty()) set("fcFont", archive);
    }
    return d;
}

void NPrefs::RegisterDefaults(UserDefaults& defaults) {
    defaults.RegisterDefaults(RegisteredDefaults());
}

// ------------------------------------------------------------------------------------------------ reading

void NPrefs::ReadPrefs() {
    using D = PrefsDictionary;
    // One copy of the dictionary serves the whole read. The plain values are loaded first; the
    // corrections at the end then change members that were just set, so they must stay below the
    // loops.
    const QVariantMap prefs = defaults_.Dictionary(kPrefs);

    size_t count = 0;
    const BoolKey* bools = BoolKeys(&count);
    for (size_t i = 0; i < count; ++i)
        this->*bools[i].member = D::GetBoolFromPrefsOrSetDef(prefs, Latin1(bools[i].key), bools[i].def);
    const IntKey* ints = IntKeys(&count);
    for (size_t i = 0; i < count; ++i)
        this->*ints[i].member = D::GetIntFromPrefsOrSetDef(prefs, Latin1(ints[i].key), ints[i].def);
    const StringKey* strings = StringKeys(&count);
    for (size_t i = 0; i < count; ++i)
        this->*strings[i].member = D::GetStringFromPrefsOrSetDef(
            prefs, Latin1(strings[i].key), strings[i].def ? Latin1(strings[i].def) : QString());

    // The stored count is widened to 64 bits before the multiplication: 4096 units make
    // 2,147,483,648, which no longer fits into 32 signed bits.
    iMinSegmentSize =
        int64_t(D::GetIntFromPrefsOrSetDef(prefs, QStringLiteral("SegSize6"), 100)) * kSegmentUnit;
    iDblClickFile = D::GetIntegerFromPrefsOrSetDef(prefs, QStringLiteral("FileAction"), 2);
    iDblClickRFile = D::GetIntegerFromPrefsOrSetDef(prefs, QStringLiteral("RemFileAction32"), 2);
    iTxtCre = D::GetUIntFromPrefsOrSetDef(prefs, QStringLiteral("TxtCre"), 0x74747874);
    iTxtTyp = D::GetUIntFromPrefsOrSetDef(prefs, QStringLiteral("TxtTyp"), 0x54455854);
    iLBrwsFontSize = float(D::GetIntFromPrefsOrSetDef(prefs, QStringLiteral("FontSize"), 12));
    iRBrwsFontSize = float(D::GetIntFromPrefsOrSetDef(prefs, QStringLiteral("Font2Size"), 12));
    iAsText = D::GetStringFromPrefsOrSetDef(prefs, QStringLiteral("DownAsTxt34"), kDefaultAsText);
    iShowDemo = uint64_t(D::GetIntegerFromPrefsOrSetDef(prefs, QStringLiteral("showDemo"), 0xFFFFFFFF));
    // Read here but not written by Save; an entry already in the dictionary stays as it is.
    iCtCPass = D::GetPasswordFromPrefsOrSetDef(prefs, QStringLiteral("CtCPass"), QStringLiteral(""));
    // With a reference in the dictionary, the member may still hold its default when this returns;
    // the real password arrives with the store's answer. Code that needs it should wait through
    // WhenSecretsSettled.
    ReadSecret(prefs, anonPassState_);
    ReadSecret(prefs, pxPassState_);

    // Save writes an empty text when there is no server, so anything but non-empty data leaves the
    // member untouched.
    const QVariant uploadServer = prefs.value(QStringLiteral("TMUploadServer7"));
    if (uploadServer.typeId() == QMetaType::QByteArray && !uploadServer.toByteArray().isEmpty())
        iTMUploadServer = UrlFromArchive(uploadServer.toByteArray());

    // The synchronisation options have a dictionary of their own, apart from "Prefs"; Save writes
    // them back there.
    const QVariantMap synchro = defaults_.Dictionary(kSynchro);
    iIgnoreDate = D::GetBoolFromPrefsOrSetDef(synchro, QStringLiteral("IgnoreDate"), true);
    iSubDirs = D::GetBoolFromPrefsOrSetDef(synchro, QStringLiteral("SubDirs"), true);
    iABDefItem = D::GetStringFromPrefsOrSetDef(defaults_.Dictionary(kSrvListOpt), QStringLiteral("LastSel"),
                                               QString());

    // Settings of older versions, brought into the current form.
    if (prefs.contains(QStringLiteral("AlternatingBrowser")))
        defaults_.SetValue(QStringLiteral("brwsAlternateRows"),
                           prefs.value(QStringLiteral("AlternatingBrowser")));

    // Done once per user: the flag set below is stored, so a "nib" that the user adds later is
    // kept.
    if (!defaults_.Bool(QStringLiteral("DownAsTxtConverted"))) {
        // Only whole "nib" entries go; an extension that merely contains the letters stays.
        QStringList items = iAsText.split(QLatin1Char(','));
        // The list "txt, nib, pl" splits into "txt", " nib" and " pl"; the trimmed comparison
        // finds the middle one, and joining gives "txt, pl".
        items.erase(
            std::remove_if(items.begin(), items.end(),
                           [](const QString& item) { return item.trimmed() == QLatin1String("nib"); }),
            items.end());
        const QString cleaned = items.join(QLatin1Char(','));
        // If "nib" was the only entry, the list stays as it was instead of becoming empty.
        if (!cleaned.isEmpty()) iAsText = cleaned;
        defaults_.SetValue(QStringLiteral("DownAsTxtConverted"), true);
    }

    if (iOnStartup == 0) iOnStartup = 2;

    // The placeholder stays when the system names no download folder; DefDownPath then looks again
    // when it is called.
    if (iDefDownPath == QLatin1String("*")) {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (!downloads.isEmpty()) iDefDownPath = downloads;
    }

    // Only an existing folder is taken. Save does not write CtCHome, so without a stored value
    // this lookup is repeated at each start.
    if (iHomeDir.isEmpty()) {
        const QString shared = QStandardPaths::writableLocation(QStandardPaths::PublicShareLocation);
        if (!shared.isEmpty() && QFileInfo(shared).isDir()) iHomeDir = shared;
    }

    // Overrides whatever the CtCSSL row loaded above, so the stored value of that key has no
    // effect.
    iSsl = true;
}

// ------------------------------------------------------------------------------------------------ secrets

bool NPrefs::KeptInDictionary(const SecretState& state, const QString& value) const {
    // A password needs no secret store when it is empty, or when it equals a default that the
    // dictionary holds in scrambled form. All other values go to the store.
    return value.isEmpty() || (state.scrambled && value == state.def);
}

void NPrefs::ReadSecret(const QVariantMap& prefs, SecretState& state) {
    // The entry has two forms: a dictionary that refers to an account in the secret store, or a
    // password kept directly. The first is answered later through a callback, the second is
    // settled at once.
    QString& member = this->*state.member;
    const QVariant value = prefs.value(state.key);
    if (value.typeId() == QMetaType::QVariantMap) {
        // The default stands in until the store has answered, and stays if the read fails.
        member = state.def;
        state.account =
            PrefsDictionary::GetStringFromPrefsOrSetDef(value.toMap(), kSecretReference, QString());
        // A reference that names no account cannot be looked up, so the default is kept and no
        // request starts.
        if (state.account.isEmpty()) return;
        if (!secrets_) {
            // Unread keeps the reference alive: Save writes it back, and a later start with a
            // working store can still find the secret.
            state.place = SecretPlace::Unread;
            Notify(SecretNotice::Kind::NotRead, state, QStringLiteral("no secret store"));
            return;
        }
        state.place = SecretPlace::Reading;
        // Counted before the request goes out, so the count is right even if the answer arrives
        // within the call.
        ++busy_;
        // The number at the time of the request. If SetSecret changes the value meanwhile, the
        // numbers differ and the old secret must not overwrite the new one.
        const quint64 change = state.change;
        // Becomes null when this object is destroyed. The callback holds bare references to the
        // object and its state, so it must test this before touching either.
        QPointer<QObject> alive(&context_);
        secrets_->Read(state.account, [this, alive, &state, change](const SecretStore::Result& read) {
            if (!alive) return;
            if (state.change == change) {
                if (read.Ok()) {
                    this->*state.member = read.secret;
                    state.place = SecretPlace::Store;
                } else if (read.status == SecretStore::Status::NotFound) {
                    // Nothing behind the reference: the next write-back drops it.
                    state.place = SecretPlace::Dictionary;
                } else {
                    // Any other failure may pass, so the reference is kept, unlike after NotFound.
                    state.place = SecretPlace::Unread;
                    Notify(SecretNotice::Kind::NotRead, state, read.error);
                }
            }
            // Outside the change test on purpose: an outdated answer also ends a request, and
            // without this the count would never return to zero.
            SecretAnswered();
        });
        return;
    }
    member = PrefsDictionary::GetPasswordFromPrefsOrSetDef(prefs, state.key, state.def);
    // A secret an older version kept in the dictionary moves into the secret store.
    if (!KeptInDictionary(state, member)) WriteSecret(state);
}

void NPrefs::SetSecret(SecretState& state, const QString& value) {
    QString& member = this->*state.member;
    // Setting the value already held starts no request and leaves the change number alone.
    if (value == member) return;
    member = value;
    // Makes answers to requests already under way outdated, whether they were reads or writes.
    ++state.change;
    if (!KeptInDictionary(state, value)) return WriteSecret(state);
    // Out of the secret store: nothing of it may stay behind there.
    if (state.place != SecretPlace::Dictionary && secrets_) {
        // The member already holds the new value; this request only clears the old secret away,
        // and its answer changes no state.
        ++busy_;
        QPointer<QObject> alive(&context_);
        // A copy of the key, so the callback needs no access to the state for its message.
        const QString key = state.key;
        // Without a recorded account the name falls back to the one WriteSecret uses.
        secrets_->Remove(state.account.isEmpty() ? SecretAccount(state.key) : state.account,
                         [this, alive, key](const SecretStore::Result& removed) {
                             if (!alive) return;
                             if (!removed.Ok())
                                 qWarning().noquote()
                                     << "Secret" << key
                                     << "not removed from the secret store:" << removed.error;
                             SecretAnswered();
                         });
    }
    // Set without waiting for the removal. From here on Save writes the value itself and no longer
    // a reference, even if the removal fails.
    state.place = SecretPlace::Dictionary;
    state.account.clear();
}

// Sends the member's current value to the store. The caller must have set the member first, and
// the change number too when the value is new.
void NPrefs::WriteSecret(SecretState& state) {
    if (!secrets_) {
        // The value stays usable in the member until the program ends, but Save writes only the
        // default in its place.
        state.place = SecretPlace::SessionOnly;
        Notify(SecretNotice::Kind::NotStored, state, QStringLiteral("no secret store"));
        return;
    }
    // A Save that happens before the answer already writes the reference, so the place and the
    // account are both set before the request starts.
    state.place = SecretPlace::Writing;
    state.account = SecretAccount(state.key);
    ++busy_;
    const quint64 change = state.change;
    QPointer<QObject> alive(&context_);
    secrets_->Write(state.account, this->*state.member,
                    [this, alive, &state, change](const SecretStore::Result& written) {
                        if (!alive) return;
                        // After a newer SetSecret this answer says nothing about the current
                        // value; the later request decides the place.
                        if (state.change == change) {
                            if (written.Ok()) {
                                state.place = SecretPlace::Store;
                            } else {
                                state.place = SecretPlace::SessionOnly;
                                Notify(SecretNotice::Kind::NotStored, state, written.error);
                            }
                        }
                        // Balances the increment above for current and outdated answers alike.
                        SecretAnswered();
                    });
}

// Chooses what Save puts under the secret's key: the value itself, a reference to its account, or
// the default. It starts no request, so Save need not wait for the store.
QVariant NPrefs::SecretEntry(const SecretState& state) const {
    // A secret not marked as scrambled gives "" whatever its value, so it does not reach the
    // dictionary in readable form.
    const auto plain = [&state](const QString& value) {
        return state.scrambled ? PrefsDictionary::ScrambledPassword(value) : QStringLiteral("");
    };
    switch (state.place) {
    case SecretPlace::Dictionary:
        return plain(this->*state.member);
    // While the store has not reported the secret missing, the reference must survive a Save.
    // Otherwise the secret would remain in the store with nothing pointing to it.
    case SecretPlace::Reading:
    case SecretPlace::Unread:
    case SecretPlace::Writing: // kept there in all likelihood; if not, the next start finds nothing
    case SecretPlace::Store:
        return QVariantMap{{kSecretReference, state.account}};
    // Neither the store nor the dictionary gets the value; the entry falls back to the default,
    // and the next start begins with that.
    case SecretPlace::SessionOnly:
        break;
    }
    return plain(state.def);
}

void NPrefs::Notify(SecretNotice::Kind kind, const SecretState& state, const QString& error) {
    // Only "PxPass" selects the proxy texts; any other key gets those of the anonymous password,
    // so a third secret would need its own case.
    const bool proxy = state.key == QLatin1String("PxPass");
    QString text;
    if (kind == SecretNotice::Kind::NotStored)
        text = Localization::Text(proxy ? QStringLiteral(MLOC("PxPassNotStored"))
                                        : QStringLiteral(MLOC("AnonPassNotStored")));
    else
        text = Localization::Text(proxy ? QStringLiteral(MLOC("PxPassNotRead"))
                                        : QStringLiteral(MLOC("AnonPassNotRead")));
    // The reason only, never the secret.
    qWarning().noquote() << "Secret" << state.key
                         << (kind == SecretNotice::Kind::NotStored ? "not stored:" : "not read:") << error;
    SecretNotice notice{kind, state.key, text.arg(error), error};
    // The first read runs inside the constructor, before a handler can be set. Such notices are
    // kept and handed over by SetSecretNoticeHandler.
    if (noticeHandler_)
        noticeHandler_(notice);
    else
        notices_.push_back(std::move(notice));
}

void NPrefs::SetSecretNoticeHandler(std::function<void(const SecretNotice&)> handler) {
    noticeHandler_ = std::move(handler);
    // An empty handler switches delivery off, and later notices gather again.
    if (!noticeHandler_) return;
    std::vector<SecretNotice> earlier;
    // The list is emptied before the handler runs, so each notice is delivered once and the loop
    // stays valid if a call adds or fetches notices. They come oldest first.
    earlier.swap(notices_);
    for (const SecretNotice& notice : earlier)
        noticeHandler_(notice);
}

// Runs the call at once, inside this function, when no request is open; otherwise it runs once,
// after the last answer. Callers must be ready for both.
void NPrefs::WhenSecretsSettled(std::function<void()> call) {
    if (busy_ == 0) {
        call();
        return;
    }
    whenSettled_.push_back(std::move(call));
}

void NPrefs::SecretAnswered() {
    // Each increment of the count needs exactly one call of this function. With two requests open,
    // the first answer brings the count to 1 and returns; the second runs the waiting calls.
    if (--busy_ > 0) return;
    std::vector<std::function<void()>> calls;
    // Swapped out first, because a call may start a new request or register another call. Those
    // land in the fresh list and wait for the next time the count reaches zero.
    calls.swap(whenSettled_);
    for (auto& call : calls)
        call();
}

// ------------------------------------------------------------------------------------------------ writing

void NPrefs::Save() {
    // Starts from what is stored, so entries that no table row writes, such as those marked as not
    // written, survive the save.
    QVariantMap prefs = StoredDictionary(defaults_, kPrefs);

    size_t count = 0;
    const BoolKey* bools = BoolKeys(&count);
    for (size_t i = 0; i < count; ++i)
        if (bools[i].written) prefs.insert(Latin1(bools[i].key), this->*bools[i].member);
    const IntKey* ints = IntKeys(&count);
    for (size_t i = 0; i < count; ++i)
        if (ints[i].written) prefs.insert(Latin1(ints[i].key), this->*ints[i].member);
    const StringKey* strings = StringKeys(&count);
    for (size_t i = 0; i < count; ++i) {
        // A null text is stored as "", so the entry is still a text when it is read again.
        const QString& value = this->*strings[i].member;
        if (strings[i].written)
            prefs.insert(Latin1(strings[i].key), value.isNull() ? QStringLiteral("") : value);
    }
    // These two replace what the loop has just written from the members, so they must stay after
    // it.
    prefs.insert(QStringLiteral("v3Started"), true);
    prefs.insert(QStringLiteral("MacNewsAdded"), true);
    // Reverses the multiplication in ReadPrefs: 52,428,800 becomes 100 again. A size that is no
    // multiple of the unit is rounded down.
    prefs.insert(QStringLiteral("SegSize6"), qint64(iMinSegmentSize / kSegmentUnit));
    prefs.insert(QStringLiteral("FileAction"), qint64(iDblClickFile));
    prefs.insert(QStringLiteral("RemFileAction32"), qint64(iDblClickRFile));
    prefs.insert(QStringLiteral("TxtCre"), qint64(iTxtCre));
    prefs.insert(QStringLiteral("TxtTyp"), qint64(iTxtTyp));
    // Font sizes are stored as whole numbers, with the fraction cut off: 11.5 is kept as 11.
    prefs.insert(QStringLiteral("FontSize"), qint64(iLBrwsFontSize));
    prefs.insert(QStringLiteral("Font2Size"), qint64(iRBrwsFontSize));
    prefs.insert(QStringLiteral("DownAsTxt34"), iAsText);
    prefs.insert(QStringLiteral("showDemo"), qint64(iShowDemo));
    // The empty text stands for "no server"; ReadPrefs accepts only data here and so skips it.
    prefs.insert(QStringLiteral("TMUploadServer7"), iTMUploadServer.isValid() && !iTMUploadServer.isEmpty()
                                                        ? QVariant(UrlArchive(iTMUploadServer))
                                                        : QVariant(QStringLiteral("")));
    // For a secret in the store this writes only the reference; the value was sent when it was
    // set.
    prefs.insert(anonPassState_.key, SecretEntry(anonPassState_));
    prefs.insert(pxPassState_.key, SecretEntry(pxPassState_));
    // ReadPrefs has already copied this old setting to brwsAlternateRows. Left in place, it would
    // overwrite the user's newer choice at each start.
    prefs.remove(QStringLiteral("AlternatingBrowser"));
    QString error;
    // A failure is only logged, and the remaining dictionaries are still written.
    if (!defaults_.SetValue(kPrefs, prefs, &error)) qWarning().noquote() << "Preferences not kept:" << error;

    defaults_.SetValue(kMainWnd, StoredDictionary(defaults_, kMainWnd));

    // Only the two options below are replaced; other entries in this dictionary are kept.
    QVariantMap synchro = StoredDictionary(defaults_, kSynchro);
    synchro.insert(QStringLiteral("IgnoreDate"), iIgnoreDate);
    synchro.insert(QStringLiteral("SubDirs"), iSubDirs);
    defaults_.SetValue(kSynchro, synchro);

    if (!defaults_.Synchronize(&error)) qWarning().noquote() << "Preferences not written:" << error;
}

// ------------------------------------------------------------------------------------------------ getters

bool NPrefs::FolderFirst() const {
    // This and the following getters ask the defaults store at each call, so a change made there
    // shows at once and there is no member to refresh.
    return defaults_.Bool(QStringLiteral("foldersFirst"));
}
bool NPrefs::ShowAlias() const {
    return defaults_.Bool(QStringLiteral("showAlias"));
}
bool NPrefs::ShowHidden() const {
    return defaults_.Bool(QStringLiteral("showHidden"));
}
bool NPrefs::CaseComp() const {
    return defaults_.Bool(QStringLiteral("caseComp64"));
}
bool NPrefs::Alternating() const {
    return defaults_.Bool(QStringLiteral("brwsAlternateRows"));
}
bool NPrefs::SideBarDisc() const {
    return defaults_.Bool(QStringLiteral("sideBarDisc"));
}
bool NPrefs::SideBarFavor() const {
    return defaults_.Bool(QStringLiteral("sideBarFavor"));
}
bool NPrefs::TlmxFavor() const {
    return defaults_.Bool(QStringLiteral("tlmxFavor"));
}
int32_t NPrefs::OnStartup() const {
    // Derived from the saveConn switch, not from the iOnStartup member that the key table loads.
    return defaults_.Bool(QStringLiteral("saveConn")) ? 1 : 2;
}

QString NPrefs::RingToneName() {
    // Also works before any preferences object exists, by asking the standard store.
    const UserDefaults& defaults = gShared ? gShared->defaults_ : UserDefaults::Standard();
    const QString name = defaults.String(QStringLiteral("ringToneName"));
    // Only a bare file name is accepted: a slash could lead out of the RingTone folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return QString();
    const QString path = NAppHelp::ApplicationSupportFolder() + QStringLiteral("/RingTone/") + name;
    // A name whose file has gone gives a null string, so a returned path existed at the time of
    // the check.
    return QFileInfo::exists(path) ? path : QString();
}

QString NPrefs::Editor() const {
    // Turns an empty text into a null one, so callers can test either way.
    return iEditor.isEmpty() ? QString() : iEditor;
}

QString NPrefs::DefDownPath() {
    // A stored folder that no longer exists is replaced for good: the member takes the fallback
    // found below, and the next Save stores it.
    if (!iDefDownPath.isEmpty() && QFileInfo::exists(iDefDownPath)) return iDefDownPath;
    iDefDownPath = QString();
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo::exists(downloads)) {
        iDefDownPath = downloads;
    } else {
        // The last resort is not checked for existence. If the system names no desktop either, the
        // result is a null string.
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (!desktop.isEmpty()) iDefDownPath = desktop;
    }
    return iDefDownPath;
}

QFont NPrefs::LBrwsFont() const {
    if (FontInstalled(iLBrwsFontName)) {
        QFont font(iLBrwsFontName);
        // A size of 0 or less leaves the font at its default size.
        if (iLBrwsFontSize > 0) font.setPointSizeF(iLBrwsFontSize);
        return font;
    }
    // An unknown family gives the application's font with its own size; the stored name and size
    // stay in the members unchanged.
    return HaveGuiApplication() ? QGuiApplication::font() : QFont();
}

QFont NPrefs::RBrwsFont() const {
    if (FontInstalled(iRBrwsFontName)) {
        QFont font(iRBrwsFontName);
        if (iRBrwsFontSize > 0) font.setPointSizeF(iRBrwsFontSize);
        return font;
    }
    return HaveGuiApplication() ? QGuiApplication::font() : QFont();
}

namespace {
// Copies four stored choices to the caller; a null pointer means that the caller does not want
// that one.
void Combos(int32_t a, int32_t b, int32_t c, int32_t d, int32_t* combo1, int32_t* combo2, int32_t* combo3,
            int32_t* combo4) {
    // Choices run from 0 to 2. Anything else, such as 3 or -1 from a damaged store, is read as 1,
    // while the member keeps its raw value.
    auto valid = [](int32_t v) { return v >= 0 && v <= 2 ? v : 1; };
    if (combo1) *combo1 = valid(a);
    if (combo2) *combo2 = valid(b);
    if (combo3) *combo3 = valid(c);
    if (combo4) *combo4 = valid(d);
}
} // namespace

void NPrefs::SynchroCombosSL(int32_t* combo1, int32_t* combo2, int32_t* combo3, int32_t* combo4) const {
    Combos(iSynchroCombo1SL, iSynchroCombo2SL, iSynchroCombo3SL, iSynchroCombo4SL, combo1, combo2, combo3,
           combo4);
}
void NPrefs::SynchroCombosSR(int32_t* combo1, int32_t* combo2, int32_t* combo3, int32_t* combo4) const {
    Combos(iSynchroCombo1SR, iSynchroCombo2SR, iSynchroCombo3SR, iSynchroCombo4SR, combo1, combo2, combo3,
           combo4);
}
void NPrefs::SynchroCombosM(int32_t* combo1, int32_t* combo2, int32_t* combo3, int32_t* combo4) const {
    Combos(iSynchroCombo1M, iSynchroCombo2M, iSynchroCombo3M, iSynchroCombo4M, combo1, combo2, combo3,
           combo4);
}

// Null pointers are skipped. The password is the default while its read is still open, so an early
// caller may not see the stored one.
void NPrefs::GetProxy(QString* host, QString* user, QString* pass, int32_t* method) const {
    if (host) *host = iPxHost;
    if (user) *user = iPxUser;
    if (pass) *pass = iPxPass;
    if (method) *method = iPxMethod;
}

// Writes the members directly and not through SetColor, so no refresh bit is raised. Colours set
// earlier through the setters are replaced.
void NPrefs::ThemeHasChanged(bool dark) {
    const QColor label = LabelColor();
    iRemoteBColor = iLocalBColor = iRemoteTColor = iLocalTColor = label;
    iHiddenColor = Rgb(0.5, 0.5, 0.5);
    if (dark) {
        iLinkColor = Rgb(0.99, 0.56, 0.25);
        iZipColor = iPackedColor = Rgb(0.42, 0.59, 0.80);
    } else {
        iLinkColor = Rgb(0.64, 0, 0);
        iZipColor = iPackedColor = Rgb(0.11, 0, 0.81);
    }
}

void NPrefs::SortAsText() {
    // The flag spares a second sort; whoever replaces iAsText must clear it first.
    if (iExtSorted) return;
    QString list = iAsText;
    // Brings any spacing into one form: "txt, c,,Log" becomes "Log, c, txt". Empty entries go and
    // duplicates stay.
    list.remove(QLatin1Char(' '));
    QStringList items = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Compares by character code, so capitals come before small letters.
    std::sort(items.begin(), items.end(),
              [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    iAsText = items.join(QStringLiteral(", "));
    iExtSorted = true;
}

// ------------------------------------------------------------------------------------------------ setters

void NPrefs::SetBit(bool& member, bool value, int32_t bits) {
    // The bits collect in iRefresh until someone clears them, and only a real change raises them.
    // The comparison must therefore come before the assignment.
    if (member != value) iRefresh |= bits;
    member = value;
}

void NPrefs::SetColor(QColor& member, const QColor& color, int32_t bits) {
    // As in SetBit. The colour setters below pass 0x1 for the local side, 0x2 for the remote side
    // and both for colours that the two share.
    if (member != color) iRefresh |= bits;
    member = color;
}

void NPrefs::SetShowHidden(bool value) {
    // There is no publishing here: the observer installed in the constructor does that when the
    // stored value changes.
    defaults_.SetValue(QStringLiteral("showHidden"), value);
}

void NPrefs::SetSynchroBrowsing(bool value) {
    // Kept twice: the member was filled once in the constructor and does not follow the store, so
    // both must be set together.
    iSynchroBrowsing = value;
    defaults_.SetValue(QStringLiteral("synchroBrowsing"), value);
}

void NPrefs::SetAsText(const QString& list) {
    iAsText = list;
    // Without this SortAsText would return at once and leave the new list unsorted. Publishing
    // comes last so that the engine gets the sorted form.
    iExtSorted = false;
    SortAsText();
    PublishToEngine();
}

void NPrefs::SetProxy(const QString& host, const QString& user, const QString& pass, int32_t method) {
    iPxHost = host;
    iPxUser = user;
    // The password goes to the secret store right away, while host, user and method reach the
    // defaults only with the next Save.
    SetSecret(pxPassState_, pass);
    iPxMethod = method;
}

void NPrefs::SetAnonPass(const QString& value) {
    SetSecret(anonPassState_, value);
}

// Stores the values unchecked, as the two setters after it do; the getters bring them into range
// through Combos.
void NPrefs::SetSynchroCombosSL(int32_t combo1, int32_t combo2, int32_t combo3, int32_t combo4) {
    iSynchroCombo1SL = combo1;
    iSynchroCombo2SL = combo2;
    iSynchroCombo3SL = combo3;
    iSynchroCombo4SL = combo4;
}
void NPrefs::SetSynchroCombosSR(int32_t combo1, int32_t combo2, int32_t combo3, int32_t combo4) {
    iSynchroCombo1SR = combo1;
    iSynchroCombo2SR = combo2;
    iSynchroCombo3SR = combo3;
    iSynchroCombo4SR = combo4;
}
void NPrefs::SetSynchroCombosM(int32_t combo1, int32_t combo2, int32_t combo3, int32_t combo4) {
    iSynchroCombo1M = combo1;
    iSynchroCombo2M = combo2;
    iSynchroCombo3M = combo3;
    iSynchroCombo4M = combo4;
}

void NPrefs::SetLocalBColor(const QColor& color) {
    SetColor(iLocalBColor, color, 0x1);
}
void NPrefs::SetZipColor(const QColor& color) {
    SetColor(iZipColor, color, 0x1);
}
void NPrefs::SetPackedColor(const QColor& color) {
    SetColor(iPackedColor, color, 0x1);
}
void NPrefs::SetHiddenColor(const QColor& color) {
    SetColor(iHiddenColor, color, 0x1 | 0x2);
}
void NPrefs::SetLinkColor(const QColor& color) {
    SetColor(iLinkColor, color, 0x1 | 0x2);
}
void NPrefs::SetRemoteBColor(const QColor& color) {
    SetColor(iRemoteBColor, color, 0x2);
}

void NPrefs::SetResolveLinks(bool value) {
    // The remote side needs redrawing and the engine needs the new value, so this setter does
    // both.
    SetBit(iResolveLinks, value, 0x2);
    PublishToEngine();
}

void NPrefs::SetEditor(const QString& path) {
    // The editor has a bit of its own, apart from those of the two panes.
    if (iEditor != path) iRefresh |= 0x10;
    iEditor = path;
}

void NPrefs::SetLBrwsFont(const QString& name, float size, const QColor& color) {
    // 0x201 joins the local side's 0x1 with a separate bit, 0x200, for its font. A change of name,
    // size or colour is enough to raise both.
    if (iLBrwsFontName != name || iLBrwsFontSize != size || iLocalTColor != color) iRefresh |= 0x201;
    iLBrwsFontName = name;
    iLBrwsFontSize = size;
    iLocalTColor = color;
}

void NPrefs::SetRBrwsFont(const QString& name, float size, const QColor& color) {
    // The remote counterpart: 0x2 for the side and 0x400 for its font.
    if (iRBrwsFontName != name || iRBrwsFontSize != size || iRemoteTColor != color) iRefresh |= 0x402;
    iRBrwsFontName = name;
    iRBrwsFontSize = size;
    iRemoteTColor = color;
}

void NPrefs::SetPresDate(bool value) {
    // This setter and those down to SetDefActionFor change values that the engine sees only
    // through its snapshot. Without the publishing call it would go on working with the old ones.
    iPresDate = value;
    PublishToEngine();
}
void NPrefs::SetDefPerm(bool value) {
    iDefPerm = value;
    PublishToEngine();
}
void NPrefs::SetForceAscii(bool value) {
    iForceAscii = value;
    PublishToEngine();
}
void NPrefs::SetFollowLinks(bool value) {
    iFollowLinks = value;
    PublishToEngine();
}
void NPrefs::SetLocalLinks(bool value) {
    iLocalLinks = value;
    PublishToEngine();
}
void NPrefs::SetDSStore(bool value) {
    iDSStore = value;
    PublishToEngine();
}
void NPrefs::SetTxtCre(uint32_t code) {
    iTxtCre = code;
    PublishToEngine();
}
void NPrefs::SetTxtTyp(uint32_t code) {
    iTxtTyp = code;
    PublishToEngine();
}
void NPrefs::SetDefActionFor(const QString& patterns) {
    iDefActionFor = patterns;
    PublishToEngine();
}

// Builds a complete new set of values at each call and hands it over in one piece. A setting added
// for the engine must be filled in here, and its setter must call this function.
void NPrefs::PublishToEngine() {
    NPrefsEngineProvider::Values v;
    v.showHidden = ShowHidden();
    v.showAlias = ShowAlias();
    v.resolveLinks = ResolveLinks();
    v.defPerm = DefPerm();
    v.presDate = PresDate();
    v.preCalcSize = PreCalcSize();
    v.makeDefAct = MakeDefAct();
    v.forceAscii = ForceAscii();
    v.connRetry = ConnRetry();
    v.connRetryDelay = ConnRetryDelay();
    v.followLinks = FollowLinks();
    v.localLinks = LocalLinks();
    v.dsStore = DSStore();
    // Has no member here; it is read from the store, and the constructor's observer republishes it
    // on a change.
    v.linkErrors = defaults_.Bool(QStringLiteral("linkErrors"));
    v.lineEnd = LineEnd();
    // The engine works with std::string, so both lists are converted to UTF-8.
    v.asText = iAsText.toStdString();
    v.defActionFor = iDefActionFor.toStdString();
    v.txtCre = TxtCre();
    v.txtTyp = TxtTyp();
    v.optTextFiles = OptTextFiles();
    // The values are moved away, so v must not be used after this call.
    engine_->Publish(std::move(v));
}
