/*
 * Writes lists of file entries to a listing file, reads them back and compares the two, then feeds
 * the reader damaged text. Entries go from a CFileInfoList through WriteListingFile into a
 * temporary file, and ReadListingFile fills a second list from it. The helpers rewind the file
 * before it is read, so reading starts at the first byte. A false result from the writer or the
 * reader means that the listing is not whole.
 */
#include "engine/listing/ListingFile.h"

#include "engine/text/CTextConverter.h"
#include "engine/records/FileInfoClass.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Owns one temporary file, which the system removes once the destructor closes it.
struct TempFile {
    TempFile() : file(std::tmpfile()) {}
    ~TempFile() {
        if (file) std::fclose(file);
    }
    // Flushes what was written before it reads, and rewinds again at the end so that a
    // ReadListingFile call that follows starts at the first line.
    std::string Contents() {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, n);
        std::rewind(file);
        return text;
    }
    // A fresh file replaces the old one, so no tail of longer earlier text can stay behind the new
    // text.
    void Replace(const std::string& text) {
        std::fclose(file);
        file = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), file);
        std::rewind(file);
    }
    FILE* file;
};

std::unique_ptr<FileInfoClass> Entry(const char* name, const char* user, UTCDateTime time, uint64_t size,
                                     uint32_t attributes) {
    auto entry = std::make_unique<FileInfoClass>();
    entry->InitWithFields(name, size, attributes, &time, user, nullptr, nullptr);
    return entry;
}

std::vector<FileInfoClass> Entries(CFileInfoList& list) {
    std::vector<FileInfoClass> entries;
    FileInfoClass* entry = nullptr;
    // GetNext moves i on itself and returns false at the end of the list.
    for (int i = 0; list.GetNext(entry, i);)
        entries.push_back(*entry);
    return entries;
}

} // namespace

TEST(ListingFile, EntriesComeBackBitForBit) {
    // The top bit of each part is set, so a part that is cut short or sign-extended on the way
    // would come back different.
    UTCDateTime odd;
    odd.highSeconds = 0xABCD;
    odd.lowSeconds = 0xFEDCBA98;
    odd.fraction = 0x8001;
    CFileInfoList list;
    list.Add(Entry("..", " ", UTCDateTime(), 0, kFileFolder));
    list.Add(Entry("folder", "id-123", UTCDateTime::FromUnix(1700000000, 500000000), 0,
                   kFileFolder | kFileBucket));
    list.Add(Entry("caf\xc3\xa9 with blanks", "", odd, UINT64_MAX, 0xFFFFFFFF));
    list.Add(Entry("x", "user name", UTCDateTime(), 0, 0));
    list.Add(Entry("tab\tand\x1b[1mescape", "u", UTCDateTime(), 1, 0));

    TempFile file;
    ASSERT_TRUE(ListingFile::WriteListingFile(list, file.file));
    const std::string text = file.Contents();
    EXPECT_EQ(text.find("`..`"), std::string::npos) << "the parent entry is not written";
    EXPECT_NE(text.find("`folder`id-123`"), std::string::npos);
    EXPECT_NE(text.find("with blanks` `"), std::string::npos) << "an empty user is written as one blank";

    auto utf8 = CTextConverter::Make(kStringEncodingUTF8, CTextConverter::Direction::Decode);
    CFileInfoList back;
    ASSERT_TRUE(ListingFile::ReadListingFile(back, file.file, utf8.get()));
    const std::vector<FileInfoClass> in = Entries(list);
    const std::vector<FileInfoClass> out = Entries(back);
    ASSERT_EQ(out.size(), in.size() - 1);
    for (size_t i = 0; i < out.size(); ++i) {
        // in[0] is the parent entry, which is not written, so out[i] pairs with in[i + 1].
        const FileInfoClass& a = in[i + 1];
        const FileInfoClass& b = out[i];
        SCOPED_TRACE(std::string(a.iName.View()));
        EXPECT_EQ(b.iName.View(), a.iName.View());
        EXPECT_EQ(b.iTime, a.iTime);
        EXPECT_EQ(b.iSize, a.iSize);
        EXPECT_EQ(b.iAttributes, a.iAttributes);
        EXPECT_EQ(b.iUser.View(), a.iUser.IsEmpty() ? " " : a.iUser.View());
    }
    EXPECT_EQ(out[1].iDisplayName.Value(), QString::fromUtf8("caf\xc3\xa9 with blanks"));
    // Control characters are shown visibly, as in every listed name.
    EXPECT_EQ(out[3].iDisplayName.Value(), QString::fromUtf8("tab\u2409and\u241b[1mescape"));
}

TEST(ListingFile, TimeFieldIsTheLittleEndianImage) {
    UTCDateTime time;
    time.highSeconds = 0x0102;
    time.lowSeconds = 0x03040506;
    time.fraction = 0x0708;
    // The fraction lands in the top 16 bits, the low seconds in the middle 32 and the high seconds
    // in the lowest 16. Stored low byte first, this is 02 01, then 06 05 04 03, then 08 07.
    EXPECT_EQ(ListingFile::PackTime(time), 0x0708030405060102ull);
    EXPECT_EQ(ListingFile::UnpackTime(0x0708030405060102ull), time);
}

TEST(ListingFile, NamesThatCannotBeCarriedSpoilTheFileOnPurpose) {
    for (const char* name : {"a`b", "line\nbreak", "cr\rname"}) {
        SCOPED_TRACE(name);
        CFileInfoList list;
        list.Add(Entry("fine", "u", UTCDateTime(), 1, 0));
        list.Add(Entry(name, "u", UTCDateTime(), 2, 0));
        list.Add(Entry("after", "u", UTCDateTime(), 3, 0));
        TempFile file;
        EXPECT_FALSE(ListingFile::WriteListingFile(list, file.file));
        // Called for its flush and rewind; the text is not used.
        file.Contents();
        CFileInfoList back;
        EXPECT_FALSE(ListingFile::ReadListingFile(back, file.file, nullptr))
            << "a file with a lost entry must not pass for the whole listing";
    }
}

TEST(ListingFile, DamagedFilesAreRefused) {
    struct Case {
        const char* title;
        std::string text;
        bool whole;
        int entries;
    };
    // Entries read before the damage stay in the list: with too few fields in the second line the
    // result is false, yet one entry is there. The NUL case passes its length of 14, since a
    // string made from the literal alone would end at the NUL. Junk in the number fields, such as
    // 12x or 4294967297, which is 2^32 + 1, does not make a file damaged.
    const std::vector<Case> cases = {
        {"empty", "", true, 0},
        {"last line without line feed", "`a`u`1`2`3`", true, 1},
        {"too few fields", "`a`u`1`2`3`\n`b`u`1`\n", false, 1},
        {"empty fields are skipped", "``a```u`1`2`3``\n", true, 1},
        {"line longer than any written", "`" + std::string(70000, 'n') + "`u`1`2`3`\n", false, 0},
        {"NUL inside a line", std::string("`a\0b`u`1`2`3`\n", 14), false, 0},
        {"numbers with junk", "`a`u`12x`-5`4294967297`\n", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempFile file;
        file.Replace(c.text);
        CFileInfoList list;
        EXPECT_EQ(ListingFile::ReadListingFile(list, file.file, nullptr), c.whole);
        EXPECT_EQ(list.GetCount(), c.entries);
    }
}
