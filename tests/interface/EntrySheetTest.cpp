// The entry sheets open on a window, take what the user types, check it as they should and hand
// their values and result code to the caller; the custom alert lays out and answers by its rules;
// the alert factory builds each kind of alert.
#include "common/alerts/NAlertFactory.h"
#include "common/alerts/NCustomAlert.h"
#include "common/alerts/NDosDrive.h"
#include "common/alerts/NNewEntry.h"
#include "platform/Localization.h"
#include "tests/interface/UiTestKit.h"
#include "tests/support/TestUtil.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using uitest::ButtonTitled;
using uitest::Click;

// Looks button titles up as the sheets' user sees them, so the tests don't depend on the language
// of the texts.
QString L(const char* key) {
    return Localization::Text(QLatin1String(key));
}

// Gives each test a shown window of its own to open sheets on.
class EntrySheets : public ::testing::Test {
protected:
    void SetUp() override {
        iWindow.resize(640, 420);
        iWindow.show();
    }
    QMainWindow iWindow;
};

TEST_F(EntrySheets, NewEntryReturnsTheTypedTextWithEitherButton) {
    for (const char* button : {"BtnOK", "BtnCancel"}) {
        // The sheet releases itself after it ends, so the test holds a QPointer, which turns null
        // then, and never deletes it.
        QPointer<NNewEntry> sheet = new NNewEntry;
        sheet->SetPrompt(QStringLiteral("Name of the new folder:"));
        sheet->SetNewEntry(QStringLiteral("untitled"));
        // -1 is none of the result codes, so it would show that the handler was not called.
        int code = -1;
        QString entry;
        sheet->BeginSheet(&iWindow, [&](int c) {
            code = c;
            entry = sheet->iNewEntry; // the handler reads the sheet's members
        });
        QDialog* window = uitest::TopSheet(&iWindow);
        ASSERT_EQ(window, sheet->Window());
        EXPECT_EQ(window->windowModality(), Qt::WindowModal);
        QLineEdit* field = window->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), QStringLiteral("untitled"));
        // Typed keys are added to the text that is there, so the preset "untitled" has to go
        // first.
        field->clear();
        QTest::keyClicks(field, QStringLiteral("reports 2024"));
        Click(ButtonTitled(window, L(button)));
        // OK gives 1 and Cancel 2. The typed text is handed over in both cases, so a caller must
        // look at the code before using it.
        EXPECT_EQ(code, QLatin1String(button) == QLatin1String("BtnOK") ? 1 : 2);
        EXPECT_EQ(entry, QStringLiteral("reports 2024"));
        EXPECT_TRUE(sheet); // still there for the caller a moment after
        // The release comes from the event loop some time after the click, so the test runs events
        // until it happens, for at most three seconds.
        EXPECT_TRUE(testutil::WaitFor([&] { return sheet.isNull(); }, std::chrono::seconds(3)));
    }
}

// SetPasswordType comes before SetNewEntry on purpose: the preset must not reach the password
// field, which starts empty.
TEST_F(EntrySheets, NewEntryAsPasswordReturnsTheSecureFieldsText) {
    QPointer<NNewEntry> sheet = new NNewEntry;
    sheet->SetPrompt(QStringLiteral("Password for ftp.example.org:"));
    sheet->SetPasswordType();
    sheet->SetNewEntry(QStringLiteral("ignored")); // no field left to act on
    QString entry;
    int code = -1;
    sheet->BeginSheet(&iWindow, [&](int c) {
        code = c;
        entry = sheet->iNewEntry;
    });
    QDialog* window = sheet->Window();
    const QList<QLineEdit*> fields = window->findChildren<QLineEdit*>();
    // Exactly one field means that the plain one is really gone from the window and not just
    // hidden beside the secure one.
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(fields[0]->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(fields[0]->text().isEmpty());
    QTest::keyClicks(fields[0], QStringLiteral("s3cr3t pw"));
    QTest::keyClick(fields[0], Qt::Key_Return); // Return presses OK
    EXPECT_EQ(code, 1);
    EXPECT_EQ(entry, QStringLiteral("s3cr3t pw"));
}

// The key goes to the sheet's window, not to a button, and must end the sheet with the same code
// as a click on Cancel.
TEST_F(EntrySheets, EscapeCancels) {
    QPointer<NNewEntry> sheet = new NNewEntry;
    int code = -1;
    sheet->BeginSheet(&iWindow, [&](int c) { code = c; });
    QTest::keyClick(sheet->Window(), Qt::Key_Escape);
    EXPECT_EQ(code, 2);
}

// The path is the first typed character plus ":\" with its case kept, so "data" gives "d:\" and
// "E" gives "E:\". OK with nothing typed counts as cancelled and leaves the path empty, while
// Cancel after typing "x" returns 2 but still fills in "x:\".
TEST_F(EntrySheets, DosDriveTakesTheFirstCharacterOrCancels) {
    struct Case {
        QString typed;
        const char* button;
        int code;
        QString path;
    } cases[] = {
        {QStringLiteral("c"), "BtnOK", 1, QStringLiteral("c:\\")},
        {QStringLiteral("data"), "BtnOK", 1, QStringLiteral("d:\\")},
        {QStringLiteral("E"), "BtnOK", 1, QStringLiteral("E:\\")},
        {QString(), "BtnOK", 2, QString()},
        {QStringLiteral("x"), "BtnCancel", 2, QStringLiteral("x:\\")},
    };
    // The wait below takes 600 ms, so only the first case pays for it.
    bool waited = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        auto* sheet = new NDosDrive;
        // Unlike the new entry sheet, this one doesn't release itself, so iDrivePath may be read
        // after the handler has run and the caller has to delete the sheet.
        EXPECT_FALSE(sheet->iAutorelease());
        int code = -1;
        sheet->BeginSheet(&iWindow, [&](int result) { code = result; });
        QTest::keyClicks(sheet->iDrive, c.typed);
        Click(ButtonTitled(sheet->Window(), L(c.button)));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(sheet->iDrivePath, c.path);
        if (!waited) {
            QPointer<NDosDrive> alive = sheet;
            testutil::ProcessEventsFor(std::chrono::milliseconds(600));
            EXPECT_TRUE(alive); // not released: the caller deletes it
            waited = true;
        }
        delete sheet;
    }
}

// Deleting the parent while its sheet is open must still call the handler, with the cancel code,
// or the caller would wait for an answer that never comes. The call happens during the delete, as
// code is checked right after it.
TEST_F(EntrySheets, SheetWhoseWindowGoesAwayEndsAsCancelled) {
    auto* parent = new QMainWindow;
    parent->show();
    QPointer<NNewEntry> sheet = new NNewEntry;
    int code = -1;
    sheet->BeginSheet(parent, [&](int c) { code = c; });
    delete parent;
    EXPECT_EQ(code, 2);
}

// --- The custom alert ---------------------------------------------------------------------------

TEST_F(EntrySheets, CustomAlertWithoutButtonsHasOneOkOnReturn) {
    auto* alert = NAlertFactory::alertForMessageText(QStringLiteral("Upload finished"), QString());
    int code = -1;
    alert->beginSheetModalForWindow(&iWindow, [&](int c) { code = c; });
    // No button was added by the test: the alert supplies its own OK, makes it the default and so
    // answers to Return. Its code is 1000, the code of the first place.
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), QStringLiteral("OK"));
    EXPECT_TRUE(alert->buttons()[0]->isDefault());
    QTest::keyClick(alert->window(), Qt::Key_Return);
    EXPECT_EQ(code, 1000);
}

// Checks three alerts: three short buttons, four buttons with every optional part, and buttons too
// wide for the default column. Text and button heights are measured from the widgets because they
// vary with the font; the gaps are fixed numbers.
TEST_F(EntrySheets, CustomAlertLayout) {
    NCustomAlert alert;
    alert.setMessageText(QStringLiteral("Replace the file?"));
    for (const char* t : {"Replace", "Skip", "Stop"})
        alert.addButtonWithTitle(QLatin1String(t));
    alert.layout();
    QWidget* panel = alert.window();
    // The width is the 345 text column plus 100 on its left, where the icon sits, and 20 on its
    // right: 465 in all.
    EXPECT_EQ(panel->width(), 345 + 120); // three short buttons keep the default column
    const auto& b = alert.buttons();
    // QRect::right() is x + width - 1, so the + 1 gives the true edge. The first button ends at
    // 465 - 20 = 445 and the second ends where the first begins.
    EXPECT_EQ(b[0]->geometry().right() + 1, panel->width() - 20);
    EXPECT_EQ(b[1]->geometry().right() + 1, b[0]->x());
    EXPECT_EQ(b[2]->x(), 100); // the third at the column's left
    for (QPushButton* button : b)
        EXPECT_GE(button->width(), 75);
    const int M = alert.messageField()->height(), H = b[0]->height();
    EXPECT_EQ(panel->height(), M + 40 + H); // no informative text, no check box
    EXPECT_EQ(alert.messageField()->x(), 100);
    EXPECT_EQ(alert.imageView()->geometry(), QRect(20, 19, 64, 64));
    EXPECT_EQ(b[1]->shortcut(), QKeySequence()); // Escape goes through the panel, below

    NCustomAlert four;
    four.setMessageText(QStringLiteral("Four"));
    four.setInformativeText(
        QStringLiteral("Details that wrap over more than one line of the alert's text column."));
    four.setShowsSuppressionButton(true);
    for (const char* t : {"One", "Two", "Three", "Four"})
        four.addButtonWithTitle(QLatin1String(t));
    four.layout();
    const auto& f = four.buttons();
    // With four buttons the chain runs on from right to left through all of them; the third isn't
    // moved to the column's left as it is with three.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(f[i]->geometry().right() + 1, f[i - 1]->x());
    // Each optional part adds its own height and a gap of 10 to the basic message + 40 + button
    // height.
    const int I = four.infoField()->height(), S = four.suppressionButton()->height();
    EXPECT_EQ(four.window()->height(), four.messageField()->height() + 40 + f[0]->height() + I + 10 + S + 10);
    EXPECT_LT(four.infoField()->geometry().bottom(),
              four.messageField()->y() + four.messageField()->height() + I + 20);
    EXPECT_EQ(four.suppressionButton()->text(), L("dontShowAgain"));

    NCustomAlert wide;
    wide.setMessageText(QStringLiteral("Wide"));
    // Adds up the widths the buttons have when they are added; the layout must keep them and not
    // squeeze the buttons.
    int sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += wide.addButtonWithTitle(QStringLiteral("A rather long button title %1").arg(i))->width();
    wide.layout();
    // Makes sure that the titles really exceed the default column, since otherwise the width check
    // that follows would test nothing. The panel then grows to the buttons' sum plus the same 120
    // of margins.
    EXPECT_GT(sum, 345);
    EXPECT_EQ(wide.window()->width(), sum + 120);
}

// The code is 1000 plus the button's place: "Later" is third and gives 1002. Escape stands for the
// second button, 1001, whatever its title.
TEST_F(EntrySheets, CustomAlertAnswersByButtonPlaceAndEscapeTakesTheSecond) {
    for (const bool escape : {false, true}) {
        auto* alert = new NCustomAlert;
        alert->setMessageText(QStringLiteral("Disconnect?"));
        alert->addButtonWithTitle(QStringLiteral("Disconnect"));
        alert->addButtonWithTitle(QStringLiteral("Cancel"));
        alert->addButtonWithTitle(QStringLiteral("Later"));
        // Watches the alert, which deletes itself once its handler has returned; the test must not
        // delete it as well.
        QPointer<NCustomAlert> alive = alert;
        int code = -1;
        alert->beginSheetModalForWindow(&iWindow, [&](int c) { code = c; });
        if (escape)
            QTest::keyClick(alert->window(), Qt::Key_Escape);
        else
            Click(alert->buttons()[2]);
        EXPECT_EQ(code, escape ? 1001 : 1002);
        EXPECT_TRUE(testutil::WaitFor([&] { return alive.isNull(); })); // released after its handler
    }
}

TEST_F(EntrySheets, CustomAlertIconsAndAccessory) {
    NCustomAlert alert;
    QImage red(10, 10, QImage::Format_ARGB32);
    red.fill(Qt::red);
    alert.setIcon(red);
    // The 10 x 10 picture is brought to the alert's fixed icon size.
    EXPECT_EQ(alert.icon().size(), QSize(64, 64));
    alert.setAlertStyle(NCustomAlert::kInformational);
    // For an informational alert the picture fills the whole icon, so points near two opposite
    // corners are both red.
    const QImage plain = alert.alertIconFromImage(red);
    EXPECT_EQ(plain.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(plain.pixelColor(60, 60), QColor(Qt::red));
    alert.setAlertStyle(NCustomAlert::kCritical);
    // In the 64 x 64 icon the lower right quarter spans 32 to 63 each way, so (48, 48) lies in the
    // middle of the picture and (16, 16) well outside it.
    const QImage critical = alert.alertIconFromImage(red);
    EXPECT_EQ(critical.pixelColor(48, 48), QColor(Qt::red)); // the image in the lower right quarter
    EXPECT_NE(critical.pixelColor(16, 16), QColor(Qt::red)); // the caution sign elsewhere
    // 7 is none of the styles used above; the icon's centre must then be transparent.
    alert.setAlertStyle(7);
    EXPECT_EQ(alert.alertIconFromImage(red).pixelColor(32, 32).alpha(), 0);

    alert.setAlertStyle(NCustomAlert::kWarning);
    alert.setMessageText(QStringLiteral("Same"));
    alert.layout();
    const QSize before = alert.window()->size();
    QWidget accessory;
    // The accessory is stored but changes neither the layout nor its own parent, so it stays the
    // test's widget.
    alert.setAccessoryView(&accessory);
    alert.layout();
    EXPECT_EQ(alert.window()->size(), before);
    EXPECT_EQ(accessory.parentWidget(), nullptr);
}

// Covers the QMessageBox kind and the custom kind. The codes again count from 1000 by the button's
// place, so callers can treat both kinds alike.
TEST_F(EntrySheets, FactoryBuildsEachKind) {
    QPointer<QMessageBox> standard = NAlertFactory::AlertWithMessageText(
        QStringLiteral("Update available"), QStringLiteral("Install"), QStringLiteral("Later"),
        QStringLiteral("Skip"), QStringLiteral("Version %1 is ready.").arg(2), &iWindow);
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->text(), QStringLiteral("Update available"));
    EXPECT_EQ(standard->informativeText(), QStringLiteral("Version 2 is ready."));
    ASSERT_EQ(standard->buttons().size(), 3);
    int answer = 0;
    // QMessageBox reports the clicked button, not one of these codes, so the handler has to
    // translate it through ResultCode.
    QObject::connect(standard, &QMessageBox::buttonClicked,
                     [&](QAbstractButton* b) { answer = NAlertFactory::ResultCode(b); });
    standard->open();
    for (const auto& [title, code] : {std::pair{"Install", 1000}, {"Later", 1001}, {"Skip", 1002}})
        EXPECT_EQ(NAlertFactory::ResultCode(ButtonTitled(standard, QLatin1String(title))), code) << title;
    Click(ButtonTitled(standard, QStringLiteral("Skip")));
    EXPECT_EQ(answer, 1002);
    delete standard;

    // An empty title leaves its button out: of "A", an empty one and "C", two buttons remain.
    QMessageBox* two = NAlertFactory::AlertWithMessageText(QStringLiteral("Two"), QStringLiteral("A"),
                                                           QString(), QStringLiteral("C"), QString());
    EXPECT_EQ(two->buttons().size(), 2);
    EXPECT_TRUE(two->informativeText().isEmpty());
    delete two;

    NCustomAlert* custom = NAlertFactory::alertForMessageText(QString(), QStringLiteral("info"));
    // A null message text is turned into an empty string that is not null.
    EXPECT_TRUE(custom->messageText().isEmpty());
    EXPECT_FALSE(custom->messageText().isNull());
    EXPECT_EQ(custom->informativeText(), QStringLiteral("info"));
    EXPECT_EQ(custom->defaultTextWidth(), 345);
    // The custom alerts in this test are never opened, so they don't release themselves and are
    // deleted by hand.
    delete custom;

    NCustomAlert* fromError = NAlertFactory::alertWithError(QStringLiteral("disk full"));
    EXPECT_TRUE(fromError->messageText().isEmpty());
    EXPECT_TRUE(fromError->buttons().isEmpty());
    delete fromError;
}

} // namespace
