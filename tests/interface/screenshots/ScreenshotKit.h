// What the `make screenshots` programs share: waiting with the event loop running, a scratch
// home with the usual folders, a small site on the server, and a picture in both palettes.
#pragma once

#include "tests/interface/UiTestKit.h"
#include "tests/support/VsftpdServer.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QString>
#include <functional>
#include <initializer_list>

namespace shots {

// Runs the event loop until `done` holds; false when `ms` passed first.
inline bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The item of the window's main menu that runs the command, or null.
inline QAction* MenuItem(QWidget* window, const QString& action) {
    for (QAction* item : window->findChildren<QAction*>())
        if (item->property("action").toString() == action) return item;
    return nullptr;
}

// Runs the event loop for `ms`.
inline void Wait(int ms) {
    WaitFor([] { return false; }, ms);
}

// Points the XDG folders into `scratch` and HOME at a home "home/alex" there with these folders
// and a few files; the home's path. Before the application is made.
inline QString MakeScratchHome(const QString& scratch, std::initializer_list<const char*> folders) {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString dir = scratch + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        QDir().mkpath(dir);
        qputenv(name, dir.toLocal8Bit());
    }
    const QString home = scratch + QStringLiteral("/home/alex");
    for (const char* sub : folders)
        QDir().mkpath(home + QLatin1Char('/') + QString::fromLatin1(sub));
    for (const char* file : {"notes.txt", "budget.ods", "photo.jpg"}) {
        QFile f(home + QLatin1Char('/') + QString::fromLatin1(file));
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(2048, 'x'));
    }
    qputenv("HOME", home.toLocal8Bit());
    return home;
}

// A small web site in the server's home: pages, a backup, a log and a loose file.
inline void PutSampleSite(testpeers::VsftpdServer& server) {
    server.PutFile(QStringLiteral("public_html/index.html"), QByteArray(5400, 'h'));
    server.PutFile(QStringLiteral("public_html/style.css"), QByteArray(1800, 'c'));
    server.PutFile(QStringLiteral("backups/site-2024-05.tar.gz"), QByteArray(250000, 'b'));
    server.PutFile(QStringLiteral("logs/access.log"), QByteArray(64000, 'l'));
    server.PutFile(QStringLiteral("welcome.txt"), QByteArray(320, 'w'));
}

// Saves "<out>/<name>-light.png" and "-dark.png": `picture` taken `settleMs` after each palette
// is set; the light palette is back afterwards.
inline void ShootInBothPalettes(const QString& out, const QString& name, int settleMs,
                                const std::function<QPixmap()>& picture) {
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? uitest::DarkPalette() : uitest::LightPalette());
        Wait(settleMs);
        picture().save(out + QLatin1Char('/') + name +
                       (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
    }
    QApplication::setPalette(uitest::LightPalette());
}

} // namespace shots
