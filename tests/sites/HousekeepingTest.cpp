// The housekeeping of a start, on the engine clock: transcripts of the cache folder made before
// the launch go when "ClearDate2" lies more than 20 days back (nothing on a first start or 19
// days on), other files and this launch's transcripts stay; the offline listing cache purges its
// old listings only while offline browsing is on.
#include "common/base/NAppHelp.h"
#include "engine/cache/DBOfflineBrowser.h"
#include "platform/UserDefaults.h"
#include "tests/app/AppTestKit.h"
#include "tests/support/FakeClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

class HousekeepingTest : public AppTest {
protected:
    static void Touch(const QString& path, const QDateTime& changed) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("line\n");
        file.flush();
        ASSERT_TRUE(file.setFileTime(changed, QFileDevice::FileModificationTime));
    }

    static QStringList CacheFiles() {
        QStringList names = QDir(NAppHelp::MainCacheFolder()).entryList(QDir::Files);
        names.sort();
        return names;
    }
};

} // namespace

TEST_F(HousekeepingTest, TranscriptsOlderThanTheLaunchGoEveryTwentyDays) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    testutil::FakeClock clock(static_cast<double>(now.toSecsSinceEpoch()));
    const QString cache = NAppHelp::MainCacheFolder();
    ASSERT_TRUE(QDir().mkpath(cache));
    const struct {
        const char* name;
        int daysBack; // -1: no date stored
        bool removes;
    } starts[] = {{"first start", -1, false}, {"19 days on", 19, false}, {"21 days on", 21, true}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        for (const QString& name : CacheFiles())
            QFile::remove(cache + QLatin1Char('/') + name);
        Touch(cache + QStringLiteral("/trace.AbC123"), now.addDays(-30));
        Touch(cache + QStringLiteral("/trace.Zx9y8w"), now.addSecs(-600));
        Touch(cache + QStringLiteral("/notes.txt"), now.addDays(-30));
        Touch(cache + QStringLiteral("/retrace.old"), now.addDays(-30));
        // Written by this launch (its restored tabs).
        Touch(cache + QStringLiteral("/trace.Fresh1"), now.addSecs(3600));
        UserDefaults& defaults = UserDefaults::Standard();
        if (start.daysBack < 0)
            defaults.Remove(QStringLiteral("ClearDate2"));
        else
            defaults.SetValue(QStringLiteral("ClearDate2"), now.addDays(-start.daysBack));
        const QDateTime before = defaults.Date(QStringLiteral("ClearDate2"));

        StartApp();
        const QStringList kept = {QStringLiteral("notes.txt"), QStringLiteral("retrace.old"),
                                  QStringLiteral("trace.Fresh1")};
        if (start.removes) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return CacheFiles() == kept; }, 5000)) << CacheFiles().join(", ").toStdString();
            EXPECT_EQ(defaults.Date(QStringLiteral("ClearDate2")).toSecsSinceEpoch(), now.toSecsSinceEpoch());
        } else {
            testutil::ProcessEventsFor(std::chrono::milliseconds(300));
            EXPECT_EQ(CacheFiles().size(), 5) << CacheFiles().join(", ").toStdString();
            if (start.daysBack < 0)
                EXPECT_EQ(defaults.Date(QStringLiteral("ClearDate2")).toSecsSinceEpoch(), now.toSecsSinceEpoch());
            else
                EXPECT_EQ(defaults.Date(QStringLiteral("ClearDate2")), before);
        }
        QuitApp();
    }
}

TEST_F(HousekeepingTest, TheListingCachePurgesAtStartOnlyWhileOfflineBrowsingIsOn) {
    QString folder;
    {
        // Where the shared cache keeps its listings (known once opened).
        DBOfflineBrowser probe(false);
        ASSERT_TRUE(probe.Open());
        folder = QString::fromUtf8(probe.CacheFolder().CStr());
    }
    // A listing file no row names, older than any purge keeps: the purge sweeps it.
    const QString stray = QDir(folder).filePath(QStringLiteral("Zz9Yy8"));
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "on" : "off");
        Touch(stray, QDateTime::currentDateTimeUtc().addDays(-30));
        QVariantMap prefs = UserDefaults::Standard().Dictionary(QStringLiteral("Prefs"));
        prefs.insert(QStringLiteral("Offline44"), offline);
        UserDefaults::Standard().SetValue(QStringLiteral("Prefs"), prefs);
        StartApp();
        testutil::ProcessEventsFor(std::chrono::milliseconds(200));
        EXPECT_EQ(QFileInfo::exists(stray), !offline);
        QuitApp();
    }
}
