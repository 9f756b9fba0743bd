// `make screenshots`: a local pane (a folder with sub-folders, one expanded, a selection) and a
// remote pane connected to vsftpd on loopback, in a light and a dark palette.
#include "common/prefs/NPrefs.h"
#include "engine/ftp/CFtpClient.h"
#include "panes/NBrowserView.h"
#include "panes/NFileBrowser.h"
#include "panes/NFileBrowserModel.h"
#include "panes/NPaneDocument.h"
#include "panes/NTypeHeadOutline.h"
#include "platform/UserDefaults.h"
#include "tests/interface/UiTestKit.h"
#include "tests/interface/screenshots/ScreenshotKit.h"
#include "tests/support/VsftpdServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace testutil {
// The peers' harness keeps its files here.
QString ScratchDir() {
    // Being static, the folder is made on the first call, is the same for every later one, and is
    // removed when the program exits.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/morlu-shots-XXXXXX"));
    return dir.path();
}
} // namespace testutil

namespace {

using shots::WaitFor;

// Fills the file with the given number of bytes, so the sizes in the listing are real. Missing
// parent folders are made first.
void Write(const QString& path, int size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(size, 'x'));
}

// The grab is passed as a function, so the picture is taken when that function is called and not
// while the arguments are being put together.
void Shoot(QWidget* window, const QString& out, const QString& name) {
    shots::ShootInBothPalettes(out, name, 150, [window] { return window->grab(); });
}

// Searches the outline's current rows from the top, so the first of several equal names wins. The
// result is -1 while the row is not there, which lets the waits below use it as a test.
int RowNamed(NTypeHeadOutline* outline, const QString& name) {
    for (int i = 0; i < outline->NumberOfRows(); ++i)
        if (outline->ItemAtRow(i)->iName == name) return i;
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    // The first argument names the output folder; without one, "screenshots" is made under the
    // working directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);
    QTemporaryDir scratch;
    // Set before the application and the defaults are created, so that settings looked up through
    // this variable come from the empty scratch folder and not from the user's own configuration.
    qputenv("XDG_CONFIG_HOME", scratch.path().toUtf8());
    QApplication app(argc, argv);
    uitest::PrepareApplication();
    NPrefs::RegisterDefaults(UserDefaults::Standard());
    NPrefs prefs(UserDefaults::Standard());

    // --- A local pane ----------------------------------------------------------------------------
    const QString home = scratch.path() + QStringLiteral("/Projects");
    Write(home + QStringLiteral("/Documents/Report 2024.pdf"), 482133);
    Write(home + QStringLiteral("/Documents/notes.txt"), 1200);
    Write(home + QStringLiteral("/Documents/budget.ods"), 35210);
    Write(home + QStringLiteral("/Pictures/holiday.png"), 2400311);
    Write(home + QStringLiteral("/Music/track01.mp3"), 5120000);
    Write(home + QStringLiteral("/build.sh"), 730);
    Write(home + QStringLiteral("/README.md"), 4096);
    Write(home + QStringLiteral("/archive.tar.gz"), 12500000);
    Write(home + QStringLiteral("/photo10.jpg"), 830000);
    Write(home + QStringLiteral("/photo9.jpg"), 790000);
    Write(home + QStringLiteral("/.hidden"), 10);
    {
        QWidget window;
        window.resize(760, 420);
        // The view is a local with the window as its parent. It is declared after the window and
        // therefore destroyed before it, so the window never tries to delete a child that lives on
        // the stack.
        NBrowserView view(nullptr, nullptr, 1, true, home, 1, nullptr, nullptr, &window);
        view.resize(760, 420);
        window.show();
        NTypeHeadOutline* outline = view.Browser();
        NFileBrowser* pane = view.iFBrowser();
        // The top level holds three folders and five plain files, which makes eight; the ninth row
        // is .hidden.
        WaitFor([&] { return outline->NumberOfRows() >= 9; });
        outline->expand(
            pane->Model()->IndexForRow(outline->ItemAtRow(RowNamed(outline, QStringLiteral("Documents")))));
        // The children may arrive after expand returns. Until notes.txt has a row, RowNamed gives
        // -1 and there is nothing to select.
        WaitFor([&] { return RowNamed(outline, QStringLiteral("notes.txt")) >= 0; });
        outline->SelectRow(RowNamed(outline, QStringLiteral("notes.txt")), false);
        outline->setFocus();
        Shoot(&window, out, QStringLiteral("pane-local"));
    }

    // --- A remote pane on vsftpd ------------------------------------------------------------------------
    testpeers::VsftpdServer server;
    // A machine without the server still ends with 0: the local pictures are done by now and only
    // the remote ones are left out.
    if (!server.MissingRequirement().isEmpty()) {
        std::fprintf(stderr, "remote pane skipped: %s\n", qPrintable(server.MissingRequirement()));
        return 0;
    }
    shots::PutSampleSite(server);
    if (!server.Start()) {
        std::fprintf(stderr, "remote pane skipped: %s\n", qPrintable(server.Error()));
        return 0;
    }
    // Declared after the server and before the view, so on return the view goes first, then the
    // window, then the server.
    QWidget window;
    window.resize(760, 420);
    NBrowserView view(nullptr, nullptr, 2, false, QString(), 1, nullptr, nullptr, &window);
    view.resize(760, 420);
    window.show();
    NFileBrowser* pane = view.iFBrowser();
    NPaneDocument* document = view.Document();
    CServerInfo site;
    site.iAddr = XString(("127.0.0.1:" + QByteArray::number(server.Port())).constData());
    site.iUser = XString(server.User().toUtf8().constData());
    site.iPass = XString(server.Password().toUtf8().constData());
    document->ConnectClient(pane, CThread::Create<CFtpClient>(), site);
    // Counts finished commands, whatever their outcome. Connect brings it to 1 and login to 2, and
    // each wait holds back the next step until then, because BeginAsyncCommand does not wait for
    // the end.
    int ended = 0;
    document->iCommandEnded = [&](NFileBrowser*, int, int) { ++ended; };
    document->BeginAsyncCommand(YNMR_CMD_CONNECT, CommandParameter::Strings({site.iAddr, XString("")}), pane);
    WaitFor([&] { return ended == 1; });
    document->BeginAsyncCommand(YNMR_CMD_LOGIN,
                                CommandParameter::Strings({site.iUser, site.iPass, XString("")}), pane);
    WaitFor([&] { return ended == 2; });
    document->ListRemoteFolder(pane, false);
    NTypeHeadOutline* outline = view.Browser();
    // Rows alone are not enough: the listing command must also be over before expanding a folder
    // asks the same pane for another listing.
    WaitFor([&] { return outline->NumberOfRows() >= 4 && pane->iAsyncCommand == 0; });
    outline->expand(
        pane->Model()->IndexForRow(outline->ItemAtRow(RowNamed(outline, QStringLiteral("public_html")))));
    // Waits for the child row to appear and for the pane to be idle again, so the picture does not
    // show a listing under way.
    WaitFor([&] { return RowNamed(outline, QStringLiteral("index.html")) >= 0 && pane->iAsyncCommand == 0; });
    outline->SelectRow(RowNamed(outline, QStringLiteral("index.html")), false);
    Shoot(&window, out, QStringLiteral("pane-remote"));
    // Takes the client out of the pane and lets go of it while the pane and the server still
    // exist; both last until main returns.
    pane->TakeClient().reset();
    return 0;
}
