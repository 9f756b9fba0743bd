/*
 * Exercises the engine's local file calls against real items on disk: sizes, existence, dates,
 * modes, item references, data fork reads, free space, type and creator codes, and the download
 * mark. The fixture builds a new temporary folder before each test, so nothing one test changes is
 * seen by the next. Many expectations rest on whether a call looks at a link itself or at what it
 * points to. Others fill an output with a marker value first, to show that a failed call leaves it
 * untouched. The two tests that need extended attributes probe for them first and skip where the
 * file system has none.
 */
#include "engine/local/LocalFiles.h"

#include "tests/support/TestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Each test starts with ten.bin (10 bytes), an empty folder, one link to each of them, and a link
// whose target does not exist. The link targets are relative, so they resolve inside the temporary
// folder wherever that lies.
class LocalFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // QTemporaryDir puts unique characters in place of XXXXXX and removes the folder with its
        // contents when the fixture is destroyed.
        fDir = std::make_unique<QTemporaryDir>(testutil::ScratchDir() + QStringLiteral("/files-XXXXXX"));
        ASSERT_TRUE(fDir->isValid());
        fFile = Path("ten.bin");
        Write(fFile, "0123456789");
        ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
        // The target text "ten.bin" has 7 characters, which is the size lstat reports for the
        // link. Renaming the file changes the 7 expected in SizesAndExistence.
        ASSERT_EQ(::symlink("ten.bin", Path("link").c_str()), 0);
        ASSERT_EQ(::symlink("folder", Path("folderlink").c_str()), 0);
        ASSERT_EQ(::symlink("missing", Path("dangling").c_str()), 0);
    }

    // Joins with a slash and checks nothing, so the item need not exist. An empty name gives the
    // folder's path with a slash at its end, which TooLongPathsFailCleanly builds on.
    std::string Path(const char* name) const {
        return (fDir->path() + QLatin1Char('/') + QLatin1String(name)).toStdString();
    }

    // The ASSERT macros return from the function they stand in, so this has to return void, and a
    // failed open ends Write but not the test that called it.
    static void Write(const std::string& path, const char* content) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // Whether the temporary folder's file system keeps user extended attributes.
    bool UserXattrs() const {
        // Tries a real write, since support depends on the file system. The probe attribute is
        // removed again so that the tests start from a file without marks.
        if (setxattr(fFile.c_str(), "user.morlu.probe", "1", 1, 0) != 0) return false;
        removexattr(fFile.c_str(), "user.morlu.probe");
        return true;
    }

    std::string Attribute(const std::string& path, const char* name) const {
        char value[64];
        const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
        return n < 0 ? std::string("<none>") : std::string(value, static_cast<size_t>(n));
    }

    std::unique_ptr<QTemporaryDir> fDir;
    std::string fFile;
};

// Takes the date as UTC, so the result does not depend on the machine's time zone, then shifts
// Unix seconds by the offset that UTCDateTime counts with.
int64_t Since1904(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch() +
           UTCDateTime::kUnixEpochOffset;
}

} // namespace

TEST_F(LocalFilesTest, SizesAndExistence) {
    EXPECT_EQ(LocalFileSize(fFile.c_str()), 10);
    EXPECT_EQ(LocalFileSize(Path("link").c_str()), 7) << "lstat: the link's own size";
    EXPECT_EQ(LocalFileSize(Path("nope").c_str()), 0);
    EXPECT_EQ(LocalFileSize(nullptr), 0);

    // A size of -1 cannot come from a real file, so the checks below can tell a written output
    // from an untouched one. The last argument decides about links: true gives the target's 10
    // bytes, false the link's own 7.
    int64_t size = -1;
    ASSERT_TRUE(LocalFileDateAndSize(Path("link").c_str(), nullptr, &size, true));
    EXPECT_EQ(size, 10);
    ASSERT_TRUE(LocalFileDateAndSize(Path("link").c_str(), nullptr, &size, false));
    EXPECT_EQ(size, 7);
    size = -1;
    EXPECT_FALSE(LocalFileDateAndSize(Path("nope").c_str(), nullptr, &size));
    EXPECT_EQ(size, -1) << "a failure leaves the outputs alone";
    EXPECT_FALSE(LocalFileDateAndSize(nullptr, nullptr, nullptr));

    // The two questions treat links differently. A dangling link exists, because the link itself
    // is there, while folderlink counts as a folder because its target is one.
    struct Case {
        const char* name;
        bool exists, folder;
    } cases[] = {
        {"ten.bin", true, false},  {"folder", true, true}, {"folderlink", true, true},
        {"dangling", true, false}, {"nope", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(Path(c.name).c_str()), c.exists) << c.name;
        EXPECT_EQ(IsFolderPath(Path(c.name).c_str()), c.folder) << c.name;
        EXPECT_FALSE(IsFinderAlias(Path(c.name).c_str())) << c.name;
    }
    EXPECT_FALSE(FileExists(nullptr));
    EXPECT_FALSE(IsFolderPath(""));
}

TEST_F(LocalFilesTest, DatesAndModes) {
    // The date carries a fraction besides its whole seconds, which lets the test tell the path
    // calls from the reference calls: the first drop it when reading, the second keep it.
    const UTCDateTime date = UTCDateTime::FromSeconds(Since1904(2021, 6, 7, 8, 9, 10), 0x8000);
    ASSERT_TRUE(SetFileModDate(fFile.c_str(), date));
    UTCDateTime whole;
    int64_t size = 0;
    ASSERT_TRUE(LocalFileDateAndSize(fFile.c_str(), &whole, &size));
    EXPECT_EQ(whole, UTCDateTime::FromSeconds(date.Seconds())) << "whole seconds by path";
    EXPECT_EQ(size, 10);

    FSRef ref;
    ASSERT_TRUE(PathToFSRef(fFile.c_str(), ref));
    UTCDateTime precise;
    ASSERT_TRUE(FSRefGetModDate(ref, precise));
    EXPECT_EQ(precise, date) << "the reference keeps the fraction";
    // Differs from the first date in both seconds and fraction, so a set that did nothing, or lost
    // one part, would show.
    const UTCDateTime later = UTCDateTime::FromSeconds(date.Seconds() + 3600, 0x4000);
    ASSERT_TRUE(FSRefSetDates(ref, later));
    ASSERT_TRUE(FSRefGetModDate(ref, precise));
    EXPECT_EQ(precise, later);
    EXPECT_FALSE(SetFileModDate(Path("nope").c_str(), date));

    ASSERT_TRUE(SetFileMode(fFile.c_str(), 0640));
    uint32_t mode = 0;
    ASSERT_TRUE(FSRefGetMode(ref, mode));
    // The mask keeps the permission bits and the three special bits, and drops the file type that
    // FSRefGetMode returns along with them.
    EXPECT_EQ(mode & 07777, 0640u);
    EXPECT_TRUE(S_ISREG(mode)) << "the mode keeps its type bits";
    // Passes type bits in, as a caller would when handing back a mode it had read. Only the
    // permission part is expected to take effect.
    ASSERT_TRUE(FSRefSetMode(ref, S_IFREG | 0604));
    ASSERT_TRUE(FSRefGetMode(ref, mode));
    EXPECT_EQ(mode & 07777, 0604u);
    EXPECT_FALSE(SetFileMode(Path("nope").c_str(), 0600));

    FSRef link;
    ASSERT_TRUE(PathToFSRef(Path("link").c_str(), link));
    EXPECT_FALSE(FSRefSetMode(link, 0600)) << "a link's own mode cannot be set here";
    // Reads through the reference to ten.bin, which must still have the 0604 set above.
    ASSERT_TRUE(FSRefGetMode(ref, mode));
    EXPECT_EQ(mode & 07777, 0604u) << "nor does the target change through it";
}

TEST_F(LocalFilesTest, ReferencesTakeTheItemItself) {
    FSRef ref;
    EXPECT_FALSE(PathToFSRef(nullptr, ref));
    EXPECT_FALSE(PathToFSRef(Path("nope").c_str(), ref));
    ASSERT_TRUE(PathToFSRef(Path("dangling").c_str(), ref)) << "a final link is not followed";

    FSRef folderLink, folder;
    ASSERT_TRUE(PathToFSRef(Path("folderlink").c_str(), folderLink));
    ASSERT_TRUE(PathToFSRef(Path("folder").c_str(), folder));
    // The opposite of IsFolderPath, which says true for the same link: a reference stands for the
    // link, not for the folder behind it.
    EXPECT_FALSE(FSRefIsFolder(folderLink));
    EXPECT_TRUE(FSRefIsFolder(folder));

    CString path;
    ASSERT_TRUE(FSRefGetPath(folder, path));
    EXPECT_EQ(path.Value().toStdString(), Path("folder"));
    // A default reference names no item, so there is no path to give.
    EXPECT_FALSE(FSRefGetPath(FSRef(), path));
}

TEST_F(LocalFilesTest, SizeKinds) {
    FSCatalogInfo info;
    info.dataLogicalSize = 10;
    info.dataPhysicalSize = 4096;
    info.rsrcLogicalSize = 5;
    info.rsrcPhysicalSize = 512;
    // With the sizes above, kind 1 is the data fork's 10, kind 2 both logical sizes (10 + 5 = 15),
    // kind 3 both physical sizes (4096 + 512 = 4608) and kind 4 the resource fork's 5. Kinds
    // outside 1 to 4 give 0.
    struct Case {
        int kind;
        int64_t size;
    } cases[] = {{1, 10}, {2, 15}, {3, 4608}, {4, 5}, {5, 0}, {0, 0}, {-1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CatalogInfoSize(info, c.kind), c.size) << c.kind;

    FSRef file, folder;
    ASSERT_TRUE(PathToFSRef(fFile.c_str(), file));
    ASSERT_TRUE(PathToFSRef(Path("folder").c_str(), folder));
    int64_t size = -1;
    ASSERT_TRUE(FSRefSize(file, kSizeAllLogical, size));
    EXPECT_EQ(size, 10) << "no resource forks here";
    ASSERT_TRUE(FSRefSize(file, kSizeResource, size));
    EXPECT_EQ(size, 0);

    UTCDateTime date;
    ASSERT_TRUE(FSRefSizeResolvingAlias(file, kSizeDataLogical, size, &date, true));
    EXPECT_EQ(size, 10);
    // A file just written is dated after 1970, so a date that was never filled in would fail here.
    EXPECT_GT(date.Seconds(), UTCDateTime::kUnixEpochOffset);
    ASSERT_TRUE(FSRefSizeResolvingAlias(folder, kSizeDataLogical, size, nullptr, false));
    EXPECT_EQ(size, 0) << "a folder counts 0";
    size = 77;
    // The reference is built straight from bytes because PathToFSRef refuses a path with nothing
    // there. The 77 must survive the failure.
    EXPECT_FALSE(FSRefSize(FSRef{QByteArray("/no/such/item")}, kSizeDataLogical, size));
    EXPECT_EQ(size, 77);
}

TEST_F(LocalFilesTest, DataForkReads) {
    FSRef ref;
    ASSERT_TRUE(PathToFSRef(fFile.c_str(), ref));
    // Without a place to put the descriptor, the call gives an error code instead of opening the
    // file.
    EXPECT_EQ(OpenDataFork(ref, kForkRead, nullptr), -38);
    int fork = -1;
    ASSERT_EQ(OpenDataFork(ref, kForkRead, &fork), 0);
    char buffer[16] = {};
    // Reads continue where the last one ended. After 4 of the 10 bytes, 6 remain, so asking for 7
    // fails: a short read is not a success.
    EXPECT_TRUE(ReadForkBytes(fork, buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_FALSE(ReadForkBytes(fork, buffer, 7)) << "only six bytes are left";
    CloseDataFork(fork);

    fork = -1;
    // Failure comes back as the plain positive errno value, and the descriptor keeps its -1.
    EXPECT_EQ(OpenDataFork(FSRef{QByteArray("/no/such/item")}, kForkRead, &fork), ENOENT);
    EXPECT_EQ(fork, -1);
}

TEST_F(LocalFilesTest, FreeSpaceOfAFileStillToCome) {
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(fDir->path().toUtf8().constData(), &vfs), 0);
    // Both factors are widened before multiplying, so the product is a 64-bit one. f_bavail counts
    // the blocks open to ordinary users, without those reserved for root.
    const int64_t expected = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
    const int64_t space = FreeSpaceForPath(Path("not-yet-here.part").c_str());
    ASSERT_GE(space, 0);
    // Other processes write too; the two readings only need to agree roughly.
    EXPECT_NEAR(static_cast<double>(space), static_cast<double>(expected), 256.0 * 1024 * 1024);

    // The file may be missing but its folder may not: with no folder to ask about, the answer is
    // -1, which differs from a full disk's 0.
    EXPECT_EQ(FreeSpaceForPath(Path("no-folder/no-file").c_str()), -1);
    EXPECT_EQ(FreeSpaceForPath(nullptr), -1);
    EXPECT_EQ(FreeSpaceForPath(""), -1);
}

TEST_F(LocalFilesTest, TooLongPathsFailCleanly) {
    // The 5000 character part exceeds the usual Linux limits both for one name (255 bytes) and for
    // a whole path (4096), and the last name of 300 is too long by itself.
    const std::string longPath = Path("") + std::string(5000, 'x') + "/" + std::string(300, 'y');
    EXPECT_EQ(LocalFileSize(longPath.c_str()), 0);
    EXPECT_FALSE(FileExists(longPath.c_str()));
    EXPECT_FALSE(IsFolderPath(longPath.c_str()));
    EXPECT_FALSE(SetFileMode(longPath.c_str(), 0600));
    EXPECT_FALSE(SetFileTypeCreator(longPath.c_str(), FourCharCode("TEXT"), 0));
    EXPECT_EQ(FreeSpaceForPath(longPath.c_str()), -1);
    FSRef ref;
    EXPECT_FALSE(PathToFSRef(longPath.c_str(), ref));
    // These two return nothing, so coming back from them is all that is checked.
    SetFinderDownloadProgress(longPath.c_str(), 0.5);
    ClearFinderDownloadProgress(longPath.c_str());
}

TEST_F(LocalFilesTest, OpenWithDefaultAppNeedsAnExistingFile) {
    EXPECT_FALSE(OpenWithDefaultApp(nullptr));
    EXPECT_FALSE(OpenWithDefaultApp(""));
    EXPECT_FALSE(OpenWithDefaultApp(Path("nope").c_str()));
}

TEST_F(LocalFilesTest, TypeAndCreatorCodes) {
    if (!UserXattrs()) GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";

    ASSERT_TRUE(SetFileTypeCreator(fFile.c_str(), FourCharCode("TEXT"), FourCharCode("ttxt")));
    EXPECT_EQ(Attribute(fFile, kTypeCodeAttribute), "TEXT");
    uint32_t type = 0, creator = 0;
    ASSERT_TRUE(GetFileTypeCreator(fFile.c_str(), type, creator));
    EXPECT_EQ(type, FourCharCode("TEXT"));
    EXPECT_EQ(creator, FourCharCode("ttxt"));

    // The type is TEXT at this point, so the call must change nothing. The second round below sets
    // kPartialFileType and expects both codes to go.
    ClearPartialFileType(fFile.c_str());
    ASSERT_TRUE(GetFileTypeCreator(fFile.c_str(), type, creator));
    EXPECT_EQ(type, FourCharCode("TEXT")) << "only the partial-download type is cleared";

    ASSERT_TRUE(SetFileTypeCreator(fFile.c_str(), kPartialFileType, FourCharCode("MrLu")));
    ClearPartialFileType(fFile.c_str());
    // Reading still succeeds once the attributes are gone. A file without codes reports 0 for
    // both, whereas a missing file makes the call fail.
    ASSERT_TRUE(GetFileTypeCreator(fFile.c_str(), type, creator));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(creator, 0u);
    EXPECT_EQ(Attribute(fFile, kTypeCodeAttribute), "<none>");

    EXPECT_FALSE(SetFileTypeCreator(Path("nope").c_str(), FourCharCode("TEXT"), 0));
    EXPECT_FALSE(GetFileTypeCreator(Path("nope").c_str(), type, creator));
}

TEST_F(LocalFilesTest, DownloadProgressMark) {
    if (!UserXattrs()) GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";

    // The fraction is held between 0 and 1 and written with one decimal: 1.7 becomes "1.0" and -3
    // becomes "0.0".
    struct Case {
        double fraction;
        const char* text;
    } cases[] = {{0.0, "0.0"}, {0.5, "0.5"}, {1.0, "1.0"}, {1.7, "1.0"}, {-3, "0.0"}};
    for (const auto& c : cases) {
        SetFinderDownloadProgress(fFile.c_str(), c.fraction);
        EXPECT_EQ(Attribute(fFile, kProgressAttribute), c.text) << c.fraction;
    }
    // Setting progress also gave the file this type and creator, and clearing it below must take
    // them away again.
    uint32_t type = 0, creator = 0;
    ASSERT_TRUE(GetFileTypeCreator(fFile.c_str(), type, creator));
    EXPECT_EQ(type, FourCharCode("brok"));
    EXPECT_EQ(creator, FourCharCode("MACS"));

    // Puts the date back to 2001, so that the later check for a date after 2020 can only pass if
    // clearing the mark dated the file anew.
    ASSERT_TRUE(SetFileModDate(fFile.c_str(), UTCDateTime::FromSeconds(Since1904(2001, 1, 1, 0, 0, 0))));
    ClearFinderDownloadProgress(fFile.c_str());
    EXPECT_EQ(Attribute(fFile, kProgressAttribute), "<none>");
    ASSERT_TRUE(GetFileTypeCreator(fFile.c_str(), type, creator));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(creator, 0u);
    UTCDateTime date;
    ASSERT_TRUE(LocalFileDateAndSize(fFile.c_str(), &date, nullptr));
    EXPECT_GT(date.Seconds(), Since1904(2020, 1, 1, 0, 0, 0)) << "the end of a download dates the file now";

    // A file without any mark is left alone, its date included.
    const std::string plain = Path("plain.txt");
    Write(plain, "x");
    const UTCDateTime old = UTCDateTime::FromSeconds(Since1904(2001, 1, 1, 0, 0, 0));
    ASSERT_TRUE(SetFileModDate(plain.c_str(), old));
    ClearFinderDownloadProgress(plain.c_str());
    ASSERT_TRUE(LocalFileDateAndSize(plain.c_str(), &date, nullptr));
    EXPECT_EQ(date, old);

    SetFinderDownloadProgress(Path("nope").c_str(), 0.5);
    EXPECT_FALSE(FileExists(Path("nope").c_str())) << "marking never creates a file";
}
