// Where the window, its drawers and its sheets open on screens of several sizes, and how the
// panes' columns fit there: three screens side by side (screens/ThreeScreens.json).
#include "panes/NBrowser.h"
#include "platform/UserDefaults.h"
#include "tests/window/WindowTestKit.h"
#include "window/chrome/NBrowserTab.h"
#include "window/chrome/NMainSplitView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSplitterHandle>
#include <QStyle>
#include <QTemporaryDir>

using windowtest::WindowTest;

namespace {

class ScreensTest : public WindowTest {
protected:
    void SetUp() override {
        // A home with files of every size unit, and enough of them for a scroll bar.
        ASSERT_TRUE(iHome.isValid());
        for (int i = 0; i < 60; ++i)
            ASSERT_TRUE(windowtest::WriteFile(iHome.filePath(QStringLiteral("note %1.txt").arg(i)), "x"));
        for (qint64 bytes : {999ll, 999'499ll, 999'949'999ll, 999'994'999'999ll}) {
            // Sparse: the size is told, the disk holds nothing.
            QFile file(iHome.filePath(QStringLiteral("sized %1.bin").arg(bytes)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(bytes));
        }
        iOldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(iHome.path()));
    }

    void TearDown() override {
        WindowTest::TearDown();
        qputenv("HOME", iOldHome);
    }

    static QScreen* Screen(const QString& name) {
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->name() == name) return screen;
        ADD_FAILURE() << "no screen " << name.toStdString() << ": the test runs on screens/ThreeScreens.json";
        return nullptr;
    }

    // The program started afresh (no settings) with the pointer on the screen, as a first start.
    void StartOn(QScreen* screen) {
        if (NMain::Shared()) QuitApp();
        QFile::remove(UserDefaults::StandardFilePath());
        UserDefaults::Standard().Load();
        QCursor::setPos(screen->availableGeometry().center());
        StartApp();
        iWindow = FrontWindow();
        ASSERT_NE(iWindow, nullptr);
        iDocument = iWindow->Document();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(iWindow));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Left()->Browser()->NumberOfRows() >= 64; }, 5000))
            << Left()->Browser()->NumberOfRows();
        QTest::qWait(50);
    }

    // What keeps the pane's sizes from reading whole: the Size column outside the list, or a
    // size or the title wider than the column (in the list's own font). Empty when nothing.
    static std::string SizesCut(NFileBrowser* pane) {
        NTypeHeadOutline* list = pane->Browser();
        const QHeaderView* header = list->header();
        if (header->isSectionHidden(1)) return "no Size column";
        const int at = header->sectionViewportPosition(1);
        const int width = header->sectionSize(1);
        if (at < 0 || at + width > list->viewport()->width())
            return QStringLiteral("Size at %1 +%2 in %3").arg(at).arg(width).arg(list->viewport()->width()).toStdString();
        if (header->sectionSizeHint(1) > width)
            return QStringLiteral("title needs %1 of %2").arg(header->sectionSizeHint(1)).arg(width).toStdString();
        const QFontMetrics metrics(list->font());
        const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QString text = list->model()->index(row, 1).data().toString();
            if (metrics.horizontalAdvance(text) + margins > width)
                return QStringLiteral("\"%1\" needs %2 of %3")
                    .arg(text)
                    .arg(metrics.horizontalAdvance(text) + margins)
                    .arg(width)
                    .toStdString();
        }
        return {};
    }

    // The shown columns that do not lie wholly inside the list.
    static std::string ColumnsCut(NFileBrowser* pane) {
        NTypeHeadOutline* list = pane->Browser();
        const QHeaderView* header = list->header();
        QString cut;
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c)) continue;
            const int at = header->sectionViewportPosition(c);
            if (at < 0 || at + header->sectionSize(c) > list->viewport()->width())
                cut += QStringLiteral("column %1 at %2 +%3 in %4; ")
                           .arg(c)
                           .arg(at)
                           .arg(header->sectionSize(c))
                           .arg(list->viewport()->width());
        }
        return cut.toStdString();
    }

    QTemporaryDir iHome;
    QByteArray iOldHome;
};

// The first window opens on the screen the user started it on, wholly inside it, and both panes
// show every size whole: with and without the drawers that take room from the panes.
TEST_F(ScreensTest, TheFirstWindowFitsItsScreenAndShowsEverySizeWhole) {
    const struct {
        const char* screen;
        int drawer; // the View menu's item: 0 none, 7 preview, 8 sidebar, 4 transfers
    } rows[] = {
        {"Desk", 0},    {"Desk", 7},    {"Laptop", 0},  {"Laptop", 7}, {"Laptop", 8},
        {"Netbook", 0}, {"Netbook", 7}, {"Netbook", 8}, {"Netbook", 4},
    };
    QScreen* started = nullptr;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.screen) + " drawer " + std::to_string(row.drawer));
        QScreen* screen = Screen(QLatin1String(row.screen));
        ASSERT_NE(screen, nullptr);
        if (screen != started) {
            ASSERT_NO_FATAL_FAILURE(StartOn(screen));
        }
        started = screen;
        if (row.drawer) {
            ASSERT_TRUE(Command(QStringLiteral("ToggleDrawer:"), row.drawer));
        }
        QTest::qWait(50);
        const QRect frame = iWindow->frameGeometry();
        EXPECT_EQ(iWindow->screen()->name().toStdString(), row.screen);
        EXPECT_TRUE(screen->availableGeometry().contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        for (NFileBrowser* pane : {Left(), Right()}) {
            SCOPED_TRACE(pane == Left() ? "left pane" : "right pane");
            EXPECT_EQ(SizesCut(pane), "");
            // Without a drawer beside them the panes show every column whole.
            if (row.drawer == 0 || row.drawer == 4) {
                EXPECT_EQ(ColumnsCut(pane), "");
            }
        }
        if (row.drawer) {
            ASSERT_TRUE(Command(QStringLiteral("ToggleDrawer:"), row.drawer));
        }
    }
}

// A side narrowed with the divider keeps its sizes whole; its names give way, and take their
// room back when the divider returns.
TEST_F(ScreensTest, APaneNarrowedByTheDividerKeepsItsSizesWhole) {
    QScreen* screen = Screen(QStringLiteral("Laptop"));
    ASSERT_NE(screen, nullptr);
    ASSERT_NO_FATAL_FAILURE(StartOn(screen));
    QSplitterHandle* handle = iWindow->SplitView()->handle(1);
    ASSERT_NE(handle, nullptr);
    const int middle = iWindow->DividerPosition();
    const int least = iWindow->LeftView()->minimumWidth();
    const int total = iWindow->SplitView()->width() - iWindow->SplitView()->handleWidth();
    // Dragged as the user does, to where a side is narrowest, and back.
    const auto drag = [&](int to) {
        const QPoint from = handle->mapToGlobal(handle->rect().center());
        const QPoint by(to - iWindow->DividerPosition(), 0);
        // The handle moves under the pointer: every point is taken from where it stands now.
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, handle->mapFromGlobal(from));
        QTest::mouseMove(handle, handle->mapFromGlobal(from + by / 2));
        QTest::mouseMove(handle, handle->mapFromGlobal(from + by));
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, handle->mapFromGlobal(from + by));
        QTest::qWait(50);
    };
    for (int to : {least, total - least, middle}) {
        SCOPED_TRACE(to);
        drag(to);
        EXPECT_LE(std::abs(iWindow->DividerPosition() - to), 2) << iWindow->DividerPosition();
        for (NFileBrowser* pane : {Left(), Right()}) {
            SCOPED_TRACE(pane == Left() ? "left pane" : "right pane");
            EXPECT_EQ(SizesCut(pane), "");
        }
    }
    for (NFileBrowser* pane : {Left(), Right()}) {
        EXPECT_EQ(ColumnsCut(pane), "");
        // The names take all the room the other columns leave.
        EXPECT_EQ(pane->Browser()->header()->length(), pane->Browser()->viewport()->width());
    }
}

} // namespace
