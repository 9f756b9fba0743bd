#include "engine/records/CFileInfoList.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<FileInfoClass> Entry(const char* name, uint64_t id = 0) {
    auto entry = std::make_unique<FileInfoClass>();
    entry->InitWithPathAndID(nullptr, name, 0, 0, nullptr, nullptr, id);
    return entry;
}

CFileInfoList ListOf(std::initializer_list<const char*> names) {
    CFileInfoList list;
    for (const char* name : names)
        list.Add(Entry(name));
    return list;
}

// The names as a loop from index 0 reads them.
std::vector<std::string> Names(CFileInfoList& list) {
    std::vector<std::string> names;
    FileInfoClass* entry = nullptr;
    for (int i = 0; list.GetNext(entry, i);)
        names.emplace_back(entry->iName.View());
    return names;
}

std::string NameAt(CFileInfoList& list, int index) {
    FileInfoClass* entry = nullptr;
    return list.GetNext(entry, index) ? std::string(entry->iName.View()) : std::string("<none>");
}

using Names_t = std::vector<std::string>;

} // namespace

TEST(CFileInfoList, GetNextInOrderAndPastTheEnd) {
    CFileInfoList empty;
    FileInfoClass* entry = reinterpret_cast<FileInfoClass*>(1);
    int index = 0;
    EXPECT_FALSE(empty.GetNext(entry, index));
    EXPECT_EQ(index, 1) << "the index advances also past the end";
    EXPECT_EQ(entry, nullptr);

    CFileInfoList list = ListOf({"a", "b", "c"});
    index = 0;
    for (const char* expected : {"a", "b", "c"}) {
        ASSERT_TRUE(list.GetNext(entry, index));
        EXPECT_EQ(entry->iName.View(), expected);
    }
    EXPECT_EQ(index, 3);
    EXPECT_FALSE(list.GetNext(entry, index));
    EXPECT_EQ(index, 4);
    index = -1;
    EXPECT_FALSE(list.GetNext(entry, index));
}

TEST(CFileInfoList, RandomAccessDoesNotDisturbTheLoop) {
    CFileInfoList list = ListOf({"a", "b", "c", "d"});
    // Sequences of (index asked, name expected): the cursor shortcuts and the walk from the head
    // must agree.
    const std::vector<std::pair<int, const char*>> steps = {
        {2, "c"}, {0, "a"}, {1, "b"}, {3, "d"}, {1, "b"},
        {2, "c"}, {0, "a"}, {3, "d"}, {2, "c"}, {4, "<none>"},
    };
    for (const auto& [index, name] : steps)
        EXPECT_EQ(NameAt(list, index), name) << "index " << index;
}

// A walk that starts over once another has moved the cursor away (a folder's listing walked by
// the link resolution, then by the download's size count) once took a walk from the head for
// every step: 100,000 entries cost half a minute.
TEST(CFileInfoList, AWalkStartedElsewhereGoesOnInConstantSteps) {
    constexpr int kCount = 200000;
    CFileInfoList list;
    for (int i = 0; i < kCount; ++i)
        list.AddNew()->iSize = static_cast<uint64_t>(i);
    FileInfoClass* entry = nullptr;
    for (int i = 0; list.GetNext(entry, i);) {
    }
    // Starting over at the head, and again in the middle.
    for (const int from : {0, kCount / 2}) {
        const auto start = std::chrono::steady_clock::now();
        int seen = 0;
        for (int i = from; list.GetNext(entry, i); ++seen) {
            ASSERT_EQ(entry->iSize, static_cast<uint64_t>(i - 1));
            // A second, not a minute: a walk from the head per step is stopped here.
            if ((seen & 1023) == 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(5))
                FAIL() << "still walking after 5 s at entry " << i;
        }
        EXPECT_EQ(seen, kCount - from);
    }
}

TEST(CFileInfoList, EntryAppendedAfterTheLoopEndedIsFoundAtTheOldEnd) {
    CFileInfoList list = ListOf({"a", "b"});
    EXPECT_EQ(Names(list), (Names_t{"a", "b"}));
    ASSERT_TRUE(list.Add(Entry("c")));
    EXPECT_EQ(NameAt(list, 2), "c");
    EXPECT_EQ(Names(list), (Names_t{"a", "b", "c"}));

    CFileInfoList empty;
    FileInfoClass* entry = nullptr;
    int index = 0;
    EXPECT_FALSE(empty.GetNext(entry, index));
    empty.Add(Entry("x"));
    EXPECT_EQ(NameAt(empty, 0), "x");
}

TEST(CFileInfoList, AddFirstRemoveAndTail) {
    CFileInfoList list;
    EXPECT_FALSE(list.Add(nullptr));
    EXPECT_FALSE(list.AddFirst(nullptr));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetCount(), 0);

    ASSERT_TRUE(list.AddFirst(Entry("b")));
    ASSERT_TRUE(list.Add(Entry("c")));
    ASSERT_TRUE(list.AddFirst(Entry("a")));
    EXPECT_EQ(Names(list), (Names_t{"a", "b", "c"}));

    // Removing the last entry makes the one before it the tail.
    EXPECT_TRUE(list.Remove(list.FindByName("c")));
    ASSERT_TRUE(list.Add(Entry("d")));
    EXPECT_EQ(Names(list), (Names_t{"a", "b", "d"}));
    EXPECT_EQ(list.GetCount(), 3);

    FileInfoClass stranger;
    EXPECT_FALSE(list.Remove(&stranger));
    EXPECT_FALSE(list.Remove(nullptr));
    EXPECT_EQ(list.GetCount(), 3);

    list.RemoveFirst();
    EXPECT_EQ(Names(list), (Names_t{"b", "d"}));
    list.RemoveFirst();
    list.RemoveFirst();
    EXPECT_TRUE(list.IsEmpty());
    list.RemoveFirst();
    ASSERT_TRUE(list.Add(Entry("e")));
    EXPECT_EQ(Names(list), (Names_t{"e"}));

    // Removing the only entry leaves an empty list that takes new ones at both ends.
    EXPECT_TRUE(list.Remove(list.FindByName("e")));
    EXPECT_TRUE(list.IsEmpty());
    list.Add(Entry("f"));
    list.AddFirst(Entry("g"));
    EXPECT_EQ(Names(list), (Names_t{"g", "f"}));
}

TEST(CFileInfoList, RemoveMovesTheCursorToTheHead) {
    CFileInfoList list = ListOf({"a", "b", "c"});
    EXPECT_EQ(NameAt(list, 0), "a");
    EXPECT_EQ(NameAt(list, 1), "b");
    FileInfoClass stranger;
    EXPECT_FALSE(list.Remove(&stranger));
    EXPECT_EQ(NameAt(list, 0), "a");
    EXPECT_EQ(NameAt(list, 1), "b");
    EXPECT_TRUE(list.Remove(list.FindByName("a")));
    EXPECT_EQ(Names(list), (Names_t{"b", "c"}));
}

TEST(CFileInfoList, HasItemAt) {
    CFileInfoList list = ListOf({"a", "b"});
    EXPECT_TRUE(list.HasItemAt(0));
    EXPECT_TRUE(list.HasItemAt(1));
    EXPECT_FALSE(list.HasItemAt(2));
    EXPECT_FALSE(list.HasItemAt(-1));
}

TEST(CFileInfoList, FindByNameDisplayNameAndID) {
    CFileInfoList list;
    list.Add(Entry("", 7));
    list.Add(Entry("caf\xc3\xa9", 8)); // no display name: not ASCII
    list.Add(Entry("Name", 9));
    list.Add(Entry("name", 9));

    EXPECT_EQ(list.FindByName(nullptr), list.FindByName(""));
    ASSERT_NE(list.FindByName(nullptr), nullptr);
    EXPECT_EQ(list.FindByName(nullptr)->iItemID, 7u);
    EXPECT_EQ(list.FindByName("name")->iName.View(), "name");
    EXPECT_EQ(list.FindByName("NAME"), nullptr);
    EXPECT_EQ(list.FindByName("caf\xc3\xa9")->iItemID, 8u);

    EXPECT_EQ(list.FindByDisplayName(QStringLiteral("name"))->iName.View(), "name");
    EXPECT_EQ(list.FindByDisplayName(QStringLiteral("NAME")), nullptr);
    EXPECT_EQ(list.FindByDisplayName(QString::fromUtf8("caf\xc3\xa9")), nullptr)
        << "an entry without a display name never matches";
    EXPECT_EQ(list.FindByDisplayName(QString()), nullptr);
    EXPECT_EQ(list.FindByDisplayName(QStringLiteral(""))->iItemID, 7u);

    EXPECT_EQ(list.FindByItemID(9)->iName.View(), "Name") << "the first of two";
    EXPECT_EQ(list.FindByItemID(10), nullptr);
}

TEST(CFileInfoList, AssignMakesDeepCopiesSharingOnlyAttachments) {
    CFileInfoList source = ListOf({"a", "b"});
    auto attachment = std::make_shared<int>(5);
    source.FindByName("a")->SetAttachment(attachment);

    CFileInfoList copy = ListOf({"old"});
    copy.Assign(source);
    EXPECT_EQ(Names(copy), (Names_t{"a", "b"}));
    EXPECT_NE(copy.FindByName("a"), source.FindByName("a"));
    EXPECT_EQ(copy.FindByName("a")->iAttachment, attachment);
    EXPECT_EQ(attachment.use_count(), 3);

    copy.FindByName("a")->iName = XString("changed");
    EXPECT_NE(source.FindByName("a"), nullptr);

    CFileInfoList viaConstructor(source);
    EXPECT_EQ(Names(viaConstructor), (Names_t{"a", "b"}));

    copy.Assign(copy);
    EXPECT_EQ(Names(copy), (Names_t{"changed", "b"}));

    copy.Assign(CFileInfoList());
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(copy.GetCount(), 0);

    source.RemoveAll();
    viaConstructor.RemoveAll();
    EXPECT_EQ(attachment.use_count(), 1) << "every copy released its hold";
}

TEST(CFileInfoList, SetFolderDateOnlyForALeadingDotDot) {
    const DateRecord date{2021, 3, 4, 5, 6, 7};
    UTCDateTime expected;
    ASSERT_TRUE(DateRecordToUTCDateTime(expected, date));

    CFileInfoList plain = ListOf({"a.txt", ".."});
    plain.SetFolderDate(date);
    EXPECT_EQ(plain.FindByName("a.txt")->iTime, UTCDateTime());
    EXPECT_EQ(plain.FindByName("..")->iTime, UTCDateTime());

    CFileInfoList listing = ListOf({"..", "a.txt"});
    listing.SetFolderDate(date);
    EXPECT_EQ(listing.FindByName("..")->iTime, expected);
    EXPECT_EQ(listing.FindByName("a.txt")->iTime, UTCDateTime());

    CFileInfoList empty;
    empty.SetFolderDate(date);
    EXPECT_TRUE(empty.IsEmpty());
}

// Entries made by the list and entries handed over live side by side; removing either kind keeps
// the others where they are, and a slot given back serves the next entry.
TEST(CFileInfoList, EntriesMadeInPlaceAndHandedOverMix) {
    CFileInfoList list;
    FileInfoClass* made = list.AddNew();
    made->iName = XString("made");
    EXPECT_EQ(made->iUser.View(), " ") << "every member at its default";
    EXPECT_TRUE(made->iDisplayName.IsNull());
    list.Add(Entry("given"));
    FileInfoClass source;
    source.InitWithFields("copied", 3, kFileFolder, nullptr, "u", "g", "drwx------");
    FileInfoClass* copied = list.AddCopy(source);
    EXPECT_EQ(copied->iPermissions.View(), "drwx------");
    EXPECT_EQ(copied->iDisplayName.Value(), QStringLiteral("copied"));
    EXPECT_EQ(Names(list), (Names_t{"made", "given", "copied"}));

    EXPECT_TRUE(list.Remove(made));
    EXPECT_EQ(list.FindByName("copied"), copied) << "entries keep their addresses";
    FileInfoClass* again = list.AddNew();
    EXPECT_EQ(again, made) << "the slot given back is used again";
    again->iName = XString("again");
    list.RemoveFirst();
    EXPECT_EQ(Names(list), (Names_t{"copied", "again"}));
    ASSERT_TRUE(list.AddFirst(Entry("first")));
    EXPECT_EQ(Names(list), (Names_t{"first", "copied", "again"}));

    // A list used as a queue for a long time holds no more than its longest length.
    for (int i = 0; i < 10000; ++i) {
        list.RemoveFirst();
        list.AddNew()->iName = XString(std::to_string(i).c_str());
    }
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(NameAt(list, 2), "9999");
}

// Enough entries to fill blocks of every size, the largest ones too.
TEST(CFileInfoList, ManyEntriesInOrderAndCopied) {
    constexpr int kEntries = 40000;
    CFileInfoList list;
    for (int i = 0; i < kEntries; ++i) {
        FileInfoClass* entry = list.AddNew();
        entry->iName = XString(("entry-" + std::to_string(i)).c_str());
        entry->iDisplayName.SetFromName(255);
        entry->iSize = static_cast<uint64_t>(i);
    }
    CFileInfoList copy(list);
    list.RemoveAll();
    ASSERT_EQ(copy.GetCount(), kEntries);
    FileInfoClass* entry = nullptr;
    for (int i = 0; copy.GetNext(entry, i);) {
        ASSERT_EQ(entry->iSize, uint64_t(i - 1));
        ASSERT_EQ(entry->iDisplayName.Value(), QStringLiteral("entry-%1").arg(i - 1));
    }
    EXPECT_EQ(copy.FindByDisplayName(QStringLiteral("entry-39999"))->iSize, 39999u);
    EXPECT_EQ(copy.RemoveWhere([](const FileInfoClass& e) { return e.iSize % 2 == 1; }), kEntries / 2);
    EXPECT_EQ(copy.GetCount(), kEntries / 2);
    EXPECT_EQ(NameAt(copy, kEntries / 2 - 1), "entry-39998");
    copy.AddNew()->iName = XString("last");
    EXPECT_EQ(NameAt(copy, kEntries / 2), "last");
}

// A relisting into the same list reuses the blocks of the listing before; the spares it did not
// take go when asked for, and a plain RemoveAll keeps nothing.
TEST(CFileInfoList, StorageKeptForTheNextFill) {
    CFileInfoList list;
    for (int i = 0; i < 3000; ++i)
        list.AddNew()->iName = XString(("old-" + std::to_string(i)).c_str());
    const FileInfoClass* firstOld = list.FindByName("old-0");
    list.RemoveAllKeepingStorage();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetCount(), 0);
    FileInfoClass* first = list.AddNew();
    EXPECT_EQ(first, firstOld) << "the oldest block is taken first";
    EXPECT_EQ(first->iName.View(), "") << "a fresh entry";
    for (int i = 1; i < 100; ++i)
        list.AddNew()->iName = XString(std::to_string(i).c_str());
    list.ReleaseSpareStorage();
    list.Add(Entry("given"));
    EXPECT_EQ(list.GetCount(), 101);
    EXPECT_EQ(NameAt(list, 99), "99");
    EXPECT_EQ(NameAt(list, 100), "given");
    list.RemoveAllKeepingStorage();
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
}

// A listing handed from one holder to another moves its entries over where they are: both lists
// stay whole and usable, and each frees what it holds then.
TEST(CFileInfoList, SwapHandsTheEntriesOverInPlace) {
    CFileInfoList listed;
    for (int i = 0; i < 3000; ++i)
        listed.AddNew()->iName = XString(("entry-" + std::to_string(i)).c_str());
    listed.Add(Entry("given"));
    const FileInfoClass* made = listed.FindByName("entry-2999");
    ASSERT_EQ(NameAt(listed, 1500), "entry-1500") << "a cursor left in the middle";
    CFileInfoList shown = ListOf({"old"});

    shown.Swap(listed);
    EXPECT_EQ(shown.GetCount(), 3001);
    EXPECT_EQ(shown.FindByName("entry-2999"), made) << "entries keep their addresses";
    EXPECT_EQ(NameAt(shown, 0), "entry-0") << "the cursor starts at the head again";
    EXPECT_EQ(NameAt(shown, 3000), "given");
    EXPECT_EQ(Names(listed), (Names_t{"old"}));

    // Both go on as lists of their own.
    listed.AddNew()->iName = XString("new");
    shown.RemoveFirst();
    shown.AddNew()->iName = XString("last");
    EXPECT_EQ(Names(listed), (Names_t{"old", "new"}));
    EXPECT_EQ(shown.GetCount(), 3001);
    EXPECT_EQ(NameAt(shown, 3000), "last");
    listed.RemoveAll();
    EXPECT_EQ(NameAt(shown, 0), "entry-1");
}
