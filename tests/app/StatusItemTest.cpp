// The status item on its own: the state it shows and when the item exists, the percentage it
// shows while transfers run, the panel's end of a run (full bar, the finished text, hidden 2 s
// later unless a new run starts), the history item of its menu, its menu in observer mode and the
// panel's floating level.
#include "app/NStatusIcon.h"
#include "common/prefs/NPrefs.h"
#include "common/util/NAppHelpUi.h"
#include "common/widgets/MDBorderlessWindow.h"
#include "common/widgets/NMainProgress.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "tests/transfers/TransferTestKit.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each case drives one NStatusIcon directly, without a window or transfer manager around it.
// Settings go into the shared UserDefaults, a state goes in through ShowWithState and counters
// through SetIleCzego, and the outcome is read back from the title, tooltip, panel and menu. The
// store outlives the item, so the fixture clears the keys before each test. A setting changed
// while an item exists is followed by GetSettings, or by menuWillOpen for the history item, before
// the result is checked.
QString Text(const char* key) {
    return Localization::Text(QString::fromLatin1(key));
}

// Builds the counters from zero, so a kind not named here reads 0. The same byte count goes into
// kProgressBytes and kDoneBytes. Counters(3, 4, 250, 1000) therefore means one of four items ended
// and a quarter of the bytes moved.
NMTM::Counters Counters(uint64_t pending, uint64_t all, uint64_t done, uint64_t total) {
    NMTM::Counters c{};
    c[NMTM::kPendingItems] = pending;
    c[NMTM::kAllItems] = all;
    c[NMTM::kProgressBytes] = done;
    c[NMTM::kTotalBytes] = total;
    c[NMTM::kDoneBytes] = done;
    return c;
}

class StatusItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        NPrefs::RegisterDefaults(UserDefaults::Standard());
        // Stored values are dropped because the tests share one store: the first test ends with
        // showSI set to false, which would otherwise carry over into the next.
        for (const char* key : {"showSI", "statBarProg", "showProgView", "lockProgView", "historyLog"})
            UserDefaults::Standard().Remove(QString::fromLatin1(key));
    }
};

TEST_F(StatusItemTest, TheItemAppearsWithTheFirstStateAndAStateIsShownOnce) {
    for (bool wanted : {true, false}) {
        SCOPED_TRACE(wanted);
        UserDefaults::Standard().SetValue(QStringLiteral("showSI"), wanted);
        NStatusIcon item;
        // Constructing the item does not show it, even when the setting wants it; the first state
        // does.
        EXPECT_FALSE(item.IsShown());
        // The answer tells whether the state was new. It is true here even when the setting keeps
        // the item hidden, and false when the same state comes again below.
        EXPECT_TRUE(item.ShowWithState(NMTM::kAllEnded));
        EXPECT_EQ(item.IsShown(), wanted);
        EXPECT_EQ(item.iState(), NMTM::kAllEnded);
        EXPECT_FALSE(item.ShowWithState(NMTM::kAllEnded));
        EXPECT_TRUE(item.ShowWithState(NMTM::kRunning));
        // Turned off in the settings later: the item goes.
        UserDefaults::Standard().SetValue(QStringLiteral("showSI"), false);
        // This check bites in the first pass, where the item was visible until now; in the second
        // it was hidden all along.
        item.GetSettings();
        EXPECT_FALSE(item.IsShown());
    }
}

TEST_F(StatusItemTest, ThePercentageShowsWhileTransfersRunOnlyWhenWanted) {
    for (bool wanted : {true, false}) {
        SCOPED_TRACE(wanted);
        UserDefaults::Standard().SetValue(QStringLiteral("statBarProg"), wanted);
        NStatusIcon item;
        item.ShowWithState(NMTM::kRunning);
        // Three of four items pending means one ended, hence "1/4: ", and 250 of 1000 bytes gives
        // 25%. The setting decides only the title; the tooltip has the count in both passes.
        item.SetIleCzego(Counters(3, 4, 250, 1000));
        EXPECT_EQ(item.TitleProgress(), wanted ? QStringLiteral(" 25%") : QString());
        EXPECT_TRUE(item.ToolTip().contains(QStringLiteral("1/4: ")));
        // With nothing pending the title is empty, not " 100%", even when the percentage is
        // wanted.
        item.SetIleCzego(Counters(0, 4, 1000, 1000));
        EXPECT_EQ(item.TitleProgress(), QString());
    }
}

TEST_F(StatusItemTest, TheLastTransferFillsTheBarSaysFinishedAndHidesTwoSecondsLaterUnlessANewOneStarts) {
    NStatusIcon item;
    item.ShowWithState(NMTM::kRunning);
    item.SetIleCzego(Counters(2, 2, 500, 1000));
    EXPECT_TRUE(item.ProgressShown());
    EXPECT_DOUBLE_EQ(item.Progress()->Fraction(), 0.5);

    // Two things make this run finished: no item is pending, and the bytes done equal the total.
    item.SetIleCzego(Counters(0, 2, 1000, 1000));
    EXPECT_DOUBLE_EQ(item.Progress()->Fraction(), 1.0);
    EXPECT_TRUE(item.ToolTip().endsWith(Text("Finished"))) << item.ToolTip().toStdString();
    // A new run within the 2 s keeps the panel's progress.
    QTest::qWait(1000);
    item.SetIleCzego(Counters(1, 3, 0, 500));
    // 1000 ms plus 1500 ms is past the 2 s counted from the end of the first run, so a hide left
    // over from that run would have struck by now.
    QTest::qWait(1500);
    EXPECT_TRUE(item.ProgressShown());
    EXPECT_FALSE(item.ToolTip().contains(Text("Finished")));

    // A run that stopped short is not "finished", but the display goes all the same.
    item.SetIleCzego(Counters(0, 3, 200, 500));
    // Nothing is pending, but only 200 of 500 bytes were moved, so the text must not claim
    // success.
    EXPECT_FALSE(item.ToolTip().contains(Text("Finished")));
    // The limit of 3000 ms leaves a second of slack over the 2 s delay.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !item.ProgressShown(); }, 3000));
    EXPECT_EQ(item.ToolTip(), QStringLiteral("Morlu FTP"));
    EXPECT_TRUE(item.StatusText().isEmpty());
}

TEST_F(StatusItemTest, OnlyDeletesSayTheyRemove) {
    NStatusIcon item;
    item.ShowWithState(NMTM::kRunning);
    // Both totals are 0 here, as there are no bytes to count, so the text has to come from the
    // item counts alone: 2 - 2 = 0 ended of 2.
    item.SetIleCzego(Counters(2, 2, 0, 0), true);
    EXPECT_EQ(item.StatusText(), QStringLiteral("0/2: ") + Text("RemovingF"));
    // The same counters without the delete flag must clear the word again, not leave it from the
    // call before.
    item.SetIleCzego(Counters(2, 2, 0, 0), false);
    EXPECT_EQ(item.StatusText(), QStringLiteral("0/2: "));
}

TEST_F(StatusItemTest, TheHistoryItemFollowsItsSettingAndObserverModeChangesTheMenu) {
    NStatusIcon item;
    QMenu* menu = item.iMenu();
    UserDefaults::Standard().SetValue(QStringLiteral("historyLog"), true);
    // The setting was changed after the item was built; opening the menu is what brings the
    // history item in line with it.
    item.menuWillOpen();
    QAction* history = transfertest::ItemTagged(menu, NStatusIcon::kHistoryLog);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(menu->actions().indexOf(history),
              menu->actions().indexOf(transfertest::ItemTagged(menu, NStatusIcon::kPreferences)) + 1);
    // A second opening with the setting unchanged must not insert a second history item.
    item.menuWillOpen();
    const QList<QAction*> items = menu->actions();
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](QAction* a) { return NAppHelpUi::Tag(a) == NStatusIcon::kHistoryLog; }),
              1);
    UserDefaults::Standard().SetValue(QStringLiteral("historyLog"), false);
    item.menuWillOpen();
    EXPECT_EQ(transfertest::ItemTagged(menu, NStatusIcon::kHistoryLog), nullptr);

    EXPECT_EQ(menu->actions().front()->text(), Text("newWindow"));
    EXPECT_EQ(transfertest::ItemTagged(menu, NStatusIcon::kQuit)->text(),
              QStringLiteral("%1 Morlu FTP").arg(Text("Exit")));
    int opened = 0, made = 0;
    QObject::connect(&item, &NStatusIcon::OpenMorluRequested, [&] { ++opened; });
    QObject::connect(&item, &NStatusIcon::NewWindowRequested, [&] { ++made; });
    item.SetToObserver(true);
    EXPECT_EQ(menu->actions().front()->text(), Text("openMRLU"));
    EXPECT_EQ(transfertest::ItemTagged(menu, NStatusIcon::kQuit)->text(),
              QStringLiteral("%1 %2").arg(Text("Exit"), Text("foldObserver")));
    // The front item is fetched anew after each switch, so the check holds whether the item is
    // altered or replaced. One trigger per mode must give one signal each; a connection left from
    // the other mode would raise a count to 2.
    menu->actions().front()->trigger();
    item.SetToObserver(false);
    menu->actions().front()->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(made, 1);
}

TEST_F(StatusItemTest, ThePanelTogglesFloatsWhenLockedAndRemembersAUserClose) {
    UserDefaults::Standard().SetValue(QStringLiteral("lockProgView"), true);
    NStatusIcon item;
    // The setting was stored before construction, so the panel has to float without a call to
    // GetSettings.
    EXPECT_TRUE(item.iPanel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    item.ShowWithState(NMTM::kRunning);
    item.StatusIconClicked();
    EXPECT_TRUE(item.iPanel()->isVisible());
    item.SetIleCzego(Counters(1, 1, 10, 100));
    item.CloseWindow();
    EXPECT_FALSE(item.iPanel()->isVisible());
    // Closing is remembered apart from visibility, and showing the panel through the menu clears
    // that mark again.
    EXPECT_TRUE(item.iClosedByUser());
    // The panel item of the menu shows it again.
    transfertest::ItemTagged(item.iMenu(), NStatusIcon::kPanel)->trigger();
    EXPECT_TRUE(item.iPanel()->isVisible());
    EXPECT_FALSE(item.iClosedByUser());
    UserDefaults::Standard().SetValue(QStringLiteral("lockProgView"), false);
    item.GetSettings();
    EXPECT_FALSE(item.iPanel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

} // namespace
