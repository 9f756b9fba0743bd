// `make screenshots`: the overwrite question, the download-item sheet and the copy/move window
// on a window, in a light and a dark palette.
#include "common/prefs/NPrefs.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "tests/interface/UiTestKit.h"
#include "transfers/NMTM.h"
#include "transfers/queue/NQuestionOW.h"
#include "transfers/window/NCopyMoveWindow.h"
#include "transfers/window/NDownloadItem.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTreeView>
#include <functional>

namespace {

// Processes events until at least ms milliseconds have passed, so timers, queued calls and
// repaints get their turn although main never enters app.exec(). A call with 0 returns without
// processing anything.
void Pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The sheet alone, as the user sees it over the window.
void Shoot(QWidget* sheet, const QString& out, const QString& name) {
    // Light comes first, then dark, giving for example overwrite-question-light.png and
    // overwrite-question-dark.png. The palette belongs to the whole application, so the light one
    // is put back at the end for whatever is shown next.
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? uitest::DarkPalette() : uitest::LightPalette());
        // The palette change reaches the widgets through events, so they need a turn of the loop
        // before the size is taken and the picture grabbed.
        Pump(150);
        sheet->adjustSize();
        // grab() renders the sheet widget with its children into a pixmap, so the window behind it
        // is not in the picture.
        sheet->grab().save(out + QLatin1Char('/') + name +
                           (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
    }
    QApplication::setPalette(uitest::LightPalette());
}

} // namespace

int main(int argc, char** argv) {
    // Without an argument the pictures go to a folder named screenshots, relative to the working
    // directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);
    QTemporaryDir scratch;
    // Must come before the application object and the first use of UserDefaults::Standard(), so
    // that whatever looks up its configuration directory through this variable gets the scratch
    // one. The directory is removed when scratch is destroyed, which happens after prefs and app
    // because it is declared before them.
    qputenv("XDG_CONFIG_HOME", scratch.path().toUtf8());
    QApplication app(argc, argv);
    uitest::PrepareApplication();
    // The defaults are registered before the preference model is built on the same store, the
    // order the test fixture uses too.
    NPrefs::RegisterDefaults(UserDefaults::Standard());
    NPrefs prefs(UserDefaults::Standard());

    QWidget window;
    window.resize(900, 600);
    window.show();

    {
        prefs.SetQOWCheck(false);
        auto* sheet = new NQuestionOW;
        sheet->SetMessage(Localization::Text(QStringLiteral("MsgFExistErr")),
                          {QStringLiteral("Annual report 2024.pdf"), QStringLiteral("2,4 MB"),
                           QStringLiteral("1,9 MB"), QStringLiteral("14.03.2024 09:12"),
                           QStringLiteral("02.02.2024 17:40"), QStringLiteral("D")});
        sheet->SetButtons(0xFF);
        // BeginSheet returns while the sheet is still up, which is what lets Shoot run next. The
        // callback is empty because the answer does not matter here; the click on the stop button
        // ends the question.
        sheet->BeginSheet(&window, [](int) {});
        Shoot(sheet->Window(), out, QStringLiteral("overwrite-question"));
        sheet->iStopBt->click();
    }
    {
        auto* sheet = new NDownloadItem;
        sheet->SetSrcItem(QStringLiteral("/pub/releases/morlu-1.0.tar.gz"));
        sheet->setIDstPath(QDir::homePath() + QStringLiteral("/Downloads"));
        sheet->BeginSheet(&window, [](int) {});
        Shoot(sheet->Window(), out, QStringLiteral("download-item"));
        sheet->iSrcItem->setText(QString());
        // The sheet lives in this thread, so with the default connection type ButtonPressed runs
        // at once and not from the queue. The source field is emptied before it, and the short
        // pump afterwards handles events the call leaves behind.
        QMetaObject::invokeMethod(sheet, [sheet] { sheet->ButtonPressed(nullptr); });
        Pump(10);
    }
    {
        // This window lives on the stack, unlike the two sheets above, so orderOut() has to take
        // it off before the block destroys it.
        NCopyMoveWindow sheet;
        sheet.MessageField()->setText(QStringLiteral("Copy 3 items to:"));
        sheet.NameField()->setText(QStringLiteral("ftp.example.org"));
        sheet.IconView()->setPixmap(
            NAppHelpUi::ThemeIcon(QStringLiteral("folder-remote"), QStyle::SP_DriveNetIcon).pixmap(48, 48));
        sheet.PathField()->setText(QStringLiteral("/var/www/site/images"));
        sheet.BeginSheet(&window, [](int) {});
        Shoot(&sheet, out, QStringLiteral("copy-move"));
        sheet.orderOut();
    }
    {
        // The transfer window with rows in the states a run goes through (no server: the states
        // are set as the workers' messages would set them).
        NMTM queue;
        const CServerInfo site = [] {
            CServerInfo record;
            record.iAddr = XString("ftp.example.org");
            record.iUser = XString("joe");
            return record;
        }();
        // Builds one request and returns its rows. The list starts with a header entry holding the
        // remote path and the local destination, followed by one entry per item; the folder flag
        // applies to every item of the request. If AddTasks gives no rows the result is an empty
        // array.
        const auto queueRequest = [&](int kind, const char* remote,
                                      std::vector<std::pair<QString, uint64_t>> items, bool folder = false) {
            CFileInfoList list;
            FileInfoClass* header = list.AddNew();
            header->iName = XString(remote);
            header->SetPathCFString(QDir::homePath() + QStringLiteral("/Downloads"));
            header->iSize = 2;
            for (const auto& [name, size] : items) {
                FileInfoClass* entry = list.AddNew();
                entry->iName = XString(name.toUtf8().constData());
                entry->iDisplayName.AssignCFString(name);
                entry->iSize = size;
                entry->iAttributes = folder ? uint32_t(kFileFolder) : 0u;
            }
            const auto rows = queue.AddTasks(kind, &list, &site, QString::fromUtf8(remote),
                                             QDir::homePath() + QStringLiteral("/Downloads"), nullptr);
            queue.StartAddedTasks(rows ? *rows : NMTMRow::Array{});
            return rows ? *rows : NMTMRow::Array{};
        };
        // The row passes through kConnecting before it finishes, as a real run would. The second
        // argument of SetProgress is the time left, the same number that ConvertTimeLeft turns
        // into text in the calls below.
        NMTMRow::Array done = queueRequest(0, "/pub/docs", {{QStringLiteral("manual.pdf"), 2400311}});
        done[0]->SetState(NMTMRow::kConnecting);
        done[0]->SetProgress(100, 0, -1, QString(), QString());
        done[0]->SetState(NMTMRow::kFinished);
        NMTMRow::Array failed = queueRequest(1, "/var/www", {{QStringLiteral("index.html"), 5120}});
        // The error flag is set before the state, so anything that reacts to the state change
        // already finds it.
        failed[0]->iHaveErrors = true;
        failed[0]->SetState(NMTMRow::kError);
        std::vector<std::pair<QString, uint64_t>> photos;
        // Gives IMG_2040.jpg to IMG_2063.jpg with sizes from 350000 to 377600 bytes; the 700 MiB
        // film is added after them. Small files are gathered into groups, so these 25 items become
        // fewer rows, but at least three are needed because request[0] to request[2] are used
        // below.
        for (int i = 0; i < 24; ++i)
            photos.push_back({QStringLiteral("IMG_%1.jpg").arg(2040 + i), 350000 + i * 1200});
        photos.push_back({QStringLiteral("holiday.mov"), 734003200});
        NMTMRow::Array request = queueRequest(0, "/photos/2024", photos);
        request[0]->SetState(NMTMRow::kConnecting);
        request[0]->SetProgress(38, 95, 7340032, NMTMRow::ConvertTimeLeft(95), QString());
        request[1]->SetState(NMTMRow::kConnecting);
        request[1]->SetProgress(100, 0, -1, QString(), QString());
        request[1]->SetState(NMTMRow::kFinished);
        request[2]->SetState(NMTMRow::kConnecting);
        request[2]->SetProgress(64, 3, 2097152, NMTMRow::ConvertTimeLeft(3), QString());
        NMTMRow::Array folder = queueRequest(0, "/backup", {{QStringLiteral("projects"), 0}}, true);
        // The folder was queued with size 0, so its row gets a total of 50 MiB here before it
        // shows progress.
        folder[0]->SetSize(52428800);
        folder[0]->SetState(NMTMRow::kConnecting);
        folder[0]->SetProgress(12, 40, 1048576, NMTMRow::ConvertTimeLeft(40), QString());
        // One row in each of the other states a row can be in.
        const struct {
            const char* name;
            int state;
        } others[] = {{"waiting.zip", NMTMRow::kWaiting},   {"asking.txt", NMTMRow::kHeld},
                      {"stopped.iso", NMTMRow::kAborted},   {"skipped.log", NMTMRow::kSkipped},
                      {"tonight.tar", NMTMRow::kScheduled}, {"connecting.dmg", NMTMRow::kConnecting}};
        for (const auto& other : others) {
            NMTMRow::Array row = queueRequest(0, "/pub", {{QString::fromLatin1(other.name), 1048576}});
            // These three are states a row reaches after it has started, so it is moved to
            // kConnecting first; the others are set directly.
            if (other.state == NMTMRow::kHeld || other.state == NMTMRow::kAborted ||
                other.state == NMTMRow::kSkipped)
                row[0]->SetState(NMTMRow::kConnecting);
            // kSkipped is never passed to SetState: skipped.log goes through kConnecting, kHeld
            // and then kFinished.
            if (other.state == NMTMRow::kSkipped) row[0]->SetState(NMTMRow::kHeld);
            row[0]->SetState(other.state == NMTMRow::kSkipped ? NMTMRow::kFinished : other.state);
            // Gives the logs tab a transcript to show, for stopped.iso a line with RETR
            // stopped.iso. The row with that name is selected there later.
            row[0]->AppendTrace(QByteArray("\x01") + "RETR " + other.name + "\r\n");
        }
        queue.UpdateStatusNow();
        queue.Show(nullptr);
        QWidget* transfers = queue.Window();
        transfers->resize(980, 520);
        if (auto* view = transfers->findChild<QTreeView*>(QStringLiteral("TasksList"))) {
            // Opens only the top level, so the tasks of each request are visible while groups
            // below them stay closed.
            for (int i = 0; i < view->model()->rowCount(); ++i)
                view->expand(view->model()->index(i, 0));
            // An invalid index clears the current row, so no row is drawn highlighted.
            view->setCurrentIndex(QModelIndex());
        }
        for (const bool dark : {false, true}) {
            QApplication::setPalette(dark ? uitest::DarkPalette() : uitest::LightPalette());
            queue.SelectTab(0);
            // A finished row shows its full bar for a moment before its text alone, so the list
            // gets time to settle before the grab.
            Pump(700);
            transfers->grab().save(out + QStringLiteral("/transfer-window") +
                                   (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
            // The logs tab with a row's transcript.
            queue.SelectTab(1);
            if (auto* logs = transfers->findChild<QTreeView*>(QStringLiteral("LogsList"))) {
                logs->expandAll();
                // Looks only at top-level rows. ClearAndSelect replaces the earlier selection, so
                // the second pass does not add to the first.
                for (int i = 0; i < logs->model()->rowCount(); ++i)
                    if (logs->model()->index(i, 0).data().toString() == QStringLiteral("stopped.iso"))
                        logs->selectionModel()->select(logs->model()->index(i, 0),
                                                       QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
            }
            Pump(300);
            transfers->grab().save(out + QStringLiteral("/transfer-logs") +
                                   (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
            queue.SelectTab(0);
        }
        QApplication::setPalette(uitest::LightPalette());
    }
    {
        // The schedule sheet on the transfer window, a window past midnight.
        UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), true);
        // Both times carry the same date, so the end at 05:30 lies before the start at 22:00; read
        // as times of day they span seven and a half hours across midnight. They are stored before
        // the queue is created and Init() runs, so the values are in place for both.
        UserDefaults::Standard().SetValue(QStringLiteral("schedFrom"),
                                          QDateTime(QDate(2001, 1, 1), QTime(22, 0)));
        UserDefaults::Standard().SetValue(QStringLiteral("schedTo"),
                                          QDateTime(QDate(2001, 1, 1), QTime(5, 30)));
        NMTM queue;
        queue.Init();
        queue.OpenSchedWindow();
        Shoot(queue.iSchedWnd(), out, QStringLiteral("schedule"));
        queue.CloseSchedWnd();
        // Switches the schedule off again in the store; the two times stay as set.
        UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), false);
    }
    return 0;
}
