// Questions as sheets: a worker's question answered by a click reaches the worker as exactly
// that button's code; the button sets of the question window and of the standard alert; check
// boxes; the error window; the application-modal form.
#include "common/alerts/NQuestion.h"
#include "common/util/NAppHelpUi.h"
#include "engine/core/CPortComm.h"
#include "engine/core/PortMessageReceiver.h"
#include "platform/Localization.h"
#include "tests/interface/UiTestKit.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingContext.h"
#include "tests/support/TestUtil.h"

#include <QCheckBox>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

using uitest::Click;
using uitest::TopSheet;

// The tests open questions through NQuestion's static calls, find the dialog, click in it and
// compare the number that comes back. In the worker tests, a thread blocks in ForwardMsgAndWait,
// SheetReceiver turns its message into a sheet, and the clicked answer travels through SetReply
// back to the thread. The sheets share the fixture's iWindow as parent and TopSheet looks them up
// there, so a test closes one question before it opens the next. The last test covers only text
// formatting and line counting and needs no window.
QString L(const char* key) {
    return Localization::Text(QLatin1String(key));
}

// What a worker hands along with its question.
struct WorkerQuestion {
    QString message;
    uint32_t buttons = 0;
};

// IsAborted is fixed at false, so this port never reports an abort and the answer a test sees has
// to come from SetReply.
class WorkerPort : public CPortComm {
public:
    WorkerPort() : CPortComm(kPortCommServer) {}
    bool IsAborted() override { return false; }
};

// The window's side: a worker's question becomes a sheet whose answer goes back to the worker.
class SheetReceiver : public PortMessageReceiver {
public:
    // The receiver does not own the window. In AskWorker it is a local object while the window
    // belongs to the fixture, so the window outlives it.
    explicit SheetReceiver(QWidget* window) : iWindow(window) {}
    void CocoaResponseHandler(const PortMessage& message) override {
        // The data holds two pointers in a row, the port and then the question, which makes 16
        // bytes with 8-byte pointers. Anything shorter is dropped before it is read.
        if (message.id != kMsgQuestion || !message.data || message.data->size() < 16) return;
        CPortComm* port = NAppHelpUi::GetPortCommFromData(*message.data);
        const WorkerQuestion* question = nullptr;
        // Only the pointer is copied out, with memcpy because a byte array promises no alignment
        // for it. The question itself stays with the caller of AskWorker, which keeps it alive
        // until the worker is joined.
        std::memcpy(&question, message.data->constData() + sizeof(void*), sizeof question);
        // The callback captures the port by value and does not touch the receiver. The port must
        // therefore live until the answer is sent, which AskWorker ensures by joining the worker
        // before its locals go.
        NQuestion::ShowSheet(question->message, question->buttons, NQuestion::kIconCaution, iWindow,
                             [port](int answer) { port->SetReply(answer, 0, nullptr); });
    }

private:
    QWidget* iWindow;
};

class QuestionSheets : public ::testing::Test {
protected:
    // Runs before each test on a newly built fixture, so no window state carries over from one
    // test to another.
    void SetUp() override {
        iWindow.resize(700, 500);
        iWindow.show();
    }

    // Asks on a worker thread, answers by clicking what `click` picks, and gives the worker's answer.
    int AskWorker(const WorkerQuestion& question, const std::function<void(NQuestion*, QDialog*)>& click) {
        testutil::FakeClock clock;
        WorkerPort port;
        SheetReceiver receiver(&iWindow);
        testutil::RecordingContext context;
        // The handler has to be in place before the thread starts, because the worker may forward
        // its message at once.
        port.SetCocoaHandler(&receiver, &context);
        // The worker writes this while the test thread polls it, hence the atomic. The value -1
        // stands for "no answer yet" and is none of the button codes.
        std::atomic<int> answer{-1};
        std::thread worker([&] { answer = port.ForwardMsgAndWait(&question); });
        QDialog* sheet = nullptr;
        // The condition stores the dialog it finds in `sheet` as a side effect. This is an EXPECT
        // and not an ASSERT because the function must go on to the join: destroying a thread that
        // is still joinable ends the whole program.
        EXPECT_TRUE(testutil::WaitFor([&] { return (sheet = TopSheet(&iWindow)) != nullptr; }));
        if (sheet) {
            EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
            NQuestion* q = sheet->findChild<NQuestion*>();
            EXPECT_NE(q, nullptr);
            click(q, sheet);
        }
        EXPECT_TRUE(testutil::WaitFor([&] { return answer != -1; }));
        if (answer == -1) port.SetReply(kAnswerStop, 0, nullptr); // let the worker go
        // The join comes before Retire because the thread may still be inside the port. It also
        // makes the value returned below final: nobody writes to `answer` after it.
        worker.join();
        port.Retire();
        return answer;
    }

    QMainWindow iWindow;
};

struct ButtonSet {
    // A sum of bits. The plain 31 in the table is 1 + 2 + 4 + 8 + 16, the five codes its rows
    // expect.
    uint32_t word;
    bool alert;            // the message splits: a standard alert where the word allows it
    std::set<int> answers; // the answers of the buttons shown
};

// The engine's button words, in the question window and (where simple) in the standard alert.
const ButtonSet kSets[] = {
    {kAnswerYes, false, {1}},
    {kAnswerYes | kAnswerStop, false, {1, 2}},
    {kAnswerYes | kAnswerStop | kAnswerYesAll, false, {1, 2, 4}},
    {31, false, {1, 2, 4, 8, 16}},
    {kAnswerYes | kAnswerStop | kAnswerResume | kAnswerResumeAll, false, {1, 2, 64}},
    {31 | kAnswerResume | kAnswerResumeAll, false, {1, 2, 4, 8, 16, 64}},
    {kAnswerYes, true, {1}},
    {kAnswerYes | kAnswerStop, true, {1, 2}},
    {kAnswerYes | kAnswerStop | kAnswerYesAll, true, {1, 2}},
    {31, true, {1, 2, 4, 8, 16}}, // never simple: the question window all the same
};

TEST_F(QuestionSheets, WorkerGetsTheCodeOfTheButtonClicked) {
    // Each answer of each row gets a question, a worker and a sheet of its own, 30 in all. A click
    // closes the sheet, so one question can prove only one button.
    for (const ButtonSet& set : kSets) {
        // The two texts say nearly the same. What matters is the first one's line break after a
        // full sentence, which lets it split into two parts, as an alert needs.
        const QString message = set.alert ? QStringLiteral("The file exists.\nOverwrite it on the server?")
                                          : QStringLiteral("The file exists on the server, overwrite it?");
        for (int code : set.answers) {
            SCOPED_TRACE(testing::Message()
                         << "word " << set.word << (set.alert ? " alert" : " window") << ", button " << code);
            std::set<int> shown;
            const int answer = AskWorker({message, set.word}, [&](NQuestion* q, QDialog*) {
                // Every known code is probed, not just the expected ones, so a surplus button
                // fails the comparison below. For kAnswerYes | kAnswerStop | kAnswerYesAll in the
                // alert, code 4 must find no usable button: there a check box stands in for it.
                for (int c : {1, 2, 4, 8, 16, 64})
                    if (QAbstractButton* b = q->ButtonForAnswer(c); b && b->isVisible() && b->isEnabled())
                        shown.insert(c);
                QAbstractButton* button = q->ButtonForAnswer(code);
                // A failed ASSERT leaves only this lambda. The sheet then stays unanswered and
                // AskWorker releases the worker with kAnswerStop.
                ASSERT_NE(button, nullptr);
                Click(button);
            });
            EXPECT_EQ(answer, code);
            EXPECT_EQ(shown, set.answers);
        }
    }
}

TEST_F(QuestionSheets, ApplyToAllBoxOfTheAlertAnswersYesToAll) {
    const WorkerQuestion question{QStringLiteral("The file exists.\nOverwrite it?"),
                                  kAnswerYes | kAnswerStop | kAnswerYesAll};
    const int answer = AskWorker(question, [](NQuestion* q, QDialog* sheet) {
        ASSERT_TRUE(q->IsAlert());
        QCheckBox* box = q->CheckBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), L("suppAFABtn"));
        // The box is ticked before OK because OK ends the question. With the word 1 + 2 + 4, OK
        // alone would answer 1, and the ticked box turns that into 4.
        Click(box);
        Click(uitest::ButtonTitled(sheet, L("BtnOK")));
    });
    EXPECT_EQ(answer, kAnswerYesAll);
}

TEST_F(QuestionSheets, WindowClosedUnansweredStopsTheWorker) {
    // Deleting the dialog stands for a window that goes away without a click; the worker must
    // still be released. AskWorker's own fallback gives the same number, but only after its wait
    // has failed the test, so the two outcomes can be told apart.
    const int answer = AskWorker({QStringLiteral("Resume the transfer?"), 0xC3},
                                 [](NQuestion*, QDialog* sheet) { delete sheet; });
    EXPECT_EQ(answer, kAnswerStop);
}

TEST_F(QuestionSheets, CheckSheetReturnsTheBoxState) {
    // `start` is the state the box opens with, `toggle` says whether the test clicks it, and
    // `button` is the answer to pick. The box state must come back whichever button is used, not
    // just with button 1.
    struct Case {
        bool start;
        bool toggle;
        int button;
    } cases[] = {{false, true, 1}, {true, false, 2}, {true, true, 1}, {false, false, 8}};
    for (const Case& c : cases) {
        int answer = -1;
        // Starts as the opposite of the box. In the cases without a toggle, a callback that did
        // not pass the state on would leave the wrong value here; in the toggled ones `answer`
        // shows whether it ran.
        bool checked = !c.start;
        // The key is in no text table, so it serves as its own text and only %s is filled in,
        // giving "NoSuchKeyRemember now". The word 1 | 2 | 8 offers each button the cases click.
        NQuestion::ShowCheckSheet(QStringLiteral("NoSuchKeyRemember %s"), 1 | 2 | 8, "now", 1, c.start,
                                  &iWindow, [&](int a, bool on) {
                                      answer = a;
                                      checked = on;
                                  });
        QDialog* sheet = nullptr;
        ASSERT_TRUE(testutil::WaitFor([&] { return (sheet = TopSheet(&iWindow)) != nullptr; }));
        NQuestion* q = sheet->findChild<NQuestion*>();
        ASSERT_FALSE(q->IsAlert());
        EXPECT_EQ(q->MessageText(), QStringLiteral("NoSuchKeyRemember now"));
        ASSERT_NE(q->CheckBox(), nullptr);
        EXPECT_EQ(q->CheckBox()->isChecked(), c.start);
        if (c.toggle) Click(q->CheckBox());
        Click(q->ButtonForAnswer(c.button));
        // No wait is needed here: the callback runs inside the click.
        EXPECT_EQ(answer, c.button);
        // "Not equal" works as an exclusive or: start true with a toggle gives false, start true
        // without one stays true.
        EXPECT_EQ(checked, c.start != c.toggle);
    }
}

TEST_F(QuestionSheets, ErrorSheetScrollsALongText) {
    QString text;
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("550 line %1 of the server's long answer\n").arg(i);
    // A QPointer, because the question is deleted on its own after it closes. The pointer then
    // turns null, which the end of the test waits for.
    QPointer<NQuestion> q = NQuestion::ShowErrorSheet(text, QStringLiteral("FtpNoErr"), &iWindow);
    ASSERT_TRUE(q);
    QDialog* sheet = q->Window();
    ASSERT_TRUE(testutil::WaitFor([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto* view = sheet->findChild<QPlainTextEdit*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->toPlainText(), text);
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_GT(view->verticalScrollBar()->maximum(), 100);
    // The sheet must not grow with its text. The 400 lines have to fit by scrolling, so its height
    // stays within 600 while the scroll bar gets a long range.
    EXPECT_LE(sheet->height(), 600);
    EXPECT_EQ(q->MessageText(), L("FtpNoErr"));
    Click(uitest::ButtonTitled(sheet, L("BtnOK")));
    // The dialog can still be asked here because closing hides it first and deletion follows on a
    // later turn of the event loop.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(testutil::WaitFor([&] { return q.isNull(); })); // gone a moment after
    // Without an error text there is nothing to show, so the result is null and no sheet needs
    // closing.
    EXPECT_EQ(NQuestion::ShowErrorSheet(QString(), QStringLiteral("FtpNoErr"), &iWindow), nullptr);
}

// The rules of the question window and of the standard alert.
TEST_F(QuestionSheets, ButtonSetsFollowTheWord) {
    struct Case {
        const char* name;
        uint32_t word;
        // The text takes part in the choice between alert and window: "Connection lost. Try
        // again?" splits and gives an alert, "Connection lost" does not. The word can overrule it,
        // as in the 0x3F row, where "A.\nB" splits and the window appears all the same.
        QString message;
        bool alert;
        // Answers do not simply repeat the bits of the word. 0x21 is 1 + 32, yet its second button
        // answers 8; for 0x201 the stop button answers 512 in the alert and 2 in the window.
        std::vector<std::pair<QString, int>> buttons; // title, answer
        int escape;                                   // answer of Escape, 0 for none
    } cases[] = {
        {"yes/no alert",
         9,
         QStringLiteral("Delete it?\nIt cannot be undone."),
         true,
         {{L("BtnYes"), 1}, {L("BtnNo"), 8}},
         8},
        {"yes/no window", 9, QStringLiteral("Delete it"), false, {{L("BtnYes"), 1}, {L("BtnNo"), 8}}, 8},
        {"ok/stop alert",
         0x201,
         QStringLiteral("Connection lost. Try again?"),
         true,
         {{L("BtnOK"), 1}, {L("BtnStop"), 512}},
         0},
        {"ok/stop window",
         0x201,
         QStringLiteral("Connection lost"),
         false,
         {{L("BtnOK"), 1}, {L("BtnStop"), 2}},
         2},
        {"0x3F window",
         0x3F,
         QStringLiteral("A.\nB"),
         false,
         {{L("BtnYes"), 1}, {L("BtnNo"), 8}, {L("BtnYesAll"), 4}, {L("BtnNoAll"), 16}, {L("BtnCancel"), 2}},
         2},
        {"continue",
         0x103,
         QStringLiteral("Continue the upload"),
         false,
         {{L("BtnContinue"), 1}, {L("BtnCancel"), 2}},
         2},
        {"browse",
         0x21,
         QStringLiteral("Choose a folder"),
         false,
         {{L("BtnYes"), 1}, {L("BtnBrowse"), 8}},
         8},
        {"cancel alone alert", 2, QStringLiteral("Working.\nPlease wait."), true, {{L("BtnCancel"), 2}}, 2},
        {"retry alert",
         0x403,
         QStringLiteral("Login failed.\nTry again?"),
         true,
         {{L("BtnOK"), 1}, {L("BtnRetry"), 1}, {L("BtnCancel"), 2}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int answer = -1;
        QPointer<NQuestion> q =
            NQuestion::ShowSheet(c.message, c.word, -1, &iWindow, [&](int a) { answer = a; });
        ASSERT_TRUE(q);
        EXPECT_EQ(q->IsAlert(), c.alert);
        QDialog* sheet = q->Window();
        ASSERT_TRUE(testutil::WaitFor([&] { return sheet->isVisible(); }));
        QStringList titles;
        for (QAbstractButton* b : q->ShownButtons())
            titles << b->text();
        // The loop below proves only that the expected buttons exist. Comparing the counts catches
        // any extra one.
        EXPECT_EQ(titles.size(), qsizetype(c.buttons.size())) << titles.join(QLatin1Char(',')).toStdString();
        for (const auto& [title, code] : c.buttons) {
            // Buttons are looked up by title and not by answer, since in the retry alert both OK
            // and Retry answer 1.
            QAbstractButton* b = uitest::ButtonTitled(sheet, title);
            ASSERT_NE(b, nullptr) << title.toStdString();
            EXPECT_EQ(q->AnswerOf(b), code) << title.toStdString();
        }
        if (c.escape) {
            QTest::keyClick(sheet, Qt::Key_Escape);
            EXPECT_EQ(answer, c.escape);
        } else {
            // Where Escape has no answer, the last button closes the sheet, so that it does not
            // stay over the window for the next case.
            Click(uitest::ButtonTitled(sheet, c.buttons.back().first));
            EXPECT_EQ(answer, c.buttons.back().second);
        }
    }
}

TEST_F(QuestionSheets, ResumeShownButDisabledWithoutItsEnableBit) {
    // 0x83 is 1 + 2 + 128. Without 64, which the 0xC3 of an earlier test includes, the resume
    // button appears but cannot be clicked.
    QPointer<NQuestion> q = NQuestion::ShowSheet(QStringLiteral("Resume?"), 0x83, 2, &iWindow);
    ASSERT_TRUE(q);
    QAbstractButton* resume = uitest::ButtonTitled(q->Window(), L("BtnResume"));
    ASSERT_NE(resume, nullptr);
    EXPECT_FALSE(resume->isEnabled());
    Click(q->ButtonForAnswer(2));
}

TEST_F(QuestionSheets, HeldTitlesServeTheNextQuestionWindowOnce) {
    // The titles are held in static state until a question window takes them, so they must be set
    // before the call that is to use them.
    NQuestion::SetButtonsTextTemp(QStringLiteral("BtnOver"), QStringLiteral("BtnSkip"),
                                  QStringLiteral("BtnOverAll"), QStringLiteral("BtnSkipAll"));
    NQuestion::SetButtonOKTemp(QStringLiteral("BtnRetry"));
    QPointer<NQuestion> first = NQuestion::ShowSheet(QStringLiteral("Exists"), 31, 2, &iWindow);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ButtonForAnswer(1)->text(), L("BtnOver"));
    EXPECT_EQ(first->ButtonForAnswer(8)->text(), L("BtnSkip"));
    EXPECT_EQ(first->ButtonForAnswer(4)->text(), L("BtnOverAll"));
    EXPECT_EQ(first->ButtonForAnswer(16)->text(), L("BtnSkipAll"));
    Click(first->ButtonForAnswer(2));
    // The same word again now gets the usual titles, which shows that the first window used up the
    // held ones.
    QPointer<NQuestion> second = NQuestion::ShowSheet(QStringLiteral("Exists"), 31, 2, &iWindow);
    EXPECT_EQ(second->ButtonForAnswer(1)->text(), L("BtnYes"));
    Click(second->ButtonForAnswer(2));
    // The first window had no OK button to use the held BtnRetry on, yet that title is gone too:
    // the next window drops all held titles, needed or not.
    QPointer<NQuestion> ok = NQuestion::ShowSheet(QStringLiteral("Done"), 3, 1, &iWindow);
    EXPECT_EQ(ok->ButtonForAnswer(1)->text(), L("BtnOK"));
    Click(ok->ButtonForAnswer(1));
}

TEST_F(QuestionSheets, DestructiveAlertAnswersOneOrEight) {
    for (const bool remove : {true, false}) {
        int answer = -1;
        QPointer<NQuestion> q = NQuestion::ShowDestructiveAlert(
            QStringLiteral("Delete %@?\nIt cannot be undone."), QStringLiteral("notes.txt"), &iWindow,
            [&](int a) { answer = a; });
        ASSERT_TRUE(q);
        EXPECT_TRUE(q->MessageText().startsWith(QStringLiteral("Delete notes.txt?")));
        Click(uitest::ButtonTitled(q->Window(), remove ? L("MBtnDele") : L("BtnCancel")));
        // Cancel answers 8 here and not 2, so a caller must test for 1 before deleting.
        EXPECT_EQ(answer, remove ? 1 : 8);
    }
    bool called = false;
    // "Delete it" has no second part, so no alert opens. The caller gets null and its callback
    // never runs, which makes the returned pointer the only sign of it.
    EXPECT_EQ(NQuestion::ShowDestructiveAlert(QStringLiteral("Delete it"), QVariant(), &iWindow,
                                              [&](int) { called = true; }),
              nullptr);
    EXPECT_FALSE(called);
}

TEST_F(QuestionSheets, NoMessageShowsNothing) {
    bool called = false;
    EXPECT_EQ(NQuestion::ShowSheet(QString(), 3, 1, &iWindow, [&](int) { called = true; }), nullptr);
    EXPECT_EQ(NQuestion::ShowSheetFromRes(QString(), QVariant(), 3, 1, &iWindow), nullptr);
    // ShowQuest returns a number and cannot give null, so a missing message reads as 2, the same
    // as a refusal.
    EXPECT_EQ(NQuestion::ShowQuest(QString(), 3, 1), 2);
    EXPECT_FALSE(called);
    EXPECT_EQ(TopSheet(&iWindow), nullptr);
}

TEST_F(QuestionSheets, ApplicationModalQuestionReturnsTheAnswer) {
    for (const auto& [message, code] : {std::pair{QStringLiteral("Quit while transfers run"), 2},
                                        {QStringLiteral("Quit now.\nTransfers stop."), 1}}) {
        // ShowQuest blocks until it is answered, so the click is scheduled beforehand and fires
        // inside the dialog's own event loop. The capture is written `code = code` because a
        // structured binding cannot be captured by its plain name before C++20.
        QTimer::singleShot(50, [code = code] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_NE(modal, nullptr);
            NQuestion* q = modal->findChild<NQuestion*>();
            ASSERT_NE(q, nullptr);
            Click(q->ButtonForAnswer(code));
        });
        EXPECT_EQ(NQuestion::ShowQuest(message, 3, 2), code);
    }
}

TEST(QuestionText, FormatsAndLines) {
    // With no argument FormatMessage returns the key untranslated, whereas FormatMessageNS with an
    // invalid variant, a few lines below, returns the translated text.
    EXPECT_EQ(NQuestion::FormatMessage(QStringLiteral("BtnOK"), nullptr), QStringLiteral("BtnOK"));
    EXPECT_TRUE(NQuestion::FormatMessage(QString(), "x").isNull());
    // The argument is inserted as it stands: the %@ inside it is not taken for another
    // placeholder. The same holds for %s in the FormatMessageNS case.
    EXPECT_EQ(NQuestion::FormatMessage(QStringLiteral("No key %s here"), "a %@ b"),
              QStringLiteral("No key a %@ b here"));
    EXPECT_EQ(NQuestion::FormatMessageNS(QStringLiteral("Open %@?"), QStringLiteral("x%sy")),
              QStringLiteral("Open x%sy?"));
    EXPECT_EQ(NQuestion::FormatMessageNS(QStringLiteral("BtnOK"), QVariant()), L("BtnOK"));
    // A line break at the very end starts no new line, while an empty line in the middle counts,
    // as the next check shows.
    EXPECT_EQ(NQuestion::NumberOfLines(QStringLiteral("a\nb\n")), 2);
    EXPECT_EQ(NQuestion::NumberOfLines(QStringLiteral("a\n\nb")), 3);
}

} // namespace
