// The shared utilities: colours in preference dictionaries, menu helpers, small widget helpers,
// the worker channel in message data, the droplet index, standard folders, list lookups.
#include "common/base/NAppHelp.h"
#include "common/util/NAppHelpUi.h"
#include "common/util/NCollections.h"
#include "engine/records/CServerInfo.h"
#include "tests/interface/UiTestKit.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <gtest/gtest.h>

namespace {

// The tests call the static helpers of NAppHelp, NAppHelpUi and NCollections directly, on small
// dictionaries, menus, widgets and lists built on the spot. They need no fixture, and most have
// nothing in common. Notification recording and the droplet index keep their state inside the
// helpers, so in those two tests the order of the calls matters. The Name type near the end serves
// only the lookup test, as a partner that can compare itself with a string while the string cannot
// do the reverse.
TEST(SharedUtilities, ColoursInPreferenceDictionaries) {
    const QColor def(1, 2, 3);
    QVariantMap prefs;
    NAppHelpUi::SetColorToPrefs(prefs, QColor::fromRgbF(0.25f, 0.5f, 0.75f), QStringLiteral("link"));
    EXPECT_EQ(NAppHelpUi::GetColorFromPrefsOrSetDef(prefs, QStringLiteral("link"), def),
              QColor::fromRgbF(0.25f, 0.5f, 0.75f));
    QVariantMap broken = prefs;
    broken.insert(QStringLiteral("linkB"), QStringLiteral("0.75")); // a text is no number
    // One unusable component rejects the whole colour. The default comes back complete and is not
    // mixed with the red and green that are still valid.
    EXPECT_EQ(NAppHelpUi::GetColorFromPrefsOrSetDef(broken, QStringLiteral("link"), def), def);
    broken.remove(QStringLiteral("linkB"));
    EXPECT_EQ(NAppHelpUi::GetColorFromPrefsOrSetDef(broken, QStringLiteral("link"), def), def);

    // Only the suffixes N, V and P belong to the old format. The fontX entry is there to prove
    // that sharing the prefix is not enough to be removed.
    QVariantMap old{{QStringLiteral("fontN"), 1},
                    {QStringLiteral("fontV"), 2},
                    {QStringLiteral("fontP"), 3},
                    {QStringLiteral("fontX"), 4}};
    NAppHelpUi::RemoveOldSpecFormat(old, QStringLiteral("font"));
    EXPECT_EQ(old.keys(), QStringList{QStringLiteral("fontX")});
}

TEST(SharedUtilities, MenuItemsByTag) {
    QMenuBar bar;
    QMenu* file = bar.addMenu(QStringLiteral("File"));
    NAppHelpUi::SetTag(file->menuAction(), 2);
    QMenu* go = bar.addMenu(QStringLiteral("Go"));
    NAppHelpUi::SetTag(go->menuAction(), 5);
    QAction* home = go->addAction(QStringLiteral("Home"));
    NAppHelpUi::SetTag(home, 7);
    QAction* other = file->addAction(QStringLiteral("Other"));
    // Both items carry tag 7 on purpose, so the tag alone is ambiguous. The last argument names
    // the menu by its own tag: 5 finds Home and 2 finds Other.
    NAppHelpUi::SetTag(other, 7);

    EXPECT_EQ(NAppHelpUi::GetMenuItemForTag(&bar, 7, 5), home);
    EXPECT_EQ(NAppHelpUi::GetMenuItemForTag(&bar, 7, 2), other);
    EXPECT_EQ(NAppHelpUi::GetMenuItemForTag(&bar, 8, 5), nullptr);
    NAppHelpUi::SetMainMenuIconFromFile(&bar, QStringLiteral("comp"), QStringLiteral("MyMac"), 7, 5);
    EXPECT_FALSE(home->icon().isNull());
    EXPECT_EQ(home->text(), NAppHelp::ComputerName());
    // An empty file name clears the icon, but an empty key does not clear the title: the two
    // arguments treat "nothing" differently.
    NAppHelpUi::SetMainMenuIconFromFile(&bar, QString(), QString(), 7, 5);
    EXPECT_TRUE(home->icon().isNull());
    EXPECT_EQ(home->text(), NAppHelp::ComputerName()); // no key leaves the title
    // This variant takes the title as finished text and not as a key to look up.
    NAppHelpUi::SetMainMenuIconForFile(&bar, QDir::homePath(), QStringLiteral("Home folder"), 7, 5);
    EXPECT_EQ(home->text(), QStringLiteral("Home folder"));
    NAppHelpUi::SetMainMenuIconFromFile(&bar, QStringLiteral("comp"), QString(), 99, 5); // not found: nothing
}

TEST(SharedUtilities, SmallWidgetHelpers) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("About #AppName"));
    auto* label = new QLabel(QStringLiteral("#AppName keeps #AppName's files"), &window);
    // The helper finds the label through this dynamic property. Tag 0 below means the window's own
    // title, and tag 3 means the child that carries 3.
    label->setProperty("tag", 3);
    NAppHelpUi::InsertAppNameWindow(&window, 0);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("About Morlu FTP"));
    NAppHelpUi::InsertAppNameWindow(&window, 3);
    EXPECT_EQ(label->text(), QStringLiteral("Morlu FTP keeps Morlu FTP's files"));

    QProgressBar bar(&window);
    NAppHelpUi::StartProgress(&bar);
    // isHidden is asked and not isVisible, because the parent window is never shown and isVisible
    // would be false in either state.
    EXPECT_FALSE(bar.isHidden());
    EXPECT_EQ(bar.maximum(), 0); // busy
    NAppHelpUi::StopProgress(&bar);
    EXPECT_TRUE(bar.isHidden());

    int dummy = 0;
    // The port's address comes first in the data, as in a worker's message. Only addresses are
    // compared, so a plain int can take the port's place without being used as one.
    const void* pointers[2] = {&dummy, nullptr};
    EXPECT_EQ(static_cast<void*>(NAppHelpUi::GetPortCommFromData(
                  QByteArray(reinterpret_cast<const char*>(pointers), sizeof pointers))),
              static_cast<void*>(&dummy));
    // Three bytes cannot hold a pointer, so the result is null and nothing is read past the end.
    EXPECT_EQ(NAppHelpUi::GetPortCommFromData(QByteArray("abc")), nullptr);
}

TEST(SharedUtilities, NotificationsAreSentWithTheirTexts) {
    // Recording must be on before the notification is sent. It is a setting for the whole process,
    // so the test switches it off again at the end.
    NAppHelpUi::SetRecordNotifications(true);
    NAppHelpUi::NotifyWithTitle(QStringLiteral("Download finished"), QStringLiteral("notes.txt"));
    ASSERT_EQ(NAppHelpUi::RecordedNotifications().size(), 1);
    EXPECT_EQ(NAppHelpUi::RecordedNotifications()[0].first, QStringLiteral("Download finished"));
    NAppHelpUi::SetRecordNotifications(false);
}

TEST(SharedUtilities, DropletIndex) {
    // An entry without an object id is refused, since it would lead to no site.
    EXPECT_FALSE(NAppHelp::SaveDroplet(QStringLiteral("k"), QString(), QStringLiteral("/up")));
    ASSERT_TRUE(NAppHelp::SaveDroplet(QStringLiteral("a"), QStringLiteral("site-1"), QStringLiteral("/up")));
    ASSERT_TRUE(NAppHelp::SaveDroplet(QStringLiteral("b"), QStringLiteral("site-2"), QStringLiteral("/b")));
    // Saving under an existing key replaces the entry: "a" now gives site-3 and /new, and "b"
    // keeps its own values.
    ASSERT_TRUE(NAppHelp::SaveDroplet(QStringLiteral("a"), QStringLiteral("site-3"), QStringLiteral("/new")));
    NAppHelp::DropletEntry entry;
    ASSERT_TRUE(NAppHelp::ReadDroplet(QStringLiteral("a"), &entry));
    EXPECT_EQ(entry.objectId, QStringLiteral("site-3"));
    EXPECT_EQ(entry.folder, QStringLiteral("/new"));
    ASSERT_TRUE(NAppHelp::ReadDroplet(QStringLiteral("b"), &entry));
    EXPECT_EQ(entry.folder, QStringLiteral("/b"));

    // Stands in for the site list and knows only site-3. It fills the record and returns true, or
    // returns false and leaves the record alone.
    auto lookup = [](const QString& id, CServerInfo* record) {
        if (id != QLatin1String("site-3")) return false;
        record->iAddr = XString("ftp.example.org");
        return true;
    };
    CServerInfo record;
    // A marker value, to show that a failed load does not change the caller's record.
    record.iAddr = XString("untouched");
    EXPECT_FALSE(NAppHelpUi::LoadDroplet(QStringLiteral("b"), &record, lookup)); // its site was deleted
    EXPECT_STREQ(record.iAddr.CStr(), "untouched");
    EXPECT_FALSE(NAppHelpUi::LoadDroplet(QStringLiteral("none"), &record, lookup));
    // An empty lookup function counts as a failure and is not called.
    EXPECT_FALSE(NAppHelpUi::LoadDroplet(QStringLiteral("a"), &record, {}));
    ASSERT_TRUE(NAppHelpUi::LoadDroplet(QStringLiteral("a"), &record, lookup));
    EXPECT_STREQ(record.iAddr.CStr(), "ftp.example.org");
    // The two halves come from different places: the address from the lookup, the remote folder
    // from the droplet index.
    EXPECT_EQ(record.iRemote.Value(), QStringLiteral("/new"));
}

TEST(SharedUtilities, StandardFolders) {
    // Packs four characters into one number with the first in the top byte, so "cusr" becomes
    // 0x63757372. The cast to uint8_t keeps a character above 127 from spreading its sign over the
    // higher bytes.
    auto code = [](const char* c) {
        return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
               uint32_t(uint8_t(c[3]));
    };
    EXPECT_EQ(NAppHelp::RealDirectory(code("cusr")), QDir::homePath());
    EXPECT_FALSE(NAppHelp::RealDirectory(code("docs")).isEmpty());
    // An unknown code does not give an empty path but the folder above the home folder; for a home
    // of /home/ann that is /home.
    EXPECT_EQ(NAppHelp::RealDirectory(code("zzzz")),
              QDir::cleanPath(QDir::homePath() + QStringLiteral("/..")));
    const QString trash = NAppHelp::TrashFolderForItem(QDir::homePath());
    EXPECT_TRUE(trash.endsWith(QLatin1String("/Trash")) || trash.endsWith(QLatin1String("/.Trash")))
        << trash.toStdString();
    EXPECT_TRUE(NAppHelp::IsAccessibleFolder(QDir::tempPath()));
    EXPECT_FALSE(NAppHelp::IsAccessibleFolder(QStringLiteral("/no/such/folder")));
    EXPECT_NE(NAppHelp::GetCPU(), QStringLiteral("?"));
}

// Two kinds that compare equal in one direction only are still found.
struct Name {
    QString text;
    // Ignores case, so a match found through this method differs from what comparing the strings
    // themselves would give.
    bool IsEqual(const QString& other) const { return text.compare(other, Qt::CaseInsensitive) == 0; }
};

TEST(Collections, LookupsMatchEitherWay) {
    const QList<QString> names{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("beta")};
    EXPECT_EQ(NCollections::indexOfObject(names, Name{QStringLiteral("BETA")}), 1); // first of two
    EXPECT_TRUE(NCollections::containsObject(names, Name{QStringLiteral("Alpha")}));
    EXPECT_EQ(NCollections::indexOfObject(names, Name{QStringLiteral("gamma")}), NCollections::kNotFound);
    // The same pairing turned round: now the list holds the Name objects and the plain string is
    // sought.
    const QList<Name> objects{{QStringLiteral("x")}, {QStringLiteral("Y")}};
    EXPECT_EQ(NCollections::indexOfObject(objects, QStringLiteral("y")), 1);

    const QVariantList mixed{QStringLiteral("one"), QByteArray("two"), 3};
    // Text and bytes with the same content match in either direction. A number and its text do
    // not, as the check with "3" below shows, although a QVariant could convert one into the
    // other.
    EXPECT_EQ(NCollections::indexOfObject(mixed, QVariant(QByteArray("one"))), 0);
    EXPECT_EQ(NCollections::indexOfObject(mixed, QVariant(QStringLiteral("two"))), 1);
    EXPECT_EQ(NCollections::indexOfObject(mixed, QVariant(3)), 2);
    EXPECT_FALSE(NCollections::containsObject(mixed, QVariant(QStringLiteral("3"))));

    EXPECT_TRUE(NCollections::ContainsInsensitiveString({QStringLiteral("ReadMe.TXT")},
                                                        QStringLiteral("readme.txt")));
    // An empty list gives an empty optional, so the caller need not check the size first.
    EXPECT_FALSE(NCollections::firstObject(QList<int>{}).has_value());
    EXPECT_EQ(NCollections::firstObject(QList<int>{4, 5}), 4);
    // Only the last part of the path counts: by full path /z would come after /a. The names differ
    // only in case, and the capital letter sorts first.
    EXPECT_LT(NCollections::PathNameCompare(QUrl::fromLocalFile(QStringLiteral("/z/Apple")),
                                            QUrl::fromLocalFile(QStringLiteral("/a/apple"))),
              0);
}

} // namespace
