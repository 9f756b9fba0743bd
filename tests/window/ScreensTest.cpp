// Where the window, its drawers and its sheets open on screens of several sizes, and how the
// panes' columns fit there: three screens side by side (screens/ThreeScreens.json).
#include "panes/NBrowser.h"
#include "sites/dialogs/NFavorButton.h"
#include "platform/UserDefaults.h"
#include "tests/window/WindowTestKit.h"
#include "window/chrome/NBrowserTab.h"
#include "window/chrome/NMainSplitView.h"
#include "window/chrome/NTabs.h"

#include <QApplication>
#include <QCursor>
#include <QSet>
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

// What opens over the window is centred on it, as far as the screen lets it, and wholly inside
// the window's screen: a window in the middle of a screen, one near its corner and partly off
// it, and one on the small screen.
TEST_F(ScreensTest, SheetsAndPanelsOpenCentredOnTheWindowInsideItsScreen) {
    QScreen* laptop = Screen(QStringLiteral("Laptop"));
    QScreen* netbook = Screen(QStringLiteral("Netbook"));
    ASSERT_TRUE(laptop && netbook);
    ASSERT_NO_FATAL_FAILURE(StartOn(laptop));
    // Copies go from the home to a folder of it shown in the right pane.
    QDir(iHome.path()).mkdir(QStringLiteral("target"));
    iWindow->RTab()->AddTab(QStringLiteral("target"), true, iHome.filePath(QStringLiteral("target")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Right()->iCurrentPathString() == iHome.filePath("target"); }, 5000));

    // Each way in, as the user takes it; each returns what opened.
    const auto sheet = [&]() -> QWidget* {
        QWidget* found = nullptr;
        (void)QTest::qWaitFor([&] { return (found = uitest::TopSheet(iWindow)) != nullptr; }, 3000);
        return found;
    };
    const auto panel = [&](const QSet<QWidget*>& before) -> QWidget* {
        QWidget* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (!before.contains(top) && top->isVisible() && !top->inherits("QMenu")) found = top;
                return found != nullptr;
            },
            3000);
        return found;
    };
    const struct {
        const char* what;
        std::function<QWidget*()> open;
    } ways[] = {
        {"quick connect", [&] { return Command(QStringLiteral("QuickConnect:")) ? sheet() : nullptr; }},
        {"copy (F5)",
         [&] {
             SelectRow(Left(), QStringLiteral("note 1.txt"));
             Key(Left(), Qt::Key_F5);
             return sheet();
         }},
        {"move (F6)",
         [&] {
             SelectRow(Left(), QStringLiteral("note 2.txt"));
             Key(Left(), Qt::Key_F6);
             return sheet();
         }},
        {"a favourite's name",
         [&]() -> QWidget* {
             auto* button = iWindow->LeftView()->findChild<NFavorButton*>();
             QMenu* menu = button ? iWindow->FavorMenuFor(button) : nullptr;
             if (!menu) return nullptr;
             for (QAction* item : menu->actions())
                 if (item->property("tag").toInt() == 1) item->trigger();
             return sheet();
         }},
        {"history", [&] {
             QSet<QWidget*> before;
             for (QWidget* top : QApplication::topLevelWidgets())
                 if (top->isVisible()) before.insert(top);
             return Command(QStringLiteral("ShowHL:")) ? panel(before) : nullptr;
         }},
    };
    const QRect middle = laptop->availableGeometry();
    const QRect small = netbook->availableGeometry();
    const struct {
        const char* where;
        QRect frame;
    } places[] = {
        {"mid-screen", QRect(middle.center() - QPoint(450, 300), QSize(900, 600))},
        {"at the corner", QRect(middle.right() - 700, middle.bottom() - 420, 900, 600)},
        {"small screen", QRect(small.left() + 10, small.top() + 40, 1000, 540)},
    };
    for (const auto& place : places) {
        iWindow->setGeometry(place.frame);
        iWindow->activateWindow();
        (void)QTest::qWaitForWindowActive(iWindow, 2000);
        QTest::qWait(20);
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(place.where) + ", " + way.what);
            Focus(Left());
            QWidget* opened = way.open();
            ASSERT_NE(opened, nullptr);
            QTest::qWait(20);
            // A sheet stands on its window's screen; a panel of its own (the history) opens over
            // the window the first time and later where the user left it, on its screen.
            const bool sheetOfWindow = qobject_cast<QDialog*>(opened) && opened->parentWidget();
            const QRect room = (sheetOfWindow ? iWindow->screen() : opened->screen())->availableGeometry();
            const QRect frame = opened->frameGeometry();
            EXPECT_TRUE(room.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                              << frame.height();
            const bool first = opened->property("testSeen").isNull();
            opened->setProperty("testSeen", true);
            if (!sheetOfWindow && !first) {
                opened->close();
                continue;
            }
            // Centred on the window, moved only as far as the screen's edge asks.
            const QRect over = iWindow->frameGeometry();
            const QPoint want(std::clamp(over.center().x(), room.left() + frame.width() / 2,
                                         room.right() - frame.width() / 2),
                              std::clamp(over.center().y(), room.top() + frame.height() / 2,
                                         room.bottom() - frame.height() / 2));
            EXPECT_LE(std::abs(frame.center().x() - want.x()), 12) << frame.center().x() << " " << want.x();
            EXPECT_LE(std::abs(frame.center().y() - want.y()), 45) << frame.center().y() << " " << want.y();
            if (sheetOfWindow)
                if (QAbstractButton* cancel = ButtonTagged(static_cast<QDialog*>(opened), 2)) uitest::Click(cancel);
            if (opened->isVisible()) opened->close();
            ASSERT_TRUE(QTest::qWaitFor([&] { return uitest::SheetsOn(iWindow).isEmpty(); }, 3000));
        }
    }
}

} // namespace
