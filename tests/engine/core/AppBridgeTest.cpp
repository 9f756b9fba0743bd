/*
 * Checks the bridge functions by what they return and by what they leave on disk. The offline
 * folder tests work under the cache root that XDG_CACHE_HOME names: OfflineFolder reads the
 * variable afresh at each call, and CacheHomeOverride swaps it for one scope, so expected and
 * actual paths follow the same root. The deletion tests work on a new temporary tree per test,
 * with a sibling folder beside it whose file shows whether a deletion went through a link.
 */
#include "engine/core/AppBridge.h"

#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString CacheHome() {
    return qEnvironmentVariable("XDG_CACHE_HOME");
}

QString OfflineFolder() {
    return CacheHome() + QStringLiteral("/org.morlu.MorluFTP/Offline");
}

// Points XDG_CACHE_HOME elsewhere for one test and puts it back afterwards.
class CacheHomeOverride {
public:
    explicit CacheHomeOverride(const QString& path) : saved_(qgetenv("XDG_CACHE_HOME")) {
        // The member initializer has already read the old value, so this write cannot lose it.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path));
    }
    ~CacheHomeOverride() { qputenv("XDG_CACHE_HOME", saved_); }

private:
    QByteArray saved_;
};

} // namespace

TEST(AppBridge, FixedValuesAndSettings) {
    EXPECT_EQ(ListRecordMode(), 2);

    EXPECT_EQ(DefaultS3Host(), "s3.amazonaws.com");
    SetDefaultS3Host("127.0.0.1:9000");
    EXPECT_EQ(DefaultS3Host(), "127.0.0.1:9000");
    // An empty host brings back the built-in one, which also leaves the setting as it was at the
    // start of the test.
    SetDefaultS3Host("");
    EXPECT_EQ(DefaultS3Host(), "s3.amazonaws.com");

    ClearGeneralPasteboard(); // no hook installed: nothing happens
    int calls = 0;
    SetClearGeneralPasteboardHook([&calls] { ++calls; });
    ClearGeneralPasteboard();
    EXPECT_EQ(calls, 1);
    // Removing the hook is a need as well as a check: the lambda refers to the local calls, which
    // ends with this test.
    SetClearGeneralPasteboardHook(nullptr);
    ClearGeneralPasteboard();
    EXPECT_EQ(calls, 1);
}

TEST(AppBridge, UtilityPassThrough) {
    EXPECT_EQ(AppHelpGetPermCode("drwxr-xr-x"), 0755);
    // The octal 040000 part marks a directory and gives the d; 0755 gives rwx, r-x and r-x. The
    // parse above yields the permission bits alone, without the directory bit.
    EXPECT_EQ(AppHelpGetPermString(040755), "drwxr-xr-x");
    EXPECT_EQ(AppHelpConvertSizeToBytes(1234567), QStringLiteral("1,234,567 bytes"));
    EXPECT_EQ(AppHelpMimeType(QStringLiteral("/srv/a.pdf")), QStringLiteral("application/pdf"));
    EXPECT_EQ(AppHelpMimeType(QString()), QStringLiteral("binary/octet-stream"));

    // Eight bytes hold /a/b with its terminator (5 bytes), but /a/bcdef needs 8 characters and a
    // terminator, 9 in all, so that conversion is refused rather than cut.
    char buffer[8];
    EXPECT_TRUE(AppHelpNSPathToUnix(QStringLiteral("/a/b"), buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "/a/b");
    EXPECT_FALSE(AppHelpNSPathToUnix(QStringLiteral("/a/bcdef"), buffer, sizeof buffer));

    EXPECT_EQ(TemporaryFolderPath(), QFile::encodeName(QDir::tempPath()).toStdString());
    EXPECT_FALSE(TemporaryFolderPath().empty());

    EXPECT_EQ(PathLastComponentRetained(QStringLiteral("/a/b/")), QStringLiteral("b"));
    // A trailing slash adds no component, so the parent of /a/b/ is /a and not /a/b. The parent of
    // /a is the root, not an empty path.
    EXPECT_EQ(PathDeletingLastComponentRetained(QStringLiteral("/a/b/")), QStringLiteral("/a"));
    EXPECT_EQ(PathDeletingLastComponentRetained(QStringLiteral("/a")), QStringLiteral("/"));

    EXPECT_TRUE(ResolveSymlinksAndAliases(nullptr).isNull());
    EXPECT_EQ(ResolveSymlinksAndAliases("/no/such/item"), QStringLiteral("/no/such/item"));
}

TEST(AppBridge, MyIPAddressIsNeverLoopback) {
    EXPECT_FALSE(AppHelpGetMyIPAddress(nullptr));
    // The marker shows whether a failing call writes to its output. Both outcomes are accepted
    // because the machine may have no network address.
    uint32_t address = 0xDEADBEEF;
    if (AppHelpGetMyIPAddress(&address)) {
        EXPECT_NE(address, 0u);
        EXPECT_NE(ntohl(address) >> 24, 127u);
    } else {
        EXPECT_EQ(address, 0xDEADBEEF); // untouched when there is none
    }
}

TEST(AppBridge, SharedOfflineFolder) {
    const std::string path = OfflineCacheFolderPath(false);
    EXPECT_EQ(path, QFile::encodeName(OfflineFolder()).toStdString());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).isDir());
    EXPECT_EQ(OfflineCacheFolderPath(false), path); // made once, then found
}

TEST(AppBridge, PrivateOfflineFoldersAreUniqueAndOwnerOnly) {
    // The private form works before the shared folder exists.
    ASSERT_TRUE(DeleteLocalItem(QFile::encodeName(OfflineFolder()).constData()));
    // The deletion reports success for a missing item too, so it does not matter whether the
    // shared folder existed. The first call has to make both levels; the second finds the shared
    // one in place.
    const std::string first = OfflineCacheFolderPath(true);
    const std::string second = OfflineCacheFolderPath(true);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
        const QFileInfo info(QString::fromStdString(path));
        EXPECT_EQ(info.absolutePath(), OfflineFolder());
        EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("mrlu")));
        // Four characters of prefix and six more that tell the folders apart: 4 + 6 = 10.
        EXPECT_EQ(info.fileName().size(), 10);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask drops the file type but keeps setuid, setgid and sticky, so a stray special bit
        // fails the check just as group or other access does.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

TEST(AppBridge, OfflineFolderFailuresGiveEmptyPath) {
    // A cache location that is a file: nothing can be made inside it.
    const QString blocker = testutil::ScratchDir() + QStringLiteral("/cache-is-a-file");
    {
        // Opening for writing creates the file; the scope closes it before its path serves as the
        // cache root.
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    {
        CacheHomeOverride cache(blocker);
        EXPECT_EQ(OfflineCacheFolderPath(false), "");
        EXPECT_EQ(OfflineCacheFolderPath(true), "");
    }
    // A cache folder too deep for the 1024-byte template.
    QString deep = testutil::ScratchDir();
    // Each pass adds 101 characters, so the loop ends between 1100 and 1200, past 1024. Components
    // of 100 characters stay under the usual 255-byte limit for one name, which leaves the length
    // of the whole path as the obstacle.
    while (deep.size() < 1100)
        deep += QStringLiteral("/") + QString(100, QLatin1Char('d'));
    {
        CacheHomeOverride cache(deep);
        EXPECT_EQ(OfflineCacheFolderPath(true), "");
        EXPECT_FALSE(OfflineCacheFolderPath(false).empty()); // no template, no limit
    }
}

// A tree to delete, and a folder outside it that links point into.
class DeleteTest : public ::testing::Test {
protected:
    // The nested folders and the hidden file make a deletion prove that it empties folders
    // completely, since a folder that still holds an entry cannot be removed.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path();
        ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("tree/a/b")));
        ASSERT_TRUE(QDir(root_).mkpath(QStringLiteral("outside/keep")));
        Touch(QStringLiteral("tree/top.txt"));
        Touch(QStringLiteral("tree/a/b/deep.txt"));
        Touch(QStringLiteral("tree/a/.hidden"));
        Touch(QStringLiteral("outside/keep/precious.txt"));
    }
    void Touch(const QString& relative) {
        QFile file(Path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // The target is stored as given, so a relative one is looked up from the link's own folder,
    // not from root_.
    void Link(const QString& target, const QString& relative) {
        ASSERT_EQ(
            symlink(QFile::encodeName(target).constData(), QFile::encodeName(Path(relative)).constData()), 0);
    }
    QString Path(const QString& relative) const { return root_ + QLatin1Char('/') + relative; }
    std::string Fs(const QString& relative) const { return QFile::encodeName(Path(relative)).toStdString(); }
    // lstat looks at the entry itself. With stat, a link whose target is gone would count as
    // missing, and a link left behind could go unnoticed.
    bool Exists(const QString& relative) const {
        struct stat st;
        return lstat(Fs(relative).c_str(), &st) == 0;
    }

    // QTemporaryDir replaces the six X and removes the folder together with the fixture, which
    // gtest builds anew for each test.
    QTemporaryDir dir_{testutil::ScratchDir() + QStringLiteral("/delete-XXXXXX")};
    QString root_;
};

TEST_F(DeleteTest, BadAndMissingPaths) {
    EXPECT_FALSE(DeleteLocalItem(nullptr));
    EXPECT_FALSE(DeleteLocalItem(""));
    // DeleteLocalItem succeeds when the item is already absent, even for a path below a plain
    // file, where the system reports ENOTDIR instead of ENOENT. RemoveLocalItem treats the same
    // missing path as a failure.
    EXPECT_TRUE(DeleteLocalItem(Fs(QStringLiteral("missing")).c_str()));
    EXPECT_TRUE(DeleteLocalItem(Fs(QStringLiteral("tree/top.txt/below")).c_str())); // below a file
    EXPECT_FALSE(RemoveLocalItem(QString()));
    EXPECT_FALSE(RemoveLocalItem(Path(QStringLiteral("missing"))));
}

TEST_F(DeleteTest, FileAndTree) {
    EXPECT_TRUE(DeleteLocalItem(Fs(QStringLiteral("tree/top.txt")).c_str()));
    EXPECT_FALSE(Exists(QStringLiteral("tree/top.txt")));
    EXPECT_TRUE(DeleteLocalItem(Fs(QStringLiteral("tree")).c_str()));
    EXPECT_FALSE(Exists(QStringLiteral("tree")));
    EXPECT_TRUE(Exists(QStringLiteral("outside/keep/precious.txt")));

    EXPECT_TRUE(RemoveLocalItem(Path(QStringLiteral("outside"))));
    EXPECT_FALSE(Exists(QStringLiteral("outside")));
}

TEST_F(DeleteTest, LinkToFolderRemovesOnlyTheLink) {
    Link(Path(QStringLiteral("outside")), QStringLiteral("link"));
    EXPECT_TRUE(DeleteLocalItem(Fs(QStringLiteral("link")).c_str()));
    EXPECT_FALSE(Exists(QStringLiteral("link")));
    EXPECT_TRUE(Exists(QStringLiteral("outside/keep/precious.txt")));

    Link(Path(QStringLiteral("outside")), QStringLiteral("link2"));
    EXPECT_TRUE(RemoveLocalItem(Path(QStringLiteral("link2"))));
    EXPECT_TRUE(Exists(QStringLiteral("outside/keep/precious.txt")));
}

TEST_F(DeleteTest, LinksInsideATreeAreNotFollowed) {
    Link(Path(QStringLiteral("outside")), QStringLiteral("tree/a/to-outside"));
    Link(Path(QStringLiteral("outside/keep/precious.txt")), QStringLiteral("tree/to-file"));
    // The name is relative to tree and does not exist there, so the deletion must remove a link
    // that cannot be followed at all.
    Link(QStringLiteral("nowhere"), QStringLiteral("tree/dangling"));
    EXPECT_TRUE(DeleteLocalItem(Fs(QStringLiteral("tree")).c_str()));
    EXPECT_FALSE(Exists(QStringLiteral("tree")));
    EXPECT_TRUE(Exists(QStringLiteral("outside/keep/precious.txt")));
}

TEST_F(DeleteTest, ResolveThroughBridge) {
    Link(Path(QStringLiteral("outside")), QStringLiteral("link"));
    EXPECT_EQ(ResolveSymlinksAndAliases(Fs(QStringLiteral("link")).c_str()), Path(QStringLiteral("outside")));
}
