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
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <functional>

namespace {

void Pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The sheet alone, as the user sees it over the window.
void Shoot(QWidget* sheet, const QString& out, const QString& name) {
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? uitest::DarkPalette() : uitest::LightPalette());
        Pump(150);
        sheet->adjustSize();
        sheet->grab().save(out + QLatin1Char('/') + name +
                           (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
    }
    QApplication::setPalette(uitest::LightPalette());
}

} // namespace

int main(int argc, char** argv) {
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", scratch.path().toUtf8());
    QApplication app(argc, argv);
    uitest::PrepareApplication();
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
        QMetaObject::invokeMethod(sheet, [sheet] { sheet->ButtonPressed(nullptr); });
        Pump(10);
    }
    {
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
        // The schedule sheet on the transfer window, a window past midnight.
        UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), true);
        UserDefaults::Standard().SetValue(QStringLiteral("schedFrom"),
                                          QDateTime(QDate(2001, 1, 1), QTime(22, 0)));
        UserDefaults::Standard().SetValue(QStringLiteral("schedTo"),
                                          QDateTime(QDate(2001, 1, 1), QTime(5, 30)));
        NMTM queue;
        queue.Init();
        queue.OpenSchedWindow();
        Shoot(queue.iSchedWnd(), out, QStringLiteral("schedule"));
        queue.CloseSchedWnd();
        UserDefaults::Standard().SetValue(QStringLiteral("isScheduleActive"), false);
    }
    return 0;
}
