// The SFTP wire forms: requests as the draft lays them out, and replies read within their bounds:
// a field cut short fails the reader for good, and counts larger than what arrived are refused
// before anything is allocated for them.
#include "clients/sftp/SftpMessage.h"
#include "clients/sftp/SftpProtocol.h"
#include "clients/sftp/SftpReader.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(SftpWireTest, RequestsAreLaidOutAsTheDraftSays) {
    SftpAttributes attributes;
    attributes.flags = SftpAttributes::kPermissions | SftpAttributes::kOwner | SftpAttributes::kExtended;
    attributes.permissions = 0644;
    attributes.uid = 7;
    attributes.gid = 8;
    SftpMessage open(sftp::kOpen, 0x01020304);
    open.String("/a")
        .Uint32(sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate)
        .Attributes(attributes);
    // length, type 3, id, "/a", flags 0x1a, attribute flags 6 (the extended flag is never sent),
    // uid, gid, mode.
    EXPECT_EQ(Hex(open.Bytes()), "0000001f03010203040000000"
                                 "22f610000001a00000006000000070000000800000"
                                 "1a4");
    EXPECT_EQ(Hex(SftpMessage::Init(3).Bytes()), "000000050100000003");

    // A write's fixed part, the data following it in place.
    std::string write(SftpMessage::WriteHeaderLength("hh") + 3, '\0');
    SftpMessage::WriteHeader(write.data(), 9, "hh", 0x100000002ull, 3);
    write.replace(write.size() - 3, 3, "xyz");
    EXPECT_EQ(Hex(write), "0000001a0600000009000000026868000000010000000200000003"
                          "78797a");
}

TEST(SftpWireTest, RepliesAreReadWithinTheirBounds) {
    // A NAME reply: count 1, "f", "-rw f", size and times.
    const std::string name("\x00\x00\x00\x01"
                           "\x00\x00\x00\x01"
                           "f"
                           "\x00\x00\x00\x05"
                           "-rw f"
                           "\x00\x00\x00\x09"
                           "\x00\x00\x00\x00\x00\x00\x01\x00"
                           "\x00\x00\x00\x01\x00\x00\x00\x02",
                           38);
    SftpReader reader(name.data(), name.size());
    std::uint32_t count = 0;
    std::string_view file;
    std::string_view longForm;
    SftpAttributes attributes;
    ASSERT_TRUE(reader.Uint32(&count) && reader.String(&file) && reader.String(&longForm) &&
                reader.Attributes(&attributes));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(file, "f");
    EXPECT_EQ(longForm, "-rw f");
    EXPECT_EQ(attributes.size, 256u);
    EXPECT_EQ(attributes.mtime, 2u);
    EXPECT_FALSE(attributes.Has(SftpAttributes::kPermissions));
    EXPECT_EQ(reader.Left(), 0u);

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case broken[] = {
        {"a string longer than the reply", std::string("\x00\x00\x00\x09"
                                                       "abc",
                                                       7)},
        {"a string length near 4 GiB", std::string("\xff\xff\xff\xff"
                                                   "abc",
                                                   7)},
        {"attributes cut in the size", std::string("\x00\x00\x00\x01\x00\x00", 6)},
        {"two thousand million extended pairs", std::string("\x80\x00\x00\x00\x7f\xff\xff\xff", 8)},
    };
    for (const Case& c : broken) {
        SCOPED_TRACE(c.name);
        SftpReader hostile(c.bytes.data(), c.bytes.size());
        std::string_view text;
        SftpAttributes read;
        const bool ok = c.bytes.size() == 7 ? hostile.String(&text) : hostile.Attributes(&read);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(hostile.Failed());
        // Once failed, nothing more is read.
        std::uint8_t byte = 0;
        EXPECT_FALSE(hostile.Uint8(&byte));
    }
}

} // namespace
