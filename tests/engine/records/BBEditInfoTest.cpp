/*
 * Pins down what an edit record owns: the path strings, an optional list of names with a flag, and
 * a server copy held by pointer. Each test fills a record through its setters or its init call,
 * then reads the members directly. Null must stay distinct from empty throughout, since it marks a
 * part that was not given. Later calls must replace earlier values without leaving parts of them
 * behind.
 */
#include "engine/records/BBEditInfo.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Spells out null, so that a null string cannot pass for an empty one in a comparison.
std::string Text(const XString& s) {
    return s.IsNull() ? std::string("<null>") : std::string(s.View());
}

CServerInfo Site(const char* addr) {
    CServerInfo s;
    s.iAddr = XString(addr);
    return s;
}

} // namespace

TEST(BBEditInfo, ANewRecordHoldsNothing) {
    const BBEditInfo info;
    EXPECT_FALSE(info.iFlag);
    EXPECT_EQ(info.iClient, nullptr);
    EXPECT_EQ(info.iPrevious, nullptr);
    EXPECT_EQ(info.iNext, nullptr);
    EXPECT_TRUE(info.iLocalFile.IsNull());
    EXPECT_FALSE(info.iFiles.has_value());
    EXPECT_EQ(info.iServer, nullptr);
    EXPECT_TRUE(info.iRemotePath.IsNull());
    EXPECT_TRUE(info.iRemoteKey.IsNull());
    EXPECT_EQ(info.iTransferType, 0);
}

TEST(BBEditInfo, InitWithFileCopiesWhatItIsGiven) {
    auto site = std::make_unique<CServerInfo>(Site("ftp.example.org"));
    auto info = std::make_unique<BBEditInfo>();
    // Names and flag are set first so that the checks below can show that InitWithFile clears
    // both.
    info->SetFiles(QStringList{"x"}, true);
    info->InitWithFile("/tmp/edit/a.txt", site.get(), "/pub", "ftp://bob@ftp.example.org//pub/a.txt", 3);
    site.reset(); // the record keeps its own copy
    ASSERT_NE(info->iServer, nullptr);
    EXPECT_EQ(Text(info->iServer->iAddr), "ftp.example.org");
    EXPECT_EQ(Text(info->iLocalFile), "/tmp/edit/a.txt");
    EXPECT_EQ(Text(info->iRemotePath), "/pub");
    EXPECT_EQ(Text(info->iRemoteKey), "ftp://bob@ftp.example.org//pub/a.txt");
    EXPECT_EQ(info->iTransferType, 3);
    EXPECT_FALSE(info->iFiles.has_value());
    EXPECT_FALSE(info->iFlag);

    // Null arguments must leave the members null, with no empty server record made in their place.
    BBEditInfo empty;
    empty.InitWithFile(nullptr, nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(empty.iServer, nullptr);
    EXPECT_TRUE(empty.iLocalFile.IsNull());
    EXPECT_TRUE(empty.iRemotePath.IsNull());
    EXPECT_TRUE(empty.iRemoteKey.IsNull());
}

TEST(BBEditInfo, SettersReplaceTheirCopies) {
    BBEditInfo info;
    const CServerInfo first = Site("first");
    const CServerInfo second = Site("second");
    info.SetServerInfo(&first);
    const CServerInfo* held = info.iServer.get();
    info.SetServerInfo(&second);
    ASSERT_NE(info.iServer, nullptr);
    EXPECT_EQ(info.iServer.get(), held) << "one copy, filled again";
    EXPECT_EQ(Text(info.iServer->iAddr), "second");
    // The source here is the record's own copy: freeing or resetting it before reading would lose
    // "second".
    info.SetServerInfo(info.iServer.get());
    EXPECT_EQ(Text(info.iServer->iAddr), "second");
    info.SetServerInfo(nullptr);
    EXPECT_EQ(info.iServer, nullptr);

    info.SetFiles(QStringList{"a", "b"}, false);
    ASSERT_TRUE(info.iFiles.has_value());
    EXPECT_EQ(*info.iFiles, (QStringList{"a", "b"}));
    EXPECT_FALSE(info.iFlag);
    info.SetFiles(std::nullopt, true);
    EXPECT_FALSE(info.iFiles.has_value());
    EXPECT_TRUE(info.iFlag) << "the flag is set also without names";

    info.SetRemotePath("/one");
    info.SetRemotePath("/two");
    EXPECT_EQ(Text(info.iRemotePath), "/two");
    info.SetRemotePath(nullptr);
    EXPECT_TRUE(info.iRemotePath.IsNull());
}
