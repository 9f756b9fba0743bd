// Local items copied and moved between local panes by the pane's local copier, as the user does
// it: the copy and move commands with their sheet (both panes shown) or folder chooser (one
// pane shown), Edit > Duplicate. Items in the way are asked about once "for all"; a move onto a
// file system that fills up stops at the item that does not fit and keeps its source whole.
#include "local/NLocalCopier.h"
#include "platform/UserDefaults.h"
#include "tests/window/WindowTestKit.h"
#include "transfers/window/NCopyMoveWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <map>
#include <sys/mount.h>

using windowtest::ReadFile;
using windowtest::WindowTest;
using windowtest::WriteFile;

namespace {

using Tree = std::map<QString, QByteArray>;

QByteArray Bytes(int size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 % 251);
    return bytes;
}

// Every file below the folder (hidden ones too) with its bytes, by relative path.
Tree ReadTree(const QString& root) {
    Tree tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        tree[QDir(root).relativeFilePath(path)] = file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>";
    }
    return tree;
}

Tree Under(const Tree& tree, const QString& prefix) {
    Tree part;
    for (const auto& [path, bytes] : tree)
        if (path.startsWith(prefix)) part[path] = bytes;
    return part;
}

class LocalCopyTest : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(iSource.isValid() && iTarget.isValid());
        UserDefaults::Standard().SetValue(QStringLiteral("warnExisting"), true);
    }

    void Show(NFileBrowser* pane, const QString& path) {
        iDocument->SwitchToVisitedLocalFolder(path, pane);
        const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QStringList shown = Shown(pane);
                shown.sort();
                return pane->iCurrentPathString() == path && Idle(pane) && shown == names;
            },
            5000))
            << Shown(pane).join(",").toStdString();
    }

    void OpenOn(const QString& left, const QString& right) {
        OpenWindow();
        Show(Left(), left);
        Show(Right(), right);
    }

    // Answers each item-exists question with "for all" and the button of that answer (1
    // replace, 8 skip); counts the questions.
    void AnswerExisting(int answer) {
        QTimer* timer = new QTimer(iWindow);
        QObject::connect(timer, &QTimer::timeout, iWindow, [this, answer] {
            for (QDialog* sheet : uitest::SheetsOn(iWindow)) {
                if (!sheet->isVisible() || sheet->property("answered").toBool()) continue;
                QAbstractButton* button = ButtonTagged(sheet, answer);
                auto* all = sheet->findChild<QCheckBox*>();
                if (!button || !all) continue;
                sheet->setProperty("answered", true);
                ++iQuestions;
                all->setChecked(true);
                button->click();
            }
        });
        timer->start(20);
    }

    static void ClickOk(QWidget* sheet) {
        QPushButton* ok = nullptr;
        for (QPushButton* button : sheet->findChildren<QPushButton*>())
            if (button->text() == Localization::Text("BtnOK")) ok = button;
        ASSERT_NE(ok, nullptr);
        uitest::Click(ok);
    }

    bool WaitCopied(NFileBrowser* pane) {
        return QTest::qWaitFor([&] { return !pane->iLocalCopyInProgress && !pane->Locked(); }, 20000);
    }

    QTemporaryDir iSource, iTarget;
    int iQuestions = 0;
};

TEST_F(LocalCopyTest, ACopyOfATreeAsksOnceForAllItemsInTheWay) {
    Tree source;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            source[QStringLiteral("tree/d%1/f%2.dat").arg(i).arg(j)] = Bytes(1000 + 4000 * j, char(i * 3 + j));
    source["tree/.hidden"] = "hidden";
    source["a.bin"] = Bytes(300000, 'a');
    source["b.bin"] = Bytes(2000, 'b');
    source["skipped.txt"] = "not chosen";
    for (const auto& [path, bytes] : source)
        ASSERT_TRUE(WriteFile(iSource.filePath(path), bytes));
    // In the way: a file, and a folder of the same name with a file the copy does not have.
    ASSERT_TRUE(WriteFile(iTarget.filePath("a.bin"), "stale"));
    ASSERT_TRUE(WriteFile(iTarget.filePath("tree/d1/old.dat"), "stale"));
    ASSERT_TRUE(WriteFile(iTarget.filePath("keep.txt"), "kept"));
    ASSERT_NO_FATAL_FAILURE(OpenOn(iSource.path(), iTarget.path()));

    ASSERT_NO_FATAL_FAILURE(SelectRows(Left(), {"a.bin", "b.bin", "tree"}));
    AnswerExisting(1);
    ASSERT_TRUE(Command("CopyCommand:", 21));
    auto* sheet = qobject_cast<NCopyMoveWindow*>(Sheet(QStringLiteral("CopyMove")));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->PathField()->text(), iTarget.path());
    ASSERT_NO_FATAL_FAILURE(ClickOk(sheet));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Right()->iLocalCopyInProgress || iQuestions > 0; }, 5000));
    ASSERT_TRUE(WaitCopied(Right()));

    EXPECT_EQ(iQuestions, 1);
    Tree expected = source;
    expected.erase("skipped.txt");
    expected["keep.txt"] = "kept";
    EXPECT_EQ(ReadTree(iTarget.path()), expected);
    EXPECT_EQ(ReadTree(iSource.path()), source);
    // The pane shows what arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(Right()).contains("b.bin"); }, 5000))
        << Shown(Right()).join(",").toStdString();
}

TEST_F(LocalCopyTest, WithOnePaneShownTheCopyGoesToAChosenFolderAndDuplicatesGoBeside) {
    ASSERT_TRUE(WriteFile(iSource.filePath("Report.txt"), "report"));
    ASSERT_TRUE(WriteFile(iSource.filePath("Report 1.txt"), "first copy"));
    ASSERT_NO_FATAL_FAILURE(OpenOn(iSource.path(), iTarget.path()));
    ASSERT_TRUE(Command("ChangeTwoOneBrowser:"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return iWindow->CollapsedSide() != WndController::kNoneCollapsed; }, 3000));
    NFileBrowser* shown = iDocument->SelectedBrowser();
    ASSERT_NE(shown, nullptr);
    ASSERT_NO_FATAL_FAILURE(Show(shown, iSource.path()));
    ASSERT_NO_FATAL_FAILURE(SelectRows(shown, {"Report.txt"}));

    ASSERT_TRUE(Command("CopyCommand:", 21));
    auto* chooser = qobject_cast<QFileDialog*>(Sheet(QStringLiteral("CopyToFolderPanel")));
    ASSERT_NE(chooser, nullptr);
    chooser->setDirectory(iTarget.path());
    chooser->selectFile(iTarget.path());
    static_cast<QDialog*>(chooser)->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(iTarget.filePath("Report.txt")); }, 10000));
    ASSERT_TRUE(WaitCopied(shown));

    // A duplicate takes the next free name beside its source.
    ASSERT_NO_FATAL_FAILURE(SelectRows(shown, {"Report.txt"}));
    ASSERT_TRUE(Command("MakeDuplicate:"));
    ASSERT_TRUE(WaitCopied(shown));
    EXPECT_EQ(ReadTree(iSource.path()),
              (Tree{{"Report.txt", "report"}, {"Report 1.txt", "first copy"}, {"Report 2.txt", "report"}}));
    EXPECT_EQ(ReadTree(iTarget.path()), (Tree{{"Report.txt", "report"}}));
}

// A 1 MiB file system mounted for the test (root only; skipped where mounting is refused).
class SmallVolume {
public:
    explicit SmallVolume(const QString& path) : iPath(path) {
        iMounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, "size=1m,mode=0755") == 0;
        iError = iMounted ? 0 : errno;
    }
    ~SmallVolume() {
        if (iMounted) ::umount2(QFile::encodeName(iPath).constData(), MNT_DETACH);
    }
    bool Mounted() const { return iMounted; }
    int Error() const { return iError; }

private:
    QString iPath;
    bool iMounted = false;
    int iError = 0;
};

TEST_F(LocalCopyTest, AMoveOntoAFullVolumeStopsAtTheItemThatDoesNotFitAndKeepsItsSource) {
    SmallVolume volume(iTarget.path());
    if (!volume.Mounted())
        GTEST_SKIP() << "a 1 MiB tmpfs cannot be mounted here (" << std::strerror(volume.Error())
                     << "); the full-volume move needs root and a kernel that allows the mount";
    // Done last item first: the small file fits, the folder's second file does not.
    const Tree source = {{"big/f1.bin", Bytes(300 * 1024, '1')},
                         {"big/f2.bin", Bytes(900 * 1024, '2')},
                         {"small.bin", Bytes(100 * 1024, 's')}};
    for (const auto& [path, bytes] : source)
        ASSERT_TRUE(WriteFile(iSource.filePath(path), bytes));
    ASSERT_NO_FATAL_FAILURE(OpenOn(iSource.path(), iTarget.path()));
    ASSERT_NO_FATAL_FAILURE(SelectRows(Left(), {"big", "small.bin"}));
    ASSERT_TRUE(Command("CopyCommand:", 22));
    auto* sheet = qobject_cast<NCopyMoveWindow*>(Sheet(QStringLiteral("CopyMove")));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->iMove());
    sheet->PathField()->setText(iTarget.path());
    ASSERT_NO_FATAL_FAILURE(ClickOk(sheet));

    // The failure is told with the system's reason; OK goes on.
    QDialog* error = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QDialog* d : uitest::SheetsOn(iWindow))
                if (uitest::ButtonTitled(d, Localization::Text("BtnOK"))) error = d;
            return error != nullptr;
        },
        20000));
    QString text;
    for (QLabel* label : error->findChildren<QLabel*>())
        text += label->text();
    EXPECT_TRUE(text.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << text.toStdString();
    EXPECT_TRUE(text.contains("big")) << text.toStdString();
    uitest::Click(uitest::ButtonTitled(error, Localization::Text("BtnOK")));
    ASSERT_TRUE(WaitCopied(Left()));

    // The item that fitted moved; the one that did not is whole where it was, and nothing of it
    // (not even a part file) is left on the full volume.
    const Tree left = ReadTree(iSource.path());
    EXPECT_EQ(Under(left, "big/"), Under(source, "big/"));
    EXPECT_EQ(left.count("small.bin"), 0u);
    EXPECT_EQ(ReadTree(iTarget.path()), (Tree{{"small.bin", source.at("small.bin")}}));
    EXPECT_EQ(QDir(iTarget.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"small.bin"});
}

} // namespace
