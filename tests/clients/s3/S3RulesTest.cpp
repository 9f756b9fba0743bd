// The rules of the S3 client that need no server: endpoints, bucket and key of a path, access
// levels, and what a listing page becomes.
#include "clients/s3/CAmazonS3.h"
#include "clients/s3/S3AccessList.h"
#include "clients/s3/S3Endpoint.h"
#include "clients/s3/S3ListingPage.h"
#include "engine/core/AppBridge.h"

#include <gtest/gtest.h>

namespace {

TEST(S3Rules, EndpointsComeFromTheAddressOrTheDefault) {
    struct Case {
        const char* address;
        const char* host;
        bool https;
        bool pathStyle; // an IP address or a port: no bucket name can go in front
    };
    const Case cases[] = {
        {"", "s3.amazonaws.com", true, false},
        {"ab", "s3.amazonaws.com", true, false},
        {"  s3.example.org  ", "s3.example.org", true, false},
        {"https://s3.example.org/", "s3.example.org", true, false},
        {"http://127.0.0.1:4568", "127.0.0.1:4568", false, true},
        {"HTTP://127.0.0.1:4568/bucket/key", "127.0.0.1:4568", false, true},
        {"10.1.2.3", "10.1.2.3", true, true},
        {"https://minio.example.org:9000", "minio.example.org:9000", true, true},
        {"http://[::1]:9000/", "[::1]:9000", false, true},
        {"s3.eu-west-1.amazonaws.com", "s3.eu-west-1.amazonaws.com", true, false},
        // A user, or a user and a password, before the host is no part of it.
        {"KEY@127.0.0.1:4568", "127.0.0.1:4568", true, true},
        {"http://KEY@127.0.0.1:4568/bucket", "127.0.0.1:4568", false, true},
        {"https://KEY:SECRET@s3.example.org/", "s3.example.org", true, false},
        {"s3://KEY@127.0.0.1:4568/bucket", "127.0.0.1:4568", true, true},
        {"s3://s3.example.org", "s3.example.org", true, false},
        {"http://user@name@[::1]:9000", "[::1]:9000", false, true},
        // An "@" in the path is the path's.
        {"https://s3.example.org/bucket/a@b", "s3.example.org", true, false},
    };
    for (const Case& c : cases) {
        const S3Endpoint endpoint = S3Endpoint::FromAddress(c.address);
        EXPECT_EQ(endpoint.host, c.host) << c.address;
        EXPECT_EQ(endpoint.https, c.https) << c.address;
        EXPECT_EQ(endpoint.pathStyle, c.pathStyle) << c.address;
    }
    // The default host is a setting too: a stand-in server replaces it, scheme and all.
    SetDefaultS3Host("http://127.0.0.1:9000");
    const S3Endpoint local = S3Endpoint::FromAddress("");
    SetDefaultS3Host("");
    EXPECT_EQ(local.host, "127.0.0.1:9000");
    EXPECT_FALSE(local.https);
    EXPECT_TRUE(local.pathStyle);
}

TEST(S3Rules, PathsSplitIntoBucketAndKey) {
    struct Case {
        const char* path;
        const char* bucket;
        const char* key;
    };
    const Case cases[] = {
        {"/", "", ""},
        {"/bucket", "bucket", ""},
        {"/bucket/", "bucket", ""},
        {"/bucket/a", "bucket", "a/"},
        {"/bucket/a/b/", "bucket", "a/b/"},
        {"//bucket/a b", "bucket", "a b/"},
    };
    for (const Case& c : cases) {
        std::string bucket, key;
        CAmazonS3::SplitBucketKey(XString(c.path), &bucket, &key);
        EXPECT_EQ(bucket, c.bucket) << c.path;
        EXPECT_EQ(key, c.key) << c.path;
    }

    auto client = CThread::Create<CAmazonS3>();
    client->iCurrentPath = XString("/bucket/a/b");
    client->iBucket = "bucket";
    EXPECT_EQ(client->KeyPrefixOfCurrentFolder(), "a/b/");
    std::string bucket, key;
    client->SplitPath(XString("c.txt"), &bucket, &key);
    EXPECT_EQ(bucket, "bucket");
    EXPECT_EQ(key, "a/b/c.txt/");
    client->iCurrentPath = XString("/bucket");
    EXPECT_EQ(client->KeyPrefixOfCurrentFolder(), "");
    client->iCurrentPath = XString("/");
    EXPECT_TRUE(client->IsAtRoot());
}

AccessListRecord RecordWith(std::initializer_list<std::pair<S3GranteeType, S3Permission>> grants) {
    AccessListRecord record;
    std::snprintf(record.ownerId, sizeof record.ownerId, "%s", "owner-id");
    std::snprintf(record.ownerDisplayName, sizeof record.ownerDisplayName, "%s", "Owner");
    for (const auto& [type, permission] : grants) {
        S3AclGrant& grant = record.grants[record.grantCount++];
        grant.granteeType = type;
        grant.permission = permission;
    }
    return record;
}

TEST(S3Rules, AccessLevelsChangeTheGrants) {
    // Reported levels.
    EXPECT_STREQ(S3Access::LevelOf(RecordWith({{S3GranteeTypeAllUsers, S3PermissionRead}})), "public");
    EXPECT_STREQ(S3Access::LevelOf(RecordWith({{S3GranteeTypeAllUsers, S3PermissionFullControl}})), "public");
    EXPECT_STREQ(S3Access::LevelOf(RecordWith({{S3GranteeTypeAllAwsUsers, S3PermissionRead}})),
                 "authenticated");
    EXPECT_STREQ(S3Access::LevelOf(RecordWith({{S3GranteeTypeAllUsers, S3PermissionWrite}})), "private");
    EXPECT_STREQ(S3Access::LevelOf(RecordWith({})), "private");

    // Private on an object whose only grant was for all users: the owner with full control.
    AccessListRecord onlyPublic = RecordWith({{S3GranteeTypeAllUsers, S3PermissionRead}});
    ASSERT_TRUE(S3Access::ApplyLevel(onlyPublic, "private"));
    ASSERT_EQ(onlyPublic.grantCount, 1);
    EXPECT_EQ(onlyPublic.grants[0].granteeType, S3GranteeTypeCanonicalUser);
    EXPECT_STREQ(onlyPublic.grants[0].grantee.canonicalUser.id, "owner-id");
    EXPECT_EQ(onlyPublic.grants[0].permission, S3PermissionFullControl);

    // Authenticated drops all users and adds authenticated readers once.
    AccessListRecord mixed = RecordWith(
        {{S3GranteeTypeCanonicalUser, S3PermissionFullControl}, {S3GranteeTypeAllUsers, S3PermissionRead}});
    ASSERT_TRUE(S3Access::ApplyLevel(mixed, "authenticated"));
    ASSERT_TRUE(S3Access::ApplyLevel(mixed, "authenticated"));
    EXPECT_EQ(mixed.grantCount, 2);
    EXPECT_STREQ(S3Access::LevelOf(mixed), "authenticated");
    ASSERT_TRUE(S3Access::ApplyLevel(mixed, "public"));
    EXPECT_STREQ(S3Access::LevelOf(mixed), "public");
    EXPECT_EQ(mixed.grantCount, 3);

    // A full list takes no more; an unknown level changes nothing.
    AccessListRecord full;
    full.grantCount = S3_MAX_ACL_GRANT_COUNT - 1;
    S3Access::AddReadGrant(S3GranteeTypeAllUsers, full);
    EXPECT_EQ(full.grantCount, S3_MAX_ACL_GRANT_COUNT - 1);
    EXPECT_FALSE(S3Access::ApplyLevel(mixed, "everyone"));
    EXPECT_EQ(mixed.grantCount, 3);
    EXPECT_STREQ(S3Access::LevelOfSelector(2), "authenticated");
    EXPECT_EQ(S3Access::LevelOfSelector(4), nullptr);
}

QByteArrayList NamesOf(CFileInfoList& list) {
    QByteArrayList names;
    FileInfoClass* entry = nullptr;
    for (int index = 0; list.GetNext(entry, index);)
        names << QByteArray(entry->iName.CStr()) + ((entry->iAttributes & kFileFolder) ? "/" : "");
    return names;
}

TEST(S3Rules, AListingPageKeepsOnlyItemsOfTheFolder) {
    CFileInfoList list;
    S3ListingPage page;
    page.Begin(S3ListingPage::Mode::Folder, "a/", &list, {100, 1 << 20, 100}, {});
    EXPECT_TRUE(page.AddObject("a/", 0, 0, nullptr)); // the folder's own object
    EXPECT_TRUE(page.AddObject("a/file", 1000, 7, "me"));
    EXPECT_TRUE(page.AddObject("a/..", 0, 1, nullptr)); // would read as the parent
    // Keys below a subfolder give the subfolder, once, whatever its name holds.
    EXPECT_TRUE(page.AddObject("a/x \xc3\xbc&<y/", 0, 0, nullptr));
    EXPECT_TRUE(page.AddObject("a/x \xc3\xbc&<y/1", 0, 1, nullptr));
    EXPECT_TRUE(page.AddObject("a/x \xc3\xbc&<y/2/3", 0, 1, nullptr));
    EXPECT_TRUE(page.AddObject("a/../4", 0, 1, nullptr));         // no folder of a name
    EXPECT_TRUE(page.AddObject("elsewhere/file", 0, 1, nullptr)); // outside the prefix
    EXPECT_TRUE(page.AddCommonPrefix("a/b/"));
    EXPECT_TRUE(page.AddCommonPrefix("a/../"));
    EXPECT_EQ(NamesOf(list), (QByteArrayList{"file", "x \xc3\xbc&<y/", "b/"}));
    EXPECT_EQ(page.Skipped(), 4);

    // The next page starts past the keys of the folder a page ended in, and lists it no twice.
    CFileInfoList paged;
    page.Begin(S3ListingPage::Mode::Folder, "a/", &paged, {100, 1 << 20, 100}, {});
    EXPECT_TRUE(page.AddObject("a/file", 0, 1, nullptr));
    EXPECT_TRUE(page.AddObject("a/sub/1", 0, 1, nullptr));
    page.NotePage(true, nullptr);
    std::string marker;
    ASSERT_TRUE(page.NextPage(&marker));
    EXPECT_EQ(marker, "a/sub/\xf4\x8f\xbf\xbf");
    EXPECT_TRUE(page.AddObject("a/sub/2", 0, 1, nullptr)); // a server that orders otherwise
    EXPECT_TRUE(page.AddObject("a/zed", 0, 1, nullptr));
    EXPECT_EQ(NamesOf(paged), (QByteArrayList{"file", "sub/", "zed"}));
    EXPECT_EQ(list.FindByName("file")->iSize, 7u);

    // Flat walks name entries by their whole keys, the folder's own object among them.
    CFileInfoList flat;
    page.Begin(S3ListingPage::Mode::Flat, "a/", &flat, {100, 1 << 20, 100}, {});
    EXPECT_TRUE(page.AddObject("a/", 0, 0, nullptr));
    EXPECT_TRUE(page.AddObject("a/x/y", 0, 3, nullptr));
    EXPECT_TRUE(page.AddObject("b/z", 0, 3, nullptr));
    EXPECT_EQ(NamesOf(flat), (QByteArrayList{"a//", "a/x/y"}));
}

TEST(S3Rules, AListingThatWouldNotEndIsRefused) {
    CFileInfoList list;
    S3ListingPage page;
    std::string marker;

    // The marker must move on: the same one again, or none on a page without keys, ends it.
    page.Begin(S3ListingPage::Mode::Folder, "", &list, {100, 1 << 20, 100}, {});
    page.NotePage(true, "m");
    EXPECT_TRUE(page.NextPage(&marker));
    EXPECT_EQ(marker, "m");
    page.NotePage(true, "m");
    EXPECT_FALSE(page.NextPage(&marker));
    EXPECT_STREQ(page.Problem(), "S3ListingNoProgress");

    page.Begin(S3ListingPage::Mode::Folder, "", &list, {100, 1 << 20, 100}, {});
    page.NotePage(true, nullptr);
    EXPECT_FALSE(page.NextPage(&marker));
    EXPECT_STREQ(page.Problem(), "S3ListingNoProgress");

    // Without a next marker, the last key of the page is where the next one starts.
    page.Begin(S3ListingPage::Mode::Flat, "", &list, {100, 1 << 20, 100}, {});
    page.AddObject("k1", 0, 0, nullptr);
    page.AddObject("k2", 0, 0, nullptr);
    page.NotePage(true, "");
    EXPECT_TRUE(page.NextPage(&marker));
    EXPECT_EQ(marker, "k2");
    page.NotePage(false, "");
    EXPECT_FALSE(page.NextPage(&marker));
    EXPECT_EQ(page.Problem(), nullptr);

    // Pages past their limit, however many keys each holds.
    page.Begin(S3ListingPage::Mode::Flat, "", &list, {100, 1 << 20, 3}, {});
    for (const char* next : {"m1", "m2"}) {
        page.NotePage(true, next);
        EXPECT_TRUE(page.NextPage(&marker));
    }
    page.NotePage(true, "m3");
    EXPECT_FALSE(page.NextPage(&marker));
    EXPECT_STREQ(page.Problem(), "S3ListingTooManyPages");

    // A walk lets each page's entries go, but counts them across its pages.
    page.Begin(S3ListingPage::Mode::Flat, "", &list, {3, 1 << 20, 100}, {});
    EXPECT_TRUE(page.AddObject("k1", 0, 0, nullptr));
    EXPECT_TRUE(page.AddObject("k2", 0, 0, nullptr));
    page.NotePage(true, "");
    EXPECT_TRUE(page.NextPage(&marker));
    list.RemoveAll();
    page.ForgetPageBytes();
    EXPECT_TRUE(page.AddObject("k3", 0, 0, nullptr));
    EXPECT_FALSE(page.AddObject("k4", 0, 0, nullptr));
    EXPECT_STREQ(page.Problem(), "S3ListingTooManyEntries");

    // Entries and bytes past their limits.
    list.RemoveAll();
    page.Begin(S3ListingPage::Mode::Folder, "", &list, {3, 1 << 20, 100}, {});
    for (const char* key : {"1", "2", "3"})
        EXPECT_TRUE(page.AddObject(key, 0, 0, nullptr));
    EXPECT_FALSE(page.AddObject("4", 0, 0, nullptr));
    EXPECT_STREQ(page.Problem(), "S3ListingTooManyEntries");
    page.Begin(S3ListingPage::Mode::Folder, "", &list, {100, 10, 100}, {});
    EXPECT_TRUE(page.AddObject("12345", 0, 0, nullptr));
    EXPECT_FALSE(page.AddObject("123456", 0, 0, nullptr));
    EXPECT_STREQ(page.Problem(), "S3ListingTooLarge");
    const std::string huge(S3_MAX_KEY_SIZE + 1, 'k');
    page.Begin(S3ListingPage::Mode::Folder, "", &list, {100, 1 << 20, 100}, {});
    EXPECT_FALSE(page.AddObject(huge.c_str(), 0, 0, nullptr));
    EXPECT_STREQ(page.Problem(), "S3ListingKeyTooLong");
}

} // namespace
