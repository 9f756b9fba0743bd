/*
 * Checks the settings store against a property list file on disk. A read takes the stored value if
 * it has the kind asked for, then the registered default, then the empty value. A change takes
 * effect in memory and is signalled at once, while the file follows on a later turn of the event
 * loop or when Synchronize is called. Load goes the other way and replaces the stored values, or
 * leaves them alone if the file can't be read.
 */
#include "platform/UserDefaults.h"

#include "platform/PropertyList.h"
#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // The counter is static, so it outlives the fixture objects and gives each test its own
    // folder, defaults-1, defaults-2 and so on. The folder is made here, but not the file.
    void SetUp() override {
        static int serial = 0;
        dir_ = testutil::ScratchDir() + QStringLiteral("/defaults-%1").arg(++serial);
        QDir().mkpath(dir_);
        path_ = dir_ + QStringLiteral("/test.plist");
    }

    // Returns the keys signalled while the action ran, in signal order and with repeats, so a key
    // signalled twice shows up twice.
    QStringList Changes(UserDefaults& defaults, const std::function<void()>& action) {
        QStringList keys;
        auto connection = QObject::connect(&defaults, &UserDefaults::ValueChanged,
                                           [&](const QString& key) { keys.append(key); });
        action();
        // The slot writes to the local list by reference, so it must be cut off before this
        // function returns.
        QObject::disconnect(connection);
        return keys;
    }

    // Writes past PropertyList, which is how a test gets a file that is no valid list. A failed
    // ASSERT leaves this helper, not the calling test.
    void WriteRaw(const QByteArray& bytes) {
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QString dir_;
    QString path_;
};

} // namespace

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerUntilAValueIsStored) {
    UserDefaults defaults(path_);
    defaults.RegisterDefaults({{QStringLiteral("showHidden"), true}, {QStringLiteral("brwsFontSize"), 12}});
    EXPECT_TRUE(defaults.Bool(QStringLiteral("showHidden")));
    EXPECT_EQ(defaults.Integer(QStringLiteral("brwsFontSize")), 12);
    EXPECT_FALSE(defaults.HasStoredValue(QStringLiteral("showHidden")));
    EXPECT_FALSE(defaults.Value(QStringLiteral("unknown")).isValid());

    ASSERT_TRUE(defaults.SetValue(QStringLiteral("showHidden"), false));
    EXPECT_FALSE(defaults.Bool(QStringLiteral("showHidden")));
    EXPECT_TRUE(defaults.HasStoredValue(QStringLiteral("showHidden")));

    defaults.Remove(QStringLiteral("showHidden"));
    EXPECT_TRUE(defaults.Bool(QStringLiteral("showHidden")));
}

TEST_F(UserDefaultsTest, AStoredValueOfTheWrongKindReadsAsTheDefault) {
    UserDefaults defaults(path_);
    defaults.RegisterDefaults({{QStringLiteral("bool"), true},
                               {QStringLiteral("int"), 12},
                               {QStringLiteral("string"), QStringLiteral("country")},
                               {QStringLiteral("data"), QByteArray("abc")},
                               {QStringLiteral("list"), QVariantList{1}},
                               {QStringLiteral("dict"), QVariantMap{{QStringLiteral("k"), 1}}},
                               {QStringLiteral("date"), QDateTime::fromSecsSinceEpoch(0, Qt::UTC)}});
    for (const char* key : {"bool", "int", "list", "dict", "date", "data"})
        ASSERT_TRUE(defaults.SetValue(QString::fromLatin1(key), QStringLiteral("YES")));
    ASSERT_TRUE(defaults.SetValue(QStringLiteral("string"), 5));

    EXPECT_TRUE(defaults.Bool(QStringLiteral("bool")));
    EXPECT_EQ(defaults.Integer(QStringLiteral("int")), 12);
    EXPECT_EQ(defaults.String(QStringLiteral("string")), QStringLiteral("country"));
    EXPECT_EQ(defaults.Data(QStringLiteral("data")), QByteArray("abc"));
    EXPECT_EQ(defaults.Array(QStringLiteral("list")), QVariantList{QVariant(qint64(1))});
    EXPECT_EQ(defaults.Dictionary(QStringLiteral("dict")).value(QStringLiteral("k")), QVariant(qint64(1)));
    EXPECT_EQ(defaults.Date(QStringLiteral("date")), QDateTime::fromSecsSinceEpoch(0, Qt::UTC));

    // Without a registered default of the right kind the answer is the empty value.
    ASSERT_TRUE(defaults.SetValue(QStringLiteral("unregistered"), QStringLiteral("1")));
    // The text "1" is not turned into true or the number 1, and below the number 7 is not turned
    // into "7".
    EXPECT_FALSE(defaults.Bool(QStringLiteral("unregistered")));
    EXPECT_EQ(defaults.Integer(QStringLiteral("unregistered")), 0);
    ASSERT_TRUE(defaults.SetValue(QStringLiteral("number"), 7));
    EXPECT_EQ(defaults.String(QStringLiteral("number")), QString());
}

TEST_F(UserDefaultsTest, BooleansIntegersAndRealsAllCountAsNumbers) {
    UserDefaults defaults(path_);
    ASSERT_TRUE(defaults.SetValue(QStringLiteral("b"), true));
    ASSERT_TRUE(defaults.SetValue(QStringLiteral("i"), 0));
    ASSERT_TRUE(defaults.SetValue(QStringLiteral("r"), 2.7));
    ASSERT_TRUE(defaults.SetValue(QStringLiteral("huge"), 1e300));
    EXPECT_EQ(defaults.Integer(QStringLiteral("b")), 1);
    EXPECT_FALSE(defaults.Bool(QStringLiteral("i")));
    // 2.7 is cut to 2, not rounded to 3; as a boolean it is true because it is not zero.
    EXPECT_EQ(defaults.Integer(QStringLiteral("r")), 2);
    EXPECT_TRUE(defaults.Bool(QStringLiteral("r")));
    EXPECT_EQ(defaults.Double(QStringLiteral("i")), 0.0);
    // 1e300 is far beyond the 64-bit range, which ends near 9.2e18; the read gives 0 rather than
    // the nearest limit.
    EXPECT_EQ(defaults.Integer(QStringLiteral("huge")), 0);
}

TEST_F(UserDefaultsTest, ValuesAreKeptInTheirPropertyListForm) {
    UserDefaults defaults(path_);
    ASSERT_TRUE(defaults.SetValue(QStringLiteral("list"), QStringList{QStringLiteral("a")}));
    ASSERT_TRUE(defaults.SetValue(QStringLiteral("int"), int(3)));
    ASSERT_TRUE(
        defaults.SetValue(QStringLiteral("date"), QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC)));
    // Storing changes the types: the QStringList reads back as a QVariantList and the int as a
    // 64-bit integer, even with no file written or loaded.
    EXPECT_EQ(defaults.Value(QStringLiteral("list")).typeId(), QMetaType::QVariantList);
    EXPECT_EQ(defaults.Value(QStringLiteral("int")).typeId(), QMetaType::LongLong);
    // The 123 ms are dropped, 1700000000123 becoming 1700000000000, as dates in an XML property
    // list have whole seconds.
    EXPECT_EQ(defaults.Date(QStringLiteral("date")).toMSecsSinceEpoch(), 1700000000000LL);
}

TEST_F(UserDefaultsTest, AValueNoListCanHoldIsRefusedAndTheOldOneStays) {
    UserDefaults defaults(path_);
    ASSERT_TRUE(defaults.SetValue(QStringLiteral("k"), QStringLiteral("old")));
    QString error;
    const QStringList changed = Changes(defaults, [&] {
        EXPECT_FALSE(defaults.SetValue(QStringLiteral("k"), QUrl(QStringLiteral("ftp://h/")), &error));
        // Here the type fits but the content doesn't: U+0007 is a control character that XML 1.0
        // text cannot hold. The error argument may be left out.
        EXPECT_FALSE(defaults.SetValue(QStringLiteral("k"), QStringLiteral("bell\u0007")));
    });
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(defaults.String(QStringLiteral("k")), QStringLiteral("old"));
}

TEST_F(UserDefaultsTest, ChangeSignalsComeOncePerRealChange) {
    UserDefaults defaults(path_);
    defaults.RegisterDefaults({{QStringLiteral("a"), true}});

    EXPECT_EQ(Changes(defaults, [&] { defaults.SetValue(QStringLiteral("a"), false); }), QStringList{"a"});
    EXPECT_TRUE(Changes(defaults, [&] { defaults.SetValue(QStringLiteral("a"), false); }).isEmpty());
    // Remove signals too, because readers fall back from the stored false to the registered true.
    EXPECT_EQ(Changes(defaults, [&] { defaults.Remove(QStringLiteral("a")); }), QStringList{"a"});
    // Storing what the default already says changes nothing a reader sees.
    EXPECT_TRUE(Changes(defaults, [&] { defaults.SetValue(QStringLiteral("a"), true); }).isEmpty());
    EXPECT_TRUE(Changes(defaults, [&] { defaults.Remove(QStringLiteral("a")); }).isEmpty());
    // A registration only shows where nothing is stored.
    defaults.SetValue(QStringLiteral("b"), 1);
    // For b the stored 1 hides the new default 2, so nothing is signalled; c has nothing stored
    // and goes from no value to 3.
    EXPECT_EQ(Changes(defaults,
                      [&] {
                          defaults.RegisterDefaults({{QStringLiteral("b"), 2}, {QStringLiteral("c"), 3}});
                      }),
              QStringList{"c"});
}

TEST_F(UserDefaultsTest, ObserveCallsOnlyForItsKey) {
    UserDefaults defaults(path_);
    QObject context;
    int calls = 0;
    defaults.Observe(QStringLiteral("watched"), &context, [&] { ++calls; });
    defaults.SetValue(QStringLiteral("other"), 1);
    defaults.SetValue(QStringLiteral("watched"), 1);
    defaults.SetValue(QStringLiteral("watched"), 2);
    EXPECT_EQ(calls, 2);
}

TEST_F(UserDefaultsTest, ValuesSurviveAWriteAndALoad) {
    // Holds text beyond ASCII, a negative number, raw bytes and nested containers. The byte array
    // is given its length 2, or it would end at its leading zero byte.
    const QVariantMap values{
        {QStringLiteral("s"), QStringLiteral("t\u00e9xt")},
        {QStringLiteral("n"), qint64(-5)},
        {QStringLiteral("d"), QByteArray("\x00\x01", 2)},
        {QStringLiteral("m"), QVariantMap{{QStringLiteral("x"), QVariantList{true, 1.5}}}}};
    {
        UserDefaults defaults(path_);
        for (auto it = values.begin(); it != values.end(); ++it)
            ASSERT_TRUE(defaults.SetValue(it.key(), it.value()));
        QString error;
        ASSERT_TRUE(defaults.Synchronize(&error)) << error.toStdString();
    }
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("<?xml"));
    struct stat st {};
    // The low nine mode bits must be 0600: the owner may read and write, group and others have no
    // access.
    ASSERT_EQ(::stat(QFile::encodeName(path_).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    UserDefaults again(path_);
    QString error;
    ASSERT_TRUE(again.Load(&error)) << error.toStdString();
    EXPECT_EQ(again.StoredValues(), values);
}

TEST_F(UserDefaultsTest, AChangeIsWrittenOnTheNextTurnOfTheEventLoop) {
    UserDefaults defaults(path_);
    defaults.SetValue(QStringLiteral("k"), 1);
    ASSERT_TRUE(testutil::WaitFor([&] { return QFile::exists(path_); }));
    EXPECT_EQ(PropertyList::ReadFile(path_).value.toMap().value(QStringLiteral("k")), QVariant(qint64(1)));
}

TEST_F(UserDefaultsTest, LoadReplacesStoredValuesAndSignalsWhatChanged) {
    ASSERT_TRUE(PropertyList::WriteFile(path_,
                                        QVariantMap{{QStringLiteral("same"), 1}, {QStringLiteral("new"), 2}},
                                        PropertyList::Format::Xml));
    UserDefaults defaults(path_);
    // The store now holds same=1 and gone=3, the file same=1 and new=2. Load replaces instead of
    // merging, so gone is dropped and new appears, both with a signal, while same stays silent.
    defaults.SetValue(QStringLiteral("same"), 1);
    defaults.SetValue(QStringLiteral("gone"), 3);
    bool ok = false;
    QStringList changed = Changes(defaults, [&] { ok = defaults.Load(); });
    ASSERT_TRUE(ok);
    changed.sort();
    EXPECT_EQ(changed, (QStringList{"gone", "new"}));
    EXPECT_FALSE(defaults.HasStoredValue(QStringLiteral("gone")));
}

TEST_F(UserDefaultsTest, ABrokenFileLeavesTheSettingsInPlaceAndIsKeptAside) {
    const QByteArray good =
        PropertyList::Write(QVariantMap{{QStringLiteral("k"), QStringLiteral("from file")}},
                            PropertyList::Format::Xml)
            .bytes;
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Three ways to be unreadable: a list cut off in the middle, bytes in no list format, and a
    // well-formed list whose root is an array and so can't hold keyed settings.
    const Case cases[] = {
        {"truncated", good.left(good.size() / 2)},
        {"garbage", QByteArray("\x89PNG\r\n\x1a\n garbage", 17)},
        {"not a dictionary", PropertyList::Write(QVariantList{1}, PropertyList::Format::Xml).bytes}};
    for (const Case& c : cases) {
        // Clears the copy kept in the case before, so the one opened below stems from this case
        // alone.
        QFile::remove(path_ + QStringLiteral(".unreadable"));
        ASSERT_TRUE(PropertyList::WriteFile(
            path_, QVariantMap{{QStringLiteral("k"), QStringLiteral("before")}}, PropertyList::Format::Xml));
        UserDefaults defaults(path_);
        // A good load first gives the store a value that the failed load has to leave in place.
        ASSERT_TRUE(defaults.Load());
        WriteRaw(c.bytes);

        QString error;
        QStringList changed = Changes(defaults, [&] { EXPECT_FALSE(defaults.Load(&error)) << c.what; });
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_TRUE(changed.isEmpty()) << c.what;
        EXPECT_EQ(defaults.String(QStringLiteral("k")), QStringLiteral("before")) << c.what;

        // The next write keeps the unreadable file for the user rather than overwriting it.
        defaults.SetValue(QStringLiteral("k2"), true);
        // The broken bytes must turn up unchanged under the .unreadable name, and the file at the
        // usual path is readable again, with k from memory.
        ASSERT_TRUE(defaults.Synchronize(&error)) << error.toStdString();
        QFile kept(path_ + QStringLiteral(".unreadable"));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << c.what;
        EXPECT_EQ(kept.readAll(), c.bytes) << c.what;
        const auto now = PropertyList::ReadFile(path_);
        ASSERT_TRUE(now.Ok()) << c.what;
        EXPECT_EQ(now.value.toMap().value(QStringLiteral("k")), QVariant(QStringLiteral("before"))) << c.what;
    }
}

TEST_F(UserDefaultsTest, AMissingFileIsAFirstStart) {
    UserDefaults defaults(path_);
    QString error;
    // A missing file counts as success with no values, unlike an unreadable one, for which Load
    // returns false.
    EXPECT_TRUE(defaults.Load(&error)) << error.toStdString();
    EXPECT_TRUE(defaults.StoredValues().isEmpty());
    EXPECT_TRUE(defaults.Synchronize());
    EXPECT_FALSE(QFile::exists(path_)); // nothing changed, nothing written
}

TEST_F(UserDefaultsTest, ReadsFromOtherThreadsSeeWholeValues) {
    UserDefaults defaults(path_);
    defaults.RegisterDefaults({{QStringLiteral("list"), QStringLiteral("a,b")}});
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        // The registered "a,b" covers reads made before the first store. Anything but the two full
        // texts, such as a mix of them or an empty string, counts as bad.
        while (!stop) {
            const QString v = defaults.String(QStringLiteral("list"));
            if (v != QStringLiteral("a,b") && v != QStringLiteral("c,d")) ++bad;
        }
    });
    // Pass 0 stores "c,d" over the default "a,b" and the passes alternate from there, so each one
    // changes the value.
    for (int i = 0; i < 2000; ++i)
        defaults.SetValue(QStringLiteral("list"), i % 2 ? QStringLiteral("a,b") : QStringLiteral("c,d"));
    // Must be set before the join, or the reader would loop on and the join would not return.
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
}

TEST(UserDefaultsStandard, LivesUnderTheConfigFolderOfTheApplication) {
    // An unset variable gives an empty string and an expected path that starts at the root, so the
    // test counts on the environment naming a config folder.
    const QString expected = qEnvironmentVariable("XDG_CONFIG_HOME") +
                             QStringLiteral("/org.morlu.MorluFTP/org.morlu.MorluFTP.plist");
    EXPECT_EQ(UserDefaults::StandardFilePath(), expected);
    EXPECT_EQ(UserDefaults::Standard().FilePath(), expected);
}
