/*
 * Checks how the settings model reads stored values, answers from them and writes them back on a
 * save or at the end of its life. Every fixture test has its own plist file: Start makes a model
 * over it, and Cycle plays a whole start and quit, reloads the file and returns the Prefs
 * dictionary found there. Passwords take a second path, to a secret store, with only a reference
 * to the account left in the dictionary. Those tests therefore compare the dictionary, the store's
 * contents, the notices given to the user and often the raw bytes of the file. A model has to be
 * destroyed before the file is judged as the next start would see it.
 */
#include "common/prefs/NPrefs.h"

#include "common/base/NAppHelp.h"
#include "common/prefs/PrefsDictionary.h"
#include "engine/core/PrefsAccessors.h"
#include "engine/text/GDriveExtension.h"
#include "platform/PropertyList.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "tests/platform/SecretService.h"
#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QStandardPaths>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace {

// An in-memory secret store that can be told to fail, or to hold its answers until told.
class FakeSecretStore : public SecretStore {
public:
    FakeSecretStore() : SecretStore(QStringLiteral("fake")) {}

    // Answers every call held so far, in order.
    void Release() {
        // The held calls are moved out before the first is answered, because an answer can make
        // the model ask again. Such a new call then lands in the emptied member and waits for the
        // next Release, instead of growing the list being walked.
        auto held = std::move(this->held);
        this->held.clear();
        for (auto& answer : held)
            answer();
    }

    std::map<QString, QString> secrets;
    // Looked at when an answer is given, not when the call is made: a held call fails if this is
    // true at the time of Release.
    bool failing = false;
    // Looked at when a call is made. Clearing it lets later calls through but does not answer
    // those already held; that takes Release.
    bool holding = false;
    int reads = 0;
    // Counts the requests to write, including held and failing ones, so an unchanged count proves
    // that the store was not even asked.
    int writes = 0;
    std::vector<std::function<void()>> held;

protected:
    // Packs the whole operation into a closure and either runs it at once or puts it in the held
    // list. When nothing is held, finish is called before Run returns, so the model must cope with
    // an answer that arrives inside its own request.
    void Run(Operation operation, const QString& account, const QString& secret, Finish finish) override {
        // The account, the secret and the callback are captured by value, since a held answer runs
        // long after the caller's arguments are gone.
        auto answer = [this, operation, account, secret, finish] {
            // Failing covers reading, writing and removing alike and leaves the stored secrets
            // untouched. The text "down" is what a test later looks for in the user's notice.
            if (failing) return finish({Status::Unavailable, {}, QStringLiteral("down")});
            switch (operation) {
            case Operation::Read: {
                auto it = secrets.find(account);
                if (it == secrets.end()) return finish({Status::NotFound, {}, QStringLiteral("none")});
                return finish({Status::Ok, it->second, {}});
            }
            case Operation::Write:
                secrets[account] = secret;
                return finish({Status::Ok, {}, {}});
            case Operation::Remove:
                // Removing an account that is not there also counts as success.
                secrets.erase(account);
                return finish({Status::Ok, {}, {}});
            }
        };
        if (operation == Operation::Read) ++reads;
        if (operation == Operation::Write) ++writes;
        if (holding)
            held.push_back(answer);
        else
            answer();
    }
};

// Holds what outlives a single model: the settings file, the secret store and the notices
// received. The framework makes a new fixture object for each test, so nothing but the files in
// the scratch folder passes from one test to the next.
class NPrefsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The user's folders of the tests, so that the Downloads and Public folders are known.
        const QString home = testutil::ScratchDir() + QStringLiteral("/home");
        QDir().mkpath(home + QStringLiteral("/Downloads"));
        QDir().mkpath(home + QStringLiteral("/Public"));
        // QStandardPaths takes the Downloads and Public folders from this file in the config home,
        // so it is written once, before the first test asks for them. Without it the expected
        // paths would depend on the machine.
        QFile dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(home) + "/Downloads\"\n");
        dirs.write("XDG_PUBLICSHARE_DIR=\"" + QFile::encodeName(home) + "/Public\"\n");
        dirs.write("XDG_DESKTOP_DIR=\"" + QFile::encodeName(home) + "/Desktop\"\n");
    }

    void SetUp() override {
        // Static, so the number keeps rising from test to test and each one gets a file name that
        // no earlier test of this process has used.
        static int serial = 0;
        path_ = testutil::ScratchDir() + QStringLiteral("/prefs-%1.plist").arg(++serial);
        Reopen();
    }

    // A fresh defaults object over the same file, as at the next start.
    void Reopen() {
        defaults_ = std::make_unique<UserDefaults>(path_);
        ASSERT_TRUE(defaults_->Load());
    }

    std::unique_ptr<NPrefs> Start() {
        auto prefs = std::make_unique<NPrefs>(*defaults_, &secrets_);
        // The handler can only be set once the model exists. A notice raised while it was being
        // made is kept until then, so none is lost here.
        prefs->SetSecretNoticeHandler(
            [this](const NPrefs::SecretNotice& notice) { notices_.push_back(notice); });
        return prefs;
    }

    // Lets the secret store answer whatever the model asked.
    static void Settle(NPrefs& prefs) {
        EXPECT_TRUE(testutil::WaitFor([&] { return !prefs.SecretsBusy(); }));
    }

    // A start and a quit of the application over the stored values.
    QVariantMap Cycle(const std::function<void(NPrefs&)>& change = {}) {
        {
            auto prefs = Start();
            Settle(*prefs);
            if (change) change(*prefs);
            Settle(*prefs);
        }
        // Loading again after the model is gone makes the result what the next start would find in
        // the file, not what the old defaults object had in memory.
        Reopen();
        return defaults_->Dictionary(QStringLiteral("Prefs"));
    }

    QByteArray FileBytes() const {
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Neither the secret nor its scrambled form is anywhere in the settings file.
    void ExpectNotInFile(const QString& secret) const {
        const QByteArray bytes = FileBytes();
        // An unreadable file comes back as empty bytes and would pass every check below, so it has
        // to be ruled out first.
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_FALSE(bytes.contains(secret.toUtf8())) << secret.toStdString();
        // The scrambled form can be turned back into the password by PrefsDictionary, so finding
        // it counts as finding the secret.
        const QString scrambled = PrefsDictionary::ScrambledPassword(secret);
        EXPECT_FALSE(bytes.contains(scrambled.toUtf8())) << secret.toStdString();
        // Past its marker, which the XML list may hold escaped.
        EXPECT_FALSE(bytes.contains(scrambled.mid(1).toUtf8())) << secret.toStdString();
    }

    void StorePrefs(const QVariantMap& prefs) {
        // Replaces the whole dictionary, so a model started afterwards finds these keys in it and
        // no others. It has to be called before Start, as the model takes up its stored values
        // when it is made.
        ASSERT_TRUE(defaults_->SetValue(QStringLiteral("Prefs"), prefs));
    }

    static QString Downloads() { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); }

    QString path_;
    std::unique_ptr<UserDefaults> defaults_;
    // Shared by all models of one test, as a real store would be across runs of the application:
    // what one Cycle stores, the next can read back.
    FakeSecretStore secrets_;
    // Collects over the whole test and is not emptied between models, so the expected sizes count
    // everything told since the test began.
    std::vector<NPrefs::SecretNotice> notices_;
};

// Makes a 64-bit QVariant. The first-start test compares the type as well as the value, and a
// plain literal would make an int there and fail.
QVariant I(qint64 v) {
    return QVariant(v);
}

} // namespace

// The process-wide pointer must go back to null when its model is destroyed, or later callers
// would follow a pointer to a dead object.
TEST_F(NPrefsTest, TheProcessWideModelIsTheLastMade) {
    EXPECT_EQ(NPrefs::Shared(), nullptr);
    {
        auto prefs = Start();
        EXPECT_EQ(NPrefs::Shared(), prefs.get());
    }
    EXPECT_EQ(NPrefs::Shared(), nullptr);
}

TEST_F(NPrefsTest, SeventySixDefaultsAreRegistered) {
    const QVariantMap registered = NPrefs::RegisteredDefaults();
    EXPECT_EQ(registered.size(), 76);
    auto prefs = Start();
    EXPECT_EQ(defaults_->Integer(QStringLiteral("OnStartup")), 2);
    // All 32 bits are set, so every feature tip is still due. The LL suffix keeps the expected
    // value positive and 64 bits wide.
    EXPECT_EQ(defaults_->Integer(QStringLiteral("showDemo")), 0xFFFFFFFFLL);
    EXPECT_EQ(defaults_->String(QStringLiteral("geoDisplay")), QStringLiteral("country"));
    EXPECT_TRUE(defaults_->Bool(QStringLiteral("showHidden")));
    EXPECT_FALSE(defaults_->Bool(QStringLiteral("linkErrors"))); // not registered
    // Only the time of day is compared, and in local time: 22:00 to 05:00 is meant by the user's
    // clock, whatever day the stored date carries.
    const QDateTime from = defaults_->Date(QStringLiteral("schedFrom")).toLocalTime();
    const QDateTime to = defaults_->Date(QStringLiteral("schedTo")).toLocalTime();
    EXPECT_EQ(from.time(), QTime(22, 0));
    EXPECT_EQ(to.time(), QTime(5, 0));
}

TEST_F(NPrefsTest, AFirstStartWritesTheDictionaryWithEveryDefault) {
    const QVariantMap written = Cycle();
    // Already in sorted order, and with js and xsl twice: the model sorts the entries but does not
    // drop doubles, so the written text must repeat them too.
    const QString list = QStringLiteral(
        "as, asm, asp, atom, atomcat, c, cc, cfm, cgi, conf, cpp, css, csv, def, dhtml, dic, dtd, "
        "ecma, es6, es7, f, f77, f90, for, h, hh, hpp, htm, html, java, jhtml, js, js, json, list, log, "
        "m, md, mm, opml, p, pas, php, phtml, pl, rb, rss, rt, rtf, rtx, ruby, s, sgm, sgml, sh, shtml, "
        "sql, swift, text, tsv, txt, vbs, vcf, vcs, webapp, wri, xht, xhtml, xml, xsl, xsl, xslt, xspf");
    const QVariantMap expected{
        {"ResolveLinks44", false},
        {"QuitOnLast", false},
        {"ForceAscii", false},
        {"FollowLinks", false},
        {"LocalLinks", true},
        {"MacNewsAdded", true},
        {"ShowQuick", false},
        {"Offline44", true},
        {"MoveToTrash", true},
        {"BeepWhenDone", true},
        {"MouseConf", false},
        {"ColSize", true},
        {"ColDate", true},
        {"ColKind", false},
        {"ColAttr", false},
        {"ColExt", false},
        {"ColDDate", true},
        {"ColDTime", true},
        {"TimeSec", false},
        {"ColSizeR", true},
        {"ColDateR", false},
        {"ColKindR", false},
        {"ColAttrR", false},
        {"ColExtR", false},
        {"ColDDateR", false},
        {"ColDTimeR", false},
        {"TimeSecR", false},
        {"CFU40", true},
        {"PreserveDate", true},
        {"DefPerm", false},
        {"SetTxt", false},
        {"OptTextFiles4", false},
        {"EnableSD", true},
        {"SegmentsInTM6", false},
        {"ABAdvanced", false},
        {"SortAB", false},
        {"ABCDOpen", false},
        {"FavorPrefStatic", false},
        {"ShowCtC", false},
        {"MakeDefAct", false},
        {"v3Started", true},
        {"RemoveFromTM", true},
        {"TMAuto", false},
        {"TMCron", true},
        {"TMSOT", false},
        {"CacheLimit", true},
        {"AutoClose", true},
        {"QOWCheck", true},
        {"TMUploadAgain", true},
        {"DownDefFolder", true},
        {"AltSound", false},
        {"DSStore6", true},
        {"LeoFileSelect", true},
        {"PathTabName", false},
        {"StartWith", I(2)},
        {"SegSize6", I(100)},
        {"FileAction", I(2)},
        {"RemFileAction32", I(2)},
        {"NewConn", I(2)},
        {"ToolSelect", I(0)},
        {"NumOfTMAuto6", I(6)},
        {"SplitState", I(0)},
        {"SynchroCombo1SL", I(1)},
        {"SynchroCombo2SL", I(1)},
        {"SynchroCombo3SL", I(0)},
        {"SynchroCombo4SL", I(0)},
        {"SynchroCombo1SR", I(0)},
        {"SynchroCombo2SR", I(0)},
        {"SynchroCombo3SR", I(1)},
        {"SynchroCombo4SR", I(1)},
        {"SynchroCombo1M", I(1)},
        {"SynchroCombo2M", I(1)},
        {"SynchroCombo3M", I(1)},
        {"SynchroCombo4M", I(1)},
        {"SynchroType", I(1)},
        {"FullSynchro", false},
        {"ConnRetry", I(30)},
        {"ConnRetryDelay", I(15)},
        {"PxHost", ""},
        {"PxUser", ""},
        {"PxPass", ""},
        {"PxMethod", I(1)},
        {"TxtCre", I(0x74747874)},
        {"TxtTyp", I(0x54455854)},
        {"FontName", "Lucida Grande"},
        {"Font2Name", "Lucida Grande"},
        {"FontSize", I(12)},
        {"Font2Size", I(12)},
        {"DownAsTxt34", list},
        {"LastSel", "*"},
        {"DefDownPath", Downloads()},
        {"OnStartup", I(2)},
        {"showDemo", I(0xFFFFFFFF)},
        {"LastSelAB", ""},
        {"Sound", ""},
        {"EditorPath", ""},
        {"TMUploadServer7", ""},
        {"TMUploadPath", ""},
        {"CurrDirLn", ""},
        {"CurrDirRn", ""},
    };
    // The loop below looks only at keys it knows, so a key that is written by mistake shows up in
    // this count alone; the message then lists all the keys found.
    ASSERT_EQ(written.size(), 101) << QStringList(written.keys()).join(' ').toStdString();
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        ASSERT_TRUE(written.contains(it.key())) << it.key().toStdString();
        // QVariant's equality can convert between number types, so a value written as the wrong
        // kind could still compare equal; the type is checked on its own for that reason.
        EXPECT_EQ(written.value(it.key()).typeId(), it.value().typeId()) << it.key().toStdString();
        EXPECT_EQ(written.value(it.key()), it.value()) << it.key().toStdString();
    }
    // The hundred-and-first: the anonymous password, scrambled, never in clear.
    const QString anon = written.value(QStringLiteral("AnonPass")).toString();
    // The stored text must differ from the address, yet reading it through PrefsDictionary must
    // give the address back.
    EXPECT_NE(anon, NPrefs::DefaultAnonPass());
    EXPECT_EQ(PrefsDictionary::GetPasswordFromPrefsOrSetDef(written, QStringLiteral("AnonPass"), {}),
              NPrefs::DefaultAnonPass());
    EXPECT_EQ(defaults_->Dictionary(QStringLiteral("Synchro")),
              (QVariantMap{{"IgnoreDate", true}, {"SubDirs", true}}));
    // Two separate facts: the key has been written, and its dictionary is empty. The second check
    // alone could not show that anything was stored.
    EXPECT_TRUE(defaults_->HasStoredValue(QStringLiteral("MainWnd")));
    EXPECT_TRUE(defaults_->Dictionary(QStringLiteral("MainWnd")).isEmpty());
    // The default address is not treated as a secret, so a first run leaves the store empty.
    EXPECT_TRUE(secrets_.secrets.empty());
}

TEST_F(NPrefsTest, AFirstStartServesTheDefaults) {
    auto prefs = Start();
    // False during the first run itself, although the dictionary written at its end holds true for
    // v3Started.
    EXPECT_FALSE(prefs->V3Started());
    EXPECT_TRUE(prefs->LocalLinks());
    EXPECT_TRUE(prefs->PresDate());
    EXPECT_EQ(prefs->AnonPass(), NPrefs::DefaultAnonPass());
    // SegSize6 counts units of 524288 bytes, so the default of 100 means 52,428,800 bytes.
    EXPECT_EQ(prefs->MinSegmentSize(), 100 * 524288);
    EXPECT_EQ(prefs->TxtCre(), 0x74747874u);
    EXPECT_EQ(prefs->LBrwsFontName(), QStringLiteral("Lucida Grande"));
    EXPECT_EQ(prefs->LBrwsFontSize(), 12.0f);
    // This default is served to readers but is not among the keys a first run writes.
    EXPECT_EQ(prefs->DefActionFor(), QStringLiteral("*.sit *.dmg"));
    EXPECT_TRUE(prefs->ABDefItem().isNull());
    EXPECT_TRUE(prefs->IgnoreDate());
    EXPECT_EQ(prefs->LastTab(), -1);
    EXPECT_EQ(prefs->LeftStr(), QStringLiteral("Time left:"));
    EXPECT_FALSE(prefs->LinkingStr().isEmpty());
    EXPECT_TRUE(prefs->ExtSorted());
    EXPECT_TRUE(prefs->Ssl());
}

TEST_F(NPrefsTest, MigrationsBringOlderSettingsIntoTheCurrentForm) {
    const QString publicShare = QStandardPaths::writableLocation(QStandardPaths::PublicShareLocation);
    // A case gives the Prefs dictionary and the separate top-level values to store. Its check then
    // sees the running model, the dictionary that model saved and the defaults object, so it can
    // tell a value that is only read differently from one that is also rewritten.
    struct Case {
        const char* what;
        QVariantMap prefs;
        QVariantMap topLevel;
        std::function<void(NPrefs&, const QVariantMap& written, const UserDefaults&)> check;
    };
    const Case cases[] = {
        {"AlternatingBrowser goes to the top-level key once",
         {{"AlternatingBrowser", false}},
         {},
         [](NPrefs& p, const QVariantMap& written, const UserDefaults& d) {
             EXPECT_FALSE(p.Alternating());
             EXPECT_FALSE(d.Bool("brwsAlternateRows"));
             // The old key must leave the dictionary, or it would override the user's later choice
             // at each start.
             EXPECT_FALSE(written.contains("AlternatingBrowser"));
         }},
        {"nib leaves the text-mode list",
         {{"DownAsTxt34", "txt, nib,htm"}},
         {},
         [](NPrefs& p, const QVariantMap& written, const UserDefaults& d) {
             // The entry nib goes together with its blanks and the rest is sorted: "txt, nib,htm"
             // becomes "htm, txt".
             EXPECT_EQ(p.AsText(), "htm, txt");
             EXPECT_EQ(written.value("DownAsTxt34"), "htm, txt");
             // This mark makes the clean-up happen once. With it set, a nib that the user adds
             // later is kept, as a case further down shows.
             EXPECT_TRUE(d.Bool("DownAsTxtConverted"));
         }},
        {"only whole nib entries go",
         {{"DownAsTxt34", "nibble, nib, mnib"}},
         {},
         [](NPrefs& p, const QVariantMap&, const UserDefaults&) { EXPECT_EQ(p.AsText(), "mnib, nibble"); }},
        {"a list of nib alone is kept",
         {{"DownAsTxt34", "nib"}},
         {},
         [](NPrefs& p, const QVariantMap&, const UserDefaults&) { EXPECT_EQ(p.AsText(), "nib"); }},
        {"a converted list keeps a later nib",
         {{"DownAsTxt34", "txt, nib"}},
         {{"DownAsTxtConverted", true}},
         [](NPrefs& p, const QVariantMap&, const UserDefaults&) { EXPECT_EQ(p.AsText(), "nib, txt"); }},
        {"OnStartup 0 counts as 2",
         {{"OnStartup", 0}},
         {},
         [](NPrefs&, const QVariantMap& written, const UserDefaults&) {
             // The stored 0 was an int, while the model writes the number back as a 64-bit 2.
             EXPECT_EQ(written.value("OnStartup"), I(2));
         }},
        {"OnStartup 1 stays",
         {{"OnStartup", 1}},
         {},
         [](NPrefs&, const QVariantMap& written, const UserDefaults&) {
             EXPECT_EQ(written.value("OnStartup"), I(1));
         }},
        {"the download folder * becomes Downloads",
         {{"DefDownPath", "*"}},
         {},
         [](NPrefs& p, const QVariantMap& written, const UserDefaults&) {
             EXPECT_EQ(p.DefDownPath(), Downloads());
             EXPECT_EQ(written.value("DefDownPath"), Downloads());
         }},
        {"an empty home of the server becomes the shared folder",
         {{"CtCHome", ""}},
         {},
         [publicShare](NPrefs& p, const QVariantMap& written, const UserDefaults&) {
             EXPECT_EQ(p.HomeDir(), publicShare);
             EXPECT_EQ(written.value("CtCHome"), ""); // never written back
         }},
        {"a set home of the server stays",
         {{"CtCHome", "/srv/files"}},
         {},
         [](NPrefs& p, const QVariantMap&, const UserDefaults&) { EXPECT_EQ(p.HomeDir(), "/srv/files"); }},
        {"the server always uses TLS",
         {{"CtCSSL", false}},
         {},
         [](NPrefs& p, const QVariantMap& written, const UserDefaults&) {
             // The getter answers true without regard to the stored false, and that false is left
             // in the dictionary as it was.
             EXPECT_TRUE(p.Ssl());
             EXPECT_EQ(written.value("CtCSSL"), false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old defaults object goes first, then its file, and only then is a new one opened
        // over the same path. Each case thus begins with nothing stored by the one before.
        defaults_.reset();
        QFile::remove(path_);
        Reopen();
        StorePrefs(c.prefs);
        for (auto it = c.topLevel.begin(); it != c.topLevel.end(); ++it)
            defaults_->SetValue(it.key(), it.value());
        {
            // Saving while the model is still alive lets the check compare its answers with what
            // it has just written.
            auto prefs = Start();
            prefs->Save();
            c.check(*prefs, defaults_->Dictionary(QStringLiteral("Prefs")), *defaults_);
        }
    }
}

TEST_F(NPrefsTest, AStoredValueOfTheWrongKindReadsAsTheDefaultAndIsRewritten) {
    // None of these is converted to the wanted kind: "3" does not count as 3, nor "YES" as true.
    // Each one is treated as if nothing had been stored under its key.
    StorePrefs({{"QuitOnLast", "YES"},
                {"LocalLinks", QByteArray("1")},
                {"NewConn", "3"},
                {"FontName", 12},
                {"FontSize", "big"},
                {"SegSize6", QVariantList{1}},
                {"TxtCre", "ttxt"},
                {"showDemo", "all"},
                {"AnonPass", 5},
                {"DownAsTxt34", QVariantMap()}});
    defaults_->SetValue(QStringLiteral("Synchro"), QVariantMap{{"IgnoreDate", "no"}});
    const QVariantMap written = Cycle([](NPrefs& p) {
        EXPECT_FALSE(p.QuitOnLast());
        EXPECT_TRUE(p.LocalLinks());
        EXPECT_EQ(p.ConnMode(), 2);
        EXPECT_EQ(p.LBrwsFontName(), "Lucida Grande");
        EXPECT_EQ(p.LBrwsFontSize(), 12.0f);
        EXPECT_EQ(p.MinSegmentSize(), 100 * 524288);
        EXPECT_EQ(p.TxtCre(), 0x74747874u);
        // The text "all" is no number, so the default mask with all 32 bits set applies, and 0x40
        // is one of them.
        EXPECT_TRUE(p.ShowDemo(0x40));
        EXPECT_EQ(p.AnonPass(), NPrefs::DefaultAnonPass());
        EXPECT_TRUE(p.AsText().startsWith("as, asm"));
        EXPECT_TRUE(p.IgnoreDate());
    });
    // The defaults replace the unusable values in the file as well, so the next start finds values
    // of the right kind.
    EXPECT_EQ(written.value("QuitOnLast"), false);
    EXPECT_EQ(written.value("NewConn"), I(2));
    EXPECT_EQ(written.value("FontName"), "Lucida Grande");
    EXPECT_EQ(written.value("TxtCre"), I(0x74747874));
    EXPECT_EQ(defaults_->Dictionary(QStringLiteral("Synchro")).value("IgnoreDate"), true);
}

TEST_F(NPrefsTest, FixedSettingsAnswerTheirConstantsWhateverIsStored) {
    // Each stored value differs from what its getter must answer. ConnRetry, for one, is stored as
    // 30 and read as 3, so a getter that went by the stored value would fail here.
    StorePrefs({{"ConnRetry", 30},
                {"ConnRetryDelay", 15},
                {"ToolSelect", 7},
                {"StartWith", 1},
                {"NumOfTMAuto6", 9},
                {"SplitState", 4},
                {"MoveToTrash", false},
                {"EnableSD", false},
                {"DownDefFolder", false},
                {"LeoFileSelect", false},
                {"OptTextFiles4", true},
                {"SetTxt", true},
                {"MakeDefAct", true},
                {"RemoveFromTM", true},
                {"SegmentsInTM6", true},
                {"AutoClose", true},
                {"ShowQuick", true},
                {"CtCAllow", true}});
    // Run twice on the same model, before and after the setters, so that neither stored nor newly
    // set values can show through.
    auto check = [](NPrefs& p) {
        EXPECT_TRUE(p.PreCalcSize());
        EXPECT_TRUE(p.EnableSD());
        EXPECT_TRUE(p.MoveToTrash());
        EXPECT_TRUE(p.DownDefFolder());
        EXPECT_TRUE(p.LeoSelect());
        EXPECT_FALSE(p.OptTextFiles());
        EXPECT_FALSE(p.SetTxt());
        EXPECT_FALSE(p.MakeDefAct());
        EXPECT_FALSE(p.RemoveDoneFromTM());
        EXPECT_FALSE(p.SegmentsInTM());
        EXPECT_FALSE(p.AutoClose());
        EXPECT_FALSE(p.ShowQuick());
        EXPECT_FALSE(p.CtCAllow());
        EXPECT_FALSE(p.PAB());
        EXPECT_TRUE(p.TMUploadServer().isEmpty());
        EXPECT_EQ(p.ToolSelect(), 1);
        EXPECT_EQ(p.StartWith(), 2);
        EXPECT_EQ(p.LineEnd(), 2);
        EXPECT_EQ(p.ConnRetry(), 3);
        EXPECT_EQ(p.ConnRetryDelay(), 20);
        EXPECT_EQ(p.MaxNumOfAutoTransfer(), 5);
        EXPECT_EQ(p.SplitLeftView(), -2);
        // The engine sees the same.
        EXPECT_EQ(PrefsConnRetry(), 3);
        EXPECT_EQ(PrefsConnRetryDelay(), 20);
        EXPECT_TRUE(PrefsPreCalcSize());
        EXPECT_FALSE(PrefsMakeDefAct());
        EXPECT_FALSE(PrefsOptTextFiles());
        // The engine's yes or no must agree with the fixed LineEnd of 2 above.
        EXPECT_TRUE(PrefsUnixLineEnds());
    };
    const QVariantMap written = Cycle([&](NPrefs& p) {
        check(p);
        // What a window would store changes nothing a reader sees.
        p.SetConnRetry(12);
        p.SetMaxNumOfAutoTransfer(1);
        p.SetMoveToTrash(false);
        p.SetAutoClose(true);
        p.SetTMUploadServer(QUrl(QStringLiteral("x-store://site/1")));
        p.SetLineEnd(1);
        check(p);
    });
    // The members themselves are still kept.
    EXPECT_EQ(written.value("ConnRetry"), I(12));
    // No setter touched this one: the stored 15 is carried through to the file although the getter
    // answers 20.
    EXPECT_EQ(written.value("ConnRetryDelay"), I(15));
    EXPECT_EQ(written.value("NumOfTMAuto6"), I(1));
    EXPECT_EQ(written.value("MoveToTrash"), false);
    EXPECT_EQ(written.value("CtCAllow"), true); // never written
}

TEST_F(NPrefsTest, ValuesSurviveAStartAndAQuitUnchanged) {
    // Some of these values sit at the edges: 5000000000 does not fit in 32 bits, and 0xFFFFFFFF
    // fits only in an unsigned 32-bit number. Losing width on the way in or out would change them.
    StorePrefs({{"SegSize6", 9999},
                {"FileAction", I(5000000000LL)},
                {"TxtTyp", I(0xFFFFFFFFLL)},
                {"FontSize", 15},
                {"AutoMacB", false},
                {"DefActionFor", "*.zip"},
                {"CtCIP", "10.0.0.1"},
                {"CtCPort", 4000},
                {"CtCPass", PrefsDictionary::ScrambledPassword("server pw")},
                {"UnknownKey", "kept"},
                {"CurrDirLn", "/left"}});
    defaults_->SetValue(QStringLiteral("MainWnd"), QVariantMap{{"frame", "1 2 3 4"}});
    const QVariantMap written = Cycle([](NPrefs& p) {
        // The product is 5,242,355,712, too large for 32 bits, so the expected value needs the LL
        // and the model a 64-bit result.
        EXPECT_EQ(p.MinSegmentSize(), 9999LL * 524288);
        EXPECT_EQ(p.DblClickFile(), 5000000000LL);
        EXPECT_EQ(p.TxtTyp(), 0xFFFFFFFFu);
        EXPECT_FALSE(p.AutoMacB());
        EXPECT_EQ(p.DefActionFor(), "*.zip");
        EXPECT_EQ(p.IP(), "10.0.0.1");
        EXPECT_EQ(p.CtCPort(), 4000);
        EXPECT_EQ(p.CtCPass(), "server pw");
        EXPECT_EQ(p.CurrDirSpecL(), "/left");
        // These setters change the running model only. After the quit the file must still hold
        // false, "*.zip" and 4000.
        p.SetAutoMacB(true);
        p.SetDefActionFor("*.tar");
        p.SetCtCPort(1);
    });
    EXPECT_EQ(written.value("SegSize6"), I(9999));
    EXPECT_EQ(written.value("FileAction"), I(5000000000LL));
    EXPECT_EQ(written.value("TxtTyp"), I(0xFFFFFFFFLL));
    EXPECT_EQ(written.value("FontSize"), I(15));
    // Never written: the stored values stay whatever the members became.
    EXPECT_EQ(written.value("AutoMacB"), false);
    EXPECT_EQ(written.value("DefActionFor"), "*.zip");
    EXPECT_EQ(written.value("CtCPort"), I(4000));
    EXPECT_EQ(written.value("CtCIP"), "10.0.0.1");
    // A key the model does not know survives, so the dictionary has to be updated in place and not
    // rebuilt from the known keys.
    EXPECT_EQ(written.value("UnknownKey"), "kept");
    // A first run stores an empty MainWnd; one that exists already must not be replaced by it.
    EXPECT_EQ(defaults_->Dictionary(QStringLiteral("MainWnd")).value("frame"), "1 2 3 4");
}

TEST_F(NPrefsTest, FeatureTipsStayShownAfterARestart) {
    Cycle([](NPrefs& p) {
        EXPECT_TRUE(p.ShowDemo(4));
        p.SetDontShowDemo(4);
        EXPECT_FALSE(p.ShowDemo(4));
        // One bit still due is enough. After 4 is cleared from the mask, 4 | 8 still meets bit 8.
        EXPECT_TRUE(p.ShowDemo(4 | 8));
    });
    Cycle([](NPrefs& p) {
        // A new model over the same file, so the cleared bit must have come from what the first
        // one wrote.
        EXPECT_FALSE(p.ShowDemo(4));
        EXPECT_TRUE(p.ShowDemo(8));
    });
}

TEST_F(NPrefsTest, OnStartupFollowsSaveConnWhateverWasSet) {
    auto prefs = Start();
    // The argument has no effect on the result. With saveConn untouched the answer is 1 even after
    // a 2 was set, and with saveConn false it is 2 even after a 1.
    prefs->SetOnStartup(2);
    EXPECT_EQ(prefs->OnStartup(), 1);
    defaults_->SetValue(QStringLiteral("saveConn"), false);
    prefs->SetOnStartup(1);
    EXPECT_EQ(prefs->OnStartup(), 2);
}

TEST_F(NPrefsTest, TheTextModeListIsKeptSorted) {
    auto prefs = Start();
    // Blanks are trimmed and the empty entry is dropped before sorting; the result is joined with
    // a comma and one space.
    prefs->SetAsText(QStringLiteral("txt,  htm , ,php"));
    EXPECT_EQ(prefs->AsText(), QStringLiteral("htm, php, txt"));
    // A repeated entry stays: "b,a,b" keeps both of its b's.
    prefs->SetAsText(QStringLiteral("b,a,b"));
    EXPECT_EQ(prefs->AsText(), QStringLiteral("a, b, b"));
    XString engine;
    EXPECT_EQ(std::string(PrefsTextExtensions(engine).View()), "a, b, b");
}

TEST_F(NPrefsTest, SettersMarkWhatThePanesMustRedraw) {
    auto prefs = Start();
    const QColor other = QColor::fromRgbF(0.3f, 0.2f, 0.1f);
    struct Case {
        const char* what;
        std::function<void(NPrefs&)> change;
        int32_t bits;
    };
    // The mask is made of separate bits. In these cases 0x1 goes with the local pane and 0x2 with
    // the remote one, and the colours of hidden files and links set both, which gives 0x3. A
    // changed font adds a bit of its own, hence 0x201 and 0x402. Setting a value that is already
    // there marks nothing, which spares a redraw.
    const Case cases[] = {
        {"local background", [&](NPrefs& p) { p.SetLocalBColor(other); }, 0x1},
        {"same local background", [&](NPrefs& p) { p.SetLocalBColor(p.LocalBColor()); }, 0},
        {"archives", [&](NPrefs& p) { p.SetZipColor(other); }, 0x1},
        {"packages", [&](NPrefs& p) { p.SetPackedColor(other); }, 0x1},
        {"hidden", [&](NPrefs& p) { p.SetHiddenColor(other); }, 0x3},
        {"same hidden", [&](NPrefs& p) { p.SetHiddenColor(p.HiddenColor()); }, 0},
        {"links", [&](NPrefs& p) { p.SetLinkColor(other); }, 0x3},
        {"remote background", [&](NPrefs& p) { p.SetRemoteBColor(other); }, 0x2},
        {"resolve links", [&](NPrefs& p) { p.SetResolveLinks(!p.ResolveLinks()); }, 0x2},
        {"left size column", [&](NPrefs& p) { p.SetCol2(!p.Col2()); }, 0x4},
        {"left seconds", [&](NPrefs& p) { p.SetSeconds(!p.Seconds()); }, 0x4},
        {"same left column", [&](NPrefs& p) { p.SetCol5(p.Col5()); }, 0},
        {"right date part", [&](NPrefs& p) { p.SetCol3DateR(!p.Col3DateR()); }, 0x8},
        {"editor", [&](NPrefs& p) { p.SetEditor("/usr/bin/vi"); }, 0x10},
        {"same editor", [&](NPrefs& p) { p.SetEditor(p.Editor()); }, 0},
        {"local font size", [&](NPrefs& p) { p.SetLBrwsFont(p.LBrwsFontName(), 13.5f, p.LocalTColor()); },
         0x201},
        {"same local font",
         [&](NPrefs& p) { p.SetLBrwsFont(p.LBrwsFontName(), p.LBrwsFontSize(), p.LocalTColor()); }, 0},
        {"remote text colour",
         [&](NPrefs& p) { p.SetRBrwsFont(p.RBrwsFontName(), p.RBrwsFontSize(), other); }, 0x402},
        {"computer-to-computer", [&](NPrefs& p) { p.SetCtCAllow(true); }, 0x800},
        {"plain setting", [&](NPrefs& p) { p.SetBeepWhenDone(!p.BeepWhenDone()); }, 0},
    };
    for (const Case& c : cases) {
        // Clears the bits of the previous case. The changed settings themselves stay, as one model
        // serves all cases, which is why the "same" cases pass back the model's current value.
        prefs->SetRefresh(0);
        c.change(*prefs);
        EXPECT_EQ(prefs->Refresh(), c.bits) << c.what;
    }
}

TEST_F(NPrefsTest, PaneColoursFollowTheAppearance) {
    auto prefs = Start();
    // Both appearances are applied to one model in turn, so the second call must replace the
    // colours that the first one set.
    prefs->ThemeHasChanged(true);
    EXPECT_EQ(prefs->LinkColor(), QColor::fromRgbF(0.99f, 0.56f, 0.25f));
    EXPECT_EQ(prefs->ZipColor(), QColor::fromRgbF(0.42f, 0.59f, 0.80f));
    prefs->ThemeHasChanged(false);
    EXPECT_EQ(prefs->LinkColor(), QColor::fromRgbF(0.64f, 0.0f, 0.0f));
    EXPECT_EQ(prefs->PackedColor(), QColor::fromRgbF(0.11f, 0.0f, 0.81f));
    EXPECT_EQ(prefs->HiddenColor(), QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    // The text colour comes from the application's palette and not from a fixed value like the
    // others.
    EXPECT_EQ(prefs->LocalTColor(), QGuiApplication::palette().color(QPalette::WindowText));
}

TEST_F(NPrefsTest, PaneFontsFallBackToTheApplicationFont) {
    auto prefs = Start();
    // "Lucida Grande" is not a font of this system.
    EXPECT_EQ(prefs->LBrwsFont(), QGuiApplication::font());
    // Needs DejaVu Sans to be installed, since the model answers with the application's font when
    // it cannot find the chosen one.
    prefs->SetRBrwsFont(QStringLiteral("DejaVu Sans"), 14.0f, prefs->RemoteTColor());
    EXPECT_EQ(prefs->RBrwsFont().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(prefs->RBrwsFont().pointSizeF(), 14.0);
}

TEST_F(NPrefsTest, AMissingDownloadFolderIsReplaced) {
    auto prefs = Start();
    const QString gone = testutil::ScratchDir() + QStringLiteral("/no-such-folder");
    // This folder is never created, so the model must answer with Downloads instead; the existing
    // folder further down is taken as it is.
    prefs->SetDefDownPath(gone);
    EXPECT_EQ(prefs->DefDownPath(), Downloads());
    const QString here = testutil::ScratchDir();
    prefs->SetDefDownPath(here);
    EXPECT_EQ(prefs->DefDownPath(), here);
}

TEST_F(NPrefsTest, SynchroCombosOutsideTheirRangeReadAsOne) {
    // The values 5 and -1 lie outside the range and read as 1, while 2 and 0 are kept. The number
    // 1 stands in for a bad choice even where another default applies, as for the combos that
    // start at 0.
    StorePrefs(
        {{"SynchroCombo1SL", 5}, {"SynchroCombo2SL", -1}, {"SynchroCombo3SL", 2}, {"SynchroCombo4SL", 0}});
    auto prefs = Start();
    int32_t a = 0, b = 0, c = 0, d = 0;
    prefs->SynchroCombosSL(&a, &b, &c, &d);
    EXPECT_EQ(std::vector<int32_t>({a, b, c, d}), std::vector<int32_t>({1, 1, 2, 0}));
    // The same rule holds for values that come through a setter: only the 9 turns into 1.
    prefs->SetSynchroCombosM(0, 2, 9, 1);
    prefs->SynchroCombosM(&a, &b, &c, &d);
    EXPECT_EQ(std::vector<int32_t>({a, b, c, d}), std::vector<int32_t>({0, 2, 1, 1}));
}

TEST_F(NPrefsTest, TheUploadServerUrlIsKeptInItsArchive) {
    // The archive has to be checked in the file, because the getter for this server answers an
    // empty URL whatever was set.
    const QVariantMap written = Cycle([](NPrefs& p) { p.SetTMUploadServer(QUrl("x-store://sites/p1")); });
    const QVariant archive = written.value("TMUploadServer7");
    ASSERT_EQ(archive.typeId(), QMetaType::QByteArray);
    // A run that changes nothing must carry the archive over byte for byte. Writing back what the
    // getter says would lose the URL.
    const QVariantMap again = Cycle();
    EXPECT_EQ(again.value("TMUploadServer7"), archive);

    StorePrefs({{"TMUploadServer7", QByteArray("not an archive")}});
    // Bytes that cannot be read as an archive are replaced by the empty string that a first run
    // writes.
    EXPECT_EQ(Cycle().value("TMUploadServer7"), "");
}

TEST_F(NPrefsTest, TheFileExtensionSwitchFollowsItsDefault) {
    auto prefs = Start();
    EXPECT_TRUE(GDriveExtension::ShowExtension());
    // The switch is looked up at each call, so a change of the stored value takes effect without a
    // new model.
    defaults_->SetValue(QStringLiteral("showFileExt"), false);
    EXPECT_FALSE(GDriveExtension::ShowExtension());
    // With the stored value removed the default comes through again, and that is true.
    defaults_->Remove(QStringLiteral("showFileExt"));
    EXPECT_TRUE(GDriveExtension::ShowExtension());
}

TEST_F(NPrefsTest, TheRingToneIsLookedUpInTheDataFolder) {
    auto prefs = Start();
    EXPECT_TRUE(NPrefs::RingToneName().isNull());
    const QString folder = NAppHelp::ApplicationSupportFolder() + QStringLiteral("/RingTone");
    QDir().mkpath(folder);
    QFile tone(folder + QStringLiteral("/bell.aiff"));
    ASSERT_TRUE(tone.open(QIODevice::WriteOnly));
    // The file stays empty: it only has to exist for its path to be returned.
    tone.close();
    defaults_->SetValue(QStringLiteral("ringToneName"), QStringLiteral("bell.aiff"));
    EXPECT_EQ(NPrefs::RingToneName(), tone.fileName());
    // This name points one folder up from RingTone, where no such file lies, and the answer is
    // null again.
    defaults_->SetValue(QStringLiteral("ringToneName"), QStringLiteral("../bell.aiff"));
    EXPECT_TRUE(NPrefs::RingToneName().isNull());
}

TEST_F(NPrefsTest, TheEngineSeesTheRegisteredDefaultsOfAFreshModel) {
    // The engine's own defaults (before the model exists) must be what the model says.
    const PrefsProvider& before = PrefsProvider::Defaults();
    auto prefs = Start();
    XString list, patterns;
    // From here on the Prefs functions answer from the new model, while before still gives the
    // engine's built-in values. A default changed on one side only makes its pair differ.
    EXPECT_EQ(PrefsShowHidden(), before.ShowHidden());
    EXPECT_EQ(PrefsShowAlias(), before.ShowAlias());
    EXPECT_EQ(PrefsResolveLinks(), before.ResolveLinks());
    EXPECT_EQ(PrefsDefPerm(), before.DefPerm());
    EXPECT_EQ(PrefsPresDate(), before.PresDate());
    EXPECT_EQ(PrefsForceAscii(), before.ForceAscii());
    EXPECT_EQ(PrefsFollowLinks(), before.FollowLinks());
    EXPECT_EQ(PrefsLocalLinks(), before.LocalLinks());
    EXPECT_EQ(PrefsDSStore(), before.DSStore());
    EXPECT_EQ(PrefsLinkErrors(), before.LinkErrors());
    EXPECT_EQ(PrefsTxtCre(), before.TxtCre());
    EXPECT_EQ(PrefsTxtTyp(), before.TxtTyp());
    EXPECT_EQ(std::string(PrefsTextExtensions(list).View()), before.AsText());
    EXPECT_EQ(std::string(PrefsDefActionFor(patterns).View()), before.DefActionFor());
}

// --- Secrets --------------------------------------------------------------------------------------

TEST_F(NPrefsTest, TheDefaultAnonymousAddressStaysScrambledInTheDictionary) {
    const QVariantMap written = Cycle();
    EXPECT_EQ(written.value("AnonPass").typeId(), QMetaType::QString);
    // Not a single write was asked for: the default address is no secret and stays out of the
    // store.
    EXPECT_EQ(secrets_.writes, 0);
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(NPrefs::DefaultAnonPass().toUtf8()));
}

TEST_F(NPrefsTest, ARealAnonymousPasswordGoesToTheSecretStore) {
    const QVariantMap written = Cycle([](NPrefs& p) { p.SetAnonPass(QStringLiteral("s3cret!")); });
    // In place of the password the dictionary holds a small map that names the account to ask for.
    EXPECT_EQ(written.value("AnonPass"),
              (QVariantMap{{"SecretStoreAccount", NPrefs::SecretAccount("AnonPass")}}));
    EXPECT_EQ(secrets_.secrets[NPrefs::SecretAccount("AnonPass")], QStringLiteral("s3cret!"));
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("s3cret!"));

    // The next start reads it back; an unchanged secret is not written again.
    const int writes = secrets_.writes;
    // The change only reads here, so the unchanged write count proves that the quit compared the
    // secret and left the store alone.
    Cycle([](NPrefs& p) { EXPECT_EQ(p.AnonPass(), QStringLiteral("s3cret!")); });
    EXPECT_EQ(secrets_.writes, writes);

    // Back to the address: into the dictionary again, and out of the store.
    const QVariantMap back = Cycle([](NPrefs& p) { p.SetAnonPass(NPrefs::DefaultAnonPass()); });
    EXPECT_EQ(back.value("AnonPass").typeId(), QMetaType::QString);
    // A password left behind here would stay in the store with no setting referring to it.
    EXPECT_TRUE(secrets_.secrets.empty());
}

TEST_F(NPrefsTest, ScrambledAndClearAnonymousPasswordsOfOlderVersionsAreRead) {
    StorePrefs({{"AnonPass", PrefsDictionary::ScrambledPassword("old@address")}});
    Cycle([](NPrefs& p) { EXPECT_EQ(p.AnonPass(), "old@address"); });
    // Replaces the dictionary of the first half, including any reference to the store in it, so
    // the second model can know the address only from this clear text.
    StorePrefs({{"AnonPass", "clear@address"}});
    Cycle([](NPrefs& p) { EXPECT_EQ(p.AnonPass(), "clear@address"); });
}

TEST_F(NPrefsTest, AClearProxyPasswordMovesIntoTheSecretStore) {
    StorePrefs({{"PxHost", "proxy.example"}, {"PxUser", "me"}, {"PxPass", "proxypw"}, {"PxMethod", 3}});
    // The change sets nothing: an ordinary start and quit is enough to move the password out of
    // the file.
    const QVariantMap written = Cycle([](NPrefs& p) {
        QString host, user, pass;
        int32_t method = 0;
        p.GetProxy(&host, &user, &pass, &method);
        EXPECT_EQ(host, "proxy.example");
        EXPECT_EQ(user, "me");
        EXPECT_EQ(pass, "proxypw");
        EXPECT_EQ(method, 3);
    });
    EXPECT_EQ(written.value("PxPass"),
              (QVariantMap{{"SecretStoreAccount", NPrefs::SecretAccount("PxPass")}}));
    EXPECT_EQ(written.value("PxHost"), "proxy.example");
    EXPECT_EQ(secrets_.secrets[NPrefs::SecretAccount("PxPass")], "proxypw");
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("proxypw"));

    Cycle([](NPrefs& p) {
        QString pass;
        // A null pointer stands for a value the caller does not want.
        p.GetProxy(nullptr, nullptr, &pass, nullptr);
        EXPECT_EQ(pass, "proxypw");
        // An empty password means that there is none, so the store must drop the old one and the
        // dictionary goes back to an empty string instead of a reference.
        p.SetProxy("proxy.example", "me", "", 3);
    });
    EXPECT_TRUE(secrets_.secrets.empty());
    EXPECT_EQ(defaults_->Dictionary(QStringLiteral("Prefs")).value("PxPass"), "");
}

TEST_F(NPrefsTest, ASecretTheStoreDoesNotTakeLivesForTheSessionOnlyAndTheUserIsTold) {
    secrets_.failing = true;
    const QVariantMap written = Cycle([this](NPrefs& p) {
        p.SetProxy("h", "u", "proxypw", 1);
        p.SetAnonPass("anonpw");
        // The notices depend on the store's answers, so they can be counted only after the model
        // has settled.
        Settle(p);
        // Told, and still used while the program runs.
        ASSERT_EQ(notices_.size(), 2u);
        EXPECT_EQ(notices_[0].kind, NPrefs::SecretNotice::Kind::NotStored);
        EXPECT_EQ(notices_[0].key, "PxPass");
        EXPECT_EQ(notices_[1].key, "AnonPass");
        for (const auto& notice : notices_) {
            EXPECT_TRUE(notice.message.contains("down")) << notice.message.toStdString();
            // Both passwords end in "pw", so this one check shows that the message gives away
            // neither of them.
            EXPECT_FALSE(notice.message.contains("pw")) << notice.message.toStdString();
        }
        QString pass;
        p.GetProxy(nullptr, nullptr, &pass, nullptr);
        EXPECT_EQ(pass, "proxypw");
        EXPECT_EQ(p.AnonPass(), "anonpw");
    });
    // Only the password is dropped; the host set in the same call is kept.
    EXPECT_EQ(written.value("PxPass"), "");
    EXPECT_EQ(written.value("PxHost"), "h");
    EXPECT_EQ(PrefsDictionary::GetPasswordFromPrefsOrSetDef(written, "AnonPass", {}),
              NPrefs::DefaultAnonPass());
    ExpectNotInFile("proxypw");
    ExpectNotInFile("anonpw");

    // The next session starts without them.
    secrets_.failing = false;
    // The store works again, but both passwords lived only in the model that is now gone, so this
    // one starts with no proxy password and the default address.
    Cycle([](NPrefs& p) {
        QString pass;
        p.GetProxy(nullptr, nullptr, &pass, nullptr);
        EXPECT_EQ(pass, "");
        EXPECT_EQ(p.AnonPass(), NPrefs::DefaultAnonPass());
    });
    // Nothing is written late either: a refused secret is not tried again by a later session.
    EXPECT_TRUE(secrets_.secrets.empty());
}

TEST_F(NPrefsTest, AnOlderClearProxyPasswordTheStoreDoesNotTakeLeavesTheFile) {
    StorePrefs({{"PxHost", "proxy.example"}, {"PxPass", "proxypw"}});
    secrets_.failing = true;
    // Told at start, before any window could listen: the notice waits for the handler.
    auto prefs = std::make_unique<NPrefs>(*defaults_, &secrets_);
    // The model is made directly and not by Start, which would set the handler at once. Here the
    // store has already refused when the handler arrives, and the notice must still reach it.
    Settle(*prefs);
    prefs->SetSecretNoticeHandler([this](const NPrefs::SecretNotice& notice) { notices_.push_back(notice); });
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].key, "PxPass");
    EXPECT_EQ(notices_[0].kind, NPrefs::SecretNotice::Kind::NotStored);
    QString pass;
    prefs->GetProxy(nullptr, nullptr, &pass, nullptr);
    EXPECT_EQ(pass, "proxypw");
    // The quit writes the dictionary without the clear password it was loaded with, even though no
    // other copy remains after this session.
    prefs.reset();
    ExpectNotInFile("proxypw");
}

TEST_F(NPrefsTest, WithoutASecretStoreSecretsLiveForTheSessionOnly) {
    StorePrefs({{"PxPass", QVariantMap{{"SecretStoreAccount", NPrefs::SecretAccount("PxPass")}}}});
    {
        NPrefs prefs(*defaults_, nullptr);
        prefs.SetSecretNoticeHandler(
            [this](const NPrefs::SecretNotice& notice) { notices_.push_back(notice); });
        // With no store there is nothing to wait for, which is why the notices can be counted
        // right after the setter.
        EXPECT_FALSE(prefs.SecretsBusy());
        prefs.SetAnonPass("anonpw");
        ASSERT_EQ(notices_.size(), 2u);
        // The first notice concerns the proxy reference that could not be followed at the start,
        // the second the password set just now.
        EXPECT_EQ(notices_[0].kind, NPrefs::SecretNotice::Kind::NotRead);
        EXPECT_EQ(notices_[1].kind, NPrefs::SecretNotice::Kind::NotStored);
        EXPECT_EQ(prefs.AnonPass(), "anonpw");
    }
    Reopen();
    // The proxy password no store could read stays referred to; the new secret is nowhere.
    const QVariantMap written = defaults_->Dictionary("Prefs");
    EXPECT_EQ(written.value("PxPass"),
              (QVariantMap{{"SecretStoreAccount", NPrefs::SecretAccount("PxPass")}}));
    ExpectNotInFile("anonpw");
}

TEST_F(NPrefsTest, TheStoreIsAskedWithoutWaitingAndLateAnswersKeepTheUsersChoice) {
    // This run still gets its answers at once. It leaves two secrets in the store and two
    // references in the file for the model below to ask about.
    Cycle([](NPrefs& p) {
        p.SetProxy("h", "u", "stored", 1);
        p.SetAnonPass("anon-stored");
    });
    secrets_.holding = true;

    auto prefs = std::unique_ptr<NPrefs>();
    // Making the model, setting a password and saving must all return without running an event
    // loop; waiting in one for the store would let other events in at a point where the caller
    // does not expect them.
    EXPECT_FALSE(testutil::RunsAnEventLoop([&] {
        prefs = Start();
        prefs->SetAnonPass("typed meanwhile");
        prefs->Save();
    }));
    // Nothing answered yet: the defaults stand in, and the references stay.
    ASSERT_TRUE(prefs->SecretsBusy());
    QString pass;
    prefs->GetProxy(nullptr, nullptr, &pass, nullptr);
    EXPECT_EQ(pass, "");
    // A second object over the same file shows what Save has written, while the model goes on
    // using its own.
    UserDefaults reader(path_);
    ASSERT_TRUE(reader.Load());
    EXPECT_EQ(reader.Dictionary("Prefs").value("PxPass"),
              (QVariantMap{{"SecretStoreAccount", NPrefs::SecretAccount("PxPass")}}));

    bool settled = false;
    prefs->WhenSecretsSettled([&] { settled = true; });
    // Gives a callback that comes too early the time to run and be noticed.
    testutil::ProcessEventsFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(settled);
    // One round may not be enough: an answered read can lead to the write of the typed password,
    // which is held in its turn. The loop goes on until no call is left.
    while (!secrets_.held.empty()) {
        secrets_.Release();
        testutil::ProcessEventsFor(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(testutil::WaitFor([&] { return settled; }));
    EXPECT_FALSE(prefs->SecretsBusy());
    prefs->GetProxy(nullptr, nullptr, &pass, nullptr);
    EXPECT_EQ(pass, "stored");
    // The value typed while the store was being read wins over the stored one.
    EXPECT_EQ(prefs->AnonPass(), "typed meanwhile");
    // Winning in memory is not enough; the typed password must also replace the old one in the
    // store.
    EXPECT_EQ(secrets_.secrets[NPrefs::SecretAccount("AnonPass")], "typed meanwhile");
    EXPECT_TRUE(notices_.empty());
}

TEST_F(NPrefsTest, AWriteThatFailsAfterASaveIsToldAndNotKept) {
    secrets_.failing = true;
    // Together with failing this splits the refusal from the request: the calls wait first and are
    // refused only at Release.
    secrets_.holding = true;
    {
        auto prefs = Start();
        prefs->SetProxy("h", "u", "proxypw", 1);
        prefs->Save(); // as when the preferences window closes
        // The store has not answered yet, so there is nothing to tell, and the save had to go
        // ahead without knowing how the write would end.
        EXPECT_TRUE(notices_.empty());
        secrets_.Release();
        Settle(*prefs);
        ASSERT_EQ(notices_.size(), 1u);
        QString pass;
        prefs->GetProxy(nullptr, nullptr, &pass, nullptr);
        EXPECT_EQ(pass, "proxypw");
    }
    Reopen();
    // By the time of the quit the refusal was known, so the file must hold neither the password
    // nor a reference to an account that never received it.
    EXPECT_EQ(defaults_->Dictionary("Prefs").value("PxPass"), "");
    ExpectNotInFile("proxypw");
}

TEST_F(NPrefsTest, ASecretTheStoreCannotGiveIsNotOverwritten) {
    Cycle([](NPrefs& p) { p.SetProxy("h", "u", "proxypw", 1); });
    // From here the store refuses to read. The model shows an empty password, but it must not take
    // that for the user's choice when it quits, or it would replace the reference and lose a
    // secret that still exists.
    secrets_.failing = true;
    const QVariantMap written = Cycle([](NPrefs& p) {
        QString pass;
        p.GetProxy(nullptr, nullptr, &pass, nullptr);
        EXPECT_EQ(pass, "");
    });
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].kind, NPrefs::SecretNotice::Kind::NotRead);
    EXPECT_EQ(notices_[0].key, "PxPass");
    EXPECT_EQ(written.value("PxPass"),
              (QVariantMap{{"SecretStoreAccount", NPrefs::SecretAccount("PxPass")}}));
    secrets_.failing = false;
    // Once the store answers again, the kept reference leads back to the password.
    Cycle([](NPrefs& p) {
        QString pass;
        p.GetProxy(nullptr, nullptr, &pass, nullptr);
        EXPECT_EQ(pass, "proxypw");
    });
}

// Against a Secret Service that hangs: nothing waits for it, and the secret it never took is
// nowhere in the file.
TEST_F(NPrefsTest, AHangingSecretServiceHoldsNothingAndGetsNoSecretIntoTheFile) {
    // Without a Secret Service to start on this machine the test is skipped, not failed.
    testutil::SecretService service;
    const QString why = service.Start();
    if (!why.isEmpty()) GTEST_SKIP() << "No Secret Service: " << why.toStdString();
    // The short limit of 300 milliseconds is what ends the wait for the paused service, so that
    // Settle below can finish.
    SecretStore store(SecretStore::DefaultService(), std::chrono::milliseconds(300));
    // Paused before the model exists, so none of its requests can be answered in time.
    service.Pause();
    std::unique_ptr<NPrefs> prefs;
    EXPECT_FALSE(testutil::RunsAnEventLoop([&] {
        prefs = std::make_unique<NPrefs>(*defaults_, &store);
        prefs->SetProxy("h", "u", "proxypw", 1);
        prefs->Save();
    }));
    prefs->SetSecretNoticeHandler([this](const NPrefs::SecretNotice& notice) { notices_.push_back(notice); });
    Settle(*prefs);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].kind, NPrefs::SecretNotice::Kind::NotStored);
    // Quitting must not wait in an event loop either, although the service is still paused.
    EXPECT_FALSE(testutil::RunsAnEventLoop([&] { prefs.reset(); }));
    ExpectNotInFile("proxypw");
    Reopen();
    EXPECT_EQ(defaults_->Dictionary("Prefs").value("PxPass"), "");
}

TEST_F(NPrefsTest, SaveWritesTheDictionaryWhileTheModelLives) {
    auto prefs = Start();
    prefs->SetQuitOnLast(true);
    prefs->Save();
    // A separate object sees only what has reached the file, so a value kept merely in memory
    // would not pass.
    UserDefaults reader(path_);
    ASSERT_TRUE(reader.Load());
    EXPECT_EQ(reader.Dictionary(QStringLiteral("Prefs")).value("QuitOnLast"), true);
    prefs->SetQuitOnLast(false);
    prefs->Save();
    // Loading again must replace what the reader took in before, so that the second save can be
    // seen through the same object.
    ASSERT_TRUE(reader.Load());
    EXPECT_EQ(reader.Dictionary(QStringLiteral("Prefs")).value("QuitOnLast"), false);
}
