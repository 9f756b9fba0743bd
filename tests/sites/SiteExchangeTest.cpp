// Export and import of sites through the site manager's Options menu: the export is an archive
// of the user's store without passwords or secret references; importing it into an empty
// profile copies the chosen sites, a whole group or everything, batch groups as batch groups,
// saved folders too, and a second import gives every group twice. Files that come from anywhere
// are refused with their reason and change nothing: archive entries that leave their folder, links,
// oversized entries, stores with triggers or views, damaged stores, other schemas, newer versions.
#include "tests/sites/SiteManagerTestKit.h"

#include "platform/NZIP.h"
#include "sites/NImportAB.h"
#include "sites/store/AddressBookModel.h"
#include "sites/store/NPathNode.h"

#include <QFileDialog>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <sqlite3.h>

namespace {

using sitestest::SiteManagerTest;

// One entry of a hand-made archive: a plain file, or a link when `link` is set.
struct ZipEntry {
    QByteArray name;
    QByteArray data;
    QByteArray link;
};

// The link stays empty, and that is what makes WriteZip write the entry as a regular file.
ZipEntry File(const QByteArray& name, const QByteArray& data) {
    return {name, data, {}};
}

// The data stays empty, as WriteZip writes no contents for an entry that has a link target.
ZipEntry Link(const QByteArray& name, const QByteArray& target) {
    return {name, {}, target};
}

// Writes the entries in list order, with their names passed on as given, so a name such as
// "../escaped" or an absolute path goes to the archive writer unchanged. The flag `ok` carries the
// first failure to the end: the loop stops there, but the archive is still closed and freed.
bool WriteZip(const QString& path, const QList<ZipEntry>& entries) {
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    bool ok = archive_write_open_filename(zip, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const ZipEntry& item : entries) {
        if (!ok) break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.constData());
        if (!item.link.isEmpty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.link.constData());
            // The target was handed over with the entry itself, so no data follows the header and
            // the size is zero.
            archive_entry_set_size(entry, 0);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, item.data.size());
        }
        // This sets the permission bits only; the file type chosen above stays as it is.
        archive_entry_set_perm(entry, 0644);
        ok = archive_write_header(zip, entry) == ARCHIVE_OK;
        if (ok && item.link.isEmpty() && !item.data.isEmpty())
            ok = archive_write_data(zip, item.data.constData(), size_t(item.data.size())) >= 0;
        archive_entry_free(entry);
    }
    // The close stands first in the condition so that it runs even when an earlier step failed. It
    // also finishes the zip with its central directory, so its result counts as much as that of
    // the writes.
    ok = archive_write_close(zip) == ARCHIVE_OK && ok;
    archive_write_free(zip);
    return ok;
}

// The names and contents of an archive's entries.
QMap<QString, QByteArray> ReadZip(const QString& path) {
    // The map sorts by name and keeps one value per name, so a repeated entry shows up once, with
    // its last contents. A file that can't be opened gives an empty map, the same as an archive
    // without entries.
    QMap<QString, QByteArray> entries;
    archive* zip = archive_read_new();
    archive_read_support_format_zip(zip);
    if (archive_read_open_filename(zip, QFile::encodeName(path).constData(), 65536) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(zip, &entry) == ARCHIVE_OK) {
            QByteArray data;
            char buffer[65536];
            la_ssize_t got;
            // Zero means the end of the entry and a negative value an error. Both end the loop, so
            // an entry that breaks off is returned with the bytes read up to then.
            while ((got = archive_read_data(zip, buffer, sizeof buffer)) > 0)
                data.append(buffer, got);
            entries.insert(QString::fromUtf8(archive_entry_pathname(entry)), data);
        }
    }
    archive_read_free(zip);
    return entries;
}

// Runs the statements straight through SQLite, past ObjectStore, which is how the tests put things
// into a store that the model wouldn't. SQLite creates the file when it doesn't exist, and the
// test's foreign database is made that way.
bool Sql(const QString& path, const QString& statements) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
              sqlite3_exec(db, statements.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // A failed open usually leaves a handle as well, so the close runs in either case; closing a
    // null handle does nothing.
    sqlite3_close(db);
    return ok;
}

// A site store of its own with one group and one site, closed.
bool MakeStore(const QString& path) {
    ObjectStore store(AddressBookModel::Model());
    if (!store.Open(path).Ok()) return false;
    auto* group = qobject_cast<NGroupNode*>(store.Insert(QStringLiteral("Group")));
    group->setName(QStringLiteral("Elsewhere"));
    group->setSortIndex(NGroupNode::kUserGroup);
    auto* site = qobject_cast<NServerNode*>(store.Insert(QStringLiteral("Server")));
    site->SetParent(group);
    site->setName(QStringLiteral("far"));
    site->setAddress(QStringLiteral("127.0.0.1"));
    // The result is kept aside because the store still has to be closed before returning: callers
    // read the file's bytes or open it with a connection of their own.
    const bool saved = store.Save();
    store.Close();
    return saved;
}

// Drives export and import through the window. ChooseFile does the part common to both, up to the
// closed file chooser; after it an import ends either in the panel, fetched by ImportPanel, or in
// an error, fetched by RefusalOf. The remaining helpers work the panel's lists and buttons and
// read the outcome from the site manager's book.
class SiteExchangeTest : public SiteManagerTest {
protected:
    // The chooser of the Options menu's item, the path typed into its name field and Return.
    bool ChooseFile(const char* item, const char* chooserName, const QString& path) {
        // This is false when the button or the item is missing and also when the item is disabled.
        if (!ChooseFromMenuButton("ABOptions", QString::fromLatin1(item))) return false;
        auto* chooser = qobject_cast<QFileDialog*>(Sheet(QString::fromLatin1(chooserName)));
        if (!chooser) return false;
        // This is the object name Qt gives the name field of its own file dialog, so the helper
        // needs that dialog and not a native one.
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) return false;
        name->setFocus();
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
        return QTest::qWaitFor([&] { return !chooser || !chooser->isVisible(); }, 3000);
    }

    // The import panel, once the file is chosen.
    QDialog* ImportPanel(const QString& path) {
        // Null stands for a failed chooser step as well as for a panel that didn't come within
        // three seconds, so callers assert on it before they use it.
        if (!ChooseFile("ABImport", "ABImportChooser", path)) return nullptr;
        return Sheet(QStringLiteral("ImportAB"), 3000);
    }

    // The text of the error the file was refused with; "" when none came.
    QString RefusalOf(const QString& path) {
        // The texts in angle brackets match none of the expected reasons. A step that went wrong
        // on the way therefore fails the caller's comparison and names itself in the output.
        if (!ChooseFile("ABImport", "ABImportChooser", path)) return QStringLiteral("<no chooser>");
        QDialog* error = Sheet(QStringLiteral("ErrorView"), 3000);
        if (!error) return QString();
        auto* text = error->findChild<QPlainTextEdit*>();
        const QString message = text ? text->toPlainText() : QStringLiteral("<no text>");
        // The message has been copied by now, so the error can be put away and the window is free
        // for the next file.
        error->reject();
        (void)QTest::qWaitFor([&] { return !error || !error->isVisible(); }, 3000);
        return message;
    }

    // ASSERT_EQ returns from this function only, not from the test. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that they don't go on without the selection. The text has to
    // match exactly one row.
    static void ClickRow(QListWidget* list, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        // visualItemRect answers in the viewport's coordinates, so the click goes to the viewport
        // and not to the list around it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualItemRect(found.first()).center());
    }

    // The panel's buttons are found by number. As the tests use them, 0 cancels, 1 imports what is
    // selected and 2 imports everything.
    static void Press(QDialog* panel, int tag) {
        auto* button = panel->findChild<QPushButton*>(QStringLiteral("ImportButton%1").arg(tag));
        ASSERT_NE(button, nullptr);
        uitest::Click(button);
    }

    // The visible sheet that says `text`, put away with its first button; whether there was one.
    bool DismissSheetSaying(const QString& text) {
        // The search is repeated until a visible sheet has a label containing the text, because
        // the sheet may come some time after the action that causes it. Without a match in three
        // seconds nothing is clicked and the answer is false.
        QDialog* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QDialog* d : uitest::SheetsOn(iWindow))
                    for (QLabel* label : d->findChildren<QLabel*>())
                        if (d->isVisible() && label->text().contains(text)) found = d;
                return found != nullptr;
            },
            3000);
        if (!found) return false;
        uitest::Click(found->findChildren<QPushButton*>().value(0));
        return QTest::qWaitFor([&] { return !found || !found->isVisible(); }, 3000);
    }

    // Returns every group of that name in the book's order. Imports don't merge groups of the same
    // name, so the size of this list tells how many copies have arrived.
    QList<NGroupNode*> GroupsNamed(const QString& name) const {
        QList<NGroupNode*> groups;
        for (NGroupNode* group : Book()->Groups())
            if (group->name() == name) groups << group;
        return groups;
    }

    QStringList SiteNames(NGroupNode* group) const { return Names(Book()->SortedServers(group)); }

    // Holds the files a test makes or exports, and is removed with them when the fixture goes.
    QTemporaryDir iFiles;
};

// Runs through two profiles: the first is filled and exported, the second starts empty and imports
// the same archive twice, first two sites of one group and then everything. Later counts build on
// earlier steps, so the order of the imports can't be changed without changing the numbers. At the
// end a store file is imported directly.
TEST_F(SiteExchangeTest, ExportedSitesArriveInAnEmptyProfileWithoutTheirPasswords) {
    ASSERT_TRUE(OpenSiteManager());
    NGroupNode* work = Book()->NewGroupWithName(QStringLiteral("Work"));
    NGroupNode* nightly = Book()->NewBatchWithName(QStringLiteral("Nightly"));
    ASSERT_TRUE(work && nightly);
    NServerNode* alpha = AddSite(work, QStringLiteral("alpha"));
    alpha->setUser(QStringLiteral("joe"));
    bool kept = false;
    // The result comes through a callback, so the test waits for `kept` before it saves and reads
    // what the site holds as its password.
    alpha->SetPass(QStringLiteral("s3cret-word"), [&](const NSecretVault::Result& result) { kept = result.Ok(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return kept; }, 3000));
    ASSERT_TRUE(Book()->QuickSave().isEmpty());
    const QByteArray reference = alpha->Value(QStringLiteral("password")).toByteArray();
    // An empty pattern is found in any byte array, so the search of the exported store below would
    // say nothing if this were empty.
    ASSERT_FALSE(reference.isEmpty());
    NServerNode* beta = AddSite(work, QStringLiteral("beta"));
    // The folder hangs on beta, one of the two sites chosen later, so the partial import has to
    // bring it along.
    ASSERT_TRUE(Book()->AddPath(QStringLiteral("/pub/deep"), QStringLiteral("Deep"), QStringLiteral("D"), beta));
    // Together with alpha and beta these make the five sites the panel has to list for the group.
    for (const char* name : {"gamma", "delta", "epsilon"})
        AddSite(work, QString::fromLatin1(name));
    AddSite(nightly, QStringLiteral("job"));
    ASSERT_TRUE(Book()->QuickSave().isEmpty());

    // Options > Export: one entry, the store, holding neither the password nor its reference.
    const QString archivePath = iFiles.filePath(QStringLiteral("my sites"));
    ASSERT_TRUE(ChooseFile("ABExport", "ABExportChooser", archivePath));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(archivePath); }, 5000));
    const QMap<QString, QByteArray> entries = ReadZip(archivePath);
    // This has to be a fatal check, since first() below needs a map that isn't empty.
    ASSERT_EQ(entries.keys(), QStringList{QStringLiteral("CloudBookmarks")});
    EXPECT_TRUE(entries.first().startsWith("SQLite format 3"));
    EXPECT_FALSE(entries.first().contains(reference));
    EXPECT_FALSE(entries.first().contains("s3cret-word"));
    // This is the counterpart to the two checks above: site names can be found in the raw bytes,
    // so a missing password isn't just a matter of unreadable contents.
    EXPECT_TRUE(entries.first().contains("epsilon"));
    // The live store keeps its password.
    EXPECT_EQ(alpha->Value(QStringLiteral("password")).toByteArray(), reference);

    // Another profile: no stores.
    iDocument = nullptr;
    iWindow = nullptr;
    // The order counts: the program quits before StartFresh removes its stores, and the window
    // opens only after that, so the new start finds none. The nodes held from the first profile,
    // such as `work` and `alpha`, aren't used from here on.
    QuitApp();
    StartFresh();
    OpenWindow();
    ASSERT_TRUE(OpenSiteManager());
    ASSERT_TRUE(GroupsNamed(QStringLiteral("Work")).isEmpty());

    // One group, two of its five sites: only those two come, with the saved folder.
    QDialog* panel = ImportPanel(archivePath);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->findChild<QLabel*>(QStringLiteral("ImportTitle"))->text().endsWith(QStringLiteral(": my sites")));
    auto* groups = panel->findChild<QListWidget*>(QStringLiteral("ImportGroups"));
    auto* sites = panel->findChild<QListWidget*>(QStringLiteral("ImportSites"));
    ASSERT_NO_FATAL_FAILURE(ClickRow(groups, QStringLiteral("Work")));
    ASSERT_EQ(sites->count(), 5);
    ASSERT_NO_FATAL_FAILURE(ClickRow(sites, QStringLiteral("alpha")));
    // With Control held the row is added to the selection, so alpha stays chosen too.
    ASSERT_NO_FATAL_FAILURE(ClickRow(sites, QStringLiteral("beta"), Qt::ControlModifier));
    // The second of slack allows for a date cut to whole seconds: an import at 5.7 s dated 5 s
    // would fail against a start of 5.6 s, but passes against 4.6 s.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    Press(panel, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return GroupsNamed(QStringLiteral("Work")).size() == 1; }, 3000));
    NGroupNode* imported = GroupsNamed(QStringLiteral("Work")).first();
    // The site manager's group list shows it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return GroupRow(QStringLiteral("Work")) >= 0; }, 3000));
    EXPECT_EQ(SiteNames(imported), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));
    for (NServerNode* site : Book()->SortedServers(imported)) {
        EXPECT_TRUE(site->Value(QStringLiteral("password")).toByteArray().isEmpty());
        EXPECT_GE(site->date(), before);
    }
    NServerNode* importedBeta = Book()->SortedServers(imported).value(1);
    ASSERT_EQ(Book()->GetPathsOf(importedBeta).size(), 1);
    EXPECT_EQ(Book()->GetPathsOf(importedBeta).first()->path(), QStringLiteral("/pub/deep"));
    EXPECT_EQ(Book()->SortedServers(imported).first()->user(), QStringLiteral("joe"));
    // The user hears once which sites want their password again.
    EXPECT_TRUE(DismissSheetSaying(QStringLiteral("alpha")));

    // Import All, a second time: every group again, the batch group as a batch group.
    panel = ImportPanel(archivePath);
    ASSERT_NE(panel, nullptr);
    Press(panel, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return GroupsNamed(QStringLiteral("Work")).size() == 2; }, 3000));
    // One copy and not two, because the first import took sites from Work alone.
    ASSERT_EQ(GroupsNamed(QStringLiteral("Nightly")).size(), 1);
    EXPECT_TRUE(GroupsNamed(QStringLiteral("Nightly")).first()->IsBatch());
    EXPECT_EQ(SiteNames(GroupsNamed(QStringLiteral("Nightly")).first()), QStringList{QStringLiteral("job")});
    // The first import brought two sites and this one all five, so 2 + 5 = 7. Adding both groups
    // up avoids relying on which of the two equally named groups comes first.
    EXPECT_EQ(SiteNames(GroupsNamed(QStringLiteral("Work")).last()).size() +
                  SiteNames(GroupsNamed(QStringLiteral("Work")).first()).size(),
              7);
    EXPECT_TRUE(DismissSheetSaying(QStringLiteral("alpha")));

    // Cancel copies nothing; a store chosen directly opens without unpacking.
    const QString store = iFiles.filePath(QStringLiteral("direct.sqlite"));
    ASSERT_TRUE(MakeStore(store));
    panel = ImportPanel(store);
    ASSERT_NE(panel, nullptr);
    Press(panel, 0);
    panel = ImportPanel(store);
    ASSERT_NE(panel, nullptr);
    // No row of the site list is clicked, so the import takes the group as a whole.
    ASSERT_NO_FATAL_FAILURE(ClickRow(panel->findChild<QListWidget*>(QStringLiteral("ImportGroups")),
                                     QStringLiteral("Elsewhere")));
    Press(panel, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return GroupsNamed(QStringLiteral("Elsewhere")).size() == 1; }, 3000));
    EXPECT_EQ(SiteNames(GroupsNamed(QStringLiteral("Elsewhere")).first()), QStringList{QStringLiteral("far")});
}

// Makes one file for each reason of refusal, offers them one after another to the import and
// compares the message with the expected reason. The groups are compared after each file; the live
// store's bytes and the folders where an entry could have landed are checked once at the end.
TEST_F(SiteExchangeTest, FilesThatAreNoPlainSiteStoreAreRefusedAndChangeNothing) {
    ASSERT_TRUE(OpenSiteManager());
    QTemporaryDir outside;
    // The folders the import unpacks into lie in a temporary folder of this test's own.
    QTemporaryDir temp;
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // QDir::tempPath follows this variable on Unix. The folders `outside`, `temp` and iFiles were
    // made before the change, so they don't lie inside `temp`, which starts empty and has to be
    // empty again at the end.
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    // The destructor puts the variable back even when an ASSERT leaves the test early. Being
    // declared after `temp`, it runs before that folder is removed.
    struct Restore {
        QByteArray value;
        ~Restore() { qputenv("TMPDIR", value); }
    } restore{oldTemp};
    // If the change had no effect, the last check would look into a folder the import never used
    // and pass without proving anything.
    ASSERT_EQ(QDir::tempPath(), QDir(temp.path()).absolutePath());
    const QByteArray escapeName = "escaped";
    // The entry's name is a full path into `outside`, so an import that followed it would leave a
    // file there, which the end of the test looks for.
    const QByteArray absolute = QFile::encodeName(outside.filePath(QStringLiteral("absolute")));
    QByteArray store;
    {
        const QString made = iFiles.filePath(QStringLiteral("good"));
        ASSERT_TRUE(MakeStore(made));
        QFile file(made);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // These are the bytes of a store in good order. The archives with bad names carry them, so
        // that the name and not the contents has to be the reason for the refusal.
        store = file.readAll();
    }
    // A store changed after it was made.
    auto storeWith = [&](const QString& name, const QString& sql) {
        // Starts from a newly made store each time, so the given statements are its only
        // difference from a good one. The checks here are EXPECTs because gtest's ASSERT can't be
        // used in a lambda that returns a value.
        const QString path = iFiles.filePath(name);
        QFile::remove(path);
        EXPECT_TRUE(MakeStore(path));
        EXPECT_TRUE(Sql(path, sql)) << sql.toStdString();
        return path;
    };
    auto zipWith = [&](const QString& name, const QList<ZipEntry>& entries) {
        const QString path = iFiles.filePath(name);
        EXPECT_TRUE(WriteZip(path, entries));
        return path;
    };
    QString damaged = iFiles.filePath(QStringLiteral("damaged"));
    {
        // Garbage over the pages after the first: the schema reads, the tables do not.
        QByteArray bytes = store;
        // Taking pages of 4096 bytes, the first one stays whole. Byte 4096 becomes 0x5a, byte 4097
        // becomes 0x5b, and the pattern repeats every 256 bytes.
        for (qsizetype i = 4096; i < bytes.size(); ++i)
            bytes[i] = char(0x5a ^ (i & 0xff));
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QString other = iFiles.filePath(QStringLiteral("other"));
    // This is a sound SQLite database with a table of its own, so the refusal has to come from its
    // schema and not from damage.
    ASSERT_TRUE(Sql(other, QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT); "
                                           "INSERT INTO notes VALUES (1, 'hello')")));
    QString text = iFiles.filePath(QStringLiteral("text"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("these are no sites\n");
    }

    // The files are written while this table is being filled, before the state to compare with is
    // recorded below. `reason` is only a part of the message, matched with its case. The oversized
    // entry is exactly one byte past NZIP::kMaxEntrySize, so it tests the bound itself.
    const struct {
        const char* what;
        QString path;
        const char* reason;
    } cases[] = {
        {"an entry climbing out", zipWith("up.zip", {File("../" + escapeName, store)}), "outside its folder"},
        {"an absolute entry", zipWith("abs.zip", {File(absolute, store)}), "outside its folder"},
        {"a link", zipWith("link.zip", {Link("CloudBookmarks", "/etc/passwd")}), "no plain file"},
        {"an entry past the bound",
         zipWith("big.zip", {File("CloudBookmarks", QByteArray(NZIP::kMaxEntrySize + 1, '\0'))}), "too large"},
        {"an archive without a store", zipWith("empty.zip", {File("readme", "hello")}), "holds no sites"},
        {"a trigger",
         storeWith("trigger", QStringLiteral("CREATE TRIGGER t AFTER INSERT ON e_Group BEGIN DELETE FROM e_Server; END")),
         "trigger"},
        {"a view", storeWith("view", QStringLiteral("CREATE VIEW v AS SELECT * FROM e_Server")), "view"},
        {"an index of its own", storeWith("index", QStringLiteral("CREATE INDEX i ON e_Server(a_name)")), "index"},
        {"a damaged store", damaged, "damaged"},
        {"another schema", other, "not a store of AddressBook"},
        {"a newer version",
         storeWith("newer", QStringLiteral("UPDATE morlu_store_meta SET value = 99 WHERE key = 'version'")),
         "newer version"},
        {"neither a store nor an archive", text, "neither a site store nor an archive"},
    };
    // The list holds node pointers, so the comparison in the loop notices a group that was
    // replaced or moved as well as one that was added.
    const QList<NGroupNode*> groupsBefore = Book()->Groups();
    const QByteArray storeBefore = sitestest::StoreBytes(QStringLiteral("CloudBookmarks"));
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.what);
        const QString reason = RefusalOf(refused.path);
        EXPECT_TRUE(reason.contains(QLatin1String(refused.reason))) << reason.toStdString();
        // The error has already come and gone by now, so a short wait is enough to see that no
        // import panel follows it.
        EXPECT_TRUE(Sheet(QStringLiteral("ImportAB"), 100) == nullptr);
        EXPECT_EQ(Book()->Groups(), groupsBefore);
    }
    // Comparing the whole file also catches changes that the list of groups doesn't show, such as
    // an added site.
    EXPECT_EQ(sitestest::StoreBytes(QStringLiteral("CloudBookmarks")), storeBefore);
    EXPECT_FALSE(QFileInfo::exists(outside.filePath(QStringLiteral("absolute"))));
    // Nothing left in the temporary folder: no escaped entry, no unpacked files of refused archives.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

} // namespace
