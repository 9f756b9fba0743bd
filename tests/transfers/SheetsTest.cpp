// The overwrite question, the download-item sheet and the copy/move window, driven by clicking.
#include "tests/interface/UiTestKit.h"
#include "tests/transfers/TransferTestKit.h"
#include "transfers/queue/NQuestionOW.h"
#include "transfers/window/NCopyMoveWindow.h"
#include "transfers/window/NDownloadItem.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

using transfertest::UiTest;

// Drives three transfer dialogs with clicks and key presses and checks the code each hands to the
// callback given to BeginSheet. The overwrite tests share one six-part question: the name, two
// sizes, two dates and the direction letter. Its sizes differ and its dates match, so the same
// list covers the marked and the unmarked case. Ask stores the box's remembered state, fills a
// sheet and begins it; a click or Escape then ends it and leaves the answer in iCode, which the
// test reads straight afterwards.
const QStringList kQuestion{QStringLiteral("report.txt"),
                            QStringLiteral("12 KB"),
                            QStringLiteral("10 KB"),
                            QStringLiteral("01.02.2024 10:00"),
                            QStringLiteral("01.02.2024 10:00"),
                            QStringLiteral("D")};

class QuestionOWTest : public UiTest {
protected:
    // A sheet with the question, begun on the window; the code it ends with lands in iCode.
    NQuestionOW* Ask(uint32_t buttons = 0xFF, bool check = false) {
        // Stored before the sheet is created, so the box opens in the state the test asks for.
        NPrefs::Shared()->SetQOWCheck(check);
        auto* sheet = new NQuestionOW;
        EXPECT_TRUE(sheet->SetMessage(QStringLiteral("File %@ exists"), kQuestion));
        sheet->SetButtons(buttons);
        // The callback captures the fixture, so each test ends its sheet with a button or Escape
        // before it returns.
        sheet->BeginSheet(iWindow.get(), [this](int code) { iCode = code; });
        return sheet;
    }
    // A label without the property yields an invalid variant, which reads as false.
    bool Red(QLabel* label) const { return label->property("differs").toBool(); }

    // Starts at -1, which no button answers, so a callback that never ran cannot pass for the
    // rename answer 0.
    int iCode = -1;
};

TEST_F(QuestionOWTest, ShowsBothSidesAndMarksWhatDiffers) {
    NQuestionOW* sheet = Ask();
    EXPECT_EQ(sheet->iMessage->text(), QStringLiteral("File report.txt exists"));
    EXPECT_EQ(sheet->iNewName->text(), QStringLiteral("report.txt"));
    EXPECT_EQ(sheet->iMessage1->text(), QStringLiteral("On the server"));
    EXPECT_EQ(sheet->iMessage2->text(), QStringLiteral("On this computer"));
    // 12 KB against 10 KB marks both size labels, not just the larger one; the equal dates leave
    // both of theirs plain.
    EXPECT_TRUE(Red(sheet->iSize1));
    EXPECT_TRUE(Red(sheet->iSize2));
    EXPECT_FALSE(Red(sheet->iDate1));
    EXPECT_FALSE(Red(sheet->iDate2));
    // Unknown sizes show a dash and lose the mark, since two unknown values cannot be said to
    // differ.
    sheet->SetUndefinedSizes();
    EXPECT_EQ(sheet->iSize1->text(), QStringLiteral("-"));
    EXPECT_FALSE(Red(sheet->iSize1));
    // Too short a question changes nothing.
    EXPECT_FALSE(sheet->SetMessage(QStringLiteral("x %@"), {QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(sheet->iMessage->text(), QStringLiteral("File report.txt exists"));
    sheet->iStopBt->click();
}

TEST_F(QuestionOWTest, TheRedOfWhatDiffersFollowsTheAppearance) {
    // Fixes the starting palette, so the first red is measured against a known light background.
    QApplication::setPalette(uitest::LightPalette());
    NQuestionOW* sheet = Ask();
    QTest::qWait(20);
    const QColor lightRed = sheet->iSize1->palette().color(QPalette::WindowText);
    // The appearance turns dark while the sheet shows.
    QApplication::setPalette(uitest::DarkPalette());
    // Runs the event loop so the open sheet can react to the new palette before its colours are
    // read.
    QTest::qWait(20);
    const QColor darkRed = sheet->iSize1->palette().color(QPalette::WindowText);
    const QColor text = sheet->iDate1->palette().color(QPalette::WindowText);
    // The palette belongs to the whole application. It goes back before the checks, which need
    // only the three colours already copied.
    QApplication::setPalette(uitest::LightPalette());
    EXPECT_NE(darkRed, lightRed);
    EXPECT_GT(darkRed.lightnessF(), lightRed.lightnessF());
    // Red must exceed green by more than 100, so the lighter shade still reads as red and has not
    // faded towards grey.
    EXPECT_GT(darkRed.red(), darkRed.green() + 100);
    // What does not differ is drawn in the window's own text colour.
    EXPECT_EQ(text, uitest::DarkPalette().color(QPalette::WindowText));
    sheet->iStopBt->click();
}

TEST_F(QuestionOWTest, SideLabelsFollowTheDirection) {
    // One row for each direction letter, with the captions expected for the first and second side.
    // L and R give both sides the same caption.
    const struct {
        const char* letter;
        const char* first;
        const char* second;
    } cases[] = {{"D", "On the server", "On this computer"},
                 {"U", "On this computer", "On the server"},
                 {"L", "On this computer", "On this computer"},
                 {"R", "On the server", "On the server"},
                 {"A", "In the archive", "On this computer"}};
    for (const auto& c : cases) {
        // This sheet is never begun: SetMessage alone fills the captions, so no window or answer
        // is needed.
        NQuestionOW sheet;
        QStringList q = kQuestion;
        q[5] = QString::fromLatin1(c.letter);
        ASSERT_TRUE(sheet.SetMessage(QStringLiteral("%@"), q));
        EXPECT_EQ(sheet.iMessage1->text(), QString::fromUtf8(c.first)) << c.letter;
        EXPECT_EQ(sheet.iMessage2->text(), QString::fromUtf8(c.second)) << c.letter;
    }
}

TEST_F(QuestionOWTest, ResumeFollowsTheButtonsWord) {
    // 31 is 0x1F and holds neither 0x40 nor 0x80, so Resume stays hidden.
    NQuestionOW* sheet = Ask(31);
    EXPECT_FALSE(sheet->iResumeBt->isVisible());
    // 0x80 alone shows the button but leaves it disabled; 0x40 below enables it.
    sheet->SetButtons(0x80 | 31);
    EXPECT_TRUE(sheet->iResumeBt->isVisible());
    EXPECT_FALSE(sheet->iResumeBt->isEnabled());
    sheet->SetButtons(0x40 | 31);
    EXPECT_TRUE(sheet->iResumeBt->isEnabled());
    // Enabling Resume does not take the default from Replace.
    EXPECT_TRUE(sheet->iReplaceBt->isDefault());
    sheet->iStopBt->click();
}

// Each button with and without the apply-to-all box, as the answer codes the worker receives.
TEST_F(QuestionOWTest, ButtonsAnswerTheirCodesAlone_AndForAll) {
    // The code for all is not a fixed multiple of the single one: 1 becomes 4, 2 becomes 79, 8
    // becomes 16 and 64 becomes 128. Each pair is therefore written out.
    const struct {
        int tag;
        bool all;
        int code;
    } cases[] = {{NQuestionOW::kReplace, false, 1}, {NQuestionOW::kReplace, true, 4},
                 {NQuestionOW::kStop, false, 2},    {NQuestionOW::kStop, true, 79},
                 {NQuestionOW::kSkip, false, 8},    {NQuestionOW::kSkip, true, 16},
                 {NQuestionOW::kResume, false, 64}, {NQuestionOW::kResume, true, 128}};
    for (const auto& c : cases) {
        // Reset on each pass, so the previous button's code cannot satisfy this one.
        iCode = -1;
        // 0xFF includes 0x40, so Resume can be clicked in its two rows. After the click only iCode
        // and the preference are read, not the sheet.
        QPointer<NQuestionOW> sheet = Ask(0xFF, c.all);
        EXPECT_EQ(sheet->iCheck->isChecked(), c.all);
        ButtonTagged(sheet->Window(), c.tag)->click();
        EXPECT_EQ(iCode, c.code) << c.tag << " all " << c.all;
        // The box's state is remembered for the next question.
        EXPECT_EQ(NPrefs::Shared()->QOWCheck(), c.all);
    }
}

TEST_F(QuestionOWTest, ANewNameAnswersZeroWithTheName) {
    NQuestionOW* sheet = Ask(0xFF, true);
    QTest::keyClicks(sheet->iNewName, QStringLiteral("-2"));
    // Typing a name switches the box off and the button becomes the rename button.
    EXPECT_FALSE(sheet->iCheck->isChecked());
    EXPECT_EQ(sheet->iReplaceBt->text(), QStringLiteral("Rename"));
    sheet->iReplaceBt->click();
    // The answer is 0 although the box was on at the start, because typing had switched it off.
    // The name travels in iName, not in the code.
    EXPECT_EQ(iCode, 0);
    EXPECT_EQ(sheet->iName, QStringLiteral("report.txt-2"));
}

TEST_F(QuestionOWTest, TheNameTypedBackIsAPlainReplace_AndTheBoxRestoresTheName) {
    NQuestionOW* sheet = Ask(0xFF, false);
    QTest::keyClicks(sheet->iNewName, QStringLiteral("x"));
    // The field is back to the original name, so the button's text depends on comparing names and
    // not on whether anything was typed.
    QTest::keyClick(sheet->iNewName, Qt::Key_Backspace);
    EXPECT_EQ(sheet->iReplaceBt->text(), QStringLiteral("Replace"));
    QTest::keyClicks(sheet->iNewName, QStringLiteral("y"));
    // Ticking the box discards the typed name and locks the field, as one new name cannot serve
    // all items.
    sheet->iCheck->click();
    EXPECT_EQ(sheet->iNewName->text(), QStringLiteral("report.txt"));
    EXPECT_FALSE(sheet->iNewName->isEnabled());
    // Unticked again, so Replace answers 1 and not the 4 it gives for all.
    sheet->iCheck->click();
    sheet->iReplaceBt->click();
    EXPECT_EQ(iCode, 1);
}

TEST_F(QuestionOWTest, WithoutNewNameOrApplyAllOnlyTheItemIsAnswered) {
    // With the box remembered as on, Replace would answer 4; removing apply-to-all has to bring it
    // back to 1.
    NPrefs::Shared()->SetQOWCheck(true);
    auto* sheet = new NQuestionOW;
    sheet->SetMessage(QStringLiteral("%@"), kQuestion);
    sheet->RemoveApplyAll();
    sheet->SetAllowNewName(false);
    sheet->BeginSheet(iWindow.get(), [this](int code) { iCode = code; });
    sheet->iReplaceBt->click();
    EXPECT_EQ(iCode, 1);
    // The remembered state of the box is not the local copy's to change.
    EXPECT_TRUE(NPrefs::Shared()->QOWCheck());
}

TEST_F(QuestionOWTest, EscapeStops) {
    NQuestionOW* sheet = Ask(0xFF, false);
    // The key goes to the sheet's window, and the answer is the same 2 that Stop gives without the
    // box.
    QTest::keyClick(sheet->Window(), Qt::Key_Escape);
    EXPECT_EQ(iCode, 2);
}

class DownloadItemTest : public UiTest {};

TEST_F(DownloadItemTest, TheNameTypedAndTheFolderChosenComeBack) {
    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());
    auto* sheet = new NDownloadItem;
    sheet->SetSrcItem(QStringLiteral("/pub/file.bin"));
    sheet->setIDstPath(QStringLiteral("/tmp"));
    int code = -1;
    sheet->BeginSheet(iWindow.get(), [&](int c) { code = c; });
    EXPECT_EQ(sheet->iDstItem->text(), QStringLiteral("/tmp"));

    // Browse, then OK without choosing: the folder stays.
    ButtonTagged(sheet->Window(), NDownloadItem::kBrowse)->click();
    ASSERT_NE(sheet->Chooser(), nullptr);
    sheet->Chooser()->reject();
    EXPECT_EQ(sheet->iDstPath(), QStringLiteral("/tmp"));
    // An accepted result with an empty selection must also keep the folder, not blank it.
    sheet->BrowseChoosen(1, {});
    EXPECT_EQ(sheet->iDstPath(), QStringLiteral("/tmp"));

    // Browse and choose a folder.
    ButtonTagged(sheet->Window(), NDownloadItem::kBrowse)->click();
    ASSERT_NE(sheet->Chooser(), nullptr);
    sheet->Chooser()->setDirectory(chosen.path());
    sheet->Chooser()->selectFile(chosen.path());
    // QFileDialog declares accept as protected, so it is called by name through the meta-object.
    // The call is direct on this thread, and the path can be checked at once.
    QMetaObject::invokeMethod(sheet->Chooser(), "accept");
    EXPECT_EQ(sheet->iDstPath(), chosen.path());
    EXPECT_EQ(sheet->iDstItem->text(), chosen.path());

    // The source field is editable, and iName returns its edited text rather than the item set at
    // the start.
    sheet->iSrcItem->setText(QStringLiteral("/pub/other.bin"));
    ButtonTagged(sheet->Window(), 1)->click();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(sheet->iName(), QStringLiteral("/pub/other.bin"));
}

TEST(CopyMoveWindowTest, HidingLetsGoOfTheItems_AndOkContinues) {
    QWidget window;
    window.show();
    NCopyMoveWindow sheet;
    // An empty pointer is enough here, since only the number of items is checked.
    auto row = std::shared_ptr<NFileBrowserRow>();
    sheet.setIItems({row, row});
    sheet.setIMove(true);
    int code = 0;
    sheet.BeginSheet(&window, [&](int c) { code = c; });
    EXPECT_TRUE(sheet.isVisible());
    ASSERT_NE(sheet.ViewWithTag(NCopyMoveWindow::kPathTag), nullptr);
    EXPECT_EQ(sheet.ViewWithTag(NCopyMoveWindow::kPathTag), sheet.PathField());
    QTest::keyClick(sheet.PathField(), Qt::Key_Return);
    EXPECT_EQ(code, NCopyMoveWindow::kContinue);
    // The answer alone keeps both items, so they can still be read after the callback; orderOut is
    // what empties the list.
    EXPECT_EQ(sheet.iItems().size(), 2u);
    sheet.orderOut();
    EXPECT_TRUE(sheet.iItems().empty());
    EXPECT_FALSE(sheet.isVisible());
    // Hiding drops the items but keeps the move flag.
    EXPECT_TRUE(sheet.iMove());
}

} // namespace
