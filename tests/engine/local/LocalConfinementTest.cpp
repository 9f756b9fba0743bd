// The rule that turns a name from outside into a local path, and the local side of a download:
// a link at the name is never followed, a replaced item stays until the new file is complete,
// and a resumed file returns to its length when the disk fills up.
#include "engine/local/LocalConfinement.h"

#include "engine/local/LocalDownloadFile.h"
#include "platform/Localization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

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
    void TearDown() override { LocalDownloadFile::SetWriteFunction(nullptr); }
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
