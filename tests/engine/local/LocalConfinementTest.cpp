// The rule that turns a name from outside into a local path, and the local side of a download:
// a link at the name is never followed, a replaced item stays until the new file is complete,
// and a resumed file returns to its length when the disk fills up.
#include "engine/local/LocalConfinement.h"

#include "engine/local/LocalDownloadFile.h"
#include "engine/local/LocalSetAside.h"
#include "engine/text/DateTime.h"
#include "platform/Localization.h"
#include "tests/support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(LocalConfinement, OnlyANameOfOneItemInsideTheFolderIsTaken) {
    struct Case {
        QString name;
        LocalNameProblem problem;
    } cases[] = {
        {QStringLiteral("plain.txt"), LocalNameProblem::None},
        {QStringLiteral(" blanks and ümlauts "), LocalNameProblem::None},
        {QStringLiteral("..."), LocalNameProblem::None},
        {QStringLiteral("..x"), LocalNameProblem::None},
        {QStringLiteral("back\\slash"), LocalNameProblem::None},
        {QString(), LocalNameProblem::Empty},
        {QStringLiteral("."), LocalNameProblem::Dot},
        {QStringLiteral(".."), LocalNameProblem::Dot},
        {QStringLiteral("../x"), LocalNameProblem::Separator},
        {QStringLiteral("a/b"), LocalNameProblem::Separator},
        {QStringLiteral("/etc/passwd"), LocalNameProblem::Separator},
        {QStringLiteral("x/"), LocalNameProblem::Separator},
        {QString::fromUtf8("a\0b", 3), LocalNameProblem::Nul},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(CheckLocalItemName(c.name), c.problem);
        LocalNameProblem problem = LocalNameProblem::Outside;
        const QString path = ConfinedLocalPath(QStringLiteral("/home/me/Downloads"), c.name, &problem);
        EXPECT_EQ(problem, c.problem);
        if (c.problem == LocalNameProblem::None) {
            EXPECT_EQ(path, QStringLiteral("/home/me/Downloads/") + c.name);
        } else {
            EXPECT_TRUE(path.isNull());
            EXPECT_TRUE(Localization::Has(QString::fromUtf8(LocalNameProblemKey(c.problem))));
        }
    }
    // The folder is the user's choice and stands as given; without one nothing is inside.
    EXPECT_EQ(ConfinedLocalPath(QStringLiteral("/"), QStringLiteral("x")), QStringLiteral("/x"));
    EXPECT_EQ(ConfinedLocalPath(QStringLiteral("/tmp/a/"), QStringLiteral("x")), QStringLiteral("/tmp/a/x"));
    LocalNameProblem problem = LocalNameProblem::None;
    EXPECT_TRUE(ConfinedLocalPath(QString(), QStringLiteral("x"), &problem).isNull());
    EXPECT_EQ(problem, LocalNameProblem::Outside);
}

class LocalDownloadFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(iDir.isValid()); }
    void TearDown() override {
        LocalDownloadFile::SetWriteFunction(nullptr);
        LocalDownloadFile::SetSyncFunction(nullptr);
    }
    QString Path(const char* name) const {
        return iDir.path() + QLatin1Char('/') + QString::fromLatin1(name);
    }
    QByteArray Read(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    bool Write(const QString& path, const QByteArray& bytes) const {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    QStringList Temporaries() const {
        return QDir(iDir.path()).entryList({QStringLiteral(".morlu-download-*")}, QDir::Files | QDir::Hidden);
    }
    // Items set aside that nobody settled.
    QStringList SetAside() const {
        return QDir(iDir.path())
            .entryList({QStringLiteral(".morlu-replaced-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    }
    // A folder with a file inside, as a user's folder in the way of a download.
    bool MakeFolder(const char* name) const {
        return QDir().mkpath(Path(name)) && Write(Path(name) + QStringLiteral("/inside.txt"), "kept");
    }

    QTemporaryDir iDir;
};

TEST_F(LocalDownloadFileTest, ANewFileIsNeverWrittenThroughALink) {
    ASSERT_TRUE(Write(Path("elsewhere"), "theirs"));
    ASSERT_TRUE(QFile::link(Path("elsewhere"), Path("planted")));
    LocalDownloadFile file;
    EXPECT_FALSE(file.Open(Path("planted"), LocalDownloadFile::Mode::Create));
    EXPECT_FALSE(file.Open(Path("planted"), LocalDownloadFile::Mode::Resume));
    EXPECT_EQ(Read(Path("elsewhere")), QByteArray("theirs"));

    // Replacing takes the link's place, and leaves its target alone.
    LocalDownloadFile replacement;
    ASSERT_TRUE(replacement.Open(Path("planted"), LocalDownloadFile::Mode::Replace));
    ASSERT_TRUE(replacement.Write("ours", 4));
    EXPECT_TRUE(QFileInfo(Path("planted")).isSymLink());
    ASSERT_TRUE(replacement.Commit());
    EXPECT_FALSE(QFileInfo(Path("planted")).isSymLink());
    EXPECT_EQ(Read(Path("planted")), QByteArray("ours"));
    EXPECT_EQ(Read(Path("elsewhere")), QByteArray("theirs"));
    EXPECT_TRUE(Temporaries().isEmpty());
}

TEST_F(LocalDownloadFileTest, AReplacedFileStaysUntilTheNewOneIsComplete) {
    ASSERT_TRUE(Write(Path("target"), "complete old file"));
    {
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(Path("target"), LocalDownloadFile::Mode::Replace));
        ASSERT_TRUE(file.Write("half", 4));
        EXPECT_EQ(Read(Path("target")), QByteArray("complete old file"));
        file.Abandon(true, false);
    }
    EXPECT_EQ(Read(Path("target")), QByteArray("complete old file"));
    EXPECT_TRUE(Temporaries().isEmpty());
    {
        // One nobody finishes is abandoned as well.
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(Path("target"), LocalDownloadFile::Mode::Replace));
        ASSERT_TRUE(file.Write("half", 4));
    }
    EXPECT_EQ(Read(Path("target")), QByteArray("complete old file"));
    EXPECT_TRUE(Temporaries().isEmpty());

    // Without anything at the name, a replacement is a plain new file; a failed one stays for
    // a later resume unless told otherwise, and goes when nothing came.
    LocalDownloadFile fresh;
    ASSERT_TRUE(fresh.Open(Path("fresh"), LocalDownloadFile::Mode::Replace));
    EXPECT_EQ(fresh.OpenedMode(), LocalDownloadFile::Mode::Create);
    ASSERT_TRUE(fresh.Write("part", 4));
    fresh.Abandon(true, false);
    EXPECT_EQ(Read(Path("fresh")), QByteArray("part"));
    LocalDownloadFile empty;
    ASSERT_TRUE(empty.Open(Path("empty"), LocalDownloadFile::Mode::Create));
    empty.Abandon(true, false);
    EXPECT_FALSE(QFile::exists(Path("empty")));
}

ssize_t FullDisk(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

// What each sync saw: the descriptor's size, and what the target read at that moment.
struct SyncSeen {
    long long size;
    QByteArray target;
};
std::vector<SyncSeen> gSyncs;
QString gSyncTarget;
int gSyncResult = 0;

int RecordingSync(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    QFile target(gSyncTarget);
    const bool isFolder = QFileInfo(gSyncTarget).isDir();
    gSyncs.push_back({static_cast<long long>(st.st_size), isFolder ? QByteArray("<folder>")
                                                          : target.open(QIODevice::ReadOnly)
                                                              ? target.readAll()
                                                              : QByteArray("<missing>")});
    if (gSyncResult != 0) {
        errno = gSyncResult;
        return -1;
    }
    return 0;
}

// A replacement's bytes reach the disk before it takes the old item's name, so that a power
// loss right after never leaves an empty file where a complete one was; a new file pays no
// sync. A folder in the way stays until the file is complete, and goes only then.
TEST_F(LocalDownloadFileTest, AReplacementIsSyncedBeforeItTakesTheOldItemsPlace) {
    struct Case {
        const char* name;
        const char* standing; // "file", "folder" or "" (nothing)
        int syncResult;
        int syncs;
        bool committed;
    } cases[] = {
        {"NewFile", "", 0, 0, true},
        {"OverAFile", "file", 0, 1, true},
        {"OverAFolder", "folder", 0, 1, true},
        {"SyncFailsOverAFile", "file", EIO, 1, false},
        {"SyncFailsOverAFolder", "folder", EIO, 1, false},
    };
    LocalDownloadFile::SetSyncFunction(RecordingSync);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(c.name);
        const QByteArray old = QByteArray(c.standing) == "file" ? "the complete old file" : "<folder>";
        if (QByteArray(c.standing) == "file") {
            ASSERT_TRUE(Write(path, old));
        }
        if (QByteArray(c.standing) == "folder") {
            ASSERT_TRUE(MakeFolder(c.name));
        }
        gSyncs.clear();
        gSyncTarget = path;
        gSyncResult = c.syncResult;
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(path, LocalDownloadFile::Mode::Replace));
        ASSERT_TRUE(file.Write("new bytes", 9));
        EXPECT_EQ(file.Commit(), c.committed);
        ASSERT_EQ(static_cast<int>(gSyncs.size()), c.syncs);
        if (c.syncs > 0) {
            EXPECT_EQ(gSyncs[0].size, 9);
            EXPECT_EQ(gSyncs[0].target, old);
        }
        if (!c.committed) {
            EXPECT_EQ(file.Error(), EIO);
            file.Abandon(true, false);
        }
        if (c.committed) {
            EXPECT_EQ(Read(path), QByteArray("new bytes"));
        } else if (old == "<folder>") {
            EXPECT_EQ(Read(path + QStringLiteral("/inside.txt")), QByteArray("kept"));
        } else {
            EXPECT_EQ(Read(path), old);
        }
        EXPECT_TRUE(Temporaries().isEmpty()) << Temporaries().join(u' ').toStdString();
        EXPECT_TRUE(SetAside().isEmpty()) << SetAside().join(u' ').toStdString();
    }
}

TEST_F(LocalDownloadFileTest, AFolderInTheWayOfAFileStaysUntilTheFileIsComplete) {
    ASSERT_TRUE(MakeFolder("target"));
    {
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(Path("target"), LocalDownloadFile::Mode::Replace));
        ASSERT_TRUE(file.Write("half", 4));
        file.Abandon(true, false);
    }
    EXPECT_EQ(Read(Path("target/inside.txt")), QByteArray("kept"));
    LocalDownloadFile file;
    ASSERT_TRUE(file.Open(Path("target"), LocalDownloadFile::Mode::Replace));
    ASSERT_TRUE(file.Write("whole", 5));
    EXPECT_TRUE(QFileInfo(Path("target")).isDir());
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(Read(Path("target")), QByteArray("whole"));
    EXPECT_TRUE(Temporaries().isEmpty());
    EXPECT_TRUE(SetAside().isEmpty());
}

// An item set aside comes back when its replacement failed (whatever the replacement left at
// the name goes), and goes when it succeeded; a link is moved itself, never what it points to.
TEST_F(LocalDownloadFileTest, AnItemSetAsideComesBackOrGoesWithItsContents) {
    struct Case {
        const char* name;
        const char* kind; // "file", "folder" or "link"
        bool complete;
        bool background = false; // settled as the main thread does: what goes, goes on a thread
    } cases[] = {
        {"FileBack", "file", false},    {"FileGone", "file", true},  {"FolderBack", "folder", false},
        {"FolderGone", "folder", true}, {"LinkBack", "link", false}, {"LinkGone", "link", true},
        {"FolderBackFromTheMainThread", "folder", false, true},
        {"FolderGoneFromTheMainThread", "folder", true, true},
    };
    ASSERT_TRUE(MakeFolder("pointed"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(c.name);
        const QByteArray kind(c.kind);
        if (kind == "file") {
            ASSERT_TRUE(Write(path, "old file"));
        }
        if (kind == "folder") {
            ASSERT_TRUE(MakeFolder(c.name));
        }
        if (kind == "link") {
            ASSERT_TRUE(QFile::link(Path("pointed"), path));
        }
        LocalSetAside aside;
        ASSERT_TRUE(aside.SetAside(QFile::encodeName(path)));
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
        EXPECT_EQ(SetAside().size(), 1);
        // The replacement, half made.
        ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/new")));
        if (c.complete) {
            if (c.background) {
                aside.DiscardInBackground();
            } else {
                aside.Discard();
            }
            EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/new")));
        } else {
            ASSERT_TRUE(c.background ? aside.PutBackInBackground() : aside.PutBack());
            if (kind == "file") {
                EXPECT_EQ(Read(path), QByteArray("old file"));
            }
            if (kind == "folder") {
                EXPECT_EQ(Read(path + QStringLiteral("/inside.txt")), QByteArray("kept"));
            }
            if (kind == "link") {
                EXPECT_TRUE(QFileInfo(path).isSymLink());
            }
        }
        EXPECT_FALSE(aside.IsHeld());
        EXPECT_TRUE(testutil::WaitFor([&] { return SetAside().isEmpty(); }, std::chrono::seconds(10)))
            << SetAside().join(u' ').toStdString();
        EXPECT_EQ(Read(Path("pointed/inside.txt")), QByteArray("kept"));
    }
    // One nobody settled is put back.
    ASSERT_TRUE(Write(Path("unsettled"), "old"));
    {
        LocalSetAside aside;
        ASSERT_TRUE(aside.SetAside(QFile::encodeName(Path("unsettled"))));
    }
    EXPECT_EQ(Read(Path("unsettled")), QByteArray("old"));
    // Nothing at the name: nothing to set aside.
    LocalSetAside none;
    EXPECT_FALSE(none.SetAside(QFile::encodeName(Path("nothing"))));
    EXPECT_EQ(none.Error(), ENOENT);
}

TEST_F(LocalDownloadFileTest, AResumedFileAppendsAndReturnsToItsLengthOnAFullDisk) {
    ASSERT_TRUE(Write(Path("part"), "0123456789"));
    LocalDownloadFile file;
    ASSERT_TRUE(file.Open(Path("part"), LocalDownloadFile::Mode::Resume));
    EXPECT_EQ(file.Base(), 10u);
    char tail[4] = {};
    EXPECT_EQ(file.ReadAt(6, tail, 4), 4);
    EXPECT_EQ(QByteArray(tail, 4), QByteArray("6789"));
    ASSERT_TRUE(file.Write("abc", 3));
    LocalDownloadFile::SetWriteFunction(FullDisk);
    EXPECT_FALSE(file.Write("def", 3));
    EXPECT_TRUE(LocalDownloadFile::IsDiskFull(file.Error()));
    file.Abandon(true, true);
    EXPECT_EQ(Read(Path("part")), QByteArray("0123456789"));
}

} // namespace

// The finished file's mode and date are set through the open file, and stay on it whether it
// was new, replaced another (and took its name by renaming) or was resumed.
TEST_F(LocalDownloadFileTest, ModeAndDateSetOnTheOpenFileReachTheFinishedOne) {
    struct Case {
        const char* name;
        LocalDownloadFile::Mode mode;
        const char* before; // what stood at the name, if anything
        uint32_t permissions;
    };
    const Case cases[] = {
        {"a new file", LocalDownloadFile::Mode::Create, nullptr, 0600},
        {"a replacement", LocalDownloadFile::Mode::Replace, "old", 0640},
        {"a resumed file", LocalDownloadFile::Mode::Resume, "par", 0444},
    };
    const UTCDateTime date = UTCDateTime::FromUnix(1'600'000'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(c.name);
        if (c.before) {
            ASSERT_TRUE(Write(path, c.before));
        }
        LocalDownloadFile file;
        ASSERT_TRUE(file.Open(path, c.mode));
        ASSERT_TRUE(file.Write("tail", 4));
        ASSERT_TRUE(file.SetMode(c.permissions));
        ASSERT_TRUE(file.SetModificationDate(date));
        ASSERT_TRUE(file.Commit());
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.permissions);
        EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
        EXPECT_EQ(Read(path), c.mode == LocalDownloadFile::Mode::Resume ? QByteArray("partail") : QByteArray("tail"));
    }
    LocalDownloadFile closed;
    EXPECT_FALSE(closed.SetMode(0600)) << "nothing open";
    EXPECT_FALSE(closed.SetModificationDate(date));
    EXPECT_TRUE(Temporaries().isEmpty());
}
