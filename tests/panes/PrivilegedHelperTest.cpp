// The privileged helper, run directly as the program runs it through pkexec: fixed operations,
// paths only after "--" (one that begins with "-" is a path), never following a symbolic link at
// the last component, never replacing, and the system's refusal reported as a failure.
#include "local/NPrivilegedHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The code stays -1 when the helper did not start or finish in time, which matches none of the
// exit codes 0 to 3 the tests expect, so a stuck helper fails them.
struct Outcome {
    int code = -1;
    QString error;
};

// Blocks for at most 10 s. The helper's working directory is the given folder, so a relative path
// such as "-x" ends up inside the temporary directory, where the tests look for it.
Outcome RunHelper(const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(MORLU_BUILT_FILE_HELPER), arguments);
    if (!process.waitForFinished(10000)) return {};
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

// Makes missing parent folders first and empties a file that already exists. True means that the
// whole byte count was accepted.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives "<missing>" rather than an empty array, so a failed
// comparison shows whether the item was gone or merely empty.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class PrivilegedHelperTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary directory. The two links at its top have absolute targets
    // under elsewhere, whose single file is the witness for anything written through a link.
    void SetUp() override {
        ASSERT_TRUE(iDir.isValid());
        ASSERT_TRUE(WriteFile(Path("src/file.txt"), "source"));
        ASSERT_TRUE(WriteFile(Path("src/tree/inner.txt"), "inner"));
        // The target is relative on purpose: a copied tree's alias then has to resolve to the
        // inner.txt beside it, which the tree test checks.
        ASSERT_TRUE(QFile::link(QStringLiteral("inner.txt"), Path("src/tree/alias")));
        ASSERT_TRUE(WriteFile(Path("elsewhere/target.txt"), "not to be touched"));
        ASSERT_TRUE(QFile::link(Path("elsewhere/target.txt"), Path("linkToFile")));
        ASSERT_TRUE(QFile::link(Path("elsewhere"), Path("linkToFolder")));
    }
    QString Path(const QString& relative) const { return iDir.filePath(relative); }

    QTemporaryDir iDir;
};

TEST_F(PrivilegedHelperTest, ALinkAtTheLastComponentIsNeverFollowed) {
    struct Case {
        const char* what;
        QStringList arguments;
    };
    const Case cases[] = {
        {"copy onto a link to a file", {"copy", "--", Path("src/file.txt"), Path("linkToFile")}},
        {"copy onto a link to a folder", {"copy", "--", Path("src/file.txt"), Path("linkToFolder")}},
        {"move onto a link", {"move", "--", Path("src/file.txt"), Path("linkToFile")}},
        {"make a folder where a link is", {"mkdir", "--", Path("linkToFolder")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture without resetting it, so each refusal must leave the files
        // as they were for the next case.
        const Outcome outcome = RunHelper(c.arguments, iDir.path());
        // Exit code 3 is the helper's refusal because of what is already at the destination. It
        // differs from 1 for wrong arguments and 2 for a refusal by the system.
        EXPECT_EQ(outcome.code, 3) << outcome.error.toStdString();
        EXPECT_TRUE(outcome.error.contains("symbolic link")) << outcome.error.toStdString();
        EXPECT_EQ(ReadFile(Path("elsewhere/target.txt")), "not to be touched");
        // The content check alone would miss a copy that went through linkToFolder: it would leave
        // target.txt alone and add elsewhere/file.txt, which this listing reveals.
        EXPECT_EQ(QDir(Path("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"target.txt"});
        // Matters most for the move case, where a refusal must not cost the source.
        EXPECT_EQ(ReadFile(Path("src/file.txt")), "source");
    }
    // Removing a link removes the link, not what it points at.
    EXPECT_EQ(RunHelper({"remove", "--", Path("linkToFolder")}, iDir.path()).code, 0);
    EXPECT_FALSE(QFileInfo(Path("linkToFolder")).isSymLink());
    EXPECT_EQ(ReadFile(Path("elsewhere/target.txt")), "not to be touched");
}

TEST_F(PrivilegedHelperTest, PathsComeAfterTheMarkAndADashIsAPath) {
    // "-x" after "--" names an item, it is no option.
    EXPECT_EQ(RunHelper({"mkdir", "--", "-x"}, iDir.path()).code, 0);
    // The helper was given the bare name, and its working directory turns that into this path.
    EXPECT_TRUE(QFileInfo(Path("-x")).isDir());
    EXPECT_EQ(RunHelper({"copy", "--", Path("src/file.txt"), "-r"}, iDir.path()).code, 0);
    EXPECT_EQ(ReadFile(Path("-r")), "source");
    EXPECT_EQ(RunHelper({"remove", "--", "-r"}, iDir.path()).code, 0);
    EXPECT_FALSE(QFileInfo::exists(Path("-r")));

    // Wrong use changes nothing.
    const QStringList wrong[] = {{"mkdir", Path("a")},
                                 {"mkdir", "-x", "--", Path("a")},
                                 {"chmod", "--", Path("a")},
                                 {"copy", "--", Path("src/file.txt")},
                                 {"remove", "--", Path("a"), Path("b")}};
    // In order: no mark, an option before the mark, an unknown operation, one path too few and one
    // too many. All five must end with 1.
    for (const QStringList& arguments : wrong) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(RunHelper(arguments, iDir.path()).code, 1);
    }
    // Both malformed mkdir calls name this folder, so it would exist if either had been carried
    // out.
    EXPECT_FALSE(QFileInfo::exists(Path("a")));
}

TEST_F(PrivilegedHelperTest, TreesAreCopiedAndMovedWithTheirLinksAndNothingIsReplaced) {
    // Asserted rather than expected, because the later steps work on this copy.
    ASSERT_EQ(RunHelper({"copy", "--", Path("src"), Path("copy")}, iDir.path()).code, 0);
    EXPECT_EQ(ReadFile(Path("copy/tree/inner.txt")), "inner");
    // Qt resolves the stored "inner.txt" against the link's own folder, giving
    // copy/tree/inner.txt. A link rewritten to point at the original would give src/tree/inner.txt
    // instead.
    EXPECT_EQ(QFileInfo(Path("copy/tree/alias")).symLinkTarget(), Path("copy/tree/inner.txt"));
    // An item in the way stays as it is.
    const Outcome again = RunHelper({"copy", "--", Path("src/file.txt"), Path("copy/tree/inner.txt")}, iDir.path());
    // An ordinary file in the way gives the same code as a symbolic link does.
    EXPECT_EQ(again.code, 3);
    EXPECT_EQ(ReadFile(Path("copy/tree/inner.txt")), "inner");

    ASSERT_EQ(RunHelper({"move", "--", Path("copy"), Path("moved")}, iDir.path()).code, 0);
    EXPECT_FALSE(QFileInfo::exists(Path("copy")));
    EXPECT_EQ(ReadFile(Path("moved/file.txt")), "source");
    ASSERT_EQ(RunHelper({"remove", "--", Path("moved")}, iDir.path()).code, 0);
    EXPECT_FALSE(QFileInfo::exists(Path("moved")));
    // Removing the moved copy must leave the tree it was copied from intact.
    EXPECT_EQ(ReadFile(Path("src/tree/inner.txt")), "inner");
}

TEST_F(PrivilegedHelperTest, WhatTheSystemRefusesIsAFailure) {
    // An immutable folder refuses even root; without chattr or where the file system has no such
    // flag the case is skipped.
    ASSERT_TRUE(QDir().mkpath(Path("locked")));
    // The user check comes first, so chattr is run only as root. A chattr that cannot be started
    // returns a negative value and so also leads to the skip.
    if (geteuid() != 0 || QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), Path("locked")}) != 0)
        GTEST_SKIP() << "chattr +i is not available here (needs root and a file system with the flag)";
    const Outcome made = RunHelper({"mkdir", "--", Path("locked/inside")}, iDir.path());
    const Outcome copied = RunHelper({"copy", "--", Path("src/file.txt"), Path("locked/file.txt")}, iDir.path());
    // The flag has to come off before the fixture is destroyed, since the temporary directory
    // could not delete an immutable folder. The outcomes are already stored, so they are checked
    // afterwards.
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), Path("locked")});
    EXPECT_EQ(made.code, 2);
    // Linux reports EPERM for a change in an immutable folder. The expected text comes from
    // strerror, so it is not tied to one wording.
    EXPECT_TRUE(made.error.contains(QString::fromLocal8Bit(std::strerror(EPERM)))) << made.error.toStdString();
    EXPECT_EQ(copied.code, 2);
    EXPECT_FALSE(QFileInfo::exists(Path("locked/inside")));
    EXPECT_FALSE(QFileInfo::exists(Path("locked/file.txt")));
}

TEST(PrivilegedHelperRun, TheHelperIsCalledWithItsPathsAfterTheMarkAndOnlyFromItsInstalledPlace) {
    // The mark goes between the operation and the paths, so "-a" reaches the helper as a path.
    EXPECT_EQ(NPrivilegedHelper::Arguments("copy", {"-a", "/b"}), (QStringList{"copy", "--", "-a", "/b"}));
    // An absolute path does not depend on the working directory or on a search through PATH.
    EXPECT_TRUE(NPrivilegedHelper::HelperPath().startsWith('/'));
    EXPECT_FALSE(NPrivilegedHelper::HelperPath().contains(QStringLiteral(MORLU_SOURCE_DIR)));
    // Not installed (or not root's): the user is told so, nothing runs.
    if (!QFileInfo::exists(NPrivilegedHelper::HelperPath())) {
        const QString failure = NPrivilegedHelper::Run("mkdir", {"/nonexistent/x"}, [] { return false; });
        EXPECT_FALSE(failure.isEmpty());
    }
}

} // namespace
