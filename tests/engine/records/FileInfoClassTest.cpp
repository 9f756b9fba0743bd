/*
 * Checks the entry type that holds one file's name, path, display name, size, time, owner texts,
 * colour label and attachment. The Init forms refill an existing entry, so several tests reuse one
 * object to prove that old values do not survive. The display name is either stored text or a link
 * to the entry's own name, and the tests follow it through copies, conversions and writes. Copies
 * own their texts but share the attachment, which is checked through its use count.
 */
#include "engine/records/FileInfoClass.h"

#include <QString>
#include <gtest/gtest.h>
#include <string>

namespace {

// Shows a null string as "<null>", so that a failed comparison tells null from empty; the tests
// treat these as different states.
std::string Text(const XString& s) {
    return s.IsNull() ? std::string("<null>") : std::string(s.View());
}

// The seconds exceed 2,147,483,647, the largest signed 32-bit value, so a time cut down to that
// type on its way into an entry would not compare equal.
const UTCDateTime kTime = UTCDateTime::FromSeconds(3'700'000'000, 0x8000);

} // namespace

TEST(FileInfoClass, DefaultsOfANewEntry) {
    const FileInfoClass entry;
    // A new entry's name is empty but not null, while its path and display name are null. User and
    // group start as one space, not as an empty text.
    EXPECT_EQ(Text(entry.iName), "");
    EXPECT_TRUE(entry.iPath.IsNull());
    EXPECT_TRUE(entry.iDisplayName.IsNull());
    EXPECT_EQ(entry.iAttributes, 0u);
    EXPECT_EQ(entry.iSize, 0u);
    EXPECT_EQ(entry.iTime, UTCDateTime());
    EXPECT_EQ(Text(entry.iUser), " ");
    EXPECT_EQ(Text(entry.iGroup), " ");
    EXPECT_EQ(Text(entry.iPermissions), "");
    EXPECT_EQ(entry.iItemID, 0u);
    EXPECT_EQ(entry.GetColorLabel(), 0u);
    EXPECT_FALSE(entry.HasColorLabel());
    EXPECT_EQ(entry.iAttachment, nullptr);
}

TEST(FileInfoClass, InitFormsAndTheirNullDefaults) {
    const DateRecord date{2020, 2, 29, 12, 30, 15};
    UTCDateTime fromDate;
    // The expected time comes from the same conversion the date forms are compared with, so the
    // test stops here if it fails.
    ASSERT_TRUE(DateRecordToUTCDateTime(fromDate, date));

    FileInfoClass e;
    e.InitWithFields("a.txt", 10, kFileHidden, &kTime, "bob", "staff", "-rw-r--r--");
    EXPECT_EQ(Text(e.iName), "a.txt");
    EXPECT_EQ(e.iDisplayName.Value(), QStringLiteral("a.txt"));
    EXPECT_EQ(e.iSize, 10u);
    EXPECT_EQ(e.iAttributes, uint32_t(kFileHidden));
    EXPECT_EQ(e.iTime, kTime);
    EXPECT_EQ(Text(e.iUser), "bob");
    EXPECT_EQ(Text(e.iGroup), "staff");
    EXPECT_EQ(Text(e.iPermissions), "-rw-r--r--");
    EXPECT_TRUE(e.iPath.IsNull());

    // The entry still holds the values from above, so each null argument must put its default in
    // place: "bob" becomes a single space and kTime becomes the zero time.
    e.InitWithFields(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Text(e.iName), "");
    EXPECT_EQ(e.iTime, UTCDateTime()) << "no time: 0";
    EXPECT_EQ(Text(e.iUser), " ");
    EXPECT_EQ(Text(e.iGroup), " ");
    EXPECT_EQ(Text(e.iPermissions), "");

    // Set only so that the next Init has something to remove; that form takes neither an
    // attachment nor a label.
    e.SetAttachment(std::make_shared<int>(1));
    e.SetColorLabel(0x01020301);
    e.InitWithPathAndID("/srv/x/b", "b", 5, kFileFolder, &kTime, "drwx------", 42);
    EXPECT_EQ(Text(e.iPath), "/srv/x/b");
    EXPECT_EQ(e.iItemID, 42u);
    EXPECT_EQ(Text(e.iUser), " ");
    EXPECT_EQ(Text(e.iGroup), " ");
    EXPECT_EQ(Text(e.iPermissions), "drwx------");
    EXPECT_EQ(e.iAttachment, nullptr) << "a new init leaves nothing of the old entry";
    EXPECT_EQ(e.GetColorLabel(), 0u);

    // An empty path is stored as null, replacing "/srv/x/b" from the call before.
    e.InitWithPathAndID("", "b", 0, 0, nullptr, nullptr, 0);
    EXPECT_TRUE(e.iPath.IsNull());

    e.InitWithDateRecord("c", 1, 0, &date, "u", "g", "p");
    EXPECT_EQ(e.iTime, fromDate);
    // The time from the previous call must not remain when the date is null.
    e.InitWithDateRecord("c", 1, 0, nullptr, "u", "g", "p");
    EXPECT_EQ(e.iTime, UTCDateTime());

    // The display name differs from the name in its first letter, so the check fails if the given
    // text is ignored and one is made from the name.
    e.InitWithDisplayName("caf\xc3\xa9", 1, 0, QString::fromUtf8("Caf\xc3\xa9"), &date, nullptr, nullptr);
    EXPECT_EQ(e.iDisplayName.Value(), QString::fromUtf8("Caf\xc3\xa9"));
    EXPECT_EQ(e.iTime, fromDate);
    EXPECT_EQ(Text(e.iPermissions), "");
    EXPECT_EQ(Text(e.iUser), " ");

    // The name "d" is ASCII and could supply a display name, but this form keeps exactly what it
    // was given, even null.
    e.InitWithDisplayNameAndTime("d", 1, 0, QString(), &kTime, "u", "g");
    EXPECT_TRUE(e.iDisplayName.IsNull()) << "a null display name given stays null";
    EXPECT_EQ(e.iTime, kTime);
}

TEST(FileInfoClass, DisplayNameFromTheNameOnlyWhenItIsAscii) {
    FileInfoClass e;
    // The last letter is the two bytes C3 A9, both above 0x7F, so no display name is made from
    // this name.
    e.InitWithFields("caf\xc3\xa9", 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(e.iDisplayName.IsNull()) << "bytes of 0x80 and above wait for the site's decoder";
    // An empty name counts as ASCII and gives an empty display name, which is not the same as
    // null.
    e.InitWithFields("", 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(e.iDisplayName.IsNull());
    EXPECT_TRUE(e.iDisplayName.IsEmpty());
}

TEST(FileInfoClass, SetPathForms) {
    FileInfoClass e;
    e.SetPath("/a/b");
    EXPECT_EQ(Text(e.iPath), "/a/b");
    e.SetPath("");
    EXPECT_TRUE(e.iPath.IsNull());
    // Gives the null pointer a path to clear; without this the path would already be null from the
    // empty text above.
    e.SetPath("/a");
    e.SetPath(nullptr);
    EXPECT_TRUE(e.iPath.IsNull());

    // A path with a zero character inside is refused, as is one of 2048 characters, while 2047
    // still fits. Refused, null and empty paths all end as null.
    struct Case {
        QString path;
        const char* expected;
    } cases[] = {
        {QString::fromUtf8("/tmp/caf\xc3\xa9"), "/tmp/caf\xc3\xa9"},
        {QString(), "<null>"},
        {QStringLiteral(""), "<null>"},
        {QStringLiteral("/a") + QChar(0) + QStringLiteral("b"), "<null>"},
        {QString(2047, QLatin1Char('x')), nullptr}, // fits
        {QString(2048, QLatin1Char('x')), "<null>"},
    };
    for (const auto& c : cases) {
        // A known path goes in first, so a refused one must clear it and not merely leave it
        // alone.
        e.SetPath("/before");
        e.SetPathCFString(c.path);
        // The long path is checked by length only. Each 'x' is one byte in UTF-8, so the byte
        // count equals the QString size.
        if (c.expected)
            EXPECT_EQ(Text(e.iPath), c.expected) << c.path.size();
        else
            EXPECT_EQ(e.iPath.Length(), size_t(c.path.size()));
    }
}

TEST(FileInfoClass, CopiesOwnTheirTextsAndShareTheAttachment) {
    auto attachment = std::make_shared<int>(3);
    FileInfoClass original;
    original.InitWithPathAndID("/p/n", "n", 9, kFileLink, &kTime, "lrwxrwxrwx", 77);
    // Differs from the name "n", so a copy that made its display name anew from the name would be
    // caught.
    original.iDisplayName.AssignCFString(QStringLiteral("shown"));
    original.SetColorLabel(0x30201001);
    original.SetAttachment(attachment);

    FileInfoClass copy;
    copy.InitWithCopy(original);
    // The three holders are the local pointer, the original and the copy.
    EXPECT_EQ(attachment.use_count(), 3);
    EXPECT_EQ(copy.iAttachment, attachment);
    EXPECT_EQ(Text(copy.iPath), "/p/n");
    EXPECT_EQ(copy.iDisplayName.Value(), QStringLiteral("shown"));
    EXPECT_EQ(copy.iItemID, 77u);
    EXPECT_EQ(copy.GetColorLabel(), 0x30201001u);
    EXPECT_TRUE(copy.HasColorLabel());

    // Changing one text and nulling another in the original must not show in the copy, which would
    // happen if they shared storage.
    original.iName.Append("-more");
    original.iPath.SetNull();
    EXPECT_EQ(Text(copy.iName), "n");
    EXPECT_EQ(Text(copy.iPath), "/p/n");

    FileInfoClass assigned;
    assigned.Assign(copy);
    // The assigned entry is the fourth holder. Clearing its attachment and replacing the copy's
    // takes away two, leaving the local pointer and the original.
    EXPECT_EQ(attachment.use_count(), 4);
    assigned.SetAttachment(nullptr);
    copy.SetAttachment(std::make_shared<int>(4));
    EXPECT_EQ(attachment.use_count(), 2) << "each entry released only its own hold";
}

TEST(FileInfoClass, ColorLabelBitZero) {
    FileInfoClass e;
    // Only bit 0 decides whether a label is present: 0xFFFFFF00 has every higher bit set and still
    // counts as none. The whole value is kept either way.
    for (const auto& [label, has] :
         {std::pair{0u, false}, {1u, true}, {0xFFFFFF00u, false}, {0x00FF0001u, true}}) {
        e.SetColorLabel(label);
        EXPECT_EQ(e.GetColorLabel(), label);
        EXPECT_EQ(e.HasColorLabel(), has) << std::hex << label;
    }
}

// A display name taken from an ASCII name reads like one stored: in copies, through the
// conversions, in comparisons; names with control or non-ASCII bytes get none from the name.
TEST(FileInfoClass, DisplayNameMadeFromTheNameWhenAsked) {
    FileInfoClass e;
    e.iName = XString("report.txt");
    // SetFromName is given only a length limit and reads the name of the entry it sits in, so
    // iName has to be set first.
    ASSERT_TRUE(e.iDisplayName.SetFromName(255));
    EXPECT_TRUE(e.iDisplayName.IsFromName());
    EXPECT_FALSE(e.iDisplayName.IsNull());
    EXPECT_EQ(e.iDisplayName.Value(), QStringLiteral("report.txt"));
    EXPECT_EQ(e.iDisplayName.GetLength(), 10);
    EXPECT_TRUE(e.iDisplayName.IsEqualCFString(QStringLiteral("report.txt")));
    EXPECT_FALSE(e.iDisplayName.IsEqualCFString(QStringLiteral("Report.txt")));
    EXPECT_FALSE(e.iDisplayName.IsEqualCFString(QString()));
    EXPECT_EQ(e.iDisplayName.ToXString().View(), "report.txt");

    // Taken while the display name is still linked. The later rename and rewrite of e must not
    // reach this copy, which is checked again further down.
    const FileInfoClass copy = e;
    EXPECT_EQ(copy.iDisplayName.Value(), QStringLiteral("report.txt"));
    const CString asCString = copy.iDisplayName;
    EXPECT_EQ(asCString.Value(), QStringLiteral("report.txt"));

    // A writer through the CString form gets the made text and stops the link to the name.
    CString& stored = e.iDisplayName;
    EXPECT_EQ(stored.Value(), QStringLiteral("report.txt"));
    EXPECT_FALSE(e.iDisplayName.IsFromName());
    // Were the link still in place, the display name would now read "other".
    e.iName = XString("other");
    EXPECT_EQ(e.iDisplayName.Value(), QStringLiteral("report.txt"));

    e.iDisplayName.AssignCFString(QStringLiteral("Shown"));
    EXPECT_EQ(e.iDisplayName.Value(), QStringLiteral("Shown"));
    EXPECT_EQ(copy.iDisplayName.Value(), QStringLiteral("report.txt"));

    // Space and '~' are accepted, but tab, carriage return and bytes from 0x80 up are refused. A
    // refusal returns false and keeps the earlier text, here "before".
    struct Case {
        const char* name;
        bool fromName;
    } cases[] = {{"", true}, {"a b~", true}, {"caf\xc3\xa9", false}, {"tab\there", false}, {"cr\r", false}};
    for (const auto& c : cases) {
        FileInfoClass f;
        f.iDisplayName.AssignCFString(QStringLiteral("before"));
        f.iName = XString(c.name);
        EXPECT_EQ(f.iDisplayName.SetFromName(255), c.fromName) << c.name;
        EXPECT_EQ(f.iDisplayName.Value(), c.fromName ? QString::fromLatin1(c.name) : QStringLiteral("before"));
    }
    FileInfoClass longName;
    longName.iName = XString(std::string(300, 'x').c_str());
    // The limit is inclusive: 300 characters fail against 255 and pass against 300.
    EXPECT_FALSE(longName.iDisplayName.SetFromName(255));
    EXPECT_TRUE(longName.iDisplayName.SetFromName(300));

    // The Init forms read an ASCII name as its display name, control characters included.
    e.InitWithFields("a\tb", 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(e.iDisplayName.Value(), QStringLiteral("a\tb"));
    e.InitWithFields("", 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(e.iDisplayName.Value().isNull());
}
