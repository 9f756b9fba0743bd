// Writes a picture of every window and sheet of the interface built so far, in a light and in a
// dark palette, to the folder given (build/screenshots with `make screenshots`).
#include "common/alerts/NCustomAlert.h"
#include "common/alerts/NDosDrive.h"
#include "common/alerts/NNewEntry.h"
#include "common/alerts/NQuestion.h"
#include "common/widgets/BadgeStyle.h"
#include "common/widgets/CustomBadge.h"
#include "common/widgets/LBProgressBar.h"
#include "common/widgets/N2StateButton.h"
#include "common/widgets/NButtonColor.h"
#include "common/widgets/NButtonNew.h"
#include "common/widgets/NButtonNewDark.h"
#include "common/widgets/NButtonNewTool.h"
#include "common/widgets/NMenuButton.h"
#include "common/widgets/NProgress.h"
#include "common/widgets/NSeparatorCell.h"
#include "common/widgets/NSeparatorTextCell.h"
#include "common/widgets/NSidebarCell.h"
#include "common/widgets/StretchableProgressIndicator.h"
#include "tests/interface/UiTestKit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

namespace {

// Opens the sheets one after another on a host window, builds a gallery of the shared widgets, and
// saves each as a PNG file. main sets a palette and calls Shots with its name, first light and
// then dark. Shots hands each sheet to Sheet as a function that opens it; Sheet finds it on the
// host, has Save take the picture and removes it before the next. Save builds its paths from
// gFolder, which main must set first, and notes its successes in gWritten, from which main prints
// the list and works out the exit code.
QString gFolder;
// Paths of the pictures that were really saved. A failed save is simply missing here, which main
// notices by the count.
QStringList gWritten;

void Save(QWidget* widget, const QString& name, const QString& palette) {
    QApplication::processEvents();
    // Gives pending layout and paint events, and widgets that animate, a moment to settle before
    // the grab.
    QTest::qWait(30);
    // For example, "alert" in the dark palette becomes "<folder>/alert-dark.png"; the suffix also
    // selects the file format.
    const QString path =
        gFolder + QLatin1Char('/') + name + QLatin1Char('-') + palette + QStringLiteral(".png");
    if (widget->grab().save(path)) gWritten << path;
}

// Sheets are shown on a window of their own size, as a user sees them.
void Sheet(QMainWindow& host, const QString& name, const QString& palette,
           const std::function<void()>& open) {
    // The function must return with the sheet still open. A call that waited for an answer would
    // hang here, as nobody clicks.
    open();
    QDialog* sheet = uitest::TopSheet(&host);
    if (!sheet) {
        // A missing sheet does not stop the run: the remaining pictures are still taken, and the
        // short count makes the program return 1.
        std::fprintf(stderr, "no sheet for %s\n", qPrintable(name));
        return;
    }
    sheet->adjustSize();
    Save(sheet, name, palette);
    // Hidden at once because deleteLater may act later, and TopSheet looks at visible dialogs.
    // Otherwise, if the next sheet failed to open, this one would be photographed under the wrong
    // name.
    sheet->hide();
    sheet->deleteLater();
    QApplication::processEvents();
}

// Builds one page with a group each for buttons, badges, progress and the sidebar. Everything
// hangs below the page in the parent tree, so the caller, who owns the page, frees it all by
// deleting it.
QWidget* WidgetGallery() {
    auto* page = new QWidget;
    page->setWindowTitle(QStringLiteral("Shared widgets"));
    auto* layout = new QVBoxLayout(page);

    auto* buttons = new QGroupBox(QStringLiteral("Buttons"), page);
    auto* row = new QHBoxLayout(buttons);
    auto* pillOff = new NButtonNew(buttons);
    pillOff->setText(QStringLiteral("Local"));
    auto* pillOn = new NButtonNew(buttons);
    pillOn->setText(QStringLiteral("Remote"));
    pillOn->setChecked(true);
    auto* darkToggle = new NButtonNewDark(buttons);
    darkToggle->setText(QStringLiteral("Hidden files"));
    auto* darkOn = new NButtonNewDark(buttons);
    darkOn->setText(QStringLiteral("Synchronise"));
    darkOn->setChecked(true);
    // The toolbar pills show their image; on, the alternate one on the pill.
    auto twoState = [](const char* off, const char* on) {
        // One icon carries both pictures, and Qt picks between them by the button's checked state.
        QIcon icon;
        icon.addPixmap(NAppHelpUi::ThemeIcon(QLatin1String(off), QStyle::SP_ArrowUp).pixmap(16, 16),
                       QIcon::Normal, QIcon::Off);
        icon.addPixmap(NAppHelpUi::ThemeIcon(QLatin1String(on), QStyle::SP_ArrowUp).pixmap(16, 16),
                       QIcon::Normal, QIcon::On);
        return icon;
    };
    auto* tool = new NButtonNewTool(buttons);
    tool->setIcon(twoState("view-refresh", "view-refresh"));
    tool->setChecked(true);
    auto* colour = new NButtonColor(buttons);
    colour->setIcon(twoState("go-home", "go-home"));
    colour->setIColor(QColor(220, 120, 40));
    auto* menu = new NMenuButton(buttons);
    menu->setText(QStringLiteral("Sites ▾"));
    // The casts give the list a single element type; from the different button classes the loop
    // could not deduce one.
    for (QPushButton* b : {static_cast<QPushButton*>(pillOff), static_cast<QPushButton*>(pillOn),
                           static_cast<QPushButton*>(darkToggle), static_cast<QPushButton*>(darkOn),
                           static_cast<QPushButton*>(tool), static_cast<QPushButton*>(colour),
                           static_cast<QPushButton*>(menu)}) {
        b->setMinimumSize(90, 26);
        row->addWidget(b);
    }
    layout->addWidget(buttons);

    auto* badges = new QGroupBox(QStringLiteral("Badges"), page);
    auto* badgeRow = new QHBoxLayout(badges);
    auto custom =
        BadgeStyle::freeStyleWithTextColor(Qt::white, QColor(60, 120, 220), Qt::white, true, false, false, 0);
    // Each entry holds text, scale and style. The scales 0.6, 1.0 and 1.4 show the same drawing
    // small, normal and large.
    for (auto [text, scale, style] :
         {std::tuple{"3", 1.0, BadgeStyle::defaultStyle()}, std::tuple{"12", 1.0, BadgeStyle::oldStyle()},
          std::tuple{"128", 1.4, custom}, std::tuple{"7", 0.6, custom}}) {
        auto* badge = new CustomBadge(QLatin1String(text), scale, style, badges);
        badgeRow->addWidget(badge);
    }
    badgeRow->addStretch(1);
    layout->addWidget(badges);

    auto* progress = new QGroupBox(QStringLiteral("Progress"), page);
    auto* form = new QFormLayout(progress);
    auto* determinate = new LBProgressBar(progress);
    // Switching to the stripes and back installs the determinate fill colour, which a new bar
    // lacks. The value is set afterwards because the switch back resets it to 0.
    determinate->setIndeterminate(true);
    determinate->setIndeterminate(false);
    determinate->setDoubleValue(62);
    form->addRow(QStringLiteral("Transfer"), determinate);
    auto* busy = new LBProgressBar(progress);
    // Left indeterminate, so the picture catches the stripes at whatever phase they have reached.
    busy->setIndeterminate(true);
    form->addRow(QStringLiteral("Listing"), busy);
    auto* fat = new LBProgressBar(progress, true);
    fat->iBarColor = QColor::fromRgbF(0.9f, 0.9f, 0.9f);
    fat->setIndeterminate(true);
    fat->setIndeterminate(false);
    fat->setDoubleValue(35);
    form->addRow(QStringLiteral("Queue"), fat);
    auto* flat = new StretchableProgressIndicator(progress);
    // A fraction from 0 to 1 here, unlike the bars above, which are given 62 and 35.
    flat->setDoubleValue(0.45);
    form->addRow(QStringLiteral("Size"), flat);
    auto* gauge = new NProgress(progress);
    gauge->SetCritical(80);
    // 55 stays under the critical 80, so this gauge shows its normal colour. The one below has 85
    // against 75 and shows the critical state.
    gauge->SetValue(55);
    gauge->setMinimumHeight(16);
    form->addRow(QStringLiteral("Disk"), gauge);
    auto* led = new NProgress(progress);
    led->SetLIStyle(true);
    led->SetCritical(75);
    led->SetValue(85);
    led->SetShowCritical(true);
    // The last label belongs to the critical mark, so its text has to match the 75 set above.
    led->SetLabelMin(QStringLiteral("0"), QStringLiteral("100 %"), QStringLiteral("75 %"));
    led->setMinimumHeight(40);
    form->addRow(QStringLiteral("Load"), led);
    layout->addWidget(progress);

    auto* lists = new QGroupBox(QStringLiteral("Sidebar"), page);
    auto* listLayout = new QVBoxLayout(lists);
    auto* model = new QStandardItemModel(lists);
    auto* view = new QListView(lists);
    // A view does not own its delegates; making it their parent ties their lifetime to it.
    auto* sidebar = new NSidebarCell(view);
    auto* separator = new NSeparatorCell(view);
    auto* heading = new NSeparatorTextCell(view);
    view->setItemDelegate(sidebar);
    auto add = [&](const QString& text, const QIcon& icon) {
        model->appendRow(icon.isNull() ? new QStandardItem(text) : new QStandardItem(icon, text));
    };
    add(QStringLiteral("PLACES"), QIcon());
    add(QStringLiteral("Home"), NAppHelpUi::ThemeIcon(QStringLiteral("user-home"), QStyle::SP_DirHomeIcon));
    add(QStringLiteral("Downloads with a name long enough to be cut at the end"),
        NAppHelpUi::ThemeIcon(QStringLiteral("folder-download"), QStyle::SP_DirIcon));
    // The empty text only holds the place of row 3, which the separator delegate draws.
    add(QString(), QIcon());
    add(QStringLiteral("ftp.example.org"),
        NAppHelpUi::ThemeIcon(QStringLiteral("network-server"), QStyle::SP_DriveNetIcon));
    view->setModel(model);
    // The row numbers follow the order of the add calls: 0 is the heading "PLACES" and 3 the empty
    // entry. A row inserted before them means changing these numbers too.
    view->setItemDelegateForRow(0, heading);
    view->setItemDelegateForRow(3, separator);
    view->setFixedHeight(120);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Has to come after setModel, which gives the view a new selection without a current row. Row
    // 1 is "Home", so the picture shows a selected entry.
    view->setCurrentIndex(model->index(1, 0));
    listLayout->addWidget(view);
    layout->addWidget(lists);
    page->resize(760, 560);
    return page;
}

// Takes one full set for the palette already in force; the argument just names the files. The host
// is made anew each time, so nothing from the light set carries over into the dark one.
void Shots(const QString& palette) {
    QMainWindow host;
    host.resize(800, 600);
    host.show();

    Sheet(host, QStringLiteral("question"), palette, [&] {
        NQuestion::ShowSheet(
            QStringLiteral("The file “report.pdf” already exists on the server. Replace it with the "
                           "one you are uploading?"),
            31 | 0x40 | 0x80, NQuestion::kIconCaution, &host);
    });
    Sheet(host, QStringLiteral("question-check"), palette, [&] {
        NQuestion::ShowCheckSheet(QStringLiteral("Disconnect from %s and close the tab?"), 3,
                                  "ftp.example.org", NQuestion::kIconNote, true, &host, [](int, bool) {});
    });
    Sheet(host, QStringLiteral("alert"), palette, [&] {
        NQuestion::ShowSheet(
            QStringLiteral("The transfer was interrupted.\nDo you want to try it again for every "
                           "file left in the queue?"),
            7, NQuestion::kIconCaution, &host);
    });
    Sheet(host, QStringLiteral("delete"), palette, [&] {
        NQuestion::ShowDestructiveAlert(
            QStringLiteral("Delete “%@” from the server?\nThis cannot be undone."),
            QStringLiteral("old-logs"), &host, [](int) {});
    });
    Sheet(host, QStringLiteral("error"), palette, [&] {
        QString text;
        // Sixty lines make a text long enough to show how the sheet copes with a long report. The
        // number is padded to three digits, so the names run from file-000 to file-059.
        for (int i = 0; i < 60; ++i)
            text += QStringLiteral("550 /pub/archive/file-%1.tar.gz: Permission denied\n")
                        .arg(i, 3, 10, QLatin1Char('0'));
        NQuestion::ShowErrorSheet(text, QStringLiteral("ErrorSheetTitle"), &host);
    });
    Sheet(host, QStringLiteral("new-entry"), palette, [&] {
        // Allocated on the heap because the sheet must outlive this function: Sheet takes its
        // picture after the function returns, then schedules the deletion. The sheets made with
        // new further down work the same way.
        auto* sheet = new NNewEntry;
        sheet->SetPrompt(QStringLiteral("Name of the new folder:"));
        sheet->SetNewEntry(QStringLiteral("untitled folder"));
        sheet->BeginSheet(&host, {});
    });
    Sheet(host, QStringLiteral("password-entry"), palette, [&] {
        auto* sheet = new NNewEntry;
        sheet->SetPrompt(QStringLiteral("Password for anna@ftp.example.org:"));
        sheet->SetPasswordType();
        // Filled in so that the picture shows the password field with content.
        sheet->iSecText->setText(QStringLiteral("secret"));
        sheet->BeginSheet(&host, {});
    });
    Sheet(host, QStringLiteral("dos-drive"), palette, [&] {
        auto* sheet = new NDosDrive;
        sheet->iDrive->setText(QStringLiteral("C"));
        sheet->setIAutorelease(true);
        sheet->BeginSheet(&host, {});
    });
    Sheet(host, QStringLiteral("custom-alert"), palette, [&] {
        auto* alert = new NCustomAlert;
        alert->setAlertStyle(NCustomAlert::kCritical);
        alert->setMessageText(QStringLiteral("The connection to ftp.example.org was lost."));
        alert->setInformativeText(
            QStringLiteral("Three files were not transferred. You can try again now or leave "
                           "them in the queue for later."));
        alert->setShowsSuppressionButton(true);
        alert->addButtonWithTitle(QStringLiteral("Try Again"));
        alert->addButtonWithTitle(QStringLiteral("Cancel"));
        alert->addButtonWithTitle(QStringLiteral("Keep in Queue"));
        alert->beginSheetModalForWindow(&host, {});
    });

    QWidget* gallery = WidgetGallery();
    gallery->show();
    Save(gallery, QStringLiteral("widgets"), palette);
    // The gallery has no parent and is a window of its own, so the host would not free it.
    delete gallery;
}

} // namespace

int main(int argc, char** argv) {
    // QApplication loads the platform plugin in its constructor, so the choice has to be made
    // before it. A platform already named in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Needs the application object, since it sets the style, palette and font on it.
    uitest::PrepareApplication();
    gFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    // Creates missing parent folders as well and accepts a folder that already exists; a relative
    // path counts from the current directory.
    QDir().mkpath(gFolder);
    QApplication::setPalette(uitest::LightPalette());
    Shots(QStringLiteral("light"));
    // Set while no window of the first set is left, so the widgets of the second are built with
    // the dark palette from the start.
    QApplication::setPalette(uitest::DarkPalette());
    Shots(QStringLiteral("dark"));
    for (const QString& path : gWritten)
        std::printf("%s\n", qPrintable(path));
    // Nine sheets and the gallery make 10 pictures, times two palettes is 20. Adding or removing a
    // picture in Shots changes this number by 2; otherwise a complete run would report failure.
    return gWritten.size() == 20 ? 0 : 1;
}
