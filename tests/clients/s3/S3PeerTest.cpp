// The S3 client against s3rver on loopback: buckets and objects as folders, folders made,
// renamed, moved and deleted, trees up through the upload command and back through the download
// command, signed links, and the service's errors.
#include "engine/cache/DBOfflineBrowser.h"
#include "engine/core/EngineClock.h"
#include "tests/clients/s3/S3TestSupport.h"
#include "tests/ftp/UploadTestSupport.h"
#include "tests/support/S3rverServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace s3test;
using testpeers::S3rverServer;

namespace {

class S3PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MORLU_START_PEER_OR_SKIP(iServer);
        ASSERT_TRUE(iSession.Open(iServer.Address(), S3rverServer::AccessKey(), S3rverServer::SecretKey()))
            << iSession.Reply().constData();
    }

    // A bucket made at "/" and entered.
    void EnterNewBucket(const QByteArray& name) {
        ASSERT_EQ(iSession.Cwd("/"), 0);
        ASSERT_EQ(iSession.Mkd(name), 0) << iSession.Reply().constData();
        ASSERT_EQ(iSession.Cwd("/" + name), 0);
    }

    // A file of the given bytes stored under the name in the current folder.
    void Put(const QByteArray& name, const QByteArray& bytes) {
        const QString path = iLocal.filePath(QString::fromUtf8(name).replace('/', '_'));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ASSERT_EQ(iSession.OnWorker([&](TestS3& client) {
            FileInfoClass item;
            return client.StoreFile(path, QString::fromUtf8(name), XString(name.constData()), 0, &item);
        }),
                  0)
            << iSession.Reply().constData();
    }

    // The upload command with these local items into the current folder, listed first as a pane
    // has it.
    int Upload(const std::vector<uploadtest::Local>& items) {
        if (iSession.List() != 0) return -1;
        iSession.Owner().SetAnswer(
            [](const clienttest::Question& question) -> testutil::RecordingReceiver::Reply {
                return {question.code == FtpSetSizeOpposite ? kAnswerYes : kAnswerStop, {}};
            });
        auto list = uploadtest::UploadList("", downloadtest::kTypeBinary, items);
        // A thousand files, each read back when the service leaves its answer unsure, take longer
        // than one command's usual wait under a sanitizer on a busy machine.
        clienttest::ClientOwner& owner = iSession.Owner();
        const int before = owner.Finished();
        if (!owner.Start(YNMR_CMD_PUT, CommandParameter::Items(list.get()))) return -1;
        if (!owner.WaitFinished(before + 1, std::chrono::seconds(120))) return -1;
        return owner.Client().iLastError;
    }

    // The folder's entries by name (a pane sorts them; the service gives objects first).
    QByteArrayList ListOf(const QByteArray& folder) {
        if (iSession.Cwd(folder) != 0 || iSession.List() != 0) return {"<failed>"};
        QByteArrayList names = iSession.Names();
        std::sort(names.begin(), names.end());
        return names;
    }

    // The object's bytes through a signed link, fetched with curl; the HTTP status in `status`.
    QByteArray Fetch(const QByteArray& link, int* status) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-w"),
                                            QStringLiteral("\n%{http_code}"), QString::fromUtf8(link)});
        curl.waitForFinished(20000);
        QByteArray out = curl.readAllStandardOutput();
        const int cut = out.lastIndexOf('\n');
        *status = out.mid(cut + 1).toInt();
        return out.left(cut);
    }

    S3rverServer iServer;
    S3Session iSession;
    QTemporaryDir iLocal;
};

TEST_F(S3PeerTest, BucketsAndATreeOfObjectsListAsFolders) {
    EnterNewBucket("tree");
    ASSERT_EQ(iSession.Mkd("a"), 0);
    EXPECT_TRUE(iSession.Owner().TranscriptHas(kStyleCommand, "MKD a/"));
    ASSERT_EQ(iSession.Cwd("/tree/a"), 0);
    ASSERT_EQ(iSession.Mkd("b"), 0);
    Put("one.txt", "first");
    ASSERT_EQ(iSession.Cwd("/tree/a/b"), 0);
    Put("two.txt", "second");
    // A key below a folder that has no object of its own: its prefix is a folder too.
    ASSERT_EQ(iSession.Cwd("/tree"), 0);
    Put("c/three.txt", "third");

    EXPECT_EQ(ListOf("/"), (QByteArrayList{"tree/"}));
    EXPECT_EQ(ListOf("/tree"), (QByteArrayList{"../", "a/", "c/"}));
    // The folder's own object a/ is no entry of it; its common prefix b/ is the folder b.
    EXPECT_EQ(ListOf("/tree/a"), (QByteArrayList{"../", "b/", "one.txt"}));
    EXPECT_EQ(ListOf("/tree/a/b"), (QByteArrayList{"../", "two.txt"}));
    EXPECT_EQ(ListOf("/tree/c"), (QByteArrayList{"../", "three.txt"}));
    EXPECT_TRUE(iSession.Owner().TranscriptHas(kStyleReply, "LIST OK"));

    // Sizes and display names come with the entries.
    ASSERT_EQ(iSession.Cwd("/tree/a"), 0);
    ASSERT_EQ(iSession.List(), 0);
    const FileInfoClass* one = iSession.Client().iListing.FindByName("one.txt");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->iSize, 5u);
    EXPECT_EQ(one->iDisplayName.Value(), QStringLiteral("one.txt"));

    // With the bucket fixed at log-in, the bucket's top is the top: no way up from it.
    S3Session fixed;
    ASSERT_EQ(fixed.Connect(iServer.Address()), 0);
    ASSERT_EQ(fixed.Login(S3rverServer::AccessKey(), S3rverServer::SecretKey(), "/tree"), 0);
    ASSERT_EQ(fixed.Cwd("/tree"), 0);
    ASSERT_EQ(fixed.List(), 0);
    QByteArrayList top = fixed.Names();
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (QByteArrayList{"a/", "c/"}));
}

TEST_F(S3PeerTest, AFolderOfSeveralPagesIsListedWhole) {
    EnterNewBucket("pages");
    // s3rver gives 1,000 keys a page.
    QDir().mkpath(iLocal.filePath(QStringLiteral("many")));
    for (int i = 0; i < 1010; ++i)
        QFile(iLocal.filePath(QStringLiteral("many/k%1").arg(i, 4, 10, QChar('0'))))
            .open(QIODevice::WriteOnly);
    ASSERT_EQ(Upload({{iLocal.filePath(QStringLiteral("many"))}}), 0) << iSession.Reply().constData();
    ASSERT_EQ(iSession.Cwd("/pages/many"), 0);
    ASSERT_EQ(iSession.List(), 0) << iSession.Reply().constData();
    const QByteArrayList names = iSession.Names();
    ASSERT_EQ(names.size(), 1011);
    EXPECT_EQ(names.value(1), "k0000");
    EXPECT_EQ(names.last(), "k1009");
}

TEST_F(S3PeerTest, RenamesAndMovesCopyThenDelete) {
    EnterNewBucket("moves");
    Put("file.txt", "bytes of the file");
    ASSERT_EQ(iSession.Mkd("dir"), 0);
    ASSERT_EQ(iSession.Cwd("/moves/dir"), 0);
    Put("inner.txt", "inner");
    ASSERT_EQ(iSession.Cwd("/moves"), 0);
    Put("prefixonly/x.txt", "x");

    // A file, and a file to its own name: that one stays as it is, with no copy beside it.
    ASSERT_EQ(iSession.Rename("file.txt", "renamed.txt"), 0) << iSession.Reply().constData();
    ASSERT_EQ(iSession.Rename("renamed.txt", "renamed.txt"), 0);
    EXPECT_EQ(ListOf("/moves"), (QByteArrayList{"../", "dir/", "prefixonly/", "renamed.txt"}));

    // A folder with its own object, and one that is only a prefix of keys.
    ASSERT_EQ(iSession.Rename("dir", "folder", true), 0) << iSession.Reply().constData();
    ASSERT_EQ(iSession.Rename("prefixonly", "moved", true), 0) << iSession.Reply().constData();
    EXPECT_EQ(ListOf("/moves"), (QByteArrayList{"../", "folder/", "moved/", "renamed.txt"}));
    EXPECT_EQ(ListOf("/moves/folder"), (QByteArrayList{"../", "inner.txt"}));
    EXPECT_EQ(ListOf("/moves/moved"), (QByteArrayList{"../", "x.txt"}));

    // A move into another folder by a path.
    ASSERT_EQ(iSession.Cwd("/moves"), 0);
    ASSERT_EQ(iSession.Rename("renamed.txt", "/moves/folder/renamed.txt"), 0);
    EXPECT_EQ(ListOf("/moves/folder"), (QByteArrayList{"../", "inner.txt", "renamed.txt"}));

    // A folder into itself is refused and nothing changes.
    ASSERT_EQ(iSession.Cwd("/moves"), 0);
    EXPECT_EQ(iSession.Rename("folder", "folder/sub", true), FtpReplyErr);
    EXPECT_EQ(ListOf("/moves/folder"), (QByteArrayList{"../", "inner.txt", "renamed.txt"}));
    EXPECT_TRUE(iSession.Owner().TranscriptHas(kStyleCommand, "REN folder to folder/sub"));
}

TEST_F(S3PeerTest, DeletesWalkEveryKeyBelowAFolder) {
    EnterNewBucket("walk");
    ASSERT_EQ(iSession.Mkd("top"), 0);
    ASSERT_EQ(iSession.Cwd("/walk/top"), 0);
    for (const char* name : {"a.txt", "sub/b.txt", "sub/deeper/c.txt", "other/d.txt"})
        Put(name, name);
    ASSERT_EQ(iSession.Cwd("/walk"), 0);
    Put("keep.txt", "stays");
    Put("top-sibling.txt", "stays too");

    ASSERT_EQ(iSession.Delete({}, {"top"}), 0) << iSession.Reply().constData();
    EXPECT_TRUE(iSession.Owner().TranscriptHas(kStyleCommand, "DEL top/sub/deeper/c.txt"));
    EXPECT_TRUE(iSession.Owner().TranscriptHas(kStyleReply, "DEL OK"))
        << iSession.Owner().TranscriptText().constData();
    EXPECT_EQ(ListOf("/walk"), (QByteArrayList{"../", "keep.txt", "top-sibling.txt"}));

    // Files, and at "/" buckets: one that is not empty is refused with the service's word.
    ASSERT_EQ(iSession.Cwd("/walk"), 0);
    ASSERT_EQ(iSession.Delete({"top-sibling.txt"}), 0);
    EXPECT_EQ(ListOf("/walk"), (QByteArrayList{"../", "keep.txt"}));
    ASSERT_EQ(iSession.Cwd("/"), 0);
    ASSERT_EQ(iSession.Mkd("empty"), 0);
    iSession.Owner().SetAnswer(clienttest::AnswerAll(kAnswerYes));
    iSession.Delete({"walk", "empty"});
    ASSERT_FALSE(iSession.Owner().Questions().empty());
    EXPECT_EQ(iSession.Owner().Questions().back().code, FtpReplyErr);
    EXPECT_TRUE(iSession.Owner().Questions().back().text.contains("is not empty"))
        << iSession.Owner().Questions().back().text.constData();
    EXPECT_EQ(ListOf("/"), (QByteArrayList{"walk/"}));
}

TEST_F(S3PeerTest, TheServicesErrorsAreReportedInItsWords) {
    // No such bucket: the user is told the service's words, the transcript names the status.
    ASSERT_EQ(iSession.Cwd("/nosuchbucket"), 0);
    EXPECT_EQ(iSession.List(), FtpReplyErr);
    EXPECT_EQ(iSession.Reply(), "The specified bucket does not exist");
    EXPECT_TRUE(iSession.Owner().TranscriptHas(kStyleWarning, "LIST failed (ErrorNoSuchBucket)"));

    // A bucket name the service would refuse is refused with the hint.
    ASSERT_EQ(iSession.Cwd("/"), 0);
    EXPECT_EQ(iSession.Mkd("ab"), FtpReplyErr);
    EXPECT_TRUE(iSession.Reply().startsWith("InvalidBucketNameTooShort\n")) << iSession.Reply().constData();
    EXPECT_GT(iSession.Reply().size(), QByteArray("InvalidBucketNameTooShort\n").size());

    // Wrong keys show at the first listing.
    S3Session wrong;
    ASSERT_TRUE(wrong.Open(iServer.Address(), S3rverServer::AccessKey(), "not the secret"));
    EXPECT_EQ(wrong.List(), FtpReplyErr);
    EXPECT_TRUE(wrong.Reply().startsWith("The request signature we calculated does not match"))
        << wrong.Reply().constData();

    // The queued folder download's check refuses a key that is a file.
    EnterNewBucket("checks");
    Put("plain.txt", "a file");
    const int outcome = iSession.OnWorker([](TestS3& client) {
        const XString path("/checks/plain.txt");
        return client.EnterFolder(&path, true);
    });
    EXPECT_NE(outcome, 0);
    EXPECT_TRUE(iSession.Owner().TranscriptHas(kStyleWarning, "CWD failed (OK)"));
    EXPECT_EQ(iSession.OnWorker([](TestS3& client) {
        const XString path("/checks/nofile");
        return client.EnterFolder(&path, true);
    }),
              0);
}

TEST_F(S3PeerTest, ListingsAreCachedAndChangesDropThem) {
    ASSERT_TRUE(iSession.Client().SetOfflineCache(std::make_unique<DBOfflineBrowser>(true)));
    EnterNewBucket("cached");
    Put("one.txt", "1");
    auto offline = [&] {
        if (iSession.Owner().Run(YNMR_CMD_LIST, CommandParameter::Path(XString("O"))) != 0)
            return QByteArrayList{};
        QByteArrayList names = iSession.Names();
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(ListOf("/cached"), (QByteArrayList{"../", "one.txt"}));

    // Another client's change is not seen through the cache...
    S3Session other;
    ASSERT_TRUE(other.Open(iServer.Address(), S3rverServer::AccessKey(), S3rverServer::SecretKey()));
    ASSERT_EQ(other.Cwd("/cached"), 0);
    ASSERT_EQ(other.Delete({"one.txt"}), 0);
    EXPECT_EQ(offline(), (QByteArrayList{"../", "one.txt"}));
    // ...but this client's own changes drop the folder's cached listing.
    Put("two.txt", "2");
    EXPECT_EQ(offline(), (QByteArrayList{"../", "two.txt"}));
    ASSERT_EQ(iSession.Rename("two.txt", "three.txt"), 0);
    EXPECT_EQ(offline(), (QByteArrayList{"../", "three.txt"}));
}

TEST_F(S3PeerTest, AReconnectWithTheHostAloneReachesTheSameEndpoint) {
    EnterNewBucket("again");
    Put("here.txt", "still here");
    // The engine reconnects with the host it keeps, as a lost connection is restored.
    const XString host = iSession.Client().iHost;
    ASSERT_EQ(iSession.Owner().Run(YNMR_CMD_RECONNECT, CommandParameter::Strings({host, XString("")})), 0);
    ASSERT_EQ(iSession.Login(S3rverServer::AccessKey(), S3rverServer::SecretKey()), 0);
    EXPECT_EQ(ListOf("/again"), (QByteArrayList{"../", "here.txt"}))
        << iSession.Reply().constData() << iSession.Owner().TranscriptText().right(600).constData();
}

TEST_F(S3PeerTest, ASignedLinkFetchesTheObjectUntilItExpires) {
    EnterNewBucket("links");
    Put("shared.txt", "shared bytes");
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const XString link = iSession.Client().SignedLinkForPath(XString("/links/shared.txt"), now + 3600);
    ASSERT_FALSE(link.IsEmpty());
    EXPECT_TRUE(QByteArray(link.CStr()).contains("AWSAccessKeyId=S3RVER"));
    EXPECT_TRUE(QByteArray(link.CStr()).contains("Expires=" + QByteArray::number(now + 3600)));
    EXPECT_TRUE(QByteArray(link.CStr()).contains("&Signature="));
    int status = 0;
    EXPECT_EQ(Fetch(QByteArray(link.CStr()), &status), "shared bytes");
    EXPECT_EQ(status, 200);

    // Relative to the current folder, as the window names selected items.
    const XString relative = iSession.Client().SignedLinkForPath(XString("shared.txt"), now + 3600);
    EXPECT_EQ(Fetch(QByteArray(relative.CStr()), &status), "shared bytes");

    // The latest expiry the service reads still gives a link.
    const XString latest = iSession.Client().SignedLinkForPath(XString("/links/shared.txt"), INT32_MAX);
    EXPECT_EQ(Fetch(QByteArray(latest.CStr()), &status), "shared bytes");

    // No link for an expiry that has passed, or past what the service reads (2038), or no path.
    for (const std::int64_t expiry :
         {now - 1, now - 86400, std::int64_t(INT32_MAX) + 1, std::int64_t(1) << 40})
        EXPECT_TRUE(iSession.Client().SignedLinkForPath(XString("/links/shared.txt"), expiry).IsEmpty())
            << expiry;
    EXPECT_TRUE(iSession.Client().SignedLinkForPath(XString(""), now + 60).IsEmpty());
}

TEST_F(S3PeerTest, AFolderTreeGoesUpAndComesBackByteIdentical) {
    const QString source = iLocal.filePath(QStringLiteral("source"));
    ASSERT_GT(MakeLocalTree(source, 300), 0);
    EnterNewBucket("roundtrip");
    std::vector<uploadtest::Local> folders;
    for (const QString& name : QDir(source).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        folders.push_back({source + QLatin1Char('/') + name});
    ASSERT_EQ(folders.size(), 7u);
    ASSERT_EQ(Upload(folders), 0) << iSession.Reply().constData();
    EXPECT_TRUE(iSession.Owner().TranscriptHas(kStyleNotice, "Socket closed. Sent"));
    FileInfoClass* done = nullptr;
    for (int index = 1; iSession.Client().iCmdItems->GetNext(done, index);)
        EXPECT_TRUE(done->iAttributes & kFileVolumeOrTop) << done->iDisplayName.Value().toStdString();
    EXPECT_EQ(QByteArray(iSession.Client().iCurrentPath.CStr()), "/roundtrip");

    // Every file back through signed links: what the service keeps is what went up.
    const QMap<QString, QByteArray> sent = ReadTree(source);
    ASSERT_EQ(sent.size(), 300);
    const std::int64_t expiry = QDateTime::currentSecsSinceEpoch() + 600;
    int compared = 0;
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        if (compared++ % 10 != 0) continue; // a sample; the download below checks them all
        const XString link = iSession.Client().SignedLinkForPath(
            XString(("/roundtrip/" + it.key()).toUtf8().constData()), expiry);
        int status = 0;
        EXPECT_EQ(Fetch(QByteArray(link.CStr()), &status), it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(ListOf("/roundtrip"), (QByteArrayList{"../", "d0/", "d1/", "d2/", "d3/", "d4/", "d5/", "d6/"}));

    // And down again through the download command.
    const QString back = iLocal.filePath(QStringLiteral("back"));
    ASSERT_TRUE(QDir().mkpath(back));
    ASSERT_EQ(iSession.Cwd("/roundtrip"), 0);
    ASSERT_EQ(iSession.List(), 0);
    CFileInfoList items;
    FileInfoClass* header = items.AddNew();
    header->iPath = XString(QFile::encodeName(back).constData());
    header->iSize = 2;
    header->iAttributes = 0x400;
    FileInfoClass* entry = nullptr;
    for (int index = 0; iSession.Client().iListing.GetNext(entry, index);)
        if (!entry->iName.IsEqual("..")) items.AddCopy(*entry);
    ASSERT_EQ(iSession.Owner().Run(YNMR_CMD_GET, CommandParameter::Items(&items)), 0)
        << iSession.Reply().constData();
    EXPECT_EQ(ReadTree(back), sent);
}

TEST_F(S3PeerTest, AResumedDownloadFetchesOnlyTheRestAfterTheOverlap) {
    EnterNewBucket("resume");
    QByteArray whole(200000, Qt::Uninitialized);
    for (int i = 0; i < whole.size(); ++i)
        whole[i] = static_cast<char>((i * 7919) >> 3);
    Put("big.bin", whole);
    const QString folder = iLocal.filePath(QStringLiteral("down"));
    ASSERT_TRUE(QDir().mkpath(folder));

    // One download: a header and the file, marked for resuming by the pre-check.
    auto download = [&](const QByteArray& partial) {
        QFile local(folder + QStringLiteral("/big.bin"));
        EXPECT_TRUE(local.open(QIODevice::WriteOnly));
        local.write(partial);
        local.close();
        CFileInfoList items;
        FileInfoClass* header = items.AddNew();
        header->iPath = XString(QFile::encodeName(folder).constData());
        header->iSize = 2;
        header->iAttributes = 0x400;
        FileInfoClass* item = items.AddNew();
        item->iName = XString("big.bin");
        item->iSize = static_cast<std::uint64_t>(whole.size());
        item->iAttributes = kFileResume;
        return iSession.Owner().Run(YNMR_CMD_GET, CommandParameter::Items(&items));
    };
    auto localBytes = [&] {
        QFile local(folder + QStringLiteral("/big.bin"));
        return local.open(QIODevice::ReadOnly) ? local.readAll() : QByteArray();
    };

    ASSERT_EQ(download(whole.left(100000)), 0) << iSession.Reply().constData();
    EXPECT_EQ(localBytes(), whole);

    // A partial file that is not the object's start is not completed with the object's rest.
    QByteArray wrong = whole.left(100000);
    wrong[99990] = static_cast<char>(wrong[99990] ^ 0x55);
    iSession.Owner().SetAnswer(clienttest::AnswerAll(kAnswerSkip));
    download(wrong);
    bool asked = false;
    for (const auto& question : iSession.Owner().Questions())
        asked = asked || question.code == FtpResumeDiffErr;
    EXPECT_TRUE(asked);
    EXPECT_EQ(localBytes().left(100000), wrong);
    EXPECT_NE(localBytes(), whole);
}

} // namespace
