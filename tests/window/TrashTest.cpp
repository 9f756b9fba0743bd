// Local items deleted with the Delete key go to the user's freedesktop Trash: two files of one name
// are both kept, each with its own .trashinfo; an item the Trash cannot take is deleted for good
// only when the user answers yes to the question that says so.
#include "tests/window/WindowTestKit.h"

#include <QDirIterator>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>

using windowtest::ReadFile;
using windowtest::WindowTest;
using windowtest::WriteFile;

namespace {

QString TrashFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

class TrashTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Items of another file system than the home folder go to that file system's own Trash.
        if (QStorageInfo(QDir::tempPath()) != QStorageInfo(QDir::homePath()))
            GTEST_SKIP() << "the temporary folder is not on the home folder's file system";
        ASSERT_TRUE(root.isValid());
        QFile::remove(TrashFolder());
        QDir(TrashFolder()).removeRecursively();
    }
    void TearDown() override {
        QFile::remove(TrashFolder());
        QDir(TrashFolder()).removeRecursively();
        WindowTest::TearDown();
    }

    // The pane shows the folder; its row selected and the Delete key pressed.
    void DeleteWithKey(const QString& folder, const QString& name) {
        iDocument->SwitchToVisitedLocalFolder(folder, Left());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Left()->iCurrentPathString() == folder && Shown(Left()).contains(name) && Idle(Left()); },
            5000));
        // A refresh the last deletion asked for has come and gone.
        QTest::qWait(300);
        SelectRow(Left(), name);
        Key(Left(), Qt::Key_Delete);
    }

    QTemporaryDir root;
};

TEST_F(TrashTest, TwoFilesOfOneNameAreBothKeptEachWithItsInfo) {
    OpenWindow();
    const QString one = root.filePath("one"), two = root.filePath("two");
    ASSERT_TRUE(WriteFile(one + "/a.txt", "first"));
    ASSERT_TRUE(WriteFile(two + "/a.txt", "second"));
    for (const QString& folder : {one, two}) {
        DeleteWithKey(folder, "a.txt");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(folder + "/a.txt"); }, 5000));
        EXPECT_TRUE(uitest::SheetsOn(iWindow).isEmpty());
    }

    // Each kept file has its info naming where it was; together they hold both contents.
    const QStringList kept = QDir(TrashFolder() + "/files").entryList(QDir::Files);
    ASSERT_EQ(kept.size(), 2) << kept.join(",").toStdString();
    QStringList contents, origins;
    for (const QString& name : kept) {
        contents << QString::fromUtf8(ReadFile(TrashFolder() + "/files/" + name));
        const QByteArray info = ReadFile(TrashFolder() + "/info/" + name + ".trashinfo");
        ASSERT_TRUE(info.startsWith("[Trash Info]")) << name.toStdString() << ": " << info.toStdString();
        EXPECT_TRUE(info.contains("\nDeletionDate=")) << info.toStdString();
        for (const QByteArray& line : info.split('\n'))
            if (line.startsWith("Path=")) origins << QUrl::fromPercentEncoding(line.mid(5));
    }
    contents.sort();
    origins.sort();
    EXPECT_EQ(contents, (QStringList{"first", "second"}));
    EXPECT_EQ(origins, (QStringList{one + "/a.txt", two + "/a.txt"}));
}

// The answer to the question, and whether the item is there afterwards.
struct Refusal {
    const char* button;
    bool kept;
};

TEST_F(TrashTest, AnItemTheTrashCannotTakeIsDeletedForGoodOnlyWhenTheUserSaysSo) {
    // A file where the Trash folder should be: nothing can go to the Trash.
    ASSERT_TRUE(WriteFile(TrashFolder(), "not a folder"));
    OpenWindow();
    for (const Refusal& refusal : {Refusal{"BtnNo", true}, Refusal{"BtnYes", false}}) {
        SCOPED_TRACE(refusal.button);
        const QString folder = root.filePath(refusal.button);
        ASSERT_TRUE(WriteFile(folder + "/b.txt", "b"));
        DeleteWithKey(folder, "b.txt");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !uitest::SheetsOn(iWindow).isEmpty(); }, 5000))
            << QFileInfo::exists(folder + "/b.txt") << " sel "
            << SelectedNames(Left()).join(",").toStdString();
        QDialog* sheet = Sheet();
        ASSERT_NE(sheet, nullptr);
        QStringList shown;
        for (QLabel* label : sheet->findChildren<QLabel*>())
            if (!label->text().isEmpty()) shown << label->text();
        EXPECT_TRUE(shown.join(' ').contains("b.txt")) << shown.join(' ').toStdString();
        QAbstractButton* answer = uitest::ButtonTitled(sheet, Localization::Text(refusal.button));
        ASSERT_NE(answer, nullptr);
        uitest::Click(answer);
        ASSERT_TRUE(QTest::qWaitFor([&] { return uitest::SheetsOn(iWindow).isEmpty(); }, 5000));
        QTest::qWait(200);
        EXPECT_EQ(QFileInfo::exists(folder + "/b.txt"), refusal.kept);
        EXPECT_EQ(ReadFile(TrashFolder()), "not a folder");
        // Nothing was put aside in the working folder instead.
        EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("files")));
    }
}

} // namespace
