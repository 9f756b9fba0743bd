// The object store on real SQLite files in the test's own folder: identity of object URIs across
// files, save and rollback, notices, refusal of damaged and newer stores, upgrades, setting aside.
#include "platform/ObjectStore.h"

#include "platform/StoredObject.h"
#include "tests/support/TestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Counts runs of the fetch step. It is global because the store creates the objects itself while
// opening, before a test can hold any of them.
int gWakes = 0;

// Gives the Folder entity a class of its own with both life steps. The model sets no default for
// "made", so a valid date there proves that the insert step ran.
class Folder : public StoredObject {
protected:
    void AwakeFromInsert() override { SetValue(QStringLiteral("made"), QDateTime::currentDateTimeUtc()); }
    void AwakeFromFetch() override { ++gWakes; }
};

// Builds a fresh model on each call. Folder has a factory for its own class and Item has none, so
// both ways of creating objects are used. Name and version are parameters so that a test can make
// a store that differs from the usual one in just that respect. The defaults "untitled", true and
// 0.5 are checked by the tests, so they cannot be changed alone.
std::shared_ptr<ObjectModel> MakeModel(int version = 1, const QString& name = QStringLiteral("Tree")) {
    auto model = std::make_shared<ObjectModel>(name, version);
    model->AddEntity(QStringLiteral("Folder"),
                     {{QStringLiteral("name"), ObjectModel::Type::String, QStringLiteral("untitled")},
                      {QStringLiteral("made"), ObjectModel::Type::Date, {}},
                      {QStringLiteral("open"), ObjectModel::Type::Boolean, true}},
                     [] { return new Folder; });
    model->AddEntity(QStringLiteral("Item"), {{QStringLiteral("name"), ObjectModel::Type::String, {}},
                                              {QStringLiteral("size"), ObjectModel::Type::Integer, 0},
                                              {QStringLiteral("ratio"), ObjectModel::Type::Double, 0.5},
                                              {QStringLiteral("blob"), ObjectModel::Type::Data, {}}});
    return model;
}

class ObjectStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter lives as long as the process, so successive tests get objectstore-1,
        // objectstore-2 and so on, and none finds a store left by another.
        static int serial = 0;
        dir = testutil::ScratchDir() + QStringLiteral("/objectstore-%1").arg(++serial);
        QDir().mkpath(dir);
        path = dir + QStringLiteral("/Store");
    }

    // Opens the store at `path`, which may be new or left by an earlier block of the same test.
    // The check is an EXPECT because gtest's ASSERT macros need a function returning void; the
    // store is handed back even when opening failed.
    std::unique_ptr<ObjectStore> Opened(std::shared_ptr<ObjectModel> model = MakeModel()) {
        auto store = std::make_unique<ObjectStore>(model);
        const ObjectStore::OpenResult result = store->Open(path);
        EXPECT_TRUE(result.Ok()) << result.error.toStdString();
        return store;
    }

    // A file that is missing or cannot be read gives empty bytes, the same as an empty file, so
    // tests check existence separately where it matters.
    static QByteArray Contents(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Joins the raw bytes of the store and its companion files, so that a search also finds what
    // SQLite left outside the main file.
    QByteArray AllStoreBytes() const {
        QByteArray all;
        for (const QString& file : ObjectStore::FilesOf(path))
            all += Contents(file);
        return all;
    }

    QString dir, path;
};

TEST_F(ObjectStoreTest, SavedObjectsComeBackWithTheirValuesParentsAndUris) {
    // Only the two URIs outlive the block below. The store is destroyed at its end, so everything
    // checked afterwards was read back from the file.
    QUrl folderUri, itemUri;
    {
        auto store = Opened();
        StoredObject* folder = store->Insert(QStringLiteral("Folder"));
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->Value(QStringLiteral("name")).toString(), QStringLiteral("untitled"));
        EXPECT_TRUE(folder->Value(QStringLiteral("open")).toBool());
        EXPECT_TRUE(folder->Value(QStringLiteral("made")).toDateTime().isValid())
            << "the class's insert step ran";
        StoredObject* item = store->Insert(QStringLiteral("Item"));
        item->SetValue(QStringLiteral("name"), QStringLiteral("Grüße"));
        // Text is given to an Integer attribute on purpose: after reopening it must read as the
        // number 42.
        item->SetValue(QStringLiteral("size"), QStringLiteral("42"));
        // The explicit length of 3 is needed because the data starts with a zero byte, which would
        // otherwise end it at length 0.
        item->SetValue(QStringLiteral("blob"), QByteArray("\x00\xff\x01", 3));
        ASSERT_TRUE(item->SetParent(folder));
        // The item already hangs under the folder, so this would make each the ancestor of the
        // other.
        EXPECT_FALSE(folder->SetParent(item)) << "no loops";
        EXPECT_FALSE(item->SetValue(QStringLiteral("colour"), 1)) << "no attribute of that name";
        EXPECT_TRUE(store->HasChanges());
        QString error;
        ASSERT_TRUE(store->Save(&error)) << error.toStdString();
        EXPECT_FALSE(store->HasChanges());
        folderUri = folder->URI();
        itemUri = item->URI();
        EXPECT_NE(folderUri, itemUri);
        // Pointers are compared: the store must give back the very object it holds, not a second
        // one with equal values.
        EXPECT_EQ(store->ObjectWithURI(itemUri), item);
        EXPECT_EQ(store->ObjectWithURI(QUrl(itemUri.toString())), item) << "URIs survive their text form";
    }
    // Set to zero just before reopening. One Folder was saved and Item has no class with a fetch
    // step, so exactly one run is expected.
    gWakes = 0;
    auto store = Opened();
    EXPECT_EQ(gWakes, 1) << "fetched objects of the class ran its fetch step";
    StoredObject* item = store->ObjectWithURI(itemUri);
    StoredObject* folder = store->ObjectWithURI(folderUri);
    ASSERT_TRUE(item && folder);
    EXPECT_TRUE(dynamic_cast<Folder*>(folder));
    EXPECT_EQ(item->Value(QStringLiteral("name")).toString(), QStringLiteral("Grüße"));
    EXPECT_EQ(item->Value(QStringLiteral("size")).toLongLong(), 42);
    // The ratio was never set, so this is the model's default, still there after saving and
    // loading.
    EXPECT_DOUBLE_EQ(item->Value(QStringLiteral("ratio")).toDouble(), 0.5);
    EXPECT_EQ(item->Value(QStringLiteral("blob")).toByteArray(), QByteArray("\x00\xff\x01", 3));
    EXPECT_EQ(item->Parent(), folder);
    EXPECT_EQ(folder->Children(), QList<StoredObject*>{item});
    EXPECT_EQ(store->Fetch(QStringLiteral("Item")).size(), 1);
    EXPECT_EQ(store->FetchFirst(
                  QStringLiteral("Item"),
                  [](const StoredObject* o) { return o->Value(QStringLiteral("size")).toInt() == 7; }),
              nullptr);
}

// What a URI names must never become another object: not in a new file at the same place, not
// after the object was deleted and others were made, not in another store, not from a broken text.
TEST_F(ObjectStoreTest, AUriNamesItsOwnObjectOrNothing) {
    QUrl first, deleted;
    {
        auto store = Opened();
        StoredObject* a = store->Insert(QStringLiteral("Item"));
        StoredObject* b = store->Insert(QStringLiteral("Item"));
        ASSERT_TRUE(store->Save());
        first = a->URI();
        deleted = b->URI();
        store->Delete(b);
        ASSERT_TRUE(store->Save());
        EXPECT_EQ(store->ObjectWithURI(deleted), nullptr);
    }
    {
        // The highest id was deleted: the next object still gets a new one after reopening.
        auto store = Opened();
        // With items 1 and 2 made and 2 deleted, numbering from the highest id left would give 2
        // again, and the old URI would then name this new item.
        StoredObject* c = store->Insert(QStringLiteral("Item"));
        ASSERT_TRUE(store->Save());
        EXPECT_NE(c->URI(), deleted);
        EXPECT_EQ(store->ObjectWithURI(deleted), nullptr);
        EXPECT_TRUE(store->ObjectWithURI(first));
    }
    // The companion files go as well, so the next store starts with nothing of the old one.
    for (const QString& file : ObjectStore::FilesOf(path))
        QFile::remove(file);
    auto fresh = Opened();
    StoredObject* again = fresh->Insert(QStringLiteral("Item"));
    // A second item makes sure that both old ids exist again in the new file. The old URIs can
    // then be refused only by the store identity they carry as their host.
    fresh->Insert(QStringLiteral("Item"));
    ASSERT_TRUE(fresh->Save());
    EXPECT_EQ(again->Id(), 1) << "a new file counts from the start";
    EXPECT_EQ(fresh->ObjectWithURI(first), nullptr) << "a URI of the old file names nothing in the new one";
    EXPECT_EQ(fresh->ObjectWithURI(deleted), nullptr);

    const QString host = first.host();
    // The first three texts carry the old store's identity along with a different entity, an id
    // without its "p", and an id that is no number. The fourth has the right identity but another
    // scheme, the fifth has no identity at all, and the last is no URI of this form.
    for (const QString& text : {QStringLiteral("x-morlu-store://%1/Folder/p1").arg(host),
                                QStringLiteral("x-morlu-store://%1/Item/1").arg(host),
                                QStringLiteral("x-morlu-store://%1/Item/pone").arg(host),
                                QStringLiteral("x-coredata://%1/Item/p1").arg(fresh->Identity()),
                                QStringLiteral("x-morlu-store:///Item/p1"), QStringLiteral("garbage")})
        EXPECT_EQ(fresh->ObjectWithURI(QUrl(text)), nullptr) << text.toStdString();
    // The counterpart to the refusals above: the right scheme, identity, entity and id written by
    // hand do find the object.
    EXPECT_EQ(fresh->ObjectWithURI(QUrl(QStringLiteral("x-morlu-store://%1/Item/p1").arg(fresh->Identity()))),
              again);
}

TEST_F(ObjectStoreTest, RollbackPutsBackWhatWasSaved) {
    auto store = Opened();
    StoredObject* folder = store->Insert(QStringLiteral("Folder"));
    StoredObject* kept = store->Insert(QStringLiteral("Item"));
    StoredObject* gone = store->Insert(QStringLiteral("Item"));
    kept->SetValue(QStringLiteral("name"), QStringLiteral("kept"));
    kept->SetParent(folder);
    gone->SetParent(folder);
    ASSERT_TRUE(store->Save());

    kept->SetValue(QStringLiteral("name"), QStringLiteral("edited"));
    kept->SetParent(nullptr);
    // Until the next save a deleted object stays in memory, which is why `gone` can still be used
    // below and the rollback can revive that same object.
    store->Delete(gone);
    // A QPointer, because the rollback discards this object; it turns null when the object is
    // destroyed, where a plain pointer would dangle.
    QPointer<StoredObject> added = store->Insert(QStringLiteral("Item"));
    // One child was detached, the other deleted, and the new item never had a parent.
    EXPECT_EQ(folder->Children().size(), 0);
    store->Rollback();
    EXPECT_FALSE(store->HasChanges());
    EXPECT_EQ(kept->Value(QStringLiteral("name")).toString(), QStringLiteral("kept"));
    EXPECT_EQ(kept->Parent(), folder);
    EXPECT_FALSE(gone->IsDeleted());
    // The order counts too: both children return in the order in which they were first attached.
    EXPECT_EQ(folder->Children(), (QList<StoredObject*>{kept, gone}));
    EXPECT_EQ(store->Fetch(QStringLiteral("Item")).size(), 2);
    // The discarded object is looked for only after the event loop has run, since its destruction
    // need not happen inside Rollback itself.
    testutil::ProcessEventsFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(added.isNull()) << "an object made after the save goes with the rollback";
    // A rolled-back id is not given out again.
    StoredObject* next = store->Insert(QStringLiteral("Item"));
    // If `gone` has id 2, the discarded item took 3, so the next one must have at least 4.
    EXPECT_GT(next->Id(), gone->Id() + 1);
}

TEST_F(ObjectStoreTest, DeletingAnObjectDeletesItsChildren) {
    QUrl child;
    {
        auto store = Opened();
        StoredObject* folder = store->Insert(QStringLiteral("Folder"));
        // A folder within a folder puts the item two levels down, so deleting only direct children
        // would not pass.
        StoredObject* sub = store->Insert(QStringLiteral("Folder"));
        StoredObject* item = store->Insert(QStringLiteral("Item"));
        sub->SetParent(folder);
        item->SetParent(sub);
        ASSERT_TRUE(store->Save());
        child = item->URI();
        store->Delete(folder);
        // Checked before saving: the deletion reaches the descendants within Delete, not first
        // when the file is written.
        EXPECT_TRUE(item->IsDeleted());
        ASSERT_TRUE(store->Save());
    }
    // Opening again shows that the children are gone from the file as well, not just from memory.
    auto store = Opened();
    EXPECT_EQ(store->ObjectWithURI(child), nullptr);
    EXPECT_TRUE(store->Fetch(QStringLiteral("Folder")).isEmpty());
    EXPECT_TRUE(store->Fetch(QStringLiteral("Item")).isEmpty());
}

TEST_F(ObjectStoreTest, ChangesAreToldOnceEachAndValuesAtOnce) {
    auto store = Opened();
    StoredObject* old = store->Insert(QStringLiteral("Item"));
    StoredObject* doomed = store->Insert(QStringLiteral("Item"));
    ASSERT_TRUE(store->Save());
    // Lets the notices of the two inserts above go out before the spies are attached, so that they
    // count only what follows.
    testutil::ProcessEventsFor(std::chrono::milliseconds(20));

    QSignalSpy values(store.get(), &ObjectStore::ValueChanged);
    QSignalSpy changes(store.get(), &ObjectStore::ObjectsDidChange);
    QSignalSpy saves(store.get(), &ObjectStore::DidSave);
    // The size goes from 0 to 5, stays at 5, then goes to 6: two real changes. The second notice
    // therefore carries 5 as the value before.
    old->SetValue(QStringLiteral("size"), 5);
    old->SetValue(QStringLiteral("size"), 5);
    old->SetValue(QStringLiteral("size"), 6);
    ASSERT_EQ(values.size(), 2) << "setting the same value again tells nothing";
    EXPECT_EQ(values[1][1].toString(), QStringLiteral("size"));
    EXPECT_EQ(values[1][2].toInt(), 5) << "the value before";
    StoredObject* made = store->Insert(QStringLiteral("Item"));
    store->Delete(doomed);
    EXPECT_EQ(changes.size(), 0) << "gathered for the next turn";
    testutil::ProcessEventsFor(std::chrono::milliseconds(20));
    // One notice gathers the whole turn as three lists: inserted, updated, deleted. `old` stands
    // in its list once although its size changed twice.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].value<QList<StoredObject*>>(), QList<StoredObject*>{made});
    EXPECT_EQ(changes[0][1].value<QList<StoredObject*>>(), QList<StoredObject*>{old});
    EXPECT_EQ(changes[0][2].value<QList<StoredObject*>>(), QList<StoredObject*>{doomed});
    ASSERT_TRUE(store->Save());
    EXPECT_EQ(saves.size(), 1);
}

TEST_F(ObjectStoreTest, FilesThatAreNoStoreOfThisModelOrAreNewerAreRefusedUntouched) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        ObjectStore::OpenStatus expected;
    };
    const std::vector<Case> cases = {
        {"random bytes",
         [](const QString& file) {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // Eight kilobytes of one letter lack the header that a SQLite file begins with.
             f.write(QByteArray(8192, 'x'));
         },
         ObjectStore::OpenStatus::Damaged},
        {"a store cut short",
         [](const QString& file) {
             {
                 ObjectStore store(MakeModel());
                 ASSERT_TRUE(store.Open(file).Ok());
                 // 200 names of 300 characters make at least 60,000 bytes, far more than the
                 // 12,288 kept below, so the cut is sure to lose saved rows.
                 for (int i = 0; i < 200; ++i)
                     store.Insert(QStringLiteral("Item"))
                         ->SetValue(QStringLiteral("name"), QString(300, 'n'));
                 ASSERT_TRUE(store.Save());
             }
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             // Keeps the first 12,288 bytes, so the SQLite header is intact and the file still
             // looks like a database. The 4096 filler bytes after it are no valid content, so the
             // damage has to be found beyond the header.
             const QByteArray head = f.read(4096 * 3);
             f.resize(0);
             f.write(head);
             f.write(QByteArray(4096, '\x55'));
         },
         ObjectStore::OpenStatus::Damaged},
        {"another program's database",
         [](const QString& file) {
             sqlite3* db = nullptr;
             sqlite3_open(QFile::encodeName(file).constData(), &db);
             // A sound SQLite database with a foreign table: being readable is not enough to pass
             // as a store.
             sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         ObjectStore::OpenStatus::Damaged},
        {"a store of another model",
         [](const QString& file) {
             // Nothing is inserted or saved here, so opening alone must already mark the file as
             // belonging to the model "Other".
             ObjectStore store(MakeModel(1, QStringLiteral("Other")));
             ASSERT_TRUE(store.Open(file).Ok());
         },
         ObjectStore::OpenStatus::Damaged},
        {"a store of a newer version",
         [](const QString& file) {
             // Version 7 against the 1 that the test opens with. This gets a status of its own, so
             // that a caller can tell a newer store from a broken one.
             ObjectStore store(MakeModel(7));
             ASSERT_TRUE(store.Open(file).Ok());
             store.Insert(QStringLiteral("Item"));
             ASSERT_TRUE(store.Save());
         },
         ObjectStore::OpenStatus::Newer},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        path = dir + QStringLiteral("/case-%1").arg(++n);
        c.make(path);
        // Taken after the maker has closed the file and before the store under test touches it, as
        // the measure for "untouched".
        const QByteArray before = Contents(path);
        ObjectStore store(MakeModel());
        const ObjectStore::OpenResult result = store.Open(path);
        EXPECT_EQ(result.status, c.expected) << result.error.toStdString();
        EXPECT_FALSE(store.IsOpen());
        EXPECT_TRUE(result.error.contains(path)) << "the message names the file";
        // Closing after a refused open is part of the check: the comparison below also covers
        // anything Close might write.
        store.Close();
        EXPECT_EQ(Contents(path), before);
        // SQLite's write-ahead log lies beside the database under this name; a refused file must
        // not gain one.
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    }
}

TEST_F(ObjectStoreTest, AnOlderStoreGainsTheNewAttributesAndIsUpgradedOnce) {
    QUrl uri;
    {
        auto store = Opened(MakeModel(1));
        StoredObject* item = store->Insert(QStringLiteral("Item"));
        item->SetValue(QStringLiteral("name"), QStringLiteral("old"));
        ASSERT_TRUE(store->Save());
        uri = item->URI();
    }
    auto upgraded = MakeModel(2);
    // FindEntity gives a const pointer, but the model itself was not made const, so the cast is
    // allowed. The entity must be extended before any store opens with this model.
    auto* items = const_cast<ObjectModel::Entity*>(upgraded->FindEntity(QStringLiteral("Item")));
    // The default is red while the upgrade step writes blue, so finding blue later proves that the
    // step ran and that the attribute was already there for it.
    items->attributes.append({QStringLiteral("colour"), ObjectModel::Type::String, QStringLiteral("red")});
    upgraded->AddEntity(QStringLiteral("Tag"), {{QStringLiteral("label"), ObjectModel::Type::String, {}}});
    QList<int> upgrades;
    // The step receives the open store and the version found in the file. It writes to `upgrades`
    // by reference, so that list has to live as long as the model may still call it.
    upgraded->SetUpgrade([&upgrades](ObjectStore& store, int from) {
        upgrades << from;
        for (StoredObject* item : store.Fetch(QStringLiteral("Item")))
            item->SetValue(QStringLiteral("colour"), QStringLiteral("blue"));
    });
    {
        auto store = Opened(upgraded);
        // Tells the version the file had when it was opened, so it is still 1 after the upgrade;
        // only the next opening reports 2.
        EXPECT_EQ(store->OpenedVersion(), 1);
        StoredObject* item = store->ObjectWithURI(uri);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->Value(QStringLiteral("name")).toString(), QStringLiteral("old"));
        EXPECT_EQ(item->Value(QStringLiteral("colour")).toString(), QStringLiteral("blue"));
        EXPECT_FALSE(store->HasChanges()) << "the upgrade is saved with the new version";
        EXPECT_TRUE(store->Insert(QStringLiteral("Tag")));
        ASSERT_TRUE(store->Save());
    }
    auto again = Opened(upgraded);
    EXPECT_EQ(again->OpenedVersion(), 2);
    // Still one entry after the second opening: a file already at version 2 does not go through
    // the step again.
    EXPECT_EQ(upgrades, QList<int>{1});
    EXPECT_EQ(again->Fetch(QStringLiteral("Tag")).size(), 1);
    EXPECT_EQ(again->ObjectWithURI(uri)->Value(QStringLiteral("colour")).toString(), QStringLiteral("blue"));
}

TEST_F(ObjectStoreTest, ReplacedAndDeletedBytesLeaveNoTraceInTheFiles) {
    // SQLite can leave old content in freed space or in a journal, so this test searches the raw
    // bytes of the files instead of asking the store.
    const QByteArray secret("s3cr3t-bytes-that-must-go");
    {
        auto store = Opened();
        StoredObject* a = store->Insert(QStringLiteral("Item"));
        StoredObject* b = store->Insert(QStringLiteral("Item"));
        a->SetValue(QStringLiteral("blob"), secret);
        // The secret is stored once as data and once as text. The first is then overwritten and
        // the second deleted with its object, which covers both ways of getting rid of a value.
        b->SetValue(QStringLiteral("name"), QString::fromLatin1(secret));
        ASSERT_TRUE(store->Save());
        a->SetValue(QStringLiteral("blob"), QByteArray("reference"));
        store->Delete(b);
        ASSERT_TRUE(store->Save());
    }
    EXPECT_FALSE(AllStoreBytes().contains(secret));
    // A log file may remain, but only an empty one.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")) &&
                 QFileInfo(path + QStringLiteral("-wal")).size() > 0);
}

TEST_F(ObjectStoreTest, SettingAsideMovesTheStoreAndItsJournalsByteForByte) {
    {
        auto store = Opened();
        store->Insert(QStringLiteral("Item"));
        ASSERT_TRUE(store->Save());
    }
    // A journal made by hand after the store was closed, so SQLite does not act on it. SQLite
    // finds a journal by adding "-journal" to the database's name, so it has to move along and
    // keep that ending after the new name.
    QFile journal(path + QStringLiteral("-journal"));
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write("journal bytes");
    journal.close();
    const QByteArray before = Contents(path);
    QString error;
    const QString aside = ObjectStore::SetAside(path, &error);
    ASSERT_FALSE(aside.isEmpty()) << error.toStdString();
    EXPECT_TRUE(aside.startsWith(path + QStringLiteral(".damaged-")));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
    EXPECT_EQ(Contents(aside), before);
    EXPECT_EQ(Contents(aside + QStringLiteral("-journal")), QByteArray("journal bytes"));
    // A second setting aside in the same second does not overwrite the first.
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    again.write("second");
    again.close();
    const QString second = ObjectStore::SetAside(path, &error);
    EXPECT_NE(second, aside);
    EXPECT_EQ(Contents(aside), before);
    EXPECT_EQ(Contents(second), QByteArray("second"));
}

TEST_F(ObjectStoreTest, AStoreThatCannotBeMadeFails) {
    ObjectStore store(MakeModel());
    // Open does not create the missing parent folders. The status is Failed and not Damaged, as
    // there is no file that could be set aside.
    const ObjectStore::OpenResult result = store.Open(dir + QStringLiteral("/missing/folder/Store"));
    EXPECT_EQ(result.status, ObjectStore::OpenStatus::Failed);
    // A store that is not open answers with null and false, so callers can go on without checking
    // IsOpen first.
    EXPECT_EQ(store.Insert(QStringLiteral("Item")), nullptr);
    EXPECT_FALSE(store.Save());
}

} // namespace
