// A pane's status line shared by its own operations and the transfer manager's reports: the
// transfers take it over from idle, an own operation runs over them and gives them back with
// their latest text and fraction, a complete run fills the bar before it goes, waiting rows show
// the waiting text and an animated bar only after a second, deletes say so, the added-to-queue
// notice blinks and gives the text back, the text form follows the user's switch, and the time
// left is shown whole.
#include "common/base/NStatusForObject.h"
#include "common/base/NTransferTexts.h"
#include "common/widgets/NMainProgress.h"
#include "platform/Localization.h"
#include "tests/panes/PaneTestKit.h"

#include <QLabel>
#include <QToolButton>

namespace {

using panetest::PaneTest;
using V = NStatusForObject::Value;

NStatusForObject Record(uint64_t pending, uint64_t all, uint64_t done, uint64_t total, uint64_t waiting = 0,
                        const QString& name = QStringLiteral("report.pdf")) {
    NStatusForObject record;
    record.iValues[V::kPending] = pending;
    record.iValues[V::kAll] = all;
    record.iValues[V::kProgressBytes] = done;
    record.iValues[V::kTotalBytes] = total;
    record.iValues[V::kDoneBytes] = done;
    record.iValues[V::kWaiting] = waiting;
    record.iName = name;
    return record;
}

class PaneTransferStatusTest : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        UserDefaults::Standard().SetValue(QStringLiteral("statusSecondVer"), false);
        OpenTab(iRoot);
        iStatus = iView->StatusField();
        iBar = iView->MainProgress();
        iRate = iWindow->findChild<QLabel*>(QStringLiteral("PaneProgressStatus"));
        ASSERT_TRUE(iStatus && iBar && iRate);
    }

    static QString Counts(const NStatusForObject& record) {
        NTransferTotals totals;
        totals.itemsLeft = int64_t(record.iValues[V::kPending]);
        totals.itemsAll = int64_t(record.iValues[V::kAll]);
        totals.bytesAll = record.iValues[V::kTotalBytes];
        totals.bytesDone = record.iValues[V::kProgressBytes];
        return NTransferTexts::ConvertBytesStatus(totals, QString());
    }

    QLabel* iStatus = nullptr;
    NMainProgress* iBar = nullptr;
    QLabel* iRate = nullptr;
};

TEST_F(PaneTransferStatusTest, TransfersTakeTheIdleLineAndAnOwnOperationRunsOverThemAndGivesThemBack) {
    iPane->SetStatusText(QStringLiteral("12 items"));
    NStatusForObject running = Record(3, 5, 400, 1000);
    running.iValues[V::kRate] = 2048;
    running.iValues[V::kTimeLeft] = 30;
    iPane->SetBrowserProgress(&running, false, false);
    EXPECT_EQ(iPane->iProgressState(), 1);
    EXPECT_EQ(iStatus->text(), Counts(running));
    EXPECT_TRUE(iBar->isVisible());
    EXPECT_DOUBLE_EQ(iBar->Fraction(), 0.4);
    EXPECT_TRUE(iRate->isVisible());
    EXPECT_EQ(iRate->text(), QStringLiteral("%1 - %2").arg(NTransferTexts::ConvertTransRate(2048),
                                                           NTransferTexts::ConvertTimeLeft(30)));
    // The pane's own texts go nowhere while the transfers are in front.
    iPane->SetStatusText(QStringLiteral("listing…"));
    EXPECT_EQ(iStatus->text(), Counts(running));

    // A local copy starts over them: its text shows; reports only change what comes back.
    iPane->TransferStartedFromTM(false, false);
    EXPECT_EQ(iPane->iProgressState(), 3);
    iPane->SetStatusText(QStringLiteral("copying"));
    EXPECT_EQ(iStatus->text(), QStringLiteral("copying"));
    const NStatusForObject later = Record(2, 5, 700, 1000);
    iPane->SetBrowserProgress(&later, false, false);
    EXPECT_EQ(iStatus->text(), QStringLiteral("copying"));
    iBar->SetValue(0.1);
    iPane->TransferFromBrwsFinished();
    EXPECT_EQ(iPane->iProgressState(), 1);
    EXPECT_EQ(iStatus->text(), Counts(later));
    EXPECT_DOUBLE_EQ(iBar->Fraction(), 0.7);

    // An animated copy comes back to 4; the transfers ending under it leave it alone in front.
    iBar->setIndeterminate(true);
    iPane->TransferStartedFromTM(false, true);
    EXPECT_EQ(iPane->iProgressState(), 4);
    iPane->TransferFinishedFromTM(true, nullptr);
    EXPECT_EQ(iPane->iProgressState(), 2);
    iPane->TransferFromBrwsFinished();
    EXPECT_EQ(iPane->iProgressState(), 0);
    EXPECT_FALSE(iBar->isVisible());
}

TEST_F(PaneTransferStatusTest, ACompleteRunFillsTheBarBeforeItGoesAndAStoppedOneGoesAtOnce) {
    const struct {
        const char* name;
        NStatusForObject end;
        bool filled;
    } cases[] = {{"complete", Record(0, 4, 1000, 1000), true}, {"stopped", Record(0, 4, 300, 1000), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NStatusForObject running = Record(1, 4, 100, 1000);
        iPane->SetBrowserProgress(&running, false, false);
        ASSERT_EQ(iPane->iProgressState(), 1);
        iPane->TransferFinishedFromTM(true, &c.end);
        EXPECT_EQ(iPane->iProgressState(), 0);
        EXPECT_EQ(iStatus->text(), QString());
        EXPECT_EQ(iBar->isVisible(), c.filled);
        if (c.filled) {
            EXPECT_DOUBLE_EQ(iBar->Fraction(), 1.0);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !iBar->isVisible(); }, 2000));
        }
        EXPECT_FALSE(iView->StopButton()->isVisible());
    }
}

TEST_F(PaneTransferStatusTest, WaitingRowsSayTheyWaitAndTheBarAnimatesOnlyAfterASecond) {
    const NStatusForObject waiting = Record(3, 3, 0, 900, 3);
    iPane->SetBrowserProgress(&waiting, true, false);
    EXPECT_EQ(iStatus->text(), Localization::Text(QStringLiteral("TransWait")));
    EXPECT_FALSE(iBar->isIndeterminate());
    EXPECT_TRUE(iBar->DelayPending());
    // A report within the second keeps the delay; the bar turns only once it passed.
    iPane->SetBrowserProgress(&waiting, true, false);
    EXPECT_FALSE(iBar->isIndeterminate());
    EXPECT_TRUE(QTest::qWaitFor([&] { return iBar->isIndeterminate(); }, 3000));
    // Bytes move: the bar shows them again.
    const NStatusForObject moving = Record(3, 3, 300, 900);
    iPane->SetBrowserProgress(&moving, false, false);
    EXPECT_FALSE(iBar->isIndeterminate());
    EXPECT_EQ(iStatus->text(), Counts(moving));
}

TEST_F(PaneTransferStatusTest, TheTextFollowsTheDeletesAndTheUsersFormSwitch) {
    const NStatusForObject deleting = Record(2, 2, 0, 0);
    iPane->SetBrowserProgress(&deleting, false, true);
    EXPECT_EQ(iStatus->text(), Counts(deleting) + Localization::Text(QStringLiteral("RemovingF")));
    // A click on the field switches every pane to the item's name.
    QTest::mouseClick(iStatus, Qt::LeftButton);
    EXPECT_TRUE(UserDefaults::Standard().Bool(QStringLiteral("statusSecondVer")));
    const NStatusForObject one = Record(1, 2, 10, 100, 0, QStringLiteral("movie.mov"));
    iPane->SetBrowserProgress(&one, false, false);
    EXPECT_EQ(iStatus->text(), QStringLiteral("movie.mov"));
    // Without transfers in front the field is the pane's own and a click changes nothing.
    iPane->TransferFinishedFromTM(true, nullptr);
    QTest::mouseClick(iStatus, Qt::LeftButton);
    EXPECT_TRUE(UserDefaults::Standard().Bool(QStringLiteral("statusSecondVer")));
}

TEST_F(PaneTransferStatusTest, TheAddedNoticeBlinksOverReportsAndGivesTheTextBack) {
    const NStatusForObject running = Record(4, 6, 100, 1000);
    iPane->SetBrowserProgress(&running, false, false);
    const QString before = iStatus->text();
    const QString added = Localization::Text(QStringLiteral("StatADDQ")).arg(7);
    // The first batch of a run does not blink.
    iPane->NotifyOfAddedItems(7, 0, true);
    EXPECT_EQ(iStatus->text(), before);

    iPane->NotifyOfAddedItems(7, 0, false);
    EXPECT_EQ(iStatus->text(), added);
    // A report during the blink does not overwrite it.
    const NStatusForObject later = Record(3, 6, 300, 1000);
    iPane->SetBrowserProgress(&later, false, false);
    EXPECT_EQ(iStatus->text(), added);
    EXPECT_TRUE(QTest::qWaitFor([&] { return iStatus->text().isEmpty(); }, 700));
    EXPECT_TRUE(QTest::qWaitFor([&] { return iStatus->text() == added; }, 700));
    EXPECT_TRUE(QTest::qWaitFor([&] { return iStatus->text() == before; }, 1500));
}

TEST_F(PaneTransferStatusTest, TheTimeLeftIsShownWholeBeyondSixteenBits) {
    NStatusForObject record = Record(1, 1, 0, 1000);
    record.iValues[V::kTimeLeft] = 69000;
    record.iValues[V::kEstimate] = 1000;
    iPane->SetBrowserProgress(&record, false, false);
    // 70,000 s, not the 4,464 s of its last 16 bits.
    EXPECT_EQ(iRate->text(), NTransferTexts::ConvertTimeLeft(70000));
    EXPECT_EQ(NTransferTexts::ConvertTimeLeft(70000), QStringLiteral("19:26:40"));
}

} // namespace
